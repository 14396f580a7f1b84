// The screen service: screen definitions as data, the windows they open, field entry through
// ACCEPT, and the operations the procedures call on the screen of the running procedure.
//
// A procedure declares its screen beside itself and hands it, with what its fields do, to the
// runner of its kind; a record form to the form cycle (frame/form.h):
//
//   using namespace tv::screen;
//   static const ScreenDef kForm{
//       header(10, 43, 0x4E),  // rows, columns, window colour; .at(row, col) fixes the place
//       {
//           paint(3, 8, 1, 1, 0x4B),
//           frame(10, 43, 0x40, {4}),                           // a divider on row 4
//           text(2, 16, "PRODUCT RECORD"),                      // colour inherited (4E)
//           strvar(3, 8, 30).bright(),                          // screen variable 1
//           entry(3, 38),                                       // field 1: a stop
//           entry(5, 11, QTP.NUMBER, pic::Picture::text(15)).selected(0x70).upper().leftJustify(),
//           entry(8, 11, QTP.COST, pic::kNumber10).selected(0x70).insertMode(),
//           entry(9, 22),                                       // the write field
//           pause(9, 22),                                       // the confirm field
//       }};
//   static const tv::FieldRule kRules[] = {{QTP.COST, tv::Rule::NotZero}};
//
//   void UPDPROD() {
//       tv::runForm({.screen = kForm, .file = tv::FileId::QTP, .key = QTP.NUMBER,
//                    .rules = kRules});
//   }
//
// The form cycle, like every other runner (the browse table, the item list, the selection
// windows, the menus), is the one entry loop around ACCEPT, runProcedure (frame/procedure.h):
// the window opened, the cursor off, a pass (pass.h) at a time with a handler per field.
//
// Positions in definitions are 1-based and relative to the window's corner; positions given
// to PLACECURSOR, CLEARAREA and SCROLLAREA are absolute (rows 1-25, columns 1-80).  Colours
// are attribute bytes (0x1E is yellow on blue).  Fields (entry, menu, pause, point) are
// numbered 1, 2, ... in definition order, screen variables (strvar, picvar) likewise in their
// own sequence.  Menu items belong to the menu field before them; elements inside repeat()
// belong to that repeat group.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/types.h"
#include "platform/base/keys.h"
#include "platform/screen/backend.h"

namespace tv::pic {
struct Picture;
}

namespace tv::screen {

// Colour of an element taken from the cells it stands on (window colour and paints).
constexpr int kInherit = -1;
// Selected colour: the reverse of the element's normal colour.
constexpr int kReverse = -1;

enum class Kind : std::uint8_t {
    Paint,
    Text,
    StringVar,
    PictureVar,
    Repeat,
    Entry,
    Menu,
    MenuItem,
    Pause,
    Point,
};

// One element of a screen definition.  Built with the functions below; the chained setters
// return the element so definitions read as one expression each.
struct Element {
    Kind kind = Kind::Text;
    int row = 1, col = 1;
    int attr = kInherit;
    bool blinkMod = false, brightMod = false, reverseMod = false;  // applied in this order
    int selAttr = kReverse;
    int group = -1;  // index (in ScreenDef::elements) of the repeat group, -1 for none

    int height = 1, width = 0;  // paint rectangle, point bar, string variable length
    std::string chars;          // text (NUL keeps the cell), menu item text, pause prompt
    std::shared_ptr<const pic::Picture> picture;  // picture variable, entry, menu; null: none
    VarRef var;  // entry/menu variable, point/repeat index, screen variable's bound value

    // Repeat group.
    int down = 1, across = 1, rowStep = 1, colStep = 1;
    int firstField = 0, lastField = 0;  // filled in by ScreenDef

    // Field attributes.
    bool upperCase = false, leftJust = false, insertAttr = false, wrapAttr = false;
    std::optional<int> backTarget;  // relative field number; none: the nearest entered field

    std::vector<Element> members;  // repeat group or menu members, flattened by ScreenDef

