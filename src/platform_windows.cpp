// The program on Windows. A program with a window has no console, so the answer to the
// command line and a start-up failure are shown in a message box; Allegro itself handles the
// ways Windows ends a program.
#include "platform.h"

#include <allegro.h>
#include <winalleg.h>  // Required for: MessageBoxA(), when Allegro could not start at all

#include <cstdio>

const char FINS_DU_PROGRAMME[] =
    "Exit status:\n"
    "  0   Esc was pressed, or an option answered\n"
    "  1   a start-up step failed: a message box says which\n"
    "  2   a wrong argument\n";

// A program with a window has no console to print to.
bool montre_reponse(const char *texte, bool erreur)
{
    return MessageBoxA(nullptr, texte, "forest-fire",
                       MB_OK | (erreur ? MB_ICONERROR : MB_ICONINFORMATION)) != 0;
}

void signale_echec(const char *etape)
{
    char ligne[512];
    std::snprintf(ligne, sizeof ligne, "forest-fire: %s: %s", etape,
                  allegro_error[0] != '\0' ? allegro_error : "Allegro gave no reason");
    // allegro_message() needs Allegro's system driver; without it, it writes to stdout.
    if (system_driver != nullptr)
        allegro_message("%s\n", ligne);
    else
        MessageBoxA(nullptr, ligne, "forest-fire", MB_OK | MB_ICONERROR);
}

void retient_les_demandes_de_fin() {}

// The icon is the executable's resource named allegro_icon, which Allegro's window class loads.
void presente_la_fenetre() {}

void veille_fin() {}

bool rend_la_main()
{
    return false;
}

int statut_de_sortie()
{
    return 0;
}
