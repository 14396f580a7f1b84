#include "platform/printer/sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

std::string_view characterStream(std::string_view data, std::string& buf) {
    auto control = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\r' && c != '\n') || u == 0x7F;
    };
    std::size_t i = 0;
    while (i < data.size() && !control(data[i])) ++i;
    if (i == data.size()) return data;
    buf.assign(data);
    for (; i < buf.size(); ++i)
        if (control(buf[i])) buf[i] = ' ';
    return buf;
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
