// The record-file engine behind files.h: one data file of fixed-length record slots, one
// B+tree key file, and a redo journal that makes every write atomic.  FORMAT.md describes the
// bytes on disk.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/file_desc.h"
#include "platform/store/crc.h"
#include "platform/store/errors.h"
#include "platform/store/format.h"
#include "platform/store/read_ahead.h"
#include "platform/store/write_behind.h"

namespace tv::store::detail {

constexpr int kMaxKey = 16;
constexpr int kMaxHeight = 16;

// One cache budget for all the open files of the process, in 4 KiB buffers (key pages and
// data blocks together): 52 MiB.  A file may always hold a few buffers beyond it, so that a
// write never runs short of pages.
constexpr std::size_t kCacheBudget = 13312;
constexpr std::size_t kKeyFramesFloor = 64, kDataBlocksFloor = 16;
// Sets the budget in buffers (tests make it small); returns the one it replaces.
std::size_t setCacheBudget(std::size_t buffers);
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

enum class Order : std::uint8_t { Key, Record };
// All: after SET without a start.  Start: before the first record.  Gap: before `key`
// (or record number).  At: on the record with `key` (or record number).
enum class PosKind : std::uint8_t { All, Start, Gap, At };

struct Iter {
    bool valid = false;
    std::uint32_t recno = 0;
    std::uint32_t leaf = 0;  // key order: the leaf page and the slot in it
    std::uint32_t slot = 0;
    std::uint64_t version = 0;  // the tree version the leaf and slot belong to
    std::uint8_t key[kMaxKey] = {};
};

struct Run {  // a changed byte range of a cached key page
    std::uint32_t frame, off, len;
};

class Table {
  public:
    Table(const FileDesc& desc, std::string dir, bool sync);
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // 0 or a listed error code (2, 3, 4, 5, 38, 41, 46); throws Failure for 47 and I/O faults.
    int open();
    // Opens only the data file and the journal (replaying it); for rebuilding the key file.
    int openData();
    int create();  // 0, 4 or 5
    void close();  // writes everything back and empties the journal

    void setSync(bool on) { sync_ = on; }

    void setKey();
    void setKeyAt(const std::uint8_t* image);
    void setRecords();
    // On success `rec` points to the record image until the next operation on the file.
    // A pass in record-number order takes its steps here, inline; all else goes to the
    // general path.
    int next(const std::uint8_t*& rec) {
        if (order_ == Order::Record && kind_ == PosKind::At) [[likely]] {
            std::uint32_t r = liveAfter(posRecno_);
            if (r == 0) return err::kNoRecord;
            rec = liveSlot_ + 1;
            current_ = posRecno_ = r;
            ++posSerial_;
            setFresh_ = false;
            return 0;
        }
        if (const std::uint8_t* e = nextInLeaf()) return stepInLeaf(e, rec);
        return nextInOrder(rec);
    }
    int previous(const std::uint8_t*& rec);
    void skip(std::int32_t count);
    bool eof() {
        if (order_ == Order::Record && kind_ == PosKind::At) [[likely]]
            return liveAfter(posRecno_) == 0;
        if (nextInLeaf()) return false;
        return eofInOrder();
    }
    bool bof();
    int getByKey(const std::uint8_t* keyImage, std::uint8_t* image);
    int getByPointer(std::int32_t recno, std::uint8_t* image);
    int add(const std::uint8_t* image);
    int put(const std::uint8_t* image);
    int del();
    std::int32_t pointer() const { return static_cast<std::int32_t>(current_); }
    std::int32_t keyCount() const { return static_cast<std::int32_t>(entryCount_); }
    void buffer(double fraction);
    void unbuffer();

