// DISPQTE and DISPEST: the main menu's way into a quote.  The window opens the quote name
// table at once in pick mode at the quote picked last (GLO.QUOTENO); a pick shows the quote's
// number, company and customer and opens the item list (DISPQTE) or the estimate (DISPEST);
// leaving the table without a pick, or leaving the list, ends the procedure.
#include <string>

#include "frame/procedures.h"
#include "platform/picture/picture.h"
#include "platform/screen/keys.h"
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

bool found() {
    return ERRTEXT().find_first_not_of(' ') == std::string::npos;
}

void showCompany(const Selection& s) {
    READFIELDS();
    CON.NUMBER = QTN.COMPNO;
    GET(CON.COMPNDX);
    if (!found()) BLANKREC(CON);
    SCREENVAR(s.companyVar) = CON.NUMBER;
}

void showCustomer(const Selection& s) {
    READFIELDS();
    CUS.CUSNO = QTN.CUSNO;
    GET(CUS.CUSNDX);
    if (!found()) BLANKREC(CUS);
    SCREENVAR(s.customerVar) = CUS.CUSNO;
}

// The quote pick: the table opens at the remembered quote.  GLO.QUOTENO takes the number the
// table leaves in the buffer, picked or not; without a pick the next ACCEPT reaches field 1
// with the Esc that left the table, and the procedure ends.
void pickQuote() {
    QTN.QTNO = GLO.QUOTENO;
    GET(QTN.QTNAMNDX);
    const std::int16_t saved = GLO.ACTION;
    GLO.ACTION = 4;
    QTNAMTABL();
    SCREENVAR(1) = QTN.QTNO;
    GLO.QUOTENO = QTN.QTNO;
    SHOWFIELDS(2, 2);
    if (GLO.ACTION != 0) GOTOFIELD(1);
    GLO.ACTION = saved;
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
        HOTKEYS();
        HOTKEYS(key::CtrlEsc);
        HOTKEYS(key::CtrlEnter);
        ACCEPT();
        if (LASTKEY() == key::CtrlEsc) return;
        const int first = FIELDNO();
        int last = FIELDNO();
        if (LASTKEY() == key::CtrlEnter) {
            READFIELDS();
            last = FIELDCOUNT();
        }
        for (int f = first; f <= last; ++f) {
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

std::string top() {
    return frameLine(38, 0xC9, 0xCD, 0xBB);
}
std::string divider() {
    return frameLine(38, 0xCC, 0xCD, 0xB9);
}
std::string bottom() {
    return frameLine(38, 0xC8, 0xCD, 0xBC);
}

const ScreenDef kQuoteScreen{
    header(7, 38, 0x1E),
    {
        text(1, 1, top(), 0x1B), text(2, 1, sideLine(38), 0x1B), text(3, 1, divider(), 0x1B),
        repeat(3, {text(4, 1, sideLine(38), 0x1B)}), text(7, 1, bottom(), 0x1B),
        text(2, 12, "QUOTE TO DISPLAY"), text(4, 9, "Quote No."),
        picvar(4, 22, pic::Picture::text(10)), text(5, 9, "Company No."), strvar(5, 22, 2),
        text(6, 9, "Customer No."), strvar(6, 22, 10), entry(6, 32),
        entry(4, 22),  // the quote pick
        entry(4, 32),  // opens the list
    }};

const ScreenDef kEstimateScreen{
    header(7, 38, 0x1E),
    {
        text(1, 1, top(), 0x1B), text(2, 1, sideLine(38), 0x1B), text(3, 1, divider(), 0x1B),
        repeat(3, {text(4, 1, sideLine(38), 0x1B)}), text(7, 1, bottom(), 0x1B),
        text(2, 10, "ESTIMATE TO DISPLAY"), text(4, 8, "Quote No."),
        picvar(4, 21, pic::Picture::text(10)), text(5, 8, "Customer No."), strvar(5, 21, 10),
        text(6, 8, "Company No."), strvar(6, 21, 2), entry(6, 23), entry(4, 21),  // the quote pick
        entry(4, 31),  // opens the estimate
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