    Element& blink() { return blinkMod = true, *this; }
    Element& bright() { return brightMod = true, *this; }
    Element& reverse() { return reverseMod = true, *this; }
    Element& colour(int a) { return attr = a, *this; }
    Element& selected(int a) { return selAttr = a, *this; }
    Element& upper() { return upperCase = true, *this; }
    Element& leftJustify() { return leftJust = true, *this; }
    Element& insertMode() { return insertAttr = true, *this; }
    Element& wrap() { return wrapAttr = true, *this; }
    Element& back(int relative) { return backTarget = relative, *this; }
    // Screen variables: the program variable SHOWVARS() shows.
    // Point fields: the index variable (by default the repeat group's).
    // Entry fields without a picture: the variable the stop stands for (never shown or read).
    Element& use(const VarRef& v) { return var = v, *this; }
};

// Window header: size, colour, optional fixed position and the rarely used flags.
struct Header {
    int rows = 1, cols = 1;
    int colour = 0x07;
    int fixedRow = 0, fixedCol = 0;  // 0: placed by the remembered-area rule
    int border = -1;                 // display border colour; -1 none (no terminal shows one)
    bool keepBg = false;             // do not clear the window when it opens

    Header& at(int row, int col) { return fixedRow = row, fixedCol = col, *this; }
    Header& borderColour(int a) { return border = a, *this; }
    Header& keepBackground() { return keepBg = true, *this; }
};
inline Header header(int rows, int cols, int colour) {
    Header h;
    h.rows = rows, h.cols = cols, h.colour = colour;
    return h;
}

// A screen definition: the header and the elements in order, repeat groups and menus
// flattened (a group element is followed by its members, a menu field by its items).
struct ScreenDef {
    Header head;
    std::vector<Element> elements;

    ScreenDef(Header h, std::initializer_list<Element> elems);
    ScreenDef(Header h, std::vector<Element> elems);
    int fieldCount() const;
};

// ---- Element builders -----------------------------------------------------------------------

Element paint(int row, int col, int height, int width, int attr);
Element text(int row, int col, std::string chars, int attr = kInherit);
Element strvar(int row, int col, int length, int attr = kInherit);
Element picvar(int row, int col, const pic::Picture& p, int attr = kInherit);
// Entry field without a picture: takes no input, a stop that hands control to the procedure.
Element entry(int row, int col);
Element entry(int row, int col, const VarRef& var, const pic::Picture& p, int attr = kInherit);
// Menu field; its items are `items` and any item() elements that follow it.  On arrival the
// highlight goes to the item whose text equals the variable (the first item when none does);
// a menu without a variable comes back to the item it highlighted last (the first at first).
Element menu(int row, int col, std::initializer_list<Element> items = {});
Element menu(int row, int col, const VarRef& var, const pic::Picture& p,
             std::initializer_list<Element> items = {}, int attr = kInherit);
Element item(int row, int col, std::string chars, int attr = kInherit);
Element pause(int row, int col, std::string prompt = {}, int attr = kInherit);
// Point field: a bar of height x width over the rows of its repeat group.
Element point(int row, int col, int height, int width, int attr = kInherit);
// Repeat group: members show down x across times, copies down first, then across.  The
// index variable selects the copy that SCREENVAR, FIELDROW and the fields work on.
Element repeat(int down, std::initializer_list<Element> members);
Element repeat(int down, int across, int rowStep, int colStep, const VarRef& index,
               std::initializer_list<Element> members);

// Text helpers for frames: frameLine(69, 0xC9, 0xCD, 0xBB) is C9, 67 x CD, BB;
// sideLine(69) is BA, 67 kept cells, BA.
std::string run(std::uint8_t ch, int count);
std::string kept(int count);
std::string frameLine(int width, std::uint8_t left, std::uint8_t fill, std::uint8_t right);
std::string sideLine(int width, std::uint8_t left = 0xBA, std::uint8_t right = 0xBA);
// A window's frame as one element: a double line round `rows` x `width` cells from the window's
// corner in colour `attr`, crossed by a double divider (CC, CD..., B9) at each row of `doubled`
// and a single one (C7, C4..., B6) at each row of `single`; the cells inside are kept.
Element frame(int rows, int width, int attr, std::initializer_list<int> doubled = {},
              std::initializer_list<int> single = {});

// ---- The service ----------------------------------------------------------------------------

// Installs the display for the process (the terminal in the program, a headless backend in
// tests) and resets the screen model: blank grid, no windows, insert toggle off, hot keys
// empty, LASTKEY 0, remembered area row 1 column 1 width 0, colours not forced.  The backend
// must outlive its use; nullptr installs a display that shows nothing and reads key::Closed.
void setBackend(Backend* b);
Backend& backend();
// The screen model: 25 x 80 cells, the truth the backend mirrors.
const Grid& grid();
// Gives the display back (the terminal restored); used on every way out of the program.
void shutdown();
// Installs the "Program Halt" window as the reporter of fatal file failures.
void installFatalReporter();

}  // namespace tv::screen

