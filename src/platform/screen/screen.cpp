// Screen definitions, windows, and the operations other than field entry.
#include "platform/screen/screen.h"

#include <algorithm>
#include <cstdlib>

#include "platform/picture/picture.h"
#include "platform/screen/internal.h"

namespace tv::screen {

ScreenDef::ScreenDef(Header h, std::initializer_list<Element> elems)
    : ScreenDef(h, std::vector<Element>(elems)) {}

namespace {
bool isField(Kind k) {
    return k == Kind::Entry || k == Kind::Menu || k == Kind::Pause || k == Kind::Point;
}

// Puts an element and its members into the flat list; members of a repeat group refer to
// the group by its index, a group records the first and last field it holds.
void flatten(std::vector<Element>& out, Element e, int group, int& fieldNo) {
    // The members leave the element before it is stored, so the flat list holds no nested elements
    // and order alone shows what follows what.
    std::vector<Element> members = std::move(e.members);
    e.members.clear();
    if (e.group < 0) e.group = group;
    // An index is kept rather than a reference, because the recursive calls below append to out
    // and may move its storage.
    const int self = static_cast<int>(out.size());
    const bool isGroup = e.kind == Kind::Repeat;
    if (isField(e.kind)) ++fieldNo;
    out.push_back(std::move(e));
    const int first = fieldNo + 1;
    // Only a repeat group becomes the parent of its members. The items of a menu get the group
    // around the menu, so they repeat along with it.
    for (auto& m : members) flatten(out, std::move(m), isGroup ? self : group, fieldNo);
    // fieldNo runs on through the recursion. A group that follows two fields and holds three gets
    // firstField 3 and lastField 5; a group without fields keeps its initial values.
    if (isGroup && fieldNo >= first) {
        out[static_cast<std::size_t>(self)].firstField = first;
        out[static_cast<std::size_t>(self)].lastField = fieldNo;
    }
}
}  // namespace

ScreenDef::ScreenDef(Header h, std::vector<Element> elems) : head(h) {
    int fieldNo = 0;
    // -1 means no group. One counter is shared by the top-level elements, so field numbers follow
    // the order of definition across the whole screen.
    for (auto& e : elems) flatten(elements, std::move(e), -1, fieldNo);
}

int ScreenDef::fieldCount() const {
    int n = 0;
    for (const auto& e : elements)
        if (e.kind == Kind::Entry || e.kind == Kind::Menu || e.kind == Kind::Pause ||
            e.kind == Kind::Point)
            ++n;
    return n;
}

static Element make(Kind k, int row, int col, int attr) {
    Element e;
    e.kind = k, e.row = row, e.col = col, e.attr = attr;
    return e;
}

Element paint(int row, int col, int height, int width, int attr) {
    Element e = make(Kind::Paint, row, col, attr);
    e.height = height, e.width = width;
    return e;
}
Element text(int row, int col, std::string chars, int attr) {
    Element e = make(Kind::Text, row, col, attr);
    e.chars = std::move(chars);
    return e;
}
Element strvar(int row, int col, int length, int attr) {
    Element e = make(Kind::StringVar, row, col, attr);
    e.width = length;
    return e;
}
Element picvar(int row, int col, const pic::Picture& p, int attr) {
    Element e = make(Kind::PictureVar, row, col, attr);
    // The picture is copied once and then shared, so copying an element, as OPENSCREEN does with
    // the whole definition, does not copy the picture again.
    e.picture = std::make_shared<const pic::Picture>(p);
    e.width = p.width;
    return e;
}
Element entry(int row, int col) {
    // Without a picture and a variable this is still a numbered field, but showField and readField
    // pass over it and OPENSCREEN draws no area for it.
    return make(Kind::Entry, row, col, kInherit);
}
Element entry(int row, int col, const VarRef& var, const pic::Picture& p, int attr) {
    Element e = make(Kind::Entry, row, col, attr);
    e.var = var;
    e.picture = std::make_shared<const pic::Picture>(p);
    return e;
}
Element menu(int row, int col, std::initializer_list<Element> items) {
    Element e = make(Kind::Menu, row, col, kInherit);
    e.members = items;
    return e;
}
Element menu(int row, int col, const VarRef& var, const pic::Picture& p,
             std::initializer_list<Element> items, int attr) {
    Element e = make(Kind::Menu, row, col, attr);
    e.var = var;
    e.picture = std::make_shared<const pic::Picture>(p);
    e.members = items;
    return e;
}
Element item(int row, int col, std::string chars, int attr) {
    Element e = make(Kind::MenuItem, row, col, attr);
    e.chars = std::move(chars);
    return e;
}
Element pause(int row, int col, std::string prompt, int attr) {
    Element e = make(Kind::Pause, row, col, attr);
    e.chars = std::move(prompt);
    return e;
}
Element point(int row, int col, int height, int width, int attr) {
    Element e = make(Kind::Point, row, col, attr);
    e.height = height, e.width = width;
    return e;
}
Element repeat(int down, std::initializer_list<Element> members) {
    Element e = make(Kind::Repeat, 1, 1, kInherit);
    e.down = down;
    e.members = members;
    return e;
}
Element repeat(int down, int across, int rowStep, int colStep, const VarRef& index,
               std::initializer_list<Element> members) {
    Element e = make(Kind::Repeat, 1, 1, kInherit);
    e.down = down, e.across = across, e.rowStep = rowStep, e.colStep = colStep, e.var = index;
    e.members = members;
    return e;
}

std::string run(std::uint8_t ch, int count) {
    return std::string(static_cast<std::size_t>(count), static_cast<char>(ch));
}
std::string kept(int count) {
    // drawAt skips NUL characters, so a run of them moves along the row and leaves the cells
    // beneath as they were.
    return run(0, count);
}
std::string frameLine(int width, std::uint8_t left, std::uint8_t fill, std::uint8_t right) {
    // The width includes both edge characters and must be at least 2, since width - 2 is converted
    // to an unsigned size.
    return run(left, 1) + run(fill, width - 2) + run(right, 1);
}
std::string sideLine(int width, std::uint8_t left, std::uint8_t right) {
    return run(left, 1) + kept(width - 2) + run(right, 1);
}
Element frame(int rows, int width, int attr, std::initializer_list<int> doubled,
              std::initializer_list<int> single) {
    auto among = [](std::initializer_list<int> list, int r) {
        return std::find(list.begin(), list.end(), r) != list.end();
    };
    // The group with a single copy serves to return all the lines as one element; its members are
    // the rows of the frame.
    Element e = repeat(1, {});
    for (int r = 1; r <= rows; ++r) {
        std::string line;
        // The first and last rows are tested before the lists, so a listed row 1 still gets the
        // top edge, and a frame of one row is just a top edge.
        if (r == 1)
            line = frameLine(width, 0xC9, 0xCD, 0xBB);
        else if (r == rows)
            line = frameLine(width, 0xC8, 0xCD, 0xBC);
        else if (among(doubled, r))
            line = frameLine(width, 0xCC, 0xCD, 0xB9);
        else if (among(single, r))
            line = frameLine(width, 0xC7, 0xC4, 0xB6);
        else
            line = sideLine(width);
        e.members.push_back(text(r, 1, std::move(line), attr));
    }
    return e;
}

// ---- State ----------------------------------------------------------------------------------

namespace {
// Shows nothing and reads key::Closed: what runs before a display is installed.
class NullBackend : public Backend {
  public:
    void present(const Grid&) override {}
    void cursor(int, int, bool) override {}
    int readKey() override { return key::Closed; }
    int peekKey() override { return 0; }
    void beep() override {}
};
NullBackend nullBackend;
}  // namespace

namespace detail {

State& st() {
    // The state is built on the first call with the null backend in place, so be can be used
    // before setBackend has run.
    static State s = [] {
        State init;
        init.be = &nullBackend;
        return init;
    }();
    return s;
}

Win* top() {
    return st().stack.empty() ? nullptr : st().stack.back().get();
}

// Window and ScreenVar hold a serial, not a pointer. OPENSCREEN takes a new one for each window,
// so a handle to a closed window gets nullptr here instead of a dangling address.
Win* find(std::uint64_t serial) {
    for (auto& w : st().stack)
        if (w->serial == serial) return w.get();
    return nullptr;
}

Win* needTop() {
    Win* w = top();
    if (!w) STOPBOX("NO OPEN SCREEN");
    return w;
}

void put(int row, int col, std::uint8_t ch, std::uint8_t attr) {
    if (row < 0 || row >= kRows || col < 0 || col >= kCols) return;
    st().grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] = Cell{ch, attr};
}

void setAttr(int row, int col, std::uint8_t attr) {
    if (row < 0 || row >= kRows || col < 0 || col >= kCols) return;
    st().grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)].attr = attr;
}

