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
    std::string database;       // a libpq connection string: the records are on that server
};

// The environment variable that names the data directory when --data is not given.
inline constexpr const char* kDataEnv = "TALLIVORA_DATA";

// Sets options.dataDir for the run: --data when it was given (`given`), else `env` (the value
// of TALLIVORA_DATA, null when it is not set; an empty value counts as not set), else the
// current directory.  Returns why the directory cannot be used, as the one line after
// "tallivora: " says it: the variable's value too long or holding a control character, or a
// path that names nothing or no directory.  Empty when it can.
std::string chooseDataDir(Options& options, bool given, const char* env);

// The environment variable that names the database when --database is not given.
inline constexpr const char* kDatabaseEnv = "TALLIVORA_DATABASE";

// Sets options.database for the run: --database when it was given (`given`), else `env` (the
// value of TALLIVORA_DATABASE; an empty value counts as not set).  Returns why it cannot be used
// (a string libpq cannot read, or one that holds a password), never quoting it; empty when it
// can, or when there is none.
std::string chooseDatabase(Options& options, bool given, const char* env);

// The options a run on a database refuses (the data folder's own: --data, --rebuild,
// --backup, --restore, --no-lock, --no-sync), as the one line says it; empty when none is given.
struct CommandLine;
std::string refusedWithDatabase(const CommandLine& o, bool fromEnv);

// Connects to options.database and puts the record files there; empty, or why not as one line.
std::string useDatabase(const Options& options);

// Gives the options to the layers (the store: the directory and the syncing) and keeps them.
void startUp(const Options& options);
// The options of this run (the defaults before startUp).
const Options& options();

}  // namespace tv
