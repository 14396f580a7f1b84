// A new quote made from an old one (tallivora --copy-quote FROM TO [--name TEXT]
// [--current-prices]).
#pragma once

#include <cstdio>
#include <string>

namespace tv {

struct CopyQuote {
    std::string from, to;  // the quote numbers, as typed (compared as keys: letter case aside)
    std::string name;      // UTF-8; empty: FROM's name
    bool currentPrices = false;
};

// Writes quote `to`: a header dated today with the customer, company and name (or `c.name`) of
// quote `from`, and every item of `from` under the same item numbers, with their products,
// quantities, units, prices and costs as they stand; with `currentPrices`, the cost and price
// of the product on file today, and an item whose product is no longer on file keeps its own.
// The header and the items go in as one step (a batch of both files): an interruption leaves
// the whole copy or nothing of it.
//
// Returns 0 with one line on `out` ("quote TO: N items copied from FROM"); 2 with one line on
// `err`, nothing written, when a number is blank or too long, the name too long or holding a
// character with no code page 437 form, FROM is not on file, or TO is (its header or any item
// under its number); 1 with one line on `err` when a data file cannot be opened, read or
// written.
int copyQuote(const CopyQuote& c, std::FILE* out, std::FILE* err);

}  // namespace tv
