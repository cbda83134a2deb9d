// The forest-fire rule, the making and lighting of a forest, and the invariants over whole fires.
#include <gtest/gtest.h>

#include <cstdlib>

#include "grid_picture.h"
#include "literal_rule.h"

namespace {

constexpr int LAST_COL = NB_COLONNES - 1;
constexpr int LAST_ROW = NB_LIGNES - 1;
// A front moves one cell a generation and every tree burns once: no fire outlasts this, so a
// count that never falls to 0 fails here instead of looping for ever.
constexpr int MAX_GENERATIONS = NB_COLONNES * NB_LIGNES;

// ---------------------------------------------------------------------------------------------
// One generation: a small picture placed into an otherwise bare grid, and the picture after.

struct RuleCase {
    const char *name;
    // The picture may run past the last row or column and go on at 0: four rows placed at LAST_ROW
    // - 1 cover rows 148, 149, 0 and 1.
    int x0, y0;  // where the picture's top-left cell goes
    Picture before, after;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in RuleCase's namespace.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const RuleCase &c, std::ostream *os) { *os << c.name; }

// The fixture holds no state. The grids and cmpt_feu are globals that outlive a test, which is why
// each test begins with clear_grids().
class Rule : public testing::TestWithParam<RuleCase> {};

TEST_P(Rule, OneGenerationGivesThePictureAfter)
{
    const RuleCase &c = GetParam();
    clear_grids();
    place(c.before, c.x0, c.y0);
    // sizeof P gives the whole grid only because P is a true array; through a pointer it would
    // copy a few bytes.
    std::memcpy(NP, P, sizeof P);  // as after init_feu or a generation
    // No init_feu() runs here, so the count that goes with the picture has to be set by hand
    // before the generation.
    cmpt_feu = count_cells(FEU);

    propagation();

    // The width comes from the first row, so the rows of a picture must all have the same length.
    const int w = static_cast<int>(c.before[0].size()), h = static_cast<int>(c.before.size());
    const Picture got = window(c.x0, c.y0, w, h);
    EXPECT_EQ(got, c.after) << side_by_side({{"before", c.before}, {"expected", c.after},
                                             {"got", got}});
    // Nothing outside the picture may change, and the count must follow the cells.
    place(Picture(h, std::string(w, '.')), c.x0, c.y0);
    // With the picture blanked out, the whole grid of 200 x 150 = 30000 cells must be bare. One
    // cell changed elsewhere makes the count 29999.
    EXPECT_EQ(count_cells(VIDE), NB_COLONNES * NB_LIGNES) << "cells outside the picture changed";
    // The result goes back into P before the grids are compared below; otherwise P would hold the
    // blanked area and NP the picture.
    place(got, c.x0, c.y0);
    // Counted from the expected picture, not from the grid, so a wrong grid cannot agree with its
    // own wrong count. In the first case one fire becomes four.
    int fires_after = 0;
    for (const auto &row : c.after)
        fires_after += static_cast<int>(std::count(row.begin(), row.end(), 'F'));
    EXPECT_EQ(cmpt_feu, fires_after);
    EXPECT_TRUE(grids_equal()) << "NP differs from P";
}

// T is a tree, F fire, # ash and . bare ground. A generation reads the state before it: in FTT the
// middle tree catches, but the last one must wait for the next generation, giving #FT. Rows wrap
// round, while column 0 neither catches nor passes fire on.
const RuleCase kRuleCases[] = {
    {"EdgeNeighboursCatchDiagonalsDoNot", 10, 10,
     {"TTT",
      "TFT",
      "TTT"},
     {"TFT",
      "F#F",
      "TFT"}},
    {"FireGoesOutAsItsNeighbourCatches", 20, 40,
     {"FTT"},
     {"#FT"}},
    {"TwoBurningNeighboursLightATreeOnce", 30, 70,
     {"FTF"},
     {"#F#"}},
    {"BareGroundAndAshNeverChange", 40, 90,
     {".#.",
      "#F#",
      ".#."},
     {".#.",
      "###",
      ".#."}},
    {"FireCrossesFromLastRowToRowZero", 50, LAST_ROW - 1,
     {"T",   // row 148
      "F",   // row 149
      "T",   // row 0
      "T"},  // row 1
     {"F",
      "#",
      "F",
      "T"}},
    {"FireCrossesFromRowZeroToLastRow", 60, LAST_ROW - 1,
     {"T",   // row 148
      "T",   // row 149
      "F",   // row 0
      "T"},  // row 1
     {"T",
      "F",
      "#",
      "F"}},
    {"ColumnZeroNeverCatches", 0, 20,
     {"TF",
      "TT"},
     {"T#",
      "TF"}},
    {"ColumnZeroTreeDoesNotPassFireBetweenColumns199And1", LAST_COL, 30,
     {"TTF"},  // columns 199, 0, 1
     {"TT#"}},
    {"FireReachesColumn199ButNotColumn0", LAST_COL - 1, 50,
     {"FTTT"},  // columns 198, 199, 0, 1
     {"#FTT"}},
    {"GridWithoutFireDoesNotChange", 100, 100,
     {"TT#.",
      "#TT.",
      "..T#"},
     {"TT#.",
      "#TT.",
      "..T#"}},
};

// The name becomes part of the test's name, so each must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, Rule, testing::ValuesIn(kRuleCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Making and lighting a forest.

TEST(InitBois, OneRandPerCellInColumnMajorOrderAtSixtyPercent)
{
    for (unsigned seed : {1u, 42u, 2026u}) {
        clear_grids();
        std::srand(seed);
        init_bois();
        // Drawn straight after init_bois(), this marks where the random sequence stopped, for
        // comparison with the replay below.
        const int next_draw = std::rand();

        // The same seed replays the sequence. The loops must run x outside and y inside, or the
        // draws would be paired with the wrong cells.
        std::srand(seed);
        int mismatches = 0;
        for (int x = 0; x < NB_COLONNES; ++x)
            for (int y = 0; y < NB_LIGNES; ++y)
                mismatches += P[x][y] != (std::rand() % 1000 < 600 ? BOIS : VIDE);
        EXPECT_EQ(mismatches, 0) << "seed " << seed;
        EXPECT_EQ(next_draw, std::rand()) << "seed " << seed << ": not exactly one rand per cell";

        const double density = count_cells(BOIS) / double(NB_COLONNES * NB_LIGNES);
        // The tolerance of 0.02 is 600 cells of 30000, about seven standard deviations for
        // independent draws at 60 %.
        EXPECT_NEAR(density, 0.60, 0.02) << "seed " << seed;
        EXPECT_EQ(count_cells(BOIS) + count_cells(VIDE), NB_COLONNES * NB_LIGNES);
    }
}

TEST(InitBois, WipesAnEarlierFireAndLeavesNpAndCountAlone)
{
    clear_grids();
    std::srand(7);
    init_bois();
    cmpt_feu = init_feu();
    for (int i = 0; i < 20; ++i)
        propagation();
    const int old_count = cmpt_feu;
    // A count of 0 would make the later check that init_bois() keeps it prove little.
    ASSERT_GT(old_count, 0);
    std::int32_t old_np[NB_COLONNES][NB_LIGNES];
    std::memcpy(old_np, NP, sizeof NP);

    init_bois();

    EXPECT_EQ(count_cells(FEU) + count_cells(CENDRE), 0);
    EXPECT_EQ(cmpt_feu, old_count);
    // NP still holds the old fire after init_bois(), so init_feu(), which leaves both grids equal,
    // has to run before the next generation.
    EXPECT_EQ(std::memcmp(old_np, NP, sizeof NP), 0);
}

TEST(InitFeu, LightsEveryTreeOfColumnOneAndNothingElse)
{
    clear_grids();
    std::srand(3);
    init_bois();
    std::int32_t forest[NB_COLONNES][NB_LIGNES];
    std::memcpy(forest, P, sizeof P);
    int trees_in_column_1 = 0;
    for (int y = 0; y < NB_LIGNES; ++y)
        trees_in_column_1 += forest[1][y] == BOIS;

    const std::int32_t lit = init_feu();

    EXPECT_EQ(lit, trees_in_column_1);
    for (int x = 0; x < NB_COLONNES; ++x)
        for (int y = 0; y < NB_LIGNES; ++y) {
            const std::int32_t expected = x == 1 && forest[x][y] == BOIS ? FEU : forest[x][y];
            // ASSERT stops at the first wrong cell, where EXPECT could report thousands.
            ASSERT_EQ(P[x][y], expected) << "cell (" << x << ", " << y << ")";
        }
    EXPECT_TRUE(grids_equal());
}

TEST(InitFeu, BareColumnOneLightsNothingAndNoGenerationFollows)
{
    clear_grids();
    std::srand(5);
    init_bois();
    for (auto &cell : P[1])
        cell = VIDE;
    std::int32_t forest[NB_COLONNES][NB_LIGNES];
    std::memcpy(forest, P, sizeof P);

    // The callers' loops run while cmpt_feu is not 0, so a return of 0 means no generation is run.
    EXPECT_EQ(init_feu(), 0);
    EXPECT_EQ(std::memcmp(forest, P, sizeof P), 0);
    EXPECT_TRUE(grids_equal());
}

// ---------------------------------------------------------------------------------------------
// Whole fires: the invariants hold after every generation, and the fire ends.

TEST(WholeFire, InvariantsHoldEveryGenerationUntilTheFireEnds)
{
    // The last seed is above 2147483647, the largest signed 32-bit value, so it covers the upper
    // half of the unsigned range.
    for (unsigned seed : {1u, 99u, 31337u, 4000000000u}) {
        clear_grids();
        std::srand(seed);
        init_bois();
        cmpt_feu = init_feu();
        ASSERT_GT(cmpt_feu, 0) << "seed " << seed;
        ASSERT_EQ(cmpt_feu, count_cells(FEU));

        // Right after ignition one generation burns out column 1 and lights column 2's trees
        // whose west neighbour was a tree.
        std::int32_t lit_column_1[NB_LIGNES];
        // Copying P[1] takes a whole column because x is the first index and the cells of a column
        // are contiguous.
        std::memcpy(lit_column_1, P[1], sizeof lit_column_1);

        int generation = 0;
        while (cmpt_feu != 0 && generation < MAX_GENERATIONS) {
            std::int32_t before[NB_COLONNES][NB_LIGNES];
            std::memcpy(before, P, sizeof P);
            propagation();
            ++generation;
            ASSERT_TRUE(grids_equal()) << "seed " << seed << ", generation " << generation;
            ASSERT_EQ(cmpt_feu, count_cells(FEU)) << "seed " << seed << ", generation " << generation;
            for (int y = 0; y < NB_LIGNES; ++y)
                ASSERT_EQ(P[0][y], before[0][y]) << "column 0 changed, seed " << seed;
            // Only this generation can be predicted from column 1 alone: nothing else burns yet,
            // so a tree in column 2 can catch only from its west neighbour.
            if (generation == 1) {
                int column_2_lit = 0;
                for (int y = 0; y < NB_LIGNES; ++y) {
                    // A cell burns for one generation, and init_feu() lit every tree of column 1,
                    // so none is left there to catch.
                    ASSERT_NE(P[1][y], FEU);
                    column_2_lit += P[2][y] == FEU;
                    EXPECT_EQ(P[2][y] == FEU, before[2][y] == BOIS && lit_column_1[y] == FEU);
                }
                EXPECT_EQ(cmpt_feu, column_2_lit);
            }
        }
        EXPECT_EQ(cmpt_feu, 0) << "seed " << seed << ": fire still burning after "
                               << generation << " generations";
        EXPECT_GT(count_cells(CENDRE), 0);

        // Once out, the grid stays as it is.
        std::int32_t burnt[NB_COLONNES][NB_LIGNES];
        std::memcpy(burnt, P, sizeof P);
        propagation();
        EXPECT_EQ(std::memcmp(burnt, P, sizeof P), 0);
        EXPECT_EQ(cmpt_feu, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// The fast generation against the rule written cell by cell, over whole fires.

struct State {
    // Everything a generation reads or writes: both grids and the count. One State takes about 240
    // kB, and the comparison below keeps several on the stack at once.
    std::int32_t p[NB_COLONNES][NB_LIGNES], np[NB_COLONNES][NB_LIGNES], count;

    static State save()
    {
        State s;
        std::memcpy(s.p, P, sizeof P);
        std::memcpy(s.np, NP, sizeof NP);
        s.count = cmpt_feu;
        return s;
    }
    void restore() const
    {
        std::memcpy(P, p, sizeof P);
        std::memcpy(NP, np, sizeof NP);
        cmpt_feu = count;
    }
    bool operator==(const State &o) const
    {
        // memcmp is exact here because the arrays hold 32-bit integers with no padding between
        // them.
        return count == o.count && std::memcmp(p, o.p, sizeof p) == 0 &&
               std::memcmp(np, o.np, sizeof np) == 0;
    }
};

TEST(Propagation, MatchesTheLiteralRuleGenerationByGeneration)
{
    for (unsigned seed : {1u, 2u, 3u, 2026u, 31337u}) {
        clear_grids();
        std::srand(seed);
        init_bois();
        cmpt_feu = init_feu();
        int generation = 0;
        while (cmpt_feu != 0 && generation < MAX_GENERATIONS) {
            ++generation;
            // Both versions must start from the same state: save it, run the literal rule, keep
            // its result, restore, then run the fast one. The fast result stays in the globals and
            // starts the next generation.
            const State before = State::save();
            propagation_litterale();
            const State literal = State::save();
            before.restore();
            propagation();
            // Stops at the first generation that differs, since later ones would differ only as a
            // consequence.
            ASSERT_TRUE(State::save() == literal)
                << "seed " << seed << ", generation " << generation << ": count " << cmpt_feu
                << " vs " << literal.count << " literal";
        }
        // The loop also ends at MAX_GENERATIONS, so this tells a fire that went out from one that
        // was cut off.
        ASSERT_EQ(cmpt_feu, 0) << "seed " << seed << ": fire still burning after " << generation
                               << " generations, with " << count_cells(FEU) << " cells on fire";
    }
}

}  // namespace
