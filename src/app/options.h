// What the program is started with.  main builds one Options value from the command line and
// hands it to startUp, which gives each layer its part; no layer reads the command line.
#pragma once

#include <string>

namespace tv {

struct Options {
    std::string dataDir = ".";  // the data files and the error log
    bool sync = true;           // each write forced to the disk before it returns
    std::string printer;        // where reports print; empty: the default destination
    std::string paper;          // the PDF pages' paper, "a4" or "letter"; empty: the locale's
    bool typeset = false;       // a quote or estimate printed as PDF is typeset
};

// The environment variable that names the data directory when --data is not given.
inline constexpr const char* kDataEnv = "TALLIVORA_DATA";

// Sets options.dataDir for the run: --data when it was given (`given`), else `env` (the value
// of TALLIVORA_DATA, null when it is not set; an empty value counts as not set), else the
// current directory.  Returns why the directory cannot be used, as the one line after
// "tallivora: " says it: the variable's value too long or holding a control character, or a
// path that names nothing or no directory.  Empty when it can.
std::string chooseDataDir(Options& options, bool given, const char* env);

// Gives the options to the layers (the store: the directory and the syncing) and keeps them.
void startUp(const Options& options);
// The options of this run (the defaults before startUp).
const Options& options();

}  // namespace tv
