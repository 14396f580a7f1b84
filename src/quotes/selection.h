// The quote selection windows: a small window in front of a list or a report that chooses a
// quote, shows its customer and company, and runs the list or report for it.  DISPQTE and
// DISPEST (the item and estimate lists), PRNTQTE2 and PRCOSEST (the printed quote and the cost
// estimate) are members of this one runner.
//
// Every member's screen has field 1, a stop that Esc closes the window from; field 2, the quote
// choice; and last the field that runs the list or report (quotes/selection.cpp gives the
// cycle).  GLO.QUOTENO holds the quote chosen last, and the window opens at it.
#pragma once

#include <cstdint>

#include "platform/screen/screen.h"

namespace tv::quotes {

enum class QuoteEntry : std::uint8_t {
    Table,  // the quote name table, every time input reaches field 2
    Typed,  // the number typed in field 2; the table only for a number not on file
};

struct QuoteSelection {
    const screen::ScreenDef& screen;
    QuoteEntry entry;
    // Before every ACCEPT: the quote's number, customer and company, looked up and shown.
    void (*show)();
    void (*then)();  // the list or report, with GLO.ACTION 2 and the quote in QTN
    // A quote name table left without a pick ends a Ctrl-Enter pass, so that nothing runs;
    // off, the pass goes on to the last field (QuoteEntry::Typed always ends it).
    bool unpickedEndsPass = true;
};

// Runs the window of `s` until the user leaves it or `then` returns.
void runQuoteSelection(const QuoteSelection& s);

}  // namespace tv::quotes
