// UPDQTNAMS: adds, changes or deletes one quote header.  A customer or company number that is
// not on file opens that file's table for a pick; deleting a header first deletes every item
// of the quote.
#include "frame/form.h"
#include "frame/procedures.h"
#include "frame/quote_items.h"
#include "platform/picture/picture.h"
#include "platform/store/files.h"

namespace tv {

namespace {

using namespace screen;

Element field(int row, int col, const VarRef& v, const pic::Picture& p) {
    return entry(row, col, v, p, 0x1F).selected(0x70);
}

const ScreenDef kScreen{header(12, 49, 0x1B),
                        {
                            paint(5, 4, 5, 12, 0x1A),
                            paint(2, 14, 1, 24, 0x1E),
                            frame(12, 49, 0x13, {4}, {10}),
                            text(2, 14, "QUOTE DESCRIPTION RECORD"),
                            strvar(3, 11, 30).bright(),  // the message line
                            text(5, 4, "No."),
                            text(6, 4, "Date"),
                            text(7, 4, "Description"),
                            text(8, 4, "Customer No."),
                            text(9, 4, "Company No."),
                            text(11, 7, "DELETE WILL REMOVE ALL QUOTE RECORDS."),
                            entry(3, 41),
                            field(5, 17, QTN.QTNO, pic::Picture::text(10)).upper().leftJustify(),
                            field(6, 17, QTN.NAMDAT, pic::kDate8),
                            field(7, 17, QTN.QTNAM, pic::Picture::text(30)).leftJustify(),
                            field(8, 17, QTN.CUSNO, pic::Picture::text(10)).upper().leftJustify(),
                            field(9, 17, QTN.COMPNO, pic::Picture::text(2)).upper().leftJustify(),
                            entry(9, 19),  // write
                            pause(9, 19),  // confirm
                        }};

// A number not on file is picked from its table; leaving the table without a pick ends the
// pass at the field.
Next customer() {
    CUS.CUSNO = QTN.CUSNO;
    GET(CUS.CUSNDX);
    if (errorTextBlank()) return Next::Go;
    return pickFromTable(CUSTABL, QTN.CUSNO, CUS.CUSNO);
}

Next company() {
    CON.NUMBER = QTN.COMPNO;
    GET(CON.COMPNDX);
    if (errorTextBlank()) return Next::Go;
    return pickFromTable(COMPTABL, QTN.COMPNO, CON.NUMBER);
}

// The quote's run of keys in the item file, from its first key: the quote's items are
// deleted, and the run ends at the first item of a later quote.  NEXT after DELETE reads the
// item that followed the deleted one.  An item whose stored quote number is the quote's in
// other letters has the quote's key, so it does not end the run, but it is not deleted.
void deleteItems() {
    setAtQuote(QTN.QTNO);
    while (!EOF_(QUO)) {
        NEXT(QUO);
        if (!errorTextBlank() || pastQuote(QTN.QTNO)) break;
        if (QUO.QTID == QTN.QTNO) DELETE(QUO);
    }
}

const FieldRule kRules[] = {
    {QTN.NAMDAT, Rule::NotZero},
    {QTN.QTNAM, Rule::NotBlank},
    {QTN.CUSNO, Rule::Own, customer},
    {QTN.COMPNO, Rule::Own, company},
};

}  // namespace

void UPDQTNAMS() {
    runForm({.screen = kScreen,
             .file = FileId::QTN,
             .key = QTN.QTNO,
             .rules = kRules,
             .confirmed = deleteItems,
             .confirmedWrites = FileId::QUO});
}

}  // namespace tv
