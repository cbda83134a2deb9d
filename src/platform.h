// What differs from one desktop to another, behind plain functions that the program shell
// calls: how a start-up failure is shown, and how the program learns it must end other than
// by Esc. Each desktop has its own file: platform_x11.cpp, platform_windows.cpp.
#pragma once

// Shows the one line that says which start-up step failed and why, where the user sees it.
void signale_echec(const char *etape);

// Call before Allegro starts: notes the termination requests that the parent set to be
// ignored, because Allegro replaces their handlers with its own.
void retient_demandes_ignorees();

// Call once the window is open: from then on a termination request or the loss of the window
// is only noted, for the loop to read through fin_demandee().
void veille_fin();

// True once the program must end: a termination request arrived or the window is gone.
bool fin_demandee();

// The program's exit status. After a termination request it shuts Allegro down and ends the
// process the conventional way for that request instead of returning.
int statut_de_sortie();
