// The fires behind the percolation curve: exact at the ends, and far apart on either side of
// the threshold.
#include <gtest/gtest.h>

#include "fire_simulation.h"
#include "percolation.h"

namespace {

TEST(Percolation, FullForestBurnsEveryTreeOfColumns1To199In199Generations)
{
    for (std::uint32_t seed : {1u, 7u}) {
        const Feu feu = brule_une_foret(1.0, seed);
        EXPECT_EQ(feu.part_brulee, 1.0);
        EXPECT_TRUE(feu.traverse);
        EXPECT_EQ(feu.generations, NB_COLONNES - 1);
        for (int y = 0; y < NB_LIGNES; ++y) {
            ASSERT_EQ(P[0][y], BOIS) << "column 0 never burns";
            for (int x = 1; x < NB_COLONNES; ++x)
                ASSERT_EQ(P[x][y], CENDRE) << "cell (" << x << ", " << y << ")";
        }
    }
}

TEST(Percolation, BareGroundBurnsNothingAndRunsNoGeneration)
{
    const Feu feu = brule_une_foret(0.0, 1);
    EXPECT_EQ(feu.part_brulee, 0.0);
    EXPECT_FALSE(feu.traverse);
    EXPECT_EQ(feu.generations, 0);

    const Mesure m = mesure(0.0, 3, 1);
    EXPECT_EQ(m.part_brulee, 0.0);
    EXPECT_EQ(m.part_traversant, 0.0);
    EXPECT_EQ(m.generations, 0.0);
}

TEST(Percolation, SparseForestsBurnLittleAndDenseOnesAlmostWhole)
{
    // Far below the threshold (0.5927) only the clusters touching column 1 burn, a few per cent
    // of the trees; far above it the spanning cluster holds nearly all of them.
    const Mesure sparse = mesure(0.45, 30, 1);
    const Mesure dense = mesure(0.75, 30, 1);
    EXPECT_LT(sparse.part_brulee, 0.2);
    EXPECT_EQ(sparse.part_traversant, 0.0);
    EXPECT_GT(dense.part_brulee, 0.8);
    EXPECT_EQ(dense.part_traversant, 1.0);
}

}  // namespace
