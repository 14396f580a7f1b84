// The cost estimate as the exact characters the printer receives, and its selection screen.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/menus.h"
#include "frame/procedures.h"
#include "quote_fixture.h"

namespace tv::testing {
namespace {

const std::string kEquals78(78, '=');

std::string header(bool withCustomer = true, const char* company = "1") {
    return group(
        {"", "",
         at(78, {{1, "CO#"}, {5, company}, {26, "* * *  COST ESTIMATE  * * *"}, {71, "12/20/26"}}),
         "", at(68, {{1, "QUOTE:"}, {8, "Q1"}, {49, "CUSTOMER:"}, {59, withCustomer ? "C1" : ""}}),
         at(78, {{1, "Kitchen refit"}, {49, withCustomer ? "Acme Supply" : ""}}), kEquals78,
         at(78, {{1, "ITEM"},
                 {7, "PRODUCT"},
                 {32, "COST"},
                 {41, "EXTENSION"},
                 {60, "PRICE"},
                 {70, "EXTENSION"}}),
         at(55, {{7, "DESCRIPTION"}, {42, "QUANTITY"}, {52, "UNIT"}}), kEquals78});
}

// The two empty footer lines after `body` lines of the page.
std::string footerAfter(int body) {
    return "\r" + std::string(static_cast<std::size_t>(54 - body), '\n') + group({"", ""});
}

std::string itemGroup(const char* itm, const char* prodNo, const char* cost, const char* costExt,
                      const char* price, const char* priceExt, const char* prod, const char* qty) {
    return group(
        {at(79, {{2, itm}, {7, prodNo}, {27, cost}, {38, costExt}, {55, price}, {67, priceExt}}),
         at(55, {{7, prod}, {40, qty}, {52, "EA"}}), ""});
}

// Item i of a generated quote: quantity 1 at cost and price i.00.
std::string itemGroup(int i) {
    char itm[16], no[16], prod[32], cost[32], ext[32], price[32];
    std::snprintf(itm, sizeof itm, "%3d", i);
    std::snprintf(no, sizeof no, "P%d", i);
    std::snprintf(prod, sizeof prod, "Product %d", i);
    std::snprintf(cost, sizeof cost, "%6d.00 ", i);
    std::snprintf(ext, sizeof ext, "%9d.00 ", i);
    std::snprintf(price, sizeof price, "%7d.00 ", i);
    return itemGroup(itm, no, cost, ext, price, ext, prod, "     1.000 ");
}

std::string totals(const char* costs, const char* prices, const char* ovhd, const char* costAmount,
                   const char* prcohd, const char* priceAmount, const char* net) {
    return group({"", at(79, {{22, "Totals"}, {37, costs}, {66, prices}}), "",
                  at(79, {{22, "Direct Costs"}, {66, costs}}),
                  at(79, {{22, "Factor on Costs"}, {44, ovhd}, {66, costAmount}}),
                  at(79, {{22, "Factor on Prices"}, {44, prcohd}, {66, priceAmount}}), "",
                  at(79, {{22, "NET"}, {66, net}}), ""});
}

class Estimate : public QuotePrint {};

// Cost 10.00 and price 15.00 for 3: 30.00 and 45.00; factors 0.1000 and 0.0500 give 3.00
// and 2.25, and the net 9.75.  Items of other quotes never print.
TEST_F(Estimate, TheFactorExample) {
    company(0.0825, 0.1, 0.05);
    customer();
    quote("Q1");
    item("Q0", 1, 1, 5, 5);
    item("Q1", 1, 3, 15, 10);
    item("q1", 2, 1, 1000, 1000);
    item("Q2", 1, 1, 7, 7);
    choose("Q1");
    const std::string expected =
        "\r" + header() + "\r" +
        itemGroup("  1", "P1", "    10.00 ", "       30.00 ", "     15.00 ", "       45.00 ",
                  "Product 1", "     3.000 ") +
        "\r" +
        totals("        30.00 ", "        45.00 ", "0.1000", "         3.00 ", "0.0500",
               "         2.25 ", "         9.75 ") +
        footerAfter(12);
    EXPECT_EQ(print(COSTESTM, "COSTESTM"), expected);
}

// 18 three-line items fill page 1; the 9-line totals group stays below up to 15 items on the
// last page and moves under a repeated header with 16.
TEST_F(Estimate, PagesAndTheTotalsGroup) {
    const struct {
        int items;
        bool totalsMove;
    } cases[] = {{18, true}, {19, false}, {33, false}, {34, true}};
    company(0);
    customer();
    quote("Q1");
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items);
        for (; made < c.items; ++made) item("Q1", made + 1, 1, made + 1, made + 1);
        choose("Q1");
        std::string expected = "\r" + header() + "\r";
        for (int i = 1; i <= c.items; ++i) {
            if (i % 18 == 1 && i > 1) expected += footerAfter(54) + header();
            expected += itemGroup(i);
        }
        expected += "\r";
        int body = 3 * ((c.items - 1) % 18 + 1);
        if (c.totalsMove) {
            expected += footerAfter(body) + header();
            body = 0;
        }
        char sum[32];
        std::snprintf(sum, sizeof sum, "%10d.00 ", c.items * (c.items + 1) / 2);
        expected += totals(sum, sum, "0.0000", "         0.00 ", "0.0000", "         0.00 ",
                           "         0.00 ") +
                    footerAfter(body + 9);
        EXPECT_EQ(print(COSTESTM, "COSTESTM"), expected);
    }
}

