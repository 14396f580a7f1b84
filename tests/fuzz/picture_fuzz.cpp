// libFuzzer target: the picture engine's showing and reading back.  A number is shown through
// a picture (one of the system's, or one made from the input) and read back: the characters
// are exactly the width, the fast route gives what the decimal-text route gives, what
// formatNumberTo says it shows is what readNumber reads, the value read back lies within the
// picture's rounding of the value, and showing it again gives the same characters.  Dates and
// telephone numbers go round the same way, and any text reads back without harm.
//
// Input: [what][picture...][value...], or for a read-back [picture][text].
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "data/dates.h"
#include "fuzz_input.h"
#include "fuzz_picture.h"
#include "platform/picture/picture.h"
#include "platform/picture/render.h"

namespace {

using namespace tv;
using namespace tv::pic;
using tv::fuzz::Input;

constexpr const char* kTarget = "picture_fuzz";

void check(bool ok, const std::string& what) {
    if (!ok) fuzz::fail(kTarget, what);
}

const Picture kSystem[] = {kNumber3,  kNumber10,    kNumber11,    kQuantity11, kNumber12, kNumber13,
                           kNumber14, kTaxAmount12, kPercentage5, kRate5,      kFactor6};

// A number picture: one of the system's, or a pattern from the input; false when the pattern
// is not a number picture.
bool numberPicture(Input& in, Picture& p) {
    const std::uint8_t sel = in.byte();
    if (sel < 128) {
        p = kSystem[sel % std::size(kSystem)];
        return true;
    }
    return tv::fuzz::patternPicture(in, (sel & 1) != 0, p);
}

double pow10(int k) {
    return std::pow(10.0, k);
}

// A value to show: any double, an integer scaled by a power of ten, or a half at the picture's
// last decimal (the rounding's edge).
double valueFor(Input& in, const Picture& p) {
    switch (in.byte() % 4) {
        case 0:
            return in.bits();
        case 1: {
            const auto m = static_cast<std::int64_t>(in.u64()) >> (in.byte() % 64);
            return static_cast<double>(m) / pow10(in.byte() % 24);
        }
        case 2: {
            const auto m = static_cast<std::int32_t>(in.u32());
            return (static_cast<double>(m) * 10 + 5) / pow10(p.decimals + 1);
        }
        default:
            return static_cast<double>(static_cast<std::int8_t>(in.byte()));
    }
}

std::string at(const Picture& p, double v, const std::string& shown) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return " (picture \"" + std::string(p.patternText()) + "\", value " + buf + ", shown \"" +
           shown + "\")";
}

void number(Input& in) {
    Picture p;
    if (!numberPicture(in, p)) return;
    const double v = valueFor(in, p);
    const std::string shown = formatNumber(p, v);
    const std::string where = at(p, v, shown);
    check(static_cast<int>(shown.size()) == p.width, "not the picture's width" + where);
    check(
        shown == detail::formatNumberReference(p, v),
        "not what the decimal text gives: \"" + detail::formatNumberReference(p, v) + "\"" + where);
    std::string direct(static_cast<std::size_t>(p.width), '?');
    const double said = formatNumberTo(p, v, direct.data());
    check(direct == shown, "formatNumberTo shows other characters" + where);
    const double read = readNumber(p, shown);
    check(said == read || (overflowed(shown) && said == 0),
          "formatNumberTo's value is not what reads back" + where);
    if (overflowed(shown)) {
        // Only a value whose integer part (once rounded) has more digits than the picture.
        const double limit = pow10(p.intDigits) - 0.5 * pow10(-p.decimals);
        check(!std::isfinite(v) || std::fabs(v) >= limit * (1 - 1e-13),
              "asterisks for a value that fits" + where);
        return;
    }
    check(std::isfinite(v), "a value that is not a number shown as one" + where);
    check(std::fabs(v) < pow10(p.intDigits) * (1 + 1e-13), "a value too large shown" + where);
    if (v == 0 && p.blankWhenZero)
        check(shown.find_first_not_of(' ') == std::string::npos, "zero not blank" + where);
    for (int i = 0; i < p.width; ++i) {
        const char c = shown[static_cast<std::size_t>(i)];
        if (p.isDigitPos(i))
            check(c == ' ' || (c >= '0' && c <= '9'), "not a digit at a digit position" + where);
        else if (p.isSignPos(i))
            check(c == ' ' || c == '-', "not a sign at the sign position" + where);
        else if (p.at(i) == ',')
            check(c == ',' || c == ' ', "not a comma at the comma's position" + where);
        else
            check(c == p.at(i) || (p.blankWhenZero && c == ' '), "a literal changed" + where);
    }
    // The rounding to the decimals, on the value's 14 significant digits.
    const double expected = p.signPos >= 0 ? v : std::fabs(v);
    const double tolerance = 0.5 * pow10(-p.decimals) * (1 + 1e-12) + 6e-14 * std::fabs(v);
    check(std::fabs(read - expected) <= tolerance, "read back too far from the value" + where);
    if (read != 0) check(std::signbit(read) == std::signbit(expected), "the sign lost" + where);
    // The value read back shows the same characters, when they hold no more digits than the
    // 14 significant ones that showing takes (a non-zero value rounded to zero shows zeros,
    // which blank when zero when shown again).
    if (p.digitCount() <= 14 && !(read == 0 && p.blankWhenZero))
        check(formatNumber(p, read) == shown,
              "shown again as \"" + formatNumber(p, read) + "\"" + where);
}

