// The item forms: the product copied into a new item through its pictures, the item number
// unique within its quote, the zero checks, the product pick, change and delete.  UPDQTE opens
// at screen rows 2-19 and UPDQTE2 at rows 2-18, both from column 1 (window row r is screen
// row r + 1).
#include <string>

#include "frame/procedures.h"
#include "quote_fixture.h"

namespace tv::testing {
namespace {

class ItemForm : public QuoteTest {
  protected:
    screen::HeadlessBackend& add(const std::string& keys) {
        blankBuffer(FileId::QUO);
        GLO.ACTION = 1;
        return run(UPDQTE, keys);
    }
    // Item `no` of Q1 as the list hands it to the change form: in the buffer and current.
    screen::HeadlessBackend& change(int no, int action, const std::string& keys) {
        EXPECT_TRUE(read("Q1", no));
        GLO.ACTION = static_cast<std::int16_t>(action);
        return run(UPDQTE2, keys);
    }
};

// The product table opens on P1 (the blank product number sorts first); "P2" moves it.
TEST_F(ItemForm, AddCopiesTheQuoteAndThePickedProductThroughTheirPictures) {
    auto& hb = add("5{Enter}{Enter}2{Snap}{Enter}");
    ASSERT_EQ(GLO.ACTION, 0);
    ASSERT_TRUE(read("Q1", 5));
    EXPECT_EQ(QUO.QTID.trimmed(), "Q1");
    EXPECT_EQ(QUO.QTPRODNO.trimmed(), "P1");
    EXPECT_EQ(QUO.QTPROD.trimmed(), "Widget");
    EXPECT_EQ(QUO.QTUNIT.trimmed(), "EA");
    EXPECT_DOUBLE_EQ(QUO.QTCOST, 1.24);   // 1.236 as 6.2 shows it
    EXPECT_DOUBLE_EQ(QUO.QTPRICE, 2.50);  // 2.499 as 7.2 shows it
    EXPECT_DOUBLE_EQ(QUO.QTQTY, 2);
    // What the form showed while the quantity was typed.
    const screen::Shot& s = hb.snapshot(0);
    EXPECT_EQ(s.rowText(3, 21, 10), "QUOTE ITEM");
    EXPECT_EQ(s.rowText(6, 17, 10), "Q1        ");
    EXPECT_EQ(s.rowText(6, 40, 2), "1 ");
    EXPECT_EQ(s.rowText(7, 17, 7), "Kitchen");
    EXPECT_EQ(s.rowText(8, 17, 8), "12/01/26");
    EXPECT_EQ(s.rowText(8, 37, 2), "C1");
    EXPECT_EQ(s.rowText(11, 17, 2), "P1");
    EXPECT_EQ(s.rowText(13, 17, 6), "Widget");
    EXPECT_EQ(s.rowText(15, 18, 10), "     1.24 ");
    EXPECT_EQ(s.rowText(16, 17, 11), "      2.50 ");
    // Frame and dividers, and colours the paints give.
    EXPECT_EQ(s.charAt(5, 1), 0xCC);
    EXPECT_EQ(s.charAt(9, 1), 0xC7);
    EXPECT_EQ(s.charAt(9, 2), 0xC4);
    EXPECT_EQ(s.charAt(12, 49), 0xB6);
    EXPECT_EQ(s.charAt(17, 1), 0xC7);
    EXPECT_EQ(s.charAt(19, 49), 0xBC);
    EXPECT_EQ(s.attrAt(1 + 1, 1), 0x60);    // frame
    EXPECT_EQ(s.attrAt(2 + 1, 21), 0x63);   // title
    EXPECT_EQ(s.attrAt(5 + 1, 4), 0x67);    // "QUOTE NO."
    EXPECT_EQ(s.attrAt(5 + 1, 40), 0x60);   // company number
    EXPECT_EQ(s.attrAt(9 + 1, 4), 0x61);    // "Item No."
    EXPECT_EQ(s.attrAt(13 + 1, 18), 0x60);  // unit cost
    EXPECT_EQ(s.attrAt(12 + 1, 4), 0x67);   // "PRODUCT"
    EXPECT_EQ(s.attrAt(17 + 1, 17), 0x70);  // the quantity while it is worked on
}

TEST_F(ItemForm, TheItemNumberIsUniqueWithinItsQuoteOnly) {
    item("Q1", 3);
    auto& hb = add("3{Enter}{Snap}{CtrlHome}4{Enter}{Enter}1{Enter}");
    EXPECT_EQ(hb.beeps(), 1);
    EXPECT_EQ(hb.snapshot(0).rowText(4, 11, 30), "    DUPLICATE NOT ALLOWED     ");
    EXPECT_EQ(GLO.ACTION, 0);
    EXPECT_EQ(items("Q1"), (std::vector<int>{3, 4}));
    select("Q2");
    add("3{Enter}{Enter}1{Enter}");
    EXPECT_EQ(GLO.ACTION, 0);
    EXPECT_EQ(items("Q2"), (std::vector<int>{3}));
}

// Each refusal beeps and keeps the user in the field; what is typed next is written.
TEST_F(ItemForm, ZeroItemNumberAndZeroQuantityAreRefused) {
    const struct {
        const char* name;
        const char* keys;
        int beeps;
    } cases[] = {
        {"item 0", "{Enter}7{Enter}{Enter}2{Enter}", 1},
        {"quantity 0", "7{Enter}{Enter}{Enter}2{Enter}", 1},
        // Ctrl-Enter stops at the quantity after the pick.
        {"Ctrl-Enter", "0{CtrlEnter}7{CtrlEnter}{Enter}2{Enter}", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& hb = add(c.keys);
        EXPECT_EQ(hb.beeps(), c.beeps);
        ASSERT_EQ(GLO.ACTION, 0);
        ASSERT_TRUE(read("Q1", 7));
        EXPECT_DOUBLE_EQ(QUO.QTQTY, 2);
        store::del(FileId::QUO);
    }
}

TEST_F(ItemForm, AProductTableLeftWithoutAPickGoesBackToTheItemNumber) {
    // Esc in the table: back on the item number, which Enter takes again and the table opens
    // once more; the second time P2 is picked.
    auto& hb = add("5{Enter}{Esc}{Snap}{Enter}P2{Enter}3{Enter}");
    EXPECT_EQ(hb.snapshot(0).attrAt(10, 17), 0x70);  // the item number, worked on
    ASSERT_EQ(GLO.ACTION, 0);
    ASSERT_TRUE(read("Q1", 5));
    EXPECT_EQ(QUO.QTPRODNO.trimmed(), "P2");
    EXPECT_EQ(QUO.QTPROD.trimmed(), "Gadget");
    EXPECT_DOUBLE_EQ(QUO.QTPRICE, 1.98);
}

TEST_F(ItemForm, ACtrlEnterPassEndsAtAnUnpickedProduct) {
    // Quantity typed first, then Ctrl-Enter from the item number: the table is left with Esc
    // and the pass ends there with nothing written.
    add("{Enter}{Esc}{Up}{Esc}");
    EXPECT_EQ(count(FileId::QUO), 0);
    add("5{CtrlEnter}{Esc}{Snap}{CtrlEsc}");
    EXPECT_EQ(GLO.ACTION, 1);
    EXPECT_EQ(count(FileId::QUO), 0);
}

TEST_F(ItemForm, ACtrlEnterPassStoresTheProductItPicked) {
    // The product buffer holds P1 from earlier work; the pass picks P2 and writes at once
    // after the quantity check passes.
    QTP.NUMBER = "P1";
    store::getByKey(FileId::QTP);
    blankBuffer(FileId::QUO);
    QUO.QTQTY = 4;  // a quantity left in the buffer passes the check
    GLO.ACTION = 1;
    run(UPDQTE, "6{CtrlEnter}P2{Enter}");
    ASSERT_EQ(GLO.ACTION, 0);
    ASSERT_TRUE(read("Q1", 6));
    EXPECT_EQ(QUO.QTPRODNO.trimmed(), "P2");
    EXPECT_EQ(QUO.QTPROD.trimmed(), "Gadget");
    EXPECT_EQ(QUO.QTUNIT.trimmed(), "BOX");
    EXPECT_DOUBLE_EQ(QUO.QTCOST, 1.10);
    EXPECT_DOUBLE_EQ(QUO.QTQTY, 4);
}

TEST_F(ItemForm, ChangeAcceptsNegativesAndRefusesZeroPrice) {
    item("Q1", 1, 2, 5, 3, "Old");
    // Item number kept, description retyped, cost kept, price 0 refused then -4, quantity -3.
    auto& hb = change(1, 2, "{Enter}{CtrlHome}New{Enter}{Enter}{Enter}0{Enter}4-3-");
    EXPECT_EQ(hb.beeps(), 1);
    EXPECT_EQ(GLO.ACTION, 0);
    ASSERT_TRUE(read("Q1", 1));
    EXPECT_EQ(QUO.QTPROD.trimmed(), "New");
    EXPECT_DOUBLE_EQ(QUO.QTCOST, 3);
    EXPECT_DOUBLE_EQ(QUO.QTPRICE, -4);
    EXPECT_DOUBLE_EQ(QUO.QTQTY, -3);
    EXPECT_EQ(QUO.QTPRODNO.trimmed(), "P1");  // shown, not editable
}

TEST_F(ItemForm, ChangeToAnotherItemsNumberIsRefused) {
    item("Q1", 1, 2, 5, 3, "First");
    item("Q1", 2);
    item("Q2", 4);
    // 2 is taken in Q1: refused, the description typed stays on screen; 4 (taken in Q2 only)
    // is accepted.
    auto& hb = change(1, 2, "{Enter}{CtrlHome}Moved{Enter}{Up}{Up}2{CtrlEnter}{Snap}4{CtrlEnter}");
    EXPECT_EQ(hb.beeps(), 1);
    EXPECT_EQ(hb.snapshot(0).rowText(12, 17, 5), "Moved");
    EXPECT_EQ(GLO.ACTION, 0);
    EXPECT_EQ(items("Q1"), (std::vector<int>{2, 4}));
    ASSERT_TRUE(read("Q1", 4));
    EXPECT_EQ(QUO.QTPROD.trimmed(), "Moved");
    EXPECT_DOUBLE_EQ(QUO.QTPRICE, 5);
    EXPECT_EQ(items("Q2"), (std::vector<int>{4}));
}

TEST_F(ItemForm, DeleteRemovesOnlyThatItemOnEnter) {
    item("Q1", 1);
    item("Q1", 2);
    item("Q2", 1);
    auto& hb = change(1, 3, "{Snap}{Esc}");
    const screen::Shot& s = hb.snapshot(0);
    EXPECT_EQ(s.rowText(4, 11, 30), "    Press Enter to Delete     ");
    // The quote and the item as UPDQTE2 shows them, with its frame and dividers.
    EXPECT_EQ(s.rowText(6, 4, 24), "NO.          Q1         ");
    EXPECT_EQ(s.rowText(6, 28, 11), "COMP NO. 1 ");
    EXPECT_EQ(s.rowText(9, 4, 15), "PRODUCT NO.  P1");
    EXPECT_EQ(s.rowText(11, 17, 3), "  1");
    EXPECT_EQ(s.rowText(12, 17, 5), "Thing");
    for (int row : {5, 10}) EXPECT_EQ(s.charAt(row, 1), 0xCC) << row;
    EXPECT_EQ(s.charAt(14, 1), 0xC7);
    EXPECT_EQ(s.charAt(18, 49), 0xBC);
    EXPECT_EQ(s.attrAt(9, 17), 0x60);       // the product number
    EXPECT_EQ(s.attrAt(11, 4), 0x61);       // "Item No."
    EXPECT_EQ(s.attrAt(14 + 1, 18), 0x61);  // the unit cost field
    EXPECT_EQ(GLO.ACTION, 3);
    change(1, 3, "{Enter}");
    EXPECT_EQ(GLO.ACTION, 0);
    EXPECT_EQ(items("Q1"), (std::vector<int>{2}));
    EXPECT_EQ(items("Q2"), (std::vector<int>{1}));
}

}  // namespace
}  // namespace tv::testing
