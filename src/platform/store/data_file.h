// The data file of a file pair: its header (the layout it was written under, the pair's
// identity, the record count and the chain of deleted slots) and its fixed-length record
// slots.  Slots are read through a window that a pass refills in its direction of travel (with
// BUFFER, helper threads read the windows ahead), through the pager's data blocks, or one at a
// time.  A write collects its slot changes and header for the journal, then carries them to
// the file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/file_desc.h"
#include "platform/store/format.h"
#include "platform/store/pager.h"
#include "platform/store/read_ahead.h"
#include "platform/store/write_behind.h"

namespace tv::store::detail {

constexpr int kMaxKey = 16;

// The allocator of the read windows: a buffer grows without its new bytes being set, since a
// window is always read into before it is used.  So the pages of a new buffer are first touched
// by the read into it, on the helper thread that makes it, and not by the pass beforehand.
template <class T>
struct Unset {
    using value_type = T;
    Unset() = default;
    template <class U>
    Unset(const Unset<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>{}.deallocate(p, n); }
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U>
    bool operator==(const Unset<U>&) const noexcept {
        return true;
    }
};
using WindowBytes = std::vector<std::uint8_t, Unset<std::uint8_t>>;

// Sets how many helper threads read ahead in a record-number pass with BUFFER, for files opened
// after it (-1: one fewer than the processors, up to four); returns the setting it replaces.
int setReadAheadThreads(int threads);

// A live record as maintenance reads it from the data file: its key value, its record number
// and where its image is in the images read with it.
struct LiveEntry {
    using Key = std::array<std::uint8_t, kMaxKey>;
    Key key;
    std::uint32_t recno, image;
};

// The changing part of the data file's header as stored.
void encodeDataMut(std::uint8_t* m, std::uint32_t maxRecno, std::uint32_t live,
                   std::uint32_t freeHead, std::uint32_t freeCount);

class DataFile {
  public:
    // Slot changes reach the file through `writer`; blocks are cached by `pager`.
    DataFile(const FileDesc& desc, FileWriter& writer, Pager& pager);
    ~DataFile() { stopReadAhead(); }
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    // The header block of a new, empty file of the layout under the identity `uid`.
    static std::vector<std::uint8_t> newHeader(const FileDesc& desc, std::uint64_t uid);
    // Opens the file at `path` and checks its fixed header: 0, kBadDataFile, or below 0 with
    // errno set when it cannot be opened.  Throws Failure (47) for another layout.
    int open(const std::string& path);
    // Reads and checks the changing part of the header (after the journal's replay).
    void readHeader();
    void close();  // waits for the reads ahead first
    void stopReadAhead();
    int fd() const { return fd_; }
    std::uint64_t uid() const { return uid_; }
    // The journal that slots moved out of a batch are read back from.
    void setJournal(const Journal* journal) { journal_ = journal; }

    std::uint32_t maxRecno() const { return maxRecno_; }
    std::uint32_t liveCount() const { return liveCount_; }
    std::uint32_t freeHead() const { return freeHead_; }
    std::uint32_t freeCount() const { return freeCount_; }

    // ---- reading ----
    // The slot of a record number (1..maxRecno), checked; it holds until the next read.
    // `sequential` reads go through the window, refilled towards `forward`.
    const std::uint8_t* slot(std::uint32_t recno, bool sequential, bool forward) {
        // The window's slots were all checked when it was read.
        if (recno - winFirst_ < winCount_)
            return winBase_ + static_cast<std::size_t>(recno - winFirst_) * slotSize_;
        return slotSlow(recno, sequential, forward);
    }
    bool live(std::uint32_t recno, bool forward) {
        return slot(recno, true, forward)[0] == kSlotLive;
    }
    // The slot of a record number when the window holds it (checked), else nullptr.
    const std::uint8_t* windowSlot(std::uint32_t recno) const {
        if (recno <= maxRecno_ && recno - winFirst_ < winCount_)
            return winBase_ + static_cast<std::size_t>(recno - winFirst_) * slotSize_;
        return nullptr;
    }
    bool inWindow(std::uint32_t recno) const { return recno - winFirst_ < winCount_; }
    // The end of the window's slots, and the size of a slot.
    const std::uint8_t* windowEnd() const {
        return winBase_ + static_cast<std::size_t>(winCount_) * slotSize_;
    }
    std::uint32_t slotSize() const { return slotSize_; }
    // Changes with every write and every read that may move the slots handed out: a slot
    // pointer from the window holds while it stays the same.
    std::uint64_t epoch() const { return epoch_; }
    // Bigger windows for a pass over `fraction` of the file, read ahead by helper threads.
    void buffer(double fraction);
    void unbuffer();

