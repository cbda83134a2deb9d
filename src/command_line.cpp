#include "command_line.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform.h"

namespace {

constexpr char USAGE[] = "Usage: forest-fire [--help | --version]\n";
constexpr char AIDE[] =
    "A forest fire as a cellular automaton, in an 800 x 600 window.\n"
    "\n"
    "Keys:\n"
    "  Enter      a new random forest, set alight (held down: a new one every frame)\n"
    "  Esc        quit\n"
    "\n"
    "Options:\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n";
constexpr int ARGUMENTS_ERRONES = 2;  // as most commands do for a usage error

std::optional<int> repond(const std::string &texte, bool erreur, int statut)
{
    if (!montre_reponse(texte.c_str(), erreur))
        return EXIT_FAILURE;
    return statut;
}

}  // namespace

std::optional<int> lit_les_arguments(int argc, char *argv[])
{
    bool aide = false, version = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            aide = true;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            version = true;
        } else {
            // The first wrong argument is named, even after a good one: nothing is half done.
            const std::string quoi = argv[i][0] == '-' ? "unknown option" : "unexpected argument";
            return repond("forest-fire: " + quoi + " '" + argv[i] + "'\n" + USAGE, true,
                          ARGUMENTS_ERRONES);
        }
    }
    if (aide)
        return repond(std::string(USAGE) + AIDE + FINS_DU_PROGRAMME, false, EXIT_SUCCESS);
    if (version)
        return repond("forest-fire " FOREST_FIRE_VERSION "\n", false, EXIT_SUCCESS);
    return std::nullopt;
}
