// Printing a report from the command line (tallivora --print REPORT [QUOTE]): any of the nine
// reports, without the screen, to the printer device set at start-up, with exactly the
// characters the reports menu sends.
#pragma once

#include <cstdio>
#include <span>
#include <string>

namespace tv::reports {

// `args` is REPORT and, for "quote" and "estimate", the quote number.  Opens the data files of
// the store's directory.  Returns 0 when the report printed; otherwise writes one line to `err`,
// prints nothing and returns non-zero (2 for an unknown or missing argument or quote, 1 when
// the data files cannot be opened).  The quote number is only ever looked up as a key.
int printByName(std::span<const std::string> args, std::FILE* err);

}  // namespace tv::reports
