#include "platform/datalock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>

#include "platform/base/shown.h"
#include "platform/folder/folder.h"

namespace tv::datalock {
namespace {

int heldFd = -1;                   // open for the life of the process once the lock is held
bool made = false;                 // this process made the lock file it holds
std::string heldDir;               // where it is
std::function<void()> beforeLock;  // the tests' seam

// How often a start tries again when the lock file it locked was removed or replaced first.
constexpr int kAttempts = 100;

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `fd` is the file at the lock file's name in `dir` now.
bool isTheNamedFile(int fd, const std::string& dir) {
    struct stat mine {
    }, named{};
    return ::fstat(fd, &mine) == 0 && folder::statIn(dir, kFileName, &named) == 0 &&
           sameFile(mine, named);
}

// The directory as a message names it: absolute, control characters shown as '?'.
std::string shownPath(const std::string& directory) {
    std::error_code ec;
    const auto abs = std::filesystem::absolute(directory, ec);
    if (ec) return shown(directory);
    const auto canon = std::filesystem::weakly_canonical(abs, ec);
    return shown(ec ? abs.string() : canon.string());
}

// The process id the holder wrote, 0 when the file holds none or names no process that runs
// (the lock is then another program's, taken on a file an earlier holder left behind).
long holderOf(int fd) {
    char buf[32] = {};
    const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return 0;
    long pid = 0;
    for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) {
        pid = pid * 10 + (buf[i] - '0');
        if (pid > 1'000'000'000) return 0;
    }
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return 0;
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
    const std::string dir = directory.empty() ? "." : directory;
    const std::string path = (std::filesystem::path(shownPath(directory)) / kFileName).string();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Never through a symbolic link, never anything but a regular file: the process id is
        // written into whatever is opened.  Made new when missing, and then known as made here.
        bool created = true;
        int fd = folder::openIn(dir, kFileName, O_RDWR | O_CREAT | O_EXCL, 0644);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = folder::openIn(dir, kFileName, O_RDWR, 0);
            if (fd < 0 && errno == ENOENT) continue;  // removed in between
        }
        if (fd < 0) {
            r.error = "cannot open " + path + ": " + std::strerror(errno);
            return r;
        }
        if (beforeLock) beforeLock();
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
                // No program can lock it here: a file made for nothing is not left behind.
                if (created && isTheNamedFile(fd, dir)) folder::unlinkIn(dir, kFileName);
            }
            ::close(fd);
            return r;
        }
        // The holder before may have removed the file between the open and the lock (see
        // release), and another start made a new one at the name: this lock then guards
        // nothing.  Only the file at the name counts.
        if (!isTheNamedFile(fd, dir)) {
            ::close(fd);
            continue;
        }
        writePid(fd);
        heldFd = fd;
        made = created;
        heldDir = dir;
        r.outcome = Outcome::Held;
        return r;
    }
    r.error = "cannot lock " + path + ": it was removed or replaced at every try";
    return r;
}

void release(const std::vector<std::string>& others) {
    if (heldFd < 0) return;
    bool alone = made;
    for (const std::string& name : others) {
        struct stat st {};
        if (alone && name != kFileName)
            alone = folder::statIn(heldDir, name.c_str(), &st) != 0 && errno == ENOENT;
    }
    // Removed while still locked: a start that opened the file meanwhile locks it only after
    // this process lets go, and then finds the name gone and tries again.
    if (alone && isTheNamedFile(heldFd, heldDir)) {
        folder::unlinkIn(heldDir, kFileName);
    } else {
        // The file stays, but not this process's id, which a refusal would name after it ended.
        [[maybe_unused]] const int rc = ftruncate(heldFd, 0);
    }
    ::close(heldFd);
    heldFd = -1;
    made = false;
}

namespace testing {

void setBeforeLock(std::function<void()> call) {
    beforeLock = std::move(call);
}

}  // namespace testing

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
