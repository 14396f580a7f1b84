// Looking a record up to show it beside another: the quote's customer, the quote's company.
#pragma once

#include "data/records.h"
#include "platform/store/files.h"

namespace tv {

// GET by the key value in the buffer of `k`'s file; when no record has it (or it cannot be
// read), the buffer blank instead, so that what is shown is never another record's.
inline void getOrBlank(KeyRef k) {
    GET(k);
    if (!errorTextBlank()) store::blankRec(k.file);
}

}  // namespace tv