std::uint8_t reverseAttr(std::uint8_t a) {
    // Swaps the low three bits with bits 4 to 6 and leaves 0x80 and 0x08 in place. 0x1F becomes
    // 0x08 | 0x70 | 0x01 = 0x79.
    return static_cast<std::uint8_t>((a & 0x88) | ((a & 0x07) << 4) | ((a >> 4) & 0x07));
}

int copies(const Win& w, const Element& e) {
    if (e.group < 0) return 1;
    const Element& g = w.el(e.group);
    // A count below 1 is taken as 1, so loops from 1 to copies() run at least once.
    return std::max(1, g.down) * std::max(1, g.across);
}

int selectedCopy(const Win& w, const Element& e) {
    if (e.group < 0) return 1;
    const Element& g = w.el(e.group);
    // A point field's own variable goes before the index of its group.
    const VarRef& idx = (e.kind == Kind::Point && e.var.valid()) ? e.var : g.var;
    if (!idx.valid()) return 1;
    double v = idx.number();
    int n = copies(w, e);
    // Written as a negated range test so that NaN also gives copy 1. A fraction is cut: 2.7
    // selects copy 2.
    if (!(v >= 1 && v <= n)) return 1;
    return static_cast<int>(v);
}

std::pair<int, int> copyPos(const Win& w, const Element& e, int k) {
    if (e.group < 0) return {e.row, e.col};
    const Element& g = w.el(e.group);
    int down = std::max(1, g.down);
    // Copies are numbered down the first column, then down the next. With down 3, copy 5 lies (5 -
    // 1) % 3 = 1 row step down and (5 - 1) / 3 = 1 column step across.
    return {e.row + ((k - 1) % down) * g.rowStep, e.col + ((k - 1) / down) * g.colStep};
}

