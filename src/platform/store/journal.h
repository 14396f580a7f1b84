// The redo journal of a file pair.  Each write of a table goes in as one checksummed entry of
// changes, each some new bytes at an offset of one of two target files (kTargetData and
// kTargetKey in format.h); the journal never reads what the bytes mean.  A replay applies the
// complete entries of the current generation to the targets, in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/store/format.h"

namespace tv::store::detail {

class Journal {
  public:
    Journal() = default;
    ~Journal() { close(); }
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Opens the journal at `path`, creating it when it is not there (`created` then tells so:
    // its name must reach the disk before a write counts on it).  Below 0 with errno set when
    // it cannot.
    int open(const std::string& path, bool& created);
    void close();
    bool isOpen() const { return fd_ >= 0; }

    // Applies the complete entries to the targets (a target of -1 is left out: its changes
    // are checked but not written) when the journal belongs to the file pair `uid`, forces
    // them to the disk, and starts a new generation.  A journal of another pair, or one grown
    // large, starts over empty.  Throws Failure.
    void replay(std::uint64_t uid, const int (&targets)[2]);

    // An entry: begin, its changes (each below 64 KiB), then write.
    void begin() { buf_.resize(kEntryHdr); }
    void change(std::uint8_t target, std::uint64_t off, const std::uint8_t* src, std::uint32_t len);
    // Writes the entry after the last one; with `sync`, forced to the disk (past the page cache
    // where the file system takes direct writes of whole sectors).  Throws Failure.
    void write(bool sync);

    // Starts a new generation (the entries written so far no longer replay); `truncate` cuts
    // the file back to its header, else it keeps its length.  Throws Failure.
    void reset(bool truncate);
    // Gives the journal its length ahead of its entries, as written zeros (kJournalFirst, and
    // from then on each reset after a generation that came within kJournalRoom of the end
    // doubles it, up to kJournalLength), so that the entries land in place: forcing one then
    // changes no file length and needs no change of the file system's own records.  The caller
    // checkpoints when crowded().  Where the file system has no room for the length, the journal
    // grows with its entries instead, as with syncing off.
    void reserve();
    bool crowded() const {
        return reserving_ && alloc_ < kJournalLength && end_ + kJournalRoom > alloc_;
    }
    void sync();                                    // forces the journal to the disk
    bool empty() const { return end_ <= kLogHdr; }  // no entry in this generation
    std::uint64_t bytes() const { return end_; }    // where the next entry goes

  private:
    void grow(std::uint64_t need);
    void extend(std::uint64_t to);
    void lengthen(std::uint64_t to);
    std::uint32_t directAlign();
    bool writeDirect(std::uint32_t align);

    int fd_ = -1;
    std::uint64_t uid_ = 0;
    std::uint32_t gen_ = 0, seq_ = 0;
    std::uint64_t end_ = 0, alloc_ = 0;
    std::vector<std::uint8_t> buf_;  // the entry being made
    // The journal's bytes from the start of the page holding its end up to the end: a direct
    // write starts at a sector boundary and writes them again.
    std::vector<std::uint8_t> tail_;
    std::vector<std::uint8_t> directBuf_;
    std::uint32_t directAlign_ = 0;  // of direct writes to the journal; 0: none
    bool directKnown_ = false;
    bool reserving_ = false;      // the length is given ahead (see reserve)
    bool reserveFailed_ = false;  // the file system had no room for it
};

}  // namespace tv::store::detail
