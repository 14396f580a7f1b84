/*
 * Feeds scripted keys to a DigitEditor one at a time and checks the state they leave behind.
 * parseKeys turns a script into key codes; each EditCase row gives a picture, a starting text and
 * mode, a script and the expected end state; KeySequences runs each row on an editor of its own,
 * so rows do not affect one another. The remaining tests check keys the editor hands back with
 * Pass, and carry typed text on through store to see that a date or a signed number arrives as it
 * was typed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "data/dates.h"
#include "platform/base/keys.h"
#include "platform/picture/picture.h"

using namespace tv;
using namespace tv::pic;

namespace {

// Keys as text: characters stand for themselves, <name> for the other keys.
std::vector<int> parseKeys(std::string_view s) {
    // A name must match an entry exactly, including case. Code 0 marks a name that was not found,
    // so a key whose code is 0 could not be listed here.
    static const std::pair<const char*, int> names[] = {
        {"L", key::Left},          {"R", key::Right},      {"HOME", key::Home},
        {"END", key::End},         {"TAB", key::Tab},      {"STAB", key::ShiftTab},
        {"INS", key::Ins},         {"BS", key::Backspace}, {"DEL", key::Del},
        {"CH", key::CtrlHome},     {"CE", key::CtrlEnd},   {"KP+", key::KeypadPlus},
        {"KP-", key::KeypadMinus}, {"ENTER", key::Enter},  {"F1", key::F1},
    };
    std::vector<int> out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A '<' opens a key name wherever it stands, so a script cannot type that character
        // itself. Each '<' needs its '>', because the loop resumes from the position of the
        // closing bracket.
        if (s[i] == '<') {
            std::size_t e = s.find('>', i);
            // The name lies strictly between the brackets: in "12<BS>" i is 2 and e is 5, so two
            // characters, "BS", are taken from offset 3.
            std::string_view n = s.substr(i + 1, e - i - 1);
            int code = 0;
            for (auto& [nm, c] : names)
                if (n == nm) code = c;
            // A misspelt name fails the test and prints itself, but does not stop it: the 0 is
            // still added and the rest of the script is parsed.
            EXPECT_NE(code, 0) << n;
            out.push_back(code);
            // Leaves i on the '>', and the loop's own increment then steps past it.
            i = e;
        } else {
            // Going through unsigned char keeps the code from turning negative for characters
            // above 127 where plain char is signed.
            out.push_back(static_cast<unsigned char>(s[i]));
        }
    }
    return out;
}

// The first four fields set up a run and the others state how it must end. Rows are filled by
// position, so a field added or moved here shifts the meaning of every row in the table.
struct EditCase {
    const Picture* pic;
    const char* shown;
    // The starting mode also decides where the cursor starts in a number: with no keys typed,
    // number 10 has it at the units, offset 5, in insert mode and at offset 0 in overwrite mode.
    bool insert;
    const char* keys;
    const char* text;
    // Zero-based offset into the whole text, counting points, slashes and brackets: in "12/20/26"
    // the first digit of the day is 3. It need not advance with typing; "123" typed in insert mode
    // into number 10 shifts the digits left and leaves the cursor at 5.
    int cursor;
    // Total over the whole script, not a flag: "x,/<F1>" on a number expects 4, one for each
    // refused key.
    int beeps;
    // Insert mode can end without <INS>: in number 10, "<R>" goes from the units to offset 7 and
    // leaves it off. In a date, typing digits and moving to the next group keeps it on.
    bool insertAfter;
    // Set in rows where a sign key finishes the entry of a number, even when no minus results, as
    // with "0-". In a telephone number '-' is a move between groups, so those rows leave it false.
    // It stands last so that other rows can omit it.
    bool completed = false;
};

// Offsets in number 10 (zzzzz9.00-): units 5, point 6, decimals 7 and 8, sign 9.
const EditCase kCases[] = {
    // Calculator entry in insert mode.
    {&kNumber10, "     5.00 ", true, "", "     5.00 ", 5, 0, true},
    {&kNumber10, "    12.50 ", true, "3", "     3.00 ", 5, 0, true},
    {&kNumber10, "     5.00 ", true, "123", "   123.00 ", 5, 0, true},
    {&kNumber10, "     5.00 ", true, "1234567", "123456.70 ", 8, 0, false},
    {&kNumber10, "     5.00 ", true, "12345678", "123456.78 ", 8, 0, false},
    {&kNumber10, "     5.00 ", true, "12.5", "    12.50 ", 8, 0, false},
    {&kNumber10, "    12.50 ", true, ".75", "     0.75 ", 8, 0, false},
    {&kNumber10, "     5.00 ", true, "12<BS>", "     1.00 ", 5, 0, true},
    {&kNumber10, "    12.50 ", true, "<BS>3", "    13.50 ", 5, 0, true},
    {&kNumber10, "     0.00 ", true, "<BS>", "     0.00 ", 5, 1, true},
    {&kNumber10, "     5.00 ", true, "007", "     7.00 ", 5, 0, true},
    {&kNumber10, "     5.00 ", true, " 1", "     1.00 ", 5, 0, true},
    {&kNumber10, "     5.00 ", true, "12-", "    12.00-", 5, 0, true, true},
    {&kNumber10, "     5.00 ", true, "12<KP->", "    12.00-", 5, 0, true, true},
    {&kNumber10, "    12.00-", true, "+", "    12.00 ", 5, 0, true, true},
    {&kNumber10, "    12.00-", true, "<KP+>", "    12.00 ", 5, 0, true, true},
    {&kNumber10, "    12.00-", true, "3", "     3.00 ", 5, 0, true},  // zeroing clears the sign
    {&kNumber10, "     5.00 ", true, "0-", "     0.00 ", 5, 0, true, true},
    {&kNumber10, "     5.00 ", true, "<L>", "     5.00 ", 4, 0, false},
    {&kNumber10, "     5.00 ", true, "<R>", "     5.00 ", 7, 0, false},
    {&kNumber10, "     5.00 ", true, "<END>", "     5.00 ", 8, 0, false},
    {&kNumber10, "     5.00 ", true, "<INS>", "     5.00 ", 0, 0, false},
    {&kNumber10, "     5.00 ", true, "<INS><INS>", "     5.00 ", 5, 0, true},
    {&kNumber10, "   123.45 ", true, "<TAB>9", "   123.95 ", 8, 0, false},
    {&kNumber10, "   123.45 ", true, "<CH>", "     0.00 ", 5, 0, true},
    {&kNumber10, "   123.45 ", true, "<CH>42", "    42.00 ", 5, 0, true},
    // Overwrite mode.
    {&kNumber10, "    12.50 ", false, "", "    12.50 ", 0, 0, false},
    {&kNumber10, "    12.50 ", false, "1", "100012.50 ", 1, 0, false},
    {&kNumber10, "    12.50 ", false, "3.", "     3.50 ", 7, 0, false},
    {&kNumber10, "    12.50 ", false, "34.1", "    34.10 ", 8, 0, false},
    {&kNumber10, "    12.50 ", false, "<TAB>  ", "    12.00 ", 8, 0, false},
    {&kNumber10, "     0.00 ", false, "<END><R>", "     0.00 ", 8, 1, false},
    {&kNumber10, "     0.00 ", false, "<L>", "     0.00 ", 0, 1, false},
    {&kNumber10, "     0.00 ", false, "<END><HOME>", "     0.00 ", 0, 0, false},
    {&kNumber10, "     0.00 ", false, "<TAB>", "     0.00 ", 7, 0, false},
    {&kNumber10, "     0.00 ", false, "<TAB><TAB>", "     0.00 ", 7, 1, false},
    {&kNumber10, "     0.00 ", false, "<END><STAB>", "     0.00 ", 0, 0, false},
    {&kNumber10, "   123.45 ", true, "<STAB>", "   123.45 ", 5, 1, true},
    {&kNumber10, "     0.00 ", false, "<TAB><STAB>", "     0.00 ", 0, 0, false},
    {&kNumber10, "     0.00 ", false, "<STAB>", "     0.00 ", 0, 1, false},
    {&kNumber10, "   123.45-", false, "<R><R><CH>", "     0.00 ", 0, 0, false},
    {&kNumber10, "   123.45 ", false, "<TAB><R><CE>", "   123.40 ", 8, 0, false},
    {&kNumber10, "   123.45 ", false, "<R><R><R><R><CE>", "   100.00 ", 4, 0, false},
    {&kNumber10, "   123.45 ", false, "<END><BS>", "   123.05 ", 7, 0, false},
    {&kNumber10, "   123.45 ", false, "<BS>", "   123.45 ", 0, 1, false},
    {&kNumber10, "   123.45 ", false, "<END><DEL>", "   123.40 ", 8, 0, false},
    {&kNumber10, "   123.45 ", false, "<INS>", "   123.45 ", 5, 0, true},
    {&kNumber10, "     5.00 ", false, "-", "     5.00-", 0, 0, false, true},
    {&kNumber10, "     5.00 ", false, "x,/<F1>", "     5.00 ", 0, 4, false},
    {&kNumber10, "     5.00 ", false, "..", "     5.00 ", 7, 1, false},
    // Pictures without decimals, without integer positions, with a comma, without a sign.
    {&kNumber3, "  5", true, "123", "123", 2, 0, true},
    {&kNumber3, "  5", true, "1234", "123", 2, 1, true},
    {&kNumber3, "  5", true, ".", "  5", 2, 1, true},
    {&kNumber3, "  5", true, "7-", "  7", 2, 0, true, true},
    {&kRate5, ".0500", true, "", ".0500", 1, 0, true},
    {&kRate5, ".0500", true, "0825", ".0825", 4, 0, false},
    {&kRate5, ".0500", true, "<BS>", ".0500", 1, 1, true},
    {&kFactor6, "1.2500", true, "1", "1.0000", 0, 0, true},
    {&kFactor6, "1.2500", true, "15", "1.5000", 3, 0, false},
    {&kFactor6, "1.2500", true, "0.5", "0.5000", 3, 0, false},
    {&kFactor6, "1.2500", true, "05", "5.0000", 0, 0, true},
    {&kTaxAmount12, "            ", true, "1234.5", "   1,234.50 ", 10, 0, false},
    {&kTaxAmount12, "   1,234.50 ", true, "<BS>", "     123.50 ", 7, 0, true},
    {&kTaxAmount12, "   1,234.50 ", true, "<CH>", "            ", 7, 0, true},
    {&kTaxAmount12, "            ", false, "<R><R><R><R>", "            ", 5, 0, false},
    {&kPercentage5, " 7.25", true, "8-", " 8.00", 1, 0, true, true},
    // Dates.
    {&kDate8, "  /  /  ", false, "", "  /  /  ", 0, 0, false},
    {&kDate8, "  /  /  ", false, "122026", "12/20/26", 7, 0, false},
    {&kDate8, "  /  /  ", false, "12/20/26", "12/20/26", 7, 0, false},
    {&kDate8, "  /  /  ", false, "1/5/89", " 1/05/89", 7, 0, false},
    {&kDate8, "12/20/26", false, "1/", " 1/20/26", 3, 0, false},
    {&kDate8, "12/20/26", false, "/", "12/20/26", 3, 0, false},
    {&kDate8, "12/20/26", false, "<TAB>/", "12/20/26", 6, 0, false},
    {&kDate8, "12/20/26", false, "<TAB><TAB>/", "12/20/26", 6, 1, false},
    {&kDate8, "12/20/26", false, "<TAB><TAB><TAB>", "12/20/26", 6, 1, false},
    // Shift-Tab goes to the first digit of the group before, from anywhere in a group.
    {&kDate8, "12/20/26", false, "<TAB><R><STAB>", "12/20/26", 0, 0, false},
    {&kDate8, "12/20/26", false, "<END><STAB>", "12/20/26", 3, 0, false},
    {&kDate8, "12/20/26", false, "<R><STAB>", "12/20/26", 1, 1, false},
    {&kDate8, "12/20/26", false, "<R><TAB>", "12/20/26", 3, 0, false},
    {&kDate8, "12/20/26", false, "<R><R>", "12/20/26", 3, 0, false},
    {&kDate8, "12/20/26", false, "<END><L><L>", "12/20/26", 4, 0, false},
    {&kDate8, "12/20/26", false, "<END><BS>", "12/20/06", 6, 0, false},
    {&kDate8, "12/20/26", false, "<TAB><CE>", "12/00/00", 3, 0, false},
    {&kDate8, "12/20/26", false, "<CH>", "  /  /  ", 0, 0, false},
    {&kDate8, "12/20/26", false, "+-.(", "12/20/26", 0, 4, false},
    {&kDate8, " 1/05/89", true, "", " 1/05/89", 0, 0, true},
    {&kDate8, " 1/05/89", true, "12", "12/05/89", 3, 0, true},
    {&kDate8, " 1/05/89", true, "1", "10/05/89", 1, 0, true},
    {&kDate8, "12/20/26", true, "<TAB>3", "12/32/26", 4, 0, true},
    {&kDate8, "12/20/26", true, "<TAB><R><BS>", "12/00/26", 3, 0, false},
    {&kDate8, "12/20/26", true, "<DEL>", "20/20/26", 0, 0, true},
    // Telephone numbers.
    {&kPhone13, "(000)000-0000", false, "", "(000)000-0000", 1, 0, false},
    {&kPhone13, "(000)000-0000", false, "5551234567", "(555)123-4567", 12, 0, false},
    {&kPhone13, "(000)000-0000", false, "(555)123-4567", "(555)123-4567", 12, 0, false},
    {&kPhone13, "(000)000-0000", false, "555123<KP->4567", "(555)123-4567", 12, 0, false},
    {&kPhone13, "(999)999-9999", false, "55)", "(055)999-9999", 5, 0, false},
    {&kPhone13, "(999)999-9999", false, "-", "(999)999-9999", 9, 0, false},
    {&kPhone13, "(999)999-9999", false, "<TAB>-12", "(999)999-1299", 11, 0, false},
    {&kPhone13, "(999)999-9999", false, "<TAB>(", "(999)999-9999", 5, 1, false},
    {&kPhone13, "(000)000-0000", false, "<TAB><TAB><TAB>", "(000)000-0000", 9, 1, false},
    {&kPhone13, "(000)000-0000", false, "<TAB><TAB><STAB>", "(000)000-0000", 5, 0, false},
    {&kPhone13, "(000)000-0000", false, "<TAB><R><R><STAB>", "(000)000-0000", 1, 0, false},
    {&kPhone13, "(000)000-0000", false, "<END><STAB><STAB><STAB>", "(000)000-0000", 1, 1, false},
    {&kPhone13, "(000)000-0000", false, "+/", "(000)000-0000", 1, 2, false},
    {&kPhone13, "(555)123-4567", false, "<CH>", "(000)000-0000", 1, 0, false},
    {&kPhone13, "(555)123-4567", true, "<TAB>9", "(555)912-4567", 6, 0, true},
};

}  // namespace

// The checks are EXPECT, so one failing row does not hide the results of later ones. As an
// example, "12<BS>" on "     5.00 " in insert mode goes to 1.00 as the first digit replaces the
// old value, then to 12.00, then back to 1.00, with the cursor still at 5 and no beep.
TEST(DigitEditor, KeySequences) {
    for (const auto& c : kCases) {
        DigitEditor ed(*c.pic, c.shown, c.insert);
        int beeps = 0;
        bool completed = false;
        for (int k : parseKeys(c.keys)) {
            Outcome o = ed.key(k);
            // A beep does not end the run. With "1234" in a three-digit number the fourth digit
            // beeps and "123" stays.
            if (o == Outcome::Beep) ++beeps;
            // Remembered once seen, so a row states whether any key completed the entry, not which
            // one.
            if (o == Outcome::Complete) completed = true;
        }
        // Pattern, starting text, mode and keys together identify the row, as the loop gives no
        // index in its failure messages.
        std::string where = std::string(c.pic->patternText()) + " [" + c.shown + "] " +
                            (c.insert ? "ins " : "ovr ") + c.keys;
        EXPECT_EQ(ed.text(), c.text) << where;
        EXPECT_EQ(ed.cursor(), c.cursor) << where;
        EXPECT_EQ(beeps, c.beeps) << where;
        EXPECT_EQ(ed.insertMode(), c.insertAfter) << where;
        EXPECT_EQ(completed, c.completed) << where;
        // changed() has to follow from the texts, not from keys having been accepted: a script
        // that just moves the cursor expects false. The std::string makes this a comparison of
        // characters instead of two pointers.
        EXPECT_EQ(ed.changed(), std::string(c.text) != c.shown) << where;
    }
}

// These keys must give Pass and not Beep, which lets the caller tell a key it should act on from
// one that was refused. A single editor receives all four, and its text must come through
// untouched.
TEST(DigitEditor, EntryKeysAreLeftToTheEntryCycle) {
    DigitEditor ed(kNumber10, "     5.00 ", true);
    for (int k : {key::Enter, key::Down, key::Esc, key::Up}) EXPECT_EQ(ed.key(k), Outcome::Pass);
    EXPECT_EQ(ed.text(), "     5.00 ");
}

// What the editor shows is what is stored: a typed date goes through the year window.
TEST(DigitEditor, TypedDateIsStoredInTheWindow) {
    // Day 0 is shown as "  /  /  ", so typing starts from a blank date.
    DigitEditor ed(kDate8, formatDate(0), false);
    for (int k : parseKeys("12/20/26")) ed.key(k);
    std::int32_t day = 0;
    // Must hold before going on: store turns text that is not a date into day 0, and the later
    // checks would then fail for a misleading reason.
    ASSERT_TRUE(validDate(ed.text()));
    store(kDate8, ed.text(), day);
    EXPECT_EQ(formatDate(day), "12/20/26");
    int m, d, y;
    ASSERT_TRUE(dateOfDay(day, m, d, y));
    // The two-digit text cannot tell 1926 from 2026, as both show 26, so the full year is checked
    // separately. Typed years 00 to 49 belong to 2000 to 2049.
    EXPECT_EQ(y, 2026);

    // The editor takes the digits of February 30 without judging them against the calendar; it is
    // validDate that rejects the finished text.
    DigitEditor bad(kDate8, formatDate(0), false);
    for (int k : parseKeys("02/30/26")) bad.key(k);
    EXPECT_FALSE(validDate(bad.text()));
}

// Starting from zero in insert mode, "1999" builds up at the units, the point moves to the
// decimals, "95" overwrites them and '-' sets the sign position, giving "   1999.95-".
TEST(DigitEditor, TypedNumberIsStoredAsShown) {
    DigitEditor ed(kNumber11, formatNumber(kNumber11, 0), true);
    for (int k : parseKeys("1999.95-")) ed.key(k);
    double v = 0;
    store(kNumber11, ed.text(), v);
    // Compared exactly, with no tolerance: the text must be read as the same double that the
    // literal -1999.95 gives, so a reading that gathers rounding error would fail here.
    EXPECT_EQ(v, -1999.95);
}