// Without a company both factors are 0; without a customer its number and name print blank,
// whatever the buffer held; a price total below the costs gives a negative net.
TEST_F(Estimate, MissingCustomerAndCompanyAndANegativeNet) {
    quote("Q1");
    item("Q1", 1, 1, 15, 20);
    choose("Q1");
    CUS.CUSNO = "C9", CUS.CUSNAM = "Left in the buffer";
    const std::string expected =
        "\r" + header(false) + "\r" +
        itemGroup("  1", "P1", "    20.00 ", "       20.00 ", "     15.00 ", "       15.00 ",
                  "Product 1", "     1.000 ") +
        "\r" +
        totals("        20.00 ", "        15.00 ", "0.0000", "         0.00 ", "0.0000",
               "         0.00 ", "         5.00-") +
        footerAfter(12);
    EXPECT_EQ(print(COSTESTM, "COSTESTM"), expected);
}

// The totals come from printed values: three extensions of 0.335 print 0.34 each.
TEST_F(Estimate, TotalsAndFactorsFromPrintedValues) {
    company(0, 0.5, 0.5);
    customer();
    quote("Q1");
    for (int i = 1; i <= 3; ++i) item("Q1", i, 1, 0.335, 0.335);
    choose("Q1");
    const std::string all = print(COSTESTM, "COSTESTM");
    // 1.02 each; the factor amounts 0.51; net 1.02 - (1.02 + 0.51 + 0.51) = -1.02
    const std::string want = totals("         1.02 ", "         1.02 ", "0.5000", "         0.51 ",
                                    "0.5000", "         0.51 ", "         1.02-") +
                             footerAfter(18);
    ASSERT_GE(all.size(), want.size());
    EXPECT_EQ(all.substr(all.size() - want.size()), want);
}

// An amount right-aligned in its column with the blank sign position after it; "*" stands for
// the column's asterisks.
std::string amount(int width, std::string_view digits) {
    if (digits == "*") return std::string(static_cast<std::size_t>(width), '*');
    return std::string(static_cast<std::size_t>(width - 1) - digits.size(), ' ') +
           std::string(digits) + ' ';
}

