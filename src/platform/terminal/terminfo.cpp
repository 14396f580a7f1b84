// Kept apart: term.h defines a macro for every terminfo capability name.
#include <curses.h>
#include <term.h>

#include <cstdlib>
#include <string>

#include "platform/base/shown.h"

namespace tv::term {

// Why the terminal type (null: $TERM) cannot carry the screen, or an empty string when it
// can: the terminfo database must know it, and it must address the cursor.  Asked before
// ncurses opens a screen, whose failure on an unknown type leaves memory behind.
std::string terminalTypeProblem(const char* type, int fd) {
    const char* name = type ? type : std::getenv("TERM");
    if (!name || !*name) return "no terminal type (TERM is not set)";
    int status = 0;
    if (setupterm(name, fd, &status) != OK) return "unknown terminal type \"" + shown(name) + "\"";
    // dumb, hardcopy and the generic types ("unknown", "network" ...) cannot place a
    // character anywhere but at the end of the line
    const char* cup = tigetstr("cup");
    const bool usable =
        cup && cup != reinterpret_cast<char*>(-1) && tigetflag("hc") <= 0 && tigetflag("gn") <= 0;
    del_curterm(cur_term);
    if (!usable) return "the terminal type \"" + shown(name) + "\" cannot move the cursor";
    return {};
}

namespace {

std::string* g_padded = nullptr;

extern "C" int appendPadded(int c) {
    g_padded->push_back(static_cast<char>(c));
    return c;
}

}  // namespace

// Appends the terminfo string `s` (may be null) as the terminal is to get it: its padding
// ($<5>, $<2*>, $<5/>) as ncurses' tputs gives it (pad characters, a wait or nothing, as the
// terminal type and its speed ask), never as text.  `affected`: the lines the operation
// affects, for padding per line.
void appendCapability(std::string& to, const char* s, int affected) {
    if (!s) return;
    g_padded = &to;
    tputs(s, affected, appendPadded);
    g_padded = nullptr;
}

}  // namespace tv::term
