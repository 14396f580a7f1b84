// The record-file engine behind files.h: one data file of fixed-length record slots, one
// B+tree key file, and a redo journal that makes every write atomic.  docs/FORMAT.md describes the
// bytes on disk.
//
// A Table coordinates the parts, each behind its own header, none reading another's members:
// the data file (data_file.h: its header, the slots and the chain of deleted ones), the key
// tree (key_tree.h: the B+tree and its header, its pages only through the pager), the pager
// that caches key pages and data blocks under the one budget (pager.h), the journal
// (journal.h), which takes a write as opaque changes to the two files, and the writer that
// carries them to the files once the journal holds them (write_behind.h).  The table itself
// is the cursor: the sequences (access.cpp) keep the position in key or record-number order
// and step through the tree and the data file.  It opens and creates the pair (table.cpp),
// makes each write of the parts' changes one journal entry, with both headers as bytes, and
// checks and rebuilds the pair (maintain.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/file_desc.h"
#include "platform/store/crc.h"
#include "platform/store/data_file.h"
#include "platform/store/errors.h"
#include "platform/store/format.h"
#include "platform/store/journal.h"
#include "platform/store/key_tree.h"
#include "platform/store/pager.h"
#include "platform/store/read_ahead.h"
#include "platform/store/write_behind.h"

