// How the program ends.  Every way out - leaving the main menu, the stop box, the fatal halt,
// an abandoned print job, the end of input, a termination signal - calls endProgram, which
// runs the one shutdown routine the main program installs: it gives up an open print job,
// closes the files and gives the terminal back, then exits with the status.
#pragma once

namespace tv {

// The program's exit statuses.
inline constexpr int kExitOk = 0;      // the user left, or the input ended
inline constexpr int kExitFailed = 1;  // no usable terminal; --check or --rebuild found faults
inline constexpr int kExitUsage = 2;   // an unknown option
// 3 and 4: the data directory is in use or cannot be locked (platform/datalock.h)
inline constexpr int kExitPrintAborted = 5;  // Abort at the printer-not-ready prompt
inline constexpr int kExitDatabase = 6;      // the database cannot be reached or is not tallivora's
inline constexpr int kExitFatal = 255;       // a fatal file failure ("Program Halt")
// A termination signal (SIGTERM, SIGHUP, SIGINT): 128 plus its number, as a shell reports it.
constexpr int exitStatusForSignal(int sig) {
    return 128 + sig;
}

// Installs the shutdown routine (nullptr: none).  It must end the process with the status.
using ShutdownRoutine = void (*)(int status);
void setShutdownRoutine(ShutdownRoutine routine);

// Runs the shutdown routine; without one the process just exits with the status.
[[noreturn]] void endProgram(int status);

}  // namespace tv
