// The redo journal of a file pair.  Each write of a table goes in as one checksummed entry of
// changes, each some new bytes at an offset of one of two target files (kTargetData and
// kTargetKey in format.h); the journal never reads what the bytes mean.  A replay applies the
// complete entries of the current generation to the targets, in order.  A batch too large to
// hold in memory goes in as part entries first: they count only when a committed entry
// follows them, or, for a batch that spans files, when the group's commit record says so.
#pragma once

#include <cstdint>
#include <functional>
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

    // Whether the group of a batch that spans files was committed (its record is on file).
    using GroupCommitted = std::function<bool(std::uint64_t group)>;

    // Applies the complete entries to the targets (a target of -1 is left out: its changes
    // are checked but not written) when the journal belongs to the file pair `uid`, forces
    // them to the disk, and starts a new generation.  Part entries count only when a
    // committed entry follows them, or, at the end of the journal, when all are of one group
    // that `committed` says is committed; others are dropped whole.  A journal of another
    // pair, or one grown large, starts over empty.  Throws Failure.
    void replay(std::uint64_t uid, const int (&targets)[2],
                const GroupCommitted& committed = nullptr);

    // An entry: begin (or beginPart, for a part of a batch of `group`), its changes (each
    // below 64 KiB), then write.  `change` returns where its bytes will lie in the journal.
    void begin() {
        buf_.resize(kEntryHdr);
        part_ = false;
    }
    void beginPart(std::uint64_t group);
    std::uint64_t change(std::uint8_t target, std::uint64_t off, const std::uint8_t* src,
                         std::uint32_t len);
    // Writes the entry after the last one; with `sync`, forced to the disk (past the page cache
    // where the file system takes direct writes of whole sectors).  Throws Failure.
    void write(bool sync);
    // Reads back `len` bytes at `at` that a change of this generation put there.  Throws Failure.
    void readBack(std::uint64_t at, std::uint8_t* dst, std::uint32_t len) const;
    std::size_t entryBytes() const { return buf_.size(); }  // of the entry being made
    int fd() const { return fd_; }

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
    struct Entry {
        bool part = false;
        std::uint64_t group = 0;
        std::uint32_t from = 0, to = 0;  // its changes, in the buffer read
        std::uint64_t next = 0;          // where the entry after it starts
    };
    // The complete entry of this generation with sequence `seq` at `at`, not past `limit`,
    // read into `buf`; false when there is none.
    bool readEntry(std::uint64_t at, std::uint64_t limit, std::uint32_t seq,
                   std::vector<std::uint8_t>& buf, Entry& e) const;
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
    bool part_ = false;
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
