// The selection cycle.  Before every ACCEPT the member shows the quote; then
//   - field 1: Esc closes the window;
//   - field 2 (QuoteEntry::Table): the quote name table in pick mode, opened at GLO.QUOTENO's
//     quote; GLO.QUOTENO takes the number the table leaves in the buffer, picked or not.
//     Without a pick input goes back to field 1, which the Esc that left the table completes,
//     so the window closes;
//   - field 2 (QuoteEntry::Typed): a number on file is the quote; any other opens the table,
//     and without a pick input stays at the number;
//   - the last field runs the list or report (proceed, frame/procedure.h).
#include "quotes/selection.h"

#include "data/records.h"
#include "frame/form.h"
#include "frame/procedure.h"
#include "frame/procedures.h"
#include "platform/store/files.h"

namespace tv::quotes {

namespace {

// The table at the quote in QTN; the window shows the quote it leaves.  True on a pick.
bool pickQuote() {
    const bool picked = lookupInTable(QTNAMTABL);
    GLO.QUOTENO = QTN.QTNO;
    SHOWVARS();
    SHOWFIELDS(2, 2);
    return picked;
}

Next fromTable(const QuoteSelection& s) {
    QTN.QTNO = GLO.QUOTENO;
    GET(QTN.QTNAMNDX);
    if (pickQuote()) return Next::Go;
    GOTOFIELD(1);
    return s.unpickedEndsPass ? Next::Again : Next::Go;
}

Next typed() {
    QTN.QTNO = GLO.QUOTENO;
    GET(QTN.QTNAMNDX);
    if (errorTextBlank()) {
        // The quote as stored: its items carry its number in the stored letter case.
        GLO.QUOTENO = QTN.QTNO;
        SHOWFIELDS(2, 2);
        return Next::Go;
    }
    if (pickQuote()) return Next::Go;
    GOTOFIELD(2);
    return Next::Again;
}

}  // namespace

void runQuoteSelection(const QuoteSelection& s) {
    const FieldHandler fields[] = {
        {2, [&] { return s.entry == QuoteEntry::Typed ? typed() : fromTable(s); }},
        {s.screen.fieldCount(), [&] { return proceed(s.then); }},
    };
    runProcedure({.screen = s.screen, .fields = fields, .beforePass = [&] {
                      s.show();
                      return Next::Go;
                  }});
}

}  // namespace tv::quotes
