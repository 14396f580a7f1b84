#include "platform/printer/sink.h"

#include <fcntl.h>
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

PdfSink::PdfSink(std::string path, Paper paper, int linesPerPage)
    : path_(std::move(path)), pages_(paper, linesPerPage) {
    open();
}

PdfSink::PdfSink(int fd, int err, std::string path, Paper paper, int linesPerPage)
    : path_(std::move(path)),
      pages_(paper, linesPerPage),
      fd_(fd),
      openErr_(fd < 0 ? err : 0),
      byName_(false),
      owned_(fd >= 0) {}

PdfSink::~PdfSink() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && owned_) ::unlink(path_.c_str());  // a file never made is not ours
}

bool PdfSink::open() {
    if (fd_ >= 0) return true;
    if (!byName_) return false;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    openErr_ = fd_ < 0 ? errno : 0;
    return fd_ >= 0;
}

WriteResult PdfSink::flush() {
    if (!open()) return writeFault(openErr_);
    const std::string& out = pages_.output();
    if (out.empty()) return {};
    int err = 0;
    // Only whole chunks leave the buffer: what a full disk refused is written again.
    if (!writeAll(fd_, out, true, err)) return writeFault(err);
    pages_.consume(out.size());
    return {};
}

WriteResult PdfSink::write(std::string_view bytes) {
    if (WriteResult r = flush(); r.fault != Fault::None) return r;
    pages_.feed(bytes);
    (void)flush();  // a refusal shows at the next write, before its bytes are taken
    return {};
}

bool PdfSink::complete() {
    pages_.finish();
    for (;;) {
        const WriteResult r = flush();
        if (r.fault == Fault::None) return true;
        if (r.fault == Fault::Failed || askNotReady(r.fault) == Answer::Ignore) return false;
    }
}

bool PdfSink::commit(const std::string& finalPath) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (std::rename(path_.c_str(), finalPath.c_str()) != 0) return false;
    committed_ = true;
    return true;
}

}  // namespace tv::printer
