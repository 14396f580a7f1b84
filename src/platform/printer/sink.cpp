#include "platform/printer/sink.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/printer/destinations.h"

namespace tv::printer {

bool writeAll(int fd, std::string_view data, bool undoPartial, int& err) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            // Cut off the part that went out (the file ends with it), and go on writing where
            // the cut is.  A device cannot take anything back.
            struct stat st {};
            if (done > 0 && undoPartial && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                st.st_size >= static_cast<off_t>(done)) {
                const off_t before = st.st_size - static_cast<off_t>(done);
                if (::ftruncate(fd, before) == 0) ::lseek(fd, before, SEEK_SET);
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

bool isControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\r' && c != '\n') || u == 0x7F;
}

// Where the first control other than CR and LF stands (data.size() when there is none).
std::size_t firstControl(std::string_view data) {
    // Eight bytes at a time past those without a control (most of a page, line ends included):
    // per byte, exactly, whether it is below 32 and neither CR nor LF, or 127.
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kLow7 = 0x7F7F7F7F7F7F7F7Full;
    const auto zeroBytes = [](std::uint64_t y) {  // the high bit of each byte of y that is 0
        return ~(((y & kLow7) + kLow7) | y) & ~kLow7;
    };
    std::size_t i = 0;
    for (; i + 8 <= data.size(); i += 8) {
        std::uint64_t x = 0;
        std::memcpy(&x, data.data() + i, 8);
        const std::uint64_t below32 = ~(((x & kLow7) + kOnes * 0x60) | x) & ~kLow7;
        const std::uint64_t found =
            (below32 & ~zeroBytes(x ^ (kOnes * '\r')) & ~zeroBytes(x ^ (kOnes * '\n'))) |
            zeroBytes(x ^ (kOnes * 0x7F));
        if (found != 0) break;
    }
    while (i < data.size() && !isControl(data[i])) ++i;
    return i;
}

// Blanks the controls of `s` from `from` on.
void blankControls(char* s, std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < n; ++i)
        if (isControl(s[i])) s[i] = ' ';
}

}  // namespace

std::string_view characterStream(std::string_view data, std::string& buf) {
    const std::size_t i = firstControl(data);
    if (i == data.size()) return data;
    buf.assign(data);
    blankControls(buf.data(), i, buf.size());
    return buf;
}

WriteResult HeldCharacters::write(int fd, std::string_view bytes) {
    if (held_.size() + bytes.size() > kCapacity || bytes.size() >= kCapacity) {
        if (WriteResult r = flush(fd); r.fault != Fault::None) return r;
        if (bytes.size() >= kCapacity) {  // a block of its own, straight to the file
            int err = 0;
            return writeAll(fd, characterStream(bytes, buf_), true, err) ? WriteResult{}
                                                                         : writeFault(err);
        }
    }
    if (held_.capacity() < kCapacity) held_.reserve(kCapacity);
    // The characters copied in as the character stream makes them, in one branch-free pass
    // (which the compiler makes a vector loop).
    const std::size_t at = held_.size();
    held_.resize(at + bytes.size());
    const char* src = bytes.data();
    char* dst = held_.data() + at;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto u = static_cast<unsigned char>(src[i]);
        const bool control = ((u < 0x20) & (u != '\r') & (u != '\n')) | (u == 0x7F);
        dst[i] = control ? ' ' : src[i];
    }
    return {};
}

WriteResult HeldCharacters::flush(int fd) {
    if (held_.empty()) return {};
    int err = 0;
    if (!writeAll(fd, held_, true, err)) return writeFault(err);
    held_.clear();
    return {};
}

void SignalsHeld::hold() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&ending, sig);
    held_ = ::sigprocmask(SIG_BLOCK, &ending, &before_) == 0;
}

SignalsHeld::~SignalsHeld() {
    if (held_) ::sigprocmask(SIG_SETMASK, &before_, nullptr);
}

bool NewFile::create(int dirFd, const std::string& dirPath, const std::string& name, int& err) {
    remove();
    SignalsHeld held;  // made and tracked as one step, so a signal never leaves it behind
    const int fd =
        ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        err = errno;
        return false;
    }
    dirFd_ = dirFd, fd_ = fd, dirPath_ = dirPath, name_ = name;
    tracked_ = cleanup::Tracked(path());
    return true;
}

