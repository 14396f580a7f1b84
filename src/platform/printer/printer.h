// Printer output: where the characters of every report go.
//
// One report run is one job: beginJob, any number of writes, endJob.  The report service is
// the only caller of the job functions; the destination behind them is a Device, chosen at
// start-up (setDevice) and replaceable in tests by a CaptureDevice.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace tv::printer {

// Why a write did not go through.
enum class Fault {
    None,
    PaperOut,  // the printer reports it is out of paper
    OffLine,   // the printer is not ready for any other reason (also a full disk)
    Held,      // a print queue that is stopped or paused but takes jobs: it holds the job
               // until it is started, so Ignore sends the job all the same (shown as off-line)
    Failed,    // the write failed for good; `code` says why
};

struct WriteResult {
    Fault fault = Fault::None;
    int code = 0;  // with Failed: the error number the write leaves in ERRCODE
};

// What a job is, for the names and titles of what it leaves: a spool file's name, a print
// job's name, a PDF's title and creator.  The characters of the job never depend on it.
struct JobInfo {
    std::string report;   // the report's own name: "PRNTQTE"
    std::string title;    // as a person reads it: "Quote Q1004"; empty: the report's name
    std::string quote;    // the quote number of a quote or an estimate, as on file; else empty
    std::string creator;  // the program and its version: "tallivora 1.1.0"; empty: none said
    // The title, or the report's name without one.
    const std::string& shownTitle() const { return title.empty() ? report : title; }
};

// A destination.  A write sends all of its bytes or none of them and says why.
class Device {
  public:
    virtual ~Device() = default;
    // A job starts; `job` names it, `linesPerPage` is the form length (66, or 6 for labels).
    virtual void begin(const JobInfo& job, int linesPerPage) {
        (void)job;
        (void)linesPerPage;
    }
    virtual WriteResult write(std::string_view bytes) = 0;
    // A device may hold written bytes back, to send a job in fewer, larger writes: flush sends
    // what it holds, or says why not and holds it still.  endJob flushes before end.
    virtual WriteResult flush() { return {}; }
    // The held bytes are given up (the user ignored a refused flush, or it failed for good).
    virtual void drop() {}
    // The job is complete: whatever it still holds goes out.
    virtual void end() {}
    // The program ends while a job is open: the job is given up.
    virtual void cancel() {}
    // Where the last job that ended went, as a sentence after "tallivora: " - "printed to
    // print/000003-PRNTQTE-Q1004-20261221-093512.pdf (and .txt)", "sent to print queue office
    // as job 42"; empty when it left nothing or the device does not say.
    virtual std::string lastOutput() const { return {}; }
};

// The device every job goes to; nullptr restores the default (a device that discards).
void setDevice(Device* d);
Device& device();

// What a write does when the device is not ready (PaperOut or OffLine): ask the user and
// answer Retry, Ignore (the bytes are dropped) or Abort (the program ends through its shutdown
// routine with exit status 5, the job cancelled).  Without a
// handler a not-ready write is ignored.
enum class Answer { Retry, Ignore, Abort };
using NotReadyHandler = Answer (*)(Fault cause);
void setNotReadyHandler(NotReadyHandler h);

// The prompt outside a write, for a device whose job cannot be handed over at its end, or
// one that asks once for its whole job: the handler's answer (Ignore without one).  Abort
// ends the program here, as in a write; the call then does not return.  `what` names the
// destination for the handler while it is asked (notReadyWhat), e.g. "print queue office".
Answer askNotReady(Fault cause, std::string_view what = {});
// The destination the handler is being asked about; empty when the device named none.
const std::string& notReadyWhat();

// What a job of the report named `report` is: its title, quote number and creator.  The
// program sets it once; without one a job's info holds its report's name alone.
using JobDescriber = JobInfo (*)(std::string_view report);
void setJobDescriber(JobDescriber d);
JobInfo describeJob(std::string_view report);

// The job functions.  beginJob describes the job (setJobDescriber) to the device.  write returns 0
// when the bytes went out or were taken by the device (or were ignored after the prompt), else the
// error number of a failed write.  endJob flushes the device as a write is made (the prompt while
// it is not ready; Ignore drops the held bytes) and returns 0 or the error number of a failed
// flush.
void beginJob(std::string_view report, int linesPerPage);
int write(std::string_view bytes);
int endJob();
bool jobOpen();
// For the program's shutdown: a job still open is cancelled.
void shutdown();

// Whether the job open now, until its device's end() returns, lost none of its characters:
// false once a write of it was ignored at the prompt or failed, or its device could not finish
// its output.  A device asks at end() and names what it leaves after it.  Outside a job: true.
bool jobWhole();
// A device that could not finish its output of the current job says so here.
void jobLost();
// The jobs that lost characters since the program started (--print ends with a failure then).
int jobsLost();

// Keeps every byte in memory, a string per job; the next writes can be made to fail.
class CaptureDevice : public Device {
  public:
    std::vector<std::string> jobs;     // the bytes of each job, in order
    std::vector<std::string> names;    // the report name of each job
    std::vector<JobInfo> infos;        // what each job is
    std::vector<int> linesPerPage;     // the form length of each job
    std::deque<WriteResult> failures;  // each write first takes one of these, if any
    int ended = 0, cancelled = 0;

    void begin(const JobInfo& job, int lines) override;
    WriteResult write(std::string_view bytes) override;
    void end() override { ++ended; }
    void cancel() override { ++cancelled; }
    // Every byte of every job.
    std::string all() const;
};

}  // namespace tv::printer
