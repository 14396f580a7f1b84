// Reading one quote's items in QUO:QTNDX order, as a run of keys from the quote's first one:
// the item key holds the quote number upper-cased a-z, then the item number, so the items of
// one quote are neighbours in key order, and so are those whose stored number differs from
// the quote's only in letter case.
//
//   setAtQuote(no);
//   while (!EOF_(QUO)) {
//       NEXT(QUO);
//       if (!errorTextBlank() || pastQuote(no)) break;
//       ...                                     // an item of the quote's key
//   }
#pragma once

#include <cstdint>
#include <limits>

#include "data/records.h"
#include "platform/store/files.h"

namespace tv {

// SET at the first key the quote can have: its number and the lowest item number.
inline void setAtQuote(const Str<10>& quoteNo) {
    QUO.QTID = quoteNo;
    QUO.QTITM = std::numeric_limits<std::int16_t>::min();
    SET(QUO.QTNDX, QUO.QTNDX);
}

// After a NEXT, whether the item read is of a later quote (its quote key differs).
inline bool pastQuote(const Str<10>& quoteNo) {
    // The quote's own items mostly have the very characters: one block compare for them.
    return !(QUO.QTID.bytes == quoteNo.bytes || sameKey(QUO.QTID, quoteNo));
}

}  // namespace tv
