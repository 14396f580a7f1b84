// The cache of a file pair: the key file's pages, which the key tree reads and writes only
// through it, and blocks of the data file for reads out of record-number order.  All the open
// files of the process share one budget of buffers.  A write pins each key page it changes
// with the page's image from before it, so that the change can be taken as runs of bytes for
// the journal and then carried to the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/store/format.h"
#include "platform/store/journal.h"
#include "platform/store/read_ahead.h"
#include "platform/store/write_behind.h"

namespace tv::store::detail {

// One cache budget for all the open files of the process, in 4 KiB buffers (key pages and
// data blocks together): 52 MiB.  A file may always hold a few buffers beyond it, so that a
// write never runs short of pages.
constexpr std::size_t kCacheBudget = 13312;
constexpr std::size_t kKeyFramesFloor = 64, kDataBlocksFloor = 16;
// Sets the budget in buffers (tests make it small); returns the one it replaces.
std::size_t setCacheBudget(std::size_t buffers);
std::size_t cacheBudget();

// Checks a key page as it comes in from the file; throws Failure when it is not sound.
class PageCheck {
  public:
    virtual void check(const std::uint8_t* page) const = 0;

  protected:
    ~PageCheck() = default;
};

class Pager {
  public:
    // Writes reach the files through `writer`; pages read from the key file pass `check`.
    Pager(FileWriter& writer, const PageCheck& check);
    ~Pager();
    Pager(const Pager&) = delete;
    Pager& operator=(const Pager&) = delete;

    // The files read (-1: not open).
    void setFiles(int keyFd, int dataFd) {
        keyFd_ = keyFd;
        dataFd_ = dataFd;
    }
    // The journal that pages moved out of a batch are read back from.
    void setJournal(const Journal* journal) { journal_ = journal; }

    // ---- key pages ----
    // A key file of `pages` pages (the header page 0 included), all of them on the disk.
    void setPages(std::uint32_t pages);
    std::uint32_t pageCount() const { return pageCount_; }
    // The pages the file holds as of the last write (new pages of a write come after them).
    std::uint32_t pagesOnDisk() const { return pagesOnDisk_; }
    // A page (1..pageCount-1), read and checked when it is not cached.  The pointer holds until
    // the next call that may read a page.
    std::uint8_t* page(std::uint32_t pgno);
    // A leaf met in passing by a pass from leaf to leaf: read, when it is not cached, into one
    // of two frames kept for these reads, leaving the other cached pages where they are.
    std::uint8_t* passPage(std::uint32_t pgno);
    // A cached page as it is, without reading: nullptr when it is not cached.
    const std::uint8_t* cached(std::uint32_t pgno) const {
        std::int32_t f = frameOf_[pgno];
        return f < 0 ? nullptr : frameData(static_cast<std::uint32_t>(f));
    }
    // Counts a cached page as used, for the choice of the page to evict.
    void markUsed(std::uint32_t pgno) { ref_[static_cast<std::uint32_t>(frameOf_[pgno])] = 1; }
    // Before a pass over every leaf: brings the key file into the system's cache.
    void readKeysAhead();
    // A pass from leaf to leaf goes on to leaf `pgno` next: unless it is cached, a helper thread
    // reads it meanwhile (where the file seam allows calls from another thread), and passPage
    // takes it from there when nothing was written since.  At most one such read is under way.
    void passAhead(std::uint32_t pgno);
    // Waits for the read ahead under way and forgets it (before the key file closes).
    void stopPassAhead();

    // ---- the write in progress ----
    void beginWrite() {
        touched_.clear();
        ++writes_;
    }
    // A page to change: pinned, with its image from before the write kept.
    std::uint8_t* wpage(std::uint32_t pgno);
    // A new page at the end of the file, zeros, pinned; `pgno` gets its number.
    std::uint8_t* appendPage(std::uint32_t& pgno);
    // Sets the checksums of the pages the write changed and finds its changed runs of bytes.
    void seal();
    // Each changed run: f(offset in the key file, bytes, length), in page order of the write.
    template <class F>
    void forEachChange(const F& f) const {
        for (const Run& r : runs_)
            f(static_cast<std::uint64_t>(frames_[r.frame].pgno) * kPageSize + r.off,
              frames_[r.frame].data + r.off, r.len);
    }
    // Writes each changed page to the key file, from its first to its last change.
    void writeBack();
    // Ends the write: its pages are unpinned, with `mark` as the mark of their write (0: made in
    // line), and the file holds its new pages.
    void committed(std::uint64_t mark);

