// COMPFIL: adds, changes or deletes one company: the letterhead, the standing texts of the
// printed quote, the tax rate and the estimate's factors.
#include "frame/form.h"
#include "frame/procedures.h"
#include "platform/picture/picture.h"

namespace tv {

namespace {

using namespace screen;

// The item line of a printed quote as a pattern between the heading lines.
std::string sampleLine() {
    std::string s(76, ' ');
    const int runs[][2] = {{3, 3}, {8, 30}, {39, 10}, {51, 4}, {57, 9}, {68, 11}};
    for (const auto& r : runs)
        s.replace(static_cast<std::size_t>(r[0] - 3), static_cast<std::size_t>(r[1]),
                  static_cast<std::size_t>(r[1]), 'x');
    return s;
}

Element field(int row, int col, const VarRef& v, const pic::Picture& p) {
    return entry(row, col, v, p, 0x70);
}

// The text fields keep leading blanks as typed, so heading lines can be indented.
const ScreenDef kScreen{header(24, 80, 0x2E),
                        {
                            paint(5, 4, 1, 12, 0x29),
                            paint(6, 4, 5, 19, 0x29),
                            paint(11, 31, 1, 23, 0x29),
                            paint(15, 3, 1, 76, 0x29),
                            paint(19, 3, 1, 12, 0x29),
                            paint(19, 33, 1, 13, 0x29),
                            paint(19, 49, 1, 21, 0x29),
                            paint(20, 51, 1, 18, 0x29),
                            frame(24, 80, 0x20, {4}),
                            text(2, 23, "COMPANY NAME AND QUOTE DESCRIPTIONS"),
                            strvar(3, 26, 30, 0x2F),  // the message line
                            text(5, 4, "Company No."),
                            text(6, 4, "Name"),
                            text(7, 4, "Address Line 1"),
                            text(8, 4, "Address Line 2"),
                            text(9, 4, "City, State & Zip"),
                            text(10, 4, "Other"),
                            text(11, 33, "TOP COMMENT LINE"),
                            text(15, 3, sampleLine()),
                            text(19, 3, "Tax Desc:"),
                            text(19, 35, "Percent:"),
                            text(19, 51, "Factor on Cost:"),
                            text(20, 51, "Factor on Price:"),
                            entry(3, 56),
                            field(5, 17, CON.NUMBER, pic::Picture::text(2)).upper().leftJustify(),
                            field(6, 26, CON.NAME, pic::Picture::text(30)),
                            field(7, 26, CON.ADDR1, pic::Picture::text(30)),
                            field(8, 26, CON.ADDR2, pic::Picture::text(30)),
                            field(9, 24, CON.CITY, pic::Picture::text(35)),
                            field(10, 26, CON.TOP1, pic::Picture::text(30)),
                            field(12, 7, CON.TOP2, pic::Picture::text(68)),
                            field(14, 3, CON.TOPSTR, pic::Picture::text(76)),
                            field(16, 3, CON.ITMDSC, pic::Picture::text(76)),
                            field(17, 3, CON.MIDSTR, pic::Picture::text(76)),
                            field(19, 13, CON.TAXLIN, pic::Picture::text(20)),
                            field(19, 44, CON.TAXPCNT, pic::kRate5).insertMode(),
                            field(19, 69, CON.OVHD, pic::kFactor6).insertMode(),
                            field(20, 69, CON.PRCOHD, pic::kFactor6).insertMode(),
                            field(21, 3, CON.BOTSTR, pic::Picture::text(76)),
                            entry(21, 79),  // write
                            pause(21, 79),  // confirm
                        }};

}  // namespace

// Only the key is checked; every other field may be left blank or zero.
void COMPFIL() {
    runForm({.screen = kScreen, .file = FileId::CON, .key = CON.NUMBER});
}

}  // namespace tv
