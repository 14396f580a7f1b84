// Field entry: the keys of text, numeric, date and telephone fields, and the entry cycle
// (marks, back targets, stops, hot keys, the insert toggle).
#include <gtest/gtest.h>

#include "data/dates.h"
#include "platform/picture/picture.h"
#include "platform/screen/headless.h"
#include "platform/screen/screen.h"

namespace tv::screen {
namespace {

struct EntryTest : ::testing::Test {
    HeadlessBackend hb;
    void SetUp() override { setBackend(&hb); }
    void TearDown() override { setBackend(nullptr); }
};

// ---- Text fields ----------------------------------------------------------------------------

struct TextCase {
    const char* keys;
    const char* before;
    const char* after;  // the stored value
    int beeps;
    bool upper = false, leftJustify = false, insertAttr = false;
};

class TextKeys : public EntryTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextKeys, EditAndStore) {
    const TextCase& c = GetParam();
    Str<10> v = c.before;
    Element e = entry(1, 1, v, pic::Picture::text(10));
    if (c.upper) e.upper();
    if (c.leftJustify) e.leftJustify();
    if (c.insertAttr) e.insertMode();
    Window w = OPENSCREEN(ScreenDef{header(3, 20, 0x1E).at(1, 1), {e, entry(2, 1)}});
    hb.type(c.keys);
    hb.type("{Enter}");
    ACCEPT();
    EXPECT_EQ(FIELDNO(), 1) << c.keys;
    EXPECT_EQ(v.trimmed(), c.after) << c.keys;
    EXPECT_EQ(hb.beeps(), c.beeps) << c.keys;
    EXPECT_EQ(hb.rowText(1, 1, 10), std::string(v.view())) << c.keys;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TextKeys,
    ::testing::Values(
        TextCase{"abc", "", "abc", 0}, TextCase{"J", "hello", "Jello", 0},  // overwrite
        TextCase{"{Ins}J", "hello", "Jhello", 0},                           // insert
        TextCase{"{Ins}x", "abcdefghij", "abcdefghij", 1},                  // full: refused
        TextCase{"abcdefghijk", "", "abcdefghij", 1},                       // at the end
        TextCase{"abc", "", "ABC", 0, true},                                // upper case
        TextCase{"", "xy", "XY", 0, true},                                  // shown in capitals
        TextCase{"{Left}a", "", "a", 1},                                    // Left at the start
        TextCase{"{Right*10}{Right}", "", "", 1},                           // Right at the end
        TextCase{"{End}c{Home}X", "ab", "Xbc", 0}, TextCase{"{End}{Backspace}", "abc", "ab", 0},
        TextCase{"{Backspace}", "abc", "abc", 0},             // nothing at start
        TextCase{"{Right*2}{Backspace}", "abcd", "a cd", 0},  // overwrite
        TextCase{"{Right*2}{Ins}{Backspace}", "abcd", "acd", 0},
        TextCase{"{Right}{Del}", "abcd", "acd", 0}, TextCase{"{Right*10}{Del}", "abcd", "abcd", 1},
        TextCase{"{Tab}x", "", "        x", 0},
        TextCase{"{Tab}{Tab}{ShiftTab}y", "", "        y", 0}, TextCase{"{ShiftTab}", "", "", 1},
        TextCase{"{CtrlHome}x", "abc", "x", 0}, TextCase{"{Right*2}{CtrlEnd}", "abcdef", "ab", 0},
        TextCase{"{Right*3}ab", "", "ab", 0, false, true},    // left-justify
        TextCase{"Z", "abc", "Zabc", 0, false, false, true},  // insert attribute
        TextCase{"{F5}{PgDn}", "abc", "abc", 2},              // no function
        TextCase{"\x82t\xE9", "", "\x82t\xE9", 0}));          // code page 437

TEST_F(EntryTest, InsertToggleIsGlobalExceptInInsertModeFields) {
    Str<5> a = "abc", b = "abc", c = "abc";
    Window w = OPENSCREEN(
        ScreenDef{header(5, 20, 0x1E).at(1, 1),
                  {entry(1, 1, a, pic::Picture::text(5)).insertMode(),
                   entry(2, 1, b, pic::Picture::text(5)), entry(3, 1, c, pic::Picture::text(5))}});
    // Ins in the insert-mode field lasts only while it is edited: b is still overwrite.
    hb.type("{Ins}X{Enter}Y{Ins}{Enter}Z{Enter}");
    ACCEPT();
    EXPECT_EQ(a, "Xbc");  // Ins switched this field to overwrite
    ACCEPT();
    EXPECT_EQ(b, "Ybc");
    ACCEPT();  // Ins in b switched the global toggle to insert
    EXPECT_EQ(c, "Zabc");
}

// ---- The entry cycle -------------------------------------------------------------------------

struct Form : EntryTest {
    Str<10> a = "alpha", b = "beta";
    ScreenDef def{header(6, 30, 0x4E).at(1, 1),
                  {
                      entry(1, 1),                                            // 1: stop
                      entry(2, 1, a, pic::Picture::text(10)).selected(0x70),  // 2
                      entry(3, 1, b, pic::Picture::text(10)),                 // 3
                      entry(4, 1),                                            // 4: write
                      pause(4, 1),                                            // 5: confirm
                  }};
};

TEST_F(Form, StopsPassAtOnceAndFieldsCompleteInTurn) {
    Window w = OPENSCREEN(def);
    SHOWFIELDS();
    ACCEPT();
    EXPECT_EQ(FIELDNO(), 1);
    EXPECT_EQ(hb.keysRead(), 0);
    PLACECURSOR(OFF);
    hb.type("{Snap}x{Snap}{Enter}{Down}");
    ACCEPT();
    EXPECT_EQ(FIELDNO(), 2);
    // The cursor shows where the next character goes, whatever PLACECURSOR said.
    EXPECT_TRUE(hb.snapshot(0).cursorOn);
    EXPECT_EQ(hb.snapshot(1).cursorRow, 2);
    EXPECT_EQ(hb.snapshot(1).cursorCol, 2);
    EXPECT_EQ(LASTKEY(), key::Enter);
    EXPECT_EQ(a, "xlpha");
    // While worked on, the field had its selected colour; now it is back to normal.
    EXPECT_EQ(hb.snapshot(0).attrAt(2, 1), 0x70);
    EXPECT_EQ(hb.attrAt(2, 1), 0x4E);
    ACCEPT();
    EXPECT_EQ(FIELDNO(), 3);
    EXPECT_EQ(LASTKEY(), key::Down);
    ACCEPT();
    EXPECT_EQ(FIELDNO(), 4);
    hb.type("q");
    ACCEPT();
    EXPECT_EQ(FIELDNO(), 5);
    EXPECT_EQ(LASTKEY(), 'q');
    hb.type("r");
    ACCEPT();  // after the last field, the last field again
    EXPECT_EQ(FIELDNO(), 5);
}

TEST_F(Form, EscRestoresFirstThenMovesBack) {
    Window w = OPENSCREEN(def);
    SHOWFIELDS();
    ACCEPT();
    hb.type("{Enter}");
    ACCEPT();
    // Field 3: typed, restored, back to field 2 (entered), back again: no earlier field was
    // entered, so field 1, a stop, which ACCEPT returns with Esc as the last key.
    hb.type("xy{Snap}{Esc}{Snap}{Esc}{Esc}");
    ACCEPT();
    EXPECT_EQ(hb.snapshot(0).rowText(3, 1, 10), "xyta      ");
    EXPECT_EQ(hb.snapshot(1).rowText(3, 1, 10), "beta      ");
    EXPECT_EQ(FIELDNO(), 1);
    EXPECT_EQ(LASTKEY(), key::Esc);
    EXPECT_EQ(b, "beta");
    EXPECT_EQ(hb.beeps(), 0);
}

TEST_F(Form, UpDiscardsWhatWasTyped) {
    Window w = OPENSCREEN(def);
    ACCEPT();
    hb.type("{Enter}zz{Up}{Enter}");
    ACCEPT();  // field 2
    ACCEPT();  // field 3: Up discards and goes back to 2, which completes with Enter
    EXPECT_EQ(FIELDNO(), 2);
    EXPECT_EQ(b, "beta");
    EXPECT_EQ(hb.rowText(3, 1, 10), "beta      ");  // the arrival text put back
}

TEST_F(Form, HotKeyCompletesAndStoresWhatWasTyped) {
    Window w = OPENSCREEN(def);
    HOTKEYS();
    HOTKEYS(key::CtrlEsc);
    HOTKEYS(key::CtrlEnter);
    ACCEPT();
    hb.type("new{CtrlEnter}");
    ACCEPT();
    EXPECT_EQ(FIELDNO(), 2);
    EXPECT_EQ(LASTKEY(), key::CtrlEnter);
    EXPECT_EQ(a, "newha");
    HOTKEYS();
    hb.type("{CtrlEnter}{Enter}");  // no longer hot: a beep
    ACCEPT();
    EXPECT_EQ(hb.beeps(), 1);
    EXPECT_EQ(FIELDNO(), 3);
}

TEST_F(Form, HotKeyTableHoldsSixteenRanges) {
    Window w = OPENSCREEN(def);
    for (int i = 1; i <= 12; ++i) HOTKEYS(key::fn(i));
    for (char c : {'A', 'B', 'C', 'D'}) HOTKEYS(key::ctrl(c));
    HOTKEYS('a', 'z');  // a 17th range is not kept
    ACCEPT();
    hb.type("q{CtrlD}");
    ACCEPT();
    EXPECT_EQ(LASTKEY(), key::ctrl('D'));
    EXPECT_EQ(a, "qlpha");
}

TEST_F(Form, GotoFieldAbsoluteAndRelative) {
    Window w = OPENSCREEN(def);
    GOTOFIELD(3);
    hb.type("{Enter}{Enter}");
    ACCEPT();
    EXPECT_EQ(FIELDNO(), 3);
    GOTOFIELD(relative(-1));
    ACCEPT();
    EXPECT_EQ(FIELDNO(), 2);
}

TEST_F(Form, EndOfInputLeavesLikeCtrlEsc) {
    Window w = OPENSCREEN(def);
    ACCEPT();
    ACCEPT();  // no hot keys registered, no keys left
    EXPECT_EQ(LASTKEY(), key::CtrlEsc);
    EXPECT_EQ(FIELDNO(), 2);
}

TEST_F(EntryTest, BackTargetAndTheFirstFieldBeep) {
    Str<3> a, b, c;
    Window w = OPENSCREEN(
        ScreenDef{header(5, 20, 0x1E).at(1, 1),
                  {entry(1, 1, a, pic::Picture::text(3)), entry(2, 1, b, pic::Picture::text(3)),
                   entry(3, 1, c, pic::Picture::text(3)).back(-2)}});
    hb.type("{Esc}1{Enter}");  // Esc in field 1: nowhere to go, a beep, stay
    ACCEPT();
    EXPECT_EQ(hb.beeps(), 1);
    EXPECT_EQ(a, "1");
    GOTOFIELD(3);
    hb.type("{Up}x{Enter}");  // back target: field 1
    ACCEPT();
    EXPECT_EQ(FIELDNO(), 1);
    EXPECT_EQ(a, "x");
}

TEST_F(EntryTest, LeavingBackwardsRemovesTheMark) {
    Str<3> a, b, c;
    Window w = OPENSCREEN(
        ScreenDef{header(5, 20, 0x1E).at(1, 1),
                  {entry(1, 1, a, pic::Picture::text(3)), entry(2, 1, b, pic::Picture::text(3)),
                   entry(3, 1, c, pic::Picture::text(3))}});
    hb.type("{Enter}{Enter}{Esc}{Esc}{Enter}");
    ACCEPT();
    ACCEPT();
    ACCEPT();  // 3 -> 2 -> 1
    EXPECT_EQ(FIELDNO(), 1);
    GOTOFIELD(3);
    hb.type("{Esc}{Enter}");  // field 2 is no longer entered: back to field 1
    ACCEPT();
    EXPECT_EQ(FIELDNO(), 1);
}

// ---- Numeric, date and telephone fields --------------------------------------------------------

TEST_F(EntryTest, NumericFieldCalculatorEntryAndSigns) {
    double cost = 7, price = 5;
    double qty = 0;
    Window w = OPENSCREEN(ScreenDef{header(5, 20, 0x1E).at(1, 1),
                                    {entry(1, 1, cost, pic::kNumber10).insertMode(),
                                     entry(2, 1, price, pic::kNumber11).insertMode(),
                                     entry(3, 1, qty, pic::Picture::number("zz9")).insertMode()}});
    hb.type("12.5{Enter}");
    ACCEPT();
    EXPECT_DOUBLE_EQ(cost, 12.5);
    EXPECT_EQ(hb.rowText(1, 1, 10), "    12.50 ");
    hb.type("3-");  // minus completes, negative
    ACCEPT();
    EXPECT_EQ(FIELDNO(), 2);
    EXPECT_DOUBLE_EQ(price, -3);
    EXPECT_EQ(hb.rowText(2, 1, 11), "      3.00-");
    hb.type("7-");  // no sign position: the value shown stays positive
    ACCEPT();
    EXPECT_DOUBLE_EQ(qty, 7);
}

TEST_F(EntryTest, NumericFieldEscRestoresAndLettersBeep) {
    double cost = 4.25;
    Window w = OPENSCREEN(ScreenDef{header(5, 20, 0x1E).at(1, 1),
                                    {entry(1, 1, cost, pic::kNumber10).insertMode(), entry(2, 1)}});
    hb.type("99{Esc}{Snap}x{Enter}");
    ACCEPT();
    EXPECT_EQ(hb.snapshot(0).rowText(1, 1, 10), "     4.25 ");
    EXPECT_EQ(hb.beeps(), 1);
    EXPECT_DOUBLE_EQ(cost, 4.25);
}

TEST_F(EntryTest, DateFieldRefusesInvalidDatesAndStoresZeroWhenEmpty) {
    std::int32_t day = 0;
    Window w = OPENSCREEN(
        ScreenDef{header(5, 20, 0x1E).at(1, 1), {entry(1, 1, day, pic::kDate8), entry(2, 1)}});
    hb.type("133026{Enter}{Snap}{CtrlHome}{Enter}");
    ACCEPT();
    EXPECT_EQ(hb.beeps(), 1);
    EXPECT_EQ(hb.snapshot(0).rowText(1, 1, 8), "13/30/26");
    EXPECT_EQ(day, 0);
    EXPECT_EQ(FIELDNO(), 1);
    GOTOFIELD(1);
    hb.type("122026{Enter}");
    ACCEPT();
    EXPECT_EQ(hb.rowText(1, 1, 8), "12/20/26");
    EXPECT_EQ(pic::formatDate(day), "12/20/26");
    EXPECT_GT(day, pic::readDate("12/20/89"));  // 2026, not 1926
}

// Ctrl-Enter on a date that is not a valid one beeps and stays, as Enter does; Ctrl-Esc leaves
// with the date the field had.
TEST_F(EntryTest, HotKeysOnAnUnfinishedDate) {
    std::int32_t day = pic::readDate("01/02/03");
    const std::int32_t before = day;
    Window w = OPENSCREEN(
        ScreenDef{header(5, 20, 0x1E).at(1, 1), {entry(1, 1, day, pic::kDate8), entry(2, 1)}});
    HOTKEYS(key::CtrlEnter);
    HOTKEYS(key::CtrlEsc);
    hb.type("1330{CtrlEnter}{Snap}{CtrlEsc}");
    ACCEPT();
    EXPECT_EQ(hb.beeps(), 1);
    const screen::Shot& s = hb.snapshot(0);
    EXPECT_EQ(s.rowText(1, 1, 8), "13/30/03");
    EXPECT_EQ(s.cursorRow, 1);
    EXPECT_EQ(s.cursorCol, 7);  // still in the field, on the year
    EXPECT_EQ(LASTKEY(), key::CtrlEsc);
    EXPECT_EQ(day, before);
    EXPECT_EQ(hb.rowText(1, 1, 8), " 1/02/03");

    GOTOFIELD(1);
    hb.type("1330{CtrlEnter}{CtrlHome}041203{CtrlEnter}");
    ACCEPT();
    EXPECT_EQ(LASTKEY(), key::CtrlEnter);
    EXPECT_EQ(hb.beeps(), 2);
    EXPECT_EQ(pic::formatDate(day), " 4/12/03");
}

TEST_F(EntryTest, TelephoneFieldTypesTenDigits) {
    Decimal<13> phone;
    Window w = OPENSCREEN(
        ScreenDef{header(5, 20, 0x1E).at(1, 1), {entry(1, 1, phone, pic::kPhone13), entry(2, 1)}});
    hb.type("5551234567{Enter}");
    ACCEPT();
    EXPECT_EQ(phone.value, 5551234567);
    EXPECT_EQ(hb.rowText(1, 1, 13), "(555)123-4567");
}

}  // namespace
}  // namespace tv::screen
