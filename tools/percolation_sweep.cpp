// forest-fire-percolation: fires in forests of a range of densities, with the program's own
// ignition and rule and no display, as CSV on stdout: for each density, the mean fraction of
// the trees that burn, the fraction of fires that cross to column 199, and the mean length of a
// fire. The forests have fixed seeds, so the output is the same on every run.
// Usage: forest-fire-percolation [FROM [TO [STEP [FORESTS]]]]   (0.50 0.70 0.005 200)
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "percolation.h"

namespace {

constexpr std::uint32_t PREMIERE_GRAINE = 1;  // forests 1 to FORESTS, at every density

bool lit(const char *texte, double &valeur)
{
    char *fin = nullptr;
    valeur = std::strtod(texte, &fin);
    return fin != texte && *fin == '\0' && std::isfinite(valeur);
}

}  // namespace

int main(int argc, char **argv)
{
    double de = 0.50, a = 0.70, pas = 0.005, forets = 200;
    double *arguments[] = {&de, &a, &pas, &forets};
    if (argc > 5) {
        std::fprintf(stderr, "usage: %s [FROM [TO [STEP [FORESTS]]]]\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i)
        if (!lit(argv[i], *arguments[i - 1])) {
            std::fprintf(stderr, "%s: not a number: %s\n", argv[0], argv[i]);
            return 2;
        }
    if (de < 0 || a > 1 || de > a || pas <= 0 || forets < 1 || forets != std::floor(forets)) {
        std::fprintf(stderr, "%s: need 0 <= FROM <= TO <= 1, STEP > 0 and a whole FORESTS >= 1\n",
                     argv[0]);
        return 2;
    }

    // Densities by index, not by repeated addition, so that TO itself is not lost to rounding.
    const int points = static_cast<int>(std::floor((a - de) / pas + 1e-9)) + 1;
    std::printf("density,forests,burnt_fraction,crossing_fraction,mean_generations\n");
    for (int i = 0; i < points; ++i) {
        const double densite = de + i * pas;
        std::fprintf(stderr, "\rdensity %.4f (%d of %d)", densite, i + 1, points);
        const Mesure m = mesure(densite, static_cast<int>(forets), PREMIERE_GRAINE);
        std::printf("%.4f,%d,%.4f,%.4f,%.1f\n", densite, static_cast<int>(forets), m.part_brulee,
                    m.part_traversant, m.generations);
        std::fflush(stdout);
    }
    std::fprintf(stderr, "\n");
    return 0;
}
