/*
 * Carries the store's file operations to the operating system through a replaceable object, and
 * turns their failures into the engine's error codes. Opens, renames and unlinks by name go
 * through the folder module, while work on an open descriptor goes straight to the system call.
 * The FileIo methods report failure by return value; the helpers built on them retry interrupted
 * transfers and throw Failure, except createNew, which returns -1, and closeFd, which ignores
 * errors. The helpers reach the object through fileIo(), so a substitute given to setFileIo sees
 * their calls too.
 */
#include "platform/store/fileio.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/folder/folder.h"
#include "platform/store/errors.h"

namespace tv::store {

namespace {

// "DIR/NAME" as the folder and the name in it.
struct Split {
    std::string dir, name;
};
// Cuts at the last slash: "/a/b" gives "/a" and "b", "/b" gives "/" and "b", and a bare "b" gives
// "." and "b".
Split split(const char* path) {
    const std::string p = path;
    const auto slash = p.rfind('/');
    if (slash == std::string::npos) return {".", p};
    return {slash == 0 ? "/" : p.substr(0, slash), p.substr(slash + 1)};
}

}  // namespace

int FileIo::open(const char* path, int flags, mode_t mode) {
    if (flags & O_DIRECTORY) {
        // The folder module's own folder is reopened as "." relative to its descriptor, so its
        // path is not looked up again.
        if (path == folder::path()) {
            const int dir = folder::fd();
            return dir < 0 ? -1 : ::openat(dir, ".", flags);
        }
        return ::open(path, flags, mode);
    }
    const Split s = split(path);
    return folder::openIn(s.dir, s.name.c_str(), flags, mode);
}
int FileIo::close(int fd) {
    return ::close(fd);
}
ssize_t FileIo::pread(int fd, void* buf, std::size_t n, off_t off) {
    return ::pread(fd, buf, n, off);
}
ssize_t FileIo::pwrite(int fd, const void* buf, std::size_t n, off_t off) {
    return ::pwrite(fd, buf, n, off);
}
int FileIo::fdatasync(int fd) {
    return ::fdatasync(fd);
}
int FileIo::fsync(int fd) {
    return ::fsync(fd);
}
int FileIo::ftruncate(int fd, off_t length) {
    return ::ftruncate(fd, length);
}
int FileIo::fstat(int fd, struct stat* st) {
    return ::fstat(fd, st);
}
int FileIo::rename(const char* from, const char* to) {
    const Split a = split(from), b = split(to);
    // The folders are compared as text, so two spellings of one folder count as different.
    // renameIn takes a single folder for both names.
    if (a.dir != b.dir) {
        errno = EXDEV;  // the store renames within its folder only
        return -1;
    }
    return folder::renameIn(a.dir, a.name.c_str(), b.name.c_str());
}
int FileIo::unlink(const char* path) {
    const Split s = split(path);
    return folder::unlinkIn(s.dir, s.name.c_str());
}
int FileIo::fadvise(int fd, off_t off, off_t len, int advice) {
    // Unlike the calls around it, posix_fadvise returns the error number itself and does not set
    // errno.
    return ::posix_fadvise(fd, off, len, advice);
}
int FileIo::fcntl(int fd, int cmd, int arg) {
    return ::fcntl(fd, cmd, arg);
}
int FileIo::statx(int fd, unsigned mask, struct statx* st) {
    return ::statx(fd, "", AT_EMPTY_PATH, mask, st);
}

// The page is looked at through a mapping of it (mincore): a read that may not wait would
// start the system's reading ahead from it, and so change the answer to the next question.
bool FileIo::inMemory(int fd, off_t off) {
    static const long page = ::sysconf(_SC_PAGESIZE);
    // mmap needs an offset on a page boundary: with pages of 4096 bytes, offset 10000 becomes
    // 8192.
    const off_t at = off - off % page;
    void* map = ::mmap(nullptr, static_cast<std::size_t>(page), PROT_READ, MAP_SHARED, fd, at);
    // When the question cannot be answered, here or by mincore below, the page counts as in
    // memory.
    if (map == MAP_FAILED) return true;
    unsigned char resident = 1;
    const int r = ::mincore(map, static_cast<std::size_t>(page), &resident);
    ::munmap(map, static_cast<std::size_t>(page));
    // Only the lowest bit of mincore's answer has a defined meaning.
    return r != 0 || (resident & 1) != 0;
}

// A substitute answers false unless it overrides this; RealIo below answers true.
bool FileIo::concurrent() const {
    return false;
}

namespace {
class RealIo final : public FileIo {
    bool concurrent() const override { return true; }
};
RealIo realIo;
FileIo* current = &realIo;
}  // namespace

FileIo& fileIo() {
    return *current;
}

// Null stands for the real object both ways, so passing the returned pointer back restores what
// was there before. The substitute is not owned here and must outlive its use.
FileIo* setFileIo(FileIo* io) {
    FileIo* old = current == &realIo ? nullptr : current;
    current = io ? io : &realIo;
    return old;
}

}  // namespace tv::store

