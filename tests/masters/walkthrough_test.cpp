// The real program on a real terminal: tallivora runs in a tmux pane of 80x25 in a fresh data
// directory, and the test types at it as a user would, reading back what the pane shows (its
// characters and their colours) after each step.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tmux_session.h"

namespace {

namespace fs = std::filesystem;
using namespace tv::testing::tmux;

// Opened from the main menu the product table lies at screen rows 2 to 24, columns 6 to 74:
// list row i is screen row 5 + i, the number starts at column 9, the bar spans 8 to 72.
constexpr int kListRow = 6, kNumberCol = 9, kBarLeft = 8, kBarRight = 72;
constexpr int kMenuRowE = 15, kMenuItemCol = 32;  // " E. Product File   " on the main menu

class Walkthrough : public ::testing::Test {
  protected:
    void SetUp() override {
        if (shell("tmux -V").find("tmux") == std::string::npos) GTEST_SKIP() << "no tmux";
        char tmpl[] = "/tmp/tv-walk-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        data_ = root_ / "data";
        fs::create_directory(data_);
    }
    void TearDown() override {
        if (!root_.empty()) fs::remove_all(root_);
    }
    // Title, Enter, "E", Enter: the product table (or its add form on an empty file).
    void openProductFile(const Session& s) {
        ASSERT_TRUE(s.waitFor("Press ENTER to continue...")) << s.text();
        s.keys("Enter");
        ASSERT_TRUE(s.waitGone("Press ENTER to continue...")) << s.text();
        ASSERT_TRUE(s.waitFor("MAIN MENU")) << s.text();
        s.type("e");
        ASSERT_TRUE(s.waitAttr(kMenuRowE, kMenuItemCol, 0x07)) << s.cellAt(kMenuRowE, kMenuItemCol);
        s.keys("Enter");
    }
    // The product number shown on list row i.
    std::string listNumber(const Session& s, int i) {
        std::string t = s.rowText(kListRow + i - 1, kNumberCol, 15);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return t;
    }
    bool barOn(const Session& s, int i) {
        return s.waitAttr(kListRow + i - 1, kBarLeft, 0x07) &&
               s.waitAttr(kListRow + i - 1, kBarRight, 0x07);
    }