    // ---- maintenance reads, without trusting the file ----
    // Every slot: `state` gets 1 live, 2 deleted or 3 damaged per record number, `next` the
    // link of deleted slots, `live` the key and record number of each live record and `images`
    // their images, in record-number order.
    void scan(std::vector<std::uint8_t>& state, std::vector<std::uint32_t>& next,
              std::vector<LiveEntry>& live, std::vector<std::uint8_t>& images) const;
    // The slot of a record number as the file holds it, unchecked; false when it is short.
    bool readRaw(std::uint32_t recno, std::uint8_t* s) const;

    // ---- the write in progress ----
    void beginWrite();
    // A live record's image in its slot; a new record takes a deleted slot or a new one.
    std::uint32_t add(const std::uint8_t* image);
    void put(std::uint32_t recno, const std::uint8_t* image);
    // The slot goes to the head of the chain of deleted slots.
    void remove(std::uint32_t recno);
    // Writes a deleted slot linked to `next` (the chain itself is set with setChain).
    void writeDeleted(std::uint32_t recno, std::uint32_t next);
    void setChain(std::uint32_t head, std::uint32_t count, std::uint32_t live);
    // The changing part of the header as the write leaves it, into `m`; true when it differs
    // from the stored one.
    bool headerChange(std::uint8_t* m) const;
    // Each slot change: f(offset in the data file, bytes, length).
    template <class F>
    void forEachChange(const F& f) const {
        for (const Range& d : ranges_) f(d.off, bytes_.data() + d.at, d.len);
    }
    // After the journal holds the write: the header it made is the stored one (it reaches the
    // file at the next checkpoint), and the slot changes go to the file.
    void headerWritten(const std::uint8_t* m);
    void writeBack();
    // Ends the write, `mark` the writer's mark of its slot writes.
    void committed(std::uint64_t mark);

    // ---- a batch of writes ----
    // From beginBatch, slot changes stay in memory (reads see them) and reach neither the
    // journal nor the file until the batch ends: endBatch after the caller has journalled them
    // (forEachBatchSlot) and written them (batchWriteBack), or abortBatch, which forgets them
    // and takes the header back to the stored one.  spillBatchSlots moves the slots to the
    // journal to make room: they stay in the batch, and reads find them there.
    void beginBatch();
    std::size_t batchSlots() const { return batchSlot_.size(); }
    // The slots the batch wrote since it began or since the last spill, runs of consecutive
    // record numbers each in one piece, to `f` (offset in the data file, bytes, length), which
    // returns where the journal holds the bytes.
    void spillBatchSlots(
        const std::function<std::uint64_t(std::uint64_t, const std::uint8_t*, std::uint32_t)>& f);
    template <class F>
    void forEachBatchSlot(const F& f) const {
        for (const auto& [recno, at] : batchSlot_)
            f(slotOffset(recno), batchBytes_.data() + at, slotSize_);
    }
    // Once the batch's entry is on the disk: the latest image of each slot moved to the journal,
    // to the file in record order (before batchWriteBack, whose slots are newer).
    void writeSpilledSlots();
    void batchWriteBack();
    void endBatch(std::uint64_t mark);  // `mark`: the writer's mark of the batch's writes
    void abortBatch();

    // ---- checkpoint ----
    void writeHeader();  // the stored changing part of the header into the file
    void sync();