    // ---- a batch of writes ----
    // From beginBatch, the pages the writes change stay in the cache, changed, and reach
    // neither the journal nor the file until the batch ends: endBatch after the caller has
    // journalled them (forEachBatchPage) and written them (batchWriteBack), or abortBatch,
    // which forgets them and the pages the batch added.  While every frame holds such a page,
    // the cache grows past the budget.  spillBatchPages moves the changed pages to the journal
    // to make room: they stay in the batch, and a page evicted since is read back from there.
    void beginBatch();
    bool inBatch() const { return batch_; }
    std::size_t batchPages() const { return dirty_.size(); }
    // Each page the batch changed since it began or since the last spill, whole, in page order,
    // to `f` (offset in the key file, bytes, length), which returns where the journal holds the
    // bytes.  The pages are then clean in the cache, as far as eviction goes.
    void spillBatchPages(
        const std::function<std::uint64_t(std::uint64_t, const std::uint8_t*, std::uint32_t)>& f);
    // Each page the batch changed, whole, in page order: f(offset in the key file, bytes, length).
    template <class F>
    void forEachBatchPage(const F& f) {
        sortBatchPages();
        for (std::uint32_t fr : dirty_)
            f(static_cast<std::uint64_t>(frames_[fr].pgno) * kPageSize, frames_[fr].data,
              kPageSize);
    }
    // Once the batch's entry is on the disk: the latest image of each page moved to the
    // journal and not changed since, to the key file in page order (before batchWriteBack).
    void writeSpilledPages();
    void batchWriteBack();
    void endBatch(std::uint64_t mark);
    void abortBatch();

    // ---- data blocks ----
    bool holdsBlock(std::uint32_t b) const { return b < dFrameOf_.size() && dFrameOf_[b] >= 0; }
    // Block b of the data file (zeros past its end), read when it is not cached.
    const std::uint8_t* block(std::uint32_t b);
    // Keeps cached blocks equal to the file after a write of its bytes at `off`.
    void patchBlocks(std::uint64_t off, const std::uint8_t* src, std::uint32_t len);

  private:
    struct Frame {
        std::uint32_t pgno = 0;
        bool used = false, pinned = false, fresh = false;
        bool dirty = false;  // changed by the batch in progress, not yet in the file
        std::uint8_t* data = nullptr;
        std::uint32_t before = 0;  // index of the before-image while pinned
        std::uint64_t mark = 0;    // the write-behind mark of the last write to the page
    };
    struct Run {  // a changed byte range of a cached key page
        std::uint32_t frame, off, len;
    };
    std::uint8_t* load(std::uint32_t frame, std::uint32_t pgno);  // reads and checks the page
    std::uint32_t frameFor(std::uint32_t pgno);
    std::uint32_t newFrame();
    void sortBatchPages();
    void diffPage(std::uint32_t frame, const std::uint8_t* p, const std::uint8_t* before);
    // The process-wide budget: may this file's cache (holding `have` buffers) take one more?
    // When the budget is spent, the file holding the most gives a chunk back to it.
    bool mayGrow(std::size_t have, std::size_t floor);
    std::size_t buffers() const { return frames_.size() + dData_.size(); }
    void dropChunk();  // gives back the last chunk of its larger cache

    FileWriter& writer_;
    const PageCheck& check_;
    int keyFd_ = -1, dataFd_ = -1;
    std::uint32_t pageCount_ = 0, pagesOnDisk_ = 0;

    std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
    std::vector<Frame> frames_;
    std::vector<std::int32_t> frameOf_;
    // A lookup of a cached page reads only these, which stay in the processor's caches: the
    // frame's buffer follows from its number (64 to a chunk), and its used mark for the clock
    // is a byte of its own.
    std::vector<std::uint8_t> ref_;
    std::uint8_t* frameData(std::uint32_t f) const {
        return chunks_[f / 64].get() + (f % 64) * kPageSize;
    }
    std::uint32_t maxFrames_ = kCacheBudget, hand_ = 0;       // the process's budget bounds it
    std::uint32_t passFrame_[2] = {~0u, ~0u}, passTurn_ = 0;  // frames of leaves met in passing
    bool takeAhead(std::uint32_t frame, std::uint32_t pgno);
    // The leaf read ahead of a pass: its thread, its buffer, the page and the writes before it.
    std::unique_ptr<ReadAhead> ahead_;
    std::unique_ptr<std::uint8_t[]> aheadBuf_;
    std::uint32_t aheadPg_ = 0;
    std::uint64_t aheadWrites_ = 0, writes_ = 0;
    int aheadPid_ = 0;
    bool aheadNone_ = false;  // no helper thread could be had

    std::vector<std::uint32_t> touched_;      // frames pinned by the write
    std::vector<std::uint8_t> beforeImages_;  // kPageSize each
    std::vector<Run> runs_;

    bool batch_ = false;
    std::uint32_t batchFrom_ = 0;       // the pages of the file when the batch began
    std::vector<std::uint32_t> dirty_;  // frames the batch changed
    // pages the batch moved to the journal: where the journal holds their latest image
    std::unordered_map<std::uint32_t, std::uint64_t> spilled_;
    const Journal* journal_ = nullptr;

    std::vector<std::unique_ptr<std::uint8_t[]>> dChunks_;
    std::vector<std::int32_t> dFrameOf_;  // by block number
    std::vector<std::uint32_t> dBlock_;   // by frame: the block it holds
    std::vector<std::uint8_t> dRef_;
    std::vector<std::uint8_t*> dData_;
    std::uint32_t dMax_ = 1024, dHand_ = 0;  // 4 MiB of data blocks at most
};

}  // namespace tv::store::detail
