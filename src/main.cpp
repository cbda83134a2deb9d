// forest-fire: a forest-fire cellular automaton. Enter makes a random forest and sets its
// second column alight; the fire then spreads one generation per frame. Esc quits.
#include <cerrno>
#include <cstdio>
#include <cstdlib>  // Required for: srand(), getenv(), atexit()
#include <ctime>    // Required for: time()

#include "fire_simulation.h"
#include "map_display.h"

namespace {

// One line on stderr naming the step that failed; Allegro's own text when it gives one.
int echec(const char *etape)
{
    const char *display = std::getenv("DISPLAY");
    const char *raison = allegro_error[0] != '\0' ? allegro_error
                         : display == nullptr || display[0] == '\0'
                             ? "DISPLAY is not set, so there is no X server to open a window on"
                             : "Allegro gave no reason; is the X server of DISPLAY running?";
    std::fprintf(stderr, "forest-fire: %s: %s\n", etape, raison);
    return EXIT_FAILURE;
}

}  // namespace

int main()
{
    // Initialisation
    if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0)
        return echec("cannot start Allegro");
    if (install_keyboard() != 0)
        return echec("cannot install the keyboard");
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, LARGEUR_ECRAN, HAUTEUR_ECRAN, 0, 0) != 0)
        return echec("cannot open the 800 x 600 window");
    page = create_bitmap(LARGEUR_ECRAN, HAUTEUR_ECRAN);
    if (page == nullptr)
        return echec("cannot create the 800 x 600 back buffer");
    installe_palette();
    cmpt_feu = 0;

    // Main loop: flat out, keys read by level, one generation and one frame while fire burns.
    for (;;) {
        if (key[KEY_ESC])
            break;
        if (key[KEY_ENTER]) {
            init_bois();
            cmpt_feu = init_feu();
        }
        if (cmpt_feu == 0)
            continue;
        propagation();
        affiche_plan(page);
        presente_page();
    }
    return 0;  // Allegro's shutdown, registered with atexit, closes the window
}
END_OF_MAIN()
