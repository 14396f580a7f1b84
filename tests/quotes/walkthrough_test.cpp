// Building a quote on a real terminal: tallivora in a tmux pane of 80x25 from an empty data
// directory.  The user makes a customer, a company, three products and a quote header, adds
// the quote's items from main menu A, changes and deletes one, and looks at the estimate from
// main menu B; the test reads back the pane (characters and colours) and, after the program
// has ended, the item records in QUOTES.DAT.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../platform/pgstore/pg_server.h"
#include "data/records.h"
#include "tmux_session.h"

namespace {

namespace fs = std::filesystem;
using namespace tv::testing::tmux;

// Main menu items: screen row of each letter, and the column of the items.
int menuRow(char letter) {
    static constexpr int rows[] = {10, 11, 12, 14, 15, 16, 17, 19};  // A .. H
    return rows[letter - 'A'];
}
constexpr int kMenuItemCol = 32;

// From the main menu the item list opens at screen rows 1-24 (list row r is screen row 4 + r)
// and the estimate at rows 2-24 (slot k starts on screen row 4 + 2k).
constexpr int kItemRow = 5, kEstimateRow = 6;

std::string trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    return s;
}

class QuoteWalk : public ::testing::Test {
  protected:
    void SetUp() override {
        if (shell("tmux -V").find("tmux") == std::string::npos) GTEST_SKIP() << "no tmux";
        if (tv::testing::recordsOnDatabase()) {
            // The records on a database of their own; the program reads it from the environment.
            TV_NEED_PG_SERVER(server);
            setenv("TALLIVORA_DATABASE", server->createDatabase().c_str(), 1);
        }
        char tmpl[] = "/tmp/tv-qwalk-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        data_ = root_ / "data";
        fs::create_directory(data_);
    }
    void TearDown() override {
        unsetenv("TALLIVORA_DATABASE");
        if (!root_.empty()) fs::remove_all(root_);
    }

    void menu(const Session& s, char letter) {
        ASSERT_TRUE(s.waitFor("MAIN MENU")) << s.text();
        s.type(std::string(1, letter));
        ASSERT_TRUE(s.waitAttr(menuRow(letter), kMenuItemCol, 0x07)) << s.text();
        s.keys("Enter");
    }
    // Types each text followed by Enter, waiting for `first` before the first.
    void fill(const Session& s, const std::string& first, const std::vector<std::string>& texts) {
        ASSERT_TRUE(s.waitFor(first)) << s.text();
        for (const auto& t : texts) {
            if (!t.empty()) s.type(t);
            s.keys("Enter");
        }
    }
    // Leaves a table for the main menu.
    void back(const Session& s, const std::string& title) {
        ASSERT_TRUE(s.waitFor(title)) << s.text();
        s.keys("Escape");
        ASSERT_TRUE(s.waitGone(title)) << s.text();
    }
    // The item numbers on the item list's rows, up to the first blank row.
    static std::vector<std::string> listed(const Session& s, int firstRow, int step) {
        std::vector<std::string> out;
        for (int row = firstRow; row <= 24; row += step) {
            const std::string no = trim(s.rowText(row, 3, 3));
            if (no.empty()) break;
            out.push_back(no);
        }
        return out;
    }
    bool listShows(const Session& s, const std::vector<std::string>& items, int firstRow = kItemRow,
                   int step = 1) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (listed(s, firstRow, step) == items) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    bool barOn(const Session& s, int row) {
        return s.waitAttr(row, 3, 0x07) && s.waitAttr(row, 78, 0x07);
    }

    fs::path root_, data_;
};

// The live record images of a data file of 86-byte records, in record-number order.
std::vector<std::string> itemImages(const fs::path& dat) {
    const std::string bytes = readFile(dat);
    constexpr std::size_t kHeader = 4096, kRecord = 86, kSlot = kRecord + 5;
    std::vector<std::string> out;
    for (std::size_t off = kHeader; off + kSlot <= bytes.size(); off += kSlot)
        if (bytes[off] == 1) out.push_back(bytes.substr(off + 1, kRecord));
    std::sort(out.begin(), out.end());
    return out;
}

std::string image(int item, const char* product, const char* desc, double qty, const char* unit,
                  double cost, double price) {
    tv::QuoteItemRec r;
    r.QTID = "Q1", r.QTITM = static_cast<std::int16_t>(item), r.QTPRODNO = product;
    r.QTPROD = desc, r.QTQTY = qty, r.QTUNIT = unit, r.QTCOST = cost, r.QTPRICE = price;
    std::string out(86, '\0');
    tv::encode(r, reinterpret_cast<std::uint8_t*>(out.data()));
    return out;
}