    // Maintenance (maintain.cpp).
    int check(std::string& out);
    bool rebuild(std::string& out);
    std::string saveDropped(const std::vector<std::pair<std::uint32_t, std::string>>& recs);
    // Writes a key file holding `keep` (sorted, distinct keys) under a temporary name, forces it
    // to the disk and puts it in place.  Throws Failure.
    void writeKeyFile(const std::vector<LiveEntry>& keep, const std::vector<std::uint8_t>& images);
    // A key file of the earlier layout (key and record number only) made anew from the data
    // file; 0, or 38 when the data file needs a rebuild first.
    int convertKeyFile();

    const FileDesc& desc() const { return desc_; }
    // The OS error behind the code the last open or create returned, 0 when there was none.
    int openErrno() const { return openErrno_; }
    // Whether the change of the write under way is safe in the journal (written there, and
    // forced to the disk when syncing) and not yet all in the files: a failure now leaves it
    // for the next open to apply.
    bool changeJournaled() const { return journaled_; }

  private:
    // files and journal
    std::string path(const char* name) const;
    int openDataAndJournal();
    int openFailed(int e);  // keeps errno `e` for openErrno and returns its code
    // Creates `name` anew (a leftover of that name removed first, never followed), open for
    // writing; below 0 with errno set when it cannot.
    int createNew(const std::string& name);
    void closeFiles();  // after a failed open
    void replayJournal();
    void resetJournal(bool truncate);
    void growJournal(std::uint64_t need);
    std::uint32_t directAlign();
    bool writeEntryDirect(std::uint32_t align);
    void checkpoint();
    void readDataHeader();
    int openKeyFile();
    void syncDirectory();  // forces the data directory's entries to the disk, when syncing
    bool keyTree() const { return root_ != 0; }  // the key file is open, not just the data file

    // data slots
    std::uint64_t slotOffset(std::uint32_t recno) const {
        return kPageSize + static_cast<std::uint64_t>(recno - 1) * slotSize_;
    }
    const std::uint8_t* slot(std::uint32_t recno, bool sequential, bool forward) {
        // The window's slots were all checked when it was read.
        if (recno - winFirst_ < winCount_)
            return winBase_ + static_cast<std::size_t>(recno - winFirst_) * slotSize_;
        return slotSlow(recno, sequential, forward);
    }
    const std::uint8_t* slotSlow(std::uint32_t recno, bool sequential, bool forward);
    bool slotValid(const std::uint8_t* s) const;
    bool live(std::uint32_t recno, bool forward) {
        return slot(recno, true, forward)[0] == kSlotLive;
    }
    void writeSlot(std::uint32_t recno, std::uint8_t status, const std::uint8_t* payload);
    std::uint32_t allocSlot();

    // page cache and key tree
    std::uint8_t* page(std::uint32_t pgno);
    std::uint8_t* passPage(std::uint32_t pgno);
    std::uint8_t* load(std::uint32_t frame, std::uint32_t pgno);  // reads and checks the page
    std::uint8_t* wpage(std::uint32_t pgno);
    std::uint32_t newPage(std::uint8_t type, std::uint8_t level);
    void freePage(std::uint32_t pgno);
    std::uint32_t frameFor(std::uint32_t pgno);
    void verifyPage(const std::uint8_t* p) const;
    std::uint8_t* expect(std::uint32_t pgno, int level);
    struct PathEnt {
        std::uint32_t pg, idx;
    };
    std::uint32_t descend(const std::uint8_t* key, PathEnt* path, int& depth);
    void kInsert(const std::uint8_t* key, std::uint32_t recno, const std::uint8_t* image);
    void kUpdate(const std::uint8_t* key, const std::uint8_t* image);
    template <class Put>
    bool kShare(const PathEnt& up, std::uint32_t leaf, std::uint32_t s, const Put& put);
    const std::uint8_t* leafImage(const Iter& it);
    void kInsertParent(PathEnt* path, int d, const std::uint8_t* key, std::uint32_t child);
    void kDelete(const std::uint8_t* key);
    void kRemoveChild(PathEnt* path, int d);
    Iter kSeek(const std::uint8_t* key);
    Iter kFirst();
    Iter kLast();
    Iter kNext(const Iter& it);
    Iter kPrev(const Iter& it);
    Iter kFill(std::uint32_t leaf, std::uint32_t slot, const std::uint8_t* p);
    Iter kForward(std::uint32_t leaf, const std::uint8_t* lastKey);
    Iter kBackward(std::uint32_t leaf, const std::uint8_t* firstKey);
    bool fresh(const Iter& it) const { return it.valid && it.version == treeVersion_; }

