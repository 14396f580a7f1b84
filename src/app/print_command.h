// Printing a report from the command line (tallivora --print REPORT [QUOTE]): any report of
// the catalogue (reports/catalogue.h), without the screen, to the printer device set at
// start-up, with exactly the characters the reports menu sends.
#pragma once

#include <cstdio>
#include <span>
#include <string>

namespace tv::reports {

// A report ready to print: `print` is its procedure, with the buffers it needs filled; when
// the arguments are wrong, `print` is null and `status` says why.
struct PrintJob {
    void (*print)() = nullptr;
    int status = 0;
};

// `args` is REPORT and, for "quote" and "estimate", the quote number.  Opens the data files of
// the store's directory and finds the quote; prints nothing.  On failure writes one line to
// `err` (status 2 for an unknown or missing argument or quote, 1 when the data files cannot be
// opened).  The quote number is only ever looked up as a key.
PrintJob preparePrint(std::span<const std::string> args, std::FILE* err);

// preparePrint, then the report to the printer device: 0 when it printed, else the status.
int printByName(std::span<const std::string> args, std::FILE* err);

}  // namespace tv::reports
