/*
 * Compares blank-padded text, packs decimal numbers, and converts between text and numbers for
 * VarRef, a typed reference to a variable. VarRef's methods choose by the variable's type: text is
 * copied straight into or out of a string, while the other types pass through a double, with
 * numberText and textNumber as the bridge. Storing reports no failure: what does not fit is cut,
 * rounded or held at a limit.
 */
#include "data/types.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tv {

int compareText(std::string_view a, std::string_view b) {
    // The shorter text counts as filled up with blanks, so "AB" equals "AB  ".
    std::size_t n = a.size() > b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char ca = i < a.size() ? static_cast<unsigned char>(a[i]) : ' ';
        unsigned char cb = i < b.size() ? static_cast<unsigned char>(b[i]) : ' ';
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return 0;
}

// Digits go in from the right, two to a byte, and the sign takes the top bit of the first byte:
// -123 with 3 digits is 81 23. Only the lowest `digits` digits are stored; higher ones are
// dropped.
void packDecimal(std::int64_t v, int digits, std::uint8_t* out) {
    const int width = (digits + 2) / 2;
    const int nibbles = width * 2;  // sign nibble + digits (+ one pad nibble when d is even)
    bool neg = v < 0;
    // Work on the magnitude as unsigned so that the most negative value does not overflow.
    std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    std::memset(out, 0, static_cast<std::size_t>(width));
    for (int i = nibbles - 1; i >= nibbles - digits; --i) {
        auto d = static_cast<std::uint8_t>(mag % 10);
        mag /= 10;
        if (i % 2 == 0)
            out[i / 2] = static_cast<std::uint8_t>(out[i / 2] | (d << 4));
        else
            out[i / 2] = static_cast<std::uint8_t>(out[i / 2] | d);
    }
    if (neg) out[0] = static_cast<std::uint8_t>(out[0] | 0x80);
}

std::int64_t unpackDecimal(const std::uint8_t* in, int digits, bool* ok) {
    const int width = (digits + 2) / 2;
    const int nibbles = width * 2;
    bool good = true;
    std::int64_t mag = 0;
    for (int i = nibbles - digits; i < nibbles; ++i) {
        int d = (i % 2 == 0) ? (in[i / 2] >> 4) : (in[i / 2] & 0x0F);
        if (i == 0) d &= 0x07;  // the sign bit shares the first half-byte
        // A half-byte that is no decimal digit is read as 9, and `ok` tells the caller.
        if (d > 9) {
            good = false;
            d = 9;
        }
        mag = mag * 10 + d;
    }
    if (ok) *ok = good;
    return (in[0] & 0x80) ? -mag : mag;
}

std::string numberText(double v) {
    if (std::isnan(v) || std::isinf(v)) return "0";
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", v);
        // Negative zero passes the whole-number test and would print its sign.
        return std::string(buf) == "-0" ? "0" : buf;
    }
    char buf[64];
    // Fourteen significant digits hide the binary rounding tail: 0.1 + 0.2 gives "0.3".
    std::snprintf(buf, sizeof buf, "%.14g", v);
    return buf;
}

double textNumber(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    std::string t;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) t += s[i++];
    bool digits = false;
    // Reading ends at the first other character, so "12.5 ft" gives 12.5 and "1e3" gives 1.
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) {
        if (s[i] != '.') digits = true;
        t += s[i++];
    }
    if (!digits) return 0;
    return std::strtod(t.c_str(), nullptr);
}

namespace {
template <class T>
T saturate(double v) {
    if (std::isnan(v)) return 0;
    double r = std::round(v);  // half away from zero
    // The limits are tested before the cast, because converting a double outside the range of T is
    // undefined. For a byte, 300 gives 255 and -4 gives 0.
    if (r <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (r >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(r);
}
}  // namespace

std::string VarRef::text() const {
    switch (type) {
        case VarType::String:
            return std::string(static_cast<const char*>(ptr), len);
        default:
            return numberText(number());
    }
}

double VarRef::number() const {
    switch (type) {
        case VarType::String:
            return textNumber(std::string_view(static_cast<const char*>(ptr), len));
        case VarType::Byte:
            return *static_cast<const std::uint8_t*>(ptr);
        case VarType::Short:
            return *static_cast<const std::int16_t*>(ptr);
        case VarType::Long:
            return *static_cast<const std::int32_t*>(ptr);
        case VarType::Real:
            return *static_cast<const double*>(ptr);
        case VarType::Decimal:
            return static_cast<double>(*static_cast<const std::int64_t*>(ptr));
    }
    return 0;
}

// setText and setNumber call each other, but only for a type the other handles itself, so it ends
// after one step.
void VarRef::setText(std::string_view s) const {
    if (type == VarType::String) {
        char* p = static_cast<char*>(ptr);
        // Longer text is cut at the variable's width; shorter text is filled with blanks.
        std::size_t n = s.size() < len ? s.size() : len;
        std::memcpy(p, s.data(), n);
        std::memset(p + n, ' ', len - n);
    } else {
        setNumber(textNumber(s));
    }
}

void VarRef::setNumber(double v) const {
    switch (type) {
        case VarType::String:
            setText(numberText(v));
            break;
        case VarType::Byte:
            *static_cast<std::uint8_t*>(ptr) = saturate<std::uint8_t>(v);
            break;
        case VarType::Short:
            *static_cast<std::int16_t*>(ptr) = saturate<std::int16_t>(v);
            break;
        case VarType::Long:
            *static_cast<std::int32_t*>(ptr) = saturate<std::int32_t>(v);
            break;
        case VarType::Real:
            *static_cast<double*>(ptr) = v;
            break;
        case VarType::Decimal: {
            // The limit is the largest number of decDigits digits, so with 3 digits 1234 is stored
            // as 999.
            double lim = std::pow(10.0, decDigits) - 1;
            double r = std::round(v);
            if (r > lim) r = lim;
            if (r < -lim) r = -lim;
            // NaN passes both comparisons above unchanged, so it is caught here, before the cast.
            if (std::isnan(r)) r = 0;
            *static_cast<std::int64_t*>(ptr) = static_cast<std::int64_t>(r);
            break;
        }
    }
}

}  // namespace tv