    // sequences
    Iter seqFirst();
    Iter seqLast();
    Iter seqSeek();  // first at or after the position's key or record number
    Iter seqNext(const Iter& it);
    Iter seqPrev(const Iter& it);
    Iter posIter();  // the record the position is on (At)
    Iter nextCandidate();
    Iter prevCandidate();
    void moveTo(const Iter& it);
    void gapAt(const std::uint8_t* key, std::uint32_t recno);
    int readInto(const Iter& it, std::uint8_t* image);
    void currentKey(std::uint8_t* key);
    const std::uint8_t* readRecord(const Iter& it);
    int nextInOrder(const std::uint8_t*& rec);
    void readKeysAhead();
    bool eofInOrder();
    std::uint32_t liveAfter(std::uint32_t r) {
        if (liveStamp_ == posSerial_ && liveVersion_ == treeVersion_ && liveFrom_ == r)
            return liveNext_;
        // The usual step: the next slot is in the window (checked already) and live.
        std::uint32_t n = r + 1;
        if (n <= maxRecno_ && n - winFirst_ < winCount_) {
            const std::uint8_t* s = winBase_ + static_cast<std::size_t>(n - winFirst_) * slotSize_;
            if (s[0] == kSlotLive) {
                liveSlot_ = s;
                liveStamp_ = posSerial_;
                liveVersion_ = treeVersion_;
                liveFrom_ = r;
                liveNext_ = n;
                return n;
            }
        }
        return liveAfterScan(r);
    }
    std::uint32_t liveAfterScan(std::uint32_t r);
    // In key order, on a record whose leaf is cached and holds the next entry too: that entry.
    const std::uint8_t* nextInLeaf() {
        if (order_ != Order::Key || kind_ != PosKind::At || !fresh(posIt_) || posIt_.leaf == 0)
            return nullptr;
        std::int32_t f = frameOf_[posIt_.leaf];
        if (f < 0) return nullptr;
        const std::uint8_t* p = frames_[static_cast<std::uint32_t>(f)].data;
        std::uint32_t s = posIt_.slot + 1;
        if (s >= (p[kPageCountOff] | std::uint32_t{p[kPageCountOff + 1]} << 8)) return nullptr;
        return p + kPageHdr + s * lesz_;
    }
    int stepInLeaf(const std::uint8_t* e, const std::uint8_t*& rec);
    // the last answer of liveAfter, and the slot it found
    std::uint64_t liveStamp_ = ~0ull, liveVersion_ = 0;
    std::uint32_t liveFrom_ = 0, liveNext_ = 0;
    const std::uint8_t* liveSlot_ = nullptr;

