// A display without a terminal, for tests: keys come from a script, the screen is read back
// as text and attributes.
//
//   tv::screen::HeadlessBackend hb("abc{Enter}{Down*3}{Snap}{CtrlEsc}");
//   tv::screen::setBackend(&hb);
//   UPDPROD();
//   EXPECT_EQ(hb.rowText(5, 11, 3), "ABC");   // row 5, columns 11-13 of the model now
//   EXPECT_EQ(hb.snapshot(0).rowText(9), ...);  // the screen when {Snap} was reached
//
// Script notation: a plain character stands for itself (code page 437 bytes as they are);
// {Name} is a key of platform/base/keys.h by its name (Esc, Enter, Backspace, Tab, Home,
// Up, PgUp, KeypadMinus, Left, Right, KeypadPlus, End, Down, PgDn, Ins, Del, ShiftTab,
// CtrlEsc, CtrlEnter, CtrlHome, CtrlPgUp, CtrlEnd, CtrlPgDn, CtrlA..CtrlZ, AltA..AltZ,
// F1..F12); {#n} is the key code n; {Name*k} repeats a key k times; "{{" is a "{"; {Snap}
// records the screen as it was shown before the next key is read.  After the last key every
// read gives key::Closed, which the screen service treats as Ctrl-Esc, so procedures leave.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/screen/backend.h"

namespace tv::screen {

// Parses a key script into key codes; {Snap} becomes kSnapMark.  Throws std::invalid_argument
// on an unknown name.
constexpr int kSnapMark = -100;
std::vector<int> parseKeys(std::string_view script);

// A copy of the screen: rows and columns 1-based as on the display.
struct Shot {
    Grid cells{};
    bool cursorOn = false;
    int cursorRow = 0, cursorCol = 0;  // 1-based
    // Characters of a row (80), or of `count` cells from column `col`.
    std::string rowText(int row, int col = 1, int count = kCols) const;
    // Same with trailing blanks removed.
    std::string rowTrimmed(int row) const;
    std::uint8_t attrAt(int row, int col) const;
    std::uint8_t charAt(int row, int col) const;
    // All 25 rows, trailing blanks removed, one line each: for failure messages.
    std::string text() const;
};

class HeadlessBackend : public Backend {
  public:
    explicit HeadlessBackend(std::string_view script = {});

    // Appends keys to the script.
    void type(std::string_view script);

    // What the screen model holds now (not only what was last presented).
    std::string rowText(int row, int col = 1, int count = kCols) const;
    std::string rowTrimmed(int row) const;
    std::uint8_t attrAt(int row, int col) const;
    std::uint8_t charAt(int row, int col) const;
    Shot now() const;

    // Screens recorded at {Snap} marks, in order.
    const Shot& snapshot(std::size_t i) const { return snaps_.at(i); }
    std::size_t snapshots() const { return snaps_.size(); }
    // The last presented screen.
    const Shot& presented() const { return last_; }

    int beeps() const { return beeps_; }
    int presents() const { return presents_; }
    int keysRead() const { return read_; }
    bool exhausted() const;
    bool cursorVisible() const { return cursorOn_; }
    int cursorRow() const { return curRow_ + 1; }  // 1-based
    int cursorCol() const { return curCol_ + 1; }
    bool isShutDown() const { return shutDown_; }
    // Scrolls reported through scrolled(), as (top, left, rows, cols, count), 0-based.
    struct Scroll {
        int top, left, rows, cols, count;
    };
    const std::vector<Scroll>& scrolls() const { return scrolls_; }

    void present(const Grid& grid) override;
    void scrolled(int top, int left, int rows, int cols, int count) override;
    void cursor(int row, int col, bool visible) override;
    int readKey() override;
    int peekKey() override;
    void beep() override { ++beeps_; }
    void shutdown() override { shutDown_ = true; }

  private:
    std::vector<int> keys_;
    std::size_t pos_ = 0;
    std::vector<Shot> snaps_;
    Shot last_;
    std::vector<Scroll> scrolls_;
    int beeps_ = 0, presents_ = 0, read_ = 0;
    bool cursorOn_ = false;
    int curRow_ = 0, curCol_ = 0;
    bool shutDown_ = false;
};

}  // namespace tv::screen
