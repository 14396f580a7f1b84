#include "platform/picture/picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "data/dates.h"
#include "platform/picture/render.h"

using namespace tv;
using namespace tv::pic;

namespace {

struct NumberCase {
    const Picture* pic;
    double value;
    const char* shown;
};

// Every number picture of the system, the stated edge cases and the rounding traps: the
// value is rounded on its 14-digit decimal text, not on the binary double.
const NumberCase kNumberCases[] = {
    {&kNumber10, 0, "     0.00 "},
    {&kNumber10, -5, "     5.00-"},
    {&kNumber10, 1000000, "**********"},
    {&kNumber10, -1000000, "**********"},
    {&kNumber10, 999999.994, "999999.99 "},
    {&kNumber10, 999999.995, "**********"},  // rounds up into a seventh integer digit
    {&kNumber10, 2.675, "     2.68 "},
    {&kNumber10, 1.005, "     1.01 "},
    {&kNumber10, 0.005, "     0.01 "},
    {&kNumber10, 0.285, "     0.29 "},
    {&kNumber10, -2.675, "     2.68-"},
    {&kNumber10, 0.1 + 0.2, "     0.30 "},
    {&kNumber10, std::nextafter(0.125, 0.0), "     0.13 "},  // 0.12500000000000 at 14 digits
    {&kNumber10, -0.004, "     0.00 "},                      // no minus once rounded to zero
    {&kNumber10, -0.005, "     0.01-"},
    {&kNumber10, 1e-300, "     0.00 "},
    {&kNumber10, 1e300, "**********"},
    {&kNumber10, std::numeric_limits<double>::quiet_NaN(), "**********"},
    {&kNumber10, std::numeric_limits<double>::infinity(), "**********"},
    {&kNumber11, 10000000, "***********"},
    {&kNumber11, 9999999.99, "9999999.99 "},
    {&kNumber11, -3.5, "      3.50-"},
    {&kQuantity11, 1.0005, "     1.001 "},
    {&kQuantity11, 12.5, "    12.500 "},
    {&kNumber12, 12345678.9, "12345678.90 "},
    {&kNumber13, 123456789.125, "123456789.13 "},
    {&kNumber14, 9999999999.99, "9999999999.99 "},
    {&kNumber14, 9999999999.995, "**************"},
    {&kNumber14, 9999999.995, "  10000000.00 "},
    {&kNumber14, 1234567.8901234567, "   1234567.89 "},
    {&kNumber3, 0, "  0"},
    {&kNumber3, 999, "999"},
    {&kNumber3, 1000, "***"},
    {&kNumber3, 12.5, " 13"},
    {&kNumber3, -12.5, " 13"},  // no sign position: the magnitude
    {&kTaxAmount12, 0, "            "},
    {&kTaxAmount12, 1234.5, "   1,234.50 "},
    {&kTaxAmount12, -1234.5, "   1,234.50-"},
    {&kTaxAmount12, 234.5, "     234.50 "},
    {&kTaxAmount12, 1000, "   1,000.00 "},
    {&kTaxAmount12, 999.999, "   1,000.00 "},
    {&kTaxAmount12, 0.001, "       0.00 "},
    {&kTaxAmount12, 9999999.99, "9999,999.99 "},
    {&kTaxAmount12, 9999999.995, "************"},
    {&kPercentage5, 0, "     "},
    {&kPercentage5, 0.001, " 0.00"},
    {&kPercentage5, -3.5, " 3.50"},
    {&kPercentage5, 7.25, " 7.25"},
    {&kPercentage5, 99.995, "*****"},
    {&kRate5, 0.0825, ".0825"},
    {&kRate5, 0, ".0000"},
    {&kRate5, 0.12345, ".1235"},
    {&kRate5, 0.99995, "*****"},
    {&kRate5, 1, "*****"},
    {&kRate5, -0.05, ".0500"},
    {&kFactor6, 1.25, "1.2500"},
    {&kFactor6, 0, "0.0000"},
    {&kFactor6, 9.99995, "******"},
};

}  // namespace

