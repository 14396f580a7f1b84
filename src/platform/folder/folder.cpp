/*
 * Runs open, rename, unlink and stat relative to a directory descriptor. The function hold sets
 * g_path and g_fd together, and g_fd stays on the same directory even if its path is later
 * renamed. The calls ending in In each build a Dir, which borrows g_fd or opens another directory
 * for that call.
 */
#include "platform/folder/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tv::folder {

namespace {

std::string g_path = ".";
int g_fd = -1;

int openDir(const std::string& dir) {
    int fd;
    do fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A handle of `dir` for one call: the held folder's, or one the caller closes.
struct Dir {
    explicit Dir(const std::string& dir) {
        // Names are compared as text: with "data" held, "./data" is opened separately.
        if (dir == g_path) {
            fd = folder::fd();
        } else {
            fd = openDir(dir);
            own = fd >= 0;
        }
    }
    ~Dir() {
        if (own) {
            // close may change errno, which the caller still needs from the failed call.
            const int e = errno;
            ::close(fd);
            errno = e;
        }
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    int fd = -1;
    bool own = false;
};

}  // namespace

void hold(const std::string& dir) {
    if (g_fd >= 0) ::close(g_fd);
    g_path = dir.empty() ? "." : dir;
    g_fd = openDir(g_path);
}

const std::string& path() {
    return g_path;
}

int fd() {
    if (g_fd < 0) g_fd = openDir(g_path);
    return g_fd;
}

int openIn(const std::string& dir, const char* name, int flags, mode_t mode) {
    Dir d(dir);
    if (d.fd < 0) return -1;
    int fd;
    // O_NONBLOCK serves the open alone and is cleared below unless the caller asked for it.
    do fd = ::openat(d.fd, name, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    int e = 0;
    // Checked on the open descriptor, so the file tested is the file returned even if the name
    // changes meanwhile.
    if (::fstat(fd, &st) != 0)
        e = errno;
    else if (!S_ISREG(st.st_mode))
        e = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    else if (!(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        e = errno;
    if (e != 0) {
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

int renameIn(const std::string& dir, const char* from, const char* to) {
    // One descriptor serves both names, so the rename stays within one directory.
    Dir d(dir);
    return d.fd < 0 ? -1 : ::renameat(d.fd, from, d.fd, to);
}

int unlinkIn(const std::string& dir, const char* name) {
    Dir d(dir);
    return d.fd < 0 ? -1 : ::unlinkat(d.fd, name, 0);
}

int statIn(const std::string& dir, const char* name, struct stat* st) {
    Dir d(dir);
    return d.fd < 0 ? -1 : ::fstatat(d.fd, name, st, AT_SYMLINK_NOFOLLOW);
}

}  // namespace tv::folder
