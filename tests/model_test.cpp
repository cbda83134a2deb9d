// The rule checked against an independent model: fire moves one cell per generation along
// edge-neighbouring trees, so a tree catches in the generation equal to its shortest distance
// from column 1 through trees (columns 1 to 199, rows wrapping), found by breadth-first search.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "grid_picture.h"

namespace {

struct Cell {
    int x, y;
};

// The trees of P grouped by the generation in which the fire must reach them: layer 0 is the
// trees of column 1. Computed from P before ignition.
std::vector<std::vector<Cell>> ignition_layers()
{
    std::vector<std::vector<int>> distance(NB_COLONNES, std::vector<int>(NB_LIGNES, -1));
    std::vector<std::vector<Cell>> layers(1);
    for (int y = 0; y < NB_LIGNES; ++y)
        if (P[1][y] == BOIS) {
            distance[1][y] = 0;
            layers[0].push_back({1, y});
        }
    while (true) {
        std::vector<Cell> next;
        for (const Cell &c : layers.back()) {
            const Cell neighbours[] = {{c.x + 1, c.y},
                                       {c.x - 1, c.y},
                                       {c.x, (c.y + 1) % NB_LIGNES},
                                       {c.x, (c.y + NB_LIGNES - 1) % NB_LIGNES}};
            for (const Cell &n : neighbours)
                if (n.x >= 1 && n.x < NB_COLONNES && P[n.x][n.y] == BOIS && distance[n.x][n.y] < 0) {
                    distance[n.x][n.y] = static_cast<int>(layers.size());
                    next.push_back(n);
                }
        }
        if (next.empty())
            break;
        layers.push_back(std::move(next));
    }
    return layers;
}

// Burns the forest in P and checks, generation by generation, that exactly the cells of the
// model's layer burn. Returns the number of generations until cmpt_feu fell to 0.
int burn_and_check(const std::vector<std::vector<Cell>> &layers, const std::string &what)
{
    std::int32_t forest[NB_COLONNES][NB_LIGNES];
    std::memcpy(forest, P, sizeof P);

    cmpt_feu = init_feu();
    int generation = 0;
    while (true) {
        const std::size_t expected = generation < static_cast<int>(layers.size())
                                         ? layers[generation].size()
                                         : 0;
        // As many FEU cells as the layer holds, all of them in it: the FEU cells are the layer.
        EXPECT_EQ(static_cast<std::size_t>(cmpt_feu), expected)
            << what << ", generation " << generation;
        if (static_cast<std::size_t>(cmpt_feu) != expected)
            return generation;
        if (expected > 0)
            for (const Cell &c : layers[generation])
                if (P[c.x][c.y] != FEU) {
                    ADD_FAILURE() << what << ": tree (" << c.x << ", " << c.y
                                  << ") not burning in generation " << generation;
                    return generation;
                }
        if (cmpt_feu == 0)
            break;
        propagation();
        ++generation;
    }

    // Every tree the model reaches is ash; every other cell is as the forest had it.
    std::vector<std::vector<bool>> reached(NB_COLONNES, std::vector<bool>(NB_LIGNES, false));
    for (const auto &layer : layers)
        for (const Cell &c : layer)
            reached[c.x][c.y] = true;
    for (int x = 0; x < NB_COLONNES; ++x)
        for (int y = 0; y < NB_LIGNES; ++y) {
            const std::int32_t expected = reached[x][y] ? CENDRE : forest[x][y];
            if (P[x][y] != expected) {
                ADD_FAILURE() << what << ": cell (" << x << ", " << y << ") is "
                              << symbol(P[x][y]) << ", the model says " << symbol(expected);
                return generation;
            }
        }
    return generation;
}

TEST(Model, EveryTreeCatchesInTheGenerationOfItsDistanceFromColumnOne)
{
    constexpr unsigned FORESTS = 300;
    for (unsigned seed = 1; seed <= FORESTS; ++seed) {
        clear_grids();
        std::srand(seed);
        init_bois();
        const auto layers = ignition_layers();
        const int generations = burn_and_check(layers, "seed " + std::to_string(seed));
        // The last layer burns in generation layers.size() - 1 and goes out in the next.
        const int expected = layers[0].empty() ? 0 : static_cast<int>(layers.size());
        ASSERT_EQ(generations, expected) << "seed " << seed;
        if (HasFailure())
            return;
    }
}

TEST(Model, FullForestBurnsOutIn199GenerationsAndBareColumnOneNeverBurns)
{
    clear_grids();
    for (auto &column : P)
        for (auto &cell : column)
            cell = BOIS;
    EXPECT_EQ(burn_and_check(ignition_layers(), "full forest"), NB_COLONNES - 1);
    for (int y = 0; y < NB_LIGNES; ++y)
        ASSERT_EQ(P[0][y], BOIS) << "column 0 must stay unburnt";

    clear_grids();
    std::srand(9);
    init_bois();
    for (auto &cell : P[1])
        cell = VIDE;
    EXPECT_EQ(burn_and_check(ignition_layers(), "bare column 1"), 0);
}

}  // namespace
