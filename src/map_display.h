// The picture of the grid: the palette, the back buffer, and drawing P into a bitmap.
#pragma once

#include <allegro.h>

#include "fire_simulation.h"

constexpr int TAILLE_CASE = 4;  // a cell is a 4 x 4 pixel block
constexpr int LARGEUR_ECRAN = NB_COLONNES * TAILLE_CASE;  // 800
constexpr int HAUTEUR_ECRAN = NB_LIGNES * TAILLE_CASE;    // 600

extern PALETTE pal;
extern BITMAP *page;  // the back buffer, LARGEUR_ECRAN x HAUTEUR_ECRAN

// Writes the colours of the four cell codes into pal and makes it the current palette.
void installe_palette();

// Draws the whole of P into bmp: pixel (px, py) gets the code of cell (px / 4, py / 4).
void affiche_plan(BITMAP *bmp);

// The same picture through Allegro, one rectfill per cell: slow, but right for any 8-bit
// bitmap, sub-bitmaps, clipping and the screen included. The cell codes are palette indices:
// at another colour depth they would be taken as colours themselves, and the program keeps
// Allegro's default depth, 8. affiche_plan falls back on it for the bitmaps it cannot write
// directly.
void affiche_plan_par_rectangles(BITMAP *bmp);

// Copies the whole back buffer to the window.
void presente_page();
