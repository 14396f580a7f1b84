// Printing a report from the command line (tallivora --print REPORT [QUOTE]): any report of
// the catalogue (reports/catalogue.h), without the screen, to the printer device set at
// start-up, with exactly the characters the reports menu sends.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "platform/printer/printer.h"

namespace tv::reports {

// A report ready to print: `print` is its procedure, with the buffers it needs filled; when
// the arguments are wrong, `print` is null and `status` says why.
struct PrintJob {
    void (*print)() = nullptr;
    int status = 0;
};

// The data folder (the store's directory) as messages name it: absolute, control characters
// as '?'.
std::string dataFolderShown();
// Whether the data folder holds none of the data, key and journal files of the five files.
bool holdsNoDataFiles();
// The way out that a failure in a folder without data files points at.
inline constexpr const char* kDemoHint = "tallivora --demo writes a demonstration set";

// `args` is REPORT and, for "quote" and "estimate", the quote number.  Opens the data files of
// the store's directory and finds the quote; prints nothing.  On failure writes one line to
// `err` (status 2 for an unknown or missing argument or quote, 1 when the data files cannot be
// opened: the line names the file and the folder, and points at kDemoHint when the folder holds no
// data files).  The quote number is only ever looked up as a key.
PrintJob preparePrint(std::span<const std::string> args, std::FILE* err);

// What the job of the report running as `report` is, for the menu and --print alike: the
// catalogue row's title, followed for a quote or an estimate by the quote number being printed
// ("Quote Q1004"), that number, and this program with its version as the creator.  A report
// outside the catalogue keeps its own name.  The job describer of the printer (setJobDescriber).
printer::JobInfo reportJob(std::string_view report);

// preparePrint, then the report to the printer device: 0 when it printed, else the status.
int printByName(std::span<const std::string> args, std::FILE* err);

}  // namespace tv::reports