bool NewFile::createTemporary(const std::string& dirPath, const std::string& pattern, int& err) {
    remove();
    std::string p = dirPath + "/" + pattern;
    SignalsHeld held;
    // Made with O_EXCL: a name already there, a symbolic link included, is never opened.
    const int fd = ::mkostemp(p.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        err = errno;
        return false;
    }
    dirFd_ = AT_FDCWD, fd_ = fd, dirPath_ = dirPath, name_ = p.substr(dirPath.size() + 1);
    tracked_ = cleanup::Tracked(path());
    return true;
}

std::string NewFile::at(const std::string& name) const {
    return dirFd_ == AT_FDCWD ? dirPath_ + "/" + name : name;
}

namespace {

// Renames within one folder without replacing a name already there; where the file system
// cannot say so in the rename itself, through a hard link (which never replaces either).
bool renameNoReplace(int dirFd, const std::string& from, const std::string& to, int& err) {
    if (::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    err = errno;
    if (err != EINVAL && err != ENOSYS) return false;
    if (::linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) == 0) {
        (void)::unlinkat(dirFd, from.c_str(), 0);
        return true;
    }
    err = errno;
    return false;
}

}  // namespace

bool NewFile::putInPlace(const std::string& to, bool replace, int& err) {
    if (name_.empty()) return err = ENOENT, false;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (replace) {
        if (::renameat(dirFd_, at(name_).c_str(), dirFd_, at(to).c_str()) != 0)
            return err = errno, false;
    } else if (!renameNoReplace(dirFd_, at(name_), at(to), err)) {
        return false;
    }
    tracked_.release();
    name_.clear();
    return true;
}

void NewFile::remove() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!name_.empty()) {
        (void)::unlinkat(dirFd_, at(name_).c_str(), 0);
        name_.clear();
    }
    tracked_.release();
}

std::string fitName(const std::string& name, std::size_t bytes) {
    if (name.size() <= bytes) return name;
    std::size_t n = bytes;
    // Never inside a character: back over UTF-8 continuation bytes to the start of one.
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    return name.substr(0, n);
}

std::string incompleteName(const std::string& name, std::size_t nameMax) {
    static constexpr std::string_view kMark = "-INCOMPLETE";
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) dot = name.size();
    const std::string ext = name.substr(dot);
    const std::size_t room =
        nameMax > kMark.size() + ext.size() ? nameMax - kMark.size() - ext.size() : 0;
    return fitName(name.substr(0, dot), room) + std::string(kMark) + ext;
}

PdfSink::PdfSink(int fd, Paper paper, int linesPerPage, const JobInfo& job)
    : document_(typesetting() ? jobDocument() : nullptr), fd_(fd) {
    if (document_)
        typeset_ = std::make_unique<TypesetPages>(paper, job);
    else
        pages_ = std::make_unique<PdfPages>(paper, linesPerPage, job);
}

WriteResult PdfSink::flush() {
    const std::string& out = output();
    if (out.empty()) return {};
    int err = 0;
    // Only whole chunks leave the buffer: what a full disk refused is written again.
    if (!writeAll(fd_, out, true, err)) return writeFault(err);
    consume(out.size());
    return {};
}

WriteResult PdfSink::write(std::string_view bytes) {
    if (WriteResult r = flush(); r.fault != Fault::None) return r;
    if (pages_) pages_->feed(bytes);
    took_ = took_ || !bytes.empty();
    (void)flush();  // a refusal shows at the next write, before its bytes are taken
    return {};
}

bool PdfSink::complete() {
    if (typeset_) {
        // Each page goes out as it is drawn; what the disk refuses waits for the loop below.
        if (typeset_->pages() == 0) typeset_->draw(*document_, [this] { (void)flush(); });
    } else {
        pages_->finish();
    }
    for (;;) {
        const WriteResult r = flush();
        if (r.fault == Fault::None) return true;
        if (r.fault == Fault::Failed || askNotReady(r.fault) == Answer::Ignore) return false;
    }
}

}  // namespace tv::printer
