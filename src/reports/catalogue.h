// The reports, one row each, in the order of the reports menu.  The reports menu (REPTMENU),
// --print and --help all read them here: a new report is its procedure and one row.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/types.h"

namespace tv::reports {

struct ReportRow {
    // The reports menu's item: " A. Print Quote       ", the letter following from the row's
    // place and the text padded to kMenuTextWidth; `menuGap` leaves a blank row above it.
    const char* menuText;
    bool menuGap;
    const char* name;  // the name --print takes: "quote"
    // What the menu item calls: the report itself, or the selection or prompt in front of it.
    void (*choose)();
    // What --print calls: the report, with GLO.ACTION 2 and, when it takes a quote, the quote
    // in QTN with its customer and company, as the chooser leaves them.
    void (*print)();
    bool takesQuote;     // --print NAME QUOTE
    const char* report;  // the name the report's run gives its job: "PRNTQTE"
    // What the printed report is called, as a person reads it (a print job's name, a PDF's
    // title): "Price list"; the quote number follows for a report of one quote.
    const char* title;
    // Where the quote being printed is when the job starts: QTN's number for the quote, the
    // number chosen (GLO.QUOTENO) for the estimate; null for a report of no one quote.
    const Str<10>* quote;
};

constexpr int kMenuTextWidth = 18;

std::span<const ReportRow> catalogue();

// The row --print NAME means; null when there is none.
const ReportRow* reportNamed(std::string_view name);
// The row whose report runs under the name `report` ("PRNTQTE"); null when there is none.
const ReportRow* reportRunning(std::string_view report);

// The rows in the order --help names them: those that take a quote, those the menu prints at
// once, then those it asks something for first.
std::vector<const ReportRow*> listed();

// The names of `rows` as --help lists them: "quote QUOTE, estimate QUOTE, ... or labels".
std::string namesText(std::span<const ReportRow* const> rows);

}  // namespace tv::reports