    fs::path root_, data_;
};

TEST_F(Walkthrough, ProductFileAsAUserWalksIt) {
    {
        Session s(data_, root_ / "exit1");
        // The title over the main menu: yellow on blue, the name line blinking.
        ASSERT_TRUE(s.waitFor("T A L L I V O R A")) << s.text();
        ASSERT_TRUE(s.waitFor("PRICE QUOTING PROGRAM"));
        const std::string all = s.text();
        EXPECT_NE(all.find("Version 1.1"), std::string::npos);
        EXPECT_TRUE(s.waitAttr(7, 31, 0x1E)) << s.cellAt(7, 31);  // "PRICE QUOTING PROGRAM"
        EXPECT_TRUE(s.waitAttr(5, 26, 0x9E)) << s.cellAt(5, 26);  // the blinking name line
        EXPECT_EQ(s.rowText(2, 2, 3), "╔══");

        // The product file is empty: its add form opens at once.
        openProductFile(s);
        ASSERT_TRUE(s.waitFor("PRODUCT RECORD")) << s.text();
        ASSERT_TRUE(s.waitFor("Record will be Added")) << s.text();

        // A product with a lower-case number: it is stored in capitals.
        s.type("abc-1");
        ASSERT_TRUE(s.waitFor("ABC-1")) << s.text();
        s.keys("Enter");
        s.type("Widget");
        s.keys("Enter");
        s.type("EA");
        s.keys("Enter");
        s.type("3");
        s.keys("Enter");
        s.type("5");
        s.keys("Enter");
        ASSERT_TRUE(s.waitFor("PRODUCT FILE")) << s.text();
        ASSERT_TRUE(s.waitGone("PRODUCT RECORD")) << s.text();
        EXPECT_EQ(listNumber(s, 1), "ABC-1");
        EXPECT_NE(s.rowText(kListRow).find("Widget"), std::string::npos);
        EXPECT_NE(s.rowText(kListRow).find("5.00"), std::string::npos);
        EXPECT_TRUE(barOn(s, 1));
        EXPECT_TRUE(s.waitAttr(kListRow + 1, kBarLeft, 0x70)) << s.cellAt(kListRow + 1, kBarLeft);
        EXPECT_TRUE(s.waitAttr(3, 39, 0x3E)) << s.cellAt(3, 39);  // "PRODUCT FILE"

        // A second one with Ins.
        s.keys("IC");
        ASSERT_TRUE(s.waitFor("PRODUCT RECORD")) << s.text();
        s.type("B200");
        s.keys("Enter");
        s.type("Bolt");
        s.keys("Enter");
        s.type("BX");
        s.keys("Enter");
        s.type("1");
        s.keys("Enter");
        s.type("2");
        s.keys("Enter");
        ASSERT_TRUE(s.waitGone("PRODUCT RECORD")) << s.text();
        ASSERT_TRUE(s.waitFor("B200")) << s.text();
        EXPECT_EQ(listNumber(s, 2), "B200");
        EXPECT_TRUE(barOn(s, 2));

        // The first number again, in small letters: refused as a duplicate; then a new one.
        s.keys("IC");
        ASSERT_TRUE(s.waitFor("PRODUCT RECORD")) << s.text();
        s.type("abc-1");
        s.keys("Enter");
        ASSERT_TRUE(s.waitFor("DUPLICATE NOT ALLOWED")) << s.text();
        s.keys("C-Home");
        s.type("C300");
        s.keys("Enter");
        ASSERT_TRUE(s.waitFor("Record will be Added")) << s.text();
        s.type("Gadget");
        s.keys("Enter");
        s.type("EA");
        s.keys("Enter Enter");
        s.type("9");
        s.keys("Enter");
        ASSERT_TRUE(s.waitGone("PRODUCT RECORD")) << s.text();
        ASSERT_TRUE(s.waitFor("C300")) << s.text();
        EXPECT_EQ(listNumber(s, 1), "ABC-1");
        EXPECT_EQ(listNumber(s, 2), "B200");
        EXPECT_EQ(listNumber(s, 3), "C300");
        EXPECT_EQ(listNumber(s, 4), "");
        EXPECT_TRUE(barOn(s, 3));

        // Browse: to the top, one down.
        s.keys("C-PPage");
        EXPECT_TRUE(barOn(s, 1));
        s.keys("Down");
        EXPECT_TRUE(barOn(s, 2));

        // Locate by typing: "c" finds C300.
        s.type("c");
        EXPECT_TRUE(barOn(s, 3));
        EXPECT_EQ(s.rowText(3, 14, 2), "c ");

        // Change its description.
        s.keys("Enter");
        ASSERT_TRUE(s.waitFor("Record will be Changed")) << s.text();
        s.keys("Enter C-Home");
        s.type("Gadget XL");
        s.keys("C-j");  // Ctrl-Enter: the remaining checks, then the write
        ASSERT_TRUE(s.waitGone("PRODUCT RECORD")) << s.text();
        ASSERT_TRUE(s.waitFor("Gadget XL")) << s.text();
        EXPECT_NE(s.rowText(kListRow + 2).find("Gadget XL"), std::string::npos);
        EXPECT_TRUE(barOn(s, 3));

        // Delete B200.
        s.type("b");
        EXPECT_TRUE(barOn(s, 2));
        s.keys("DC");
        ASSERT_TRUE(s.waitFor("Press Enter to Delete")) << s.text();
        s.keys("Enter");
        ASSERT_TRUE(s.waitGone("B200")) << s.text();
        EXPECT_EQ(listNumber(s, 1), "ABC-1");
        EXPECT_EQ(listNumber(s, 2), "C300");
        EXPECT_EQ(listNumber(s, 3), "");

        // Esc back to the main menu, H and Enter to leave.
        s.keys("Escape");
        ASSERT_TRUE(s.waitGone("PRODUCT FILE")) << s.text();
        ASSERT_TRUE(s.waitFor("MAIN MENU")) << s.text();
        s.type("h");
        ASSERT_TRUE(s.waitAttr(kMenuRowE + 4, kMenuItemCol, 0x07)) << s.text();
        s.keys("Enter");
        ASSERT_TRUE(waitForFile(root_ / "exit1")) << s.text();
        EXPECT_EQ(readFile(root_ / "exit1"), "EXIT=0\n");
    }
    for (const char* name : {"QTPROD", "QUOTES", "QTNAMS", "QTCUST", "QTCONAM"}) {
        EXPECT_TRUE(fs::exists(data_ / (std::string(name) + ".DAT"))) << name;
        EXPECT_TRUE(fs::exists(data_ / (std::string(name) + ".K01"))) << name;
    }

    // A second start finds the two products as they were left.
    {
        Session s(data_, root_ / "exit2");
        openProductFile(s);
        ASSERT_TRUE(s.waitFor("PRODUCT FILE")) << s.text();
        ASSERT_TRUE(s.waitFor("Gadget XL")) << s.text();
        EXPECT_EQ(listNumber(s, 1), "ABC-1");
        EXPECT_EQ(listNumber(s, 2), "C300");
        EXPECT_EQ(listNumber(s, 3), "");
        EXPECT_EQ(s.text().find("B200"), std::string::npos);
        EXPECT_EQ(s.text().find("PRODUCT RECORD"), std::string::npos);
        s.keys("Escape");
        ASSERT_TRUE(s.waitGone("PRODUCT FILE")) << s.text();
        s.keys("Escape");  // Esc on the main menu ends the program too
        ASSERT_TRUE(waitForFile(root_ / "exit2")) << s.text();
        EXPECT_EQ(readFile(root_ / "exit2"), "EXIT=0\n");
    }
}

}  // namespace
