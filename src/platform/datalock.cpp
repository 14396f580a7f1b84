#include "platform/datalock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/base/shown.h"
#include "platform/store/folder.h"

namespace tv::datalock {
namespace {

int heldFd = -1;  // open for the life of the process once the lock is held

// The directory as a message names it: absolute, control characters shown as '?'.
std::string shownPath(const std::string& directory) {
    std::error_code ec;
    const auto abs = std::filesystem::absolute(directory, ec);
    if (ec) return shown(directory);
    const auto canon = std::filesystem::weakly_canonical(abs, ec);
    return shown(ec ? abs.string() : canon.string());
}

// The process id the holder wrote, 0 when the file holds none.
long holderOf(int fd) {
    char buf[32] = {};
    const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return 0;
    long pid = 0;
    for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) {
        pid = pid * 10 + (buf[i] - '0');
        if (pid > 1'000'000'000) return 0;
    }
    return pid;
}

void writePid(int fd) {
    const std::string text = std::to_string(static_cast<long>(getpid())) + "\n";
    // The id is only a help for the refusal message: failing to write it is not an error.
    if (ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t n = pwrite(fd, text.data(), text.size(), 0);
    }
}

}  // namespace

Result take(const std::string& directory) {
    Result r;
    if (heldFd >= 0) {
        r.outcome = Outcome::Held;
        return r;
    }
    const std::string path = (std::filesystem::path(shownPath(directory)) / kFileName).string();
    // Never through a symbolic link, never anything but a regular file: the process id is
    // written into whatever is opened.
    const int fd =
        folder::openIn(directory.empty() ? "." : directory, kFileName, O_RDWR | O_CREAT, 0644);
    if (fd < 0) {
        r.error = "cannot open " + path + ": " + std::strerror(errno);
        return r;
    }
    int rc;
    do rc = flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int e = errno;
        if (e == EWOULDBLOCK) {
            r.outcome = Outcome::InUse;
            r.holder = holderOf(fd);
        } else {
            r.error = "cannot lock " + path + ": " + std::strerror(e);
        }
        ::close(fd);
        return r;
    }
    writePid(fd);
    heldFd = fd;
    r.outcome = Outcome::Held;
    return r;
}

int takeOrRefuse(const std::string& directory, bool startWithoutLock, std::FILE* err) {
    const Result r = take(directory);
    switch (r.outcome) {
        case Outcome::Held:
            return 0;
        case Outcome::InUse:
            if (r.holder > 0)
                std::fprintf(err,
                             "tallivora: the data files in %s are in use by another tallivora "
                             "(process %ld)\n",
                             shownPath(directory).c_str(), r.holder);
            else
                std::fprintf(err,
                             "tallivora: the data files in %s are in use by another tallivora\n",
                             shownPath(directory).c_str());
            return kInUse;
        case Outcome::Failed:
            break;
    }
    if (startWithoutLock) {
        std::fprintf(err, "tallivora: warning: %s; starting without the lock (--no-lock)\n",
                     r.error.c_str());
        return 0;
    }
    std::fprintf(err,
                 "tallivora: %s; the data files in %s are not protected from a second program "
                 "(--no-lock starts anyway)\n",
                 r.error.c_str(), shownPath(directory).c_str());
    return kLockFailed;
}

}  // namespace tv::datalock
