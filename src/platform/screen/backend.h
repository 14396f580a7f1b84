// The seam between the screen model and a display: the 25x80 grid of cells is the truth, a
// backend only mirrors it and supplies keys.  The headless backend serves the tests; the
// terminal backend draws through ncursesw.
#pragma once

#include <array>
#include <cstdint>

namespace tv::screen {

constexpr int kRows = 25;
constexpr int kCols = 80;

struct Cell {
    std::uint8_t ch = ' ';     // code page 437 character
    std::uint8_t attr = 0x07;  // low nibble foreground, bits 4-6 background, bit 7 blink
    bool operator==(const Cell&) const = default;
};
using Grid = std::array<std::array<Cell, kCols>, kRows>;

class Backend {
  public:
    virtual ~Backend() = default;
    // Makes the display show `grid`; called before every wait for a key and after a bell.
    virtual void present(const Grid& grid) = 0;
    // The model has just moved rows top..top+rows-1 (0-based), columns left..left+cols-1, up by
    // count lines (down when negative).  A display may use its own scrolling; the next present()
    // shows the result in any case.
    virtual void scrolled(int top, int left, int rows, int cols, int count) {
        (void)top, (void)left, (void)rows, (void)cols, (void)count;
    }
    // The text cursor at an absolute cell (0-based), or hidden.
    virtual void cursor(int row, int col, bool visible) = 0;
    // Blocks until a key arrives and returns its code (platform/base/keys.h), or key::Closed.
    virtual int readKey() = 0;
    // The code of the next key waiting, without taking it; 0 when none waits.  Never blocks.
    virtual int peekKey() = 0;
    // The tone: 150 Hz for 160 ms on a console; the bell on a terminal.
    virtual void beep() = 0;
    // Gives the display back (restores the terminal).  Safe to call more than once.
    virtual void shutdown() {}
};

}  // namespace tv::screen
