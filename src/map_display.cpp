// The picture of the grid: palette set-up, drawing P into a bitmap, and presenting a frame.
#include "map_display.h"

#include <cstdint>
#include <cstring>  // Required for: memset(), memcpy()

PALETTE pal;
BITMAP *page;

namespace {

constexpr int PLEIN = 63;  // full intensity on Allegro's 0-63 scale

// The cell code is used directly as the colour, so pixels can be written as raw bytes only
// into an 8-bit memory bitmap of exactly the picture's size with clipping over all of it.
bool dessin_direct_possible(BITMAP *bmp)
{
    return is_memory_bitmap(bmp) && bitmap_color_depth(bmp) == 8 && bmp->w == LARGEUR_ECRAN &&
           bmp->h == HAUTEUR_ECRAN && bmp->cl == 0 && bmp->ct == 0 && bmp->cr == LARGEUR_ECRAN &&
           bmp->cb == HAUTEUR_ECRAN;
}

// Any other bitmap goes through Allegro: each rectangle overlaps the next cells by one pixel
// line, which the later cells paint over.
void dessine_par_rectangles(BITMAP *bmp)
{
    clear(bmp);
    for (int x = 0; x < NB_COLONNES; ++x)
        for (int y = 0; y < NB_LIGNES; ++y)
            rectfill(bmp, x * TAILLE_CASE, y * TAILLE_CASE, x * TAILLE_CASE + TAILLE_CASE,
                     y * TAILLE_CASE + TAILLE_CASE, P[x][y]);
}

}  // namespace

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
        dessine_par_rectangles(bmp);
        return;
    }
    // The bitmap is row-major and the grid column-major: build each cell row's first pixel
    // line once from the grid, then copy that line to the three below it.
    for (int y = 0; y < NB_LIGNES; ++y) {
        std::uint8_t *ligne = bmp->line[y * TAILLE_CASE];
        for (int x = 0; x < NB_COLONNES; ++x)
            std::memset(ligne + x * TAILLE_CASE, P[x][y], TAILLE_CASE);
        for (int k = 1; k < TAILLE_CASE; ++k)
            std::memcpy(bmp->line[y * TAILLE_CASE + k], ligne, LARGEUR_ECRAN);
    }
}

void presente_page()
{
    blit(page, screen, 0, 0, 0, 0, LARGEUR_ECRAN, HAUTEUR_ECRAN);
}
