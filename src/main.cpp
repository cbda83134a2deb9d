// forest-fire: a forest-fire cellular automaton. Enter makes a random forest and sets its
// second column alight; the fire then spreads one generation per frame. Esc quits.
#include <cerrno>
#include <cstdlib>  // Required for: srand(), atexit()
#include <ctime>    // Required for: time()

#include "command_line.h"
#include "fire_simulation.h"
#include "map_display.h"
#include "platform.h"

namespace {

int echec(const char *etape)
{
    signale_echec(etape);
    return EXIT_FAILURE;
}

}  // namespace

int main(int argc, char *argv[])
{
    // --help, --version or a wrong argument: answered before Allegro starts, with no display.
    if (const auto statut = lit_les_arguments(argc, argv))
        return *statut;

    // Initialisation
    retient_les_demandes_de_fin();
    presente_la_fenetre();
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
    veille_fin();
    cmpt_feu = 0;

    // Main loop: keys read by level, one generation and one frame per pass while fire burns;
    // flat out on a desktop, one pass per displayed frame in a browser.
    for (;;) {
        if (rend_la_main() || key[KEY_ESC])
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
    return statut_de_sortie();  // 0 after Esc; Allegro's shutdown, registered with atexit,
                                // then closes the window
}
END_OF_MAIN()
