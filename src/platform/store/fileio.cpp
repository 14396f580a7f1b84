#include "platform/store/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/store/errors.h"

namespace tv::store::detail {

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

std::size_t readAt(int fd, void* buf, std::size_t n, std::uint64_t off, bool keyFile) {
    std::size_t done = 0;
    auto* p = static_cast<std::uint8_t*>(buf);
    while (done < n) {
        ssize_t r = ::pread(fd, p + done, n - done, static_cast<off_t>(off + done));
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
    std::size_t done = 0;
    const auto* p = static_cast<const std::uint8_t*>(buf);
    while (done < n) {
        ssize_t r = ::pwrite(fd, p + done, n - done, static_cast<off_t>(off + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            fail(ioCode(errno, true), errno, keyFile);
        }
        if (r == 0) fail(err::kDiskFull, ENOSPC, keyFile);
        done += static_cast<std::size_t>(r);
    }
}

void syncFd(int fd, bool keyFile) {
    if (fd >= 0 && ::fdatasync(fd) != 0) fail(ioCode(errno, true), errno, keyFile);
}

std::uint64_t fileSize(int fd, bool keyFile) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail(ioCode(errno, false), errno, keyFile);
    return static_cast<std::uint64_t>(st.st_size);
}

void syncDir(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace tv::store::detail
