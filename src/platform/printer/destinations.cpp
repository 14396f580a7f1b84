// The file destinations: a character stream file, a printer port, a PDF file and a spool
// folder; and the choice among all destinations at start-up.
#include "platform/printer/destinations.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/printer/sink.h"

namespace tv::printer {

namespace {

constexpr int kAccessDenied = 5;  // the file service's "ACCESS DENIED"

bool endsWithPdf(std::string_view s) {
    if (s.size() < 4) return false;
    std::string tail(s.substr(s.size() - 4));
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".pdf";
}

std::string why(const std::string& path, int err) {
    return path + ": " + std::strerror(err);
}

// Every character appended to a file, in order, and nothing else; a run's characters are
// held and appended in large blocks, the last at the end of the run.
class StreamFileDevice : public Device {
  public:
    explicit StreamFileDevice(int fd) : fd_(fd) {}
    ~StreamFileDevice() override {
        (void)held_.flush(fd_);
        ::close(fd_);
    }
    WriteResult write(std::string_view bytes) override { return held_.write(fd_, bytes); }
    WriteResult flush() override { return held_.flush(fd_); }
    void drop() override { held_.drop(); }
    // What was taken still goes out when it can: the file keeps the run's characters so far.
    void end() override { (void)held_.flush(fd_); }
    void cancel() override { (void)held_.flush(fd_); }

  private:
    int fd_;
    HeldCharacters held_;
};

// The bytes raw to a printer port; where the driver reports its status, paper out and
// off-line are told apart before each write and after a failed one.
class PortDevice : public Device {
  public:
    explicit PortDevice(int fd) : fd_(fd) {
        int status = 0;
        hasStatus_ = ::ioctl(fd_, LPGETSTATUS, &status) == 0;
        // A parallel port's driver then reports a printer error instead of waiting for it
        // without end; other drivers refuse the request, which changes nothing.
        if (hasStatus_) (void)::ioctl(fd_, LPABORT, 1);
    }
    ~PortDevice() override { ::close(fd_); }
    WriteResult write(std::string_view bytes) override {
        if (Fault f = status(); f != Fault::None) return {f};
        int err = 0;
        std::string buf;
        if (writeAll(fd_, characterStream(bytes, buf), false, err)) return {};
        WriteResult r = writeFault(err);
        if (r.fault == Fault::OffLine && status() == Fault::PaperOut) r.fault = Fault::PaperOut;
        return r;
    }

  private:
    Fault status() const {
        int s = 0;
        if (!hasStatus_ || ::ioctl(fd_, LPGETSTATUS, &s) != 0) return Fault::None;
        return portStatusFault(s);
    }
    int fd_;
    bool hasStatus_ = false;
};

// The PDF of each run, written under a temporary name and put in place when the run is
// complete, so the last complete PDF stays until the next one is.
class PdfFileDevice : public Device {
  public:
    PdfFileDevice(std::string path, Paper paper) : path_(std::move(path)), paper_(paper) {}
    ~PdfFileDevice() override { cancel(); }
    void begin(std::string_view, int linesPerPage) override {
        cancel();
        // A name of its own beside the PDF, so no file already there is touched.
        std::string temp = path_ + ".XXXXXX";
        const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
        const int err = errno;
        if (fd >= 0) {
            const mode_t mask = ::umask(0);  // the mode a newly created file gets
            ::umask(mask);
            (void)::fchmod(fd, 0644 & ~mask);
        }
        pdf_ = std::make_unique<PdfSink>(fd, err, temp, paper_, linesPerPage);
    }
    WriteResult write(std::string_view bytes) override {
        if (!pdf_) begin("", 66);
        return pdf_->write(bytes);
    }
    void end() override {
        if (pdf_ && pdf_->complete()) pdf_->commit(path_);
        pdf_.reset();
    }
    void cancel() override { pdf_.reset(); }  // the sink removes its unfinished file

  private:
    std::string path_;
    Paper paper_;
    std::unique_ptr<PdfSink> pdf_;
};

// A spool folder: each run one file of its exact characters and one PDF of it, named by a
// running number, the report and the time; both carry ".part" until the run is complete.
class SpoolDevice : public Device {
  public:
    SpoolDevice(std::string dir, Paper paper) : dir_(std::move(dir)), paper_(paper) {}
    ~SpoolDevice() override { cancel(); }
    void begin(std::string_view report, int linesPerPage) override {
        cancel();
        ::mkdir(dir_.c_str(), 0755);  // the default folder is made by the first run
        const long long now = static_cast<long long>(std::time(nullptr));
        for (int n = nextNumber();; ++n) {
            base_ = dir_ + "/" + spoolName(n, report, now);
            if (openText() || textErr_ != EEXIST) break;
        }
        pdf_ = std::make_unique<PdfSink>(base_ + ".pdf.part", paper_, linesPerPage);
    }
    WriteResult write(std::string_view bytes) override {
        if (!pdf_) begin("REPORT", 66);
        if (text_ < 0 && !openText()) return writeFault(textErr_);  // e.g. the disk was full
        // A PDF page the disk could not take yet goes first, so both files stay in step.
        if (WriteResult r = pdf_->flush(); r.fault != Fault::None) return r;
        if (WriteResult r = textHeld_.write(text_, bytes); r.fault != Fault::None) return r;
        (void)pdf_->write(bytes);  // a page that does not fit is retried with the next write
        return {};
    }
    WriteResult flush() override { return text_ >= 0 ? textHeld_.flush(text_) : WriteResult{}; }
    void drop() override { textHeld_.drop(); }
    void end() override {
        if (!pdf_) return;
        if (text_ >= 0) {
            (void)textHeld_.flush(text_);
            ::close(text_);
            text_ = -1;
            std::rename((base_ + ".txt.part").c_str(), (base_ + ".txt").c_str());
        }
        if (pdf_->complete()) pdf_->commit(base_ + ".pdf");
        pdf_.reset();
    }
    void cancel() override {
        textHeld_.drop();
        if (text_ >= 0) {
            ::close(text_);
            text_ = -1;
            ::unlink((base_ + ".txt.part").c_str());
        }
        pdf_.reset();
    }

