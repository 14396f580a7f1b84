// A queue of the system's print service: each report run is one job, the PDF of its pages.
#include <cups/cups.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/shown.h"
#include "platform/printer/destinations.h"
#include "platform/printer/sink.h"

namespace tv::printer {

namespace {

constexpr int kStateStopped = 5;  // printer-state: stopped

// A connection to the print service for one request, which gives up when no answer has come
// kServiceAnswerSeconds after the connection was begun, whatever the server does meanwhile (it
// may accept the connection and never answer).
class Connection {
  public:
    Connection()
        : deadline_(std::chrono::steady_clock::now() +
                    std::chrono::seconds(kServiceAnswerSeconds)) {
        http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                             kServiceAnswerSeconds * 1000, nullptr);
        // The library asks again every half second whether to go on waiting.
        if (http_) httpSetTimeout(http_, 0.5, &Connection::stillWaiting, this);
    }
    ~Connection() {
        if (http_) httpClose(http_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Null when the service cannot be reached.  One request is made on it.
    http_t* get() const { return http_; }

  private:
    static int stillWaiting(http_t*, void* self) {
        return std::chrono::steady_clock::now() < static_cast<Connection*>(self)->deadline_;
    }
    std::chrono::steady_clock::time_point deadline_;
    http_t* http_ = nullptr;
};

std::string queueUri(const std::string& name) {
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", name.c_str());
    return uri;
}

// The queue's state, reasons and whether it takes jobs; false when the service cannot say.
struct QueueState {
    int state = 0;
    std::vector<std::string> reasons;
    bool accepting = true;
};

bool queryQueue(const std::string& name, QueueState& q, std::string* error) {
    Connection service;
    const std::string shownName = tv::shown(name);
    if (!service.get()) {
        if (error) *error = "print queue " + shownName + ": the print service cannot be reached";
        return false;
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 queueUri(name).c_str());
    static const char* const kWanted[] = {"printer-state", "printer-state-reasons",
                                          "printer-is-accepting-jobs"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr,
                  kWanted);
    ipp_t* response = cupsDoRequest(service.get(), request, "/");
    if (!response || cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
        if (error && response && cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND)
            *error = "no print queue " + shownName;
        else if (error && !response)
            *error = "print queue " + shownName + ": the print service cannot be reached";
        else if (error)
            *error = "print queue " + shownName + ": " + tv::shown(cupsLastErrorString());
        ippDelete(response);
        return false;
    }
    if (ipp_attribute_t* a = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM))
        q.state = ippGetInteger(a, 0);
    if (ipp_attribute_t* a = ippFindAttribute(response, "printer-state-reasons", IPP_TAG_KEYWORD))
        for (int i = 0; i < ippGetCount(a); ++i)
            q.reasons.emplace_back(ippGetString(a, i, nullptr));
    if (ipp_attribute_t* a =
            ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
        q.accepting = ippGetBoolean(a, 0) != 0;
    ippDelete(response);
    return true;
}

// The queue's state as a cause, and whether it takes a job now (a service that cannot say
// takes none).
Fault queueNow(const std::string& name, bool& accepting) {
    QueueState q;
    accepting = false;
    if (!queryQueue(name, q, nullptr)) return Fault::OffLine;
    accepting = q.accepting;
    return queueFault(q.state, q.reasons, q.accepting);
}

// Sends the PDF open as `fd` as one job, in one request: the job's number (0 when the service
// did not say it), or -1 when the service refuses it or does not answer.
int submit(const std::string& queue, const std::string& title, int fd) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return -1;
    Connection service;
    if (!service.get()) return -1;
    ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 queueUri(queue).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 CUPS_FORMAT_PDF);
    ipp_t* response =
        cupsDoIORequest(service.get(), request, ("/printers/" + queue).c_str(), fd, -1);
    int job = -1;
    if (response && cupsLastError() <= IPP_STATUS_OK_CONFLICTING) {
        ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER);
        job = id ? ippGetInteger(id, 0) : 0;
    }
    ippDelete(response);
    return job;
}

