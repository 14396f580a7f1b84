// UPDPROD: adds, changes or deletes one product.
#include "frame/form.h"
#include "frame/procedures.h"
#include "platform/picture/picture.h"

namespace tv {

namespace {

using namespace screen;

const ScreenDef kScreen{
    header(10, 43, 0x4E),
    {
        paint(3, 8, 1, 1, 0x4B), frame(10, 43, 0x40, {4}), text(2, 16, "PRODUCT RECORD"),
        text(5, 4, "No."), text(6, 4, "Desc"), text(7, 4, "Unit"), text(8, 4, "Cost"),
        text(9, 4, "Price"), strvar(3, 8, 30).bright(),  // the message line
        entry(3, 38),
        entry(5, 11, QTP.NUMBER, pic::Picture::text(15)).selected(0x70).upper().leftJustify(),
        entry(6, 11, QTP.DESC, pic::Picture::text(30)).selected(0x70).leftJustify(),
        entry(7, 11, QTP.UNIT, pic::Picture::text(4)).selected(0x70).leftJustify(),
        entry(8, 11, QTP.COST, pic::kNumber10).selected(0x70).insertMode(),
        entry(9, 11, QTP.PRICE, pic::kNumber11).selected(0x70).insertMode(), entry(9, 22),  // write
        pause(9, 22),  // confirm
    }};

// A zero cost is accepted; the unit may be left blank.
const FieldRule kRules[] = {
    {QTP.DESC, Rule::NotBlank},
    {QTP.PRICE, Rule::NotZero},
};

}  // namespace

void UPDPROD() {
    runForm({.screen = kScreen, .file = FileId::QTP, .key = QTP.NUMBER, .rules = kRules});
}

}  // namespace tv
