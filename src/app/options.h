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
};

// Gives the options to the layers (the store: the directory and the syncing) and keeps them.
void startUp(const Options& options);
// The options of this run (the defaults before startUp).
const Options& options();

}  // namespace tv
