// Speed of one generation, one drawing and one whole fire, each next to the straightforward
// version it replaces, measured in the same run; the ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "fire_simulation.h"
#include "literal_rule.h"
#include "map_display.h"

namespace {

constexpr unsigned SEED = 2026;
constexpr int MID_FIRE = 100;  // generations from ignition to the grid the benchmarks use

// A fixed-seed forest advanced to about its hundredth generation, kept to restore from.
struct MidFire {
    std::int32_t p[NB_COLONNES][NB_LIGNES], np[NB_COLONNES][NB_LIGNES], count;

    MidFire()
    {
        std::srand(SEED);
        init_bois();
        cmpt_feu = init_feu();
        for (int i = 0; i < MID_FIRE && cmpt_feu != 0; ++i)
            propagation();
        if (cmpt_feu == 0) {
            std::fprintf(stderr, "seed %u burns out before generation %d\n", SEED, MID_FIRE);
            std::exit(1);
        }
        std::memcpy(p, P, sizeof p);
        std::memcpy(np, NP, sizeof np);
        count = cmpt_feu;
    }

    void restore() const
    {
        std::memcpy(P, p, sizeof p);
        std::memcpy(NP, np, sizeof np);
        cmpt_feu = count;
    }
};

const MidFire &mid_fire()
{
    static const MidFire state;
    return state;
}

// Only the generation is timed (manual time): the restore before it is not, and Google
// Benchmark's PauseTiming would itself cost about as much as a generation.
template <void (*generation)()>
void one_generation(benchmark::State &state)
{
    for (auto _ : state) {
        mid_fire().restore();
        const auto start = std::chrono::steady_clock::now();
        generation();
        benchmark::DoNotOptimize(P);
        benchmark::DoNotOptimize(cmpt_feu);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
    }
}

void BM_propagation(benchmark::State &state) { one_generation<propagation>(state); }
void BM_propagation_literal(benchmark::State &state) { one_generation<propagation_litterale>(state); }

template <void (*draw)(BITMAP *)>
void one_drawing(benchmark::State &state)
{
    mid_fire().restore();
    BITMAP *bmp = create_bitmap(LARGEUR_ECRAN, HAUTEUR_ECRAN);
    for (auto _ : state) {
        draw(bmp);
        benchmark::DoNotOptimize(bmp->line[0]);
        benchmark::ClobberMemory();
    }
    destroy_bitmap(bmp);
}

void BM_affiche_plan(benchmark::State &state) { one_drawing<affiche_plan>(state); }
void BM_affiche_plan_literal(benchmark::State &state) { one_drawing<affiche_plan_par_rectangles>(state); }

// Filling the same 480,000 bytes with memset: the floor for any drawing.
void remplit(BITMAP *bmp) { std::memset(bmp->line[0], FEU, LARGEUR_ECRAN * HAUTEUR_ECRAN); }
void BM_memset_floor(benchmark::State &state) { one_drawing<remplit>(state); }

// init_bois, init_feu, then propagation until the fire is out.
void BM_whole_fire(benchmark::State &state)
{
    std::int64_t generations = 0;
    for (auto _ : state) {
        std::srand(static_cast<unsigned>(state.range(0)));
        init_bois();
        cmpt_feu = init_feu();
        while (cmpt_feu != 0) {
            propagation();
            ++generations;
        }
        benchmark::DoNotOptimize(P);
    }
    state.counters["generations"] =
        benchmark::Counter(static_cast<double>(generations), benchmark::Counter::kAvgIterations);
}

// Nine repetitions, reported as mean, median and spread.
benchmark::internal::Benchmark *repeated(benchmark::internal::Benchmark *b)
{
    return b->Repetitions(9)->ReportAggregatesOnly()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_propagation)->Apply([](auto *b) { repeated(b)->UseManualTime(); });
BENCHMARK(BM_propagation_literal)->Apply([](auto *b) { repeated(b)->UseManualTime(); });
BENCHMARK(BM_affiche_plan)->Apply([](auto *b) { repeated(b); });
BENCHMARK(BM_affiche_plan_literal)->Apply([](auto *b) { repeated(b); });
BENCHMARK(BM_memset_floor)->Apply([](auto *b) { repeated(b); });
BENCHMARK(BM_whole_fire)->Arg(1)->Arg(2026)->Arg(31337)->Apply([](auto *b) {
    repeated(b)->Unit(benchmark::kMillisecond);
});

// Prints as usual, and keeps each benchmark's median time for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}  // no colour codes in saved output

    std::map<std::string, double> median_ns;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                median_ns[run.run_name.function_name] =
                    run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                    benchmark::GetTimeUnitMultiplier(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv)
{
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        std::fprintf(stderr, "cannot start Allegro: %s\n", allegro_error);
        return 1;
    }
    set_color_depth(8);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nmedian times, baseline / ours:\n");
    for (const char *name : {"BM_propagation", "BM_affiche_plan"}) {
        const auto ours = reporter.median_ns.find(name);
        const auto base = reporter.median_ns.find(std::string(name) + "_literal");
        if (ours != reporter.median_ns.end() && base != reporter.median_ns.end())
            std::printf("  %-16s %9.2f us vs %9.2f us literal: %6.1fx\n", name + 3,
                        ours->second / 1e3, base->second / 1e3, base->second / ours->second);
    }
    benchmark::Shutdown();
    return 0;
}
