// DISPQTE and DISPEST: the main menu's way into a quote.  The window opens the quote name
// table at once in pick mode at the quote picked last (GLO.QUOTENO); a pick shows the quote's
// number, company and customer and opens the item list (DISPQTE) or the estimate (DISPEST);
// leaving the table without a pick, or leaving the list, ends the procedure.
#include <string>

#include "frame/form.h"
#include "frame/procedures.h"
#include "platform/base/keys.h"
#include "platform/picture/picture.h"
#include "platform/screen/pass.h"
#include "platform/screen/screen.h"
#include "platform/store/files.h"

namespace tv {
namespace {

using namespace screen;

struct Selection {
    const ScreenDef& screen;
    int companyVar, customerVar;  // screen variables; the quote number is variable 1
    bool customerFirst;           // the order of the two lookups
    void (*list)();
};

void showCompany(const Selection& s) {
    READFIELDS();
    CON.NUMBER = QTN.COMPNO;
    GET(CON.COMPNDX);
    if (!errorTextBlank()) BLANKREC(CON);
    SCREENVAR(s.companyVar) = CON.NUMBER;
}

void showCustomer(const Selection& s) {
    READFIELDS();
    CUS.CUSNO = QTN.CUSNO;
    GET(CUS.CUSNDX);
    if (!errorTextBlank()) BLANKREC(CUS);
    SCREENVAR(s.customerVar) = CUS.CUSNO;
}

// The quote pick: the table opens at the remembered quote.  GLO.QUOTENO takes the number the
// table leaves in the buffer, picked or not; without a pick the next ACCEPT reaches field 1
// with the Esc that left the table, and the procedure ends.
void pickQuote() {
    QTN.QTNO = GLO.QUOTENO;
    GET(QTN.QTNAMNDX);
    const bool picked = lookupInTable(QTNAMTABL);
    SCREENVAR(1) = QTN.QTNO;
    GLO.QUOTENO = QTN.QTNO;
    SHOWFIELDS(2, 2);
    if (!picked) GOTOFIELD(1);
}

void runSelection(const Selection& s) {
    Window w = OPENSCREEN(s.screen);
    PLACECURSOR(OFF);
    SHOWFIELDS();
    for (;;) {
        if (s.customerFirst) {
            showCustomer(s);
            showCompany(s);
        } else {
            showCompany(s);
            showCustomer(s);
        }
        SCREENVAR(1) = GLO.QUOTENO;
        const EntryPass pass = acceptPass({.readTo = FIELDCOUNT()});
        if (pass.leave) return;
        for (int f = pass.first; f <= pass.last; ++f) {
            if (f == 1 && LASTKEY() == key::Esc) return;
            if (f == 2) pickQuote();
            if (f == 3) {
                if (GLO.ACTION != 3) {
                    GLO.ACTION = 2;
                    s.list();
                } else {
                    GLO.ACTION = 0;
                }
                return;
            }
        }
    }
}

// The two windows differ in their texts, the place of the numbers and the order of the company
// and customer numbers.
const ScreenDef kQuoteScreen{header(7, 38, 0x1E),
                             {
                                 frame(7, 38, 0x1B, {3}),
                                 text(2, 12, "QUOTE TO DISPLAY"),
                                 text(4, 9, "Quote No."),
                                 picvar(4, 22, pic::Picture::text(10)),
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
                                    picvar(4, 21, pic::Picture::text(10)),
                                    text(5, 8, "Customer No."),
                                    strvar(5, 21, 10),
                                    text(6, 8, "Company No."),
                                    strvar(6, 21, 2),
                                    entry(6, 23),
                                    entry(4, 21),
                                    entry(4, 31),
                                }};

}  // namespace

void DISPQTE() {
    static const Selection s{kQuoteScreen, 2, 3, false, QTEDSP};
    runSelection(s);
}

void DISPEST() {
    static const Selection s{kEstimateScreen, 3, 2, true, QTEST};
    runSelection(s);
}

}  // namespace tv
