// Display pictures: how a number, a date, a telephone number or a text is shown in a screen
// field, a screen variable or a report slot, how the shown characters are read back, and how
// the user types digits into a numeric, date or telephone entry field.  Screens and reports
// share this one engine.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "data/types.h"

namespace tv::pic {

enum class Kind : std::uint8_t { Text, Number, Date, Phone };

// A picture.  For numbers, dates and telephone numbers `pattern` holds one character per
// position: 'z' a digit shown blank while it and every digit to its left are zero, '9' the
// units digit (always shown), '0' a digit always shown, '-' (numbers only, last position) the
// sign position; anything else is a literal shown as itself ('.', ',', '/', '(', ')', '-').
// A grouping comma shows only when a non-zero digit stands to its left.  Pictures are literal
// types, so screen and report definitions can hold them as constants.
struct Picture {
    static constexpr int kMaxPattern = 16;

    Kind kind = Kind::Text;
    int width = 0;
    int intDigits = 0;  // numbers: digit positions before the point
    int decimals = 0;   // numbers: digit positions after the point
    int pointPos = -1;  // numbers: offset of the decimal point, -1 without one
    int signPos = -1;   // numbers: offset of the sign position, -1 without one
    bool blankWhenZero = false;
    bool hasComma = false;
    // numbers: 'z' positions, one '9', then (after the point) only '0' positions and perhaps
    // the sign: the digits show as the value's plain decimal text, right-aligned.
    bool plainDigits = false;
    std::array<char, kMaxPattern> pattern{};

    // text n: the string left-aligned, blank-padded, cut at n.
    static constexpr Picture text(int n) {
        if (n < 1) throw std::invalid_argument("text picture needs a width");
        Picture p;
        p.kind = Kind::Text;
        p.width = n;
        return p;
    }
    // A number pattern such as "zzzzz9.00-", "zzzz,zz9.00-", ".0000" or "9.0000".
    static constexpr Picture number(std::string_view pat, bool blankWhenZero = false) {
        Picture p = withPattern(Kind::Number, pat);
        p.blankWhenZero = blankWhenZero;
        bool afterPoint = false;
        bool shownBefore = false;  // a '9' or '0' to the left: every later 'z' shows its digit
        for (int i = 0; i < p.width; ++i) {
            char c = p.pattern[static_cast<std::size_t>(i)];
            if (c == 'z' || c == '9' || c == '0') {
                // A decimal that may show blank would read back as the next one's place.
                if (c == 'z' && afterPoint && !shownBefore)
                    throw std::invalid_argument("a decimal that may blank in a number picture");
                shownBefore = shownBefore || c != 'z';
                if (afterPoint) {
                    ++p.decimals;
                } else {
                    ++p.intDigits;
                }
            } else if (c == '.') {
                if (afterPoint) throw std::invalid_argument("two points in a number picture");
                afterPoint = true;
                p.pointPos = i;
            } else if (c == ',') {
                if (afterPoint) throw std::invalid_argument("comma after the point");
                p.hasComma = true;
            } else if (c == '-' && i == p.width - 1) {
                p.signPos = i;
            } else {
                throw std::invalid_argument("bad character in a number picture");
            }
        }
        if (p.intDigits + p.decimals == 0)
            throw std::invalid_argument("number picture without digits");
        const int intEnd = p.pointPos >= 0 ? p.pointPos : (p.signPos >= 0 ? p.signPos : p.width);
        p.plainDigits = !p.hasComma && (p.intDigits == 0 || p.at(intEnd - 1) == '9');
        for (int i = 0; i + 1 < intEnd; ++i) p.plainDigits = p.plainDigits && p.at(i) == 'z';
        for (int i = intEnd + 1; i < p.width; ++i)
            p.plainDigits = p.plainDigits && (p.at(i) == '0' || i == p.signPos);
        return p;
    }
    // date 8: mm/dd/yy, the month's tens digit blank when it is 0.
    static constexpr Picture date8() { return withPattern(Kind::Date, "z0/00/00"); }
    // telephone 13: (000)000-0000.
    static constexpr Picture phone13() { return withPattern(Kind::Phone, "(000)000-0000"); }

