// Placeholder implementation: the definition model and the service's entry points, so that
// procedures can be written against the interface.  Field entry follows.
#include "platform/screen/screen.h"

#include <cstdlib>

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
    std::vector<Element> members = std::move(e.members);
    e.members.clear();
    if (e.group < 0) e.group = group;
    const int self = static_cast<int>(out.size());
    const bool isGroup = e.kind == Kind::Repeat;
    if (isField(e.kind)) ++fieldNo;
    out.push_back(std::move(e));
    const int first = fieldNo + 1;
    for (auto& m : members) flatten(out, std::move(m), isGroup ? self : group, fieldNo);
    if (isGroup && fieldNo >= first) {
        out[static_cast<std::size_t>(self)].firstField = first;
        out[static_cast<std::size_t>(self)].lastField = fieldNo;
    }
}
}  // namespace

ScreenDef::ScreenDef(Header h, std::vector<Element> elems) : head(h) {
    int fieldNo = 0;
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
Element picvar(int row, int col, const pic::Picture&, int attr) {
    return make(Kind::PictureVar, row, col, attr);
}
Element entry(int row, int col) {
    return make(Kind::Entry, row, col, kInherit);
}
Element entry(int row, int col, const VarRef& var, const pic::Picture&, int attr) {
    Element e = make(Kind::Entry, row, col, attr);
    e.var = var;
    return e;
}
Element menu(int row, int col, std::initializer_list<Element> items) {
    Element e = make(Kind::Menu, row, col, kInherit);
    e.members = items;
    return e;
}
Element menu(int row, int col, const VarRef& var, const pic::Picture&,
             std::initializer_list<Element> items, int attr) {
    Element e = make(Kind::Menu, row, col, attr);
    e.var = var;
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
    return run(0, count);
}
std::string frameLine(int width, std::uint8_t left, std::uint8_t fill, std::uint8_t right) {
    return run(left, 1) + run(fill, width - 2) + run(right, 1);
}
std::string sideLine(int width, std::uint8_t left, std::uint8_t right) {
    return run(left, 1) + kept(width - 2) + run(right, 1);
}

namespace {
class NullBackend : public Backend {
  public:
    void present(const Grid&) override {}
    void cursor(int, int, bool) override {}
    int readKey() override { return key::Closed; }
    int peekKey() override { return 0; }
    void beep() override {}
};
NullBackend nullBackend;
Backend* current = &nullBackend;
Grid model;
}  // namespace

void setBackend(Backend* b) {
    current = b ? b : &nullBackend;
    model = Grid{};
}
Backend& backend() {
    return *current;
}
const Grid& grid() {
    return model;
}
void shutdown() {
    current->shutdown();
}
void installFatalReporter() {}

}  // namespace tv::screen

namespace tv {

Window::~Window() = default;

ScreenVar& ScreenVar::operator=(std::string_view) {
    return *this;
}
ScreenVar& ScreenVar::operator=(double) {
    return *this;
}
ScreenVar& ScreenVar::operator=(const VarRef&) {
    return *this;
}
ScreenVar& ScreenVar::operator=(const ScreenVar&) {
    return *this;
}
std::string ScreenVar::text() const {
    return {};
}
double ScreenVar::number() const {
    return 0;
}
int ScreenVar::row() const {
    return 1;
}
int ScreenVar::col() const {
    return 1;
}

Window OPENSCREEN(const screen::ScreenDef&) {
    return Window(1);
}
void ACCEPT() {}
void GOTOFIELD(int) {}
void GOTOFIELD(FieldOffset) {}
int FIELDNO() {
    return 0;
}
int LASTKEY() {
    return key::CtrlEsc;
}
int PEEKKEY() {
    return 0;
}
void HOTKEYS() {}
void HOTKEYS(int) {}
void HOTKEYS(int, int) {}
void SHOWFIELDS() {}
void SHOWFIELDS(int, int) {}
void READFIELDS() {}
void READFIELDS(int, int) {}
int FIELDROW(int) {
    return 1;
}
int FIELDCOL(int) {
    return 1;
}
int FIELDROW(const ScreenVar& v) {
    return v.row();
}
int FIELDCOL(const ScreenVar& v) {
    return v.col();
}
int FIELDHEIGHT(int) {
    return 1;
}
int FIELDCOUNT() {
    return 0;
}
int MENUPICK() {
    return 0;
}
void SOUND() {
    screen::backend().beep();
}
void PLACECURSOR(int, int) {}
void PLACECURSOR(CursorOff) {}
void FORCECOLOURS(int, int) {}
void FORCECOLOURS() {}
void CLEARAREA(std::optional<int>, std::optional<int>, std::optional<int>, std::optional<int>) {}
void SCROLLAREA(int, int, int, int, int) {}
void STOPBOX(std::string_view) {}
ScreenVar SCREENVAR(int n) {
    return ScreenVar(0, n);
}
void SHOWVARS() {}

}  // namespace tv
