// The command line's two options and the refusal of anything else, in the same words on every
// desktop; how the answer is shown is the platform's.
#include "command_line.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// The answer in one piece, for a platform that shows it in one message box.
std::optional<int> repond(int statut, bool erreur, const char *format, ...)
{
    char texte[2048];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(texte, sizeof texte, format, arguments);
    va_end(arguments);
    if (!montre_reponse(texte, erreur))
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
            return repond(ARGUMENTS_ERRONES, true, "forest-fire: %s '%.200s'\n%s",
                          argv[i][0] == '-' ? "unknown option" : "unexpected argument",
                          argv[i], USAGE);
        }
    }
    if (aide)
        return repond(EXIT_SUCCESS, false, "%s%s%s", USAGE, AIDE, FINS_DU_PROGRAMME);
    if (version)
        return repond(EXIT_SUCCESS, false, "forest-fire %s\n", FOREST_FIRE_VERSION);
    return std::nullopt;
}
