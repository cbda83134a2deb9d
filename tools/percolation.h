// Fires in forests of any density, with the program's own ignition and rule: the measurements
// behind the percolation curve. The program's forest is always 60 % and drawn with rand();
// these forests come from a generator of their own, seeded, so that every run gives the same.
#pragma once

#include <cstdint>

// One fire, from ignition until nothing burns.
struct Feu {
    double part_brulee;  // burnt trees over the trees of columns 1 to 199 (0 when there are none)
    bool traverse;       // the fire reached column 199
    int generations;     // generations run until cmpt_feu fell to 0
};

// Fills P with a forest of the given density (each cell a tree with that probability, from a
// 32-bit Mersenne Twister seeded with graine), lights column 1 and burns it out.
Feu brule_une_foret(double densite, std::uint32_t graine);

// The means over forests seeded graine, graine + 1, ... graine + forets - 1.
struct Mesure {
    double part_brulee;      // mean fraction of the trees burnt
    double part_traversant;  // fraction of the fires that reached column 199
    double generations;      // mean length of a fire, in generations
};
Mesure mesure(double densite, int forets, std::uint32_t graine);
