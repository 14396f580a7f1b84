/*
 * Carries a report's bytes to the current device and turns the faults it returns into a resend, a
 * recorded loss or the end of the program. The state is file-level, so one job is open at a time:
 * beginJob opens it, write and endJob repeat their device call until it succeeds, fails for good
 * or is ignored, and shutdown cancels a job still open.
 */
#include "platform/printer/printer.h"

#include "platform/exit.h"

namespace tv::printer {

namespace {

class DiscardDevice : public Device {
  public:
    WriteResult write(std::string_view) override { return {}; }
};

DiscardDevice g_discard;
// Not owned, and never null: setDevice puts g_discard in place of a null pointer.
Device* g_device = &g_discard;
NotReadyHandler g_notReady = nullptr;
bool g_open = false;
bool g_whole = true;
int g_lost = 0;
std::string g_what;
JobDescriber g_describer = nullptr;

}  // namespace

void setDevice(Device* d) {
    g_device = d ? d : &g_discard;
}
Device& device() {
    return *g_device;
}
void setNotReadyHandler(NotReadyHandler h) {
    g_notReady = h;
}

void setJobDescriber(JobDescriber d) {
    g_describer = d;
}

JobInfo describeJob(std::string_view report) {
    if (g_describer) return g_describer(report);
    return JobInfo{std::string(report), {}, {}, {}};
}

void beginJob(std::string_view report, int linesPerPage) {
    if (g_open) endJob();
    // Reset before the device's begin, so a loss reported from there still counts against this
    // job.
    g_whole = true;
    g_device->begin(describeJob(report), linesPerPage);
    g_open = true;
}

int write(std::string_view bytes) {
    for (;;) {
        WriteResult r = g_device->write(bytes);
        if (r.fault == Fault::None) return 0;
        if (r.fault == Fault::Failed) {
            jobLost();
            return r.code;
        }
        // Only Retry goes round again; the same bytes can be sent whole because a refused write
        // took none of them.
        if (askNotReady(r.fault) == Answer::Ignore) {
            jobLost();
            return 0;
        }
    }
}

Answer askNotReady(Fault cause, std::string_view what) {
    g_what = what;
    const Answer a = g_notReady ? g_notReady(cause) : Answer::Ignore;
    g_what.clear();
    if (a == Answer::Abort) {
        shutdown();  // the job is given up first: no spool file or PDF left looking complete
        endProgram(kExitPrintAborted);
    }
    return a;
}

int endJob() {
    if (!g_open) return 0;
    int code = 0;
    for (;;) {
        const WriteResult r = g_device->flush();
        if (r.fault == Fault::None) break;
        // A Failed flush is tested first, so the user is asked only about a device that may become
        // ready.
        if (r.fault == Fault::Failed || askNotReady(r.fault) == Answer::Ignore) {
            code = r.fault == Fault::Failed ? r.code : 0;
            jobLost();
            g_device->drop();
            break;
        }
    }
    g_open = false;
    g_device->end();
    g_whole = true;  // for the next job, and for a device used without the job functions
    return code;
}

const std::string& notReadyWhat() {
    return g_what;
}

bool jobOpen() {
    return g_open;
}

bool jobWhole() {
    return g_whole;
}

void jobLost() {
    // Counts a job once: three ignored writes in one job add 1, not 3.
    if (g_whole) ++g_lost;
    g_whole = false;
}

int jobsLost() {
    return g_lost;
}

void shutdown() {
    if (!g_open) return;
    // Closed before cancel, so a second call returns at once.
    g_open = false;
    g_device->cancel();
    g_whole = true;
}

void CaptureDevice::begin(const JobInfo& job, int lines) {
    jobs.emplace_back();
    names.push_back(job.report);
    infos.push_back(job);
    linesPerPage.push_back(lines);
}

WriteResult CaptureDevice::write(std::string_view bytes) {
    if (!failures.empty()) {
        // Each write uses up one entry, and None lets it through: with None then PaperOut queued,
        // the first write is kept and the second refused.
        WriteResult r = failures.front();
        failures.pop_front();
        if (r.fault != Fault::None) return r;
    }
    if (jobs.empty()) begin({}, 66);
    jobs.back().append(bytes);
    return {};
}

std::string CaptureDevice::all() const {
    std::string s;
    for (const auto& j : jobs) s += j;
    return s;
}

}  // namespace tv::printer
