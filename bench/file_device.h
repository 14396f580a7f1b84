// A printer device for the benchmarks: every write goes to a file as it comes, one write() per
// call; the file is made anew for each job, or (append) opened once and added to, as a printer
// port or a stream file takes job after job.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/printer/printer.h"

namespace bench {

inline bool writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

class FileDevice : public tv::printer::Device {
  public:
    enum Mode { Anew, Append };
    explicit FileDevice(std::string path, Mode mode = Anew) : path_(std::move(path)), mode_(mode) {
        if (mode_ == Append) open(O_APPEND);
    }
    ~FileDevice() override {
        if (fd_ >= 0) ::close(fd_);
    }
    void begin(std::string_view, int) override {
        if (mode_ == Anew) open(O_TRUNC);
    }
    tv::printer::WriteResult write(std::string_view bytes) override {
        if (writeAll(fd_, bytes.data(), bytes.size())) return {};
        return {tv::printer::Fault::Failed, errno};
    }
    void end() override {
        if (mode_ == Append) return;
        ::close(fd_);
        fd_ = -1;
    }

  private:
    void open(int flag) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flag, 0644);
        if (fd_ < 0) {
            std::fprintf(stderr, "cannot open %s\n", path_.c_str());
            std::exit(1);
        }
    }

    std::string path_;
    Mode mode_;
    int fd_ = -1;
};

}  // namespace bench
