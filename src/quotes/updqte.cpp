// UPDQTE and UPDQTE2: the forms of one quote item.  UPDQTE adds an item: the user types the
// item number, picks the product from the product table and types the quantity, and the
// product's description, unit, cost and price are copied into the item.  UPDQTE2 changes or
// deletes an item.  The quote is in the QTN buffer; the item key is quote number + item
// number, so an item number is unique within its quote only.
#include "frame/form.h"
#include "frame/procedures.h"
#include "platform/picture/picture.h"
#include "platform/store/files.h"

namespace tv {

namespace {

using namespace screen;

// Screen variables both forms share, by number.
constexpr int kQuoteNo = 2, kCompany = 3, kDescription = 4, kDate = 5, kCustomer = 6;

// The quote the item belongs to, shown from the QTN buffer.
void showQuote() {
    SCREENVAR(kCompany) = QTN.COMPNO;
    SCREENVAR(kDescription) = QTN.QTNAM;
    SCREENVAR(kDate) = QTN.NAMDAT;
    SCREENVAR(kCustomer) = QTN.CUSNO;
    SCREENVAR(kQuoteNo) = QTN.QTNO;
}

Element field(int row, int col, const VarRef& v, const pic::Picture& p) {
    return entry(row, col, v, p, 0x61).selected(0x70);
}

// ---- UPDQTE: 18 x 49 ----------------------------------------------------------------------

constexpr int kProductNo = 7, kProduct = 8, kUnit = 9, kCost = 10, kPrice = 11;

const ScreenDef kAddScreen{header(18, 49, 0x6E),
                           {
                               paint(12, 22, 4, 1, 0x6B),
                               paint(5, 4, 3, 20, 0x67),
                               paint(12, 4, 4, 18, 0x67),
                               paint(3, 11, 1, 1, 0x6F),
                               paint(7, 25, 1, 11, 0x67),
                               paint(5, 17, 3, 1, 0x60),
                               paint(7, 37, 1, 1, 0x60),
                               paint(9, 17, 2, 1, 0x61),
                               paint(17, 17, 1, 1, 0x61),
                               paint(12, 17, 2, 1, 0x60),
                               paint(14, 18, 1, 1, 0x60),
                               paint(15, 17, 1, 1, 0x60),
                               paint(2, 19, 1, 17, 0x63),
                               paint(5, 28, 1, 12, 0x67),
                               paint(9, 4, 2, 11, 0x61),
                               paint(17, 4, 1, 11, 0x61),
                               frame(18, 49, 0x60, {4}, {8, 11, 16}),
                               text(2, 21, "QUOTE ITEM"),
                               strvar(3, 11, 30, 0x63),  // the message line
                               text(5, 4, "QUOTE NO."),
                               picvar(5, 17, pic::Picture::text(10)),
                               text(5, 28, "COMPANY NO."),
                               strvar(5, 40, 2, 0x60),
                               text(6, 4, "DESCRIPTION"),
                               strvar(6, 17, 30),
                               text(7, 4, "DATE"),
                               picvar(7, 17, pic::kDate8),
                               text(7, 28, "CUST NO."),
                               strvar(7, 37, 10, 0x60),
                               text(9, 4, "Item No."),
                               text(10, 4, "Product No."),
                               picvar(10, 17, pic::Picture::text(15), 0x61),
                               text(12, 4, "PRODUCT"),
                               picvar(12, 17, pic::Picture::text(30)),
                               text(13, 4, "UNIT"),
                               picvar(13, 17, pic::Picture::text(4)),
                               text(14, 4, "UNIT COST"),
                               picvar(14, 18, pic::kNumber10),
                               text(15, 4, "UNIT PRICE"),
                               picvar(15, 17, pic::kNumber11),
                               text(17, 4, "Quantity"),
                               entry(15, 28),
                               field(9, 17, QUO.QTITM, pic::kNumber3).insertMode(),
                               entry(10, 17).use(QUO.QTPRODNO),  // the product pick
                               field(17, 17, QUO.QTQTY, pic::kQuantity11).insertMode(),
                               entry(17, 28),  // write
                               pause(17, 28),  // confirm
                           }};

// Shows the quote, the item's product number and whatever product the product buffer holds,
// and copies them into the item through what is shown: the item takes the quote's number and
// the product's values as their pictures show them (a cost of 1.236 becomes 1.24).
void showAndCopyProduct() {
    showQuote();
    SCREENVAR(kProductNo) = QUO.QTPRODNO;
    SCREENVAR(kProduct) = QTP.DESC;
    SCREENVAR(kUnit) = QTP.UNIT;
    SCREENVAR(kCost) = QTP.COST;
    SCREENVAR(kPrice) = QTP.PRICE;
    QUO.QTID = SCREENVAR(kQuoteNo).text();
    QUO.QTPROD = SCREENVAR(kProduct).text();
    QUO.QTUNIT = SCREENVAR(kUnit).text();
    QUO.QTCOST = SCREENVAR(kCost).number();
    QUO.QTPRICE = SCREENVAR(kPrice).number();
}

// The product pick, on every pass over its field: the product table opens at the item's
// product.  Without a pick the user goes back to the item number and the pass ends there, so
// that a Ctrl-Enter pass never writes an item whose product was not chosen.  After a pick the
// item takes the picked product's values at once, as it would before the next ACCEPT, so
// that a pass that goes on to the write stores them.
Next pickProduct() {
    QTP.NUMBER = QUO.QTPRODNO;
    GET(QTP.PRODNDX);
    const Next n = pickFromTable(PRODTABL, QUO.QTPRODNO, QTP.NUMBER);
    SCREENVAR(kProductNo) = QTP.NUMBER;
    if (n != Next::Go) {
        GOTOFIELD(formField(QUO.QTITM));  // the field without a picture cannot be stayed in
        return n;
    }
    showAndCopyProduct();
    return Next::Go;
}

const FieldRule kAddRules[] = {
    {QUO.QTPRODNO, Rule::Own, pickProduct},
    {QUO.QTQTY, Rule::NotZero},
};

// ---- UPDQTE2: 17 x 49 ---------------------------------------------------------------------

constexpr int kItemProductNo = 7;

const ScreenDef kChangeScreen{header(17, 49, 0x6E),
                              {
                                  paint(12, 22, 4, 1, 0x6B),
                                  paint(5, 4, 3, 20, 0x67),
                                  paint(12, 17, 4, 5, 0x67),
                                  paint(9, 4, 1, 11, 0x60),
                                  paint(16, 17, 1, 6, 0x60),
                                  paint(8, 4, 1, 43, 0x67),
                                  paint(10, 3, 6, 1, 0x60),
                                  paint(7, 25, 1, 23, 0x67),
                                  paint(2, 34, 1, 1, 0x61),
                                  paint(5, 17, 4, 1, 0x60),
                                  paint(2, 19, 1, 15, 0x63),
                                  paint(3, 11, 1, 1, 0x67),
                                  paint(5, 28, 1, 9, 0x67),
                                  paint(10, 4, 7, 13, 0x61),
                                  frame(17, 49, 0x60, {4, 9}, {13}),
                                  text(2, 21, "QUOTE ITEM"),
                                  strvar(3, 11, 30, 0x67),  // the message line
                                  text(5, 4, "NO."),
                                  picvar(5, 17, pic::Picture::text(10)),
                                  text(5, 28, "COMP NO."),
                                  strvar(5, 37, 2, 0x60),
                                  text(6, 4, "DESCRIPTION"),
                                  strvar(6, 17, 30),
                                  text(7, 4, "DATE"),
                                  picvar(7, 17, pic::kDate8),
                                  text(7, 28, "CUST NO."),
                                  strvar(7, 37, 10, 0x60),
                                  text(8, 4, "PRODUCT NO."),
                                  strvar(8, 17, 15, 0x60),
                                  text(10, 4, "Item No."),
                                  text(11, 4, "Product"),
                                  text(12, 4, "Unit"),
                                  text(14, 4, "Unit Cost"),
                                  text(15, 4, "Unit Price"),
                                  text(16, 4, "Quantity"),
                                  entry(8, 32),
                                  field(10, 17, QUO.QTITM, pic::kNumber3).insertMode(),
                                  field(11, 17, QUO.QTPROD, pic::Picture::text(30)).leftJustify(),
                                  field(12, 17, QUO.QTUNIT, pic::Picture::text(4)).leftJustify(),
                                  field(14, 18, QUO.QTCOST, pic::kNumber10).insertMode(),
                                  field(15, 17, QUO.QTPRICE, pic::kNumber11).insertMode(),
                                  field(16, 17, QUO.QTQTY, pic::kQuantity11).insertMode(),
                                  entry(16, 28),  // write
                                  pause(16, 28),  // confirm
                              }};

void showAndCopyQuote() {
    showQuote();
    SCREENVAR(kItemProductNo) = QUO.QTPRODNO;
    QUO.QTID = SCREENVAR(kQuoteNo).text();
}

// The description, unit and cost may be anything; a negative price or quantity is accepted.
const FieldRule kChangeRules[] = {
    {QUO.QTPRICE, Rule::NotZero},
    {QUO.QTQTY, Rule::NotZero},
};

}  // namespace

void UPDQTE() {
    runForm({.screen = kAddScreen,
             .file = FileId::QUO,
             .key = QUO.QTITM,
             .rules = kAddRules,
             .beforeAccept = showAndCopyProduct});
}

void UPDQTE2() {
    runForm({.screen = kChangeScreen,
             .file = FileId::QUO,
             .key = QUO.QTITM,
             .rules = kChangeRules,
             .beforeAccept = showAndCopyQuote});
}

}  // namespace tv