std::pair<int, int> absPos(const Win& w, const Element& e, int k) {
    auto [r, c] = copyPos(w, e, k);
    // The window corner is 0-based and the copy's position 1-based, hence the -1 on both.
    return {w.top + r - 1, w.left + c - 1};
}

static std::uint8_t paintAt(const Win& w, int r1, int c1) {
    // An element that starts outside the window inherits the colour of the nearest edge cell, and
    // the index stays within paints.
    r1 = std::clamp(r1, 1, w.rows());
    c1 = std::clamp(c1, 1, w.cols());
    return w.paints[static_cast<std::size_t>((r1 - 1) * w.cols() + (c1 - 1))];
}

std::uint8_t normalAttr(const Win& w, const Element& e, int k) {
    // A forced colour replaces the element's colour and its modifiers as well.
    if (st().forced) return *st().forced;
    auto [r, c] = copyPos(w, e, k);
    auto a = static_cast<std::uint8_t>(e.attr == kInherit ? paintAt(w, r, c) : e.attr);
    if (e.blinkMod) a = static_cast<std::uint8_t>(a | 0x80);
    if (e.brightMod) a = static_cast<std::uint8_t>(a | 0x08);
    // reverseAttr keeps bits 0x80 and 0x08, so the blink and bright settings made above survive
    // the swap.
    if (e.reverseMod) a = reverseAttr(a);
    return a;
}

std::uint8_t selectedAttr(const Win& w, const Element& e, int k) {
    std::uint8_t n = normalAttr(w, e, k);
    // A selection colour equal to the normal one would not show, so it is reversed; so is a forced
    // colour, which leaves no second colour to choose.
    if (st().forced || e.selAttr == kReverse || e.selAttr == n) return reverseAttr(n);
    return static_cast<std::uint8_t>(e.selAttr);
}

void drawAt(const Win& w, const Element& e, int k, std::string_view s, std::uint8_t attr) {
    auto [r, c] = copyPos(w, e, k);
    // Text is clipped to the window here and to the screen in put().
    if (r < 1 || r > w.rows()) return;
    for (std::size_t i = 0; i < s.size(); ++i) {
        int cc = c + static_cast<int>(i);
        // Skips the cell rather than ending the loop, because text that starts left of the window
        // may still reach into it.
        if (cc < 1 || cc > w.cols()) continue;
        if (s[i] == '\0') continue;
        put(w.top + r - 1, w.left + cc - 1, static_cast<std::uint8_t>(s[i]), attr);
    }
}

std::string shownAt(const Win& w, const Element& e, int k, int width) {
    auto [r, c] = absPos(w, e, k);
    std::string s;
    // The result has exactly width characters, with blanks for cells off the screen, so its
    // positions match those of a picture. The text comes from the grid, which is the only place a
    // shown value is kept.
    for (int i = 0; i < width; ++i) {
        int cc = c + i;
        if (r < 0 || r >= kRows || cc < 0 || cc >= kCols) {
            s += ' ';
            continue;
        }
        s += static_cast<char>(
            st().grid[static_cast<std::size_t>(r)][static_cast<std::size_t>(cc)].ch);
    }
    return s;
}

