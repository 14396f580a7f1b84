// DISPQTE and DISPEST: the main menu's way into a quote.  The window opens the quote name
// table at once in pick mode at the quote picked last (GLO.QUOTENO); a pick shows the quote's
// number, company and customer and opens the item list (DISPQTE) or the estimate (DISPEST);
// leaving the table without a pick, or leaving the list, ends the procedure.
#include "frame/lookup.h"
#include "frame/procedures.h"
#include "platform/picture/picture.h"
#include "platform/screen/screen.h"
#include "quotes/selection.h"

namespace tv {
namespace {

using namespace screen;

// The company, then the customer (DISPEST: the other way round), and the quote number.
void showCompany(int var) {
    READFIELDS();
    CON.NUMBER = QTN.COMPNO;
    getOrBlank(CON.COMPNDX);
    SCREENVAR(var) = CON.NUMBER;
}

void showCustomer(int var) {
    READFIELDS();
    CUS.CUSNO = QTN.CUSNO;
    getOrBlank(CUS.CUSNDX);
    SCREENVAR(var) = CUS.CUSNO;
}

void showQuote() {
    showCompany(2);
    showCustomer(3);
    SCREENVAR(1) = GLO.QUOTENO;
}

void showEstimate() {
    showCustomer(2);
    showCompany(3);
    SCREENVAR(1) = GLO.QUOTENO;
}

// The two windows differ in their texts, the place of the numbers and the order of the company
// and customer numbers.  Screen variable 1, the quote number, shows GLO.QUOTENO.
const ScreenDef kQuoteScreen{header(7, 38, 0x1E),
                             {
                                 frame(7, 38, 0x1B, {3}),
                                 text(2, 12, "QUOTE TO DISPLAY"),
                                 text(4, 9, "Quote No."),
                                 picvar(4, 22, pic::Picture::text(10)).use(GLO.QUOTENO),
                                 text(5, 9, "Company No."),
                                 strvar(5, 22, 2),
                                 text(6, 9, "Customer No."),
                                 strvar(6, 22, 10),
                                 entry(6, 32),
                                 entry(4, 22),
                                 entry(4, 32),
                             }};

const ScreenDef kEstimateScreen{header(7, 38, 0x1E),
                                {
                                    frame(7, 38, 0x1B, {3}),
                                    text(2, 10, "ESTIMATE TO DISPLAY"),
                                    text(4, 8, "Quote No."),
                                    picvar(4, 21, pic::Picture::text(10)).use(GLO.QUOTENO),
                                    text(5, 8, "Customer No."),
                                    strvar(5, 21, 10),
                                    text(6, 8, "Company No."),
                                    strvar(6, 21, 2),
                                    entry(6, 23),
                                    entry(4, 21),
                                    entry(4, 31),
                                }};

}  // namespace

// A Ctrl-Enter pass goes on past a quote name table left without a pick.
void DISPQTE() {
    quotes::runQuoteSelection({.screen = kQuoteScreen,
                               .entry = quotes::QuoteEntry::Table,
                               .show = showQuote,
                               .then = QTEDSP,
                               .unpickedEndsPass = false});
}

void DISPEST() {
    quotes::runQuoteSelection({.screen = kEstimateScreen,
                               .entry = quotes::QuoteEntry::Table,
                               .show = showEstimate,
                               .then = QTEST,
                               .unpickedEndsPass = false});
}

}  // namespace tv
