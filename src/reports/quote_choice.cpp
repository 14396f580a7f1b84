/*
 * Runs the two screens that choose a quote before it is printed or estimated. Both go through the
 * same selection runner and differ in the screen, in how the quote number is entered and in the
 * procedure that follows. The parts share the global record buffers: the chosen quote sits in QTN,
 * its customer and company are looked up into CUS and CON, and the screens display those buffers
 * directly. QTN must therefore hold the quote before the parties are loaded.
 */
#include "reports/quote_choice.h"

#include <string>

#include "frame/lookup.h"
#include "frame/procedures.h"
#include "platform/picture/picture.h"
#include "platform/screen/screen.h"
#include "platform/store/files.h"
#include "quotes/selection.h"

namespace tv::reports {

namespace {

using namespace screen;

// QUOTE TO PRINT: the quote number is never typed; fields 1, 2 and 4 have no entry.  Field 2
// is the quote choice, field 4 prints.
const ScreenDef kPrintScreen{header(13, 52, 0x4B),
                             {
                                 paint(2, 19, 1, 19, 0x4E),
                                 frame(13, 52, 0x40, {3}, {11}),
                                 text(2, 21, "QUOTE TO PRINT"),
                                 text(4, 5, "Quote No."),
                                 strvar(4, 19, 10).use(GLO.QUOTENO),
                                 text(5, 5, "Name"),
                                 strvar(5, 19, 30).use(QTN.QTNAM),
                                 text(7, 5, "Customer No."),
                                 strvar(7, 19, 10).use(CUS.CUSNO),
                                 text(8, 5, "Name"),
                                 strvar(8, 19, 30).use(CUS.CUSNAM),
                                 text(10, 5, "Company No."),
                                 strvar(10, 19, 2).use(CON.NUMBER),
                                 text(12, 15, "Press ENTER to continue."),
                                 entry(10, 21),
                                 entry(4, 19),
                                 entry(12, 39, GLO.REPLY, pic::Picture::text(1)),
                                 entry(12, 40),
                             }};

// COST ESTIMATE: the quote number is typed in field 2.
const ScreenDef kEstimateScreen{
    header(11, 50, 0x1E),
    {
        frame(11, 50, 0x10, {3}, {6, 9}), text(2, 20, "COST ESTIMATE"), text(4, 4, "Quote No."),
        text(5, 4, "Desc."), strvar(5, 18, 30, 0x1B).use(QTN.QTNAM), text(7, 4, "Customer No."),
        strvar(7, 18, 10, 0x1B).use(CUS.CUSNO), text(8, 4, "Company No."),
        strvar(8, 18, 2, 0x1B).use(CON.NUMBER), text(10, 15, "Press ENTER to continue."),
        entry(8, 20), entry(4, 18, GLO.QUOTENO, pic::Picture::text(10), 0x1F).selected(0x70),
        entry(10, 39, GLO.REPLY, pic::Picture::text(1), 0x13), entry(10, 40),  // prints
    }};

// Before every ACCEPT: the description, customer and company follow the quote chosen last.
void showParties() {
    READFIELDS();
    loadQuoteParties();
    // Comes after the load because the screen variables are bound to the buffers; shown earlier,
    // they would still carry the previous quote's customer and company.
    SHOWVARS();
}

}  // namespace

// Overwrites the CUS and CON buffers, using each one's key field as the search key, so the key is
// set just before its lookup. When a record is missing, the number goes blank along with the rest.
// QTN is left as it was.
void loadQuoteParties() {
    CUS.CUSNO = QTN.CUSNO;
    getOrBlank(CUS.CUSNDX);
    CON.NUMBER = QTN.COMPNO;
    getOrBlank(CON.COMPNDX);
}

// Every value other than Print takes the estimate branch, so a new QuoteChoice member would need a
// branch of its own. PRNTQTE fills its letterhead and address from CON and CUS without looking
// them up itself, so it relies on those buffers being loaded before it starts.
void runQuoteChoice(QuoteChoice which) {
    if (which == QuoteChoice::Print) {
        quotes::runQuoteSelection({.screen = kPrintScreen,
                                   .entry = quotes::QuoteEntry::Table,
                                   .show = showParties,
                                   .then = PRNTQTE});
    } else {
        quotes::runQuoteSelection({.screen = kEstimateScreen,
                                   .entry = quotes::QuoteEntry::Typed,
                                   .show = showParties,
                                   .then = COSTESTM});
    }
}

}  // namespace tv::reports