    // writes
    // With syncing off, the page and slot writes of a committed entry go to the files through a
    // helper thread (write_behind.h) where the file seam allows it.  Whatever reads a file
    // waits first for the writes to the part it reads: a key page's when it leaves the cache
    // (it is read from the file only after that), a slot's or data block's when it is read, all
    // of them before a window of a record-number pass.
    void fileWrite(bool toKey, const std::uint8_t* src, std::size_t n, std::uint64_t off);
    void settleMark(std::uint64_t mark) {
        if (behind_ && !behind_->settled(mark)) behind_->settle(mark);
    }
    void settleData() { settleMark(dataMark_); }
    // A lone slot or block read waits only for writes to its own slots, which the table below
    // keeps: each queued slot write is at its record number's place (an older one there is
    // waited for before it is replaced).
    struct PendingSlot {
        std::uint32_t recno = 0;
        std::uint64_t mark = 0;
    };
    static constexpr std::uint32_t kPendingSlots = 1024;
    std::array<PendingSlot, kPendingSlots> pendingSlots_{};
    void settleSlot(std::uint32_t recno) {
        const PendingSlot& p = pendingSlots_[recno % kPendingSlots];
        if (p.recno == recno) settleMark(p.mark);
    }
    void notePendingSlot(std::uint32_t recno, std::uint64_t mark);
    void stopWriteBehind();  // waits for the writes queued and ends the thread; never throws
    std::unique_ptr<WriteBehind> behind_;
    bool behindFailed_ = false;  // no helper thread could be had: writes are made in line
    std::uint64_t dataMark_ = 0;
    void begin();
    void commit();
    void diffPage(std::uint32_t frame, const std::uint8_t* p, const std::uint8_t* before);
    void dataWrite(std::uint64_t off, const std::uint8_t* src, std::uint32_t len);

    const FileDesc& desc_;
    std::string dir_;
    bool sync_;
    // entry sizes: esz_ in internal pages (key, child), lesz_ in leaves (key, record number,
    // record image)
    std::uint32_t recLen_, slotSize_, keyLen_, esz_, lesz_, leafCap_, intCap_;

    int dataFd_ = -1, keyFd_ = -1, logFd_ = -1;
    std::uint64_t uid_ = 0;
    // data header
    std::uint32_t maxRecno_ = 0, liveCount_ = 0, freeHead_ = 0, freeCount_ = 0;
    std::uint8_t dataMutImg_[20] = {};
    // key header
    std::uint32_t root_ = 0, height_ = 0, pageCount_ = 0, freePages_ = 0, entryCount_ = 0;
    std::uint32_t pagesOnDisk_ = 0;
    std::uint8_t keyHdrImg_[48] = {};
    bool headersPending_ = false;  // headers newer in the journal than in the files
    bool journaled_ = false;
    int openErrno_ = 0;

    // journal
    std::uint32_t logGen_ = 0, logSeq_ = 0;
    std::uint64_t logEnd_ = 0, logAlloc_ = 0;
    std::vector<std::uint8_t> logBuf_;
    // The journal's bytes from the start of the page holding its end up to the end: a direct
    // write starts at a sector boundary and writes them again.
    std::vector<std::uint8_t> logTail_;
    std::vector<std::uint8_t> directBuf_;
    std::uint32_t directAlign_ = 0;  // of direct writes to the journal; 0: none
    bool directKnown_ = false;

    // page cache
    struct Frame {
        std::uint32_t pgno = 0;
        bool used = false, ref = false, pinned = false, fresh = false;
        std::uint8_t* data = nullptr;
        std::uint32_t before = 0;  // index of the before-image while pinned
        std::uint64_t mark = 0;    // the write-behind mark of the last write to the page
    };
    // The process-wide budget: may this file's cache (holding `have` buffers) take one more?
    // When the budget is spent, the file holding the most gives a chunk back to it.
    bool mayGrow(std::size_t have, std::size_t floor);
    std::size_t buffers() const { return frames_.size() + dData_.size(); }
    void dropChunk();  // gives back the last chunk of its larger cache
    void joinBudget();
    void leaveBudget();
    std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
    std::vector<Frame> frames_;
    std::vector<std::int32_t> frameOf_;
    std::uint32_t maxFrames_, hand_ = 0;
    std::uint32_t passFrame_[2] = {~0u, ~0u}, passTurn_ = 0;  // frames of leaves met in passing

