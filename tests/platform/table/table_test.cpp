// The in-memory table: adding up to its capacity, stable sorts, reading by position, deleting
// the entry last read.
#include "platform/table/table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tv::table {
namespace {

struct Entry {
    int pos = 0;
    std::string quote;
    int item = 0;
};

class TableTest : public ::testing::Test {
  protected:
    void TearDown() override { setCapacity(0); }

    void add(int pos, std::string quote, int item) {
        t.entry = {pos, std::move(quote), item};
        ASSERT_TRUE(t.add()) << t.errText();
    }
    // The positions of the entries, in table order.
    std::vector<int> order() {
        std::vector<int> out;
        for (int i = 1; i <= t.count(); ++i) {
            EXPECT_TRUE(t.read(i));
            out.push_back(t.entry.pos);
        }
        return out;
    }

    Table<Entry> t;
};

TEST_F(TableTest, TwoStableSortsOrderByMajorThenMinorKeepingTies) {
    // Record positions 1-7 in file order; 6 and 2 share quote B item 5.
    add(1, "B", 9);
    add(2, "B", 5);
    add(3, "A", 7);
    add(4, "C", 1);
    add(5, "A", 2);
    add(6, "B", 5);
    add(7, "A", 7);
    t.sort(&Entry::item);
    t.sort(&Entry::quote);
    EXPECT_EQ(order(), (std::vector<int>{5, 3, 7, 2, 6, 1, 4}));
}

TEST_F(TableTest, ReadOutsideTheTableFailsAndKeepsTheBuffer) {
    add(10, "A", 1);
    add(20, "A", 2);
    for (int pos : {0, -1, 3}) {
        SCOPED_TRACE(pos);
        t.entry.pos = 99;
        EXPECT_FALSE(t.read(pos));
        EXPECT_EQ(t.errText(), kOutsideText);
        EXPECT_EQ(t.entry.pos, 99);
    }
    EXPECT_TRUE(t.read(2));
    EXPECT_EQ(t.errText(), "");
    EXPECT_EQ(t.entry.pos, 20);
}

TEST_F(TableTest, DeleteRemovesTheEntryLastRead) {
    add(1, "A", 1);
    add(2, "A", 2);
    add(3, "A", 3);
    ASSERT_TRUE(t.read(2));
    EXPECT_TRUE(t.removeLastRead());
    EXPECT_EQ(order(), (std::vector<int>{1, 3}));
    // order() read entry 2 (position 3) last.
    EXPECT_TRUE(t.removeLastRead());
    EXPECT_EQ(order(), (std::vector<int>{1}));
    // After a sort no entry counts as read.
    t.sort(&Entry::item);
    EXPECT_FALSE(t.removeLastRead());
    EXPECT_EQ(t.count(), 1);
    t.empty();
    EXPECT_EQ(t.count(), 0);
    EXPECT_FALSE(t.read(1));
}

TEST_F(TableTest, AFullTableRefusesTheEntryAndKeepsWhatItHas) {
    setCapacity(2);
    add(1, "A", 1);
    add(2, "A", 2);
    t.entry = {3, "A", 3};
    EXPECT_FALSE(t.add());
    EXPECT_EQ(t.errText(), kFullText);
    EXPECT_EQ(order(), (std::vector<int>{1, 2}));
    // Making room lets the next add through.
    ASSERT_TRUE(t.read(1));
    ASSERT_TRUE(t.removeLastRead());
    add(4, "A", 4);
    EXPECT_EQ(order(), (std::vector<int>{2, 4}));
}

}  // namespace
}  // namespace tv::table