// The pages go to a temporary PDF as the report runs; at its end the file is the job.  The
// queue is asked once, before the run's first write goes through, so a stopped queue or one out
// of paper is found while the user is still there to answer - once for the whole run.  Ignore
// then sends the job all the same to a queue that takes jobs (it holds the job until it is
// started), and drops the whole run where the queue takes none.
class QueueDevice : public Device {
  public:
    QueueDevice(std::string name, Paper paper) : name_(std::move(name)), paper_(paper) {}
    ~QueueDevice() override { cancel(); }
    void begin(const JobInfo& job, int linesPerPage) override {
        cancel();
        job_ = job;
        if (job_.shownTitle().empty()) job_.report = "REPORT";
        lines_ = linesPerPage;
        last_.clear();
        run_ = Run::Unasked;
        (void)make();
    }
    WriteResult write(std::string_view bytes) override {
        if (run_ == Run::Dropped) return {};   // the run already counts as not whole
        if (!make()) return writeFault(err_);  // a file not made is a write that fails
        if (run_ == Run::Unasked) ask();
        if (run_ == Run::Dropped) return {};
        return pdf_->write(bytes);
    }
    void end() override {
        // A run dropped, or one that sent nothing, is no job: nothing blank reaches the queue.
        if (!pdf_ || run_ != Run::Going || !pdf_->tookAny()) return cancel();
        if (pdf_->complete()) {
            for (;;) {
                if (const int id = submit(name_, job_.shownTitle(), temp_.fd()); id >= 0) {
                    last_ = "sent to " + what() + (id > 0 ? " as job " + std::to_string(id) : "");
                    break;
                }
                if (askNotReady(Fault::OffLine, what()) == Answer::Ignore) {
                    jobLost();
                    break;
                }
            }
        } else {
            jobLost();
        }
        cancel();  // removes the temporary file
    }
    void cancel() override {
        pdf_.reset();
        temp_.remove();
    }
    std::string lastOutput() const override { return last_; }

  private:
    enum class Run { Unasked, Going, Dropped };
    // Until the queue is ready or the user has answered: Retry asks the queue again.
    void ask() {
        for (;;) {
            bool accepting = false;
            const Fault f = queueNow(name_, accepting);
            if (f == Fault::None || askNotReady(f, what()) == Answer::Ignore) {
                run_ = f == Fault::None || accepting ? Run::Going : Run::Dropped;
                if (run_ == Run::Dropped) jobLost();
                return;
            }
        }
    }
    std::string what() const { return "print queue " + tv::shown(name_); }

  private:
    bool make() {
        if (pdf_) return true;
        const char* tmp = std::getenv("TMPDIR");
        if (!temp_.createTemporary(tmp && *tmp ? tmp : "/tmp", "tallivora-XXXXXX", err_))
            return false;
        pdf_ = std::make_unique<PdfSink>(temp_.fd(), paper_, lines_, job_);
        return true;
    }
    std::string name_, last_;
    JobInfo job_{"REPORT", {}, {}, {}};
    Paper paper_;
    int lines_ = 66, err_ = 0;
    NewFile temp_;
    std::unique_ptr<PdfSink> pdf_;
    Run run_ = Run::Unasked;
};

}  // namespace

Fault queueFault(int printerState, const std::vector<std::string>& reasons, bool accepting) {
    auto has = [&](std::string_view prefix) {
        for (const auto& r : reasons)
            if (r.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    };
    if (has("media-empty") || has("media-needed")) return Fault::PaperOut;
    if (!accepting) return Fault::OffLine;
    if (printerState == kStateStopped || has("paused") || has("offline")) return Fault::Held;
    return Fault::None;
}

std::string defaultQueue() {
    // LPDEST, PRINTER and the user's own choice come first; the service is asked only without
    // them.  A service that cannot be reached has no queue to offer.
    Connection service;
    const char* name = service.get() ? cupsGetDefault2(service.get()) : nullptr;
    std::string queue = name ? name : "";
    return queue.substr(0, queue.find('/'));  // "queue/instance": the instance's queue
}

std::unique_ptr<Device> openQueue(const std::string& name, Paper paper, std::string& error) {
    QueueState q;
    if (!queryQueue(name, q, &error)) return nullptr;
    return std::make_unique<QueueDevice>(name, paper);
}

std::unique_ptr<Device> openQueueUnchecked(const std::string& name, Paper paper) {
    return std::make_unique<QueueDevice>(name, paper);
}

}  // namespace tv::printer
