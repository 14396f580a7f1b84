// The entry cycle: ACCEPT and the way each kind of field reacts to the keys.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/picture/picture.h"
#include "platform/screen/internal.h"

namespace tv {

using namespace tv::screen;
using namespace tv::screen::detail;

namespace {

// ACCEPT returns on Forward and goes on to an earlier field, within the same call, on Backward.
enum class Leave { Forward, Backward };

// Only the 26 unaccented letters change, so code page 437 letters above 127 pass through as they
// are.
char upperOf(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Codes below 32 or above 255 are never typed into a field; they reach the key tables or the beep.
bool isChar(int k) {
    return k >= 32 && k <= 255;
}

// ---- Entry fields ---------------------------------------------------------------------------

struct EntryCtx {
    // References, so a context must not outlive the window and element it was built from;
    // entryField keeps it on its stack for the whole edit.
    Win& w;
    const Element& e;
    int copy;
    int row, col;  // absolute 0-based start of the field
    int width;
};

void drawEntry(const EntryCtx& x, const std::string& s, bool selected) {
    drawAt(x.w, x.e, x.copy, s,
           selected ? selectedAttr(x.w, x.e, x.copy) : normalAttr(x.w, x.e, x.copy));
}

// Stores what the field shows into its variable and shows the stored value.
void completeEntry(const EntryCtx& x, std::string shown) {
    // Dropping the leading blanks and padding again keeps the width: with width 6, "  AB  "
    // becomes "AB    ". For an all-blank text `lead` is set to the size, because substr would
    // throw on npos.
    if (x.e.leftJust && x.e.picture->kind == pic::Kind::Text) {
        std::size_t lead = shown.find_first_not_of(' ');
        if (lead == std::string::npos) lead = shown.size();
        shown = shown.substr(lead);
        shown.resize(static_cast<std::size_t>(x.width), ' ');
    }
    if (x.e.var.valid()) {
        pic::store(*x.e.picture, shown, x.e.var);
        // Other kinds are formatted again from the variable, so the screen shows what was stored
        // and not what was typed. A text field keeps the typed characters.
        if (x.e.picture->kind != pic::Kind::Text) shown = pic::format(*x.e.picture, x.e.var);
    }
    drawEntry(x, shown, false);
}

// The result is exactly `width` characters long, which TextEdit relies on when it indexes its
// buffer. Upper-casing here touches only the text shown; the variable changes when the field is
// completed.
std::string arrivalText(const EntryCtx& x) {
    std::string s = x.e.var.valid() ? pic::format(*x.e.picture, x.e.var)
                                    : std::string(static_cast<std::size_t>(x.width), ' ');
    if (x.e.upperCase)
        for (char& c : s) c = upperOf(c);
    s.resize(static_cast<std::size_t>(x.width), ' ');
    return s;
}

// What a key does to the field being edited: the field stays, or is left one way or the other.
using Outcome = std::optional<Leave>;
// An empty outcome keeps the run() loops of TextEdit and MenuChoice going; a value ends them and
// is returned to the caller.
constexpr Outcome kStay = std::nullopt;

// A text field being edited: the characters shown, the cursor and the insert toggle.  The keys
// with an action of their own are in kKeys; any other character is typed into the field.
class TextEdit {
  public:
    // Members are initialised in the order they are declared, so orig_ must stay declared before
    // buf_, which copies it. A field with insertAttr starts in insert mode whatever the shared
    // toggle says.
    explicit TextEdit(const EntryCtx& x)
        : x_(x),
          s_(st()),
          orig_(arrivalText(x)),
          buf_(orig_),
          n_(x.width),
          ins_(x.e.insertAttr ? true : s_.insert) {}

    Leave run() {
        for (;;) {
            drawEntry(x_, buf_, true);
            // cur_ may equal n_, one past the last character, so the column is held on the screen:
            // a field at column 70 with width 10 and cur_ 10 gives 80, shown at 79.
            s_.editCursor = {{x_.row, std::min(x_.col + cur_, kCols - 1)}};
            const int k = readKey();
            s_.editCursor.reset();
            if (const Outcome o = act(k)) return *o;
        }
    }

  private:
    Outcome act(int k);

    // Makes no range check: callers must pass an index from 0 to n_ - 1, while cur_ itself can be
    // n_.
    char& at(int i) { return buf_[static_cast<std::size_t>(i)]; }
    // Gives the position just after the last character that is not blank, 0 for a blank field: "AB
    // C  " gives 4. End puts the cursor there, ready to append.
    int lastNonBlank() const {
        int i = n_;
        while (i > 0 && buf_[static_cast<std::size_t>(i - 1)] == ' ') --i;
        return i;
    }

    Outcome complete() {
        completeEntry(x_, buf_);
        return Leave::Forward;
    }
    // Esc undoes the changes; on an unchanged field it leaves backwards.
    Outcome escape() {
        // The texts are compared, so a change typed back by hand counts as no change and Esc then
        // leaves the field.
        if (buf_ != orig_) {
            buf_ = orig_;
            cur_ = 0;
            return kStay;
        }
        return up();
    }
    // Nothing is stored: the variable still holds its old value, and drawing orig_ brings the
    // screen back in line with it.
    Outcome up() {
        drawEntry(x_, orig_, false);
        return Leave::Backward;
    }
    Outcome toggleInsert() {
        ins_ = !ins_;
        // With insertAttr the toggle lasts only for this edit; otherwise it goes into the shared
        // state, and the next field starts with it.
        if (!x_.e.insertAttr) s_.insert = ins_;
        return kStay;
    }
    Outcome left() {
        if (cur_ == 0)
            SOUND();
        else
            --cur_;
        return kStay;
    }
    // The cursor can go to n_, one place past the last character, where typing and Del beep but
    // Backspace still works.
    Outcome right() {
        if (cur_ >= n_)
            SOUND();
        else
            ++cur_;
        return kStay;
    }
    Outcome home() {
        cur_ = 0;
        return kStay;
    }
    Outcome end() {
        cur_ = lastNonBlank();
        return kStay;
    }
    Outcome backspace() {
        if (cur_ == 0) return kStay;
        --cur_;
        // Both ways keep the buffer at n_ characters. With "ABC" and the cursor at 2, insert mode
        // closes the gap and gives "AC ", while overwrite mode only blanks the place and gives "A
        // C".
        if (ins_) {
            buf_.erase(static_cast<std::size_t>(cur_), 1);
            buf_.push_back(' ');
        } else {
            at(cur_) = ' ';
        }
        return kStay;
    }
    Outcome del() {
        if (cur_ >= n_) {
            SOUND();
            return kStay;
        }
        buf_.erase(static_cast<std::size_t>(cur_), 1);
        buf_.push_back(' ');
        return kStay;
    }
    // Tab stops every 8 columns.
    Outcome tab() {
        // From 3 the cursor goes to 8, from 8 to 16; in a field 10 wide the second step ends at
        // 10, without a beep.
        cur_ = std::min((cur_ / 8 + 1) * 8, n_);
        return kStay;
    }
    Outcome backTab() {
        if (cur_ == 0)
            SOUND();
        else
            cur_ = ((cur_ - 1) / 8) * 8;
        return kStay;
    }
    // orig_ is left alone, so Esc still brings the old text back.
    Outcome clearAll() {
        buf_.assign(static_cast<std::size_t>(n_), ' ');
        cur_ = 0;
        return kStay;
    }
    Outcome clearToEnd() {
        for (int i = cur_; i < n_; ++i) at(i) = ' ';
        return kStay;
    }
    // A character at the cursor; a full field or a key that is no character beeps.
    Outcome type(int k) {
        // In insert mode the last character must be blank, or it would be pushed out: a 4-wide
        // "ABC " takes another character, "AB C" beeps. The test of cur_ comes before back(), so a
        // field of width 0 never reads an empty buffer.
        if (!isChar(k) || cur_ >= n_ || (ins_ && buf_.back() != ' ')) {
            SOUND();
            return kStay;
        }
        char c = static_cast<char>(static_cast<unsigned char>(k));
        if (x_.e.upperCase) c = upperOf(c);
        if (ins_) {
            buf_.insert(static_cast<std::size_t>(cur_), 1, c);
            // The character removed is the blank tested for above, so the length returns to n_ and
            // no text is lost.
            buf_.pop_back();
        } else {
            at(cur_) = c;
        }
        // Filling the last place does not complete the field; the cursor stops at n_ and a further
        // character beeps.
        ++cur_;
        return kStay;
    }

    struct KeyAction {
        int key;
        Outcome (TextEdit::*act)();
    };
    static const KeyAction kKeys[];

    const EntryCtx& x_;
    State& s_;
    // The text on arrival, kept for undoing and for leaving backwards. It and buf_ stay n_
    // characters long throughout the edit.
    const std::string orig_;
    std::string buf_;
    const int n_;
    bool ins_;
    int cur_ = 0;
};

const TextEdit::KeyAction TextEdit::kKeys[] = {
    {key::Enter, &TextEdit::complete},
    {key::Down, &TextEdit::complete},
    {key::Esc, &TextEdit::escape},
    {key::Up, &TextEdit::up},
    {key::Ins, &TextEdit::toggleInsert},
    {key::Left, &TextEdit::left},
    {key::Right, &TextEdit::right},
    {key::Home, &TextEdit::home},
    {key::End, &TextEdit::end},
    {key::Backspace, &TextEdit::backspace},
    {key::Del, &TextEdit::del},
    {key::Tab, &TextEdit::tab},
    {key::ShiftTab, &TextEdit::backTab},
    {key::CtrlHome, &TextEdit::clearAll},
    {key::CtrlEnd, &TextEdit::clearToEnd},
};

Outcome TextEdit::act(int k) {
    // Hot keys are tested before the table, so one that also has an editing action completes the
    // field and stores its text.
    if (isHot(k)) return complete();
    for (const KeyAction& a : kKeys)
        if (a.key == k) return (this->*a.act)();
    return type(k);
}

Leave textField(const EntryCtx& x) {
    return TextEdit(x).run();
}

// Edits a field whose picture is not text. The DigitEditor holds the text and cursor; this loop
// handles hot keys and the keys that leave the field, and passes on the rest.
Leave digitField(const EntryCtx& x) {
    State& s = st();
    const pic::Picture& p = *x.e.picture;
    const std::string orig = arrivalText(x);
    const bool startIns = x.e.insertAttr ? true : s.insert;
    pic::DigitEditor ed(p, orig, startIns);
    for (;;) {
        drawEntry(x, ed.text(), true);
        s.editCursor = {{x.row, x.col + ed.cursor()}};
        const int k = readKey();
        s.editCursor.reset();
        // Worked out before the key acts, so it judges the text the user was looking at. For
        // pictures other than dates it is false.
        const bool badDate = p.kind == pic::Kind::Date && !pic::validDate(ed.text());
        if (isHot(k)) {
            // A date that is not a valid one is never stored.  Ctrl-Enter refuses it as Enter
            // does; another hot key (Ctrl-Esc) leaves with the value the field had.
            if (badDate && k == key::CtrlEnter) {
                SOUND();
                continue;
            }
            if (badDate)
                drawEntry(x, orig, false);
            else
                completeEntry(x, ed.text());
            return Leave::Forward;
        }
        switch (k) {
            case key::Enter:
            case key::Down:
                if (badDate) {
                    SOUND();
                    // This continues the for loop, not the switch: the key is used up and never
                    // reaches the editor.
                    continue;
                }
                completeEntry(x, ed.text());
                return Leave::Forward;
            case key::Esc:
                if (ed.changed()) {
                    // A fresh editor built from the arrival text is the undo. It takes the current
                    // insert toggle, not startIns, so an Ins pressed during the edit survives.
                    ed = pic::DigitEditor(p, orig, x.e.insertAttr ? true : s.insert);
                    continue;
                }
                drawEntry(x, orig, false);
                return Leave::Backward;
            case key::Up:
                drawEntry(x, orig, false);
                return Leave::Backward;
            default:
                break;
        }
        // Taken before the editor sees the key, so that a change of mode made by Ins can be
        // recognised below and shared with later fields.
        const bool wasIns = ed.insertMode();
        switch (ed.key(k)) {
            case pic::Outcome::Handled:
                break;
            case pic::Outcome::Complete:
                completeEntry(x, ed.text());
                return Leave::Forward;
            // No other handler follows the editor, so a key it passes on is refused just like one
            // it rejects.
            case pic::Outcome::Beep:
            case pic::Outcome::Pass:
                SOUND();
                break;
        }
        if (k == key::Ins && !x.e.insertAttr && ed.insertMode() != wasIns)
            s.insert = ed.insertMode();
    }
}

// The element must have a picture, which work() checks first. absPos counts from 0 here while
// remember() is given positions from 1, hence the added ones.
Leave entryField(Win& w, const Element& e) {
    const int k = selectedCopy(w, e);
    auto [r, c] = absPos(w, e, k);
    EntryCtx x{w, e, k, r, c, fieldWidth(e)};
    remember(r + 1, c + 1, x.width);
    return e.picture->kind == pic::Kind::Text ? textField(x) : digitField(x);
}

// ---- Menu fields ----------------------------------------------------------------------------

struct Item {
    // `index` is the element's number in the window, whereas vertical() and horizontal() return
    // positions in the item list.
    int row, col, width, index;
};

// A squared distance, enough for comparing. Rows are scaled to the 25x80 screen in whole numbers:
// 1 row counts as 3 columns, 2 as 6, 5 as 16.
int distance(const Item& a, const Item& b) {
    int dr = std::abs(a.row - b.row) * 80 / 25, dc = a.col - b.col;
    return dr * dr + dc * dc;
}

// True when the two items share a column, whatever their rows: columns 5-7 and 7-9 overlap, 5-7
// and 8-10 do not.
bool overlaps(const Item& a, const Item& b) {
    return a.col <= b.col + b.width - 1 && b.col <= a.col + a.width - 1;
}

// Up (dir -1) or Down (dir 1): the item to move to, -1 when there is none in that direction.
int vertical(const std::vector<Item>& it, int cur, int dir, bool wrap) {
    const Item& c = it[static_cast<std::size_t>(cur)];
    // Compares rows first, then the column offset, then prefers the item further right. `farthest`
    // reverses only the row test. The check for best < 0 must come first, as -1 is no index.
    auto better = [&](int cand, int best, bool farthest) {
        if (best < 0) return true;
        const Item& a = it[static_cast<std::size_t>(cand)];
        const Item& b = it[static_cast<std::size_t>(best)];
        int ra = std::abs(a.row - c.row), rb = std::abs(b.row - c.row);
        if (ra != rb) return farthest ? ra > rb : ra < rb;
        int ca = std::abs(a.col - c.col), cb = std::abs(b.col - c.col);
        if (ca != cb) return ca < cb;
        return a.col > b.col;
    };
    int best = -1;
    for (int i = 0; i < static_cast<int>(it.size()); ++i) {
        const Item& a = it[static_cast<std::size_t>(i)];
        // Multiplying by dir lets one test serve both ways: from row 5 going up, row 3 gives (-2)
        // * (-1) = 2 and stays, while row 5 itself gives 0 and is skipped.
        if (i == cur || !overlaps(a, c) || (a.row - c.row) * dir <= 0) continue;
        if (better(i, best, false)) best = i;
    }
    if (best >= 0) return best;
    if (wrap) {
        for (int i = 0; i < static_cast<int>(it.size()); ++i) {
            const Item& a = it[static_cast<std::size_t>(i)];
            if (i == cur || !overlaps(a, c) || (a.row - c.row) * dir >= 0) continue;
            if (better(i, best, true)) best = i;
        }
        if (best >= 0) return best;
    }
    int bestD = 0;
    for (int i = 0; i < static_cast<int>(it.size()); ++i) {
        const Item& a = it[static_cast<std::size_t>(i)];
        if (i == cur || (a.row - c.row) * dir <= 0) continue;
        int d = distance(a, c);
        if (best < 0 || d < bestD) best = i, bestD = d;
    }
    return best;
}

// Left (dir -1) or Right (dir 1).
int horizontal(const std::vector<Item>& it, int cur, int dir) {
    const Item& c = it[static_cast<std::size_t>(cur)];
    int best = -1, far = -1;
    for (int i = 0; i < static_cast<int>(it.size()); ++i) {
        const Item& a = it[static_cast<std::size_t>(i)];
        if (i == cur || a.row != c.row) continue;
        if ((a.col - c.col) * dir > 0) {
            if (best < 0 || std::abs(a.col - c.col) < std::abs(it[best].col - c.col)) best = i;
        } else if (far < 0 || std::abs(a.col - c.col) > std::abs(it[far].col - c.col)) {
            far = i;
        }
    }
    if (best >= 0) return best;
    if (far >= 0) return far;
    int bestD = 0;
    for (int i = 0; i < static_cast<int>(it.size()); ++i) {
        const Item& a = it[static_cast<std::size_t>(i)];
        if (i == cur || (a.col - c.col) * dir <= 0) continue;
        int d = distance(a, c);
        if (best < 0 || d < bestD) best = i, bestD = d;
    }
    if (best >= 0) return best;
    for (int i = 0; i < static_cast<int>(it.size()); ++i) {
        if (i == cur) continue;
        int d = distance(it[static_cast<std::size_t>(i)], c);
        if (best < 0 || d < bestD) best = i, bestD = d;
    }
    return best < 0 ? cur : best;
}

// A menu field being worked on: its items, the highlighted one, and what the keys do to it
// (kKeys; a character moves to the next item that starts with it, any other key beeps).
class MenuChoice {
  public:
    // `idx` must not be empty, since clamp needs 0 <= n_ - 1; menuField handles an empty menu
    // before coming here. With a variable, the item whose text matches it is highlighted, or the
    // first when none does.
    MenuChoice(Win& w, int elemIdx, const std::vector<int>& idx)
        : w_(w), m_(w.el(elemIdx)), at_(w.menuAt[static_cast<std::size_t>(elemIdx)]) {
        for (int i : idx) {
            const Element& e = w.el(i);
            it_.push_back({e.row, e.col, static_cast<int>(e.chars.size()), i});
        }
        n_ = static_cast<int>(it_.size());
        // A menu without a variable comes back to the item it last highlighted, so leaving it
        // with a hot key and returning changes nothing on the screen.
        cur_ = m_.var.valid() ? 0 : std::clamp(at_, 0, n_ - 1);
        if (m_.var.valid()) {
            const std::string v = m_.var.text();
            for (int i = 0; i < n_; ++i)
                if (compareText(item(i).chars, v) == 0) {
                    cur_ = i;
                    break;
                }
        }
    }

    Leave run() {
        draw(cur_, true);
        for (;;) {
            const int k = readKey();
            if (const Outcome o = act(k)) return *o;
        }
    }

  private:
    Outcome act(int k);

    const Element& item(int i) const { return w_.el(it_[static_cast<std::size_t>(i)].index); }
    void draw(int i, bool on) {
        // at_ refers to the window's own record, so each highlight is remembered there for a later
        // visit.
        if (on) at_ = i;
        const Element& e = item(i);
        drawAt(w_, e, 1, e.chars, on ? selectedAttr(w_, e, 1) : normalAttr(w_, e, 1));
        if (on) {
            auto [r, c] = absPos(w_, e, 1);
            remember(r + 1, c + 1, static_cast<int>(e.chars.size()));
        }
    }
    // The old item is drawn off before the new one is drawn on; in this order, moving to the
    // current item leaves it highlighted.
    Outcome move(int to) {
        draw(cur_, false);
        cur_ = to;
        draw(cur_, true);
        return kStay;
    }
    Outcome leave(Leave how) {
        draw(cur_, false);
        // 0 stands for no choice; choose() stores the position counted from 1, so the first item
        // gives 1.
        w_.menuPick = 0;
        return how;
    }

    Outcome choose() {
        draw(cur_, false);
        w_.menuPick = cur_ + 1;
        const Element& e = item(cur_);
        if (m_.var.valid()) {
            m_.var.setText(e.chars);
            if (m_.picture)
                drawAt(w_, m_, 1, pic::format(*m_.picture, m_.var), normalAttr(w_, m_, 1));
        }
        return Leave::Forward;
    }
    Outcome back() { return leave(Leave::Backward); }
    // Past the last item in a direction: Up leaves backwards, Down completes the field (with
    // the item as the choice when the menu wraps).
    Outcome vertically(int dir) {
        const int to = vertical(it_, cur_, dir, m_.wrapAttr);
        if (to >= 0) return move(to);
        if (dir < 0) return leave(Leave::Backward);
        return m_.wrapAttr ? choose() : leave(Leave::Forward);
    }
    Outcome up() { return vertically(-1); }
    Outcome down() { return vertically(1); }
    Outcome left() { return move(horizontal(it_, cur_, -1)); }
    Outcome right() { return move(horizontal(it_, cur_, 1)); }
    // Tab and Shift-Tab follow the order of the item list, not the places on the screen.
    Outcome tab() {
        if (cur_ + 1 < n_) return move(cur_ + 1);
        if (m_.wrapAttr) return move(0);
        return leave(Leave::Forward);
    }
    Outcome backTab() {
        if (cur_ > 0) return move(cur_ - 1);
        if (m_.wrapAttr) return move(n_ - 1);
        return leave(Leave::Backward);
    }
    Outcome first() { return move(0); }
    Outcome last() { return move(n_ - 1); }
    Outcome letter(int k) {
        if (isChar(k)) {
            const char want = upperOf(static_cast<char>(static_cast<unsigned char>(k)));
            // The search begins after the current item and ends with it: with 4 items and cur_ 2
            // it tries 3, 0, 1, 2. Repeating a letter thus cycles through its items, and if only
            // the current one matches, the highlight stays without a beep.
            for (int step = 1; step <= n_; ++step) {
                const int i = (cur_ + step) % n_;
                const std::string& t = item(i).chars;
                const std::size_t p = t.find_first_not_of(' ');
                if (p != std::string::npos && upperOf(t[p]) == want) return move(i);
            }
        }
        SOUND();
        return kStay;
    }

    struct KeyAction {
        int key;
        Outcome (MenuChoice::*act)();
    };
    static const KeyAction kKeys[];

    Win& w_;
    const Element& m_;
    // Refers into w.menuAt, so that vector must not be resized while the menu is being worked on.
    int& at_;
    std::vector<Item> it_;
    int n_ = 0;
    int cur_ = 0;
};

const MenuChoice::KeyAction MenuChoice::kKeys[] = {
    {key::Enter, &MenuChoice::choose}, {key::Esc, &MenuChoice::back},
    {key::Up, &MenuChoice::up},        {key::Down, &MenuChoice::down},
    {key::Left, &MenuChoice::left},    {key::Right, &MenuChoice::right},
    {key::Tab, &MenuChoice::tab},      {key::ShiftTab, &MenuChoice::backTab},
    {key::Home, &MenuChoice::first},   {key::End, &MenuChoice::last},
};

Outcome MenuChoice::act(int k) {
    if (isHot(k)) return leave(Leave::Forward);  // completed without a choice
    for (const KeyAction& a : kKeys)
        if (a.key == k) return (this->*a.act)();
    return letter(k);
}

Leave menuField(Win& w, int elemIdx) {
    const std::vector<int>& idx = w.items[static_cast<std::size_t>(elemIdx)];
    if (idx.empty()) {
        // A menu without items waits for a single key, as a pause does; Esc and Up go back unless
        // they are hot keys.
        const int k = readKey();
        return (k == key::Esc || k == key::Up) && !isHot(k) ? Leave::Backward : Leave::Forward;
    }
    return MenuChoice(w, elemIdx, idx).run();
}

// ---- Pause fields ---------------------------------------------------------------------------

Leave pauseField(Win& w, const Element& e) {
    auto [r, c] = absPos(w, e, 1);
    remember(r + 1, c + 1, static_cast<int>(e.chars.size()));
    std::vector<Cell> under;
    for (std::size_t i = 0; i < e.chars.size(); ++i) {
        int cc = c + static_cast<int>(i);
        // Cells beyond the right or bottom edge get a blank placeholder, so entry i always belongs
        // to column c + i.
        under.push_back(cc < kCols && r < kRows
                            ? st().grid[static_cast<std::size_t>(r)][static_cast<std::size_t>(cc)]
                            : Cell{});
    }
    drawAt(w, e, 1, e.chars, normalAttr(w, e, 1));
    const int k = readKey();
    for (std::size_t i = 0; i < under.size(); ++i)
        put(r, c + static_cast<int>(i), under[i].ch, under[i].attr);
    if (!isHot(k) && (k == key::Esc || k == key::Up)) return Leave::Backward;
    return Leave::Forward;
}

// ---- Point fields ---------------------------------------------------------------------------

struct Bar {
    Win& w;
    const Element& e;
    VarRef index;
    int n, down;
    int row = 0;  // the row under the bar, 0 for none
    std::vector<std::uint8_t> saved;

    // Judges by the characters on the screen, not by variables. Cells outside the grid are
    // skipped, so a row wholly off the screen counts as blank.
    bool blank(int k) const {
        auto [r, c] = absPos(w, e, k);
        for (int i = 0; i < e.height; ++i)
            for (int j = 0; j < e.width; ++j) {
                int rr = r + i, cc = c + j;
                if (rr < 0 || rr >= kRows || cc < 0 || cc >= kCols) continue;
                std::uint8_t ch =
                    st().grid[static_cast<std::size_t>(rr)][static_cast<std::size_t>(cc)].ch;
                if (ch != ' ' && ch != 0) return false;
            }
        return true;
    }
    void hide() {
        if (row == 0) return;
        auto [r, c] = absPos(w, e, row);
        std::size_t s = 0;
        for (int i = 0; i < e.height; ++i)
            for (int j = 0; j < e.width; ++j) setAttr(r + i, c + j, saved[s++]);
        row = 0;
    }
    void show(int k) {
        // The old attributes must go back before `saved` is refilled; otherwise the previous row
        // would stay highlighted, or, for the same row, the highlight itself would be saved.
        hide();
        row = k;
        auto [r, c] = absPos(w, e, k);
        const std::uint8_t a = selectedAttr(w, e, k);
        saved.clear();
        for (int i = 0; i < e.height; ++i)
            for (int j = 0; j < e.width; ++j) {
                int rr = r + i, cc = c + j;
                // A cell off the screen still adds an entry, so that hide() stays in step with its
                // running index.
                saved.push_back(
                    rr >= 0 && rr < kRows && cc >= 0 && cc < kCols
                        ? st().grid[static_cast<std::size_t>(rr)][static_cast<std::size_t>(cc)].attr
                        : 0);
                setAttr(rr, cc, a);
            }
        remember(r + 1, c + 1, e.width);
    }
};

// Moves a bar over the rows that are not blank and completes with a row number in the index
// variable, the element's own or else the group's. Rows are numbered down each column in turn.
// `down` is at least 1, as the column arithmetic divides by it.
Leave pointField(Win& w, int f, const Element& e, bool& passed) {
    const Element& g = w.el(e.group);
    Bar bar{w, e, e.var.valid() ? e.var : g.var, copies(w, e), std::max(1, g.down), 0, {}};
    const int n = bar.n;
    int first = 0, last = 0;
    for (int k = 1; k <= n; ++k)
        if (!bar.blank(k)) {
            if (!first) first = k;
            last = k;
        }
    // With every row blank there is nothing to point at: the field is passed over forwards, before
    // it is marked.
    if (!first) {
        passed = true;
        return Leave::Forward;
    }
    w.marked[static_cast<std::size_t>(f - 1)] = true;
    int k = 1;
    if (bar.index.valid()) {
        double v = bar.index.number();
        // A fraction is cut off, so 3.7 starts on row 3; a number outside 1 to n starts on row 1.
        if (v >= 1 && v <= n) k = static_cast<int>(v);
    }
    // The bar must not start on a blank row: it takes the next filled one, or the first of all.
    // With only rows 2 and 3 filled, an index of 4 starts on 2.
    if (bar.blank(k)) {
        int j = k;
        while (j <= n && bar.blank(j)) ++j;
        k = j <= n ? j : first;
    }
    bar.show(k);
    // `row` is passed by value because callers hand over bar.row, which hide() sets to 0 before
    // the number is stored. Without `pick`, as for a hot key, the index is stored but menuPick
    // keeps its value.
    auto complete = [&](int row, bool pick) {
        bar.hide();
        if (bar.index.valid()) bar.index.setNumber(row);
        if (pick) w.menuPick = row;
        return Leave::Forward;
    };
    // The first row that is not blank from `from` on in the direction of `step`, within
    // [lo, hi]; 0 when there is none.
    auto scan = [&](int from, int step, int lo, int hi) {
        for (int j = from; j >= lo && j <= hi; j += step)
            if (!bar.blank(j)) return j;
        return 0;
    };
    // Leaves the index variable as it was, however far the bar has moved.
    auto back = [&] {
        bar.hide();
        return Leave::Backward;
    };
    for (;;) {
        const int key = readKey();
        if (isHot(key)) return complete(bar.row, false);
        const int cur = bar.row;
        // With down 5 and n 12, row 7 lies in the column of rows 6 to 10, and row 12 in the short
        // one of rows 11 to 12.
        const int colLo = ((cur - 1) / bar.down) * bar.down + 1;
        const int colHi = std::min(colLo + bar.down - 1, n);
        const int across = std::max(1, g.across);
        switch (key) {
            case key::Down:
            case key::Up: {
                // Within the column; at its edge the field completes, or wraps.
                const int step = key == key::Down ? 1 : -1;
                const int edge = step > 0 ? colHi : colLo, start = step > 0 ? colLo : colHi;
                int j = cur == edge ? 0 : scan(cur + step, step, colLo, colHi);
                if (!j && e.wrapAttr) j = scan(start, step, colLo, colHi);
                // Completes with the edge row, not the one under the bar: in a column of rows 6 to
                // 10 with 9 and 10 blank, Down from 8 stores 10.
                if (!j) return complete(edge, true);
                bar.show(j);
                continue;
            }
            case key::Tab:
            case key::ShiftTab:
            case key::Left:
            case key::Right: {
                const bool fwd = key == key::Tab || key == key::Right;
                const bool acrossMove = (key == key::Left || key == key::Right) && across > 1;
                // Left and Right jump a whole column when there are several: with down 5, Right
                // from 7 tries 12. In a single column they step row by row, as Tab does.
                const int step = (fwd ? 1 : -1) * (acrossMove ? bar.down : 1);
                int j = 0;
                for (int t = cur + step; t >= 1 && t <= n && !j; t += step)
                    if (!bar.blank(t)) j = t;
                if (!j && e.wrapAttr) j = fwd ? first : last;
                if (j) {
                    bar.show(j);
                    continue;
                }
                if (!fwd) return back();
                // Right in a layout of several columns keeps the current row; Tab, or Right in a
                // single column, completes with n, even if that row is blank.
                return complete(acrossMove ? cur : n, true);
            }
            case key::Home:
                bar.show(first);
                continue;
            case key::End:
                bar.show(last);
                continue;
            case key::Esc:
                return back();
            case key::Enter:
            case key::Backspace:
            case key::PgUp:
            case key::PgDn:
            case key::Ins:
            case key::Del:
            case key::CtrlPgUp:
            case key::CtrlPgDn:
                return complete(cur, true);
            default:
                break;
        }
        // The character only completes the field with the row under the bar; it is not stored
        // here.
        if (isChar(key)) return complete(cur, true);
        SOUND();
    }
}

// Works on field f; `passed` tells a field left forwards without being worked on.
Leave work(Win& w, int f, bool& passed) {
    // Cleared on entry, because the branches below only ever set it. A field passed over this way
    // is not marked here, while one worked on is, which lets ACCEPT find it when going back.
    passed = false;
    const int elemIdx = w.fields[static_cast<std::size_t>(f - 1)];
    const Element& e = w.el(elemIdx);
    switch (e.kind) {
        case Kind::Entry:
            if (!e.picture) {
                passed = true;
                return Leave::Forward;
            }
            w.marked[static_cast<std::size_t>(f - 1)] = true;
            return entryField(w, e);
        case Kind::Menu:
            w.marked[static_cast<std::size_t>(f - 1)] = true;
            return menuField(w, elemIdx);
        case Kind::Pause:
            w.marked[static_cast<std::size_t>(f - 1)] = true;
            return pauseField(w, e);
        case Kind::Point:
            if (e.group < 0) {
                passed = true;
                return Leave::Forward;
            }
            return pointField(w, f, e, passed);
        default:
            passed = true;
            return Leave::Forward;
    }
}

}  // namespace

// Works until one field is left forwards, records it and returns, so a caller reaches the
// following field by calling again. Fields left backwards are handled within the call. Without a
// window or fields it returns at once.
void ACCEPT() {
    Win* wp = needTop();
    if (!wp) return;
    Win& w = *wp;
    const int n = w.fieldCount();
    if (n == 0) return;
    // A requested field comes first, then the one after the last completed, then field 1. The
    // clamp keeps this in range: with 5 fields and the last one completed, 6 becomes 5.
    int cur = w.gotoField ? w.gotoField : (w.lastCompleted ? w.lastCompleted + 1 : 1);
    cur = std::clamp(cur, 1, n);
    // Cleared before any work, so the request serves this call only.
    w.gotoField = 0;
    for (;;) {
        bool passed = false;
        if (work(w, cur, passed) == Leave::Forward) {
            w.fieldNo = cur;
            w.lastCompleted = cur;
            return;
        }
        const Element& e = w.field(cur);
        // Once left backwards, a field outside any group is no stopping place until it is worked
        // on again; a field of a group keeps its mark.
        if (e.group < 0) w.marked[static_cast<std::size_t>(cur - 1)] = false;
        int next = 0;
        if (e.backTarget) {
            // backTarget is an offset from the current field: -2 from field 5 goes to field 3, and
            // results outside 1 to n are clamped.
            next = std::clamp(cur + *e.backTarget, 1, n);
        } else {
            // Otherwise the nearest earlier marked field is taken. With none marked it goes to
            // field 1, and beeps only if it was already there.
            for (int f = cur - 1; f >= 1 && !next; --f)
                if (w.marked[static_cast<std::size_t>(f - 1)]) next = f;
            if (!next) {
                if (cur == 1) SOUND();
                next = 1;
            }
        }
        cur = next;
    }
}

}  // namespace tv
