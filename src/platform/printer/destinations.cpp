// The file destinations: a character stream file, a printer port, a PDF file and a spool
// folder; and the choice among all destinations at start-up.
#include "platform/printer/destinations.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/lp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/base/shown.h"
#include "platform/printer/sink.h"

namespace tv::printer {

namespace {

namespace fs = std::filesystem;

constexpr int kAccessDenied = 5;  // the file service's "ACCESS DENIED"

bool endsWithPdf(std::string_view s) {
    if (s.size() < 4) return false;
    std::string tail(s.substr(s.size() - 4));
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".pdf";
}

std::string why(const std::string& path, int err) {
    return tv::shown(path) + ": " + std::strerror(err);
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

// The longest name the folder takes.
std::size_t nameMax(int dirFd) {
    const long n = ::fpathconf(dirFd, _PC_NAME_MAX);
    return n > 0 ? static_cast<std::size_t>(n) : NAME_MAX;
}

// A folder held open for the names in it (openat, renameat) and for its lock.  The path may
// be a symbolic link of the user's; it is followed here, once.
int openFolder(const std::string& dir) {
    return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The spool folder's lock, held while a run chooses its running number and makes its files,
// and while a run puts its files in place: every run that numbers files in the folder sees
// every other run's files.  Never held while the user is asked anything.  A file system
// without locks only loses the guard; the exclusive creates still keep files apart.
class FolderLock {
  public:
    explicit FolderLock(int dirFd) : fd_(dirFd) {
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FolderLock() { (void)::flock(fd_, LOCK_UN); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int fd_;
};

// The PDF of each run, written under a temporary name of its own beside the PDF and put in
// place when the run is complete, so the last complete PDF stays until the next one is.  A
// run that lost characters leaves "NAME-INCOMPLETE.pdf" instead, or nothing when none of its
// characters went out.
class PdfFileDevice : public Device {
  public:
    PdfFileDevice(int dirFd, std::string dir, std::string name, Paper paper)
        : dirFd_(dirFd), dir_(std::move(dir)), name_(std::move(name)), paper_(paper) {}
    ~PdfFileDevice() override {
        cancel();
        ::close(dirFd_);
    }
    void begin(const JobInfo& job, int linesPerPage) override {
        cancel();
        job_ = job;
        lines_ = linesPerPage;
        last_.clear();
        (void)make();
    }
    WriteResult write(std::string_view bytes) override {
        if (!make()) return writeFault(err_);  // e.g. the disk was full: Retry makes it again
        return pdf_->write(bytes);
    }
    void end() override {
        if (pdf_) {
            if (!pdf_->complete()) {
                jobLost();  // not a document: removed below
            } else if (jobWhole() || pdf_->tookAny()) {
                const std::string to = jobWhole() ? name_ : incompleteName(name_, nameMax(dirFd_));
                int err = 0;
                if (temp_.putInPlace(to, true, err))
                    last_ = "printed to " + tv::shown(dir_ + "/" + to);
                else
                    jobLost();
            }
        }
        cancel();
    }
    void cancel() override {
        pdf_.reset();
        temp_.remove();
    }
    std::string lastOutput() const override { return last_; }

  private:
    bool make() {
        if (pdf_) return true;
        // "NAME.XXXXXX", the name cut where the whole would be too long for the folder.
        const std::string pattern = fitName(name_, nameMax(dirFd_) - 7) + ".XXXXXX";
        if (!temp_.createTemporary(dir_, pattern, err_)) return false;
        const mode_t mask = ::umask(0);  // the mode a newly created file gets
        ::umask(mask);
        (void)::fchmod(temp_.fd(), 0644 & ~mask);
        pdf_ = std::make_unique<PdfSink>(temp_.fd(), paper_, lines_, job_);
        return true;
    }
    int dirFd_;
    std::string dir_, name_, last_;
    JobInfo job_;
    Paper paper_;
    int lines_ = 66, err_ = 0;
    NewFile temp_;
    std::unique_ptr<PdfSink> pdf_;
};

// One past the highest running number among the names in the folder (finished, ".part" and
// "-INCOMPLETE" alike).
int nextNumber(int dirFd) {
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0) ::close(fd);
        return 1;
    }
    int high = 0;
    while (const dirent* e = ::readdir(d)) {
        const char* name = e->d_name;
        int n = 0;
        int i = 0;
        while (i < 9 && std::isdigit(static_cast<unsigned char>(name[i])))
            n = n * 10 + (name[i++] - '0');
        if (i > 0 && name[i] == '-') high = std::max(high, n);
    }
    ::closedir(d);
    return high + 1;
}

// A spool folder: each run one file of its exact characters and one PDF of it, named by a
// running number, the report and the time.  Both carry ".part" until the whole run is out;
// then both take their names together.  A run that lost characters ends in "-INCOMPLETE"
// before the extension, or leaves nothing when none of its characters went out.
class SpoolDevice : public Device {
  public:
    SpoolDevice(std::string dir, Paper paper, bool makeFolder)
        : dir_(std::move(dir)), paper_(paper), makeFolder_(makeFolder) {}
    ~SpoolDevice() override { cancel(); }
    void begin(const JobInfo& job, int linesPerPage) override {
        cancel();
        job_ = job;
        lines_ = linesPerPage;
        last_.clear();
        started_ = static_cast<long long>(std::time(nullptr));
        (void)reserve();
    }
    WriteResult write(std::string_view bytes) override {
        if (!reserve()) return writeFault(err_);  // e.g. the disk was full: Retry tries again
        // A PDF page the disk could not take yet goes first, so both files stay in step.
        if (WriteResult r = pdf_->flush(); r.fault != Fault::None) return r;
        if (WriteResult r = textHeld_.write(text_.fd(), bytes); r.fault != Fault::None) return r;
        took_ = took_ || !bytes.empty();
        (void)pdf_->write(bytes);  // a page that does not fit is retried with the next write
        return {};
    }
    WriteResult flush() override { return pdf_ ? textHeld_.flush(text_.fd()) : WriteResult{}; }
    void drop() override { textHeld_.drop(); }
    void end() override {
        if (!pdf_) return cancel();
        if (textHeld_.flush(text_.fd()).fault != Fault::None) {
            textHeld_.drop();
            jobLost();
        }
        const bool pdfDone = pdf_->complete();  // may ask the user: the folder is not locked
        pdf_.reset();
        if (!pdfDone) {
            jobLost();
            pdfFile_.remove();  // not a document
        }
        if (jobWhole() || took_) {
            std::string txt = base_ + ".txt", pdf = base_ + ".pdf";
            if (!jobWhole()) {
                txt = incompleteName(txt, nameMax(dirFd_));
                pdf = incompleteName(pdf, nameMax(dirFd_));
            }
            FolderLock lock(dirFd_);
            SignalsHeld held;  // both names are taken, or neither
            int err = 0;
            if (!text_.putInPlace(txt, false, err) ||
                (pdfFile_.made() && !pdfFile_.putInPlace(pdf, false, err)))
                jobLost();
            else
                last_ =
                    "printed to " + tv::shown(dir_ + "/" + (pdfDone ? pdf + " (and .txt)" : txt));
        }
        cancel();
    }
    void cancel() override {
        textHeld_.drop();
        pdf_.reset();
        text_.remove();
        pdfFile_.remove();
        if (dirFd_ >= 0) ::close(dirFd_);
        dirFd_ = -1;
        took_ = false;
    }
    std::string lastOutput() const override { return last_; }

  private:
    // Chooses the run's number and makes its two ".part" files, under the folder's lock.
    bool reserve() {
        if (pdf_) return true;
        if (makeFolder_) ::mkdir(dir_.c_str(), 0755);  // the default folder: made by the first run
        if (dirFd_ < 0 && (dirFd_ = openFolder(dir_)) < 0) {
            err_ = errno;
            return false;
        }
        FolderLock lock(dirFd_);
        const int first = nextNumber(dirFd_);
        for (int n = first; n < first + 1000; ++n) {  // past names someone else made
            base_ = spoolName(n, job_.report, job_.quote, started_);
            if (!text_.create(dirFd_, dir_, base_ + ".txt.part", err_)) {
                if (err_ == EEXIST) continue;
                return false;
            }
            if (!pdfFile_.create(dirFd_, dir_, base_ + ".pdf.part", err_)) {
                text_.remove();
                if (err_ == EEXIST) continue;
                return false;
            }
            pdf_ = std::make_unique<PdfSink>(pdfFile_.fd(), paper_, lines_, job_);
            return true;
        }
        err_ = EEXIST;
        return false;
    }
    std::string dir_;
    Paper paper_;
    bool makeFolder_;
    JobInfo job_;
    std::string base_, last_;
    int lines_ = 66;
    long long started_ = 0;
    int dirFd_ = -1, err_ = 0;
    NewFile text_, pdfFile_;
    HeldCharacters textHeld_;
    std::unique_ptr<PdfSink> pdf_;
    bool took_ = false;
};

// The default destination of the program with a screen: chosen at its first report, so that
// the print service is asked nothing before the screen opens.
class ChosenAtFirstReport : public Device {
  public:
    ChosenAtFirstReport(std::string spool, Paper paper) : spool_(std::move(spool)), paper_(paper) {}
    void begin(const JobInfo& job, int linesPerPage) override { choose().begin(job, linesPerPage); }
    WriteResult write(std::string_view bytes) override { return choose().write(bytes); }
    WriteResult flush() override { return choose().flush(); }
    void drop() override { choose().drop(); }
    void end() override { choose().end(); }
    void cancel() override {
        if (to_) to_->cancel();
    }
    std::string lastOutput() const override { return to_ ? to_->lastOutput() : std::string(); }

  private:
    Device& choose() {
        if (!to_) {
            const std::string queue = defaultQueue();
            std::string error;
            if (!queue.empty()) to_ = openQueue(queue, paper_, error);
            if (!to_) to_ = std::make_unique<SpoolDevice>(spool_, paper_, true);
        }
        return *to_;
    }
    std::string spool_;
    Paper paper_;
    std::unique_ptr<Device> to_;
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

std::string spoolName(int number, std::string_view report, std::string_view quote,
                      long long unixTime) {
    const auto part = [](std::string_view text, std::size_t most) {
        std::string p(text.substr(0, most));
        for (char& c : p)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
        return p;
    };
    // A quote number is record text: its padding blanks are no part of it.
    while (!quote.empty() && quote.back() == ' ') quote.remove_suffix(1);
    std::string name = report.empty() ? std::string("REPORT") : part(report, 40);
    if (!quote.empty()) name += "-" + part(quote, 20);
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
    // The user's symbolic link is followed, even to a PDF not made yet: the PDF is written
    // where it points.
    std::error_code ec;
    fs::path target = path;
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(target, ec)); ++hops) {
        const fs::path to = fs::read_symlink(target, ec);
        if (ec) break;
        target = (to.is_absolute() ? to : target.parent_path() / to).lexically_normal();
    }
    const std::string name = target.filename().string();
    std::string dir = target.parent_path().string();
    if (dir.empty()) dir = ".";
    if (name.empty() || name == "." || name == "..") {
        error = tv::shown(path) + ": is a directory";
        return nullptr;
    }
    const int dirFd = openFolder(dir);
    if (dirFd < 0) {
        error = why(path, errno);
        return nullptr;
    }
    struct stat st {};
    const bool exists = ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    const char* refused = nullptr;
    if (exists && S_ISDIR(st.st_mode))
        refused = "is a directory";
    else if (exists && !S_ISREG(st.st_mode))
        refused = "not a regular file";
    else if (name.size() > nameMax(dirFd))
        refused = std::strerror(ENAMETOOLONG);
    // The PDF is written next to itself first: the folder must take new files.
    const bool writable = ::faccessat(dirFd, ".", W_OK | X_OK, AT_EACCESS) == 0;
    const int err = errno;
    if (refused || !writable) {
        error = refused ? tv::shown(path) + ": " + refused : why(path, err);
        ::close(dirFd);
        return nullptr;
    }
    return std::make_unique<PdfFileDevice>(dirFd, dir, name, paper);
}

std::unique_ptr<Device> openSpoolFolder(const std::string& dir, Paper paper, std::string& error) {
    const int fd = openFolder(dir);
    const int err = errno;
    if (fd < 0) {
        error = err == ENOTDIR ? tv::shown(dir) + ": not a directory" : why(dir, err);
        return nullptr;
    }
    const bool writable = ::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) == 0;
    const int accessErr = errno;
    ::close(fd);
    if (!writable) {
        error = why(dir, accessErr);
        return nullptr;
    }
    return std::make_unique<SpoolDevice>(dir, paper, false);
}

std::unique_ptr<Device> openDestination(const std::string& dest, const std::string& dataDir,
                                        Paper paper, std::string& error, Service service) {
    if (dest.empty()) {
        // A default queue that cannot be reached now is no reason to stop: the folder print/
        // takes the reports instead.  Only a destination the user named is an error.
        if (service == Service::AskNow) {
            const std::string queue = defaultQueue();
            std::string queueError;
            if (!queue.empty())
                if (auto d = openQueue(queue, paper, queueError)) return d;
        }
        // The folder print/ must be usable (or possible to make) before the first report.
        const std::string data = dataDir.empty() ? std::string(".") : dataDir;
        const std::string spool = data + "/print";
        struct stat st {};
        const bool spoolThere = ::stat(spool.c_str(), &st) == 0;
        if (spoolThere) {
            if (auto d = openSpoolFolder(spool, paper, error); !d) return nullptr;
        } else if (::access(data.c_str(), W_OK | X_OK) != 0) {
            error = why(data, errno);
            return nullptr;
        }
        if (service == Service::AskAtFirstReport)
            return std::make_unique<ChosenAtFirstReport>(spool, paper);
        return std::make_unique<SpoolDevice>(spool, paper, !spoolThere);
    }
    // A bare name is a queue; "./NAME" is a file of the current folder.
    if (dest.find('/') == std::string::npos && !endsWithPdf(dest)) {
        if (service == Service::AskAtFirstReport) return openQueueUnchecked(dest, paper);
        return openQueue(dest, paper, error);
    }
    struct stat st {};
    const bool exists = ::stat(dest.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return openSpoolFolder(dest, paper, error);
    if (exists && S_ISCHR(st.st_mode)) return openPort(dest, error);
    if (endsWithPdf(dest)) return openPdfFile(dest, paper, error);
    if (exists && !S_ISREG(st.st_mode)) {
        error = tv::shown(dest) + ": not a file, a folder or a printer device";
        return nullptr;
    }
    return openStreamFile(dest, error);
}

}  // namespace tv::printer
