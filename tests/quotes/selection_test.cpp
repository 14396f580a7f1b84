// The quote and estimate selection windows: the quote name table at once in pick mode at the
// quote picked last, the list for the picked quote, Esc in the table ending the procedure.
#include <string>

#include "app/menus.h"
#include "frame/procedures.h"
#include "quote_fixture.h"

namespace tv::testing {
namespace {

class Selection : public QuoteTest {
  protected:
    void SetUp() override {
        QuoteTest::SetUp();
        header("Q3", "Porch");
        item("Q2", 7, 2, 1.5);
        item("Q1", 1);
        item("Q3", 2);
        blankBuffer(FileId::QTN);
    }
    // The quote number under the quote name table's bar, "" when the table is not shown.
    static std::string barQuote(const screen::Shot& s) {
        const auto [titleRow, titleCol] = find(s, "QUOTE NAME (DESCRIPTIONS)");
        if (titleRow == 0) return "";
        // The title is at window row 2, column 26; the list rows are window rows 4-21 with
        // the bar from column 3 and the number from column 4.
        const int top = titleRow - 1, left = titleCol - 25;
        for (int row = top + 3; row <= top + 20; ++row)
            if (s.attrAt(row, left + 2) == 0x07) return s.rowText(row, left + 3, 2);
        return "?";
    }
};

TEST_F(Selection, APickOpensTheListAndTheNextCallStartsAtThatQuote) {
    for (void (*proc)() : {DISPQTE, DISPEST}) {
        GLO.QUOTENO = "";
        // First call: the table opens at its start; Down, Enter picks Q2, whose list opens.
        auto& hb = run(proc, "{Snap}{Down}{Enter}{Snap}{Esc}{Snap}");
        ASSERT_EQ(hb.snapshots(), 2u) << "leaving the list leaves the procedure";
        EXPECT_EQ(barQuote(hb.snapshot(0)), "Q1");
        const char* heading = proc == DISPQTE ? "QUOTE:     Q2" : "ESTIMATE: Q2";
        EXPECT_NE(find(hb.snapshot(1), heading).first, 0) << hb.snapshot(1).text();
        EXPECT_NE(find(hb.snapshot(1), "  7 Thing").first, 0);
        EXPECT_EQ(GLO.QUOTENO.trimmed(), "Q2");
        EXPECT_EQ(GLO.ACTION, 2);
        // Second call: the table opens at Q2.
        auto& hb2 = run(proc, "{Snap}{Esc}");
        EXPECT_EQ(barQuote(hb2.snapshot(0)), "Q2");
    }
}

TEST_F(Selection, EscInTheTableEndsWithoutAList) {
    GLO.QUOTENO = "Q1";
    GLO.ACTION = 0;
    auto& hb = run(DISPQTE, "{Down}{Esc}{Snap}");
    EXPECT_EQ(hb.snapshots(), 0u) << "a key was read after the table was left";
    EXPECT_EQ(GLO.ACTION, 0);
    // The quote the table last read or blanked: here the buffer was blanked by the page fill.
    EXPECT_EQ(GLO.QUOTENO.trimmed(), QTN.QTNO.trimmed());
}

TEST_F(Selection, ARemovedQuoteOpensTheTableWhereItsKeyWouldBe) {
    GLO.QUOTENO = "Q15";  // between Q1 and Q2
    auto& hb = run(DISPEST, "{Snap}{Esc}");
    EXPECT_EQ(barQuote(hb.snapshot(0)), "Q2");
}

TEST_F(Selection, MainMenuAAndBOpenTheSelections) {
    // Title, A: the quote name table; Esc back to the menu; B: the table again, pick Q1: its
    // estimate; Esc to the menu, H to leave.
    auto& hb = run(MAIN_MENU, "{Enter}A{Enter}{Snap}{Esc}B{Enter}{Enter}{Snap}{Esc}H{Enter}");
    ASSERT_EQ(hb.snapshots(), 2u);
    EXPECT_EQ(barQuote(hb.snapshot(0)), "Q1");
    EXPECT_NE(find(hb.snapshot(1), "ESTIMATE: Q1").first, 0);
    EXPECT_TRUE(hb.exhausted());
}

}  // namespace
}  // namespace tv::testing
