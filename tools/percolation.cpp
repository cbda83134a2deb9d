// Fires in forests of any density, with the program's own ignition and rule.
#include "percolation.h"

#include <cmath>
#include <random>

#include "fire_simulation.h"

namespace {

// No fire outlasts one generation per cell: a bound that turns a fault into an error, not a hang.
constexpr int MAX_GENERATIONS = NB_COLONNES * NB_LIGNES;

// A tree when the generator's 32-bit draw is below density x 2^32: exact for densities 0 and 1,
// and the same on every platform, which a floating-point distribution is not bound to be.
void plante(double densite, std::uint32_t graine)
{
    std::mt19937 tirage(graine);
    const auto seuil = static_cast<std::uint64_t>(std::llround(densite * 4294967296.0));
    for (auto &colonne : P)
        for (auto &cellule : colonne)
            cellule = tirage() < seuil ? BOIS : VIDE;
}

}  // namespace

Feu brule_une_foret(double densite, std::uint32_t graine)
{
    plante(densite, graine);
    int arbres = 0;
    for (int x = 1; x < NB_COLONNES; ++x)
        for (int y = 0; y < NB_LIGNES; ++y)
            arbres += P[x][y] == BOIS;

    cmpt_feu = init_feu();
    Feu feu = {0.0, false, 0};
    while (cmpt_feu != 0 && feu.generations < MAX_GENERATIONS) {
        propagation();
        ++feu.generations;
    }

    int brules = 0;
    for (int x = 1; x < NB_COLONNES; ++x)
        for (int y = 0; y < NB_LIGNES; ++y)
            brules += P[x][y] == CENDRE;
    for (int y = 0; y < NB_LIGNES; ++y)
        feu.traverse = feu.traverse || P[NB_COLONNES - 1][y] == CENDRE;
    feu.part_brulee = arbres == 0 ? 0.0 : static_cast<double>(brules) / arbres;
    return feu;
}

Mesure mesure(double densite, int forets, std::uint32_t graine)
{
    Mesure m = {0.0, 0.0, 0.0};
    for (int i = 0; i < forets; ++i) {
        const Feu feu = brule_une_foret(densite, graine + static_cast<std::uint32_t>(i));
        m.part_brulee += feu.part_brulee;
        m.part_traversant += feu.traverse;
        m.generations += feu.generations;
    }
    if (forets > 0) {
        m.part_brulee /= forets;
        m.part_traversant /= forets;
        m.generations /= forets;
    }
    return m;
}