void date(Input& in) {
    const auto day = static_cast<std::int32_t>(in.u32()) >> (in.byte() % 32);
    const std::string shown = formatDate(day);
    check(shown.size() == 8, "a date not 8 characters");
    int m = 0, d = 0, y = 0;
    if (!dateOfDay(day, m, d, y)) {
        check(shown == "  /  /  ", "an invalid day shown as \"" + shown + "\"");
        check(readDate(shown) == 0, "the blank date does not read as 0");
        return;
    }
    const std::int32_t back = readDate(shown);
    check(back > 0 && formatDate(back) == shown, "the date \"" + shown + "\" does not go round");
    if (y >= 1950 && y <= 2049) check(back == day, "a day in the window read as another");
    check(readNumber(kDate8, shown) == back, "readNumber and readDate differ on a date");
}

void phone(Input& in) {
    const double v = in.byte() & 1 ? in.bits() : static_cast<double>(in.u64() % 20000000000ull);
    const std::string shown = formatPhone(v);
    check(shown.size() == 13, "a telephone number not 13 characters");
    if (!std::isfinite(v) || std::round(std::fabs(v)) > 9999999999.0) {
        check(shown == std::string(13, '*'), "a number too long shown as \"" + shown + "\"");
        return;
    }
    check(readNumber(kPhone13, shown) == std::round(std::fabs(v)),
          "the telephone number \"" + shown + "\" does not read back");
}

void text(Input& in) {
    const int width = in.byte() % 80 + 1;
    const std::string s = in.text(in.byte());
    const std::string shown = formatText(Picture::text(width), s);
    check(static_cast<int>(shown.size()) == width, "a text not its width");
    const std::size_t kept = s.size() < shown.size() ? s.size() : shown.size();
    check(shown.compare(0, kept, s, 0, kept) == 0, "a text changed");
    check(shown.find_first_not_of(' ', kept) == std::string::npos, "a text not blank-padded");
}

// Whatever a field holds reads back without harm; a date reads as 0, -1 or a day that goes
// round.
void readBack(Input& in) {
    Picture p = kDate8;
    const std::uint8_t sel = in.byte();
    if (sel % 4 == 1) p = kPhone13;
    if (sel % 4 == 2) p = Picture::text(20);
    if (sel % 4 == 3 && !numberPicture(in, p)) return;
    const std::string s = in.text(64);
    const double v = readNumber(p, s);
    if (p.kind == Kind::Number) check(!std::isnan(v), "a text read as not a number");
    if (p.kind == Kind::Date) {
        const std::int32_t day = readDate(s);
        check(day >= -1, "a date read below -1");
        if (day > 0) check(readDate(formatDate(day)) == day, "a date read does not go round");
        check(validDate(s) == (day >= 0), "validDate disagrees with readDate");
    }
}

std::vector<std::string> seeds() {
    std::vector<std::string> s;
    for (std::uint8_t pic = 0; pic < 11; ++pic)
        for (double v : {0.0, -5.0, 2.675, 999999.995, 1e300, 0.005, 12345678.9}) {
            std::string seed{'\0', static_cast<char>(pic), '\0'};
            tv::fuzz::putBits(seed, v);
            s.push_back(seed);
        }
    s.push_back(std::string("\0\x81\x0b\x00\x01\x02\x03\x00\x00\x06\x00\x05\x03\x03\x02\x07", 16) +
                std::string("\x02\x01\x00\x00\x00", 5));
    s.push_back(std::string("\x01\x00\x10\x00\x00\x00", 6));
    s.push_back(std::string("\x02\x00\x39\x30\x00\x00\x00\x00\x00\x00", 10));
    s.push_back(std::string("\x03\x20\x10") + "Northgate\r\nSupply");
    s.push_back(std::string("\x04\x00") + "12/31/99");
    s.push_back(std::string("\x04\x03\x05") + "  1,234.5- ");
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tv::fuzz::writeSeedsIfAsked(seeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    switch (in.byte() % 5) {
        case 0:
            number(in);
            break;
        case 1:
            date(in);
            break;
        case 2:
            phone(in);
            break;
        case 3:
            text(in);
            break;
        default:
            readBack(in);
            break;
    }
    return 0;
}