namespace tv::store::detail {

enum class Order : std::uint8_t { Key, Record };
// All: after SET without a start.  Start: before the first record.  Gap: before `key`
// (or record number).  At: on the record with `key` (or record number).
enum class PosKind : std::uint8_t { All, Start, Gap, At };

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
        if (nextInRun(rec)) [[likely]]
            return 0;
        if (order_ == Order::Record && kind_ == PosKind::At) {
            std::uint32_t r = liveAfter(posRecno_);
            if (r == 0) return err::kNoRecord;
            rec = liveSlot_ + 1;
            current_ = posRecno_ = r;
            ++posSerial_;
            setFresh_ = false;
            startRun(r);
            return 0;
        }
        if (const std::uint8_t* e = nextInLeaf()) return stepInLeaf(e, rec);
        return nextInOrder(rec);
    }
    // NEXT within the run through the read window, when it has a live record left: the step
    // that reads nothing and cannot fail.
    bool nextInRun(const std::uint8_t*& rec) {
        const std::uint8_t* s = runLive();
        if (!s) return false;
        rec = s + 1;
        current_ = posRecno_ = run_.recno;
        run_.at = s + run_.stride;
        ++run_.recno;
        run_.serial = ++posSerial_;
        setFresh_ = false;
        return true;
    }
    // Whether the slot after the current record is in the read window and live (a pass in
    // record-number order, just after NEXT); false says nothing.
    bool liveAhead() const {
        return run_.serial == posSerial_ && run_.at != run_.end && run_.at[0] == kSlotLive;
    }
    int previous(const std::uint8_t*& rec);
    void skip(std::int32_t count);
    bool eof() {
        if (runLive()) [[likely]]
            return false;
        if (order_ == Order::Record && kind_ == PosKind::At) return liveAfter(posRecno_) == 0;
        if (nextInLeaf()) return false;
        return eofInOrder();
    }
    bool bof();
    int getByKey(const std::uint8_t* keyImage, std::uint8_t* image);
    int getByPointer(std::int32_t recno, std::uint8_t* image);
    int add(const std::uint8_t* image);
    int put(const std::uint8_t* image);
    int del();
    // A batch: the writes from beginBatch to commitBatch count as one step, so that a crash or
    // power cut leaves the files as before the batch or after it.  Its changed pages and slots
    // stay in memory, where reads see them, until they pass their bounds (kBatchSpillBytes
    // below); then they go to the journal as part entries that count only once the batch is
    // committed, and reads find them there.  The batch begins at a checkpoint.
    // commitBatch gives 0, or the code of a failure to write the journal entry (the batch is
    // then dropped and the files are as before it); a failure once the entry is in the journal
    // throws Failure.  abortBatch drops every write since beginBatch, the parts in the journal
    // included, and leaves no current record.
    //
    // A batch of a group (`group` not 0) spans files: its commit is the group's record in the
    // data folder, not an entry of its own journal.  prepareGroup writes the rest of the batch,
    // both headers included, as a part and forces the journal to the disk; once the group's
    // record is on the disk, finishBatch carries the batch to the files and checkpoints.  An
    // open that finds parts of a group at the end of the journal applies them when the group's
    // record names the group, and drops them otherwise.
    void beginBatch(std::uint64_t group = 0);
    int commitBatch();
    int prepareGroup();
    void finishBatch();
    void abortBatch();
    bool inBatch() const { return batch_; }

    std::int32_t pointer() const { return static_cast<std::int32_t>(current_); }
    std::int32_t keyCount() const { return static_cast<std::int32_t>(tree_.entries()); }
    void buffer(double fraction);
    void unbuffer();

    // Maintenance (maintain.cpp).
    int check(std::string& out);
    bool rebuild(std::string& out);
    std::string saveDropped(const std::vector<std::pair<std::uint32_t, std::string>>& recs);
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
    void closeFiles();      // after a failed open
    void filesOpened() {    // tells the parts that read and write the files which are open
        writer_.setFiles(data_.fd(), tree_.fd());
        pager_.setFiles(tree_.fd(), data_.fd());
        pager_.setJournal(&journal_);
        data_.setJournal(&journal_);
    }
    void checkpoint();
    void resetJournal();  // a new generation, the file cut back when a batch made it long
    int openKeyFile();
    void syncDirectory();  // forces the data directory's entries to the disk, when syncing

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
    bool eofInOrder();
    std::uint32_t liveAfter(std::uint32_t r) {
        if (liveStamp_ == posSerial_ && liveEpoch_ == data_.epoch() && liveFrom_ == r)
            return liveNext_;
        // The usual step: the next slot is in the window (checked already) and live.
        std::uint32_t n = r + 1;
        if (const std::uint8_t* s = data_.windowSlot(n)) {
            if (s[0] == kSlotLive) {
                liveSlot_ = s;
                liveStamp_ = posSerial_;
                liveEpoch_ = data_.epoch();
                liveFrom_ = r;
                liveNext_ = n;
                return n;
            }
        }
        return liveAfterScan(r);
    }
    std::uint32_t liveAfterScan(std::uint32_t r);
    // A pass in record-number order steps through the read window's slots as a run: `at` is
    // the slot of record number `recno`, the first after the current record that may be live
    // (those between are not), `end` the end of the window's slots.  It holds while neither
    // the position (posSerial_) nor the data file's slots (its epoch) change.
    struct Run {
        const std::uint8_t* at = nullptr;
        const std::uint8_t* end = nullptr;
        std::uint64_t serial = ~0ull, epoch = 0;
        std::uint32_t recno = 0, stride = 0;
    };
    Run run_;
    // The live slot the run comes to within the window (the run moved up to it), else nullptr.
    const std::uint8_t* runLive() {
        if (run_.serial != posSerial_ || run_.epoch != data_.epoch()) return nullptr;
        const std::uint8_t* s = run_.at;
        std::uint32_t r = run_.recno;
        for (; s != run_.end; s += run_.stride, ++r)
            if (s[0] == kSlotLive) {
                run_.at = s;
                run_.recno = r;
                return s;
            }
        run_.serial = ~0ull;  // the window is used up: the general path reads on
        return nullptr;
    }
    // After a step to record r: a run from the slot after it, when the window holds it.
    void startRun(std::uint32_t r) {
        const std::uint8_t* s = data_.windowSlot(r);
        if (!s) return;
        run_.stride = data_.slotSize();
        run_.at = s + run_.stride;
        run_.end = data_.windowEnd();
        run_.recno = r + 1;
        run_.serial = posSerial_;
        run_.epoch = data_.epoch();
    }
    // In key order, on a record whose leaf is cached and holds the next entry too: that entry.
    const std::uint8_t* nextInLeaf() const {
        if (order_ != Order::Key || kind_ != PosKind::At) return nullptr;
        return tree_.nextInLeaf(posIt_);
    }
    int stepInLeaf(const std::uint8_t* e, const std::uint8_t*& rec);
    // the last answer of liveAfter, and the slot it found
    std::uint64_t liveStamp_ = ~0ull, liveEpoch_ = 0;
    std::uint32_t liveFrom_ = 0, liveNext_ = 0;
    const std::uint8_t* liveSlot_ = nullptr;

    // writes
    void begin();
    void commit();
    // Before a write in a batch: when its pages and slots in memory have reached the bound,
    // they go to the journal (a write adds a few pages at most).
    void makeBatchRoom();
    void spill(bool headers);  // the batch's pages and slots in memory as a part entry
    void writeBatchEntry();    // the rest of the batch and both headers as its committed entry
    bool batch_ = false;
    std::uint64_t group_ = 0;
    bool spilled_ = false;    // parts of the batch are in the journal
    bool partsLeft_ = false;  // parts of a dropped batch still in this generation
    // the headers of the batch's last entry, for finishBatch
    std::uint8_t batchKeyHdr_[kKeyHdrLen] = {}, batchDataHdr_[kDataMutLen] = {};
    bool batchKeyHdrChanged_ = false, batchDataHdrChanged_ = false;

    const FileDesc& desc_;
    std::string dir_;
    bool sync_;
    std::uint32_t recLen_, keyLen_;

    // The parts: the data file's and the key file's writes go through writer_ once the journal
    // holds them; the pager caches the key pages (checked by the tree as they are read) and
    // data blocks.
    FileWriter writer_;
    KeyTree tree_{desc_, pager_};  // (keeps the pager's reference only)
    Pager pager_{writer_, tree_};
    DataFile data_{desc_, writer_, pager_};
    Journal journal_;

    bool headersPending_ = false;  // headers newer in the journal than in the files
    bool journaled_ = false;
    int openErrno_ = 0;

    // sequence state
    Order order_ = Order::Key;
    PosKind kind_ = PosKind::All;
    std::uint8_t posKey_[kMaxKey] = {};
    std::uint32_t posRecno_ = 0;
    Iter posIt_;      // cache of the record At refers to
    Iter nextCache_;  // cache of nextCandidate()
    std::uint64_t nextStamp_ = ~0ull;
    std::uint64_t posSerial_ = 0;
    bool setFresh_ = false;
    std::uint32_t current_ = 0;
};