TEST(PictureNumbers, Table) {
    for (const auto& c : kNumberCases) {
        std::string got = formatNumber(*c.pic, c.value);
        EXPECT_EQ(got, c.shown) << c.pic->patternText() << " " << c.value;
        EXPECT_EQ(got.size(), static_cast<std::size_t>(c.pic->width));
    }
}

TEST(PictureNumbers, PatternsAreParsed) {
    EXPECT_EQ(kNumber10.width, 10);
    EXPECT_EQ(kNumber10.intDigits, 6);
    EXPECT_EQ(kNumber10.decimals, 2);
    EXPECT_EQ(kNumber10.signPos, 9);
    EXPECT_EQ(kTaxAmount12.intDigits, 7);
    EXPECT_TRUE(kTaxAmount12.hasComma);
    EXPECT_EQ(kRate5.intDigits, 0);
    EXPECT_EQ(kRate5.signPos, -1);
    EXPECT_THROW(Picture::number("zz-9"), std::invalid_argument);
    EXPECT_THROW(Picture::number("9.0.0"), std::invalid_argument);
    EXPECT_THROW(Picture::number("."), std::invalid_argument);
    // A 'z' after the point with no digit always shown before it: ".zz" would show 0.05 as
    // ". 5", which reads back as 0.5.
    EXPECT_THROW(Picture::number(".zz"), std::invalid_argument);
    EXPECT_THROW(Picture::number("zz.z0"), std::invalid_argument);
    EXPECT_NO_THROW(Picture::number("z9.0z"));
    EXPECT_NO_THROW(Picture::number(".0z"));
}

// Whatever passes through a picture reads back as the rounded number shown, and showing that
// again gives the same text (a blank-when-zero picture shows the 0 it reads as blanks).
TEST(PictureNumbers, ReadBackIsTheNumberShown) {
    const Picture* pics[] = {&kNumber10, &kQuantity11, &kTaxAmount12, &kPercentage5,
                             &kRate5,    &kFactor6,    &kNumber3};
    for (const Picture* p : pics)
        for (double v = -20.0; v <= 20.0; v += 0.0137) {
            std::string shown = formatNumber(*p, v);
            if (overflowed(shown)) continue;
            double back = readNumber(*p, shown);
            if (!(p->blankWhenZero && back == 0)) {
                EXPECT_EQ(formatNumber(*p, back), shown) << p->patternText() << " " << v;
            }
            const double scale = std::pow(10.0, p->decimals);
            EXPECT_LE(std::fabs(std::fabs(back) - std::fabs(v)), 0.5 / scale + 1e-9);
        }
}

