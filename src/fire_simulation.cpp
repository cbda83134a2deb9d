// The forest-fire automaton: random forest, ignition of column 1, and the synchronous rule.
#include "fire_simulation.h"

#include <cstdlib>  // Required for: rand()
#include <cstring>  // Required for: memcpy()

std::int32_t P[NB_COLONNES][NB_LIGNES];
std::int32_t NP[NB_COLONNES][NB_LIGNES];
std::int32_t cmpt_feu;

namespace {

constexpr int TIRAGE = 1000;      // rand() % TIRAGE ...
constexpr int SEUIL_BOIS = 600;   // ... below this is a tree: 60 %
constexpr int COLONNE_FEU = 1;    // the column set alight; column 0 never burns
constexpr int DERNIERE_LIGNE = NB_LIGNES - 1;

// One cell of one generation. It is branch-free so that the loop over a column vectorises;
// `avant` is the cell's current NP value, kept when the cell neither catches nor goes out.
inline std::int32_t cellule_suivante(std::int32_t c, std::int32_t est, std::int32_t nord,
                                     std::int32_t ouest, std::int32_t sud, std::int32_t avant,
                                     std::int32_t &delta)
{
    const bool prend = (c == BOIS) & ((est == FEU) | (nord == FEU) | (ouest == FEU) | (sud == FEU));
    const bool s_eteint = c == FEU;
    delta += static_cast<std::int32_t>(prend) - static_cast<std::int32_t>(s_eteint);
    return prend ? FEU : s_eteint ? CENDRE : avant;
}

}  // namespace

void init_bois()
{
    for (int x = 0; x < NB_COLONNES; ++x)
        for (int y = 0; y < NB_LIGNES; ++y)
            P[x][y] = std::rand() % TIRAGE < SEUIL_BOIS ? BOIS : VIDE;
}

std::int32_t init_feu()
{
    std::int32_t allumes = 0;
    for (int y = 0; y < NB_LIGNES; ++y) {
        if (P[COLONNE_FEU][y] == BOIS) {
            P[COLONNE_FEU][y] = FEU;
            ++allumes;
        }
    }
    std::memcpy(NP, P, sizeof P);
    return allumes;
}

void propagation()
{
    // Rows 0 and 149 are neighbours: they are done apart, so the loop over the rows between
    // them needs no modulo and the compiler can run it four cells at a time.
    std::int32_t delta = 0;
    for (int x = 1; x < NB_COLONNES; ++x) {  // column 0 is never updated
        const std::int32_t *est = P[(x + 1) % NB_COLONNES];
        const std::int32_t *col = P[x];
        const std::int32_t *ouest = P[x - 1];
        std::int32_t *suiv = NP[x];

        suiv[0] = cellule_suivante(col[0], est[0], col[DERNIERE_LIGNE], ouest[0], col[1], suiv[0],
                                   delta);
        for (int y = 1; y < DERNIERE_LIGNE; ++y)
            suiv[y] = cellule_suivante(col[y], est[y], col[y - 1], ouest[y], col[y + 1], suiv[y],
                                       delta);
        suiv[DERNIERE_LIGNE] =
            cellule_suivante(col[DERNIERE_LIGNE], est[DERNIERE_LIGNE], col[DERNIERE_LIGNE - 1],
                             ouest[DERNIERE_LIGNE], col[0], suiv[DERNIERE_LIGNE], delta);
    }
    cmpt_feu += delta;
    std::memcpy(P, NP, sizeof NP);  // the columns are contiguous: one copy does all 200
}