// The most a batch holds in memory of slots before its slots and pages go to the journal; its
// changed key pages may take three quarters of the cache budget.  setBatchSpillBytes sets one
// bound for both (tests make it small; 0: these) and returns the one it replaces.
constexpr std::uint64_t kBatchSpillBytes = 1u << 20;
constexpr std::uint64_t kPartBytes = 1u << 20;  // the most of one part entry
std::uint64_t batchSpillBytes();
std::uint64_t setBatchSpillBytes(std::uint64_t bytes);

// The record of a group's commit in the data folder, which names the group and its member
// files (a set of bits the caller chooses).  readGroupRecord is false when there is none or it
// cannot be read whole; groupCommitted whether it names `group`.  writeGroupRecord makes it new
// (never over another; forced to the disk with its name when syncing); removeGroupRecord takes
// it away.  All throw Failure on I/O faults.
constexpr const char* kGroupRecordName = "TALLIVORA.GRP";
bool readGroupRecord(const std::string& dir, std::uint64_t& group, std::uint32_t& members);
bool groupCommitted(const std::string& dir, std::uint64_t group);
void writeGroupRecord(const std::string& dir, std::uint64_t group, std::uint32_t members,
                      bool sync);
void removeGroupRecord(const std::string& dir, bool sync);
std::uint64_t newGroupId();  // random, never 0

// The journal's file name beside the data file, and the side file's that keeps the records a
// rebuild drops.
std::string journalName(const FileDesc& d);
std::string droppedName(const FileDesc& d);

}  // namespace tv::store::detail
