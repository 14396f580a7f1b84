// The item list of one quote: the items of the quote in the QTN buffer, read from the item
// file as the quote's run of keys, kept as an in-memory table sorted by item number, and
// shown a page at a time with a highlight bar.  Ins adds an item through UPDQTE, Enter and
// Del change and delete the highlighted one through UPDQTE2, and the table follows each
// write at once; the file is read again only when a listed record can no longer be read.
//
// QTEDSP (one screen row an item, 19 a page) and QTEST (two rows an item, 9 a page) are
// members of this one list; a member gives its screen, its page and its row layout.
#pragma once

#include <cstdint>

#include "data/types.h"
#include "platform/screen/screen.h"

namespace tv::quotes {

// One entry of the item table: where the item is in the file and its key.
struct ItemEntry {
    std::int32_t position = 0;  // record number in QUOTES.DAT
    Str<10> quoteKey;           // QUO.QTID, a-z upper-cased
    std::int16_t itemKey = 0;   // QUO.QTITM
};

// Every member's screen has field 1, a stop without a picture, and field 2, the point field
// over the list's entry slots, whose repeat group has the bar row as its index variable.
struct ItemListMember {
    const screen::ScreenDef& screen;
    std::uint8_t& barRow;  // the entry slot of the bar, 1 to perPage
    int perPage;           // entries on a page
    int rowsPerEntry;      // screen rows an entry takes (the bar's height)
    int listWidth;         // columns of the list rectangle scrolled and blanked
    void (*heading)();     // before every ACCEPT: what the window shows above the list
    void (*showEntry)();   // the QUO buffer into the slot the bar row selects
};

constexpr int kListField = 2;

// Runs the list of `m` for the quote in QTN until the user leaves it.  GLO.ACTION is as the
// caller left it on every return.
void runItemList(const ItemListMember& m);

// Key value of a quote number: a-z upper-cased, as keys compare.
Str<10> quoteKey(const Str<10>& qtid);

}  // namespace tv::quotes
