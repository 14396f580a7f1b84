// Records in and out as comma-separated values (tallivora --export TABLE [FILE] and
// --import TABLE FILE [--replace]): one row per record, one column per field, the header row
// naming the fields in lower case without the file prefix ("number", "desc", ...).
//
// The tables: products (QTPROD.DAT), customers (QTCUST.DAT), companies (QTCONAM.DAT), quotes
// (QTNAMS.DAT) and items (QUOTES.DAT).  A value is written as the user would type it: text
// converted from code page 437 to UTF-8 without its trailing blanks, a REAL as the shortest
// decimal that reads back to the same double, a date as yyyy-mm-dd (empty for no date), a
// telephone number as its digits (empty for none).  Every field is written, the reserved ones
// too, so that an export read back by an import gives the same record images.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tv {

// The table names the two commands take, for --help and messages: "products, customers, ...".
std::string_view transferTables();

// `progress`, when given, is where the records done are shown as they go (platform/base/
// progress.h: only when it is a terminal); an import shows its writing pass.
//
// Writes every record of the table, in key order, to `out` as UTF-8 CSV; with `excel`, a byte
// order mark first and CR LF line ends, which a spreadsheet opens without asking.  Memory stays
// flat whatever the size of the file.  Returns 0; 2 with one line on `err` for an unknown
// table; 1 with one line on `err` when the data file cannot be opened or `out` cannot be
// written.
int exportTable(std::string_view table, std::FILE* out, bool excel, std::FILE* err,
                std::FILE* progress = nullptr);

// exportTable into the file at `path` ("-" is `out`, standard output): written under the name
// with ".part" after it (made new, never through a symbolic link, tracked so that a signal
// removes it) and put in place under its own name only when the whole table was written, so a
// failed export leaves nothing behind and an existing file whole.  Statuses as exportTable; 1
// with one line on `err` when the file cannot be made or put in place.
int exportTableTo(std::string_view table, const std::string& path, bool excel, std::FILE* out,
                  std::FILE* err, std::FILE* progress = nullptr);

// Reads the CSV file at `path` into the table.  The header row names the columns (any order,
// letter case and outer blanks ignored); a column left out is blank in a new record and
// unchanged in a replaced one; the key columns are required.  The separator (comma, semicolon
// or tab) and a byte order mark are found by themselves; dates are yyyy-mm-dd or mm/dd/yyyy.
//
// Every row is checked before anything is written: the fields' widths in code page 437
// characters, numbers against the pictures the screens show them in, dates in 1801-2099,
// telephone numbers of at most ten digits, the labels flag Y or N, a key blank or repeated in
// the file, a key already on file (unless `replace`, which changes that record).  On any fault
// up to 20 of them go to `err`, each with its line, column and reason, then a line saying that
// nothing was imported; nothing is written and the result is 1.  Otherwise every row is
// written (a missing data file is created first) and the result is 0.  2 for an unknown table;
// 1 when the file cannot be opened or read, or is not a regular file (it is read twice: once to
// check, once to write; a third time, between them, for the keys of rows whose key hash
// repeats, so that memory stays at a few bytes a row).
int importTable(std::string_view table, const std::string& path, bool replace, std::FILE* err,
                std::FILE* progress = nullptr);

}  // namespace tv
