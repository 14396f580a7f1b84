// Windows: placement, what they draw, what they give back, and the area operations.
#include "platform/screen/screen.h"

#include <gtest/gtest.h>

#include "platform/picture/picture.h"
#include "platform/screen/headless.h"

namespace tv::screen {
namespace {

struct ScreenTest : ::testing::Test {
    HeadlessBackend hb;
    void SetUp() override { setBackend(&hb); }
    void TearDown() override { setBackend(nullptr); }
};

// Where a window opens: the remembered area is set by clearing a rectangle of one row.
struct PlaceCase {
    const char* what;
    int remRow, remCol, remWidth;
    int rows, cols, fixedRow, fixedCol;
    int top, left;
};

class Placement : public ScreenTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(Placement, FollowsTheRememberedArea) {
    const PlaceCase& p = GetParam();
    CLEARAREA(p.remRow, p.remCol, 1, p.remWidth);
    ScreenDef def{header(p.rows, p.cols, 0x1E), {text(1, 1, "X")}};
    if (p.fixedRow) def.head.at(p.fixedRow, p.fixedCol);
    Window w = OPENSCREEN(def);
    EXPECT_EQ(hb.charAt(p.top, p.left), 'X') << p.what;
    EXPECT_EQ(hb.attrAt(p.top, p.left), 0x1E) << p.what;
    if (p.left > 1) {
        EXPECT_NE(hb.attrAt(p.top, p.left - 1), 0x1E) << p.what;
    }
    if (p.top > 1) {
        EXPECT_NE(hb.attrAt(p.top - 1, p.left), 0x1E) << p.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rule, Placement,
    ::testing::Values(
        // After the whole screen was cleared: just below row 1, centred across.
        PlaceCase{"title", 1, 1, 80, 23, 78, 0, 0, 2, 2},
        // From the reports item of the main menu: centred both ways.
        PlaceCase{"reports menu", 12, 32, 19, 18, 38, 0, 0, 4, 22},
        // Just below and just right of the area.
        PlaceCase{"below, right", 5, 10, 5, 10, 20, 0, 0, 6, 15},
        // Near the bottom: above the area.
        PlaceCase{"above", 20, 10, 5, 10, 20, 0, 0, 10, 15},
        // Too little room on the right, area far right: ends at the area's first column.
        PlaceCase{"ends at area", 5, 70, 8, 5, 30, 0, 0, 6, 41},
        // Too little room on the right, area to the left: centred.
        PlaceCase{"centred across", 5, 20, 50, 5, 30, 0, 0, 6, 26},
        // A fixed position that fits is kept.
        PlaceCase{"fixed", 20, 70, 5, 16, 44, 6, 19, 6, 19},
        // A fixed position that does not fit follows the same rule.
        PlaceCase{"fixed, no room", 1, 1, 0, 10, 40, 20, 50, 9, 11},
        // Program start: row 1, column 1, width 0.
        PlaceCase{"start", 1, 1, 0, 10, 10, 0, 0, 2, 1}),
    [](const ::testing::TestParamInfo<PlaceCase>& param) {
        std::string s = param.param.what;
        for (char& c : s)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return s;
    });

// A frame with double and single dividers: corners, crossings and sides in the frame colour,
// the inside left as the window's colour.
TEST_F(ScreenTest, FrameDrawsBorderAndDividers) {
    ScreenDef def{header(7, 12, 0x6F).at(1, 1), {frame(7, 12, 0x60, {3}, {5})}};
    Window w = OPENSCREEN(def);
    const std::string rows[] = {
        "\xC9" + std::string(10, '\xCD') + "\xBB", "\xBA" + std::string(10, ' ') + "\xBA",
        "\xCC" + std::string(10, '\xCD') + "\xB9", "\xBA" + std::string(10, ' ') + "\xBA",
        "\xC7" + std::string(10, '\xC4') + "\xB6", "\xBA" + std::string(10, ' ') + "\xBA",
        "\xC8" + std::string(10, '\xCD') + "\xBC"};
    for (int r = 1; r <= 7; ++r) {
        EXPECT_EQ(hb.rowText(r, 1, 12), rows[r - 1]) << r;
        EXPECT_EQ(hb.attrAt(r, 1), 0x60) << r;
        EXPECT_EQ(hb.attrAt(r, 12), 0x60) << r;
    }
    EXPECT_EQ(hb.attrAt(4, 6), 0x6F);
    EXPECT_EQ(hb.attrAt(3, 6), 0x60);
}

TEST_F(ScreenTest, WindowsStackAndGiveBackWhatTheyCovered) {
    FORCECOLOURS(7, 0);
    CLEARAREA();
    FORCECOLOURS();
    PLACECURSOR(1, 1);
    CLEARAREA(3, 3, 1, 0);
    const Grid before = grid();
    {
        Window a = OPENSCREEN(ScreenDef{header(10, 30, 0x1E).at(3, 3), {text(2, 2, "first")}});
        const Grid withA = grid();
        EXPECT_EQ(hb.rowText(4, 4, 5), "first");
        {
            Window b = OPENSCREEN(ScreenDef{header(6, 20, 0x4F).at(5, 10), {text(1, 1, "second")}});
            EXPECT_EQ(hb.rowText(5, 10, 6), "second");
            EXPECT_EQ(hb.attrAt(5, 10), 0x4F);
        }
        EXPECT_EQ(grid(), withA);
    }
    EXPECT_EQ(grid(), before);
}

TEST_F(ScreenTest, KeepBackgroundLeavesTheScreenUnderTheWindow) {
    CLEARAREA();
    SCROLLAREA(1, 1, 1, 1, 0);  // remembered area: row 1
    Window a = OPENSCREEN(ScreenDef{header(5, 10, 0x1E).at(1, 1), {text(1, 1, "abc")}});
    Window b =
        OPENSCREEN(ScreenDef{header(5, 10, 0x4F).at(1, 1).keepBackground(), {text(1, 2, "Z")}});
    EXPECT_EQ(hb.rowText(1, 1, 3), "aZc");
    EXPECT_EQ(hb.attrAt(1, 1), 0x1E);
}

TEST_F(ScreenTest, ColoursResolveFromPaintsWithModifiers) {
    ScreenDef def{header(5, 40, 0x1E).at(1, 1),
                  {
                      paint(2, 1, 1, 40, 0x70),
                      text(2, 1, "inherit"),
                      text(2, 10, "blink").blink(),
                      text(2, 20, "bright").bright(),
                      text(2, 30, "rev").reverse(),
                      text(3, 1, "given", 0x4B),
                      text(3, 10, "all", 0x12).blink().bright().reverse(),
                  }};
    Window w = OPENSCREEN(def);
    EXPECT_EQ(hb.attrAt(1, 1), 0x1E);  // window colour
    EXPECT_EQ(hb.attrAt(2, 1), 0x70);
    EXPECT_EQ(hb.attrAt(2, 8), 0x70);  // the paint beyond the text
    EXPECT_EQ(hb.attrAt(2, 10), 0xF0);
    EXPECT_EQ(hb.attrAt(2, 20), 0x78);
    EXPECT_EQ(hb.attrAt(2, 30), 0x07);
    EXPECT_EQ(hb.attrAt(3, 1), 0x4B);
    // 12 -> blink 92 -> bright 9A -> reverse swaps 1 and 2 keeping bits 3 and 7: A9.
    EXPECT_EQ(hb.attrAt(3, 10), 0xA9);
}

TEST_F(ScreenTest, TextsKeepCellsAtNulAndRepeatDownThenAcross) {
    std::uint8_t idx = 1;
    ScreenDef def{header(8, 40, 0x1E).at(1, 1),
                  {
                      paint(1, 1, 8, 40, 0x30),
                      text(1, 1, "abcdef", 0x1F),
                      text(1, 1, run('#', 1) + kept(4) + run('#', 1), 0x4E),
                      repeat(2, 3, 2, 10, idx, {text(4, 1, "r")}),
                      text(2, 1, frameLine(6, 0xC9, 0xCD, 0xBB)),
                  }};
    Window w = OPENSCREEN(def);
    EXPECT_EQ(hb.rowText(1, 1, 6), "#bcde#");
    EXPECT_EQ(hb.attrAt(1, 2), 0x1F);  // kept cell keeps its colour too
    EXPECT_EQ(hb.attrAt(1, 1), 0x4E);
    EXPECT_EQ(hb.rowText(2, 1, 6), "\xC9\xCD\xCD\xCD\xCD\xBB");
    for (int r : {4, 6})
        for (int c : {1, 11, 21}) EXPECT_EQ(hb.charAt(r, c), 'r') << r << "," << c;
    EXPECT_EQ(hb.charAt(5, 1), ' ');
    EXPECT_EQ(hb.charAt(8, 1), ' ');
}

TEST_F(ScreenTest, ScreenVariablesPerCopyShowAndReadBack) {
    std::uint8_t row = 1;
    double price = 1234.5;
    ScreenDef def{
        header(10, 40, 0x1E).at(2, 3),
        {
            strvar(1, 2, 6, 0x3F),
            repeat(3, 1, 1, 1, row, {strvar(3, 2, 4), picvar(3, 10, pic::kNumber11).use(price)}),
        }};
    Window w = OPENSCREEN(def);
    SCREENVAR(1) = "locator text";  // cut to 6
    EXPECT_EQ(hb.rowText(2, 4, 6), "locato");
    EXPECT_EQ(hb.attrAt(2, 4), 0x3F);
    EXPECT_EQ(SCREENVAR(1).text(), "locato");
    for (row = 1; row <= 3; ++row) {
        SCREENVAR(2) = std::string(1, static_cast<char>('a' + row));
        SCREENVAR(3) = row * 1.005;
    }
    EXPECT_EQ(hb.rowText(4, 4, 4), "b   ");
    EXPECT_EQ(hb.rowText(6, 4, 4), "d   ");
    EXPECT_EQ(hb.rowText(5, 12, 11), "      2.01 ");
    row = 2;
    EXPECT_EQ(SCREENVAR(2).text(), "c   ");
    EXPECT_DOUBLE_EQ(SCREENVAR(3).number(), 2.01);
    EXPECT_EQ(FIELDROW(SCREENVAR(3)), 5);
    EXPECT_EQ(FIELDCOL(SCREENVAR(3)), 12);
    SHOWVARS();  // the bound price at the selected copy
    EXPECT_EQ(hb.rowText(5, 12, 11), "   1234.50 ");
    SCREENVAR(3) = -3.5;
    EXPECT_EQ(SCREENVAR(3).text(), "      3.50-");
}

TEST_F(ScreenTest, ClearAreaBlanksKeepingColoursOrForcingThem) {
    Window w = OPENSCREEN(
        ScreenDef{header(3, 10, 0x1E).at(1, 1), {text(1, 1, "abcdefghij"), text(2, 1, "xyz")}});
    CLEARAREA(1, 3, 1, 2);
    EXPECT_EQ(hb.rowText(1, 1, 10), "ab  efghij");
    EXPECT_EQ(hb.attrAt(1, 3), 0x1E);
    FORCECOLOURS(16 + 14, 4);  // blinking yellow on red
    CLEARAREA(2, 2);           // to the screen's edges
    EXPECT_EQ(hb.rowText(2, 1, 3), "x  ");
    EXPECT_EQ(hb.attrAt(2, 2), 0xCE);
    EXPECT_EQ(hb.attrAt(25, 80), 0xCE);
    EXPECT_EQ(hb.attrAt(1, 2), 0x1E);
}

TEST_F(ScreenTest, ScrollAreaMovesLinesAndTellsTheBackend) {
    Window w = OPENSCREEN(ScreenDef{
        header(6, 10, 0x1E).at(1, 1),
        {text(1, 1, "1111"), text(2, 1, "2222"), text(3, 1, "3333"), text(4, 1, "4444")}});
    SCROLLAREA(1, 2, 4, 2, 1);
    EXPECT_EQ(hb.rowText(1, 1, 4), "1221");
    EXPECT_EQ(hb.rowText(3, 1, 4), "3443");
    EXPECT_EQ(hb.rowText(4, 1, 4), "4  4");
    SCROLLAREA(1, 1, 4, 4, -2);
    EXPECT_EQ(hb.rowText(1, 1, 4), "    ");
    EXPECT_EQ(hb.rowText(3, 1, 4), "1221");
    EXPECT_EQ(hb.attrAt(1, 1), 0x1E);
    SCROLLAREA(3, 1, 2, 4, 0);  // 0 counts as 1
    EXPECT_EQ(hb.rowText(3, 1, 4), "2332");
    SCROLLAREA(3, 1, 2, 4, 99);  // beyond 25 counts as 1
    EXPECT_EQ(hb.rowText(3, 1, 4), "    ");
    ASSERT_EQ(hb.scrolls().size(), 4u);
    EXPECT_EQ(hb.scrolls()[1].count, -2);
    EXPECT_EQ(hb.scrolls()[0].left, 1);
}

TEST_F(ScreenTest, FieldPositionsAndCounts) {
    std::uint8_t bar = 3;
    Str<5> s;
    ScreenDef def{header(10, 40, 0x1E).at(5, 5),
                  {
                      entry(1, 2),
                      entry(2, 3, s, pic::Picture::text(5)),
                      repeat(4, 1, 1, 1, bar, {point(4, 2, 2, 30)}),
                  }};
    Window w = OPENSCREEN(def);
    EXPECT_EQ(FIELDCOUNT(), 3);
    EXPECT_EQ(FIELDROW(2), 6);
    EXPECT_EQ(FIELDCOL(2), 7);
    EXPECT_EQ(FIELDROW(3), 10);  // the copy the index selects
    EXPECT_EQ(FIELDCOL(3), 6);
    EXPECT_EQ(FIELDHEIGHT(3), 2);
    EXPECT_EQ(FIELDHEIGHT(2), 1);
    EXPECT_EQ(LASTKEY(), 0);
    EXPECT_EQ(FIELDNO(), 0);
}

TEST_F(ScreenTest, ShowAndReadFieldsGoThroughPictures) {
    Str<5> name = "abc";
    double price = 12.345;
    std::int32_t day = 0;
    ScreenDef def{header(5, 40, 0x1E).at(1, 1),
                  {
                      entry(1, 1, name, pic::Picture::text(5)).upper(),
                      entry(2, 1, price, pic::kNumber10),
                      entry(3, 1, day, pic::kDate8),
                      pause(4, 1),
                  }};
    Window w = OPENSCREEN(def);
    SHOWFIELDS();
    EXPECT_EQ(hb.rowText(1, 1, 5), "ABC  ");
    EXPECT_EQ(hb.rowText(2, 1, 10), "    12.35 ");
    EXPECT_EQ(hb.rowText(3, 1, 8), "  /  /  ");
    EXPECT_DOUBLE_EQ(price, 12.345);
    READFIELDS(2, 3);
    EXPECT_DOUBLE_EQ(price, 12.35);
    EXPECT_EQ(name, "abc");
    READFIELDS();
    EXPECT_EQ(name, "ABC");
}

TEST_F(ScreenTest, DisplayIsUpdatedOnlyBeforeAKeyIsRead) {
    std::uint8_t row = 1;
    Str<4> s;
    Window w = OPENSCREEN(ScreenDef{
        header(20, 40, 0x1E).at(1, 1),
        {repeat(18, 1, 1, 1, row, {strvar(1, 1, 30)}), entry(20, 1, s, pic::Picture::text(4))}});
    for (row = 1; row <= 18; ++row) SCREENVAR(1) = "a row of the table";
    SCROLLAREA(1, 1, 18, 30, 1);
    SHOWFIELDS();
    EXPECT_EQ(hb.presents(), 0);
    hb.type("ab{Enter}");
    ACCEPT();
    EXPECT_EQ(hb.presents(), 3);
    EXPECT_EQ(hb.presented().rowText(1, 1, 18), "a row of the table");
}

TEST(KeyScript, Notation) {
    EXPECT_EQ(parseKeys("a{Enter}{Down*3}{{{CtrlQ}{F12}{#200}{AltX}"),
              (std::vector<int>{'a', key::Enter, key::Down, key::Down, key::Down, '{', key::CtrlQ,
                                key::fn(12), 200, key::alt('X')}));
    EXPECT_THROW(parseKeys("{Nope}"), std::invalid_argument);
    EXPECT_THROW(parseKeys("{Enter"), std::invalid_argument);
}

TEST_F(ScreenTest, FieldOperationsWithoutAScreenShowTheStopBox) {
    hb.type("{Snap}{Enter}");
    EXPECT_EQ(FIELDCOUNT(), 0);
    ASSERT_EQ(hb.snapshots(), 1u);
    EXPECT_NE(hb.snapshot(0).rowText(13).find("'NO OPEN SCREEN'"), std::string::npos);
}

}  // namespace
}  // namespace tv::screen