namespace tv {

// An open window.  Destroying it (the procedure's return) closes the window and puts back
// what it covered.  Keep it in a local variable for the whole procedure.
class [[nodiscard]] Window {
  public:
    ~Window();
    Window(Window&& o) noexcept : serial_(o.serial_) { o.serial_ = 0; }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

  private:
    friend Window OPENSCREEN(const screen::ScreenDef& def);
    explicit Window(std::uint64_t serial) : serial_(serial) {}
    std::uint64_t serial_;
};

// A screen variable of the open screen, at the copy its repeat group's index selects when it
// is used.  Assigning shows the value (through the picture of a picture variable); reading
// gives what is shown.
class ScreenVar {
  public:
    ScreenVar& operator=(std::string_view s);
    ScreenVar& operator=(const char* s) { return *this = std::string_view(s); }
    ScreenVar& operator=(const std::string& s) { return *this = std::string_view(s); }
    ScreenVar& operator=(double v);
    ScreenVar& operator=(int v) { return *this = static_cast<double>(v); }
    ScreenVar& operator=(const VarRef& v);  // the variable's value, text or number
    ScreenVar& operator=(const ScreenVar& o);
    ScreenVar(const ScreenVar&) = default;

    std::string text() const;  // the characters shown
    double number() const;     // the number they show (read back through the picture)
    int row() const;           // absolute row and column of the selected copy
    int col() const;

  private:
    friend ScreenVar SCREENVAR(int n);
    ScreenVar(std::uint64_t serial, int element) : serial_(serial), element_(element) {}
    std::uint64_t serial_;
    int element_;
};

struct FieldOffset {
    int delta;
};
// GOTOFIELD(relative(-1)): the field before the one last completed.
constexpr FieldOffset relative(int delta) {
    return {delta};
}
struct CursorOff {};
inline constexpr CursorOff OFF{};

// Opens the window of `def` (placement rule, save, clear, paints, texts), selects field 1,
// LASTKEY becomes 0 and FIELDNO 0.  The definition is copied.
Window OPENSCREEN(const screen::ScreenDef& def);

// Field entry from the selected field until a field is completed forwards.
void ACCEPT();
void GOTOFIELD(int field);
void GOTOFIELD(FieldOffset offset);
int FIELDNO();
int LASTKEY();
int PEEKKEY();
void HOTKEYS();                // empties the table
void HOTKEYS(int key);         // adds one key
void HOTKEYS(int lo, int hi);  // adds a range (at most 16 ranges are kept)
void SHOWFIELDS();
void SHOWFIELDS(int first, int last);
void READFIELDS();
void READFIELDS(int first, int last);
int FIELDROW(int field);
int FIELDCOL(int field);
int FIELDROW(const ScreenVar& v);
int FIELDCOL(const ScreenVar& v);
int FIELDHEIGHT(int field);
int FIELDCOUNT();
int MENUPICK();
void SOUND();
void PLACECURSOR(int row, int col);
void PLACECURSOR(CursorOff);
void FORCECOLOURS(int fg, int bg);  // fg 0-15, plus 16 for blink; bg 0-7
void FORCECOLOURS();
// Blanks a rectangle; an omitted top or left is 1, omitted rows or columns reach the edge.
void CLEARAREA(std::optional<int> top = {}, std::optional<int> left = {},
               std::optional<int> rows = {}, std::optional<int> cols = {});
void SCROLLAREA(int top, int left, int rows, int cols, int count);
// The "Program Stop" box (7 x 50 at row 10, column 16).  Enter or Ctrl-Enter puts the screen
// back and returns; Esc, Ctrl-Esc or Ctrl-Q give the display back and end the program with
// exit code 0; other keys beep.  When the input has ended it returns as for Enter, and every
// later ACCEPT reports Ctrl-Esc, so the procedures leave by themselves.
void STOPBOX(std::string_view message = {});

// Screen variable n (1-based, in definition order) of the open screen.
ScreenVar SCREENVAR(int n);
// Assigns every bound screen variable (at its selected copy) from its program variable.
void SHOWVARS();

}  // namespace tv