  private:
    std::uint64_t slotOffset(std::uint32_t recno) const {
        return kPageSize + static_cast<std::uint64_t>(recno - 1) * slotSize_;
    }
    const std::uint8_t* slotSlow(std::uint32_t recno, bool sequential, bool forward);
    void decodeHeader(const std::uint8_t* m);
    // The batch's slots over those read from the file into the window's slots first..
    void overlayWindow(std::uint32_t first, std::uint32_t count);
    bool slotValid(const std::uint8_t* s) const;
    void writeSlot(std::uint32_t recno, std::uint8_t status, const std::uint8_t* payload);
    std::uint32_t allocSlot();
    const std::uint8_t* block(std::uint32_t b);  // settles the block's slots first
    // With BUFFER, the windows after the current one are read and checked by helper threads
    // while the current one is handed out; one is used only when the pass comes to it with no
    // write in between (version_ unchanged).
    std::uint32_t fillWindow(std::uint32_t first, std::uint32_t count, bool& checked);
    void readAhead(std::uint32_t from);
    void dropReadAhead();  // waits for the reads in progress and forgets them
    static int readersToUse();

    // With syncing off, the slot writes of a committed entry go to the file through a helper
    // thread where the file seam allows it.  A window waits for all of them; a lone slot or
    // block read only for writes to its own slots, which the table below keeps: each queued
    // slot write is at its record number's place (an older one there is waited for before it
    // is replaced).
    void settleAll() { writer_.settle(mark_); }
    struct PendingSlot {
        std::uint32_t recno = 0;
        std::uint64_t mark = 0;
    };
    static constexpr std::uint32_t kPendingSlots = 1024;
    void settleSlot(std::uint32_t recno) {
        const PendingSlot& p = pendingSlots_[recno % kPendingSlots];
        if (p.recno == recno) writer_.settle(p.mark);
    }
    void notePendingSlot(std::uint32_t recno, std::uint64_t mark);

    const FileDesc& desc_;
    FileWriter& writer_;
    Pager& pager_;
    std::uint32_t recLen_, slotSize_;
    int fd_ = -1;
    std::uint64_t uid_ = 0;
    std::uint32_t maxRecno_ = 0, liveCount_ = 0, freeHead_ = 0, freeCount_ = 0;
    std::uint8_t mutImg_[kDataMutLen] = {};  // the changing part as stored (journal or file)
    std::uint64_t version_ = 1;              // changes with every write
    std::uint64_t epoch_ = 0;

    // the write in progress
    struct Range {
        std::uint64_t off;
        std::uint32_t len, at;
    };
    std::vector<Range> ranges_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::uint8_t> slotOut_;
    std::array<PendingSlot, kPendingSlots> pendingSlots_{};
    bool batch_ = false;
    std::map<std::uint32_t, std::uint32_t> batchSlot_;  // record number: its slot in batchBytes_
    std::vector<std::uint8_t> batchBytes_;
    // The slots the batch moved to the journal, as runs that do not overlap: first record
    // number: how many, and where the journal holds the first (the rest follow it).  A later
    // spill of a record number replaces the earlier one.
    struct Spilled {
        std::uint32_t count;
        std::uint64_t at;
    };
    std::map<std::uint32_t, Spilled> spilled_;
    const Journal* journal_ = nullptr;
    void noteSpilled(std::uint32_t first, std::uint32_t count, std::uint64_t at);
    std::uint64_t spilledAt(std::uint32_t recno) const;  // 0: not moved
    std::uint64_t mark_ = 0;                             // of the last slot writes

    // lone reads
    std::vector<std::uint8_t> slotBuf_;
    std::uint32_t bufRecno_ = 0;  // the checked slot slotBuf_ holds, as of bufVersion_
    std::uint64_t bufVersion_ = 0;
    std::uint32_t lastBlock_ = 0;

    // the read window
    WindowBytes win_;
    const std::uint8_t* winBase_ = nullptr;
    std::uint32_t winFirst_ = 0, winCount_ = 0, winCap_ = 0;
    bool buffered_ = false;
    struct Ahead {
        std::unique_ptr<ReadAhead> reader;
        WindowBytes buf;
        std::uint32_t first = 0, count = 0;
        std::uint64_t version = 0;
    };
    // Up to four, one fewer than the processors: reading from the system's cache a window
    // takes about as long as handing it out, more when the cache holds the file in small pieces.
    static constexpr int kReaders = 4;
    Ahead ahead_[kReaders];
    int readers_ = readersToUse();
    std::uint32_t aheadNext_ = 0;  // the first slot no read ahead covers
    int aheadTurn_ = 0;            // the reader whose window comes next
    bool readerFailed_ = false;    // no helper thread could be had: read in line
};

}  // namespace tv::store::detail
