// The screen service's own state, shared by its source files: the grid, the stack of open
// windows and the settings that outlive a window.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/picture/picture.h"
#include "platform/screen/screen.h"

namespace tv::screen::detail {

// An open window: its definition, where it stands, what it covers and its field state.
struct Win {
    std::uint64_t serial = 0;
    ScreenDef def;
    int top = 0, left = 0;                // 0-based absolute corner
    std::vector<Cell> saved;              // the cells it covers, row by row
    std::vector<std::uint8_t> paints;     // window colour with the paints, for inherited colours
    std::vector<int> fields;              // field number - 1 -> element index
    std::vector<int> vars;                // screen variable number - 1 -> element index
    std::vector<std::vector<int>> items;  // per element: the items of a menu field
    std::vector<bool> marked;             // per field: entered since the window opened
    std::vector<int> menuAt;              // per element: the item a menu field last highlighted
    int fieldNo = 0, lastCompleted = 0, gotoField = 0, menuPick = 0;

    explicit Win(const ScreenDef& d) : def(d) {}
    const Element& el(int i) const { return def.elements[static_cast<std::size_t>(i)]; }
    int rows() const { return def.head.rows; }
    int cols() const { return def.head.cols; }
    int fieldCount() const { return static_cast<int>(fields.size()); }
    const Element& field(int f) const { return el(fields[static_cast<std::size_t>(f - 1)]); }
};

struct State {
    Grid grid{};
    Backend* be = nullptr;
    std::vector<std::unique_ptr<Win>> stack;
    std::uint64_t nextSerial = 1;
    int lastKey = 0;
    std::vector<std::pair<int, int>> hot;
    bool insert = false;  // the global insert/overwrite toggle; starts as overwrite
    int remRow = 1, remCol = 1, remWidth = 0;  // remembered area, absolute, 1-based
    std::optional<std::uint8_t> forced;
    bool cursorOn = false;
    int curRow = 0, curCol = 0;                     // 0-based, set by PLACECURSOR
    std::optional<std::pair<int, int>> editCursor;  // while an entry field is edited
    bool closed = false;                            // the backend's input has ended
};

State& st();
Win* top();
Win* find(std::uint64_t serial);
// Reports "NO OPEN SCREEN" and returns nullptr when no window is open.
Win* needTop();

// Cells, absolute 0-based; writes outside the screen are dropped.
void put(int row, int col, std::uint8_t ch, std::uint8_t attr);
void setAttr(int row, int col, std::uint8_t attr);

std::uint8_t reverseAttr(std::uint8_t a);

// Number of copies of an element (its group's down x across, or 1), the copy its group's
// index selects (1 when out of range), and a copy's window-relative position (1-based).
int copies(const Win& w, const Element& e);
int selectedCopy(const Win& w, const Element& e);
std::pair<int, int> copyPos(const Win& w, const Element& e, int k);
// Absolute 0-based position of a copy.
std::pair<int, int> absPos(const Win& w, const Element& e, int k);

std::uint8_t normalAttr(const Win& w, const Element& e, int k);
std::uint8_t selectedAttr(const Win& w, const Element& e, int k);

// Writes text at a copy of an element within the window, in one attribute; NUL keeps a cell.
void drawAt(const Win& w, const Element& e, int k, std::string_view s, std::uint8_t attr);
// What a copy of an element shows over `width` cells.
std::string shownAt(const Win& w, const Element& e, int k, int width);

int fieldWidth(const Element& e);  // width of an entry or menu field's picture, 0 without
void remember(int row1, int col1, int width);

// Shows the grid and cursor, reads a key (key::Closed becomes Ctrl-Esc) and records LASTKEY
// unless `record` is false.
int readKey(bool record = true);
void present();
bool isHot(int key);

}  // namespace tv::screen::detail