namespace tv::store::detail {

// `writing` matters only for errors without a case of their own.
int ioCode(int e, bool writing) {
    switch (e) {
        case ENOSPC:
        case EDQUOT:
            return err::kDiskFull;
        case EFBIG:
            return err::kTooLarge;
        case ENOMEM:
            return err::kNoMemory;
        case EACCES:
        case EPERM:
        case EROFS:
            return err::kAccessDenied;
        default:
            return writing ? err::kWriteFault : err::kReadFault;
    }
}

int openCode(int e) {
    switch (e) {
        case ENOENT:
            return err::kFileNotFound;
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
            return err::kPathNotFound;
        case EMFILE:
        case ENFILE:
            return err::kTooManyFiles;
        case EACCES:
        case EPERM:
        case EROFS:
            return err::kAccessDenied;
        case ENOMEM:
            return err::kNoMemory;
        default:
            return err::kGeneralFailure;
    }
}

// Returns fewer than `n` bytes only at the end of the file: 4096 bytes asked at offset 8192 of a
// 10000-byte file give 1808. The caller must compare the count.
std::size_t readAt(int fd, void* buf, std::size_t n, std::uint64_t off, bool keyFile) {
    std::size_t done = 0;
    auto* p = static_cast<std::uint8_t*>(buf);
    while (done < n) {
        ssize_t r = fileIo().pread(fd, p + done, n - done, static_cast<off_t>(off + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            fail(ioCode(errno, false), errno, keyFile);
        }
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

void writeAt(int fd, const void* buf, std::size_t n, std::uint64_t off, bool keyFile) {
    writeAt(fileIo(), fd, buf, n, off, keyFile);
}

void writeAt(FileIo& io, int fd, const void* buf, std::size_t n, std::uint64_t off, bool keyFile) {
    std::size_t done = 0;
    const auto* p = static_cast<const std::uint8_t*>(buf);
    while (done < n) {
        ssize_t r = io.pwrite(fd, p + done, n - done, static_cast<off_t>(off + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            fail(ioCode(errno, true), errno, keyFile);
        }
        // Without this, a write that makes no progress would repeat forever.
        if (r == 0) fail(err::kDiskFull, ENOSPC, keyFile);
        done += static_cast<std::size_t>(r);
    }
}

// A negative descriptor means a file that is not open, and is skipped.
void syncFd(int fd, bool keyFile) {
    if (fd >= 0 && fileIo().fdatasync(fd) != 0) fail(ioCode(errno, true), errno, keyFile);
}

std::uint64_t fileSize(int fd, bool keyFile) {
    struct stat st {};
    if (fileIo().fstat(fd, &st) != 0) fail(ioCode(errno, false), errno, keyFile);
    return static_cast<std::uint64_t>(st.st_size);
}

void syncDir(const std::string& dir) {
    int fd = fileIo().open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) fail(ioCode(errno, true), errno);
    int r = fileIo().fsync(fd);
    // Kept before the close, which may overwrite errno.
    int e = errno;
    fileIo().close(fd);
    if (r != 0) fail(ioCode(e, true), e);
}

// Setting the descriptor to -1 makes a second call harmless and lets syncFd skip it.
void closeFd(int& fd) {
    if (fd >= 0) fileIo().close(fd);
    fd = -1;
}

// Any existing file is removed first, and a missing one is no error. On failure the result is -1
// with the cause in errno, for the caller to translate.
int createNew(const std::string& path) {
    // O_EXCL: should another name take the place of the one just removed, the create fails
    // instead of writing through it.
    if (fileIo().unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
    return fileIo().open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

}  // namespace tv::store::detail
