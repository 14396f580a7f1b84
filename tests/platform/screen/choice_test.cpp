// Menu, pause and point fields.
#include <gtest/gtest.h>

#include "platform/picture/picture.h"
#include "platform/screen/headless.h"
#include "platform/screen/screen.h"

namespace tv::screen {
namespace {

struct ChoiceTest : ::testing::Test {
    HeadlessBackend hb;
    void SetUp() override { setBackend(&hb); }
    void TearDown() override { setBackend(nullptr); }
};

// The main menu's layout: one column of items in three groups, with wrap.
ScreenDef mainMenu() {
    return ScreenDef{header(16, 44, 0x1E).at(6, 19),
                     {
                         paint(4, 3, 12, 40, 0x70),
                         entry(2, 35),
                         menu(2, 35,
                              {
                                  item(5, 14, " A. Price Quotes   ", 0x70),
                                  item(6, 14, " B. Cost Estimates ", 0x70),
                                  item(7, 14, " C. Reports        ", 0x70),
                                  item(9, 14, " D. Quote Names    ", 0x70),
                                  item(10, 14, " E. Product File   ", 0x70),
                                  item(11, 14, " F. Customer File  ", 0x70),
                                  item(12, 14, " G. Company File   ", 0x70),
                                  item(14, 14, " H. Exit           ", 0x70),
                              })
                             .wrap(),
                     }};
}

struct MenuCase {
    const char* keys;
    int field;  // FIELDNO
    int pick;   // MENUPICK
    int beeps;
};

class MainMenuKeys : public ChoiceTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(MainMenuKeys, MoveAndChoose) {
    const MenuCase& c = GetParam();
    Window w = OPENSCREEN(mainMenu());
    HOTKEYS(key::CtrlEnter);
    ACCEPT();
    hb.type(c.keys);
    ACCEPT();
    EXPECT_EQ(FIELDNO(), c.field) << c.keys;
    EXPECT_EQ(MENUPICK(), c.pick) << c.keys;
    EXPECT_EQ(hb.beeps(), c.beeps) << c.keys;
}

INSTANTIATE_TEST_SUITE_P(
    Menu, MainMenuKeys,
    ::testing::Values(MenuCase{"{Enter}", 2, 1, 0},             // starts on the first item
                      MenuCase{"{Down}{Enter}", 2, 2, 0},       //
                      MenuCase{"{Down*3}{Enter}", 2, 4, 0},     // over the empty row
                      MenuCase{"{Up}{Enter}", 2, 8, 0},         // wraps to the lowest
                      MenuCase{"{End}{Down}{Enter}", 2, 1, 0},  // and back to the top
                      MenuCase{"e{Enter}", 2, 5, 0},            // letters, either case
                      MenuCase{"E{Enter}", 2, 5, 0}, MenuCase{"z{Enter}", 2, 1, 1},  // no such item
                      MenuCase{"{Right}{Enter}", 2, 2, 0},         // one column: neighbour
                      MenuCase{"{Down*3}{Left}{Enter}", 2, 5, 0},  // D: E is nearer than C
                      MenuCase{"{End}{Tab}{Enter}", 2, 1, 0},      // Tab wraps
                      MenuCase{"{ShiftTab}{Enter}", 2, 8, 0},      // Shift-Tab wraps
                      MenuCase{"{Down}{CtrlEnter}", 2, 0, 0},      // hot key: no pick
                      MenuCase{"{Down}{Esc}", 1, 0, 0},            // back to the stop
                      MenuCase{"{F3}{Enter}", 2, 1, 1}));

TEST_F(ChoiceTest, MenuHighlightInSelectedColourAndPlacementFollowsIt) {
    Window w = OPENSCREEN(mainMenu());
    ACCEPT();
    hb.type("{Down*2}{Snap}{Enter}");
    ACCEPT();
    const Shot& s = hb.snapshot(0);
    EXPECT_EQ(s.attrAt(12, 32), 0x07);  // " C. Reports" highlighted in reverse
    EXPECT_EQ(s.attrAt(11, 32), 0x70);
    EXPECT_EQ(hb.attrAt(12, 32), 0x70);  // the highlight leaves with the field
    Window reports = OPENSCREEN(ScreenDef{header(18, 38, 0x5E), {text(1, 1, "R")}});
    EXPECT_EQ(hb.charAt(4, 22), 'R');
}

// A hot key completes a menu without a choice: an item picked earlier on the same screen is
// not reported again.
TEST_F(ChoiceTest, HotKeyOnAMenuClearsThePick) {
    Window w = OPENSCREEN(mainMenu());
    HOTKEYS(key::CtrlEnter);
    ACCEPT();
    hb.type("c{Enter}{CtrlEnter}");
    ACCEPT();
    EXPECT_EQ(MENUPICK(), 3);
    GOTOFIELD(2);
    ACCEPT();
    EXPECT_EQ(LASTKEY(), key::CtrlEnter);
    EXPECT_EQ(MENUPICK(), 0);
}

TEST_F(ChoiceTest, MenuWithoutVariableComesBackToItsItem) {
    Window w = OPENSCREEN(mainMenu());
    HOTKEYS(key::CtrlEnter);
    ACCEPT();
    hb.type("e{CtrlEnter}{Snap}{Enter}");
    ACCEPT();
    GOTOFIELD(2);
    ACCEPT();
    EXPECT_EQ(hb.snapshot(0).attrAt(15, 32), 0x07);  // " E. Product File" still highlighted
    EXPECT_EQ(MENUPICK(), 5);
}

// A two-dimensional menu for the distance rule.
struct GridMenu : ChoiceTest {
    Str<5> v;
    ScreenDef def{header(10, 40, 0x1E).at(1, 1),
                  {
                      menu(1, 30, v, pic::Picture::text(5),
                           {
                               item(1, 1, "AAAAA"),   // 1: columns 1-5
                               item(3, 1, "BBBBB"),   // 2: columns 1-5
                               item(2, 15, "CCCCC"),  // 3: columns 15-19
                               item(5, 3, "DDDDD"),   // 4: columns 3-7
                               item(7, 5, "EEEEE"),   // 5: columns 5-9
                               item(9, 1, "FFFFF"),   // 6: columns 1-5
                               item(9, 9, "GGGGG"),   // 7: columns 9-13
                           }),
                  }};
    int field = 0;
    int run(const char* start, const char* keys) {
        v = start;
        Window w = OPENSCREEN(def);
        hb.type(keys);
        ACCEPT();
        field = FIELDNO();
        return MENUPICK();
    }
};

TEST_F(GridMenu, DistanceRule) {
    struct {
        const char* start;
        const char* keys;
        int pick;
    } cases[] = {
        {"AAAAA", "{Down}{Enter}", 2},  // overlapping columns, nearest row
        {"BBBBB", "{Down}{Enter}", 4},
        {"DDDDD", "{Down}{Enter}", 5},
        // From E (5-9): F (1-6) and G (9-13) both overlap, same row and column distance:
        // the one further right.
        {"EEEEE", "{Down}{Enter}", 7},
        {"CCCCC", "{Up}{Enter}", 1},     // nothing overlaps: nearest above by distance
        {"CCCCC", "{Down}{Enter}", 2},   // B: 9 + 196 beats D: 81 + 144
        {"AAAAA", "{Right}{Enter}", 4},  // alone on its row: D nearest of those to the right
        {"CCCCC", "{Left}{Enter}", 1},   // A and B equally near: the earlier
        {"FFFFF", "{Right}{Enter}", 7},  // on the same row
        {"FFFFF", "{Left}{Enter}", 7},   // none to the left: the row's farthest right
        {"GGGGG", "{Right}{Enter}", 6},
        {"zz", "{Enter}", 1},  // a value matching no item starts on the first
        {"EEEEE", "{Enter}", 5},
    };
    for (const auto& c : cases) {
        hb.type("");
        EXPECT_EQ(run(c.start, c.keys), c.pick) << c.start << " " << c.keys;
    }
}

TEST_F(GridMenu, EdgesWithoutWrap) {
    EXPECT_EQ(run("FFFFF", "{Down}"), 0);  // nothing below: completes without choosing
    EXPECT_EQ(field, 1);
    EXPECT_EQ(v, "FFFFF");                // unchanged
    EXPECT_EQ(run("GGGGG", "{Tab}"), 0);  // Tab at the last item completes
    EXPECT_EQ(field, 1);
    EXPECT_EQ(run("AAAAA", "{ShiftTab}"), 0);  // Shift-Tab at the first leaves backwards
    EXPECT_EQ(field, 1);
    EXPECT_EQ(hb.beeps(), 1);  // ... and, the menu being the first field, beeps
}

TEST_F(ChoiceTest, YesNoChoiceStoresTheItemText) {
    Str<1> labels;
    ScreenDef def{header(14, 52, 0x6F).at(1, 1),
                  {
                      entry(12, 15),
                      menu(13, 15, labels, pic::Picture::text(1),
                           {item(13, 18, "Y").selected(0x70), item(13, 20, "N").selected(0x70)}),
                      entry(13, 21),
                  }};
    struct {
        const char* before;
        const char* keys;
        const char* after;
        int pick, field;
    } cases[] = {
        {"", "{Enter}", "Y", 1, 2},  // blank matches neither: starts on Y
        {"", "{Right}{Enter}", "N", 2, 2},
        {"", "{Right*2}{Enter}", "Y", 1, 2},  // wraps along the row
        {"", "{Left}{Enter}", "N", 2, 2},
        {"", "n{Enter}", "N", 2, 2},
        {"N", "{Enter}", "N", 2, 2},
        {"", "{Down}", "", 0, 2},   // completes without choosing
        {"", "{Tab*2}", "", 0, 2},  // Tab on N completes without choosing
        {"", "{Up}", "", 0, 1},     // back to the field before it
    };
    for (const auto& c : cases) {
        labels = c.before;
        Window w = OPENSCREEN(def);
        GOTOFIELD(2);
        hb.type(c.keys);
        ACCEPT();
        EXPECT_EQ(labels.trimmed(), c.after) << c.keys;
        EXPECT_EQ(MENUPICK(), c.pick) << c.keys;
        EXPECT_EQ(FIELDNO(), c.field) << c.keys;
        if (c.pick) {
            EXPECT_EQ(hb.charAt(13, 15), c.after[0]) << c.keys;  // shown at the field
        }
    }
}

TEST_F(ChoiceTest, PauseFieldShowsItsPromptAndPutsTheCellsBack) {
    ScreenDef def{header(3, 30, 0x1E).at(1, 1),
                  {text(2, 1, "underneath"), entry(1, 1), pause(2, 1, "Press", 0x4F)}};
    Window w = OPENSCREEN(def);
    GOTOFIELD(2);
    hb.type("{Snap}x");
    ACCEPT();
    EXPECT_EQ(hb.snapshot(0).rowText(2, 1, 10), "Pressneath");
    EXPECT_EQ(hb.snapshot(0).attrAt(2, 1), 0x4F);
    EXPECT_EQ(hb.rowText(2, 1, 10), "underneath");
    EXPECT_EQ(hb.attrAt(2, 1), 0x1E);
    EXPECT_EQ(FIELDNO(), 2);
    EXPECT_EQ(LASTKEY(), 'x');
    hb.type("{Up}");
    ACCEPT();
    EXPECT_EQ(FIELDNO(), 1);
    EXPECT_EQ(LASTKEY(), key::Up);
}

// ---- Point fields -------------------------------------------------------------------------

// A table of five rows; rows without text are blank and cannot carry the bar.
struct Table : ChoiceTest {
    std::uint8_t row = 1;
    bool wrap = false;
    ScreenDef def() {
        Element bar = point(2, 2, 1, 8).back(-1);
        if (wrap) bar.wrap();
        return ScreenDef{header(8, 12, 0x39).at(1, 1),
                         {paint(2, 2, 5, 8, 0x70), entry(1, 1),
                          repeat(5, 1, 1, 1, row, {bar, strvar(2, 3, 6)})}};
    }
    // Opens the table with `filled` rows of text, runs ACCEPT on the bar with `keys`.
    void run(int filled, const char* keys, std::uint8_t start = 1) {
        win.emplace_back(OPENSCREEN(def()));
        for (row = 1; row <= filled; ++row) SCREENVAR(1) = "row " + std::to_string(row);
        row = start;
        GOTOFIELD(2);
        hb.type(keys);
        ACCEPT();
    }
    std::vector<Window> win;
};

TEST_F(Table, BarMovesOverRows) {
    struct {
        int filled;
        std::uint8_t start;
        const char* keys;
        int pick, key, field;
    } cases[] = {
        {5, 1, "{Down}{Enter}", 2, key::Enter, 2},
        {5, 1, "{Down*4}{Down}", 5, key::Down, 2},  // last row: completes
        {5, 1, "{Up}", 1, key::Up, 2},              // first row: completes
        {3, 1, "{Down*2}{Down}", 5, key::Down, 2},  // over the blank rows to the edge
        {3, 4, "{Enter}", 1, key::Enter, 2},        // index on a blank row
        {3, 9, "{Enter}", 1, key::Enter, 2},        // index out of range
        {5, 3, "{Enter}", 3, key::Enter, 2},
        {3, 1, "{End}{Enter}", 3, key::Enter, 2},
        {3, 3, "{Home}{Enter}", 1, key::Enter, 2},
        {5, 1, "{Tab}{Right}{Enter}", 3, key::Enter, 2},
        {5, 3, "{ShiftTab}{Left}{Enter}", 1, key::Enter, 2},
        {5, 2, "a", 2, 'a', 2},  // characters end the field, for the locator
        {5, 2, "{Backspace}", 2, key::Backspace, 2},
        {5, 2, "{PgDn}", 2, key::PgDn, 2},
        {5, 2, "{CtrlPgUp}", 2, key::CtrlPgUp, 2},
        {5, 2, "{Ins}", 2, key::Ins, 2},
        {5, 2, "{Del}", 2, key::Del, 2},
    };
    for (const auto& c : cases) {
        run(c.filled, c.keys, c.start);
        EXPECT_EQ(MENUPICK(), c.pick) << c.keys;
        EXPECT_EQ(row, c.pick) << c.keys;
        EXPECT_EQ(LASTKEY(), c.key) << c.keys;
        EXPECT_EQ(FIELDNO(), c.field) << c.keys;
        win.clear();
    }
}

TEST_F(Table, BackwardsAndBeeps) {
    run(5, "{ShiftTab}");  // Shift-Tab in row 1: back to the field before
    EXPECT_EQ(FIELDNO(), 1);
    EXPECT_EQ(LASTKEY(), key::ShiftTab);
    win.clear();
    run(5, "{Down}{Esc}");
    EXPECT_EQ(FIELDNO(), 1);
    EXPECT_EQ(LASTKEY(), key::Esc);
    win.clear();
    run(5, "{F4}{Enter}");
    EXPECT_EQ(hb.beeps(), 1);
}

TEST_F(Table, WrapStaysWithinTheRows) {
    wrap = true;
    run(3, "{Down*3}{Enter}");  // 1 -> 2 -> 3 -> over the blank rows to row 1
    EXPECT_EQ(MENUPICK(), 1);
    win.clear();
    run(3, "{Up}{Enter}");  // from row 1 to the last row that is not blank
    EXPECT_EQ(MENUPICK(), 3);
    win.clear();
    run(3, "{ShiftTab}{Enter}");
    EXPECT_EQ(MENUPICK(), 3);
}

TEST_F(Table, BarColoursTheRowAndGivesItBack) {
    run(5, "{Down}{Snap}{Enter}");
    const Shot& s = hb.snapshot(0);
    EXPECT_EQ(s.attrAt(3, 2), 0x07);  // reverse of the list colour
    EXPECT_EQ(s.attrAt(3, 9), 0x07);
    EXPECT_EQ(s.attrAt(3, 10), 0x39);
    EXPECT_EQ(s.attrAt(2, 2), 0x70);
    EXPECT_EQ(s.rowText(3, 3, 5), "row 2");  // the text under the bar is unchanged
    EXPECT_EQ(hb.attrAt(3, 2), 0x70);
}

TEST_F(Table, AllBlankRowsPassTheFieldOver) {
    run(0, "");
    EXPECT_EQ(FIELDNO(), 2);
    EXPECT_EQ(hb.keysRead(), 0);
}

TEST_F(Table, HotKeyKeepsMenupickButStoresTheRow) {
    HOTKEYS(key::CtrlEnter);
    run(5, "{Down}{Enter}");
    EXPECT_EQ(MENUPICK(), 2);
    GOTOFIELD(2);
    hb.type("{Down}{CtrlEnter}");
    ACCEPT();
    EXPECT_EQ(MENUPICK(), 2);
    EXPECT_EQ(row, 3);
    EXPECT_EQ(LASTKEY(), key::CtrlEnter);
}

TEST_F(Table, PlacementFollowsTheBar) {
    run(5, "{Down*3}{Enter}");  // bar on row 4: screen row 5, columns 2-9
    Window form = OPENSCREEN(ScreenDef{header(10, 43, 0x4E), {text(1, 1, "F")}});
    EXPECT_EQ(hb.charAt(6, 10), 'F');  // just below, just right of the bar
}

}  // namespace
}  // namespace tv::screen
