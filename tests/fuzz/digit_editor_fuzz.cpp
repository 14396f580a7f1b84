// libFuzzer target: the digit editor under any sequence of keys, in a number picture (one of
// the system's or one made from the input), the date or the telephone picture.  After every
// key: the text is the field's width, the cursor stands on a digit position, only the entry
// cycle's own keys pass, and once the text has been drawn by the editor it is what the
// picture shows for the value it reads back as (digits and blanks at the digit positions, the
// literals in place, the same characters when the value is shown again).
//
// Input: [picture...][start: 0 a shown value, 1 raw characters][insert mode][keys...].
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "fuzz_picture.h"
#include "platform/base/keys.h"
#include "platform/picture/picture.h"

namespace {

using namespace tv;
using namespace tv::pic;
using tv::fuzz::Input;

void check(bool ok, const std::string& what) {
    if (!ok) fuzz::fail("digit_editor_fuzz", what);
}

const Picture kPictures[] = {kNumber3,  kNumber10,    kNumber11,    kQuantity11,
                             kNumber14, kTaxAmount12, kPercentage5, kRate5,
                             kFactor6,  kDate8,       kPhone13};

// The keys the editor knows, the entry cycle's own, and a few it does not.
const int kKeys[] = {'0',
                     '1',
                     '2',
                     '3',
                     '4',
                     '5',
                     '6',
                     '7',
                     '8',
                     '9',
                     ' ',
                     '.',
                     '/',
                     '(',
                     ')',
                     '-',
                     '+',
                     key::KeypadPlus,
                     key::KeypadMinus,
                     key::Left,
                     key::Right,
                     key::Home,
                     key::End,
                     key::Ins,
                     key::Tab,
                     key::ShiftTab,
                     key::Backspace,
                     key::Del,
                     key::CtrlHome,
                     key::CtrlEnd,
                     key::Enter,
                     key::Esc,
                     key::Up,
                     key::Down,
                     'a',
                     key::PgUp,
                     key::F1,
                     ',',
                     key::CtrlEnter};

bool passes(int k) {
    return k == key::Enter || k == key::Down || k == key::Esc || k == key::Up;
}

// The keys after which the editor has drawn the text from its digits.
bool draws(int k, Outcome o) {
    if (o == Outcome::Complete) return true;
    if (o != Outcome::Handled) return false;
    return (k >= '0' && k <= '9') || k == ' ' || k == key::Backspace || k == key::Del ||
           k == key::CtrlHome || k == key::CtrlEnd;
}

std::string where(const Picture& p, const DigitEditor& e) {
    return " (picture \"" + std::string(p.patternText()) + "\", text \"" + e.text() +
           "\", cursor " + std::to_string(e.cursor()) + ")";
}

// The text is one the picture shows.
void wellFormed(const Picture& p, const DigitEditor& e) {
    const std::string& t = e.text();
    const bool blank = t.find_first_not_of(' ') == std::string::npos;
    for (int i = 0; i < p.width; ++i) {
        const char c = t[static_cast<std::size_t>(i)];
        if (p.isDigitPos(i))
            check(c == ' ' || (c >= '0' && c <= '9'), "not a digit" + where(p, e));
        else if (p.isSignPos(i))
            check(c == ' ' || c == '-', "not a sign" + where(p, e));
        else if (p.at(i) == ',')
            check(c == ',' || c == ' ', "not a comma" + where(p, e));
        else
            check(c == p.at(i) || blank, "a literal changed" + where(p, e));
    }
    switch (p.kind) {
        case Kind::Number: {
            const double v = readNumber(p, t);
            if (p.digitCount() <= 14)
                check(formatNumber(p, v) == t,
                      "shows \"" + formatNumber(p, v) + "\" for its value" + where(p, e));
            break;
        }
        case Kind::Date: {
            const std::int32_t day = readDate(t);
            if (day == 0) check(t == "  /  /  ", "no date, not blank" + where(p, e));
            if (day > 0) check(formatDate(day) == t, "the date shows otherwise" + where(p, e));
            break;
        }
        case Kind::Phone:
            check(formatPhone(readNumber(p, t)) == t, "the number shows otherwise" + where(p, e));
            break;
        case Kind::Text:
            break;
    }
}

bool picture(Input& in, Picture& p) {
    const std::uint8_t sel = in.byte();
    if (sel < 192) {
        p = kPictures[sel % std::size(kPictures)];
        return true;
    }
    return tv::fuzz::patternPicture(in, (sel & 1) != 0, p);
}

std::vector<std::string> seeds() {
    using namespace std::string_literals;
    // By their places in kKeys.
    const std::string keys[] = {
        "\x00\x00\x01\x02\x03\x0b\x04\x05"s,  // digits, the point, more digits
        "\x01\x02\x0c\x03\x04\x0c\x05\x06"s,  // digits and slashes
        "\x1a\x1b\x05\x05\x15\x14\x1c\x1d"s,  // Backspace, Del, Home, Right, Ctrl-Home, Ctrl-End
        "\x17\x09\x18\x01\x19\x02\x1a\x10"s,  // Ins, Tab, Shift-Tab, Backspace, '+'
        "\x0f\x12\x11\x1e\x24\x25\x26\x22"s,  // '-', the keypad signs, Enter, ...
    };
    std::vector<std::string> s;
    for (char pic = 0; pic < 11; ++pic)
        for (const std::string& k : keys)
            for (const char insert : {'\0', '\1'}) {
                std::string seed{pic, static_cast<char>(pic % 2), insert};
                if (pic % 2 == 0) seed += "\x10\x27\x00\x00\x02"s;  // 10000 / 100
                s.push_back(seed + k);
            }
    // a pattern of the input's: "zz,z90.00-"
    s.push_back(
        "\xc1\x09\x00\x01\x06\x00\x03\x04\x05\x04\x04\x07\x00\x00\x00\x00\x00\x00\x01"s
        "\x03\x04\x0b\x05"s);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tv::fuzz::writeSeedsIfAsked(seeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    Picture p;
    if (!picture(in, p)) return 0;
    const bool raw = in.byte() & 1;
    const bool insert = in.byte() & 1;
    std::string start;
    if (raw) {
        start = in.text(static_cast<std::size_t>(p.width));
    } else if (p.kind == Kind::Number) {
        start = formatNumber(p, static_cast<double>(static_cast<std::int32_t>(in.u32())) /
                                    std::pow(10.0, in.byte() % 8));
    } else if (p.kind == Kind::Date) {
        start = formatDate(static_cast<std::int32_t>(in.u32() % 80000));
    } else {
        start = formatPhone(static_cast<double>(in.u64() % 10000000000ull));
    }
    DigitEditor e(p, start, insert);
    std::string original = start;  // as the field had it on arrival
    original.resize(static_cast<std::size_t>(p.width), ' ');
    // The text the field arrived with is whatever it was given (asterisks, zeros in a blank
    // when zero picture): it is checked once the editor has drawn its own.
    bool drawn = false;
    for (int step = 0; step < 256 && !in.empty(); ++step) {
        const std::uint8_t b = in.byte();
        const int k = b < std::size(kKeys) ? kKeys[b]
                      : b % 64 == 63       ? static_cast<int>(in.u32())
                                           : kKeys[b % std::size(kKeys)];
        const Outcome o = e.key(k);
        check(static_cast<int>(e.text().size()) == p.width, "the text not the width" + where(p, e));
        check(p.isDigitPos(e.cursor()), "the cursor off the digits" + where(p, e));
        check((o == Outcome::Pass) == passes(k),
              "key " + key::name(k) + " passed or not" + where(p, e));
        if (o == Outcome::Complete) {
            check(p.kind == Kind::Number &&
                      (k == '+' || k == '-' || k == key::KeypadPlus || k == key::KeypadMinus),
                  "completed by key " + key::name(k) + where(p, e));
            const double v = readNumber(p, e.text());
            if (k == '+' || k == key::KeypadPlus) check(v >= 0, "'+' left a negative value");
            if (v != 0 && p.signPos >= 0)
                check((v < 0) == (k == '-' || k == key::KeypadMinus), "the sign not set");
        }
        if (k == key::CtrlHome)
            check(readNumber(p, e.text()) == 0, "Ctrl-Home left a value" + where(p, e));
        drawn = drawn || draws(k, o);
        if (drawn) wellFormed(p, e);
        check(e.changed() == (e.text() != original), "changed() is wrong" + where(p, e));
    }
    return 0;
}
