// tallivora-termdemo: a small screen drawn through the terminal backend, showing the name of
// every key received (and the code page 437 code of characters).  Tab rings the bell;
// Ctrl-Q ends it.  Used by the
// real-terminal test; not installed.
#include <cstdio>
#include <deque>
#include <string>

#include "platform/screen/keys.h"
#include "platform/terminal/terminal.h"

namespace {

using tv::screen::Cell;
using tv::screen::Grid;
namespace key = tv::key;

// Codes with a name of their own are settled by the switch, so the ranges after it only see what
// is left; a code in none of them comes out as its bare number.
std::string keyName(int k) {
    switch (k) {
        case key::Esc:
            return "Esc";
        case key::Enter:
            return "Enter";
        case key::Backspace:
            return "Backspace";
        case key::Tab:
            return "Tab";
        case key::Home:
            return "Home";
        case key::Up:
            return "Up";
        case key::PgUp:
            return "PgUp";
        case key::KeypadMinus:
            return "Keypad-Minus";
        case key::Left:
            return "Left";
        case key::Right:
            return "Right";
        case key::KeypadPlus:
            return "Keypad-Plus";
        case key::End:
            return "End";
        case key::Down:
            return "Down";
        case key::PgDn:
            return "PgDn";
        case key::Ins:
            return "Ins";
        case key::Del:
            return "Del";
        case key::ShiftTab:
            return "Shift-Tab";
        case key::CtrlEsc:
            return "Ctrl-Esc";
        case key::CtrlEnter:
            return "Ctrl-Enter";
        case key::CtrlHome:
            return "Ctrl-Home";
        case key::CtrlPgUp:
            return "Ctrl-PgUp";
        case key::CtrlEnd:
            return "Ctrl-End";
        case key::CtrlPgDn:
            return "Ctrl-PgDn";
        default:
            break;
    }
    char buf[32];
    if (k >= 32 && k <= 255) {
        std::snprintf(buf, sizeof buf, "char %d", k);
    } else if (k >= key::CtrlA && k < key::CtrlA + 26) {
        // Relies on the 26 codes running in alphabetical order: CtrlA + 16 gives 'A' + 16, so
        // "Ctrl-Q".
        std::snprintf(buf, sizeof buf, "Ctrl-%c", 'A' + (k - key::CtrlA));
    } else if (k >= key::AltA && k < key::AltA + 26) {
        std::snprintf(buf, sizeof buf, "Alt-%c", 'A' + (k - key::AltA));
    } else if (k >= key::F1 && k < key::F1 + 48) {
        // The 48 codes are four runs of twelve, one for each prefix: n = 14 gives kMods[1] and 14
        // % 12 + 1, so "Shift-F3".
        static const char* const kMods[] = {"", "Shift-", "Ctrl-", "Alt-"};
        const int n = k - key::F1;
        std::snprintf(buf, sizeof buf, "%sF%d", kMods[n / 12], n % 12 + 1);
    } else {
        std::snprintf(buf, sizeof buf, "key %d", k);
    }
    return buf;
}

// Text is cut at the right edge only; the caller must pass a valid row and a column that is not
// negative. Taking the bytes as unsigned keeps codes from 0x80 up positive.
void put(Grid& g, int r, int c, const std::string& s, std::uint8_t attr) {
    for (unsigned char ch : s) {
        if (c >= tv::screen::kCols) break;
        g[r][c++] = Cell{ch, attr};
    }
}

// Nothing is clipped here, so the whole rectangle must lie within the grid. It also blanks the
// inside, so text for it has to be put afterwards.
void frame(Grid& g, int top, int left, int rows, int cols, std::uint8_t attr) {
    const int bottom = top + rows - 1, right = left + cols - 1;
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) g[r][c] = Cell{' ', attr};
    for (int c = left + 1; c < right; ++c) g[top][c] = g[bottom][c] = Cell{0xCD, attr};
    for (int r = top + 1; r < bottom; ++r) g[r][left] = g[r][right] = Cell{0xBA, attr};
    g[top][left] = {0xC9, attr}, g[top][right] = {0xBB, attr};
    g[bottom][left] = {0xC8, attr}, g[bottom][right] = {0xBC, attr};
}

}  // namespace

int main() {
    std::string error;
    auto term = tv::term::TerminalBackend::open({}, &error);
    if (!term) {
        std::fprintf(stderr, "tallivora-termdemo: %s\n", error.c_str());
        return 1;
    }
    Grid g{};
    for (auto& line : g) line.fill(Cell{0xB1, 0x17});  // a shaded desktop
    frame(g, 2, 10, 16, 60, 0x1E);                     // yellow on blue
    put(g, 2, 28, " Tallivora terminal test ", 0x1F);
    char info[80];
    std::snprintf(info, sizeof info, "UTF-8: %s   colours: %d", term->utf8() ? "yes" : "no",
                  term->colours());
    put(g, 4, 13, info, 0x1E);
    // A hex escape takes in every hex digit that follows it, so each one here is followed by a
    // backslash, a space or the end of its literal.
    put(g, 5, 13,
        "Glyphs: \x01\x02\x03\x04\x05\x06 \x18\x19\x1a\x1b \xb0\xb1\xb2\xdb "
        "\x82\x81\x80 \xe1\xe3\xf1\xfb \x7f",
        0x1E);
    put(g, 6, 13, " WHITE ON RED ", 0x4F);
    put(g, 6, 28, " BLACK ON GREY ", 0x70);
    put(g, 6, 44, " BLINKING ", 0x8E);
    for (int i = 0; i < 16; ++i)
        g[7][13 + 2 * i] = g[7][14 + 2 * i] = Cell{0xDB, std::uint8_t(0x10 | i)};
    put(g, 9, 13, "Last key:", 0x1B);
    put(g, 10, 13, "Earlier:", 0x1B);
    put(g, 16, 13, "Press keys; Ctrl-Q ends.", 0x1A);

    std::string last;
    std::deque<std::string> earlier;
    for (;;) {
        // This only records the position; the flush at the end of present() moves the terminal's
        // cursor there.
        term->cursor(9, 23, true);
        term->present(g);
        const int k = term->readKey();
        // Once the input has ended, readKey() returns Closed at once on each call, so without this
        // test the loop would spin.
        if (k == key::Closed || k == key::CtrlQ) break;
        std::string name = keyName(k);
        if (k >= 32 && k <= 255) name += std::string(" \"") + static_cast<char>(k) + "\"";
        // Empty only before the first key. One entry at most is added per pass, so a single
        // pop_back keeps the list at five, newest first.
        if (!last.empty()) earlier.push_front(last);
        if (earlier.size() > 5) earlier.pop_back();
        last = name;
        // Clears up to the column before the frame's right side at 69; otherwise "Up" after "Home"
        // would read "Upme".
        for (int c = 23; c < 69; ++c) g[9][c] = Cell{' ', 0x1E};
        put(g, 9, 23, last, 0x1E);
        for (int i = 0; i < 5; ++i) {
            for (int c = 23; c < 69; ++c) g[10 + i][c] = Cell{' ', 0x1E};
            if (i < static_cast<int>(earlier.size())) put(g, 10 + i, 23, earlier[i], 0x1E);
        }
        if (k == key::Tab) term->beep();
    }
    // Done before the message so that it lands on the restored screen; the destructor's second
    // call finds the backend inactive and returns.
    term->shutdown();
    std::puts("tallivora-termdemo: terminal restored");
    return 0;
}
