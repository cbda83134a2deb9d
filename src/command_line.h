// The command line: --help and --version, answered before Allegro starts so that they need no
// display; anything else is refused. In a browser, which gives a page no command line, the
// program always runs (platform_web.cpp).
#pragma once

#include <optional>

// The exit status if the arguments mean the program must end at once (an option answered, or
// a wrong argument); nothing if it must run, as it does with no argument.
std::optional<int> lit_les_arguments(int argc, char *argv[]);
