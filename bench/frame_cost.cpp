// The cost of one pass of the loop while a fire burns, one generation and one frame of
// drawing, built alike for the desktop and as WebAssembly, so that the two can be compared on
// the same machine. Plain timing rather than Google Benchmark, which has no WebAssembly build.
//
// Usage: forest-fire-frame-cost [SAMPLES]   prints the median of each measure in microseconds
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fire_simulation.h"
#include "map_display.h"

namespace {

constexpr int MID_FIRE = 100;  // generations from ignition to the grid that is timed

// The same forest on every platform: the runtime's rand() differs between them.
void same_forest_everywhere()
{
    std::uint32_t state = 2026;
    for (int x = 0; x < NB_COLONNES; ++x)
        for (int y = 0; y < NB_LIGNES; ++y) {
            state = state * 1664525u + 1013904223u;  // Numerical Recipes' generator
            P[x][y] = (state >> 8) % 1000 < 600 ? BOIS : VIDE;
        }
}

struct MidFire {
    std::int32_t p[NB_COLONNES][NB_LIGNES], np[NB_COLONNES][NB_LIGNES], count;
};

double median(std::vector<double> &samples)
{
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

template <typename Step>
double median_us(int samples, const MidFire &from, Step step)
{
    std::vector<double> took;
    took.reserve(samples);
    for (int i = 0; i < samples; ++i) {
        std::memcpy(P, from.p, sizeof P);  // not timed
        std::memcpy(NP, from.np, sizeof NP);
        cmpt_feu = from.count;
        const auto start = std::chrono::steady_clock::now();
        step();
        const std::chrono::duration<double, std::micro> t = std::chrono::steady_clock::now() - start;
        took.push_back(t.count());
    }
    return median(took);
}

}  // namespace

int main(int argc, char **argv)
{
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3000;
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

    same_forest_everywhere();
    cmpt_feu = init_feu();
    for (int i = 0; i < MID_FIRE; ++i)
        propagation();
    static MidFire mid;
    std::memcpy(mid.p, P, sizeof P);
    std::memcpy(mid.np, NP, sizeof NP);
    mid.count = cmpt_feu;

    const double generation = median_us(samples, mid, [] { propagation(); });
    const double frame = median_us(samples, mid, [] { affiche_plan(page); });
    const double pass = median_us(samples, mid, [] {
        propagation();
        affiche_plan(page);
    });
    std::printf("burning cells at generation %d: %d (the same on every platform)\n", MID_FIRE,
                static_cast<int>(mid.count));
    std::printf("median of %d, in microseconds:\n", samples);
    std::printf("  generation             %8.2f\n", generation);
    std::printf("  frame                  %8.2f\n", frame);
    std::printf("  generation and frame   %8.2f\n", pass);
    return 0;
}
