// The report run: the one loop that every reporting procedure runs.  A procedure declares its
// report, its groups and a RunSpec (the file it reads in key order, which records it prints,
// what it computes per record and at the end) and calls runReport; the run does the rest:
//
//   1. clear the end-of-data flag; `start` sets the total slots to 0;
//   2. one CR that belongs to no page;
//   3. SET the file's key to its start (or `position` sets it at a start value); the header's
//      values: date slot := today, then `headerValues`;
//   4. read ahead: until EOF, NEXT, `perRecord`, stop at a record `select` takes (a record
//      `past` says lies beyond every selected one ends the data as EOF does);
//   5. the header's values again; report OPEN (page 1 header);
//   6. when a record was selected: PRINT the group-start group, then per record PRINT the
//      detail, `afterDetail`, the header's values again, read ahead; then PRINT the
//      group-end group;
//   7. `closing` computes and PRINTs the closing groups (by default one group of 0 lines);
//   8. report CLOSE: the last page padded to its length, its footer; the job ends, and what
//      the destination still holds goes out (a failure leaves its error number in ERRCODE).
//
// The run is one printer job named after the report.  A file without selected records prints
// one page: header, closing groups, the filling line feeds, footer.
#pragma once

#include <cstdint>

#include "data/file_desc.h"
#include "platform/report/report.h"

namespace tv::report {

struct RunSpec {
    Report& report;
    FileId file;  // read in the order of its key, from the start
    const Group& detail;
    Computed* date = nullptr;           // the page header's date slot, if it has one
    void (*headerValues)() = nullptr;   // with the date: the header's other computed values
    void (*start)() = nullptr;          // step 1: total slots to 0
    void (*perRecord)() = nullptr;      // after each NEXT: per-record slots and lookups
    bool (*select)() = nullptr;         // after perRecord: whether the record prints; null: all
    void (*afterDetail)() = nullptr;    // after each detail: add its amounts to the totals
    void (*closing)() = nullptr;        // the closing groups; null: one group of 0 lines
    const Group* groupStart = nullptr;  // null: a group of 0 lines
    const Group* groupEnd = nullptr;    // null: a group of 0 lines
    // A read of only the part of the file that can hold selected records: `position` SETs the
    // key at the first record that can be selected, `past` (after each NEXT) is true once the
    // record and every later one cannot be.  The characters printed are those of a read from
    // the start, as long as no record outside that part would be selected.
    void (*position)() = nullptr;
    bool (*past)() = nullptr;
};

void runReport(const RunSpec& run);

// Told after each record a run reads, with the records read so far and the records of its
// file (0 when the run reads only a part of it), for the progress of a long report printed
// without the screen.  Null (the default): not told.
using RecordWatch = void (*)(std::int64_t read, std::int64_t total);
void setRecordWatch(RecordWatch watch);

namespace testing {
// Ignores `position` and `past`: every run reads its file from the start to its end.
void readWholeFiles(bool on);
}  // namespace testing

}  // namespace tv::report
