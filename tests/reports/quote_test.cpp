// The printed quote as the exact characters the printer receives, and its selection screen.
#include <cstdio>
#include <string>
#include <vector>

#include "app/menus.h"
#include "frame/procedures.h"
#include "platform/report/run.h"
#include "quote_fixture.h"

namespace tv::testing {
namespace {

std::string header(bool withCompany = true, bool withCustomer = true) {
    const auto co = [&](int len, int col, const char* s) {
        return withCompany ? at(len, {{col, s}}) : at(len, {});
    };
    const auto cus = [&](const char* s) { return at(46, {{12, withCustomer ? s : ""}}); };
    return group({"",
                  "",
                  "",
                  "",
                  co(55, 26, "Tallow & Vine Ltd"),
                  co(55, 26, "1 Mill Lane"),
                  co(55, 26, "Unit 4"),
                  co(58, 24, "Dayton, OH 45402"),
                  co(55, 26, "Estimates free"),
                  "",
                  co(74, 7, "We are pleased to quote as follows:"),
                  "",
                  at(74, {{7, "RE:"}, {12, "Kitchen refit"}, {67, " 1/05/26"}}),
                  "",
                  at(41, {{7, "TO:"}, {12, withCustomer ? "Acme Supply" : ""}}),
                  cus("12 Harbour Road"),
                  cus("Suite 2"),
                  cus("Springfield, IL 62701"),
                  "",
                  co(78, 3, "Dear customer,"),
                  co(78, 3, "ITEM  DESCRIPTION"),
                  co(78, 3, "Prices valid 30 days")});
}

std::string footer(bool withCompany = true) {
    return group({"", at(78, {{3, withCompany ? "Thank you" : ""}}),
                  at(52, {{28, "PREPARED WITH \"TALLIVORA\""}}), "", ""});
}

// The footer after `body` lines of the page: the filling line feeds first.
std::string footerAfter(int body, bool withCompany = true) {
    return "\r" + std::string(static_cast<std::size_t>(39 - body), '\n') + footer(withCompany);
}

std::string itemLine(const char* itm, const char* prod, const char* qty, const char* price,
                     const char* ext) {
    return group({at(79, {{3, itm}, {8, prod}, {39, qty}, {51, "EA"}, {56, price}, {68, ext}})});
}

// Item i of a generated quote: quantity 1 at i.00.
std::string itemLine(int i) {
    char itm[16], prod[32], price[32], ext[32];
    std::snprintf(itm, sizeof itm, "%3d", i);
    std::snprintf(prod, sizeof prod, "Product %d", i);
    std::snprintf(price, sizeof price, "%7d.00 ", i);
    std::snprintf(ext, sizeof ext, "%8d.00 ", i);
    return itemLine(itm, prod, "     1.000 ", price, ext);
}

std::string totals(const char* subtotal, const char* percentage, const char* tax, const char* total,
                   const char* taxLine = "Sales tax") {
    return group({"", at(79, {{67, subtotal}}), "",
                  at(79, {{34, taxLine}, {55, percentage}, {68, tax}}), "",
                  at(79, {{34, "TOTAL"}, {67, total}}), ""});
}

class Quote : public QuotePrint {};

// Items of other quotes, before, between (the same key spelled in small letters) and after,
// never print; the amounts are those printed.
TEST_F(Quote, PrintsTheItemsOfItsQuoteWithPrintedAmounts) {
    company(0.0825);
    customer();
    quote("Q1");
    item("Q0", 1, 1, 5);
    item("Q1", 1, 2.5, 3.33);  // 8.325: 8.33
    item("Q1", 2, 1, 91.67);
    item("q1", 3, 1, 1000);
    item("Q2", 1, 1, 7);
    choose("Q1");
    const std::string expected =
        "\r" + header() + "\r" +
        itemLine("  1", "Product 1", "     2.500 ", "      3.33 ", "       8.33 ") +
        itemLine("  2", "Product 2", "     1.000 ", "     91.67 ", "      91.67 ") + "\r" +
        totals("      100.00 ", " 8.25", "       8.25 ", "      108.25 ") + footerAfter(9);
    EXPECT_EQ(print(PRNTQTE, "PRNTQTE"), expected);
}

// 39 items fill page 1; the 7-line totals block stays below up to 32 items on the last page
// and moves under a repeated header with 33.
TEST_F(Quote, PagesAndTheTotalsBlock) {
    const struct {
        int items;
        bool totalsMove;
    } cases[] = {{40, false}, {71, false}, {72, true}};
    company(0);
    customer();
    quote("Q1");
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items);
        for (; made < c.items; ++made) item("Q1", made + 1, 1, made + 1);
        choose("Q1");
        std::string expected = "\r" + header() + "\r";
        for (int i = 1; i <= c.items; ++i) {
            if (i == 40) expected += footerAfter(39) + header();
            expected += itemLine(i);
        }
        expected += "\r";
        int body = c.items - 39;
        if (c.totalsMove) {
            expected += footerAfter(body) + header();
            body = 0;
        }
        char sum[32];
        std::snprintf(sum, sizeof sum, "%9d.00 ", c.items * (c.items + 1) / 2);
        expected += totals(sum, "     ", "            ", sum) + footerAfter(body + 7);
        EXPECT_EQ(print(PRNTQTE, "PRNTQTE"), expected);
        EXPECT_EQ(GLO.PAGE, c.totalsMove ? 3 : 2);
    }
}

