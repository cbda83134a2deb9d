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

// A generation works on columns narrowed to bytes, so that each vector instruction handles
// sixteen cells instead of four; a column is padded to a whole number of 16-byte vectors.
constexpr int RANGEES = (NB_LIGNES + 15) / 16 * 16;  // 160 lanes

// A column as bytes: rows 0 to 149 at o[1] to o[150], with row 149 copied into o[0] and row 0
// into o[151], so that the rows wrap without a modulo; the rest stays VIDE.
struct ColonneOctets {
    std::uint8_t o[RANGEES + 2];
};

void charge_colonne(const std::int32_t *colonne, ColonneOctets &octets)
{
    for (int y = 0; y < NB_LIGNES; ++y)
        octets.o[y + 1] = static_cast<std::uint8_t>(colonne[y]);
    octets.o[0] = octets.o[NB_LIGNES];
    octets.o[NB_LIGNES + 1] = octets.o[1];
}

// 0xff for the lanes that are rows of the grid. The others must never count or change: lane
// 150 would otherwise take the copy of row 0 for a cell of its own.
struct MasqueRangees {
    std::uint8_t m[RANGEES];
    constexpr MasqueRangees() : m()
    {
        for (int y = 0; y < NB_LIGNES; ++y)
            m[y] = 0xff;
    }
};
constexpr MasqueRangees DANS_LA_GRILLE;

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
    // Each column is narrowed once into a rolling window of three, and the rule is arithmetic
    // rather than branches, so that the loop over a column vectorises. The codes are ordered so
    // that both changes add one: BOIS + 1 is FEU, FEU + 1 is CENDRE. A cell that does not
    // change is written back as it is, which is right because NP equals P between generations.
    ColonneOctets fenetre[3] = {};  // columns x - 1, x and x + 1, in turn
    charge_colonne(P[0], fenetre[0]);
    charge_colonne(P[1], fenetre[1]);
    std::int32_t delta = 0;
    for (int x = 1; x < NB_COLONNES; ++x) {  // column 0 is never updated
        const std::uint8_t *ouest = fenetre[(x - 1) % 3].o;
        const std::uint8_t *col = fenetre[x % 3].o;
        const std::uint8_t *est = fenetre[(x + 1) % 3].o;
        charge_colonne(P[(x + 1) % NB_COLONNES], fenetre[(x + 1) % 3]);

        std::uint8_t suiv[RANGEES];
        std::uint8_t allumes = 0, eteints = 0;  // at most 150 each
        for (int y = 0; y < RANGEES; ++y) {
            const std::uint8_t c = col[y + 1] & DANS_LA_GRILLE.m[y];
            const std::uint8_t prend =
                (c == BOIS) & ((est[y + 1] == FEU) | (col[y] == FEU) | (ouest[y + 1] == FEU) |
                               (col[y + 2] == FEU));
            const std::uint8_t s_eteint = c == FEU;
            allumes += prend;
            eteints += s_eteint;
            suiv[y] = c + prend + s_eteint;
        }
        for (int y = 0; y < NB_LIGNES; ++y)
            NP[x][y] = suiv[y];
        delta += allumes - eteints;
    }
    cmpt_feu += delta;
    std::memcpy(P, NP, sizeof NP);  // the columns are contiguous: one copy does all 200
}
