// Kept apart: term.h defines a macro for every terminfo capability name.
#include <curses.h>
#include <term.h>

namespace tv::term {

// Whether the terminfo database knows the terminal type (null: $TERM).  Asked before ncurses
// opens a screen, whose failure on an unknown type leaves memory behind.
bool knownTerminalType(const char* type, int fd) {
    int status = 0;
    if (setupterm(type, fd, &status) != OK) return false;
    del_curterm(cur_term);
    return true;
}

}  // namespace tv::term