    // the write in progress
    bool inTxn_ = false;
    std::vector<std::uint32_t> touched_;      // frames pinned by it
    std::vector<std::uint8_t> beforeImages_;  // kPageSize each
    struct DataRange {
        std::uint64_t off;
        std::uint32_t len, at;
    };
    std::vector<DataRange> dataRanges_;
    std::vector<std::uint8_t> dataBytes_;
    std::vector<Run> runs_;
    std::vector<std::uint8_t> scratch_;  // splitting pages
    std::vector<std::uint8_t> slotBuf_;
    std::uint32_t bufRecno_ = 0;  // the checked slot slotBuf_ holds, as of bufVersion_
    std::uint64_t bufVersion_ = 0;

    // cache of 4 KiB blocks of the data file, for reads out of record-number order
    const std::uint8_t* dataBlock(std::uint32_t b);
    void patchDataCache(std::uint64_t off, const std::uint8_t* src, std::uint32_t len);
    std::vector<std::unique_ptr<std::uint8_t[]>> dChunks_;
    std::vector<std::int32_t> dFrameOf_;  // by block number
    std::vector<std::uint32_t> dBlock_;   // by frame: the block it holds
    std::vector<std::uint8_t> dRef_;
    std::vector<std::uint8_t*> dData_;
    std::uint32_t dMax_, dHand_ = 0, lastBlock_ = 0;
    std::vector<std::uint8_t> slotOut_;

    // read window over the data slots
    std::vector<std::uint8_t> win_;
    const std::uint8_t* winBase_ = nullptr;
    std::uint32_t winFirst_ = 0, winCount_ = 0, winCap_ = 0;
    bool buffered_ = false;
    // With BUFFER, the windows after the current one are read and checked by helper threads
    // while the current one is handed out; one is used only when the pass comes to it with no
    // write in between (dataVersion_ unchanged).
    std::uint32_t fillWindow(std::uint32_t first, std::uint32_t count, bool& checked);
    void readAhead(std::uint32_t from);
    void dropReadAhead();  // waits for the reads in progress and forgets them
    void stopReadAhead();
    struct Ahead {
        std::unique_ptr<ReadAhead> reader;
        std::vector<std::uint8_t> buf;
        std::uint32_t first = 0, count = 0;
        std::uint64_t version = 0;
    };
    // Up to four, one fewer than the processors: reading from the system's cache a window
    // takes about as long as handing it out, more when the cache holds the file in small pieces.
    static constexpr int kReaders = 4;
    static int readersToUse();
    Ahead ahead_[kReaders];
    int readers_ = readersToUse();
    std::uint32_t aheadNext_ = 0;  // the first slot no read ahead covers
    int aheadTurn_ = 0;            // the reader whose window comes next
    bool readerFailed_ = false;    // no helper thread could be had: read in line

    // sequence state
    Order order_ = Order::Key;
    PosKind kind_ = PosKind::All;
    std::uint8_t posKey_[kMaxKey] = {};
    std::uint32_t posRecno_ = 0;
    Iter posIt_;      // cache of the record At refers to
    Iter nextCache_;  // cache of nextCandidate()
    std::uint64_t nextStamp_ = ~0ull;
    std::uint64_t posSerial_ = 0;
    std::uint64_t treeVersion_ = 1, dataVersion_ = 1;
    bool setFresh_ = false;
    std::uint32_t current_ = 0;
};

// The changing part of the data file's header, and the key file's header, as stored.
void encodeDataMut(std::uint8_t* m, std::uint32_t maxRecno, std::uint32_t live,
                   std::uint32_t freeHead, std::uint32_t freeCount);
void encodeKeyHdr(std::uint8_t* h, std::uint32_t keyLen, std::uint64_t uid, std::uint32_t root,
                  std::uint32_t height, std::uint32_t pages, std::uint32_t freePages,
                  std::uint32_t entries);
// The journal's file name beside the data file, and the side file's that keeps the records a
// rebuild drops.
std::string journalName(const FileDesc& d);
std::string droppedName(const FileDesc& d);

}  // namespace tv::store::detail
