/*
 * Edits a field's digits one key at a time over a pattern whose literals stay in place. key()
 * sorts each key into a digit, a separator, a sign, a deletion or a cursor move. Changes land in
 * digits_, which is indexed by pattern position, and edited() then redraws text_ from it. insert_,
 * cursor_ and the picture's kind together decide what a typed digit does: push a number leftwards
 * as a calculator does, shift the rest of a date or telephone group, or overwrite.
 */
#include <utility>

#include "platform/base/keys.h"
#include "platform/picture/picture.h"
#include "platform/picture/render.h"

namespace tv::pic {

DigitEditor::DigitEditor(const Picture& p, std::string shown, bool insertMode)
    : pic_(p), original_(std::move(shown)), insert_(insertMode) {
    original_.resize(static_cast<std::size_t>(pic_.width), ' ');
    // Starts as the text given, not as a rendering of the digits, so blanks or stars stay as they
    // were until the first edit.
    text_ = original_;
    for (int i = 0; i < pic_.width; ++i) {
        char c = text_[static_cast<std::size_t>(i)];
        if (pic_.isDigitPos(i) && c >= '0' && c <= '9')
            digits_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c - '0');
        if (pic_.isSignPos(i) && c == '-') negative_ = true;
    }
    cursor_ = startPos();
}

// ---- Positions ----------------------------------------------------------------------------

int DigitEditor::nextDigitPos(int from) const {
    // Looks strictly after `from`, so -1 finds the first digit position; prevDigitPos mirrors this
    // with the width. Both give -1 when nothing is left, which callers use to end a loop or to
    // beep.
    for (int i = from + 1; i < pic_.width; ++i)
        if (pic_.isDigitPos(i)) return i;
    return -1;
}

int DigitEditor::prevDigitPos(int from) const {
    for (int i = from - 1; i >= 0; --i)
        if (pic_.isDigitPos(i)) return i;
    return -1;
}

int DigitEditor::firstDigitPos() const {
    return nextDigitPos(-1);
}
int DigitEditor::lastDigitPos() const {
    return prevDigitPos(pic_.width);
}

// In a number the groups are the integer part and the decimals (a grouping comma is passed
// over but does not split the integer part); in dates and telephone numbers every literal
// separates two groups.
int DigitEditor::groupStart(int pos) const {
    // In "zz,zz9.99" position 5 gives 0, past the comma, while position 7 gives 7, stopped by the
    // point.
    int s = pos;
    for (int i = pos - 1; i >= 0; --i) {
        if (pic_.isDigitPos(i)) {
            s = i;
        } else if (!(pic_.kind == Kind::Number && pic_.at(i) == ',')) {
            break;
        }
    }
    return s;
}

int DigitEditor::groupEnd(int pos) const {
    int e = pos;
    for (int i = pos + 1; i < pic_.width; ++i) {
        if (pic_.isDigitPos(i)) {
            e = i;
        } else if (!(pic_.kind == Kind::Number && pic_.at(i) == ',')) {
            break;
        }
    }
    return e;
}

// The last digit position before the point, or of the whole pattern without one. It is -1 for a
// number with no integer digits, where calculator() can still be true, so code that shifts integer
// digits must test this as well.
int DigitEditor::unitsPos() const {
    if (pic_.kind != Kind::Number || pic_.intDigits == 0) return -1;
    return prevDigitPos(pic_.pointPos >= 0 ? pic_.pointPos : pic_.width);
}

int DigitEditor::startPos() const {
    if (insert_ && pic_.kind == Kind::Number) {
        int u = unitsPos();
        return u >= 0 ? u : firstDigitPos();
    }
    return firstDigitPos();
}

// Calculator entry is derived, not stored: it lasts while the cursor rests where startPos() puts
// it, and Home resumes it if insert_ is still on.
bool DigitEditor::calculator() const {
    return insert_ && pic_.kind == Kind::Number && cursor_ == startPos();
}

// ---- Changes ------------------------------------------------------------------------------

void DigitEditor::zeroAll() {
    digits_.fill(0);
    negative_ = false;
}

// Ends each change. Clearing fresh_ keeps the next calculator digit from wiping what has been
// entered.
void DigitEditor::edited() {
    fresh_ = false;
    render();
}

void DigitEditor::render() {
    bool any = false;
    for (int i = 0; i < pic_.width; ++i)
        if (digits_[static_cast<std::size_t>(i)] != 0) any = true;
    // Zero carries no sign, so a minus given to a field of zeros is dropped here.
    if (!any) negative_ = false;
    text_ = detail::renderDigits(pic_, digits_.data(), negative_);
}

