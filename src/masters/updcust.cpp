// UPDCUST: adds, changes or deletes one customer.
#include "frame/form.h"
#include "frame/procedures.h"
#include "platform/picture/picture.h"

namespace tv {

namespace {

using namespace screen;

// The CUS fields are bound straight into the elements, so the screen, the rules below and the key
// handed to runForm all name the same record buffer; a field swapped in one place must be swapped
// in the others. The write entry and the confirm pause share row 13, column 21, just after the Y
// and N items at columns 18 and 20.
const ScreenDef kScreen{
    header(14, 52, 0x6F),
    {
        paint(5, 3, 9, 9, 0x67),
        paint(13, 18, 1, 4, 0x67),
        paint(3, 12, 1, 1, 0x63),
        paint(2, 18, 1, 19, 0x61),
        frame(14, 52, 0x60, {4}, {10}),
        text(2, 20, "CUSTOMER RECORD"),
        text(5, 4, "Number"),
        text(6, 4, "Name"),
        text(7, 4, "Address"),
        text(8, 4, "Address"),
        text(9, 4, "Address"),
        text(11, 4, "Phone"),
        text(12, 4, "Contact"),
        text(13, 4, "Labels"),
        strvar(3, 12, 30, 0x63),  // the message line
        entry(3, 42),
        entry(5, 15, CUS.CUSNO, pic::Picture::text(10), 0x60).selected(0x70).upper().leftJustify(),
        entry(6, 15, CUS.CUSNAM, pic::Picture::text(30), 0x60).selected(0x70).leftJustify(),
        entry(7, 15, CUS.CUSADR1, pic::Picture::text(35), 0x60).selected(0x70).leftJustify(),
        entry(8, 15, CUS.CUSADR2, pic::Picture::text(35), 0x60).selected(0x70).leftJustify(),
        entry(9, 15, CUS.CUSCITY, pic::Picture::text(35), 0x60).selected(0x70).leftJustify(),
        entry(11, 15, CUS.CUSPHON, pic::kPhone13, 0x60).selected(0x70),
        entry(12, 15, CUS.CUSCONTACT, pic::Picture::text(30), 0x60).selected(0x70).leftJustify(),
        menu(13, 15, CUS.LABELS, pic::Picture::text(1),
             {
                 item(13, 18, "Y").selected(0x70),
                 item(13, 20, "N").selected(0x70),
             },
             0x60)
            .selected(0x70),
        entry(13, 21),  // write
        pause(13, 21),  // confirm
    }};

// Name, address, telephone and contact may be left blank; the labels choice may not.
const FieldRule kRules[] = {
    {CUS.LABELS, Rule::NotBlank},
};

}  // namespace

void UPDCUST() {
    // The key is the same CUS.CUSNO that the row 5 entry edits in upper case. No confirmed step is
    // passed, in contrast to UPDQTNAMS, whose step deletes the items that belong to its header.
    runForm({.screen = kScreen, .file = FileId::CUS, .key = CUS.CUSNO, .rules = kRules});
}

}  // namespace tv
