// forest-fire-frames: draws one fire from a fixed seed with the program's own simulation and
// drawing code, with no display, and saves every few generations as a numbered BMP file.
// Usage: forest-fire-frames DIRECTORY [SEED] [EVERY]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fire_simulation.h"
#include "map_display.h"

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY [SEED] [EVERY]\n", argv[0]);
        return 2;
    }
    const std::string dossier = argv[1];
    const unsigned graine = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2026;
    const int tous_les = argc > 3 ? std::atoi(argv[3]) : 4;
    if (tous_les < 1) {
        std::fprintf(stderr, "EVERY must be at least 1\n");
        return 2;
    }

    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        std::fprintf(stderr, "cannot start Allegro: %s\n", allegro_error);
        return 1;
    }
    set_color_depth(8);
    page = create_bitmap(LARGEUR_ECRAN, HAUTEUR_ECRAN);
    if (page == nullptr) {
        std::fprintf(stderr, "cannot create the back buffer\n");
        return 1;
    }
    installe_palette();

    std::srand(graine);
    init_bois();
    cmpt_feu = init_feu();
    int images = 0;
    for (int generation = 1; cmpt_feu != 0; ++generation) {
        propagation();
        if ((generation - 1) % tous_les != 0 && cmpt_feu != 0)
            continue;  // generations 1, 1 + EVERY, 1 + 2 EVERY... and the last are kept
        affiche_plan(page);
        char nom[32];
        std::snprintf(nom, sizeof nom, "/frame-%05d.bmp", generation);
        if (save_bitmap((dossier + nom).c_str(), page, pal) != 0) {
            std::fprintf(stderr, "cannot write %s%s\n", dossier.c_str(), nom);
            return 1;
        }
        ++images;
    }
    std::printf("seed %u: %d frames in %s\n", graine, images, dossier.c_str());
    return 0;
}
