#include "platform/picture/picture.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "data/dates.h"
#include "platform/picture/render.h"

namespace tv::pic {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

void detail::renderDigitsTo(const Picture& p, const std::uint8_t* digits, bool negative,
                            char* out) {
    bool any = false;
    for (int i = 0; i < p.width; ++i)
        if (p.isDigitPos(i) && digits[i] != 0) any = true;
    if ((p.kind == Kind::Number && p.blankWhenZero && !any) || (p.kind == Kind::Date && !any)) {
        const char* blank = p.kind == Kind::Date ? "  /  /  " : nullptr;  // no date
        for (int i = 0; i < p.width; ++i) out[i] = blank && i < 8 ? blank[i] : ' ';
        return;
    }
    bool seen = false;  // a digit that shows stands to the left
    for (int i = 0; i < p.width; ++i) {
        char c = p.at(i);
        char& o = out[i];
        if (p.isDigitPos(i)) {
            int d = digits[i];
            if (c == 'z' && !seen && d == 0) {
                o = ' ';
            } else {
                o = static_cast<char>('0' + d);
                seen = true;
            }
        } else if (p.isSignPos(i)) {
            o = (negative && any) ? '-' : ' ';
        } else if (c == ',') {
            o = seen ? ',' : ' ';
        } else {
            o = c;
        }
    }
}

std::string detail::renderDigits(const Picture& p, const std::uint8_t* digits, bool negative) {
    std::string out(static_cast<std::size_t>(p.width), ' ');
    renderDigitsTo(p, digits, negative, out.data());
    return out;
}

namespace {

// The digits of |v| rounded to `decimals`, most significant first, with no leading zeros in
// the integer part (but at least one integer digit).  Returns false when v is not finite or
// has more than `maxInt` integer digits.
bool decimalDigits(double v, int decimals, int maxInt, std::string& intPart, std::string& frac) {
    if (!std::isfinite(v)) return false;
    double a = std::fabs(v);
    intPart = "0";
    frac.assign(static_cast<std::size_t>(decimals), '0');
    if (a == 0) return true;
    // 14 significant digits as decimal text: d.ddddddddddddde+xx (to_chars gives exactly the
    // digits of printf's %.13e, without the locale and at a fraction of the cost).
    char buf[40];
    const auto res = std::to_chars(buf, buf + sizeof buf - 1, a, std::chars_format::scientific, 13);
    *res.ptr = '\0';
    int mant[14];
    int k = 0;
    const char* s = buf;
    for (; *s && *s != 'e'; ++s)
        if (isDigit(*s) && k < 14) mant[k++] = *s - '0';
    int exp = (*s == 'e') ? std::atoi(s + 1) : 0;
    if (exp >= maxInt + 1)
        return false;            // more integer digits than positions, even before rounding
    auto digitAt = [&](int w) {  // the digit of weight 10^w
        int i = exp - w;
        return (i >= 0 && i < 14) ? mant[i] : 0;
    };
    int top = exp > 0 ? exp : 0;
    std::vector<int> d;
    for (int w = top; w >= -decimals; --w) d.push_back(digitAt(w));
    if (digitAt(-decimals - 1) >= 5) {  // half away from zero on the magnitude
        int i = static_cast<int>(d.size()) - 1;
        while (i >= 0 && d[static_cast<std::size_t>(i)] == 9) d[static_cast<std::size_t>(i--)] = 0;
        if (i >= 0)
            ++d[static_cast<std::size_t>(i)];
        else
            d.insert(d.begin(), 1);
    }
    std::size_t nInt = d.size() - static_cast<std::size_t>(decimals);
    std::size_t first = 0;
    while (first + 1 < nInt && d[first] == 0) ++first;
    intPart.clear();
    for (std::size_t i = first; i < nInt; ++i) intPart += static_cast<char>('0' + d[i]);
    for (std::size_t i = 0; i < static_cast<std::size_t>(decimals); ++i)
        frac[i] = static_cast<char>('0' + d[nInt + i]);
    int significant = (intPart == "0") ? 0 : static_cast<int>(intPart.size());
    return significant <= maxInt;
}

}  // namespace

std::string formatText(const Picture& p, std::string_view s) {
    std::string out(static_cast<std::size_t>(p.width), ' ');
    for (std::size_t i = 0; i < out.size() && i < s.size(); ++i) out[i] = s[i];
    return out;
}

std::string detail::formatNumberReference(const Picture& p, double v) {
    if (p.kind != Kind::Number) return std::string(static_cast<std::size_t>(p.width), ' ');
    const std::string stars(static_cast<std::size_t>(p.width), '*');
    std::string ip, fp;
    if (!decimalDigits(v, p.decimals, p.intDigits, ip, fp)) return stars;
    if (v == 0 && p.blankWhenZero) return std::string(static_cast<std::size_t>(p.width), ' ');
    std::array<std::uint8_t, Picture::kMaxPattern> digits{};
    // Integer digits fill the integer positions from the right, decimals from the left.
    int k = static_cast<int>(ip.size()) - 1;
    for (int i = (p.pointPos >= 0 ? p.pointPos : p.width) - 1; i >= 0; --i) {
        if (!p.isDigitPos(i)) continue;
        digits[static_cast<std::size_t>(i)] =
            k >= 0 ? static_cast<std::uint8_t>(ip[static_cast<std::size_t>(k--)] - '0') : 0;
    }
    if (p.pointPos >= 0) {
        std::size_t j = 0;
        for (int i = p.pointPos + 1; i < p.width; ++i)
            if (p.isDigitPos(i))
                digits[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(fp[j++] - '0');
    }
    std::string out = renderDigits(p, digits.data(), v < 0);
    // A value that is not zero but rounds to zero shows zero digits, not blanks.
    if (p.blankWhenZero && v != 0 && out.find_first_not_of(' ') == std::string::npos) {
        std::array<std::uint8_t, Picture::kMaxPattern> none{};
        Picture q = p;
        q.blankWhenZero = false;
        out = renderDigits(q, none.data(), false);
    }
    return out;
}

namespace {

// Powers of ten: exact as 64-bit integers up to 10^19, as 128-bit ones up to 10^22.
constexpr std::uint64_t kPow10[20] = {1ull,
                                      10ull,
                                      100ull,
                                      1000ull,
                                      10000ull,
                                      100000ull,
                                      1000000ull,
                                      10000000ull,
                                      100000000ull,
                                      1000000000ull,
                                      10000000000ull,
                                      100000000000ull,
                                      1000000000000ull,
                                      10000000000000ull,
                                      100000000000000ull,
                                      1000000000000000ull,
                                      10000000000000000ull,
                                      100000000000000000ull,
                                      1000000000000000000ull,
                                      10000000000000000000ull};

// 128-bit integers (a compiler extension of GCC and Clang).
__extension__ typedef unsigned __int128 Wide;

Wide pow10Wide(int k) {
    return k < 20 ? kPow10[k] : static_cast<Wide>(kPow10[19]) * kPow10[k - 19];
}

// What decimalDigits gives, without decimal text: |v| written with 14 significant digits
// (rounded half to even on the exact binary value, as to_chars does), then that rounded half
// away from zero to `decimals`, as a count `units` of 10^-decimals.  `overflow` when the
// integer part does not fit in `maxInt` digits.  False when v lies outside the range where
// the arithmetic is exact (1e-9 <= |v| < 1e14): the caller then takes the text route.
bool decimalUnits(double v, int decimals, int maxInt, std::uint64_t& units, bool& overflow) {
    units = 0;
    overflow = false;
    const double a = std::fabs(v);
    if (a == 0) return true;
    if (!(a >= 1e-9 && a < 1e14)) return false;
    if (decimals <= 16) {
        // Most values: |v| * 10^decimals, computed in doubles, lies far enough from a half
        // that neither its 14-digit text (within 5e-14 of it, relatively) nor the product's
        // rounding could take it across: it rounds as the text does.
        constexpr double kTens[17] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7, 1e8,
                                      1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};
        const double t = a * kTens[decimals];
        if (t < 1e13) {
            const auto whole = static_cast<std::uint64_t>(t);
            const double off = t - static_cast<double>(whole) - 0.5;
            // Exactly a half in doubles: the 14-digit text (of no more than 14 digits, and
            // closer than the product's rounding) is that half, which rounds up.
            if (std::fabs(off) > 1e-13 * t || off == 0) {
                units = whole + (off >= 0 ? 1 : 0);
                overflow = units / kPow10[decimals] >= kPow10[maxInt];
                return true;
            }
        }
    }
    std::uint64_t bits = 0;
    std::memcpy(&bits, &a, sizeof bits);
    // A normal double: a = m * 2^(ex-53) exactly, with 2^52 <= m < 2^53.
    const std::uint64_t m = (bits & ((1ull << 52) - 1)) | (1ull << 52);
    const int ex = static_cast<int>(bits >> 52) - 1022;
    const int s = 53 - ex;  // 6 .. 83
    // The decimal exponent e of the 14-digit mantissa: 10^13 <= a * 10^(13-e) < 10^14.
    // 2^(ex-1) <= a < 2^ex: e is floor((ex-1) log10 2) or one more, tried in turn below.
    int e = ((ex - 1) * 78913) >> 18;
    if (e >= 0 && e < 19 && a >= static_cast<double>(kPow10[e + 1])) ++e;  // exact powers
    constexpr std::uint64_t kLow = 10000000000000ull, kHigh = 100000000000000ull;
    Wide f = 0, rem = 0;
    const Wide mask = (static_cast<Wide>(1) << s) - 1;
    for (int tries = 0;; ++tries) {
        const int k = 13 - e;
        if (k < 0 || k > 22 || tries > 3) return false;
        const Wide prod = static_cast<Wide>(m) * pow10Wide(k);
        f = prod >> s;
        rem = prod & mask;
        if (f >= kHigh) {
            ++e;
        } else if (f < kLow) {
            --e;
        } else {
            break;
        }
    }
    const Wide half = static_cast<Wide>(1) << (s - 1);
    if (rem > half || (rem == half && (f & 1) != 0)) ++f;
    if (f == kHigh) f = kLow, ++e;
    if (e >= maxInt + 1) {  // more integer digits than positions, even before rounding
        overflow = true;
        return true;
    }
    const auto n = static_cast<std::uint64_t>(f);  // 14 digits, the first of weight 10^e
    const int keep = e + decimals + 1;             // of them, those of weight >= 10^-decimals
    if (keep >= 14) {
        units = n * kPow10[keep - 14];
    } else if (keep >= 0) {
        units = n / kPow10[14 - keep];
        if ((n / kPow10[13 - keep]) % 10 >= 5) ++units;  // half away from zero
    }
    if (units / kPow10[decimals] >= kPow10[maxInt]) overflow = true;
    return true;
}

// Shows units (of 10^-decimals) through any number pattern, as renderDigits does.
void renderGeneral(const Picture& p, std::uint64_t units, char sign, char* out) {
    const int w = p.width;
    const char* pat = p.pattern.data();
    const auto isDigit = [](char c) { return c == 'z' || c == '9' || c == '0'; };
    const int intEnd = p.pointPos >= 0 ? p.pointPos : w;
    char digits[Picture::kMaxPattern];
    std::uint64_t ip = units / kPow10[p.decimals], fp = units % kPow10[p.decimals];
    for (int i = intEnd - 1; i >= 0; --i)
        if (isDigit(pat[i])) digits[i] = static_cast<char>(ip % 10), ip /= 10;
    for (int i = w - 1; i > intEnd; --i)
        if (isDigit(pat[i])) digits[i] = static_cast<char>(fp % 10), fp /= 10;
    // As renderDigits shows them; a value that is not zero but rounds to zero shows its zero
    // digits even in a blank-when-zero picture.
    bool seen = false;  // a digit that shows stands to the left
    for (int i = 0; i < w; ++i) {
        const char c = pat[i];
        if (isDigit(c)) {
            if (c == 'z' && !seen && digits[i] == 0) {
                out[i] = ' ';
            } else {
                out[i] = static_cast<char>('0' + digits[i]);
                seen = true;
            }
        } else if (i == p.signPos) {
            out[i] = sign;
        } else if (c == ',') {
            out[i] = seen ? ',' : ' ';
        } else {
            out[i] = c;
        }
    }
}

}  // namespace

double formatNumberTo(const Picture& p, double v, char* out) {
    const int w = p.width;
    std::uint64_t units = 0;
    bool overflow = false;
    if (p.kind != Kind::Number || p.decimals > 16 || p.intDigits > 17 || !std::isfinite(v) ||
        !decimalUnits(v, p.decimals, p.intDigits, units, overflow)) {
        const std::string shown =
            p.kind == Kind::Number ? detail::formatNumberReference(p, v) : formatNumber(p, v);
        std::memcpy(out, shown.data(), static_cast<std::size_t>(w));
        return readNumber(p, shown);
    }
    if (overflow) {
        std::memset(out, '*', static_cast<std::size_t>(w));
        return 0;
    }
    if (v == 0 && p.blankWhenZero) {
        std::memset(out, ' ', static_cast<std::size_t>(w));
        return 0;
    }
    const char sign = v < 0 && units != 0 ? '-' : ' ';
    if (p.plainDigits) {
        // A value that is not zero but rounds to zero shows its zero digits, even in a
        // blank-when-zero picture.
        std::memset(out, ' ', static_cast<std::size_t>(w));
        std::uint64_t ip = units / kPow10[p.decimals], fp = units % kPow10[p.decimals];
        const int last = p.signPos >= 0 ? p.signPos - 1 : w - 1;
        if (p.pointPos >= 0) {
            out[p.pointPos] = '.';
            for (int i = last; i > p.pointPos; --i)
                out[i] = static_cast<char>('0' + fp % 10), fp /= 10;
        }
        if (p.intDigits > 0) {
            int i = p.pointPos >= 0 ? p.pointPos - 1 : last;
            do {
                out[i--] = static_cast<char>('0' + ip % 10);
                ip /= 10;
            } while (ip != 0);
        }
        if (p.signPos >= 0) out[p.signPos] = sign;
    } else {
        renderGeneral(p, units, sign, out);
    }
    if (units == 0) return 0;

    if (units >= (1ull << 53))
        return readNumber(p, std::string_view(out, static_cast<std::size_t>(w)));
    // The shown decimal text read back: units / 10^decimals, both exact, rounds as strtod does.
    const double shown = static_cast<double>(units) / static_cast<double>(kPow10[p.decimals]);
    return v < 0 && p.signPos >= 0 ? -shown : shown;
}

std::string formatNumber(const Picture& p, double v) {
    if (p.kind != Kind::Number) return std::string(static_cast<std::size_t>(p.width), ' ');
    std::string out(static_cast<std::size_t>(p.width), ' ');
    formatNumberTo(p, v, out.data());
    return out;
}

std::string formatDate(std::int32_t dayNo) {
    int m = 0, d = 0, y = 0;
    if (!dateOfDay(dayNo, m, d, y)) return "  /  /  ";
    const auto digit = [](int v) { return static_cast<char>('0' + v); };
    const int yy = y % 100;
    return {m < 10 ? ' ' : '1', digit(m % 10), '/', digit(d / 10), digit(d % 10), '/',
            digit(yy / 10),     digit(yy % 10)};
}

std::string formatPhone(double v) {
    if (!std::isfinite(v)) return std::string(13, '*');
    double a = std::round(std::fabs(v));
    if (a > 9999999999.0) return std::string(13, '*');
    auto n = static_cast<long long>(a);
    std::string out = "(000)000-0000";
    for (int i = 12; i >= 0 && n > 0; --i) {  // the digits from the right, past the literals
        if (out[static_cast<std::size_t>(i)] != '0') continue;
        out[static_cast<std::size_t>(i)] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    return out;
}

std::string format(const Picture& p, const VarRef& var) {
    switch (p.kind) {
        case Kind::Text:
            return formatText(p, var.valid() ? var.text() : std::string());
        case Kind::Number:
            return formatNumber(p, var.valid() ? var.number() : 0.0);
        case Kind::Date: {
            double v = var.valid() ? var.number() : 0.0;
            if (!std::isfinite(v) || std::fabs(v) > 1e9) v = 0;
            return formatDate(static_cast<std::int32_t>(std::lround(v)));
        }
        case Kind::Phone:
            return formatPhone(var.valid() ? var.number() : 0.0);
    }
    return {};
}

int windowYear(int yy) {
    return yy < 50 ? 2000 + yy : 1900 + yy;
}

std::int32_t readDate(std::string_view shown) {
    int v[6] = {0, 0, 0, 0, 0, 0};
    static constexpr int pos[6] = {0, 1, 3, 4, 6, 7};
    bool any = false;
    for (int i = 0; i < 6; ++i) {
        auto at = static_cast<std::size_t>(pos[i]);
        char c = at < shown.size() ? shown[at] : ' ';
        if (isDigit(c)) v[i] = c - '0';
        if (v[i] != 0) any = true;
    }
    if (!any) return 0;
    int m = v[0] * 10 + v[1], d = v[2] * 10 + v[3], yy = v[4] * 10 + v[5];
    return dayNumber(m, d, windowYear(yy));
}

bool validDate(std::string_view shown) {
    return readDate(shown) >= 0;
}

bool overflowed(std::string_view shown) {
    return !shown.empty() && shown.find_first_not_of('*') == std::string_view::npos;
}

double readNumber(const Picture& p, std::string_view shown) {
    switch (p.kind) {
        case Kind::Text:
            return textNumber(shown);
        case Kind::Date: {
            std::int32_t n = readDate(shown);
            return n < 0 ? 0 : n;
        }
        case Kind::Phone: {
            double n = 0;
            for (char c : shown)
                if (isDigit(c)) n = n * 10 + (c - '0');
            return n;
        }
        case Kind::Number: {
            std::string t;
            bool neg = false, point = false, digits = false;
            for (char c : shown) {
                if (isDigit(c)) {
                    t += c;
                    digits = true;
                } else if (c == '.' && !point) {
                    t += c;
                    point = true;
                } else if (c == '-') {
                    neg = true;
                }
            }
            if (!digits) return 0;
            double v = std::strtod(t.c_str(), nullptr);
            return neg && v != 0 ? -v : v;
        }
    }
    return 0;
}

void store(const Picture& p, std::string_view shown, const VarRef& var) {
    if (!var.valid()) return;
    switch (p.kind) {
        case Kind::Text:
            var.setText(shown);
            return;
        case Kind::Date:
            if (format(p, var) == shown) return;
            var.setNumber(readNumber(p, shown));
            return;
        case Kind::Number:
        case Kind::Phone:
            if (overflowed(shown)) return;
            var.setNumber(readNumber(p, shown));
            return;
    }
}

}  // namespace tv::pic
