#include "platform/store/pager.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/store/bytes.h"
#include "platform/store/crc.h"
#include "platform/store/errors.h"
#include "platform/store/fileio.h"

namespace tv::store::detail {

namespace {

struct CacheBudget {
    std::vector<Pager*> pagers;  // of the open files
    std::size_t used = 0;        // buffers they hold
    std::size_t limit = kCacheBudget;
};

CacheBudget& budget() {
    static CacheBudget b;
    return b;
}

}  // namespace

std::size_t setCacheBudget(std::size_t buffers) {
    return std::exchange(budget().limit, buffers);
}

std::size_t cacheBudget() {
    return budget().limit;
}

Pager::Pager(FileWriter& writer, const PageCheck& check) : writer_(writer), check_(check) {
    budget().pagers.push_back(this);
}

Pager::~Pager() {
    stopPassAhead();
    CacheBudget& b = budget();
    b.used -= buffers();
    b.pagers.erase(std::remove(b.pagers.begin(), b.pagers.end(), this), b.pagers.end());
}

void Pager::setPages(std::uint32_t pages) {
    stopPassAhead();
    pageCount_ = pagesOnDisk_ = pages;
    frameOf_.assign(pages, -1);
}

// A pass over the whole file in key order reads every leaf, scattered over the key file.  When
// most of the file is not in the system's cache, reading it through in file order first is many
// times faster than waiting for the disk leaf by leaf; else the system is asked to read ahead
// what it lacks.
void Pager::readKeysAhead() {
    constexpr std::size_t kBlock = 1u << 20;
    const std::uint64_t bytes = std::uint64_t{pagesOnDisk_} * kPageSize;
    int missing = 0;
    constexpr int kProbes = 16;
    if (bytes > kBlock)
        for (int i = 0; i < kProbes; ++i)
            missing += !fileIo().inMemory(keyFd_, static_cast<off_t>(bytes / kProbes * i));
    if (missing * 2 <= kProbes) {
        fileIo().fadvise(keyFd_, 0, 0, POSIX_FADV_WILLNEED);
        return;
    }
    std::vector<std::uint8_t> block(kBlock);
    for (std::uint64_t off = 0; off < bytes; off += kBlock)
        if (fileIo().pread(keyFd_, block.data(), kBlock, static_cast<off_t>(off)) <= 0) break;
}

bool Pager::mayGrow(std::size_t have, std::size_t floor) {
    CacheBudget& b = budget();
    if (have >= floor && b.used >= b.limit) {
        Pager* big = nullptr;
        for (Pager* t : b.pagers)
            if (t != this && (!big || t->buffers() > big->buffers())) big = t;
        // Only a file holding more than a chunk beyond this one gives way, so that two busy
        // files settle on even shares instead of trading a chunk back and forth.
        if (!big || big->buffers() <= buffers() + 64) return false;
        big->dropChunk();
        if (b.used >= b.limit) return false;
    }
    ++b.used;
    return true;
}

void Pager::dropChunk() {
    std::size_t keyExtra = frames_.size() > kKeyFramesFloor ? frames_.size() - kKeyFramesFloor : 0;
    std::size_t dataExtra = dData_.size() > kDataBlocksFloor ? dData_.size() - kDataBlocksFloor : 0;
    if (keyExtra == 0 && dataExtra == 0) return;
    std::size_t freed;
    if (keyExtra >= dataExtra) {
        std::size_t n = frames_.size(), from = (n - 1) / 64 * 64;
        from = std::max(from, kKeyFramesFloor);
        for (std::size_t i = from; i < n; ++i) {
            // only while this file writes, never from outside
            if (frames_[i].pinned || frames_[i].dirty) return;
        }
        for (std::size_t i = from; i < n; ++i) writer_.settle(frames_[i].mark);
        for (std::size_t i = from; i < n; ++i)
            if (frames_[i].used) frameOf_[frames_[i].pgno] = -1;
        frames_.resize(from);
        ref_.resize(from);
        if (from % 64 == 0) chunks_.pop_back();
        if (hand_ >= from) hand_ = 0;
        freed = n - from;
    } else {
        std::size_t n = dData_.size(), from = std::max((n - 1) / 64 * 64, kDataBlocksFloor);
        for (std::size_t i = from; i < n; ++i) dFrameOf_[dBlock_[i]] = -1;
        dData_.resize(from);
        dBlock_.resize(from);
        dRef_.resize(from);
        if (from % 64 == 0) dChunks_.pop_back();
        if (dHand_ >= from) dHand_ = 0;
        freed = n - from;
    }
    budget().used -= freed;
}

std::uint32_t Pager::newFrame() {
    if (frames_.size() % 64 == 0) chunks_.emplace_back(new std::uint8_t[64 * kPageSize]);
    auto f = static_cast<std::uint32_t>(frames_.size());
    frames_.emplace_back();
    ref_.push_back(0);
    frames_[f].data = chunks_.back().get() + (f % 64) * kPageSize;
    return f;
}

std::uint32_t Pager::frameFor(std::uint32_t pgno) {
    std::uint32_t f;
    if (frames_.size() < maxFrames_ && mayGrow(frames_.size(), kKeyFramesFloor)) {
        f = newFrame();
    } else {
        // Clock: pass over recently used frames once, never evict one pinned by the write or
        // changed by the batch.  A batch that holds them all takes a frame beyond the budget.
        for (std::uint32_t spins = 0;; ++spins) {
            Frame& fr = frames_[hand_];
            std::uint32_t at = hand_;
            hand_ = (hand_ + 1) % static_cast<std::uint32_t>(frames_.size());
            if (fr.pinned || fr.dirty) {
                if (spins > 3 * frames_.size()) {
                    if (!batch_) fail(err::kNoMemory);
                    ++budget().used;
                    f = newFrame();
                    break;
                }
                continue;
            }
            if (ref_[at] && spins < 2 * frames_.size()) {
                ref_[at] = 0;
                continue;
            }
            f = at;
            break;
        }
        writer_.settle(frames_[f].mark);
        if (frames_[f].used) frameOf_[frames_[f].pgno] = -1;
    }
    Frame& fr = frames_[f];
    fr.pgno = pgno;
    fr.used = true;
    ref_[f] = 1;
    fr.pinned = false;
    fr.fresh = false;
    fr.dirty = false;
    frameOf_[pgno] = static_cast<std::int32_t>(f);
    return f;
}

std::uint8_t* Pager::page(std::uint32_t pgno) {
    if (pgno == 0 || pgno >= pageCount_) badKey();
    std::int32_t f = frameOf_[pgno];
    if (f >= 0) {
        ref_[static_cast<std::uint32_t>(f)] = 1;
        return frameData(static_cast<std::uint32_t>(f));
    }
    return load(frameFor(pgno), pgno);
}

// A leaf met in passing, by a NEXT or PREVIOUS that leaves one leaf for the next: unless it is
// cached already, it is read into one of two frames kept for these reads, so that a pass over
// many leaves reads into memory the processor has at hand and leaves the other cached pages
// where they are.
// While the pass hands out the records of one leaf, the next one is read on a helper thread.  A
// page not cached has every write of it in the file already (a page leaves the cache only once
// its writes are made), and a write made since the read began makes the pass read it again.
void Pager::passAhead(std::uint32_t pgno) {
    if (pgno == 0 || pgno >= pagesOnDisk_ || frameOf_[pgno] >= 0 || aheadNone_ || batch_) return;
    if (ahead_ && aheadPid_ != ::getpid()) {  // a child process: the thread is the parent's
        stopPassAhead();
        aheadNone_ = true;
        return;
    }
    if (ahead_ && ahead_->busy()) {
        if (aheadPg_ == pgno) return;
        // The pass found the last one cached, or went elsewhere: that read is of no use.
        ahead_->wait();
    }
    FileIo& io = fileIo();
    if (!io.concurrent()) return;
    if (!ahead_) {
        try {
            ahead_ = std::make_unique<ReadAhead>();
        } catch (const std::system_error&) {
            aheadNone_ = true;
            return;
        }
        aheadBuf_ = std::make_unique<std::uint8_t[]>(kPageSize);
        aheadPid_ = ::getpid();
    }
    aheadPg_ = pgno;
    aheadWrites_ = writes_;
    ahead_->start(io, keyFd_, aheadBuf_.get(), kPageSize, std::uint64_t{pgno} * kPageSize);
}

void Pager::stopPassAhead() {
    if (!ahead_) return;
    if (aheadPid_ != ::getpid()) {
        // A child process: the thread is the parent's, and its handle is left as it is.
        static_cast<void>(ahead_.release());
        static_cast<void>(aheadBuf_.release());
        return;
    }
    if (ahead_->busy()) ahead_->wait();
}

// The page read ahead into frame `frame`, when it is `pgno` as the file holds it now; false
// when the pass must read it itself.
bool Pager::takeAhead(std::uint32_t frame, std::uint32_t pgno) {
    if (!ahead_ || !ahead_->busy()) return false;
    if (aheadPid_ != ::getpid()) {
        stopPassAhead();
        aheadNone_ = true;
        return false;
    }
    ReadAhead::Result r = ahead_->wait();
    if (!r.done || r.error != 0 || r.got != kPageSize || aheadPg_ != pgno ||
        aheadWrites_ != writes_)
        return false;
    std::memcpy(frames_[frame].data, aheadBuf_.get(), kPageSize);
    try {
        check_.check(frames_[frame].data);
    } catch (...) {
        frames_[frame].used = false;
        frameOf_[pgno] = -1;
        throw;
    }
    return true;
}

std::uint8_t* Pager::passPage(std::uint32_t pgno) {
    if (pgno == 0 || pgno >= pageCount_) badKey();
    if (frameOf_[pgno] >= 0) return page(pgno);
    passTurn_ ^= 1;
    std::uint32_t f = passFrame_[passTurn_];
    if (f < frames_.size() && !frames_[f].pinned && !frames_[f].dirty) {
        Frame& fr = frames_[f];
        writer_.settle(fr.mark);
        if (fr.used) frameOf_[fr.pgno] = -1;
        fr.pgno = pgno;
        fr.used = true;
        ref_[f] = 0;
        fr.fresh = false;
        frameOf_[pgno] = static_cast<std::int32_t>(f);
    } else {
        f = frameFor(pgno);
        ref_[f] = 0;
        passFrame_[passTurn_] = f;
    }
    if (takeAhead(f, pgno)) return frames_[f].data;
    return load(f, pgno);
}

std::uint8_t* Pager::load(std::uint32_t nf, std::uint32_t pgno) {
    std::uint8_t* d = frames_[nf].data;
    try {
        auto moved = spilled_.find(pgno);
        if (moved != spilled_.end())
            journal_->readBack(moved->second, d, kPageSize);
        else if (readAt(keyFd_, d, kPageSize, static_cast<std::uint64_t>(pgno) * kPageSize, true) !=
                 kPageSize)
            badKey();
        check_.check(d);
    } catch (...) {
        frames_[nf].used = false;
        frameOf_[pgno] = -1;
        throw;
    }
    return d;
}

std::uint8_t* Pager::wpage(std::uint32_t pgno) {
    std::uint8_t* p = page(pgno);
    Frame& fr = frames_[static_cast<std::uint32_t>(frameOf_[pgno])];
    if (!fr.pinned) {
        fr.pinned = true;
        fr.before = static_cast<std::uint32_t>(touched_.size());
        std::size_t need = (touched_.size() + 1) * kPageSize;
        if (beforeImages_.size() < need) beforeImages_.resize(need);
        std::memcpy(beforeImages_.data() + static_cast<std::size_t>(fr.before) * kPageSize, p,
                    kPageSize);
        touched_.push_back(static_cast<std::uint32_t>(frameOf_[pgno]));
    }
    return p;
}

std::uint8_t* Pager::appendPage(std::uint32_t& pgno) {
    if (pageCount_ >= 0x7FFFFFFFu) fail(err::kTooLarge, 0, true);
    pgno = pageCount_++;
    frameOf_.push_back(-1);
    std::uint32_t f = frameFor(pgno);
    Frame& fr = frames_[f];
    std::memset(fr.data, 0, kPageSize);
    fr.pinned = true;
    fr.fresh = true;
    fr.before = static_cast<std::uint32_t>(touched_.size());
    std::size_t need = (touched_.size() + 1) * kPageSize;
    if (beforeImages_.size() < need) beforeImages_.resize(need);
    std::memset(beforeImages_.data() + static_cast<std::size_t>(fr.before) * kPageSize, 0,
                kPageSize);
    touched_.push_back(f);
    return fr.data;
}

namespace {

std::uint64_t word(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// Whether the 32 bytes at p and b differ.
bool blockDiffers(const std::uint8_t* p, const std::uint8_t* b) {
    return ((word(p) ^ word(b)) | (word(p + 8) ^ word(b + 8)) | (word(p + 16) ^ word(b + 16)) |
            (word(p + 24) ^ word(b + 24))) != 0;
}

}  // namespace

// The changed ranges of a key page against its before-image, in 32-byte blocks: a run goes on
// while no whole block between two changes is unchanged (so changes less than 32 bytes apart
// always share a run), and starts and ends at its first and last changed 8 bytes.
void Pager::diffPage(std::uint32_t f, const std::uint8_t* p, const std::uint8_t* b) {
    constexpr std::uint32_t kBlock = 32;
    std::uint32_t i = 0;
    while (i < kPageSize) {
        while (i < kPageSize && !blockDiffers(p + i, b + i)) i += kBlock;
        if (i >= kPageSize) break;
        std::uint32_t start = i;
        while (word(p + start) == word(b + start)) start += 8;
        std::uint32_t last = i;  // the last changed block of the run
        for (i += kBlock; i < kPageSize && blockDiffers(p + i, b + i); i += kBlock) last = i;
        std::uint32_t end = last + kBlock;
        while (word(p + end - 8) == word(b + end - 8)) end -= 8;
        runs_.push_back({f, start, end - start});
    }
}

void Pager::seal() {
    runs_.clear();
    for (std::uint32_t f : touched_) {
        Frame& fr = frames_[f];
        std::uint8_t* p = fr.data;
        st32(p, pageSum(p));
        if (fr.fresh || fr.pgno >= pagesOnDisk_) {
            runs_.push_back({f, 0, kPageSize});
            continue;
        }
        const std::uint8_t* b =
            beforeImages_.data() + static_cast<std::size_t>(fr.before) * kPageSize;
        diffPage(f, p, b);
    }
}

void Pager::writeBack() {
    for (std::size_t i = 0; i < runs_.size();) {
        std::uint32_t f = runs_[i].frame, from = runs_[i].off, to = runs_[i].off + runs_[i].len;
        for (++i; i < runs_.size() && runs_[i].frame == f; ++i) to = runs_[i].off + runs_[i].len;
        writer_.write(true, frames_[f].data + from, to - from,
                      static_cast<std::uint64_t>(frames_[f].pgno) * kPageSize + from);
    }
}

void Pager::committed(std::uint64_t mark) {
    if (batch_) {
        // The pages stay as the batch left them until it ends.
        for (std::uint32_t f : touched_) {
            Frame& fr = frames_[f];
            if (!fr.dirty) dirty_.push_back(f);
            fr.dirty = true;
            fr.pinned = false;
            fr.fresh = false;
        }
        touched_.clear();
        return;
    }
    if (mark != 0)
        for (std::uint32_t f : touched_) frames_[f].mark = mark;
    pagesOnDisk_ = pageCount_;
    for (std::uint32_t f : touched_) {
        frames_[f].pinned = false;
        frames_[f].fresh = false;
    }
    touched_.clear();
}

void Pager::beginBatch() {
    batch_ = true;
    batchFrom_ = pageCount_;
    dirty_.clear();
}

void Pager::sortBatchPages() {
    std::sort(dirty_.begin(), dirty_.end(), [this](std::uint32_t a, std::uint32_t b) {
        return frames_[a].pgno < frames_[b].pgno;
    });
}

void Pager::spillBatchPages(
    const std::function<std::uint64_t(std::uint64_t, const std::uint8_t*, std::uint32_t)>& f) {
    sortBatchPages();
    for (std::uint32_t fr : dirty_) {
        Frame& x = frames_[fr];
        spilled_[x.pgno] = f(static_cast<std::uint64_t>(x.pgno) * kPageSize, x.data, kPageSize);
        x.dirty = false;
    }
    dirty_.clear();
}

void Pager::writeSpilledPages() {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> pages(spilled_.begin(), spilled_.end());
    std::sort(pages.begin(), pages.end());
    std::vector<std::uint8_t> buf(kPageSize);
    for (const auto& [pgno, at] : pages) {
        std::int32_t f = frameOf_[pgno];
        const std::uint8_t* p;
        if (f >= 0) {
            if (frames_[static_cast<std::uint32_t>(f)].dirty) continue;  // batchWriteBack's
            p = frames_[static_cast<std::uint32_t>(f)].data;
        } else {
            journal_->readBack(at, buf.data(), kPageSize);
            p = buf.data();
        }
        writeAt(keyFd_, p, kPageSize, static_cast<std::uint64_t>(pgno) * kPageSize, true);
    }
}

void Pager::batchWriteBack() {
    sortBatchPages();
    for (std::uint32_t f : dirty_)
        writer_.write(true, frames_[f].data, kPageSize,
                      static_cast<std::uint64_t>(frames_[f].pgno) * kPageSize);
}

void Pager::endBatch(std::uint64_t mark) {
    for (std::uint32_t f : dirty_) {
        frames_[f].dirty = false;
        if (mark != 0) frames_[f].mark = mark;
    }
    dirty_.clear();
    spilled_.clear();
    pagesOnDisk_ = pageCount_;
    batch_ = false;
}

void Pager::abortBatch() {
    for (std::uint32_t f : touched_) frames_[f].pinned = false;
    touched_.clear();
    for (std::uint32_t f : dirty_) {
        Frame& fr = frames_[f];
        // Read again later, the page must be in the file as the writes before the batch left it.
        writer_.settle(fr.mark);
        if (fr.used) frameOf_[fr.pgno] = -1;
        fr.used = fr.dirty = false;
        ref_[f] = 0;
    }
    dirty_.clear();
    // The pages moved to the journal, cached again since or not, are as the batch left them.
    for (const auto& moved : spilled_) {
        std::uint32_t pgno = moved.first;
        std::int32_t f = pgno < frameOf_.size() ? frameOf_[pgno] : -1;
        if (f < 0) continue;
        Frame& fr = frames_[static_cast<std::uint32_t>(f)];
        writer_.settle(fr.mark);
        frameOf_[pgno] = -1;
        fr.used = fr.dirty = false;
        ref_[static_cast<std::uint32_t>(f)] = 0;
    }
    spilled_.clear();
    pageCount_ = batchFrom_;
    frameOf_.resize(pageCount_);
    batch_ = false;
}

const std::uint8_t* Pager::block(std::uint32_t b) {
    if (b >= dFrameOf_.size()) dFrameOf_.resize(static_cast<std::size_t>(b) + 1024, -1);
    std::int32_t f = dFrameOf_[b];
    if (f >= 0) {
        dRef_[static_cast<std::uint32_t>(f)] = 1;
        return dData_[static_cast<std::uint32_t>(f)];
    }
    std::uint32_t nf;
    if (dData_.size() < dMax_ && mayGrow(dData_.size(), kDataBlocksFloor)) {
        if (dData_.size() % 64 == 0) dChunks_.emplace_back(new std::uint8_t[64 * kPageSize]);
        nf = static_cast<std::uint32_t>(dData_.size());
        dData_.push_back(dChunks_.back().get() + (nf % 64) * kPageSize);
        dBlock_.push_back(0);
        dRef_.push_back(0);
    } else {
        auto n = static_cast<std::uint32_t>(dData_.size());
        while (dRef_[dHand_]) {
            dRef_[dHand_] = 0;
            dHand_ = (dHand_ + 1) % n;
        }
        nf = dHand_;
        dHand_ = (dHand_ + 1) % n;
        dFrameOf_[dBlock_[nf]] = -1;
    }
    std::uint8_t* d = dData_[nf];
    std::size_t got =
        readAt(dataFd_, d, kPageSize, static_cast<std::uint64_t>(b) * kPageSize, false);
    std::memset(d + got, 0, kPageSize - got);
    dBlock_[nf] = b;
    dRef_[nf] = 1;
    dFrameOf_[b] = static_cast<std::int32_t>(nf);
    return d;
}

// Keeps cached data blocks equal to the file after a write.
void Pager::patchBlocks(std::uint64_t off, const std::uint8_t* src, std::uint32_t len) {
    while (len > 0) {
        auto b = static_cast<std::uint32_t>(off / kPageSize);
        std::uint32_t in = static_cast<std::uint32_t>(off % kPageSize);
        std::uint32_t n = std::min(len, kPageSize - in);
        if (b < dFrameOf_.size() && dFrameOf_[b] >= 0)
            std::memcpy(dData_[static_cast<std::uint32_t>(dFrameOf_[b])] + in, src, n);
        off += n;
        src += n;
        len -= n;
    }
}

}  // namespace tv::store::detail
