// The item list and the estimate of a quote, driven through the headless screen.  On a fresh
// screen QTEDSP opens at screen rows 2-25, so list row r is screen row 5 + r; QTEST opens at
// rows 2-24, and its entry slot k starts on screen row 4 + 2k.
#include <functional>
#include <string>
#include <vector>

#include "frame/procedures.h"
#include "platform/screen/screen.h"
#include "platform/table/table.h"
#include "quote_fixture.h"

namespace tv::testing {
namespace {

using screen::Shot;

std::string trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    return s;
}

// A list as it shows on the screen: the item number of each row or slot ("" when blank) and
// the row the bar is on (0 for none).
struct Shown {
    std::vector<std::string> items;
    int bar = 0;
    bool operator==(const Shown&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Shown& s) {
        for (const auto& i : s.items) os << (i.empty() ? "-" : i) << ' ';
        return os << "bar " << s.bar;
    }
};

struct Layout {
    int firstRow, rowStep, slots;
};
constexpr Layout kItems{6, 1, 19};
constexpr Layout kEstimate{6, 2, 9};

Shown shown(const Shot& s, const Layout& l = kItems) {
    Shown out;
    for (int k = 0; k < l.slots; ++k) {
        const int row = l.firstRow + k * l.rowStep;
        out.items.push_back(trim(s.rowText(row, 3, 3)));
        if (s.attrAt(row, 3) == 0x07 && s.attrAt(row, 78) == 0x07) out.bar = k + 1;
    }
    return out;
}

// Items first, first+1, ... on `count` rows, blank rows after, the bar on `bar`.
Shown page(int first, int count, int bar, int slots = 19) {
    Shown out;
    for (int k = 0; k < slots; ++k) out.items.push_back(k < count ? std::to_string(first + k) : "");
    out.bar = bar;
    return out;
}

Shown listOf(std::vector<std::string> items, int bar, int slots = 19) {
    items.resize(static_cast<std::size_t>(slots));
    return {items, bar};
}

class ItemList : public QuoteTest {
  protected:
    void TearDown() override {
        table::setCapacity(0);
        QuoteTest::TearDown();
    }
    // Items 1..n of Q1 written in a scattered record order, with Q2's items between them.
    void items(int n) {
        for (int i = 1; i <= n; ++i) {
            const int no = (i * 7) % n + 1;  // every number once, out of order
            item("Q1", no);
            if (i % 3 == 0) item("Q2", no);
        }
    }
    screen::HeadlessBackend& list(const std::string& keys, void (*proc)() = QTEDSP) {
        GLO.ACTION = 2;
        auto& hb = run(proc, keys);
        EXPECT_EQ(GLO.ACTION, 2) << "the caller's request on return";
        return hb;
    }
};

TEST_F(ItemList, AnEmptyQuoteOpensTheAddFormAtOnce) {
    // Left without saving: the list is left too.
    auto& hb = list("{Snap}{Esc}{Snap}");
    EXPECT_NE(find(hb.snapshot(0), "QUOTE ITEM").first, 0);
    EXPECT_EQ(hb.snapshots(), 1u) << "no key read after the form was left";
    // Saved: a one-row list with the bar on it.
    auto& hb2 = list("5{Enter}{Enter}2{Enter}{Snap}{Esc}");
    EXPECT_EQ(shown(hb2.snapshot(0)), page(5, 1, 1));
    EXPECT_EQ(QuoteTest::items("Q1"), (std::vector<int>{5}));
}

TEST_F(ItemList, ShowsOnlyTheQuotesItemsInItemOrderWithExtensions) {
    item("Q2", 1);
    item("Q1", 9, 3, -0.333, 1, "Nine");
    item("Q2", 5);
    item("Q1", 2, 3, 0.333, 1, "Two");
    item("Q1", 5, 2.5, 1.98, 1, "Five");
    item("Q2", 2);
    item("q1", 12);  // the same key in small letters: another stored quote number
    auto& hb = list("{Snap}");
    const Shot& s = hb.snapshot(0);
    EXPECT_EQ(shown(s), listOf({"2", "5", "9"}, 1));
    // Columns: item, description, quantity, unit, unit price, extension.
    EXPECT_EQ(s.rowText(6, 3, 76),
              "  2 Two                                 3.000  EA         0.33         1.00 ");
    EXPECT_EQ(s.rowText(7, 67, 12), "       4.95 ");
    EXPECT_EQ(s.rowText(8, 55, 24), "      0.33-        1.00-");
    // The heading, with the customer looked up.
    EXPECT_EQ(s.rowTrimmed(3),
              "\xBA QUOTE:     Q1           Kitchen                         "
              "12/01/26  CO# 1      \xBA");
    EXPECT_EQ(s.rowText(4, 3, 40), "CUSTOMER:  C1           Acme Builders   ");
    EXPECT_EQ(s.attrAt(3, 3), 0x1B);
    EXPECT_EQ(s.attrAt(7, 40), 0x70);
}

// The list reads the quote's run of keys: numbers that sort just before and just after the
// quote's, in the key and in the stored bytes, are not its items; item 0 is.
TEST_F(ItemList, QuoteNumbersBesideTheQuotesAreNotListed) {
    item("Q1\x01", 4);  // a byte below the blank that pads "Q1"
    item("Q1", 3);
    item("Q0", 5);
    item("Q1!", 6);
    item("Q1", 0);
    item("Q10", 7);
    item("q1", 2);  // the quote's key, between its items
    item("Q1", 1);
    auto& hb = list("{Snap}");
    EXPECT_EQ(shown(hb.snapshot(0)), listOf({"0", "1", "3"}, 1));
}

struct PagingCase {
    const char* name;
    int items;
    const char* keys;
    int first, count, bar;  // what the page shows afterwards
    int scrolls;            // one-line scrolls reported to the display
    friend void PrintTo(const PagingCase& c, std::ostream* os) { *os << c.name; }
};

const PagingCase kPaging[] = {
    {"19 items: PgDn moves the bar to row 19", 19, "{PgDn}", 1, 19, 19, 0},
    {"20 items: Down on row 19 scrolls one line", 20, "{End}{Down}", 2, 19, 19, 1},
    {"20 items: Down at the end does nothing", 20, "{End}{Down}{Down}", 2, 19, 19, 1},
    {"Up on row 1 scrolls back", 20, "{End}{Down}{Home}{Up}", 1, 19, 1, 2},
    {"Up on the first page does nothing", 20, "{Up}", 1, 19, 1, 0},
    {"PgDn keeps the bar's row", 45, "{Down*4}{PgDn}", 20, 19, 5, 0},
    {"PgDn near the end shows the last page", 45, "{PgDn}{PgDn}", 27, 19, 1, 0},
    {"PgDn on the last page moves the bar down", 45, "{CtrlPgDn}{Home}{PgDn}", 27, 19, 19, 0},
    {"PgUp on the first page moves the bar up", 45, "{Down*3}{PgUp}", 1, 19, 1, 0},
    {"PgUp goes back a page", 45, "{CtrlPgDn}{Up*2}{PgUp}", 8, 19, 17, 0},
    {"Ctrl-PgUp", 45, "{CtrlPgDn}{CtrlPgUp}", 1, 19, 1, 0},
    // The bar passes the blank rows and ends the field; the next ACCEPT puts it on row 1.
    {"5 items: Down past the last returns to row 1", 5, "{End}{Down}", 1, 5, 1, 0},
};

class ItemListPaging : public ItemList, public ::testing::WithParamInterface<PagingCase> {};

TEST_P(ItemListPaging, Page) {
    const PagingCase& c = GetParam();
    items(c.items);
    auto& hb = list(std::string(c.keys) + "{Snap}");
    EXPECT_EQ(shown(hb.snapshot(0)), page(c.first, c.count, c.bar));
    ASSERT_EQ(static_cast<int>(hb.scrolls().size()), c.scrolls);
    for (const auto& sc : hb.scrolls()) {
        EXPECT_EQ(sc.top, 5);  // screen row 6, 0-based
        EXPECT_EQ(sc.left, 2);
        EXPECT_EQ(sc.rows, 19);
        EXPECT_EQ(sc.cols, 76);
        EXPECT_EQ(std::abs(sc.count), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ItemListPaging, ::testing::ValuesIn(kPaging), [](const auto& p) {
    std::string n;
    for (char ch : std::string(p.param.name))
        if (std::isalnum(static_cast<unsigned char>(ch))) n += ch;
    return n;
});

TEST_F(ItemList, KeysOutsideTheKeyTableChangeNothing) {
    items(25);
    auto& hb = list("{Down*2}{Snap}x{F1}{Backspace}{Snap}");
    EXPECT_EQ(shown(hb.snapshot(1)), shown(hb.snapshot(0)));
    EXPECT_EQ(shown(hb.snapshot(1)), page(1, 19, 3));
}

TEST_F(ItemList, AddChangeAndDeleteKeepTheListSortedWithTheBarOnTheItem) {
    items(3);
    // Add 7, then change 2's number to 9: the list re-sorts and the bar follows.  Then delete
    // 3: the list closes up and the freed row is blank; then delete the last one.
    auto& hb = list(
        "{Ins}7{Enter}{Enter}1{Enter}{Snap}"
        "{Home}{Down}{Enter}{CtrlHome}9{CtrlEnter}{Snap}"
        "{Home}{Down}{Del}{Enter}{Snap}{End}{Del}{Enter}{Snap}{Esc}");
    EXPECT_EQ(shown(hb.snapshot(0)), listOf({"1", "2", "3", "7"}, 4));
    EXPECT_EQ(shown(hb.snapshot(1)), listOf({"1", "3", "7", "9"}, 4));
    EXPECT_EQ(shown(hb.snapshot(2)), listOf({"1", "7", "9"}, 2));
    // Deleting the last row puts the bar on the new last row.
    EXPECT_EQ(shown(hb.snapshot(3)), listOf({"1", "7"}, 2));
    EXPECT_EQ(QuoteTest::items("Q1"), (std::vector<int>{1, 7}));
}

TEST_F(ItemList, AChangedItemOpensThePageWithTheBarOnIt) {
    for (int i = 30; i >= 1; --i) item("Q1", i * 10);
    // Item 30 becomes 45: the page starts with it; 290 (opened with Ctrl-Enter) becomes 305:
    // the last page, the bar on its last row.
    auto& hb =
        list("{Down*2}{Enter}45{CtrlEnter}{Snap}{CtrlPgDn}{Up}{CtrlEnter}305{CtrlEnter}{Snap}");
    std::vector<std::string> want{"45"};
    for (int no = 50; want.size() < 19; no += 10) want.push_back(std::to_string(no));
    EXPECT_EQ(shown(hb.snapshot(0)), listOf(want, 1));
    want.clear();
    for (int no = 120; no <= 300; no += 10)
        if (no != 290) want.push_back(std::to_string(no));
    want.push_back("305");
    EXPECT_EQ(shown(hb.snapshot(1)), listOf(want, 19));
}

// A write that fails and is continued in the stop box is not taken for a written item.
TEST_F(ItemList, AFailedWriteLeavesTheListAsItWas) {
    const struct {
        const char* name;
        const char* keys;
    } cases[] = {
        {"add", "{Ins}7{Enter}{Enter}1{Enter}"},
        {"change", "{Down}{Enter}9{CtrlEnter}"},
        {"delete", "{Down}{Del}{Enter}"},
    };
    items(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store::testing::failNextWrite(FileId::QUO, 5);
        // The stop box takes the Enter after the write; the bar is then where it was.
        auto& hb = list(std::string("{Snap}") + c.keys + "{Enter}{Snap}{Down}{Snap}");
        ASSERT_EQ(hb.snapshots(), 3u);
        EXPECT_EQ(shown(hb.snapshot(1)).items, shown(hb.snapshot(0)).items);
        EXPECT_EQ(shown(hb.snapshot(2)).items, listOf({"1", "2", "3"}, 0).items);
        EXPECT_EQ(QuoteTest::items("Q1"), (std::vector<int>{1, 2, 3}));
    }
}

// A backend that runs `action` just before the script's key number `at` is read.
class Intervening : public screen::HeadlessBackend {
  public:
    Intervening(std::string_view script, int at, std::function<void()> action)
        : HeadlessBackend(script), at_(at), action_(std::move(action)) {}
    int readKey() override {
        if (++reads_ == at_) action_();
        return HeadlessBackend::readKey();
    }

  private:
    int at_, reads_ = 0;
    std::function<void()> action_;
};

TEST_F(ItemList, AListedItemGoneFromTheFileRebuildsTheList) {
    items(4);
    // Item 2 is deleted by other means while listed; Enter on it reads the file again.
    Intervening hb("{Down}{Enter}{Snap}{Enter}", 2, [] {
        read("Q1", 2);
        store::del(FileId::QUO);
    });
    screen::setBackend(&hb);
    GLO.ACTION = 2;
    QTEDSP();
    screen::setBackend(nullptr);
    EXPECT_EQ(GLO.ACTION, 2);
    EXPECT_EQ(shown(hb.snapshot(0)), listOf({"1", "3", "4"}, 2));
    // The rebuild changed nothing on file.
    EXPECT_EQ(QuoteTest::items("Q1"), (std::vector<int>{1, 3, 4}));
}

// Another program changes the item while its change form is open, and the form's write is
// refused for it: the form then shows the item as the other program left it, and writing
// that goes through.
TEST_F(ItemList, AnItemChangedElsewhereIsShownAgainInItsForm) {
    items(3);
    Intervening hb("{Down}{Enter}9{CtrlEnter}{Snap}{Enter}{Snap}{CtrlEnter}{Snap}", 4, [] {
        const QuoteItemRec mine = QUO;
        read("Q1", 2);
        QUO.QTPROD = "Theirs";
        store::put(FileId::QUO);
        QUO = mine;
        store::testing::failNextWrite(FileId::QUO, 50);
    });
    screen::setBackend(&hb);
    GLO.ACTION = 2;
    QTEDSP();
    screen::setBackend(nullptr);
    ASSERT_EQ(hb.snapshots(), 3u);
    EXPECT_NE(find(hb.snapshot(0), "RECORD CHANGED BY ANOTHER USER").first, 0);
    const Shot& again = hb.snapshot(1);
    const auto [r, c] = find(again, "Item No.");
    EXPECT_EQ(again.rowText(r, c, 16), "Item No.       2");
    EXPECT_EQ(again.rowText(r + 1, c, 19), "Product      Theirs");
    EXPECT_EQ(shown(hb.snapshot(2)), listOf({"1", "2", "3"}, 2));
    EXPECT_EQ(QuoteTest::items("Q1"), (std::vector<int>{1, 2, 3}));
    ASSERT_TRUE(read("Q1", 2));
    EXPECT_EQ(QUO.QTPROD.trimmed(), "Theirs");
}

TEST_F(ItemList, AFullTableListsWhatItTookAndBeeps) {
    items(5);
    table::setCapacity(3);
    auto& hb = list("{Snap}");
    // The first three of the quote's records in file order (written 3, 5, 2, 4, 1), sorted.
    EXPECT_EQ(shown(hb.snapshot(0)), listOf({"2", "3", "5"}, 1));
    EXPECT_EQ(hb.beeps(), 2);
    EXPECT_EQ(GLO.MESSAGE.trimmed(), table::kFullText);
}

TEST_F(ItemList, EscLeavesThroughTheStopFieldAndCtrlEscAtOnce) {
    items(3);
    for (const char* keys : {"{Esc}{Snap}", "{Down}{Esc}{Snap}", "{CtrlEsc}{Snap}"}) {
        SCOPED_TRACE(keys);
        auto& hb = list(keys);
        EXPECT_EQ(hb.snapshots(), 0u) << "the list read on after the key that leaves";
    }
}

// ---- The estimate ---------------------------------------------------------------------------

TEST_F(ItemList, EstimateShowsExtendedCostAndPriceOnTheSecondLine) {
    item("Q1", 4, 2.5, 1.98, 1.10, "Board");
    item("Q2", 1);
    auto& hb = list("{Snap}", QTEST);
    const Shot& s = hb.snapshot(0);
    EXPECT_EQ(shown(s, kEstimate), listOf({"4"}, 1, 9));
    EXPECT_EQ(s.rowText(6, 3, 76),
              "  4 Board                               2.500  EA        1.10          1.98 ");
    EXPECT_EQ(s.rowText(7, 53, 26), "       2.75          4.95 ");
    EXPECT_EQ(s.attrAt(7, 3), 0x07) << "the bar is two rows high";
    // The other slots are blank, both their rows.
    for (int row = 8; row <= 23; ++row) EXPECT_EQ(trim(s.rowText(row, 3, 76)), "") << row;
    EXPECT_EQ(s.rowText(3, 1, 67),
              "\xBA ESTIMATE: Q1          Kitchen                         C1         ");
    EXPECT_EQ(s.rowText(4, 3, 76),
              "ITM PRODUCT                          QUANTITY  UNIT     COSTS        PRICES ");
}

TEST_F(ItemList, EstimatePagesByNine) {
    items(30);
    // Down on slot 9 four times: top 5.  PgUp from 5 goes to 1; from 22 to 13; PgDn from 13
    // to 22.
    auto& hb = list("{End}{Down*4}{Snap}{PgUp}{Snap}{CtrlPgDn}{PgUp}{Snap}{PgDn}{Snap}", QTEST);
    EXPECT_EQ(shown(hb.snapshot(0), kEstimate), page(5, 9, 9, 9));
    EXPECT_EQ(shown(hb.snapshot(1), kEstimate), page(1, 9, 9, 9));
    EXPECT_EQ(shown(hb.snapshot(2), kEstimate), page(13, 9, 9, 9));
    EXPECT_EQ(shown(hb.snapshot(3), kEstimate), page(22, 9, 9, 9));
    ASSERT_EQ(hb.scrolls().size(), 4u);
    EXPECT_EQ(hb.scrolls()[0].rows, 18);
    EXPECT_EQ(hb.scrolls()[0].count, 2);
}

TEST_F(ItemList, AddingFromTheEstimateUsesTheSameForm) {
    item("Q1", 1);
    auto& hb = list("{Ins}{Snap}3{Enter}P2{Enter}2.5{Enter}{Snap}", QTEST);
    EXPECT_NE(find(hb.snapshot(0), "QUOTE ITEM").first, 0);
    const Shot& s = hb.snapshot(1);
    EXPECT_EQ(shown(s, kEstimate), listOf({"1", "3"}, 2, 9));
    EXPECT_EQ(s.rowText(9, 53, 26), "       2.75          4.95 ");
}

}  // namespace
}  // namespace tv::testing
