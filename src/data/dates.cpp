/*
 * Turns calendar dates into day numbers and back by arithmetic. dateOfDay inverts dayNumber by
 * guessing a year and stepping with dayNumber itself until the guess fits, so both directions keep
 * the same calendar rules.
 */
#include "data/dates.h"

#include <ctime>

namespace tv {

namespace {
constexpr int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
bool leap(int y) {
    return y % 4 == 0 && y != 1900;
}  // within 1801-2099
int monthLength(int m, int y) {
    static constexpr int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && leap(y)) ? 29 : len[m - 1];
}
}  // namespace

std::int32_t dayNumber(int m, int d, int y) {
    if (y < 100) y += 1900;
    if (y < 1801 || y > 2099 || m < 1 || m > 12 || d < 1 || d > monthLength(m, y)) return -1;
    // The division drops the fraction, so a leap day counts from the following year: 1804 starts
    // from 3 * 1461 / 4 = 1095, 1805 from 1461.
    std::int32_t n = (y - 1801) * 1461 / 4 + kBefore[m - 1] + d + 3;
    // The quarter-day count gave 1900 a leap day that it lacks.
    if (y > 1900) n -= 1;
    if (m > 2 && leap(y)) n += 1;
    return n;
}

bool dateOfDay(std::int32_t n, int& m, int& d, int& y) {
    if (n < 4 || n > dayNumber(12, 31, 2099)) return false;
    // Estimate the year from the average length, then correct.
    int yy = 1801 + static_cast<int>((n - 4) * 4 / 1461);
    if (yy > 2099) yy = 2099;
    while (yy > 1801 && dayNumber(1, 1, yy) > n) --yy;
    while (yy < 2099 && dayNumber(1, 1, yy + 1) <= n) ++yy;
    int mm = 12;
    while (mm > 1 && dayNumber(mm, 1, yy) > n) --mm;
    m = mm;
    d = n - dayNumber(mm, 1, yy) + 1;
    y = yy;
    return true;
}

std::int32_t today() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return dayNumber(tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
}

}  // namespace tv