    constexpr char at(int i) const { return pattern[static_cast<std::size_t>(i)]; }
    constexpr bool isDigitPos(int i) const {
        if (kind == Kind::Text || i < 0 || i >= width) return false;
        char c = at(i);
        return c == 'z' || c == '9' || c == '0';
    }
    constexpr bool isSignPos(int i) const { return i >= 0 && i == signPos; }
    constexpr bool isLiteralPos(int i) const {
        return kind != Kind::Text && i >= 0 && i < width && !isDigitPos(i) && !isSignPos(i);
    }
    constexpr int digitCount() const {
        int n = 0;
        for (int i = 0; i < width; ++i) n += isDigitPos(i) ? 1 : 0;
        return n;
    }
    std::string_view patternText() const {
        return kind == Kind::Text
                   ? std::string_view{}
                   : std::string_view(pattern.data(), static_cast<std::size_t>(width));
    }
    bool operator==(const Picture&) const = default;

  private:
    static constexpr Picture withPattern(Kind k, std::string_view pat) {
        if (pat.empty() || pat.size() > kMaxPattern) throw std::invalid_argument("bad pattern");
        Picture p;
        p.kind = k;
        p.width = static_cast<int>(pat.size());
        for (std::size_t i = 0; i < pat.size(); ++i) p.pattern[i] = pat[i];
        return p;
    }
};

// The pictures of the system, by the names the screens and reports use.
inline constexpr Picture kNumber3 = Picture::number("zz9");              // item numbers
inline constexpr Picture kNumber10 = Picture::number("zzzzz9.00-");      // 6.2 unit costs
inline constexpr Picture kNumber11 = Picture::number("zzzzzz9.00-");     // 7.2 unit prices
inline constexpr Picture kQuantity11 = Picture::number("zzzzz9.000-");   // 6.3 quantities
inline constexpr Picture kNumber12 = Picture::number("zzzzzzz9.00-");    // 8.2
inline constexpr Picture kNumber13 = Picture::number("zzzzzzzz9.00-");   // 9.2
inline constexpr Picture kNumber14 = Picture::number("zzzzzzzzz9.00-");  // 10.2
inline constexpr Picture kTaxAmount12 = Picture::number("zzzz,zz9.00-", true);
inline constexpr Picture kPercentage5 = Picture::number("z9.00", true);
inline constexpr Picture kRate5 = Picture::number(".0000");     // tax rate
inline constexpr Picture kFactor6 = Picture::number("9.0000");  // factors on cost and price
inline constexpr Picture kDate8 = Picture::date8();
inline constexpr Picture kPhone13 = Picture::phone13();

// ---- Showing ------------------------------------------------------------------------------

// The text a variable shows through the picture: exactly `width` characters.  A number
// picture reads the variable as a number, a date picture as a day number, a telephone
// picture as an integer, a text picture as text.
std::string format(const Picture& p, const VarRef& var);

// Numbers: the value written with 14 significant digits, that text rounded half away from
// zero to the picture's decimals, asterisks when the integer part does not fit (never cut).
std::string formatNumber(const Picture& p, double v);
// The characters formatNumber gives, written at `out` (p.width of them, nothing allocated),
// and the number they show: what readNumber reads back from them.
double formatNumberTo(const Picture& p, double v, char* out);
// The string left-aligned, blank-padded, cut at the width.
std::string formatText(const Picture& p, std::string_view s);
// A day number as mm/dd/yy; not a valid day (0 included) shows "  /  /  ".
std::string formatDate(std::int32_t dayNo);
// (000)000-0000 from the magnitude of v; more than 10 digits shows 13 asterisks.
std::string formatPhone(double v);

// ---- Reading back -------------------------------------------------------------------------

// The number the characters show: digits, the point and a minus sign; blanks, commas and
// other characters are ignored and all blanks read as 0.  Date pictures give the day number
// (0 when every digit is zero or blank, or when the digits are not a valid date), telephone
// pictures the ten digits as an integer, text pictures the number the text starts with.
double readNumber(const Picture& p, std::string_view shown);

// The day number a date field shows: 0 when every digit is zero or blank, -1 when the digits
// do not form a valid date.  A two-digit year 00-49 is 20yy, 50-99 is 19yy.
std::int32_t readDate(std::string_view shown);
// Whether a date field may be completed with what it shows: all digits zero or blank, or a
// valid date.
bool validDate(std::string_view shown);
// The year a two-digit typed year stands for: 00-49 -> 2000-2049, 50-99 -> 1950-1999.
int windowYear(int yy);

// True when the shown text is the asterisks of a value that did not fit.
bool overflowed(std::string_view shown);

// Stores what a field shows into its variable through the ordinary assignment conversions:
// text pictures store the text, the others the number readNumber gives.  Two cases leave the
// variable as it is, because its value already shows exactly this text: a date variable whose
// day number formats to the same text (a date outside the two-digit-year window keeps its
// century), and asterisks (a value too large to show is not replaced by 0).
void store(const Picture& p, std::string_view shown, const VarRef& var);

// ---- Typing digits ------------------------------------------------------------------------

// What a key did in a numeric, date or telephone entry field.
enum class Outcome : std::uint8_t {
    Handled,   // the key acted (the text or the cursor may have changed)
    Beep,      // the key has no function here or a move went past an end: sound and ignore
    Complete,  // "+" / "-" (or keypad plus / minus) in a number field: the sign is set in
               // text(); complete the field forwards as Enter does
    Pass,      // Enter, Down, Esc, Up: the entry cycle's own keys, not the editor's
};

// Edits the shown text of a numeric, date or telephone field with the digit-entry keys.  The
// text is always what the field shows; store() of text() gives the value.  The cursor is an
// offset within the field and always stands on a digit position.
//
// Insert mode in a number field is calculator entry on the units digit (the first decimal
// when there are no integer positions).  In a date or telephone field, insert mode puts a
// digit in at the cursor within its group of digits, the group's later digits moving right
// and its last one dropping off.
class DigitEditor {
  public:
    DigitEditor(const Picture& p, std::string shown, bool insertMode);

