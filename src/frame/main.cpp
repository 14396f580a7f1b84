// The tallivora program: the interactive quoting program, and the maintenance options that
// check and rebuild the data files of the current directory.
#include <cstdio>
#include <string>
#include <vector>

#include "data/records.h"
#include "frame/demo.h"
#include "frame/options.h"
#include "frame/program.h"
#include "platform/datalock.h"
#include "platform/exit.h"
#include "platform/printer/printer.h"
#include "platform/screen/screen.h"
#include "platform/store/files.h"
#include "platform/terminal/terminal.h"
#include "reports/print_command.h"

namespace {

// The parser only fills this in; main decides what wins when several flags are set: an unknown
// argument, then help, demo, print, and last rebuild and check, which can run together. Settings
// that startUp needs go into options, the rest stay here as flags.
struct CommandLine {
    tv::Options options;  // what the program runs with
    bool check = false;
    bool rebuild = false;
    bool noLock = false;
    bool help = false;
    bool demo = false;
    bool print = false;
    std::vector<std::string> printArgs;  // --print REPORT [QUOTE]
    std::string unknown;                 // the first argument that is not an option
};

// Nothing is reported or refused here, so the order of the arguments matters only for the words
// after --print and for which unknown one is kept. Repeating a flag changes nothing.
CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--check")
            o.check = true;
        else if (a == "--rebuild")
            o.rebuild = true;
        else if (a == "--no-sync")
            o.options.sync = false;
        else if (a == "--no-lock")
            o.noLock = true;
        else if (a == "--help" || a == "-h")
            o.help = true;
        else if (a == "--demo")
            o.demo = true;
        else if (a == "--print") {
            // The words up to the next one starting with "--" belong to the report. With "--print
            // quote Q1 --no-sync", printArgs becomes quote and Q1, and the outer loop goes on at
            // --no-sync. A word with a single dash, even -h, is taken as a report argument. A bare
            // --print leaves the list empty for printByName to judge.
            o.print = true;
            while (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0)
                o.printArgs.push_back(argv[++i]);
        } else if (o.unknown.empty())
            o.unknown = a;
    }
    return o;
}

// The text spells out exit statuses 2, 3 and 4 as digits, so it must be edited by hand if the
// constants behind them change.
void usage(std::FILE* to) {
    std::fputs(
        "Usage: tallivora [--check] [--rebuild] [--no-sync] [--no-lock] [--help]\n"
        "       tallivora --print REPORT [QUOTE]\n"
        "       tallivora --demo\n"
        "Works on the data files of the current directory.\n"
        "  --check    verify every data file against its key file and report what is found;\n"
        "             the exit status is non-zero when anything is wrong\n"
        "  --rebuild  rebuild every key file from its data file (the way out of errors 46\n"
        "             and 38); runs before --check when both are given\n"
        "  --no-sync  do not force each write to the disk (faster bulk work; a power cut may\n"
        "             then lose the last writes)\n"
        "  --no-lock  start even when the data directory cannot be locked (a file system\n"
        "             without working locks); files in use by another tallivora are still\n"
        "             refused\n"
        "  --print REPORT [QUOTE]\n"
        "             print one report without opening the screen, with the characters\n"
        "             the reports menu sends; REPORT is quote QUOTE, estimate QUOTE,\n"
        "             price-list, contacts, quote-names, products, customers,\n"
        "             company-data or labels (e.g. --print quote Q1).  An unknown report\n"
        "             or quote, or a missing argument: one line on standard error, exit\n"
        "             status 2, nothing printed\n"
        "  --demo     write a small demonstration data set (two companies, twelve\n"
        "             customers, thirty products, three quotes); only in a directory\n"
        "             without data files, else exit status 2 and nothing changed\n"
        "  --help     show this text\n"
        "Without options the interactive program starts.\n"
        "Only one tallivora at a time works on a data directory: a second start ends at once\n"
        "with exit status 3 (4 when the directory cannot be locked).\n",
        to);
}

