// Compressed archives and their sums: a tar stream compressed with zstd, written and read one
// entry at a time (libarchive), and SHA-256 (Nettle).  Nothing here knows the program's files:
// the reader hands over every entry as the archive describes it, and what may be trusted is
// the caller's to decide.
//
// Calls that can fail return false (or below 0) and leave the reason in error().
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

struct archive;
struct archive_entry;

namespace tv::archive {

// SHA-256 of a stream of bytes.
class Sha256 {
  public:
    Sha256();
    void update(const void* data, std::size_t n);
    // The sum as 64 lower-case hexadecimal digits; the object starts over afterwards.
    std::string hex();

  private:
    alignas(8) unsigned char state_[128];
};

// Writes a tar archive compressed with zstd to an open file descriptor (not closed here).
class Writer {
  public:
    Writer();
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool open(int fd);
    // Starts a regular file entry of exactly `size` bytes, written by write().
    bool begin(const std::string& name, std::int64_t size, std::time_t mtime);
    bool write(const void* data, std::size_t n);
    // Ends the archive: everything is written to the descriptor when it returns true.
    bool finish();
    const std::string& error() const { return error_; }

  private:
    bool fail(const char* what);
    struct ::archive* a_ = nullptr;
    struct ::archive_entry* entry_ = nullptr;
    bool open_ = false;
    std::string error_;
};

// What an entry claims to be.
enum class EntryType { File, Directory, Symlink, HardLink, Device, Fifo, Socket, Other };

struct Entry {
    std::string path;  // as stored: nothing is resolved or cleaned
    EntryType type = EntryType::Other;
    bool hasSize = false;
    std::int64_t size = 0;
};

// Reads a tar archive compressed with zstd (and nothing else) from a file descriptor or from
// memory, entry by entry.
class Reader {
  public:
    Reader();
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool open(int fd);
    bool openMemory(const void* data, std::size_t n);
    enum class Next { Entry, End, Error };
    Next next(Entry& e);
    // The current entry's bytes: the count read, 0 at its end, below 0 on an error.
    ssize_t read(void* buf, std::size_t n);
    const std::string& error() const { return error_; }

  private:
    bool opened(int rc);
    struct ::archive* a_ = nullptr;
    std::string error_;
};

}  // namespace tv::archive