// Every total, the direct costs, the factor amounts and the net computed from asterisks, or
// too large for their own column, print as asterisks; the amounts beside them that come from
// fitting values print as always.
TEST_F(Estimate, AmountsFromAsterisksPrintAsAsterisks) {
    struct Item {
        double qty, cost, price;
        const char *costExt, *priceExt;
    };
    const struct {
        const char* name;
        double ovhd, prcohd;
        std::vector<Item> items;
        const char *costs, *prices, *costAmount, *priceAmount, *net;
    } cases[] = {
        {"a cost extension among normal ones",
         0.1,
         0.05,
         {{1, 1, 2, "1.00", "2.00"}, {2000, 999999.99, 1, "*", "2000.00"}},
         "*",
         "2002.00",
         "*",
         "100.10",
         "*"},
        {"a price extension",
         0.1,
         0.05,
         {{2000, 1, 999999.99, "2000.00", "*"}},
         "2000.00",
         "*",
         "200.00",
         "*",
         "*"},
        {"a cost total too large for its column", 0.1, 0.05,
         std::vector<Item>(11, {1000, 999999.99, 1, "999999990.00", "1000.00"}), "*", "11000.00",
         "*", "550.00", "*"},
        {"a factor on costs amount too large for its column", 9, 0.05,
         std::vector<Item>(2, {1000, 999999.99, 1, "999999990.00", "1000.00"}), "1999999980.00",
         "2000.00", "*", "100.00", "*"},
        {"a factor on prices amount too large for its column", 0.1, 9,
         std::vector<Item>(2, {1000, 1, 999999.99, "1000.00", "999999990.00"}), "2000.00",
         "1999999980.00", "200.00", "*", "*"},
        // 5,999,999,940.00 - (5,999,999,940.00 + 5,999,999,940.00) needs 11 digits
        {"a net too large for its column", 1, 0,
         std::vector<Item>(6, {1000, 999999.99, 0, "999999990.00", "0.00"}), "5999999940.00",
         "0.00", "5999999940.00", "0.00", "*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        company(0, c.ovhd, c.prcohd);
        customer();
        quote("Q1");
        std::string expected = "\r" + header() + "\r";
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            const Item& it = c.items[i];
            const int n = static_cast<int>(i) + 1;
            item("Q1", n, it.qty, it.price, it.cost);
            char itm[16], no[16], prod[32], qty[32], cost[32], price[32];
            std::snprintf(itm, sizeof itm, "%3d", n);
            std::snprintf(no, sizeof no, "P%d", n);
            std::snprintf(prod, sizeof prod, "Product %d", n);
            std::snprintf(qty, sizeof qty, "%10.3f ", it.qty);
            std::snprintf(cost, sizeof cost, "%9.2f ", it.cost);
            std::snprintf(price, sizeof price, "%10.2f ", it.price);
            expected += itemGroup(itm, no, cost, amount(13, it.costExt).c_str(), price,
                                  amount(13, it.priceExt).c_str(), prod, qty);
        }
        char ovhd[16], prcohd[16];
        std::snprintf(ovhd, sizeof ovhd, "%.4f", c.ovhd);
        std::snprintf(prcohd, sizeof prcohd, "%.4f", c.prcohd);
        expected += "\r" +
                    totals(amount(14, c.costs).c_str(), amount(14, c.prices).c_str(), ovhd,
                           amount(14, c.costAmount).c_str(), prcohd,
                           amount(14, c.priceAmount).c_str(), amount(14, c.net).c_str()) +
                    footerAfter(3 * static_cast<int>(c.items.size()) + 9);
        choose("Q1");
        EXPECT_EQ(print(COSTESTM, "COSTESTM"), expected);
        TearDown();
    }
}

// ---- PRCOSEST ---------------------------------------------------------------------------

class EstimateToPrint : public QuotePrint {
  protected:
    void SetUp() override {
        QuotePrint::SetUp();
        company(0, 0.1, 0.05);
        customer();
        quote("Q1");
        quote("Q2", "Porch");
        item("Q1", 1, 3, 15, 10);
        item("Q2", 1, 1, 1, 1);
    }
};

