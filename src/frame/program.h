// The main program: clears the screen, opens the five files (creating those that do not
// exist) and runs the main menu until the user leaves it.  The screen backend and the data
// directory are set up by the caller.
#pragma once

namespace tv {

void mainProgram();

}  // namespace tv
