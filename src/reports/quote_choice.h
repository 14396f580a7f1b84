// The selection screens in front of the printed quote (PRNTQTE2) and the cost estimate
// (PRCOSEST), members of the quote selection runner (quotes/selection.h): each chooses a
// quote, shows its customer and company, waits at "Press ENTER to continue." and runs the
// report.
#pragma once

#include "data/types.h"

namespace tv::reports {

enum class QuoteChoice {
    Print,     // the quote is always picked in the quote name table, then PRNTQTE
    Estimate,  // the quote number is typed; the table opens only for an unknown number
};

void runQuoteChoice(QuoteChoice which);

// The customer and company of the quote in QTN, into CUS and CON; a record that is not on
// file leaves a blank buffer.
void loadQuoteParties();

}  // namespace tv::reports
