// The forest-fire automaton: the grid, its cell codes, and the three operations that make a
// forest, light it and advance the fire by one generation. No graphics here.
#pragma once

#include <cstdint>

constexpr int NB_COLONNES = 200;
constexpr int NB_LIGNES = 150;

// Cell codes; each is also the palette index the cell is drawn with.
constexpr std::int32_t VIDE = 0;    // bare ground
constexpr std::int32_t BOIS = 1;    // unburnt tree
constexpr std::int32_t FEU = 2;     // burning this generation
constexpr std::int32_t CENDRE = 3;  // burnt out

// Column-major, P[x][y]: one column is contiguous, so it can be copied in one block.
extern std::int32_t P[NB_COLONNES][NB_LIGNES];   // current generation
extern std::int32_t NP[NB_COLONNES][NB_LIGNES];  // next generation
extern std::int32_t cmpt_feu;                    // number of FEU cells

// Overwrites all of P with a random forest: one rand() per cell, 60 % trees.
void init_bois();

// Lights every tree of column 1, copies P into NP and returns how many trees it lit.
std::int32_t init_feu();

// Advances the fire one generation, keeping cmpt_feu; leaves the result in both P and NP.
void propagation();