// Returns how many files failed. A failure does not stop the loop, so the other files still get
// their key files rebuilt. The cast needs FileId values that run from 0 to kFileCount - 1 without
// gaps.
int rebuildAll() {
    int failed = 0;
    for (int i = 0; i < tv::kFileCount; ++i) {
        auto f = static_cast<tv::FileId>(i);
        std::string out;
        if (!tv::store::rebuildFile(f, out)) ++failed;
        std::fputs(out.c_str(), stdout);
    }
    return failed;
}

// Returns the sum of the faults of all files. main only tests it against zero: as an exit status,
// a count of 256 would look like success on POSIX systems, which keep the low eight bits.
int checkAll() {
    int faults = 0;
    for (int i = 0; i < tv::kFileCount; ++i) {
        std::string out;
        faults += tv::store::checkFile(static_cast<tv::FileId>(i), out);
        std::fputs(out.c_str(), stdout);
    }
    // The second format uses no argument; printf evaluates the surplus one and ignores it.
    std::printf(faults ? "%d fault(s) found\n" : "no faults found\n", faults);
    return faults;
}

// Where the reports go: the destination of the options (for now the default device).  One
// call, made before any report prints.
void choosePrinter() {
    tv::printer::setDevice(nullptr);
}

// One report by name, no screen.
int printOne(const CommandLine& o) {
    choosePrinter();
    // The status is held back so that the printer is shut down and the files are closed whether or
    // not the report was printed.
    const int status = tv::reports::printByName(o.printArgs, stderr);
    tv::printer::shutdown();
    tv::store::closeAll();
    return status;
}

// The quoting program on the terminal, until the user leaves the main menu; every way out
// ends in the shutdown routine.
int runInteractive() {
    std::string error;
    // A failure here returns normally through main, since no shutdown routine or signal handler is
    // installed yet.
    auto terminal = tv::term::TerminalBackend::open({}, &error);
    if (!terminal) {
        std::fprintf(stderr, "tallivora: %s\n", error.c_str());
        return tv::kExitFailed;
    }
    // The screen gets a plain pointer while the local variable keeps ownership, so the terminal
    // must stay alive as long as the screen is used.
    tv::screen::setBackend(terminal.get());
    tv::screen::installFatalReporter();
    // Set before the signal handler, so that a signal arriving right after finds the routine in
    // place.
    tv::setShutdownRoutine(tv::shutdownProgram);
    tv::term::setSignalHandler([](int sig) { tv::endProgram(tv::exitStatusForSignal(sig)); });
    tv::mainProgram();
    // No return follows, so this function depends on endProgram not coming back.
    tv::endProgram(tv::kExitOk);
}

}  // namespace

int main(int argc, char** argv) {
    const CommandLine o = parseCommandLine(argc, argv);
    // Tested before help: "--help --bogus" prints the error and the usage on standard error and
    // returns kExitUsage.
    if (!o.unknown.empty()) {
        std::fprintf(stderr, "tallivora: unknown option %s\n", o.unknown.c_str());
        usage(stderr);
        return tv::kExitUsage;
    }
    if (o.help) {
        usage(stdout);
        return tv::kExitOk;
    }
    tv::startUp(o.options);
    // Before any data file is opened, and before the screen.
    if (int refused = tv::datalock::takeOrRefuse(o.options.dataDir, o.noLock, stderr))
        return refused;
    if (o.demo) return tv::writeDemoData(stdout, stderr);
    if (o.print) return printOne(o);
    if (o.rebuild || o.check) {
        int status = tv::kExitOk;
        // A failed rebuild does not skip the check, and a clean check does not reset the status,
        // so either failure reaches the caller.
        if (o.rebuild && rebuildAll() != 0) status = tv::kExitFailed;
        if (o.check && checkAll() != 0) status = tv::kExitFailed;
        tv::store::closeAll();
        return status;
    }
    choosePrinter();
    return runInteractive();
}
