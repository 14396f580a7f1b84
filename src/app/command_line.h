// The program's command line: what main runs, read from its arguments, and the usage text.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/options.h"

namespace tv {

// The modes: without one the interactive program runs; --check and --rebuild are one mode, run
// together or alone.  --help and --version answer whatever else is given.
struct CommandLine {
    Options options;  // what the program runs with
    bool check = false;
    bool rebuild = false;
    bool noLock = false;
    bool help = false;
    bool version = false;
    bool demo = false;
    bool print = false;
    std::vector<std::string> printArgs;  // --print REPORT [QUOTE]
    bool exportTable = false;            // --export TABLE [FILE]
    bool importTable = false;            // --import TABLE FILE
    bool copyQuote = false;              // --copy-quote FROM TO
    bool copyTo = false;                 // --copy-to URL
    bool copyFrom = false;               // --copy-from URL
    bool backup = false;                 // --backup [FILE]
    bool restore = false;                // --restore ARCHIVE
    std::vector<std::string> modeArgs;   // the arguments of --export, --import, --copy-quote, ...
    bool excel = false;                  // --excel, with --export
    bool replace = false;                // --replace, with --import
    bool currentPrices = false;          // --current-prices, with --copy-quote
    bool typeset = false;                // --typeset, with --print or the interactive program
    std::string quoteName;               // --name TEXT, with --copy-quote
    bool dataGiven = false;              // --data DIR was given (options.dataDir holds it)
    bool databaseGiven = false;          // --database URL was given (options.database holds it)
    // Why the command line cannot run, as the one line on standard error says it after
    // "tallivora: " (outside text shown with control characters as '?', and cut short):
    // the first argument not understood, an option whose value is missing, empty, too long or
    // holds a control character, or (without --help and --version) two modes or an option
    // given with a mode it does not serve.  Empty when the command line can run.
    std::string error;
};

// The longest value an option takes, in bytes (a path's limit).
inline constexpr std::size_t kMaxValue = 4096;

// Reads argv[1] .. argv[argc - 1].  Options may come in any order; "--name VALUE" and
// "--name=VALUE" are the same; --print takes the arguments up to the next "--" option.
CommandLine parseCommandLine(int argc, char** argv);

// The usage text, as --help shows it.
void usage(std::FILE* to);
// The version line, as --version shows it: "tallivora 1.1.0".
void versionText(std::FILE* to);

}  // namespace tv
