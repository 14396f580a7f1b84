// The four browse tables: products, customers, companies and quote names.  Each is the one
// browse table of browse_table.cpp with its own file, key field, screen and form.
#include <cstdint>

#include "frame/procedures.h"
#include "masters/browse_table.h"
#include "platform/picture/picture.h"

namespace tv {
namespace {

using namespace tv::screen;
using masters::TableMember;

// ---- PRODTABL: 23 x 69, rows 5 to 22 ---------------------------------------------------------

std::uint8_t prodBar = 1;
// The browse table relies on the order here: the first variable is the locator, the two entries on
// one cell are fields 1 and 2, and the point is field 3. The entries sit just past the locator, 9
// + 15 = 24. The repeat count must equal kPageSize, since fillPage runs the bar index up to it:
// index 1 shows on row 5, index 18 on row 22.
const ScreenDef kProdScreen{
    header(23, 69, 0x39),
    {
        paint(2, 28, 1, 21, 0x3E),  // title area
        paint(2, 4, 1, 5, 0x3E),    // locator label
        paint(5, 3, 18, 65, 0x70),  // list area
        frame(23, 69, 0x30, {4}),
        text(2, 4, "LOC:"),
        text(2, 34, "PRODUCT FILE"),
        text(3, 4, "NUMBER          DESCRIPTION                    UNIT      PRICE"),
        strvar(2, 9, 15, 0x3F),  // the locator
        entry(2, 24),
        entry(2, 24),
        repeat(18, 1, 1, 1, prodBar,
               {
                   point(5, 3, 1, 65).back(-1),
                   strvar(5, 4, 15).use(QTP.NUMBER),
                   strvar(5, 20, 30).use(QTP.DESC),
                   strvar(5, 51, 4).use(QTP.UNIT),
                   picvar(5, 56, pic::kNumber11).use(QTP.PRICE),
               }),
    }};

// ---- CUSTABL: 22 x 50, rows 4 to 21 ----------------------------------------------------------

std::uint8_t cusBar = 1;
// The locator fills columns 10 to 19, hence the two entries at 20; the bar's columns 4 to 47
// enclose both row variables.
const ScreenDef kCusScreen{header(22, 50, 0x5F),
                           {
                               paint(4, 4, 18, 44, 0x70),
                               paint(2, 4, 1, 5, 0x5E),
                               paint(2, 23, 1, 16, 0x5E),
                               frame(22, 50, 0x50, {3}),
                               text(2, 5, "LOC:"),
                               text(2, 23, "CUSTOMER NAMES"),
                               strvar(2, 10, 10),  // the locator, in the window colour
                               entry(2, 20),
                               entry(2, 20),
                               repeat(18, 1, 1, 1, cusBar,
                                      {
                                          point(4, 4, 1, 44).back(-1),
                                          strvar(4, 5, 10).use(CUS.CUSNO),
                                          strvar(4, 17, 30).use(CUS.CUSNAM),
                                      }),
                           }};

// ---- COMPTABL: 22 x 39, rows 4 to 21 ---------------------------------------------------------

std::uint8_t conBar = 1;
// Scrolling and blanking take their corner from the bar's field, not from the painted area, so
// they touch columns 3 to 37 and leave the separately coloured column 2 alone.
const ScreenDef kConScreen{header(22, 39, 0x4F),
                           {
                               paint(4, 1, 18, 37, 0x70),
                               paint(2, 1, 1, 12, 0x4B),
                               paint(2, 9, 1, 1, 0x4F),
                               paint(4, 2, 18, 1, 0x40),
                               paint(2, 31, 1, 1, 0x40),
                               paint(2, 13, 1, 18, 0x4E),
                               frame(22, 39, 0x40, {3}),
                               text(2, 4, "LOC:"),
                               text(2, 14, "COMPANY NAMES"),
                               strvar(2, 9, 2),  // the locator
                               entry(2, 11),
                               entry(2, 11),
                               repeat(18, 1, 1, 1, conBar,
                                      {
                                          point(4, 3, 1, 35).back(-1),
                                          strvar(4, 4, 2).use(CON.NUMBER),
                                          strvar(4, 7, 30).use(CON.NAME),
                                      }),
                           }};

// ---- QTNAMTABL: 22 x 58, rows 4 to 21 --------------------------------------------------------

std::uint8_t qtnBar = 1;
// The bar covers columns 3 to 56 of the area painted from 2 to 57, so one column on either side
// stays out of scrolling and blanking.
const ScreenDef kQtnScreen{header(22, 58, 0x2B),
                           {
                               paint(3, 6, 1, 48, 0x3E),
                               paint(2, 2, 1, 56, 0x3E),
                               paint(4, 2, 18, 56, 0x3E),
                               paint(4, 3, 18, 54, 0x70),
                               paint(2, 9, 1, 1, 0x3F),
                               frame(22, 58, 0x30, {3}),
                               text(2, 4, "LOC:"),
                               text(2, 26, "QUOTE NAME (DESCRIPTIONS)"),
                               strvar(2, 9, 10),  // the locator
                               entry(2, 19),
                               entry(2, 19),
                               repeat(18, 1, 1, 1, qtnBar,
                                      {
                                          point(4, 3, 1, 54).back(-1),
                                          strvar(4, 4, 10).use(QTN.QTNO),
                                          picvar(4, 16, pic::Picture::date8()).use(QTN.NAMDAT),
                                          strvar(4, 26, 30).use(QTN.QTNAM),
                                      }),
                           }};

}  // namespace

void PRODTABL() {
    // The 15 and 65 repeat the widths of the locator variable and the point in kProdScreen and
    // must change with them: typeLocator stops at the first, scrolling and blanking use the
    // second.
    static const TableMember m{FileId::QTP, QTP.NUMBER, 15, 65, kProdScreen, prodBar, UPDPROD};
    masters::runTable(m);
}

// For a lookup the caller puts the wanted value in CUS.CUSNO and 4 in GLO.ACTION first. On return
// GLO.ACTION is 0 after a pick, and still 4 when the user backs out of a list that has records.
void CUSTABL() {
    static const TableMember m{FileId::CUS, CUS.CUSNO, 10, 44, kCusScreen, cusBar, UPDCUST};
    masters::runTable(m);
}

// With a locator width of 2, typing 1, 2, 3 searches for "12": the third character is dropped, and
// a Backspace then goes back to "1".
void COMPTABL() {
    static const TableMember m{FileId::CON, CON.NUMBER, 2, 35, kConScreen, conBar, COMPFIL};
    masters::runTable(m);
}

// UPDQTNAMS is called with GLO.ACTION 1 to add, 2 to change and 3 to delete. It has to leave 0
// there after a write, because a table with records refills its page only then.
void QTNAMTABL() {
    static const TableMember m{FileId::QTN, QTN.QTNO, 10, 54, kQtnScreen, qtnBar, UPDQTNAMS};
    masters::runTable(m);
}

}  // namespace tv
