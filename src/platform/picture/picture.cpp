#include "platform/picture/picture.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "data/dates.h"
#include "platform/picture/render.h"

namespace tv::pic {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string detail::renderDigits(const Picture& p, const std::uint8_t* digits, bool negative) {
    std::string out(static_cast<std::size_t>(p.width), ' ');
    bool any = false;
    for (int i = 0; i < p.width; ++i)
        if (p.isDigitPos(i) && digits[i] != 0) any = true;
    if (p.kind == Kind::Number && p.blankWhenZero && !any) return out;
    if (p.kind == Kind::Date && !any) return formatDate(0);  // no date: blanks and slashes
    bool seen = false;  // a digit that shows stands to the left
    for (int i = 0; i < p.width; ++i) {
        char c = p.at(i);
        auto& o = out[static_cast<std::size_t>(i)];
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

std::string formatNumber(const Picture& p, double v) {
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
    std::string out = detail::renderDigits(p, digits.data(), v < 0);
    // A value that is not zero but rounds to zero shows zero digits, not blanks.
    if (p.blankWhenZero && v != 0 && out.find_first_not_of(' ') == std::string::npos) {
        std::array<std::uint8_t, Picture::kMaxPattern> none{};
        Picture q = p;
        q.blankWhenZero = false;
        out = detail::renderDigits(q, none.data(), false);
    }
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
