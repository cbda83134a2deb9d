// What differs from one platform to another, behind plain functions that the program shell
// calls: how the answer to the command line and a start-up failure are shown, how the system
// gets its turn between two passes of the loop, and how the program learns it must end other
// than by Esc. Each platform has its own file: platform_x11.cpp, platform_windows.cpp,
// platform_web.cpp.
#pragma once

// The ways the program ends and their exit statuses, as --help tells them. (A page has no
// command line: in a browser, lit_les_arguments() is the platform's and needs neither.)
extern const char FINS_DU_PROGRAMME[];

// Shows the answer to the command line where the user sees it, before Allegro starts: the help
// or the version, or, with erreur, what is wrong with the arguments. False if it could not be
// shown, once that too is reported.
bool montre_reponse(const char *texte, bool erreur);

// Shows the one line that says which start-up step failed and why, where the user sees it. (On
// X11, after Allegro's shutdown; a termination request that came first ends the process by its
// signal instead, with no line.)
void signale_echec(const char *etape);

// Call first once the program is to run, before Allegro starts: from then on a termination
// request (other than one the parent set to be ignored) is noted for the loop to read through
// rend_la_main(), and ends the process by itself if the loop does not do so soon enough.
void retient_les_demandes_de_fin();

// Call before Allegro starts (it makes its window as it starts): gives the window the name and
// the icon by which the desktop knows the program, to match it with its menu entry.
void presente_la_fenetre();

// Call once the window is open: from then on the loss of the window is noted, for the loop to
// read through rend_la_main(), and nothing the program shares with the window system outlives
// the process, however it ends.
void veille_fin();

// Hands control to the system between two passes of the loop, and returns true once the
// program must end: a termination request arrived or the window is gone. A desktop has its
// own threads and returns at once; a browser runs only while the program waits, so there it
// shows the frame, waits for the next one and brings the key events that came meanwhile.
bool rend_la_main();

// The program's exit status. After a termination request it shuts Allegro down and ends the
// process the conventional way for that request instead of returning.
int statut_de_sortie();