// The totals block of a one-page quote: subtotal of the printed extensions, tax from the
// printed subtotal, the grouping comma, blanks for a zero rate and for no tax.
TEST_F(Quote, Totals) {
    const struct {
        double rate;
        std::vector<double> prices;  // quantity 1 each
        const char *subtotal, *percentage, *tax, *total;
    } cases[] = {
        {0, {100}, "      100.00 ", "     ", "            ", "      100.00 "},
        {0.1, {12345}, "    12345.00 ", "10.00", "   1,234.50 ", "    13579.50 "},
        // 0.335 prints 0.34 three times: 1.02, not 1.005 rounded
        {0.5, {0.335, 0.335, 0.335}, "        1.02 ", "50.00", "       0.51 ", "        1.53 "},
        {0.0825, {}, "        0.00 ", " 8.25", "            ", "        0.00 "},
        {0.07, {-10}, "       10.00-", " 7.00", "       0.70-", "       10.70-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subtotal);
        SetUp();
        company(c.rate);
        customer();
        quote("Q1");
        for (std::size_t i = 0; i < c.prices.size(); ++i)
            item("Q1", static_cast<int>(i) + 1, 1, c.prices[i]);
        choose("Q1");
        const std::string all = print(PRNTQTE, "PRNTQTE");
        const std::string want = totals(c.subtotal, c.percentage, c.tax, c.total) +
                                 footerAfter(static_cast<int>(c.prices.size()) + 7);
        ASSERT_GE(all.size(), want.size());
        EXPECT_EQ(all.substr(all.size() - want.size()), want);
        TearDown();
    }
}

// An amount computed from asterisks, or too large for its own column, prints as asterisks:
// the subtotal never leaves out an extension that overflowed, and the tax and total never
// start again from 0.  The extensions that fit print as always.
TEST_F(Quote, AmountsFromAsterisksPrintAsAsterisks) {
    const std::string ext12(12, '*'), amount13(13, '*'), tax12(12, '*');
    struct Item {
        double qty, price;
        const char* ext;
    };
    const struct {
        const char* name;
        double rate;
        std::vector<Item> items;
        const char *subtotal, *percentage, *tax, *total;
    } cases[] = {
        {"one extension among normal ones",
         0.0825,
         {{1, 1, "       1.00 "}, {100000, 1000, ext12.c_str()}, {1, 1.1, "       1.10 "}},
         amount13.c_str(),
         " 8.25",
         tax12.c_str(),
         amount13.c_str()},
        {"two extensions of ten billion",
         0.0825,
         {{1000, 9999999.99, ext12.c_str()}, {1000, 9999999.99, ext12.c_str()}},
         amount13.c_str(),
         " 8.25",
         tax12.c_str(),
         amount13.c_str()},
        // ten extensions of 99,999,999.00 make 999,999,990.00; the eleventh overflows
        {"a subtotal too large for its column", 0.0825,
         std::vector<Item>(11, {100, 999999.99, "99999999.00 "}), amount13.c_str(), " 8.25",
         tax12.c_str(), amount13.c_str()},
        {"a zero rate on an overflowed subtotal",
         0,
         {{100000, 1000, ext12.c_str()}},
         amount13.c_str(),
         "     ",
         tax12.c_str(),
         amount13.c_str()},
        {"a tax too large for its column", 0.1,
         std::vector<Item>(10, {100, 999999.99, "99999999.00 "}), "999999990.00 ", "10.00",
         tax12.c_str(), amount13.c_str()},
        {"a total too large for its column", 0.005,
         std::vector<Item>(10, {100, 999999.99, "99999999.00 "}), "999999990.00 ", " 0.50",
         "4999,999.95 ", amount13.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        company(c.rate);
        customer();
        quote("Q1");
        std::string expected = "\r" + header() + "\r";
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            const int n = static_cast<int>(i) + 1;
            item("Q1", n, c.items[i].qty, c.items[i].price);
            char itm[16], prod[32], qty[32], price[32];
            std::snprintf(itm, sizeof itm, "%3d", n);
            std::snprintf(prod, sizeof prod, "Product %d", n);
            std::snprintf(qty, sizeof qty, "%10.3f ", c.items[i].qty);
            std::snprintf(price, sizeof price, "%10.2f ", c.items[i].price);
            expected += itemLine(itm, prod, qty, price, c.items[i].ext);
        }
        expected += "\r" + totals(c.subtotal, c.percentage, c.tax, c.total) +
                    footerAfter(static_cast<int>(c.items.size()) + 7);
        choose("Q1");
        EXPECT_EQ(print(PRNTQTE, "PRNTQTE"), expected);
        TearDown();
    }
}

// A customer or company not on file prints blanks, and no tax.
TEST_F(Quote, MissingCustomerAndCompanyPrintBlanks) {
    quote("Q1");
    item("Q1", 1, 2, 10);
    choose("Q1");
    const std::string expected =
        "\r" + header(false, false) + "\r" +
        itemLine("  1", "Product 1", "     2.000 ", "     10.00 ", "      20.00 ") + "\r" +
        totals("       20.00 ", "     ", "            ", "       20.00 ", "") +
        footerAfter(8, false);
    EXPECT_EQ(print(PRNTQTE, "PRNTQTE"), expected);
}

// The quote and the estimate read only the quote's own keys; the characters are those of a
// read of the whole item file, over neighbours that differ only in letter case or length and
// item numbers at both ends of their range.
TEST_F(Quote, ReadingOnlyTheQuoteGivesTheBytesOfAWholeRead) {
    company(0.0825, 0.1, 0.05);
    customer();
    const char* quotes[] = {"A", "b", "A1", "Z", "a a"};
    for (const char* q : quotes) quote(q);
    const char* ids[] = {"A", "a", "A1", "a1", "B", "b", "AA", " ", "a a", "A A", "Z0"};
    const int numbers[] = {-32768, -1, 0, 1, 2, 17, 32767};
    std::uint32_t seed = 7;
    for (int n = 0; n < 300; ++n) {
        seed = seed * 1103515245u + 12345u;
        item(ids[(seed >> 8) % std::size(ids)],
             numbers[(seed >> 16) % std::size(numbers)] + static_cast<int>((seed >> 24) % 3) - 1,
             1 + (seed % 7), 1.5 * ((seed >> 4) % 11), (seed >> 12) % 5);
    }
    for (const char* q : quotes) {
        SCOPED_TRACE(q);
        for (auto proc : {PRNTQTE, COSTESTM}) {
            choose(q);
            proc();
            report::testing::readWholeFiles(true);
            choose(q);
            proc();
            report::testing::readWholeFiles(false);
            ASSERT_EQ(dev.jobs.size() % 2, 0u);
            EXPECT_EQ(dev.jobs[dev.jobs.size() - 2], dev.jobs.back());
        }
    }
}

// ---- PRNTQTE2 ---------------------------------------------------------------------------

class QuoteToPrint : public QuotePrint {
  protected:
    void SetUp() override {
        QuotePrint::SetUp();
        company(0.0825);
        customer();
        quote("Q1");
        quote("Q2", "Porch");
        item("Q1", 1, 1, 5);
        GLO.QUOTENO = "Q2";
    }
};

TEST_F(QuoteToPrint, TheScreenAfterAPick) {
    auto& hb = run(PRNTQTE2, "{Up}{Enter}{Snap}{Esc}");
    EXPECT_TRUE(dev.jobs.empty());
    const screen::Shot& shot = hb.snapshot(0);
    const auto [r, c] = find(shot, "QUOTE TO PRINT");  // row 2, column 21 of the window
    ASSERT_NE(r, 0) << shot.text();
    const int top = r - 1, left = c - 20;
    const struct {
        int row, col;
        const char* text;
    } texts[] = {{4, 5, "Quote No."},    {4, 19, "Q1        "},
                 {5, 5, "Name"},         {5, 19, "Kitchen refit"},
                 {7, 5, "Customer No."}, {7, 19, "C1"},
                 {8, 19, "Acme Supply"}, {10, 5, "Company No."},
                 {10, 19, "1 "},         {12, 15, "Press ENTER to continue."}};
    for (const auto& t : texts) {
        EXPECT_EQ(
            shot.rowText(top + t.row - 1).substr(left + t.col - 2, std::string(t.text).size()),
            t.text)
            << t.text;
        EXPECT_EQ(shot.attrAt(top + t.row - 1, left + t.col - 1), 0x4B) << t.text;
    }
    EXPECT_EQ(shot.attrAt(top + 1, left + 18), 0x4E);  // the painted title row
    EXPECT_EQ(shot.attrAt(top + 1, left + 37), 0x4B);
    EXPECT_EQ(shot.charAt(top, left), 0xC9);
    EXPECT_EQ(shot.attrAt(top, left), 0x40);
    EXPECT_EQ(shot.charAt(top + 2, left + 51), 0xB9);
    EXPECT_EQ(shot.charAt(top + 10, left), 0xC7);
    EXPECT_EQ(shot.charAt(top + 10, left + 1), 0xC4);
    EXPECT_EQ(shot.charAt(top + 12, left + 51), 0xBC);
    EXPECT_EQ(shot.cursorRow, top + 11);  // input waits at the reply
    EXPECT_EQ(shot.cursorCol, left + 38);
}

// Enter at the reply prints the quote picked; every way out before it prints nothing.
TEST_F(QuoteToPrint, EnterPrintsAndEveryWayOutPrintsNothing) {
    const struct {
        const char* keys;
        std::int16_t action;  // GLO.ACTION on the way in
        bool prints;
        std::int16_t actionAfter;
    } cases[] = {
        {"{Up}{Enter}{Enter}", 0, true, 2},
        {"{Up}{Enter}{CtrlEnter}", 0, true, 2},
        {"{Up}{Enter}{Esc}", 0, false, 0},  // Esc at the reply closes the screen
        {"{Esc}", 0, false, 0},             // the table left without a pick
        {"{Up}{Enter}{CtrlEsc}", 0, false, 0},
        {"{CtrlEsc}", 0, false, 0},
        {"{Up}{Enter}{Enter}", 3, false, 0},  // a caller that was deleting
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        dev.jobs.clear();
        GLO.ACTION = c.action;
        GLO.QUOTENO = "Q2";
        // Keys after the way out would pick and print if the screen were still open.
        run(PRNTQTE2, std::string(c.keys) + "{Up}{Enter}{Enter}");
        EXPECT_EQ(dev.jobs.size(), c.prints ? 1u : 0u);
        EXPECT_EQ(GLO.ACTION, c.actionAfter);
        if (c.prints) {
            EXPECT_NE(dev.jobs[0].find("Kitchen refit"), std::string::npos);
            EXPECT_EQ(GLO.QUOTENO, "Q1");
        }
    }
}

// Reports menu A prints the quote through the screen and comes back to the menu.
TEST_F(QuoteToPrint, ReportsMenuA) {
    auto& hb = run(REPTMENU, "a{Enter}{Up}{Enter}{Enter}{Snap}");
    ASSERT_EQ(dev.names, std::vector<std::string>{"PRNTQTE"});
    EXPECT_NE(find(hb.snapshot(0), "***  REPORTS MENU  ***").first, 0);
    EXPECT_EQ(hb.beeps(), 0);
    // The same bytes as printing the chosen quote straight away.
    const std::string fromMenu = dev.jobs[0];
    choose("Q1");
    EXPECT_EQ(print(PRNTQTE, "PRNTQTE"), fromMenu);
}

}  // namespace
}  // namespace tv::testing
