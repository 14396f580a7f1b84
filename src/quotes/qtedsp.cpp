// QTEDSP and QTEST: the item list of a quote and its estimate, two members of the item list.
// QTEDSP shows one item a row with its extension (quantity x unit price); QTEST shows two
// rows an item with the extended cost and the extended price.  Both products are formed in
// double precision and shown through their pictures.
#include "frame/lookup.h"
#include "frame/procedures.h"
#include "platform/picture/picture.h"
#include "platform/store/files.h"
#include "quotes/item_list.h"

namespace tv {
namespace {

using namespace screen;
using quotes::ItemListMember;

// ---- QTEDSP: 24 x 80, list rows 5 to 23 ---------------------------------------------------

std::uint8_t itemBar = 1;

const ScreenDef kItemScreen{
    header(24, 80, 0x1E),
    {
        paint(5, 3, 19, 76, 0x70),  // the list area
        paint(2, 3, 2, 10, 0x1B),
        paint(3, 67, 1, 12, 0x1B),
        paint(2, 69, 1, 4, 0x1B),
        paint(3, 69, 1, 9, 0x1C),
        frame(24, 80, 0x10, {4}),
        text(2, 3, "QUOTE:"),
        strvar(2, 14, 10),  // 1: quote number
        strvar(2, 27, 30),  // 2: description
        picvar(2, 59, pic::kDate8),
        text(2, 69, "CO#"),
        strvar(2, 73, 2),  // 4: company
        text(3, 3, "CUSTOMER:"),
        strvar(3, 14, 10),  // 5: customer number
        strvar(3, 27, 30),  // 6: customer name
        entry(3, 57),
        repeat(19, 1, 1, 1, itemBar,
               {
                   point(5, 3, 1, 76), picvar(5, 3, pic::kNumber3),  // 7: item number
                   strvar(5, 7, 30),                                 // 8: description
                   picvar(5, 38, pic::kQuantity11),                  // 9: quantity
                   strvar(5, 50, 4),                                 // 10: unit
                   picvar(5, 55, pic::kNumber11),                    // 11: unit price
                   picvar(5, 67, pic::kNumber12),                    // 12: extension
               }),
    }};

// The heading, with the quote's customer looked up (blank when not on file).
void itemHeading() {
    READFIELDS();
    CUS.CUSNO = QTN.CUSNO;
    getOrBlank(CUS.CUSNDX);
    SCREENVAR(1) = QTN.QTNO;
    SCREENVAR(2) = QTN.QTNAM;
    SCREENVAR(3) = QTN.NAMDAT;
    SCREENVAR(4) = QTN.COMPNO;
    SCREENVAR(5) = CUS.CUSNO;
    SCREENVAR(6) = CUS.CUSNAM;
}

void itemRow() {
    SCREENVAR(7) = QUO.QTITM;
    SCREENVAR(8) = QUO.QTPROD;
    SCREENVAR(9) = QUO.QTQTY;
    SCREENVAR(10) = QUO.QTUNIT;
    SCREENVAR(11) = QUO.QTPRICE;
    SCREENVAR(12) = QUO.QTQTY * QUO.QTPRICE;
}

// ---- QTEST: 23 x 80, list rows 5 to 22, two rows an item ----------------------------------

std::uint8_t estimateBar = 1;

const ScreenDef kEstimateScreen{
    header(23, 80, 0x3E),
    {
        paint(3, 2, 1, 77, 0x39),
        paint(5, 3, 18, 76, 0x70),  // the list area
        paint(2, 3, 1, 10, 0x3F),
        paint(2, 68, 1, 11, 0x3F),
        paint(2, 69, 1, 9, 0x3C),
        frame(23, 80, 0x30, {4}),
        text(2, 3, "ESTIMATE:"),
        strvar(2, 13, 10),  // 1: quote number
        strvar(2, 25, 30),  // 2: description
        strvar(2, 57, 10),  // 3: customer number
        text(3, 3, "ITM PRODUCT                          QUANTITY  UNIT     COSTS        PRICES"),
        entry(2, 67),
        repeat(9, 1, 2, 1, estimateBar,
               {
                   point(5, 3, 2, 76), picvar(5, 3, pic::kNumber3),  // 4: item number
                   strvar(5, 7, 30),                                 // 5: description
                   picvar(5, 38, pic::kQuantity11),                  // 6: quantity
                   strvar(5, 50, 4),                                 // 7: unit
                   picvar(5, 55, pic::kNumber10),                    // 8: unit cost
                   picvar(5, 68, pic::kNumber11),                    // 9: unit price
                   picvar(6, 53, pic::kNumber12),                    // 10: extended cost
                   picvar(6, 66, pic::kNumber13),                    // 11: extended price
               }),
    }};

void estimateHeading() {
    SCREENVAR(1) = QTN.QTNO;
    SCREENVAR(2) = QTN.QTNAM;
    SCREENVAR(3) = QTN.CUSNO;
}

void estimateRow() {
    SCREENVAR(4) = QUO.QTITM;
    SCREENVAR(5) = QUO.QTPROD;
    SCREENVAR(6) = QUO.QTQTY;
    SCREENVAR(7) = QUO.QTUNIT;
    SCREENVAR(8) = QUO.QTCOST;
    SCREENVAR(9) = QUO.QTPRICE;
    SCREENVAR(10) = QUO.QTQTY * QUO.QTCOST;
    SCREENVAR(11) = QUO.QTQTY * QUO.QTPRICE;
}

}  // namespace

void QTEDSP() {
    static const ItemListMember m{kItemScreen, itemBar, 19, 1, 76, itemHeading, itemRow};
    quotes::runItemList(m);
}

void QTEST() {
    static const ItemListMember m{kEstimateScreen, estimateBar, 9, 2, 76,
                                  estimateHeading, estimateRow};
    quotes::runItemList(m);
}

}  // namespace tv
