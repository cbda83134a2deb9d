// One generation written straight from the rule, cell by cell with modulo neighbours: the
// yardstick that the fast propagation() must match exactly.
#pragma once

#include <cstring>

#include "fire_simulation.h"

inline void propagation_litterale()
{
    for (int x = 1; x < NB_COLONNES; ++x) {
        const int xe = (x + 1) % NB_COLONNES;
        const int xw = (x + NB_COLONNES - 1) % NB_COLONNES;
        for (int y = 0; y < NB_LIGNES; ++y) {
            const int ys = (y + 1) % NB_LIGNES;
            const int yn = (y + NB_LIGNES - 1) % NB_LIGNES;
            if (P[x][y] == BOIS) {
                if (P[xe][y] == FEU || P[x][yn] == FEU || P[xw][y] == FEU || P[x][ys] == FEU) {
                    NP[x][y] = FEU;
                    ++cmpt_feu;
                }
            } else if (P[x][y] == FEU) {
                NP[x][y] = CENDRE;
                --cmpt_feu;
            }
        }
    }
    for (int x = 0; x < NB_COLONNES; ++x)
        std::memcpy(P[x], NP[x], sizeof P[x]);
}