    Outcome key(int code);

    const std::string& text() const { return text_; }
    int cursor() const { return cursor_; }
    bool insertMode() const { return insert_; }
    // Whether the text differs from the text the field had on arrival.
    bool changed() const { return text_ != original_; }

  private:
    int startPos() const;  // where Home goes in the current mode
    int firstDigitPos() const;
    int lastDigitPos() const;
    int nextDigitPos(int from) const;  // -1 when none
    int prevDigitPos(int from) const;  // -1 when none
    int groupStart(int pos) const;
    int groupEnd(int pos) const;  // last digit position of the group
    int unitsPos() const;         // numbers: the units digit, -1 without integer positions
    bool calculator() const;      // insert-mode number entry at the insert start position
    void zeroAll();
    void render();
    void edited();

    Outcome typeDigit(int d);
    Outcome typeLiteral(char c);
    Outcome backspace();
    Outcome del();
    Outcome complete(bool negative);

    Picture pic_;
    std::string original_;
    std::string text_;
    std::array<std::uint8_t, Picture::kMaxPattern> digits_{};  // by position; 0 off digits
    bool negative_ = false;
    bool insert_ = false;
    int cursor_ = 0;
    bool fresh_ = true;     // no edit yet: the first calculator digit clears the value
    bool crossed_ = false;  // the last digit typed carried the cursor over literals
};

}  // namespace tv::pic
