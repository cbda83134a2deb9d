// The browser's Allegro where it must behave as Allegro does, on memory bitmaps, as WebAssembly
// under Node.js. The standard library comes first on purpose: Allegro's clear() is a function,
// and must leave the clear() of the containers alone.
#include <vector>

#include <gtest/gtest.h>

#include <allegro.h>

#include "self_blit.h"

namespace {

TEST(AllegroSubset, ClearIsAFunctionThatLeavesTheContainersClearAlone)
{
    void (*const erase)(BITMAP *) = clear;  // a macro would name nothing here
    BITMAP *b = create_bitmap(5, 3);
    ASSERT_NE(b, nullptr);
    rectfill(b, 0, 0, 4, 2, 7);
    erase(b);
    std::vector<unsigned char> pixels;
    for (int y = 0; y < 3; ++y)
        pixels.insert(pixels.end(), b->line[y], b->line[y] + 5);
    EXPECT_EQ(pixels, std::vector<unsigned char>(15, 0));
    pixels.clear();  // std::vector's own
    EXPECT_TRUE(pixels.empty());
}

TEST(AllegroSubset, BlitsOverlappingAreasAsThroughACopy)
{
    BITMAP *b = create_bitmap(SELF_BLIT_W, SELF_BLIT_H);
    ASSERT_NE(b, nullptr);
    for (const SelfBlit &c : self_blits)
        EXPECT_EQ(self_blit_error(b, c), "");
}

}  // namespace