TEST_F(EstimateToPrint, TheScreen) {
    auto& hb = run(PRCOSEST, "Q1{Enter}{Snap}{Esc}{Esc}");
    EXPECT_TRUE(dev.jobs.empty());
    const screen::Shot& shot = hb.snapshot(0);
    const auto [r, c] = find(shot, "COST ESTIMATE");  // row 2, column 20 of the window
    ASSERT_NE(r, 0) << shot.text();
    const int top = r - 1, left = c - 19;
    const struct {
        int row, col;
        const char* text;
        int attr;
    } texts[] = {{4, 4, "Quote No.", 0x1E},
                 {4, 18, "Q1        ", 0x1F},
                 {5, 4, "Desc.", 0x1E},
                 {5, 18, "Kitchen refit", 0x1B},
                 {7, 4, "Customer No.", 0x1E},
                 {7, 18, "C1", 0x1B},
                 {8, 4, "Company No.", 0x1E},
                 {8, 18, "1 ", 0x1B},
                 {10, 15, "Press ENTER to continue.", 0x1E}};
    for (const auto& t : texts) {
        EXPECT_EQ(shot.rowText(top + t.row - 1, left + t.col - 1,
                               static_cast<int>(std::string(t.text).size())),
                  t.text);
        EXPECT_EQ(shot.attrAt(top + t.row - 1, left + t.col - 1), t.attr) << t.text;
    }
    EXPECT_EQ(shot.attrAt(top + 9, left + 38), 0x31);  // the reply (13), reversed under the cursor
    EXPECT_EQ(shot.charAt(top, left), 0xC9);
    EXPECT_EQ(shot.attrAt(top, left), 0x10);
    EXPECT_EQ(shot.charAt(top + 5, left), 0xC7);
    EXPECT_EQ(shot.charAt(top + 8, left + 49), 0xB6);
    EXPECT_EQ(shot.charAt(top + 10, left + 49), 0xBC);
    EXPECT_EQ(shot.cursorRow, top + 9);  // input waits at the reply
    EXPECT_EQ(shot.cursorCol, left + 38);
}

TEST_F(EstimateToPrint, TypedOrPickedQuoteAndTheWaysOut) {
    const struct {
        const char* keys;
        const char* printed;  // the quote whose estimate prints; null: nothing prints
    } cases[] = {
        {"Q2{Enter}{Enter}", "Porch"},          // a number on file: no table
        {"q1{Enter}{Enter}", "Kitchen refit"},  // typed in small letters: the quote as stored
        {"Q9{Enter}{Up}{Enter}{Enter}", "Kitchen refit"},  // not on file: picked in the table
        {"Q1{CtrlEnter}", "Kitchen refit"},
        {"Q1{Enter}{Esc}{Esc}", nullptr},      // the reply, then the quote number
        {"Q9{Enter}{Esc}{Esc}", nullptr},      // the table left: back at the number
        {"Q9{CtrlEnter}{Esc}{Esc}", nullptr},  // ... which ends a Ctrl-Enter pass
        {"Q1{Enter}{CtrlEsc}", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        dev.jobs.clear();
        GLO.ACTION = 0;
        GLO.QUOTENO = "";
        // Keys after the way out would print if the screen were still open.
        run(PRCOSEST, std::string(c.keys) + "Q1{Enter}{Enter}");
        ASSERT_EQ(dev.jobs.size(), c.printed ? 1u : 0u);
        if (!c.printed) continue;
        EXPECT_NE(dev.jobs[0].find(c.printed), std::string::npos);
        EXPECT_NE(dev.jobs[0].find("Product 1"), std::string::npos);  // its item printed
        EXPECT_EQ(GLO.ACTION, 2);
    }
}

TEST_F(EstimateToPrint, ReportsMenuB) {
    auto& hb = run(REPTMENU, "b{Enter}Q1{Enter}{Enter}{Snap}");
    ASSERT_EQ(dev.names, std::vector<std::string>{"COSTESTM"});
    EXPECT_NE(find(hb.snapshot(0), "***  REPORTS MENU  ***").first, 0);
    const std::string fromMenu = dev.jobs[0];
    choose("Q1");
    EXPECT_EQ(print(COSTESTM, "COSTESTM"), fromMenu);
}

}  // namespace
}  // namespace tv::testing