// formatNumber's own routes (a double product far from a half, else exact integer arithmetic)
// against the route by the value's decimal text: the same
// characters and the same number read back, for values of every shape: amounts of cents and
// mills, their products, exact halves at the picture's decimals and at the 14th digit, and
// doubles of any magnitude (the integer route hands the far ones back to the text route).
TEST(PictureNumbers, TheIntegerRouteShowsWhatTheTextRouteShows) {
    static constexpr Picture kWide = Picture::number("zzzzzzzzzzzzzz9-");
    static constexpr Picture kPlain = Picture::number("zz,zz9");
    static constexpr Picture kFine = Picture::number("zzzz9.000000-");
    static constexpr Picture kLeadingZeros = Picture::number("00z9.00-");
    static constexpr Picture kOddDecimals = Picture::number("z9.0z");
    const Picture* pics[] = {&kNumber3,     &kNumber10, &kNumber11,     &kQuantity11,
                             &kNumber12,    &kNumber13, &kNumber14,     &kTaxAmount12,
                             &kPercentage5, &kRate5,    &kFactor6,      &kWide,
                             &kPlain,       &kFine,     &kLeadingZeros, &kOddDecimals};
    // Both renderings of the digits are crossed: the plain one and the one for any pattern.
    for (const Picture* p : {&kNumber3, &kNumber12, &kPercentage5, &kRate5, &kFactor6, &kFine})
        EXPECT_TRUE(p->plainDigits) << p->patternText();
    for (const Picture* p : {&kTaxAmount12, &kPlain, &kLeadingZeros, &kOddDecimals})
        EXPECT_FALSE(p->plainDigits) << p->patternText();
    std::uint64_t seed = 88172645463325252ull;
    auto next = [&seed] {  // xorshift64
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return seed;
    };
    auto uniform = [&next] { return static_cast<double>(next() >> 11) * 0x1p-53; };
    const auto shape = [&](int kind) -> double {
        const double sign = (next() & 1) ? -1.0 : 1.0;
        const int digits = static_cast<int>(next() % 12);
        const double scaled = std::floor(uniform() * std::pow(10.0, digits));
        switch (kind) {
            case 0:  // an amount of cents or mills
                return sign * scaled / ((next() & 1) ? 100 : 1000);
            case 1:  // a quantity times a price, as an extension is computed
                return sign * (std::floor(uniform() * 1e5) / 1000) *
                       (std::floor(uniform() * 1e7) / 100);
            case 2:  // a half at a few decimals, or at the 14th significant digit
                switch (next() % 4) {
                    case 3:  // an exact half at two decimals (eighths), as qty x price gives
                        return sign * (std::floor(uniform() * 1e6) +
                                       static_cast<double>(2 * (next() % 4) + 1) / 8);
                    case 0:
                        return sign * (scaled + 0.5) / std::pow(10.0, next() % 7);
                    case 1:  // 14 integer digits and .5
                        return sign * (std::floor(uniform() * 9e13) + 1e13 + 0.5);
                    default:  // 13 integer digits and .25 or .75
                        return sign *
                               (std::floor(uniform() * 9e12) + 1e12 + ((next() & 1) ? 0.25 : 0.75));
                }
            default:  // any magnitude from 1e-12 to 1e17
                return sign * uniform() * std::pow(10.0, static_cast<int>(next() % 30) - 12);
        }
    };
    const double fixed[] = {0.0,
                            -0.0,
                            0.005,
                            0.0049999999999999,
                            0.5,
                            9.995,
                            99999999.995,
                            1e-9,
                            9.99999999999995,
                            99999999999999.5,
                            1e14,
                            2.675,
                            1e300,
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
    for (const Picture* p : pics) {
        std::vector<double> values(std::begin(fixed), std::end(fixed));
        for (int i = 0; i < 4000; ++i) values.push_back(shape(i % 4));
        for (double v : values) {
            const std::string want = detail::formatNumberReference(*p, v);
            std::string got(static_cast<std::size_t>(p->width), '?');
            const double back = formatNumberTo(*p, v, got.data());
            ASSERT_EQ(got, want) << p->patternText() << " " << std::hexfloat << v;
            const double wantBack = readNumber(*p, want);
            ASSERT_TRUE(std::memcmp(&back, &wantBack, sizeof back) == 0)
                << p->patternText() << " " << std::hexfloat << v << " " << back;
        }
    }
}

TEST(PictureNumbers, ReadBack) {
    EXPECT_EQ(readNumber(kNumber10, "     5.00-"), -5);
    EXPECT_EQ(readNumber(kTaxAmount12, "   1,234.50 "), 1234.5);
    EXPECT_EQ(readNumber(kNumber10, "          "), 0);
    EXPECT_EQ(readNumber(kRate5, ".0825"), 0.0825);
    double z = readNumber(kNumber10, "     0.00-");
    EXPECT_EQ(z, 0);
    EXPECT_FALSE(std::signbit(z));
}

TEST(PictureStore, ConvertsToTheVariablesType) {
    double d = 1;
    store(kNumber10, "    12.35-", d);
    EXPECT_EQ(d, -12.35);
    std::int16_t s = 0;
    store(kNumber3, " 42", s);
    EXPECT_EQ(s, 42);
    Str<10> text;
    store(kNumber10, "     2.50 ", text);
    EXPECT_EQ(text, "2.5");
    store(Picture::text(4), "AB  ", text);
    EXPECT_EQ(text, "AB");
    // A value too large to show keeps its value instead of becoming 0.
    double big = 5e9;
    store(kNumber10, formatNumber(kNumber10, big), big);
    EXPECT_EQ(big, 5e9);
}

TEST(PictureText, CutAndPadded) {
    Str<4> s("ABCD");
    EXPECT_EQ(format(Picture::text(2), s), "AB");
    EXPECT_EQ(format(Picture::text(6), s), "ABCD  ");
    std::int32_t n = 12;
    EXPECT_EQ(format(Picture::text(4), n), "12  ");
    EXPECT_EQ(format(kNumber3, n), " 12");
}

TEST(PictureDates, Shown) {
    EXPECT_EQ(formatDate(4), " 1/01/01");
    EXPECT_EQ(formatDate(dayNumber(12, 31, 2099)), "12/31/99");
    EXPECT_EQ(formatDate(dayNumber(12, 31, 2099) + 1), "  /  /  ");
    EXPECT_EQ(formatDate(dayNumber(1, 5, 1989)), " 1/05/89");
    EXPECT_EQ(formatDate(dayNumber(10, 9, 2026)), "10/09/26");
    EXPECT_EQ(formatDate(0), "  /  /  ");
    EXPECT_EQ(formatDate(-7), "  /  /  ");
    std::int32_t day = dayNumber(12, 20, 2026);
    EXPECT_EQ(format(kDate8, day), "12/20/26");
}

// A typed two-digit year falls in a window: 00-49 are 2000-2049, 50-99 are 1950-1999.
TEST(PictureDates, TwoDigitYearWindow) {
    struct {
        const char* shown;
        std::int32_t day;
    } cases[] = {
        {"12/20/26", dayNumber(12, 20, 2026)},
        {" 1/05/89", dayNumber(1, 5, 1989)},
        {" 1/01/00", dayNumber(1, 1, 2000)},
        {"12/31/49", dayNumber(12, 31, 2049)},
        {" 1/01/50", dayNumber(1, 1, 1950)},
        {"12/31/99", dayNumber(12, 31, 1999)},
        {" 2/29/00", dayNumber(2, 29, 2000)},
        {"  /  /  ", 0},
        {"00/00/00", 0},
        {" 0/00/00", 0},
        {" 2/29/01", -1},
        {"13/01/26", -1},
        {" 0/10/26", -1},
        {" 4/31/26", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readDate(c.shown), c.day) << c.shown;
        EXPECT_EQ(validDate(c.shown), c.day >= 0) << c.shown;
    }
    EXPECT_EQ(readNumber(kDate8, "13/01/26"), 0);
}

TEST(PictureDates, StoreKeepsADateThatShowsTheSameText) {
    std::int32_t old = dayNumber(3, 4, 1901);  // outside the window, shows 3/04/01
    std::int32_t v = old;
    store(kDate8, format(kDate8, v), v);
    EXPECT_EQ(v, old);
    store(kDate8, " 3/04/02", v);
    EXPECT_EQ(v, dayNumber(3, 4, 2002));
    store(kDate8, "  /  /  ", v);
    EXPECT_EQ(v, 0);
    v = 99;
    store(kDate8, " 2/30/26", v);  // not a date: stored as no date
    EXPECT_EQ(v, 0);
}

TEST(PictureTelephone, ShownAndReadBack) {
    EXPECT_EQ(formatPhone(5551234567.0), "(555)123-4567");
    EXPECT_EQ(formatPhone(1234567), "(000)123-4567");
    EXPECT_EQ(formatPhone(0), "(000)000-0000");
    EXPECT_EQ(formatPhone(9999999999.0), "(999)999-9999");
    EXPECT_EQ(formatPhone(10000000000.0), "*************");
    Decimal<13> phone;
    phone.value = 5551234567;
    EXPECT_EQ(format(kPhone13, phone), "(555)123-4567");
    phone.value = 0;
    store(kPhone13, "(212)555-0100", phone);
    EXPECT_EQ(phone.value, 2125550100);
    EXPECT_EQ(readNumber(kPhone13, "(000)123-4567"), 1234567);
}
