// A queue of the system's print service: each report run is one job, the PDF of its pages.
#include <cups/cups.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/printer/destinations.h"
#include "platform/printer/sink.h"

namespace tv::printer {

namespace {

constexpr int kStateStopped = 5;  // printer-state: stopped

// The queue's state, reasons and whether it takes jobs; false when the service cannot say.
struct QueueState {
    int state = 0;
    std::vector<std::string> reasons;
    bool accepting = true;
};

bool queryQueue(const std::string& name, QueueState& q, std::string* error) {
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", name.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    static const char* const kWanted[] = {"printer-state", "printer-state-reasons",
                                          "printer-is-accepting-jobs"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr,
                  kWanted);
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    if (!response || cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
        if (error && cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND)
            *error = "no print queue " + name;
        else if (error && !response)
            *error = "print queue " + name + ": the print service cannot be reached";
        else if (error)
            *error = "print queue " + name + ": " + cupsLastErrorString();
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

Fault queueNow(const std::string& name) {
    QueueState q;
    if (!queryQueue(name, q, nullptr)) return Fault::OffLine;
    return queueFault(q.state, q.reasons, q.accepting);
}

// Sends the file as one job; false when the service refuses it.
bool submit(const std::string& queue, const std::string& title, const std::string& pdfPath) {
    const int id = cupsCreateJob(CUPS_HTTP_DEFAULT, queue.c_str(), title.c_str(), 0, nullptr);
    if (id <= 0) return false;
    const int fd = ::open(pdfPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || cupsStartDocument(CUPS_HTTP_DEFAULT, queue.c_str(), id, title.c_str(),
                                    CUPS_FORMAT_PDF, 1) != HTTP_STATUS_CONTINUE) {
        if (fd >= 0) ::close(fd);
        cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), id, 0);
        return false;
    }
    char buf[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, buf, static_cast<std::size_t>(n)) !=
            HTTP_STATUS_CONTINUE) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    const ipp_status_t st = cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.c_str());
    if (!ok || st > IPP_STATUS_OK_CONFLICTING) {
        cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.c_str(), id, 0);
        return false;
    }
    return true;
}

// The pages go to a temporary PDF as the report runs; at its end the file is the job.  The
// queue is asked before the run's first write goes through, so a stopped queue or one out of
// paper is found while the user is still there to answer.
class QueueDevice : public Device {
  public:
    QueueDevice(std::string name, Paper paper) : name_(std::move(name)), paper_(paper) {}
    ~QueueDevice() override { cancel(); }
    void begin(std::string_view report, int linesPerPage) override {
        cancel();
        title_ = report.empty() ? std::string("REPORT") : std::string(report);
        const char* tmp = std::getenv("TMPDIR");
        std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/tallivora-XXXXXX";
        const int fd = ::mkostemp(path.data(), O_CLOEXEC);
        const int err = errno;  // a file not made is a write that fails, never a fixed name
        pdf_ = std::make_unique<PdfSink>(fd, err, path, paper_, linesPerPage);
        ready_ = false;
    }
    WriteResult write(std::string_view bytes) override {
        if (!pdf_) begin("", 66);
        if (!ready_) {
            if (Fault f = queueNow(name_); f != Fault::None) return {f};
            ready_ = true;
        }
        return pdf_->write(bytes);
    }
    void end() override {
        if (!pdf_) return;
        if (pdf_->complete()) {
            while (!submit(name_, title_, pdf_->path()))
                if (askNotReady(Fault::OffLine) == Answer::Ignore) break;
        }
        pdf_.reset();  // removes the temporary file
    }
    void cancel() override { pdf_.reset(); }

  private:
    std::string name_, title_;
    Paper paper_;
    std::unique_ptr<PdfSink> pdf_;
    bool ready_ = false;
};

}  // namespace

Fault queueFault(int printerState, const std::vector<std::string>& reasons, bool accepting) {
    auto has = [&](std::string_view prefix) {
        for (const auto& r : reasons)
            if (r.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    };
    if (has("media-empty") || has("media-needed")) return Fault::PaperOut;
    if (printerState == kStateStopped || has("offline") || !accepting) return Fault::OffLine;
    return Fault::None;
}

std::string defaultQueue() {
    const char* name = cupsGetDefault2(CUPS_HTTP_DEFAULT);
    std::string queue = name ? name : "";
    return queue.substr(0, queue.find('/'));  // "queue/instance": the instance's queue
}

std::unique_ptr<Device> openQueue(const std::string& name, Paper paper, std::string& error) {
    QueueState q;
    if (!queryQueue(name, q, &error)) return nullptr;
    return std::make_unique<QueueDevice>(name, paper);
}

}  // namespace tv::printer
