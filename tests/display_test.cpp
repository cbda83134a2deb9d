// Drawing the grid into real Allegro memory bitmaps, with no display, and the palette.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "grid_picture.h"
#include "map_display.h"
#include "self_blit.h"

namespace {

class Display : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, atexit), 0) << allegro_error;
        set_color_depth(8);
    }

    void SetUp() override
    {
        clear_grids();
        bmp = create_bitmap(LARGEUR_ECRAN, HAUTEUR_ECRAN);
        ASSERT_NE(bmp, nullptr);
        clear_to_color(bmp, 200);  // a colour no cell has: unpainted pixels show
    }

    void TearDown() override { destroy_bitmap(bmp); }

    // The first pixel whose colour is not that of its cell, or "" when all are right.
    static std::string first_wrong_pixel(BITMAP *b)
    {
        for (int py = 0; py < HAUTEUR_ECRAN; ++py)
            for (int px = 0; px < LARGEUR_ECRAN; ++px) {
                const int want = P[px / TAILLE_CASE][py / TAILLE_CASE];
                if (getpixel(b, px, py) != want)
                    return "pixel (" + std::to_string(px) + ", " + std::to_string(py) + ") is " +
                           std::to_string(getpixel(b, px, py)) + ", its cell's code is " +
                           std::to_string(want);
            }
        return "";
    }

    BITMAP *bmp = nullptr;
};

// All four codes in an irregular pattern, so that a cell drawn in the wrong place shows.
void fill_with_all_codes()
{
    for (int x = 0; x < NB_COLONNES; ++x)
        for (int y = 0; y < NB_LIGNES; ++y)
            P[x][y] = (x * 3 + y * 5 + (x * y) % 7) % 4;
}

TEST_F(Display, EveryPixelHoldsTheCodeOfItsCell)
{
    fill_with_all_codes();
    affiche_plan(bmp);
    EXPECT_EQ(first_wrong_pixel(bmp), "");
}

TEST_F(Display, BareGridIsAllBlackAndOneCornerCellIsItsOwnBlock)
{
    affiche_plan(bmp);
    EXPECT_EQ(first_wrong_pixel(bmp), "");

    P[NB_COLONNES - 1][NB_LIGNES - 1] = FEU;
    affiche_plan(bmp);
    EXPECT_EQ(first_wrong_pixel(bmp), "");
    EXPECT_EQ(getpixel(bmp, 796, 596), FEU);
    EXPECT_EQ(getpixel(bmp, 795, 599), VIDE);
    EXPECT_EQ(getpixel(bmp, 799, 595), VIDE);
}

TEST_F(Display, OtherBitmapsGetTheSamePictureThroughAllegro)
{
    fill_with_all_codes();

    // A sub-bitmap of a larger one: each line is part of a longer line of the parent.
    BITMAP *parent = create_bitmap(LARGEUR_ECRAN + 40, HAUTEUR_ECRAN + 30);
    ASSERT_NE(parent, nullptr);
    clear_to_color(parent, 200);
    BITMAP *sub = create_sub_bitmap(parent, 20, 10, LARGEUR_ECRAN, HAUTEUR_ECRAN);
    ASSERT_NE(sub, nullptr);
    affiche_plan(sub);
    EXPECT_EQ(first_wrong_pixel(sub), "");
    EXPECT_EQ(getpixel(parent, 19, 10), 200) << "drew outside the sub-bitmap";
    EXPECT_EQ(getpixel(parent, 20 + LARGEUR_ECRAN, 10), 200) << "drew outside the sub-bitmap";
    destroy_bitmap(sub);
    destroy_bitmap(parent);

    // A clipped bitmap keeps everything outside its clipping rectangle.
    set_clip_rect(bmp, 0, 0, 399, 299);
    affiche_plan(bmp);
    EXPECT_EQ(getpixel(bmp, 399, 299), P[399 / 4][299 / 4]);
    EXPECT_EQ(getpixel(bmp, 400, 0), 200);
    EXPECT_EQ(getpixel(bmp, 0, 300), 200);
}

TEST_F(Display, MatchesTheRectangleDrawingByteForByte)
{
    BITMAP *literal = create_bitmap(LARGEUR_ECRAN, HAUTEUR_ECRAN);
    ASSERT_NE(literal, nullptr);
    const auto same_bytes = [&] {
        for (int py = 0; py < HAUTEUR_ECRAN; ++py)
            if (std::memcmp(bmp->line[py], literal->line[py], LARGEUR_ECRAN) != 0)
                return "pixel line " + std::to_string(py) + " differs";
        return std::string();
    };

    fill_with_all_codes();
    affiche_plan(bmp);
    affiche_plan_par_rectangles(literal);
    EXPECT_EQ(same_bytes(), "") << "all four codes";

    // A random grid of all four codes, then a real fire halfway.
    std::srand(11);
    for (auto &column : P)
        for (auto &cell : column)
            cell = std::rand() % 4;
    affiche_plan(bmp);
    affiche_plan_par_rectangles(literal);
    EXPECT_EQ(same_bytes(), "") << "random codes";

    std::srand(12);
    init_bois();
    cmpt_feu = init_feu();
    for (int i = 0; i < 60 && cmpt_feu != 0; ++i)
        propagation();
    affiche_plan(bmp);
    affiche_plan_par_rectangles(literal);
    EXPECT_EQ(same_bytes(), "") << "a fire after 60 generations";

    destroy_bitmap(literal);
}

TEST_F(Display, PaletteGivesTheFourCodesTheirColours)
{
    struct Colour { std::int32_t code; int r, g, b; };
    const Colour expected[] = {
        {VIDE, 0, 0, 0},     // black
        {BOIS, 0, 0, 63},    // blue
        {FEU, 63, 0, 0},     // red
        {CENDRE, 0, 63, 0},  // green
    };
    installe_palette();
    for (const Colour &c : expected) {
        EXPECT_EQ(pal[c.code].r, c.r) << "code " << c.code;
        EXPECT_EQ(pal[c.code].g, c.g) << "code " << c.code;
        EXPECT_EQ(pal[c.code].b, c.b) << "code " << c.code;
    }
}

// The cases that the browser's blit is held to, on Allegro's own: the pictures they expect are
// Allegro's.
TEST_F(Display, AllegroBlitsOverlappingAreasAsThroughACopy)
{
    BITMAP *b = create_bitmap(SELF_BLIT_W, SELF_BLIT_H);
    ASSERT_NE(b, nullptr);
    for (const SelfBlit &c : self_blits)
        EXPECT_EQ(self_blit_error(b, c), "");
    destroy_bitmap(b);
}

}  // namespace