  private:
    bool openText() {
        text_ =
            ::open((base_ + ".txt.part").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        textErr_ = text_ < 0 ? errno : 0;
        return text_ >= 0;
    }
    // One past the highest running number in the folder.
    int nextNumber() const {
        int high = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
            const std::string name = e.path().filename().string();
            int n = 0;
            std::size_t i = 0;
            while (i < name.size() && i < 9 && std::isdigit(static_cast<unsigned char>(name[i])))
                n = n * 10 + (name[i++] - '0');
            if (i > 0 && i < name.size() && name[i] == '-') high = std::max(high, n);
        }
        return high + 1;
    }
    std::string dir_;
    Paper paper_;
    std::string base_;
    int text_ = -1, textErr_ = 0;
    HeldCharacters textHeld_;
    std::unique_ptr<PdfSink> pdf_;
};

}  // namespace

WriteResult writeFault(int err) {
    if (err == ENOSPC || err == EIO || err == EDQUOT) return {Fault::OffLine, 0};
    return {Fault::Failed, kAccessDenied};
}

Fault portStatusFault(int status) {
    if (status & LP_POUTPA) return Fault::PaperOut;
    if (!(status & LP_PSELECD) || !(status & LP_PERRORP)) return Fault::OffLine;
    return Fault::None;
}

std::string spoolName(int number, std::string_view report, long long unixTime) {
    std::string name = report.empty() ? std::string("REPORT") : std::string(report.substr(0, 40));
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
    const std::time_t t = static_cast<std::time_t>(unixTime);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    char num[16];
    std::snprintf(num, sizeof num, "%06d", number);
    return std::string(num) + "-" + name + "-" + stamp;
}

std::unique_ptr<Device> openStreamFile(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = why(path, errno);
        return nullptr;
    }
    return std::make_unique<StreamFileDevice>(fd);
}

std::unique_ptr<Device> openPort(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = why(path, errno);
        return nullptr;
    }
    return std::make_unique<PortDevice>(fd);
}

std::unique_ptr<Device> openPdfFile(const std::string& path, Paper paper, std::string& error) {
    // The PDF is written next to itself first: the folder must take new files.
    std::string probe = path + ".XXXXXX";
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) {
        error = why(path, errno);
        return nullptr;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = path + ": is a directory";
        return nullptr;
    }
    return std::make_unique<PdfFileDevice>(path, paper);
}

std::unique_ptr<Device> openSpoolFolder(const std::string& dir, Paper paper, std::string& error) {
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        error = why(dir, errno);
        return nullptr;
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = dir + ": not a directory";
        return nullptr;
    }
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        error = why(dir, errno);
        return nullptr;
    }
    return std::make_unique<SpoolDevice>(dir, paper);
}

std::unique_ptr<Device> openDestination(const std::string& dest, const std::string& dataDir,
                                        Paper paper, std::string& error) {
    if (dest.empty()) {
        // A default queue that cannot be reached now is no reason to stop: the folder print/
        // takes the reports instead.  Only a destination the user named is an error.
        const std::string queue = defaultQueue();
        if (!queue.empty()) {
            std::string queueError;
            if (auto d = openQueue(queue, paper, queueError)) return d;
        }
        const std::string data = dataDir.empty() ? std::string(".") : dataDir;
        const std::string spool = data + "/print";
        struct stat st {};
        if (::stat(spool.c_str(), &st) == 0) return openSpoolFolder(spool, paper, error);
        if (::access(data.c_str(), W_OK | X_OK) != 0) {
            error = why(data, errno);
            return nullptr;
        }
        return std::make_unique<SpoolDevice>(spool, paper);
    }
    // A bare name is a queue; "./NAME" is a file of the current folder.
    if (dest.find('/') == std::string::npos && !endsWithPdf(dest))
        return openQueue(dest, paper, error);
    struct stat st {};
    const bool exists = ::stat(dest.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return openSpoolFolder(dest, paper, error);
    if (exists && S_ISCHR(st.st_mode)) return openPort(dest, error);
    if (endsWithPdf(dest)) return openPdfFile(dest, paper, error);
    if (exists && !S_ISREG(st.st_mode)) {
        error = dest + ": not a file, a folder or a printer device";
        return nullptr;
    }
    return openStreamFile(dest, error);
}

}  // namespace tv::printer