int fieldWidth(const Element& e) {
    return e.picture ? e.picture->width : 0;
}

void remember(int row1, int col1, int width) {
    st().remRow = row1, st().remCol = col1, st().remWidth = width;
}

void present() {
    State& s = st();
    // While a field is being edited its cursor goes before the one set by PLACECURSOR, which shows
    // again once editCursor is reset. The cursor is sent before the grid, so a backend that stores
    // both has the pair complete when present() arrives.
    if (s.editCursor)
        s.be->cursor(s.editCursor->first, s.editCursor->second, true);
    else
        s.be->cursor(s.curRow, s.curCol, s.cursorOn);
    s.be->present(s.grid);
}

int readKey(bool record) {
    State& s = st();
    // The display is brought up to date before the read, so changes made to the grid since the
    // last key become visible here.
    present();
    int k = s.be->readKey();
    if (k == key::Closed) {
        // closed stays set until setBackend, and makes isHot accept Ctrl-Esc from then on.
        s.closed = true;
        k = key::CtrlEsc;
    }
    if (record) s.lastKey = k;
    return k;
}

bool isHot(int k) {
    // Once input has ended Ctrl-Esc counts as hot whatever the list holds, even an empty one.
    if (k == key::CtrlEsc && st().closed) return true;
    for (auto [lo, hi] : st().hot)
        if (k >= lo && k <= hi) return true;
    return false;
}

}  // namespace detail

using namespace detail;

void setBackend(Backend* b) {
    State& s = st();
    // Everything in the state is reset except nextSerial. Window and ScreenVar objects that
    // outlive this call therefore match no window opened later, and their operations find nothing
    // to act on.
    s.stack.clear();
    s.grid = Grid{};
    // The backend is not owned: the caller keeps it alive while it is installed. A null pointer
    // puts the null backend back.
    s.be = b ? b : &nullBackend;
    s.lastKey = 0;
    s.hot.clear();
    s.insert = false;
    remember(1, 1, 0);
    s.forced.reset();
    s.cursorOn = false;
    s.curRow = s.curCol = 0;
    s.editCursor.reset();
    s.closed = false;
}
Backend& backend() {
    return *st().be;
}
const Grid& grid() {
    return st().grid;
}
void shutdown() {
    st().be->shutdown();
}

}  // namespace tv::screen

// ---- Operations -----------------------------------------------------------------------------

