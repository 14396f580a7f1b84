#include "platform/report/run.h"

#include "platform/base/errcode.h"
#include "platform/printer/printer.h"
#include "platform/store/files.h"

namespace tv::report {

namespace {

const Group kNoLines;
bool g_wholeFiles = false;
RecordWatch g_watch = nullptr;
std::int64_t g_read = 0, g_total = 0;  // of the run, for the watch

// Step 4: false when the file ended before a selected record.
bool readAhead(const RunSpec& run) {
    for (;;) {
        if (store::eof(run.file)) return false;
        store::next(run.file);
        if (g_watch && store::errCode() == 0) g_watch(++g_read, g_total);
        if (run.past && !g_wholeFiles && run.past()) return false;
        if (run.perRecord) run.perRecord();
        if (!run.select || run.select()) return true;
    }
}

// The header's values, stored before any page could start: today's date and the rest.
void headerValues(const RunSpec& run) {
    if (run.date) *run.date = today();
    if (run.headerValues) run.headerValues();
}

// The run reads the files as of one moment (on a database server: one read-only transaction),
// ended however the run ends.
struct Snapshot {
    Snapshot() { store::beginSnapshot(); }
    ~Snapshot() { store::endSnapshot(); }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
};

}  // namespace

void runReport(const RunSpec& run) {
    const Snapshot snapshot;
    Report& r = run.report;
    r.forget();  // every run starts at page 1
    printer::beginJob(r.name(), r.paperLines());
    if (run.start) run.start();
    sendRaw("\r");
    g_read = 0;
    const bool part = run.position && !g_wholeFiles;
    g_total = g_watch && !part ? store::keyCount(run.file) : 0;
    if (part)
        run.position();
    else
        store::setKey(run.file);
    headerValues(run);
    bool more = readAhead(run);
    headerValues(run);
    OPEN(r);
    if (more) {
        PRINT(r, run.groupStart ? *run.groupStart : kNoLines);
        while (more) {
            PRINT(r, run.detail);
            if (run.afterDetail) run.afterDetail();
            headerValues(run);
            more = readAhead(run);
        }
        PRINT(r, run.groupEnd ? *run.groupEnd : kNoLines);
    }
    if (run.closing) {
        run.closing();
    } else {
        PRINT(r, kNoLines);
    }
    CLOSE(r);
    if (const int code = printer::endJob(); code != 0) setErrorCode(code);
}

void setRecordWatch(RecordWatch watch) {
    g_watch = watch;
}

namespace testing {
void readWholeFiles(bool on) {
    g_wholeFiles = on;
}
}  // namespace testing

}  // namespace tv::report
