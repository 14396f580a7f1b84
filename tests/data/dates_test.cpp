/*
 * Checks the conversion between dates and day numbers with known values, a walk over every day
 * from 1801 to 2099, and today's date. dayNumber takes month, day, year and gives -1 for a date it
 * refuses.
 */
#include "data/dates.h"

#include <gtest/gtest.h>

using namespace tv;

TEST(Dates, KnownDayNumbers) {
    EXPECT_EQ(dayNumber(1, 1, 1801), 4);
    // January has 31 days: 4 + 31 = 35.
    EXPECT_EQ(dayNumber(2, 1, 1801), 35);
    EXPECT_EQ(dayNumber(3, 1, 1900), dayNumber(2, 28, 1900) + 1);
    EXPECT_EQ(dayNumber(2, 29, 1900), -1);
    EXPECT_EQ(dayNumber(2, 29, 2000), dayNumber(2, 28, 2000) + 1);
    EXPECT_EQ(dayNumber(5, 1, 89), dayNumber(5, 1, 1989));
    EXPECT_EQ(dayNumber(12, 31, 1800), -1);
    EXPECT_EQ(dayNumber(1, 1, 2100), -1);
    EXPECT_EQ(dayNumber(13, 1, 2000), -1);
    EXPECT_EQ(dayNumber(4, 31, 2000), -1);
}

// Every day from 1801 to 2099 is one more than the day before, and converts back.
TEST(Dates, ConsecutiveAndReversibleOverTheWholeRange) {
    std::int32_t expect = 4;
    for (int y = 1801; y <= 2099; ++y)
        for (int m = 1; m <= 12; ++m)
            for (int d = 1; d <= 31; ++d) {
                std::int32_t n = dayNumber(m, d, y);
                // Skips days the month lacks without advancing expect.
                if (n < 0) continue;
                ASSERT_EQ(n, expect) << m << "/" << d << "/" << y;
                int mm, dd, yy;
                ASSERT_TRUE(dateOfDay(n, mm, dd, yy));
                ASSERT_EQ(mm * 10000 + dd * 100 + (yy - 1800), m * 10000 + d * 100 + (y - 1800));
                ++expect;
            }
    int m, d, y;
    EXPECT_FALSE(dateOfDay(0, m, d, y));
    // expect is now one past the last day of 2099, so both edges are refused.
    EXPECT_FALSE(dateOfDay(expect, m, d, y));
}

TEST(Dates, TodayIsAValidDay) {
    int m, d, y;
    EXPECT_TRUE(dateOfDay(today(), m, d, y));
}