namespace tv {

using namespace tv::screen;
using namespace tv::screen::detail;

namespace {

// The top-left corner (1-based) of a window of rows x cols by the remembered area.
std::pair<int, int> placement(const Header& h) {
    int r = st().remRow, c = st().remCol, wdt = st().remWidth;
    // The row is set one above the wanted one because the first rule below places the window at r
    // + 1. Width 0 likewise makes the left column c itself, as long as the window fits there.
    if (h.fixedRow > 0 && h.fixedCol > 0) r = h.fixedRow - 1, c = h.fixedCol, wdt = 0;
    const int R = h.rows, C = h.cols;
    int topRow;
    // Below the area if it fits, centred if there is no room above either, otherwise directly
    // above. With r = 20 and R = 10 only 5 rows are left below, so the window takes rows 10 to 19.
    if (25 - r >= R)
        topRow = r + 1;
    else if (r - 1 < R)
        topRow = (25 - R) / 2 + 1;
    else
        topRow = r - R;
    c = std::clamp(c, 1, 80);
    int leftCol;
    // Right of the area if it fits: c = 11, width 10 and C = 30 give column 21. Otherwise the
    // window ends at column c, so c = 70, width 5 and C = 30 give columns 41 to 70; when c < C it
    // is centred.
    if (81 - c - wdt >= C)
        leftCol = c + wdt;
    else if (c < C)
        leftCol = (80 - C) / 2 + 1;
    else
        leftCol = c - C + 1;
    // A window larger than the screen can come out of the centring below 1; it starts at 1 and
    // OPENSCREEN trims its size.
    return {std::clamp(topRow, 1, 25), std::clamp(leftCol, 1, 80)};
}

// Draws a value's text at the selected copy of a field or variable in its normal colour.
void showText(const Win& w, const Element& e, int k, const std::string& s) {
    drawAt(w, e, k, s, normalAttr(w, e, k));
}

std::string fitText(std::string_view s, int width) {
    // Cut or padded to exactly the width, so a shorter new value also blanks out the rest of the
    // old one.
    std::string t(s.substr(0, static_cast<std::size_t>(std::max(0, width))));
    t.resize(static_cast<std::size_t>(std::max(0, width)), ' ');
    return t;
}

std::string formatValue(const pic::Picture& p, double v) {
    switch (p.kind) {
        case pic::Kind::Text:
            return pic::formatText(p, numberText(v));
        case pic::Kind::Number:
            return pic::formatNumber(p, v);
        case pic::Kind::Date:
            // The fraction is dropped before the value is formatted as a date.
            return pic::formatDate(static_cast<std::int32_t>(v));
        case pic::Kind::Phone:
            return pic::formatPhone(v);
    }
    return {};
}

std::string formatValue(const pic::Picture& p, std::string_view s) {
    if (p.kind == pic::Kind::Text) return pic::formatText(p, s);
    // Text for a number, date or phone picture is turned into a number first, so both overloads
    // give the same layout.
    return formatValue(p, textNumber(s));
}

void showField(const Win& w, int f) {
    const Element& e = w.field(f);
    if ((e.kind != Kind::Entry && e.kind != Kind::Menu) || !e.picture || !e.var.valid()) return;
    int k = selectedCopy(w, e);
    std::string s = pic::format(*e.picture, e.var);
    // Only the shown text is changed, and only the letters a to z; the variable keeps its case
    // until readField stores what stands on the screen.
    if (e.upperCase)
        for (char& ch : s)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    showText(w, e, k, s);
}

void readField(const Win& w, int f) {
    const Element& e = w.field(f);
    if ((e.kind != Kind::Entry && e.kind != Kind::Menu) || !e.picture || !e.var.valid()) return;
    // The reverse of showField: the value is taken from the cells of the selected copy, so the
    // group's index must still select the copy that was shown.
    pic::store(*e.picture, shownAt(w, e, selectedCopy(w, e), e.picture->width), e.var);
}

bool fieldRange(const Win& w, int& first, int& last) {
    // Both bounds are narrowed in place. A range of 1 to 255 on a window with 7 fields becomes 1
    // to 7, and a window without fields gives false.
    first = std::max(first, 1);
    last = std::min(last, w.fieldCount());
    return first <= last;
}

}  // namespace

Window::~Window() {
    State& s = st();
    for (auto it = s.stack.begin(); it != s.stack.end(); ++it) {
        Win& w = **it;
        // The search is by serial, not from the top of the stack. After setBackend has emptied the
        // stack it finds nothing, and the destructor leaves the new grid alone.
        if (w.serial != serial_) continue;
        for (int r = 0; r < w.rows(); ++r)
            for (int c = 0; c < w.cols(); ++c) {
                const Cell& cell = w.saved[static_cast<std::size_t>(r * w.cols() + c)];
                put(w.top + r, w.left + c, cell.ch, cell.attr);
            }
        // Erasing invalidates the iterator, so the function must return here. w and its saved
        // cells are gone too, which is why they are written back first.
        s.stack.erase(it);
        return;
    }
}

Window OPENSCREEN(const ScreenDef& def) {
    State& s = st();
    // The window owns a copy of the definition, so trimming the size below does not touch the
    // caller's, and the definition need not outlive the window.
    auto w = std::make_unique<Win>(def);
    const Header& h = w->def.head;
    auto [top1, left1] = placement(h);
    w->top = top1 - 1, w->left = left1 - 1;
    // The part beyond the screen is cut off. A window of 10 rows that starts at row 20 has top =
    // 19 and keeps 25 - 19 = 6 rows. The later loops index the grid without a test and rely on
    // this.
    const int R = std::min(h.rows, kRows - w->top), C = std::min(h.cols, kCols - w->left);
    w->def.head.rows = std::max(R, 1), w->def.head.cols = std::max(C, 1);
    w->serial = s.nextSerial++;

    // Save what the window covers, then clear it.
    w->saved.resize(static_cast<std::size_t>(w->rows() * w->cols()));
    for (int r = 0; r < w->rows(); ++r)
        for (int c = 0; c < w->cols(); ++c) {
            Cell& cell =
                s.grid[static_cast<std::size_t>(w->top + r)][static_cast<std::size_t>(w->left + c)];
            w->saved[static_cast<std::size_t>(r * w->cols() + c)] = cell;
            // With keepBg the covered characters and colours stay visible under the window's
            // elements; they are saved in either case.
            if (!h.keepBg)
                cell = Cell{' ', s.forced ? *s.forced : static_cast<std::uint8_t>(h.colour)};
        }

    // Paints first, on every copy; they fix the inherited colours.
    const auto& els = w->def.elements;
    for (const Element& e : els) {
        if (e.kind != Kind::Paint) continue;
        for (int k = 1; k <= copies(*w, e); ++k) {
            auto [r0, c0] = copyPos(*w, e, k);
            for (int r = r0; r < r0 + e.height; ++r)
                for (int c = c0; c < c0 + e.width; ++c)
                    if (r >= 1 && r <= w->rows() && c >= 1 && c <= w->cols())
                        setAttr(w->top + r - 1, w->left + c - 1,
                                s.forced ? *s.forced : static_cast<std::uint8_t>(e.attr));
        }
    }
    // Taken after the paints and before any text is drawn. normalAttr reads these colours through
    // paintAt, so no element can be drawn earlier, and text drawn in its own colour does not
    // change what later elements inherit.
    w->paints.resize(static_cast<std::size_t>(w->rows() * w->cols()));
    for (int r = 0; r < w->rows(); ++r)
        for (int c = 0; c < w->cols(); ++c)
            w->paints[static_cast<std::size_t>(r * w->cols() + c)] =
                s.grid[static_cast<std::size_t>(w->top + r)][static_cast<std::size_t>(w->left + c)]
                    .attr;

    // Number the fields and variables, attach items to their menu, draw.
    w->items.resize(els.size());
    w->menuAt.assign(els.size(), 0);
    int lastMenu = -1;
    for (std::size_t i = 0; i < els.size(); ++i) {
        const Element& e = els[i];
        const int idx = static_cast<int>(i);
        switch (e.kind) {
            case Kind::Entry:
            case Kind::Menu:
            case Kind::Pause:
            case Kind::Point:
                w->fields.push_back(idx);
                break;
            case Kind::StringVar:
            case Kind::PictureVar:
                w->vars.push_back(idx);
                break;
            default:
                break;
        }
        // flatten puts a menu just ahead of its items, so the latest menu seen is the one an item
        // belongs to. An item with no menu before it is drawn but attached to none.
        if (e.kind == Kind::Menu) lastMenu = idx;
        if (e.kind == Kind::MenuItem && lastMenu >= 0)
            w->items[static_cast<std::size_t>(lastMenu)].push_back(idx);
        for (int k = 1; k <= copies(*w, e); ++k) {
            switch (e.kind) {
                case Kind::Text:
                case Kind::MenuItem:
                    drawAt(*w, e, k, e.chars, normalAttr(*w, e, k));
                    break;
                case Kind::StringVar:
                case Kind::PictureVar:
                    // Blanks give the area its colour and clear it; the value appears later,
                    // through SHOWVARS or an assignment.
                    drawAt(*w, e, k, std::string(static_cast<std::size_t>(e.width), ' '),
                           normalAttr(*w, e, k));
                    break;
                case Kind::Entry:
                case Kind::Menu:
                    if (e.picture)
                        drawAt(*w, e, k, std::string(static_cast<std::size_t>(fieldWidth(e)), ' '),
                               normalAttr(*w, e, k));
                    break;
                default:
                    break;
            }
        }
    }
    w->marked.assign(w->fields.size(), false);
    // LASTKEY() gives 0 until a key is recorded, so a key that closed an earlier dialogue is not
    // taken for this window's.
    s.lastKey = 0;
    // Copied first, because w is empty once it has been moved onto the stack.
    const std::uint64_t serial = w->serial;
    s.stack.push_back(std::move(w));
    return Window(serial);
}

void GOTOFIELD(int field) {
    // Out-of-range numbers go to the nearest field; a window without fields stores 1.
    if (Win* w = needTop()) w->gotoField = std::clamp(field, 1, std::max(1, w->fieldCount()));
}
void GOTOFIELD(FieldOffset offset) {
    if (Win* w = needTop()) GOTOFIELD(w->fieldNo + offset.delta);
}
int FIELDNO() {
    Win* w = needTop();
    return w ? w->fieldNo : 0;
}
int LASTKEY() {
    return st().lastKey;
}
int PEEKKEY() {
    int k = st().be->peekKey();
    // The end of input looks like no key waiting; it is readKey that reports it, as Ctrl-Esc.
    return k == key::Closed ? 0 : k;
}
void HOTKEYS() {
    st().hot.clear();
}
void HOTKEYS(int k) {
    HOTKEYS(k, k);
}
void HOTKEYS(int lo, int hi) {
    // At most 16 ranges are kept and further ones are ignored. The bounds are put in order because
    // isHot tests lo <= k <= hi.
    if (st().hot.size() < 16) st().hot.emplace_back(std::min(lo, hi), std::max(lo, hi));
}

void SHOWFIELDS() {
    SHOWFIELDS(1, 255);
}
void SHOWFIELDS(int first, int last) {
    Win* w = needTop();
    if (!w || !fieldRange(*w, first, last)) return;
    for (int f = first; f <= last; ++f) showField(*w, f);
}
void READFIELDS() {
    READFIELDS(1, 255);
}
void READFIELDS(int first, int last) {
    Win* w = needTop();
    if (!w || !fieldRange(*w, first, last)) return;
    for (int f = first; f <= last; ++f) readField(*w, f);
}

int FIELDROW(int field) {
    Win* w = needTop();
    if (!w || field < 1 || field > w->fieldCount()) return 0;
    const Element& e = w->field(field);
    // For a field in a repeat group the position follows the group's index, so it changes as the
    // index does. 0 means no such field.
    return absPos(*w, e, selectedCopy(*w, e)).first + 1;
}
int FIELDCOL(int field) {
    Win* w = needTop();
    if (!w || field < 1 || field > w->fieldCount()) return 0;
    const Element& e = w->field(field);
    return absPos(*w, e, selectedCopy(*w, e)).second + 1;
}
int FIELDROW(const ScreenVar& v) {
    return v.row();
}
int FIELDCOL(const ScreenVar& v) {
    return v.col();
}
int FIELDHEIGHT(int field) {
    Win* w = needTop();
    if (!w || field < 1 || field > w->fieldCount()) return 0;
    const Element& e = w->field(field);
    return e.kind == Kind::Point ? e.height : 1;
}
int FIELDCOUNT() {
    Win* w = needTop();
    return w ? w->fieldCount() : 0;
}
int MENUPICK() {
    Win* w = needTop();
    return w ? w->menuPick : 0;
}
void SOUND() {
    st().be->beep();
}

void PLACECURSOR(int row, int col) {
    st().cursorOn = true;
    // Limited to the screen and stored 0-based; the backend learns of it at the next present().
    st().curRow = std::clamp(row, 1, kRows) - 1;
    st().curCol = std::clamp(col, 1, kCols) - 1;
}
void PLACECURSOR(CursorOff) {
    st().cursorOn = false;
}

void FORCECOLOURS(int fg, int bg) {
    st().forced =
        static_cast<std::uint8_t>((fg & 0x0F) | ((bg & 0x07) << 4) | ((fg & 0x10) ? 0x80 : 0));
}
void FORCECOLOURS() {
    st().forced.reset();
}

void CLEARAREA(std::optional<int> top, std::optional<int> left, std::optional<int> rows,
               std::optional<int> cols) {
    int t = std::clamp(top.value_or(1), 1, kRows), l = std::clamp(left.value_or(1), 1, kCols);
    // A missing size reaches to the edge of the screen, and a larger one is cut there: top 20
    // leaves at most 25 - 20 + 1 = 6 rows.
    int nr = std::min(rows.value_or(kRows - t + 1), kRows - t + 1);
    int nc = std::min(cols.value_or(kCols - l + 1), kCols - l + 1);
    for (int r = t - 1; r < t - 1 + nr; ++r)
        for (int c = l - 1; c < l - 1 + nc; ++c) {
            Cell& cell = st().grid[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
            cell.ch = ' ';
            // Cells keep their own colour unless one is forced.
            if (st().forced) cell.attr = *st().forced;
        }
    // The cleared area becomes the one that placement() puts the next window beside.
    remember(t, l, std::max(nc, 0));
}

void SCROLLAREA(int top, int left, int rows, int cols, int count) {
    // 0 and counts beyond 25 either way become 1, so -30 scrolls up by one row.
    if (count == 0 || count > 25 || count < -25) count = 1;
    int t = std::clamp(top, 1, kRows) - 1, l = std::clamp(left, 1, kCols) - 1;
    int nr = std::min(rows, kRows - t), nc = std::min(cols, kCols - l);
    // Done before the size test, so an empty area is remembered too, with width 0 if it has no
    // columns.
    remember(t + 1, l + 1, std::max(nc, 0));
    if (nr <= 0 || nc <= 0) return;
    Grid& g = st().grid;
    auto cell = [&](int r, int c) -> Cell& {
        return g[static_cast<std::size_t>(t + r)][static_cast<std::size_t>(l + c)];
    };
    // A count larger than the area is cut to its height, which blanks every row.
    const int n = std::min(std::abs(count), nr);
    if (count > 0) {
        // Moving up copies from the top row down, so each source row is read before it is
        // overwritten. With 5 rows and count 2, row 0 takes row 2, and rows 3 and 4 are blanked
        // but keep their colours.
        for (int r = 0; r < nr; ++r)
            for (int c = 0; c < nc; ++c) {
                if (r + n < nr)
                    cell(r, c) = cell(r + n, c);
                else
                    cell(r, c).ch = ' ';
            }
    } else {
        // Moving down runs from the bottom row up for the same reason.
        for (int r = nr - 1; r >= 0; --r)
            for (int c = 0; c < nc; ++c) {
                if (r - n >= 0)
                    cell(r, c) = cell(r - n, c);
                else
                    cell(r, c).ch = ' ';
            }
    }
    // The backend gets the trimmed 0-based area and the count after limiting, positive for up.
    st().be->scrolled(t, l, nr, nc, count > 0 ? n : -n);
}

// ---- Screen variables -----------------------------------------------------------------------

ScreenVar SCREENVAR(int n) {
    Win* w = needTop();
    // An inert handle: serials start at 1, so find(0) gives nullptr, assignments do nothing and
    // reads give empty text or 0.
    if (!w || n < 1 || n > static_cast<int>(w->vars.size())) return ScreenVar(0, -1);
    return ScreenVar(w->serial, w->vars[static_cast<std::size_t>(n - 1)]);
}

namespace {
void assignVar(std::uint64_t serial, int element, const std::string& shown) {
    Win* w = find(serial);
    if (!w || element < 0) return;
    const Element& e = w->el(element);
    // The handle stores no copy number, so a variable in a repeat group is written at whichever
    // copy the index selects now.
    showText(*w, e, selectedCopy(*w, e), fitText(shown, e.width));
}
}  // namespace

ScreenVar& ScreenVar::operator=(std::string_view s) {
    Win* w = find(serial_);
    if (!w || element_ < 0) return *this;
    const Element& e = w->el(element_);
    assignVar(serial_, element_,
              e.kind == Kind::PictureVar ? formatValue(*e.picture, s) : std::string(s));
    return *this;
}
ScreenVar& ScreenVar::operator=(double v) {
    Win* w = find(serial_);
    if (!w || element_ < 0) return *this;
    const Element& e = w->el(element_);
    assignVar(serial_, element_,
              e.kind == Kind::PictureVar ? formatValue(*e.picture, v) : numberText(v));
    return *this;
}
ScreenVar& ScreenVar::operator=(const VarRef& v) {
    Win* w = find(serial_);
    // An unset variable leaves the shown text as it is.
    if (!w || element_ < 0 || !v.valid()) return *this;
    const Element& e = w->el(element_);
    assignVar(serial_, element_,
              e.kind == Kind::PictureVar ? pic::format(*e.picture, v) : v.text());
    return *this;
}
ScreenVar& ScreenVar::operator=(const ScreenVar& o) {
    // Copies the shown text, not the handle, so the two go on naming different places. The view
    // points into a temporary string that lives until the end of the statement.
    if (this != &o) *this = std::string_view(o.text());
    return *this;
}
std::string ScreenVar::text() const {
    Win* w = find(serial_);
    if (!w || element_ < 0) return {};
    const Element& e = w->el(element_);
    // Includes the trailing blanks up to the full width.
    return shownAt(*w, e, selectedCopy(*w, e), e.width);
}
double ScreenVar::number() const {
    Win* w = find(serial_);
    if (!w || element_ < 0) return 0;
    const Element& e = w->el(element_);
    std::string s = text();
    // A picture variable is read back by its picture, a plain one as ordinary text.
    return e.kind == Kind::PictureVar ? pic::readNumber(*e.picture, s) : textNumber(s);
}
int ScreenVar::row() const {
    Win* w = find(serial_);
    if (!w || element_ < 0) return 0;
    const Element& e = w->el(element_);
    return absPos(*w, e, selectedCopy(*w, e)).first + 1;
}
int ScreenVar::col() const {
    Win* w = find(serial_);
    if (!w || element_ < 0) return 0;
    const Element& e = w->el(element_);
    return absPos(*w, e, selectedCopy(*w, e)).second + 1;
}

void SHOWVARS() {
    Win* w = needTop();
    if (!w) return;
    // Variables without a program variable behind them are skipped and keep what was assigned to
    // them. Since w is the top window, SCREENVAR with the 1-based number reaches the same element.
    for (std::size_t i = 0; i < w->vars.size(); ++i)
        if (w->el(w->vars[i]).var.valid())
            SCREENVAR(static_cast<int>(i) + 1) = w->el(w->vars[i]).var;
}

}  // namespace tv
