// The picture of the grid: palette set-up, drawing P into a bitmap, and presenting a frame.
#include "map_display.h"

#include <cstdint>
#include <cstring>  // Required for: memcpy()

PALETTE pal;
BITMAP *page;

namespace {

constexpr int PLEIN = 63;  // full intensity on Allegro's 0-63 scale

// Two cell codes in the halves of a 64-bit word, times this, become eight pixel bytes: each
// code in the four bytes of its half (codes are below 256, so nothing carries). The low half
// comes first in memory, which is why the fast drawing needs a little-endian machine.
constexpr std::uint64_t UN_PAR_OCTET = 0x01010101;
constexpr std::uint64_t BAS_32 = 0xffffffff;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the fast drawing assumes little-endian");
static_assert(NB_LIGNES % 2 == 0 && NB_COLONNES % 2 == 0, "cells are drawn in 2 x 2 squares");

// The cell code is used directly as the colour, so pixels can be written as raw bytes only
// into an 8-bit memory bitmap of exactly the picture's size with clipping over all of it.
bool dessin_direct_possible(BITMAP *bmp)
{
    return is_memory_bitmap(bmp) && bitmap_color_depth(bmp) == 8 && bmp->w == LARGEUR_ECRAN &&
           bmp->h == HAUTEUR_ECRAN && bmp->cl == 0 && bmp->ct == 0 && bmp->cr == LARGEUR_ECRAN &&
           bmp->cb == HAUTEUR_ECRAN;
}

}  // namespace

void affiche_plan_par_rectangles(BITMAP *bmp)
{
    // Each rectangle overlaps the next cells by one pixel line, which the later cells paint over.
    clear(bmp);
    for (int x = 0; x < NB_COLONNES; ++x)
        for (int y = 0; y < NB_LIGNES; ++y)
            rectfill(bmp, x * TAILLE_CASE, y * TAILLE_CASE, x * TAILLE_CASE + TAILLE_CASE,
                     y * TAILLE_CASE + TAILLE_CASE, P[x][y]);
}

void installe_palette()
{
    pal[VIDE].r = 0, pal[VIDE].g = 0, pal[VIDE].b = 0;        // black
    pal[BOIS].r = 0, pal[BOIS].g = 0, pal[BOIS].b = PLEIN;    // blue
    pal[FEU].r = PLEIN, pal[FEU].g = 0, pal[FEU].b = 0;       // red
    pal[CENDRE].r = 0, pal[CENDRE].g = PLEIN, pal[CENDRE].b = 0;  // green
    set_palette(pal);
}

void affiche_plan(BITMAP *bmp)
{
    if (!dessin_direct_possible(bmp)) {
        affiche_plan_par_rectangles(bmp);
        return;
    }
    // The grid is column-major and the bitmap row-major: cells (x, y) and (x, y + 1) lie side by
    // side in the grid, (x, y) and (x + 1, y) in the bitmap. So each 2 x 2 square of cells is
    // read with two 8-byte loads and turned into two runs of eight pixels, one per cell row,
    // each stored whole on the four pixel lines of its row.
    for (int y = 0; y < NB_LIGNES; y += 2) {
        std::uint8_t *lignes[2][TAILLE_CASE];  // fetched once: stores through them could alias
        for (int r = 0; r < 2; ++r)
            for (int k = 0; k < TAILLE_CASE; ++k)
                lignes[r][k] = bmp->line[(y + r) * TAILLE_CASE + k];
        for (int x = 0; x < NB_COLONNES; x += 2) {
            std::uint64_t gauche, droite;  // columns x and x + 1: row y low, row y + 1 high
            std::memcpy(&gauche, &P[x][y], sizeof gauche);
            std::memcpy(&droite, &P[x + 1][y], sizeof droite);
            const std::uint64_t pixels[2] = {
                ((gauche & BAS_32) | droite << 32) * UN_PAR_OCTET,   // row y
                ((gauche >> 32) | (droite & ~BAS_32)) * UN_PAR_OCTET,  // row y + 1
            };
            for (int r = 0; r < 2; ++r)
                for (int k = 0; k < TAILLE_CASE; ++k)
                    std::memcpy(lignes[r][k] + x * TAILLE_CASE, &pixels[r], sizeof pixels[r]);
        }
    }
}

void presente_page()
{
    blit(page, screen, 0, 0, 0, 0, LARGEUR_ECRAN, HAUTEUR_ECRAN);
}
