// The main program: clears the screen, opens the five files (creating those that do not
// exist) and runs the main menu until the user leaves it.  The screen backend and the data
// directory are set up by the caller.
#pragma once

namespace tv {

void mainProgram();

// The one way out of the program: an open print job is cancelled, the files are closed, the
// terminal is given back, and the process exits with `status` (see platform/exit.h).
// Installed with setShutdownRoutine; everything that ends the program calls endProgram.
[[noreturn]] void shutdownProgram(int status);

}  // namespace tv