Outcome DigitEditor::typeDigit(int d) {
    auto at = [&](int i) -> std::uint8_t& { return digits_[static_cast<std::size_t>(i)]; };
    auto dig = static_cast<std::uint8_t>(d);
    if (calculator()) {
        // The first digit replaces the old value, decimals and sign included; later ones append to
        // it.
        if (fresh_) zeroAll();
        int u = unitsPos();
        if (u >= 0) {
            int first = firstDigitPos();
            // With "999" holding 012, typing 3 gives 123. The cursor stays on the units digit, so
            // calculator entry goes on.
            if (at(first) == 0) {  // room: the integer digits move one position left
                for (int i = first, n = nextDigitPos(i); n >= 0 && n <= u;
                     i = n, n = nextDigitPos(n))
                    at(i) = at(n);
                at(u) = dig;
                crossed_ = false;
                edited();
                return Outcome::Handled;
            }
            if (pic_.decimals == 0) {
                render();
                return Outcome::Beep;
            }
            // With "999.99" holding 123.00, typing 4 gives 123.40 and leaves the cursor on the
            // second decimal.
            cursor_ = nextDigitPos(pic_.pointPos);
        }
        // The integer positions are full (or there are none): the digit goes to the first
        // decimal and the field carries on in overwrite mode.
        insert_ = false;
    } else if (insert_ && pic_.kind != Kind::Number) {
        // Date and telephone insert mode: the group's later digits move right.
        int e = groupEnd(cursor_);
        // Copies from the right end so that no digit is overwritten before it has moved; the
        // group's last digit drops out.
        for (int i = e, p = prevDigitPos(e); i > cursor_; i = p, p = prevDigitPos(p)) at(i) = at(p);
    } else if (insert_) {
        // A number in insert mode with the cursor moved off the units digit: overwrite.
        insert_ = false;
    }
    at(cursor_) = dig;
    int n = nextDigitPos(cursor_);
    // True when a literal lies between the old and new cursor, so that typeLiteral() can tell a
    // confirming separator from one that moves on. At the last digit n is -1 and the cursor stays.
    crossed_ = n > cursor_ + 1;
    if (n >= 0) cursor_ = n;
    edited();
    return Outcome::Handled;
}

Outcome DigitEditor::typeLiteral(char c) {
    const bool wasCrossed = crossed_;
    crossed_ = false;
    int gs = groupStart(cursor_);
    // The literal just before the cursor's group is the one typed, and the cursor has just been
    // carried across it by a digit (or it leads the field and has no later occurrence): the
    // separator typed is taken as confirming where the cursor stands.
    int next = -1;
    for (int i = cursor_ + 1; i < pic_.width; ++i)
        if (pic_.isLiteralPos(i) && pic_.at(i) == c) {
            next = i;
            break;
        }
    if (cursor_ == gs) {
        bool before = false;
        for (int i = gs - 1; i >= 0 && pic_.isLiteralPos(i); --i)
            if (pic_.at(i) == c) before = true;
        // After 12 in a date the cursor already stands on the day, so a "/" typed then changes
        // nothing; a second one moves on to the year.
        if (before && (wasCrossed || (next < 0 && gs == firstDigitPos()))) return Outcome::Handled;
    }
    int target = next >= 0 ? nextDigitPos(next) : -1;
    if (target < 0) return Outcome::Beep;
    if (insert_ && pic_.kind == Kind::Number) {
        if (fresh_) zeroAll();  // a calculator started with the point: 0.xx
        insert_ = false;
    } else if (cursor_ > gs) {
        // The digits typed so far in the group move to its right end.
        std::uint8_t kept[Picture::kMaxPattern];
        int n = 0;
        for (int i = gs; i < cursor_; i = nextDigitPos(i))
            kept[n++] = digits_[static_cast<std::size_t>(i)];
        // Fills from the right and puts zeros in front: 1 then "/" in a date makes the month 01.
        // The digits were copied first because source and target positions overlap.
        int e = groupEnd(cursor_);
        for (int i = e; i >= gs; i = prevDigitPos(i)) {
            digits_[static_cast<std::size_t>(i)] = n > 0 ? kept[--n] : 0;
            if (i == gs) break;
        }
    }
    cursor_ = target;
    edited();
    return Outcome::Handled;
}