TEST_F(QuoteWalk, AQuoteFromItsHeaderToItsEstimate) {
    Session s(data_, root_ / "exit", "--printer ../menu.txt");
    ASSERT_TRUE(s.waitFor("Press ENTER to continue...")) << s.text();
    s.keys("Enter");

    // The master records, each from its file's empty table.
    menu(s, 'F');
    fill(s, "CUSTOMER RECORD", {"c1", "Acme Builders", "", "", "", "", "", ""});
    back(s, "CUSTOMER NAMES");
    menu(s, 'G');
    fill(s, "COMPANY NAME AND QUOTE DESCRIPTIONS", {"1", "Quoting Co"});
    for (int i = 0; i < 13; ++i) s.keys("Enter");
    back(s, "COMPANY NAMES");
    menu(s, 'E');
    fill(s, "PRODUCT RECORD", {"P1", "Widget", "EA", "1.10", "1.98"});
    ASSERT_TRUE(s.waitFor("PRODUCT FILE")) << s.text();
    s.keys("IC");
    fill(s, "Record will be Added", {"P2", "Bolt", "BX", ".50", ".75"});
    ASSERT_TRUE(s.waitGone("PRODUCT RECORD")) << s.text();
    s.keys("IC");
    fill(s, "Record will be Added", {"P3", "Gadget", "EA", "2", "3"});
    ASSERT_TRUE(s.waitFor("Gadget")) << s.text();
    back(s, "PRODUCT FILE");
    menu(s, 'D');
    fill(s, "QUOTE DESCRIPTION RECORD", {"q1", "120126", "Kitchen", "c1", "1"});
    back(s, "QUOTE NAME (DESCRIPTIONS)");

    // A: the quote name table at once; Enter picks Q1, which has no items: the add form.
    menu(s, 'A');
    ASSERT_TRUE(s.waitFor("QUOTE NAME (DESCRIPTIONS)")) << s.text();
    s.keys("Enter");
    ASSERT_TRUE(s.waitFor("QUOTE ITEM")) << s.text();
    ASSERT_TRUE(s.waitFor("Record will be Added")) << s.text();
    s.type("5");
    s.keys("Enter");
    fill(s, "PRODUCT FILE", {""});  // P1, the first product
    ASSERT_TRUE(s.waitGone("PRODUCT FILE")) << s.text();
    fill(s, "Widget", {"2.5"});
    ASSERT_TRUE(s.waitGone("QUOTE ITEM")) << s.text();
    ASSERT_TRUE(listShows(s, {"5"})) << s.text();

    // Item 2 with P2.
    s.keys("IC");
    fill(s, "QUOTE ITEM", {"2"});
    ASSERT_TRUE(s.waitFor("PRODUCT FILE")) << s.text();
    s.keys("Down");
    s.keys("Enter");
    ASSERT_TRUE(s.waitGone("PRODUCT FILE")) << s.text();
    fill(s, "Bolt", {"4"});
    ASSERT_TRUE(listShows(s, {"2", "5"})) << s.text();

    // Item 5 again is refused; 9 with P3 is taken.
    s.keys("IC");
    fill(s, "QUOTE ITEM", {"5"});
    ASSERT_TRUE(s.waitFor("DUPLICATE NOT ALLOWED")) << s.text();
    s.type("9");
    s.keys("Enter");
    ASSERT_TRUE(s.waitFor("PRODUCT FILE")) << s.text();
    s.type("p3");
    ASSERT_TRUE(s.waitFor("LOC: p3")) << s.text();
    s.keys("Enter");
    ASSERT_TRUE(s.waitGone("PRODUCT FILE")) << s.text();
    fill(s, "Gadget", {"1"});
    ASSERT_TRUE(listShows(s, {"2", "5", "9"})) << s.text();
    EXPECT_TRUE(barOn(s, kItemRow + 2));

    // The list with its heading, the extensions and the colours.
    EXPECT_EQ(s.rowText(2, 3, 56), "QUOTE:     Q1           Kitchen                         ");
    EXPECT_EQ(s.rowText(3, 3, 40), "CUSTOMER:  C1           Acme Builders   ");
    EXPECT_EQ(s.rowText(kItemRow, 3, 76),
              "  2 Bolt                                4.000  BX         0.75         3.00 ");
    EXPECT_EQ(s.rowText(kItemRow + 1, 3, 76),
              "  5 Widget                              2.500  EA         1.98         4.95 ");
    EXPECT_EQ(s.rowText(kItemRow + 2, 67, 12), "       3.00 ");
    EXPECT_TRUE(s.waitAttr(2, 3, 0x1B)) << s.cellAt(2, 3);
    EXPECT_TRUE(s.waitAttr(kItemRow, 10, 0x70)) << s.cellAt(kItemRow, 10);
    EXPECT_TRUE(s.waitAttr(1, 1, 0x10)) << s.cellAt(1, 1);
    EXPECT_EQ(s.rowText(1, 1, 2), "╔═");

    // Item 2 becomes 7: the list is re-sorted and the bar follows it.
    s.keys("Home");
    ASSERT_TRUE(barOn(s, kItemRow));
    s.keys("Enter");
    ASSERT_TRUE(s.waitFor("Record will be Changed")) << s.text();
    s.type("7");
    s.keys("C-j");
    ASSERT_TRUE(listShows(s, {"5", "7", "9"})) << s.text();
    EXPECT_TRUE(barOn(s, kItemRow + 1));

    // Delete 9: the row is blanked.
    s.keys("Down");
    ASSERT_TRUE(barOn(s, kItemRow + 2));
    s.keys("DC");
    ASSERT_TRUE(s.waitFor("Press Enter to Delete")) << s.text();
    s.keys("Enter");
    ASSERT_TRUE(listShows(s, {"5", "7"})) << s.text();
    EXPECT_EQ(trim(s.rowText(kItemRow + 2, 3, 76)), "");

    // Esc: back to the main menu.  B: the same quote's estimate.
    s.keys("Escape");
    ASSERT_TRUE(s.waitGone("QUOTE:")) << s.text();
    menu(s, 'B');
    ASSERT_TRUE(s.waitFor("QUOTE NAME (DESCRIPTIONS)")) << s.text();
    s.keys("Enter");
    ASSERT_TRUE(s.waitFor("ESTIMATE:")) << s.text();
    ASSERT_TRUE(listShows(s, {"5", "7"}, kEstimateRow, 2)) << s.text();
    EXPECT_EQ(s.rowText(3, 3, 64),
              "ESTIMATE: Q1          Kitchen                         C1        ");
    EXPECT_EQ(s.rowText(kEstimateRow, 3, 76),
              "  5 Widget                              2.500  EA        1.10          1.98 ");
    EXPECT_EQ(s.rowText(kEstimateRow + 1, 53, 26), "       2.75          4.95 ");
    EXPECT_EQ(s.rowText(kEstimateRow + 2, 3, 76),
              "  7 Bolt                                4.000  BX        0.50          0.75 ");
    EXPECT_EQ(s.rowText(kEstimateRow + 3, 53, 26), "       2.00          3.00 ");
    EXPECT_TRUE(barOn(s, kEstimateRow));
    EXPECT_TRUE(barOn(s, kEstimateRow + 1));
    EXPECT_TRUE(s.waitAttr(kEstimateRow + 2, 10, 0x70)) << s.cellAt(kEstimateRow + 2, 10);
    EXPECT_TRUE(s.waitAttr(3, 3, 0x3F)) << s.cellAt(3, 3);

    s.keys("Escape");
    ASSERT_TRUE(s.waitGone("ESTIMATE:")) << s.text();

    // Reports menu A prints the quote to the file destination: the characters of --print.
    menu(s, 'C');
    ASSERT_TRUE(s.waitFor("REPORTS MENU")) << s.text();
    s.type("a");
    s.keys("Enter");
    ASSERT_TRUE(s.waitFor("QUOTE NAME (DESCRIPTIONS)")) << s.text();
    s.keys("Enter");
    ASSERT_TRUE(s.waitFor("QUOTE TO PRINT")) << s.text();
    ASSERT_TRUE(s.waitFor("Acme Builders")) << s.text();
    s.keys("Enter");
    ASSERT_TRUE(s.waitGone("QUOTE TO PRINT")) << s.text();
    s.type("j");
    s.keys("Enter");
    ASSERT_TRUE(s.waitGone("REPORTS MENU")) << s.text();
    menu(s, 'H');
    ASSERT_TRUE(waitForFile(root_ / "exit")) << s.text();
    EXPECT_EQ(readFile(root_ / "exit"), "EXIT=0\n");
    const std::string printed = readFile(root_ / "menu.txt");
    EXPECT_NE(printed.find("RE:  Kitchen"), std::string::npos) << printed;
    ASSERT_EQ(shell("cd " + quoted(data_.string()) +
                    " && " TV_BINARY " --print quote q1 --printer ../cli.txt && echo done"),
              "done\n");
    EXPECT_EQ(readFile(root_ / "cli.txt"), printed);

    const std::vector<std::string> want = [] {
        std::vector<std::string> v{image(5, "P1", "Widget", 2.5, "EA", 1.10, 1.98),
                                   image(7, "P2", "Bolt", 4, "BX", 0.50, 0.75)};
        std::sort(v.begin(), v.end());
        return v;
    }();
    // The item file's record images (on a database, the printed quote above read them).
    if (!tv::testing::recordsOnDatabase()) {
        EXPECT_EQ(itemImages(data_ / "QUOTES.DAT"), want);
    }
}

}  // namespace
