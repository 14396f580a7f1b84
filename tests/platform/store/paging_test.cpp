// The call sequences the browse tables page with, run on the product file: each must leave
// the page and the current record where the table expects them.
#include <string>
#include <vector>

#include "store_fixture.h"

using namespace tv;
using tv::testing::StoreTest;

namespace {

std::string name(int i) {
    return (i < 10 ? "P0" : "P") + std::to_string(i);
}

struct Page {
    std::vector<std::string> rows;
    int bar = 1;
};

// Fill page: the 18 records after the current position, or the last 18.
Page fillPage(std::int32_t target = 0, int bar = 1) {
    Page pg;
    pg.bar = bar;
    SKIP(QTP, 17);
    if (EOF_(QTP)) {
        SET(QTP.PRODNDX);
        SKIP(QTP, -18);
    } else {
        SKIP(QTP, -17);
    }
    for (int row = 1; row <= 18; ++row) {
        if (EOF_(QTP)) break;
        NEXT(QTP);
        EXPECT_EQ(ERRCODE(), 0);
        pg.rows.push_back(QTP.NUMBER.trimmed());
        if (POINTER(QTP) == target) pg.bar = row;
    }
    return pg;
}

std::vector<std::string> names(int from, int to) {
    std::vector<std::string> v;
    for (int i = from; i <= to; ++i) v.push_back(name(i));
    return v;
}

class PagingTest : public StoreTest {
  protected:
    void make(int n) {
        CREATE(QTP);
        for (int i = n; i >= 1; --i) addProduct(name(i).c_str());
    }
    std::string current() {  // read bar record of the bottom row, and back
        SKIP(QTP, -1);
        NEXT(QTP);
        return QTP.NUMBER.trimmed();
    }
};

}  // namespace

TEST_F(PagingTest, PagesThroughThirtyRecords) {
    make(30);
    SET(QTP.PRODNDX);
    EXPECT_EQ(fillPage().rows, names(1, 18));
    EXPECT_EQ(current(), "P18");

    // Down on row 18 reads the next record onto the page.
    EXPECT_FALSE(EOF_(QTP));
    NEXT(QTP);
    EXPECT_EQ(QTP.NUMBER.trimmed(), "P19");  // page now P02..P19

    // Up on row 1: back to the top, one before it, forward to the new bottom.
    SKIP(QTP, -17);
    EXPECT_FALSE(BOF_(QTP));
    PREVIOUS(QTP);
    EXPECT_EQ(QTP.NUMBER.trimmed(), "P01");
    SKIP(QTP, 17);
    EXPECT_EQ(current(), "P18");
    // Up on row 1 of the first page: BOF, nothing moves.
    SKIP(QTP, -17);
    EXPECT_TRUE(BOF_(QTP));
    SKIP(QTP, 17);
    EXPECT_EQ(current(), "P18");

    // PgDn with fewer than 18 records after the page shows the last 18.
    EXPECT_EQ(fillPage().rows, names(13, 30));
    EXPECT_TRUE(EOF_(QTP));
    // PgUp from there: the 18 records before the page, or the first page.
    SKIP(QTP, -17);
    EXPECT_FALSE(BOF_(QTP));
    SKIP(QTP, -19);
    EXPECT_EQ(fillPage().rows, names(1, 18));
    // PgUp on the first page only moves the bar.
    SKIP(QTP, -17);
    EXPECT_TRUE(BOF_(QTP));
    SKIP(QTP, 17);
    EXPECT_EQ(current(), "P18");

    // Read bar record for each row: SKIP back (shown - row + 1), NEXT.
    for (int row = 1; row <= 18; ++row) {
        SKIP(QTP, -(18 - row + 1));
        NEXT(QTP);
        EXPECT_EQ(QTP.NUMBER.trimmed(), name(row));
        SKIP(QTP, 18 - row);  // back to the bottom record
        EXPECT_EQ(current(), "P18");
    }

    // Ctrl-PgDn: the last page, its last row.
    SET(QTP.PRODNDX);
    SKIP(QTP, -18);
    EXPECT_EQ(fillPage().rows, names(13, 30));
}

TEST_F(PagingTest, LocateAndRepositionAfterAWrite) {
    make(30);
    // Locate: the page starts with the first record at or after the text, or is the last page.
    QTP.NUMBER = "p05";
    SET(QTP.PRODNDX, QTP.PRODNDX);
    EOF_(QTP) ? PREVIOUS(QTP) : NEXT(QTP);
    std::int32_t target = POINTER(QTP);
    SKIP(QTP, -1);
    Page pg = fillPage(target);
    EXPECT_EQ(pg.rows, names(5, 22));
    EXPECT_EQ(pg.bar, 1);

    QTP.NUMBER = "P25";
    SET(QTP.PRODNDX, QTP.PRODNDX);
    NEXT(QTP);
    target = POINTER(QTP);
    SKIP(QTP, -1);
    pg = fillPage(target);
    EXPECT_EQ(pg.rows, names(13, 30));
    EXPECT_EQ(pg.bar, 13);

    QTP.NUMBER = "ZZZ";  // beyond the last key: the last page, the bar on the last record
    SET(QTP.PRODNDX, QTP.PRODNDX);
    ASSERT_TRUE(EOF_(QTP));
    PREVIOUS(QTP);
    target = POINTER(QTP);
    SKIP(QTP, -1);
    pg = fillPage(target);
    EXPECT_EQ(pg.rows, names(13, 30));
    EXPECT_EQ(pg.bar, 18);

    // Reposition after an add: the page starts with the new record.
    BLANKREC(QTP);
    QTP.NUMBER = "P07A";
    ADD(QTP);
    target = POINTER(QTP);
    SET(QTP.PRODNDX, QTP.PRODNDX);
    SKIP(QTP, -1);
    pg = fillPage(target);
    ASSERT_FALSE(pg.rows.empty());
    EXPECT_EQ(pg.rows.front(), "P07A");
    EXPECT_EQ(pg.bar, 1);

    // Delete the record on bar row 3 of the page P07A, P08, ...: skip back 3 and refill; the
    // page keeps its first record and row 3 shows the follower.
    SKIP(QTP, -(18 - 3 + 1));
    NEXT(QTP);
    EXPECT_EQ(QTP.NUMBER.trimmed(), "P09");
    DELETE(QTP);
    SKIP(QTP, -3);
    pg = fillPage(0, 3);
    EXPECT_EQ(pg.rows[0], "P07A");
    EXPECT_EQ(pg.rows[2], "P10");
}

TEST_F(PagingTest, ShortAndExactFiles) {
    make(5);
    SET(QTP.PRODNDX);
    Page pg = fillPage();
    EXPECT_EQ(pg.rows, names(1, 5));
    EXPECT_TRUE(EOF_(QTP));
    EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), 5);

    make(18);
    SET(QTP.PRODNDX);
    EXPECT_EQ(fillPage().rows, names(1, 18));
    EXPECT_TRUE(EOF_(QTP));  // Down on row 18 does nothing; PgDn moves the bar
}