Outcome DigitEditor::backspace() {
    auto at = [&](int i) -> std::uint8_t& { return digits_[static_cast<std::size_t>(i)]; };
    // Drops the units digit and moves the rest right, so 123 becomes 012; the decimals stay.
    if (calculator() && unitsPos() >= 0) {
        int first = firstDigitPos();
        bool any = false;
        for (int i = first; i >= 0 && i <= cursor_; i = nextDigitPos(i)) any = any || at(i) != 0;
        if (!any) return Outcome::Beep;
        for (int i = cursor_, p = prevDigitPos(cursor_); i > first; i = p, p = prevDigitPos(p))
            at(i) = at(p);
        at(first) = 0;
        edited();
        return Outcome::Handled;
    }
    int p = prevDigitPos(cursor_);
    if (p < 0) return Outcome::Beep;
    if (insert_ && pic_.kind != Kind::Number) {
        // Delete the digit before the cursor, the rest of its group moving left.
        int e = groupEnd(p);
        for (int i = p, n = nextDigitPos(p); i < e; i = n, n = nextDigitPos(n)) at(i) = at(n);
        at(e) = 0;
    } else {
        at(p) = 0;
    }
    cursor_ = p;
    edited();
    return Outcome::Handled;
}

Outcome DigitEditor::del() {
    auto at = [&](int i) -> std::uint8_t& { return digits_[static_cast<std::size_t>(i)]; };
    // The cursor rests on the units digit here, so both keys remove that digit.
    if (calculator() && unitsPos() >= 0) return backspace();
    if (insert_ && pic_.kind != Kind::Number) {
        int e = groupEnd(cursor_);
        for (int i = cursor_, n = nextDigitPos(i); i < e; i = n, n = nextDigitPos(n)) at(i) = at(n);
        at(e) = 0;
    } else {
        at(cursor_) = 0;
    }
    edited();
    return Outcome::Handled;
}

Outcome DigitEditor::complete(bool negative) {
    // Without a sign position the minus is ignored, yet the entry still completes.
    negative_ = negative && pic_.signPos >= 0;
    edited();
    return Outcome::Complete;
}

Outcome DigitEditor::key(int code) {
    // Passed back before the kind is looked at, with no state changed.
    if (code == key::Enter || code == key::Down || code == key::Esc || code == key::Up) {
        return Outcome::Pass;
    }
    if (pic_.kind == Kind::Text || pic_.width <= 0) return Outcome::Beep;
    const bool number = pic_.kind == Kind::Number;
    if (code == ' ') code = '0';
    if (code >= '0' && code <= '9') return typeDigit(code - '0');
    if (number && (code == '+' || code == key::KeypadPlus)) return complete(false);
    // Taken before the separators below, so in a number "-" is a sign, while in dates and
    // telephone numbers it is a literal.
    if (number && (code == '-' || code == key::KeypadMinus)) return complete(true);
    if (pic_.kind == Kind::Phone && code == key::KeypadMinus) code = '-';
    if (code == '.' || code == '/' || code == '(' || code == ')' || code == '-') {
        if (number && code != '.') return Outcome::Beep;
        return typeLiteral(static_cast<char>(code));
    }
    // Any key from here on breaks the pair of digit and separator, so a separator typed next moves
    // the cursor.
    crossed_ = false;
    switch (code) {
        case key::Left:
        case key::Right: {
            int p = code == key::Left ? prevDigitPos(cursor_) : nextDigitPos(cursor_);
            if (p < 0) return Outcome::Beep;
            cursor_ = p;
            // Arrows turn to overwriting, so returning to the units digit does not resume
            // calculator entry.
            insert_ = false;
            return Outcome::Handled;
        }
        case key::End:
            cursor_ = lastDigitPos();
            insert_ = false;
            return Outcome::Handled;
        case key::Home:
            cursor_ = startPos();
            return Outcome::Handled;
        case key::Ins:
            // Must come before startPos(), which depends on it: in "999.99" insert mode starts at
            // position 2, overwrite mode at 0.
            insert_ = !insert_;
            cursor_ = startPos();
            return Outcome::Handled;
        case key::Tab: {
            // insert_ stays on; in a number the next digit typed off the units position turns it
            // off.
            int p = nextDigitPos(groupEnd(cursor_));
            if (p < 0) return Outcome::Beep;
            cursor_ = p;
            return Outcome::Handled;
        }
        case key::ShiftTab: {
            // To the previous group wherever the cursor stands in its own.
            int p = prevDigitPos(groupStart(cursor_));
            if (p < 0) return Outcome::Beep;
            cursor_ = groupStart(p);
            return Outcome::Handled;
        }
        case key::Backspace:
            return backspace();
        case key::Del:
            return del();
        case key::CtrlHome:
            zeroAll();
            cursor_ = startPos();
            edited();
            return Outcome::Handled;
        case key::CtrlEnd:
            // Runs to the end of the field, not just of the group; the cursor stays.
            for (int i = cursor_; i >= 0; i = nextDigitPos(i))
                digits_[static_cast<std::size_t>(i)] = 0;
            edited();
            return Outcome::Handled;
        default:
            return Outcome::Beep;
    }
}

}  // namespace tv::pic
