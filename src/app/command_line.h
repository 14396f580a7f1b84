// The program's command line: what main runs, read from its arguments, and the usage text.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/options.h"

namespace tv {

struct CommandLine {
    Options options;  // what the program runs with
    bool check = false;
    bool rebuild = false;
    bool noLock = false;
    bool help = false;
    bool demo = false;
    bool print = false;
    std::vector<std::string> printArgs;  // --print REPORT [QUOTE]
    // The first argument that is not an option, as a message may show it (control characters
    // as '?'), or an option whose value is missing; empty when every argument was understood.
    std::string unknown;
};

// Reads argv[1] .. argv[argc - 1].  Options may come in any order; "--name VALUE" and
// "--name=VALUE" are the same; --print takes the arguments up to the next "--" option.
CommandLine parseCommandLine(int argc, char** argv);

// The usage text, as --help shows it.
void usage(std::FILE* to);

}  // namespace tv
