// The engine's file operations: reads and writes that retry and turn OS errors into codes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tv::store {

// Every call the keyed files make to the file system goes through this seam, so that a test
// can watch the calls, record them or stop the program part-way.  The default implementation
// makes the real calls; a test overrides the ones it needs.  Each has the OS call's contract
// (a result below 0 sets errno).  The paths are "DIR/NAME": the real calls open, rename and
// remove NAME relative to DIR, through the held data folder when DIR is its name
// (platform/folder/folder.h), never through a symbolic link at NAME, and open only a regular
// file; opening DIR itself (O_DIRECTORY) opens the held folder.  During a record-number pass with
// BUFFER, pread is also called on the data file from the store's helper threads, up to four at a
// time, and during a pass in key order on the key file from one (where concurrent() is true).
class FileIo {
  public:
    virtual ~FileIo() = default;
    virtual int open(const char* path, int flags, mode_t mode);
    virtual int close(int fd);
    virtual ssize_t pread(int fd, void* buf, std::size_t n, off_t off);
    virtual ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t off);
    virtual int fdatasync(int fd);
    virtual int fsync(int fd);  // the data directory's, after its entries changed
    virtual int ftruncate(int fd, off_t length);
    virtual int fstat(int fd, struct stat* st);
    virtual int rename(const char* from, const char* to);
    virtual int unlink(const char* path);
    virtual int fadvise(int fd, off_t off, off_t len, int advice);  // posix_fadvise's contract
    // The file status flags (F_GETFL, F_SETFL): the journal switches O_DIRECT on and off.
    virtual int fcntl(int fd, int cmd, int arg);
    // statx of an open file (AT_EMPTY_PATH): the journal asks for the alignment of direct writes.
    virtual int statx(int fd, unsigned mask, struct statx* st);
    // True when the byte at `off` is in the system's cache: a read of it would not wait for
    // the disk.  True as well where the system cannot tell.
    virtual bool inMemory(int fd, off_t off);
    // True when the calls may also come from a helper thread that writes the key and data
    // files while the program goes on.  The real calls may; a test seam says so only when it
    // is ready for calls from two threads in any order, and otherwise every write is made in
    // line, in the order the store makes it.
    virtual bool concurrent() const;
};

// The seam in use.  setFileIo(nullptr) restores the real calls; it returns the one it replaces.
FileIo& fileIo();
FileIo* setFileIo(FileIo* io);

}  // namespace tv::store

namespace tv::store::detail {

// The code of an OS error met while reading or writing, and while opening.
int ioCode(int e, bool writing);
int openCode(int e);
// Reads up to n bytes; returns the count read (less only at the end of the file).
std::size_t readAt(int fd, void* buf, std::size_t n, std::uint64_t off, bool keyFile);
void writeAt(int fd, const void* buf, std::size_t n, std::uint64_t off, bool keyFile);
// The same through a given seam (a helper thread keeps the one it started with).
void writeAt(FileIo& io, int fd, const void* buf, std::size_t n, std::uint64_t off, bool keyFile);
void syncFd(int fd, bool keyFile);
std::uint64_t fileSize(int fd, bool keyFile);
// Forces a directory's entries to the disk; a failure is an I/O error (Failure).
void syncDir(const std::string& dir);
void closeFd(int& fd);
// Creates the file at `path` anew (a leftover of that name removed first, never followed), open
// for writing; below 0 with errno set when it cannot.
int createNew(const std::string& path);

}  // namespace tv::store::detail
