// The browse table: one keyed file shown as a scrolling list of 18 rows in key order, with a
// highlight bar, a locator that positions the list by the key as the user types, and the
// file's form behind Ins, Enter and Del.  Called with GLO.ACTION == 4 it is a lookup: Enter
// returns the highlighted record in the buffer with GLO.ACTION 0.
//
// PRODTABL, CUSTABL, COMPTABL and QTNAMTABL are members of this one family; a member gives
// only what differs: its file, its key field and locator width, its screen and its form.
#pragma once

#include <cstdint>

#include "data/records.h"
#include "data/types.h"
#include "platform/screen/screen.h"

namespace tv::masters {

// Every member's screen has the same shape: field 1 and field 2 are stops without a picture
// behind the locator, field 3 is the point field over the 18 list rows, screen variable 1 is
// the locator, and the row variables are bound to the record buffer's fields, so that showing
// the variables of the row the bar index selects shows the buffer in that row.
struct TableMember {
    FileId file;
    VarRef keyField;   // the key field of the record buffer (QTP.NUMBER)
    int locatorWidth;  // the key field's width: characters the locator takes
    int listWidth;     // width of the bar: the rectangle scrolled and blanked
    const screen::ScreenDef& screen;
    std::uint8_t& barRow;  // the repeat group's index variable, 1 to 18
    void (*form)();        // UPDPROD, UPDCUST, COMPFIL, UPDQTNAMS
};

constexpr int kPageSize = 18;
constexpr int kLocatorVar = 1;  // screen variable number of the locator text
constexpr int kBarField = 3;

// Runs the table of `m` until the user leaves it (or picks a record in lookup mode).
void runTable(const TableMember& m);

}  // namespace tv::masters
