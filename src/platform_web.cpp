// The program in a web browser. The page (web/shell.html) shows the picture, the start-up
// failure line and the end of the program; the loop gives the browser its turn once per frame.
#include "platform.h"

#include "command_line.h"

#include <allegro.h>
#include <emscripten.h>

#include <cstdio>

namespace {

// The page's line under the picture that says what became of the program. Its JavaScript calls
// Emscripten's UTF8ToString, which an Emscripten that has EM_JS_DEPS (3.1.69, say) leaves out of
// the page unless it is declared; one without it (3.1.6) always has it in the page.
#ifdef EM_JS_DEPS
EM_JS_DEPS(montre_etat, "$UTF8ToString");
#endif
EM_JS(void, montre_etat, (const char *texte, const char *classe), {
    const etat = document.getElementById('status');
    etat.textContent = UTF8ToString(texte);
    etat.className = UTF8ToString(classe);
});

// Resumes the program at the browser's next animation frame, once this one is painted. A
// hidden page has no animation frames, so it costs nothing until it is shown again.
EM_JS(void, attend_la_trame_suivante, (), {
    Asyncify.handleSleep((reprend) => { requestAnimationFrame(() => { reprend(); }); });
});

}  // namespace

// A page has no command line: the program always runs, and carries no code for options.
std::optional<int> lit_les_arguments(int, char *[])
{
    return std::nullopt;
}

void signale_echec(const char *etape)
{
    char ligne[512];
    std::snprintf(ligne, sizeof ligne, "forest-fire: %s: %s", etape,
                  allegro_error[0] != '\0' ? allegro_error : "Allegro gave no reason");
    montre_etat(ligne, "failed");
}

void retient_les_demandes_de_fin() {}

// The page carries the name and the icon.
void presente_la_fenetre() {}

void veille_fin() {}

bool rend_la_main()
{
    attend_la_trame_suivante();
    poll_keyboard();
    return false;
}

int statut_de_sortie()
{
    montre_etat("forest-fire has ended. Reload the page to start it again.", "ended");
    return 0;
}
