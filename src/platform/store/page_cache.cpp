/*
 * Keeps pages of a key file in memory frames, within one budget of buffers that the open tables
 * share with their data blocks. A lookup goes through frameOf_; on a miss frameFor() supplies a
 * frame, by growth or by eviction, and load() reads the page and checks it before handing it out.
 * A write goes through wpage() or newPage(), which pin the frame and store an image of the page
 * from before the change. Pages given up are chained from freePages_ and used again before the
 * file grows.
 */
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/store/engine.h"
#include "platform/store/errors.h"
#include "platform/store/fileio.h"
#include "platform/store/page.h"

namespace tv::store::detail {

namespace {

struct CacheBudget {
    std::vector<Table*> tables;  // the open files
    std::size_t used = 0;        // buffers they hold
    std::size_t limit = kCacheBudget;
};

CacheBudget& cacheBudget() {
    static CacheBudget b;
    return b;
}

}  // namespace

// Returns the limit it replaces, so a caller can put it back. Nothing is dropped here: a lower
// limit takes effect when a table next asks to grow.
std::size_t setCacheBudget(std::size_t buffers) {
    return std::exchange(cacheBudget().limit, buffers);
}

void Table::joinBudget() {
    cacheBudget().tables.push_back(this);
}

// Takes off what buffers() still reports, so it has to run while the table holds its buffers;
// otherwise `used` would stay too high for the other tables.
void Table::leaveBudget() {
    CacheBudget& b = cacheBudget();
    b.used -= buffers();
    b.tables.erase(std::remove(b.tables.begin(), b.tables.end(), this), b.tables.end());
}

// A true answer has already counted one more buffer, so the caller must add exactly one. Below its
// floor a table grows even when the budget is spent, which means `used` can exceed `limit`.
bool Table::mayGrow(std::size_t have, std::size_t floor) {
    CacheBudget& b = cacheBudget();
    if (have >= floor && b.used >= b.limit) {
        Table* big = nullptr;
        for (Table* t : b.tables)
            if (t != this && (!big || t->buffers() > big->buffers())) big = t;
        // Only a file holding more than a chunk beyond this one gives way, so that two busy
        // files settle on even shares instead of trading a chunk back and forth.
        if (!big || big->buffers() <= buffers() + 64) return false;
        big->dropChunk();
        // The drop may have freed nothing, or too little when tables below their floors have
        // pushed `used` over the limit.
        if (b.used >= b.limit) return false;
    }
    ++b.used;
    return true;
}

void Table::dropChunk() {
    std::size_t keyExtra = frames_.size() > kKeyFramesFloor ? frames_.size() - kKeyFramesFloor : 0;
    std::size_t dataExtra = dData_.size() > kDataBlocksFloor ? dData_.size() - kDataBlocksFloor : 0;
    if (keyExtra == 0 && dataExtra == 0) return;
    std::size_t freed;
    if (keyExtra >= dataExtra) {
        // Cuts back to the start of the last chunk, but not below the floor: with a low floor, 130
        // frames shrink to 128 and 128 shrink to 64.
        std::size_t n = frames_.size(), from = (n - 1) / 64 * 64;
        from = std::max(from, kKeyFramesFloor);
        // The pins are looked at before anything changes, so the chunk goes as a whole or not at
        // all.
        for (std::size_t i = from; i < n; ++i) {
            if (frames_[i].pinned) return;  // only while this file writes, never from outside
        }
        for (std::size_t i = from; i < n; ++i) writer_.settle(frames_[i].mark);
        for (std::size_t i = from; i < n; ++i)
            if (frames_[i].used) frameOf_[frames_[i].pgno] = -1;
        frames_.resize(from);
        // When the floor cuts inside a chunk, the frames kept below it still use that chunk's
        // memory.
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
        liveStamp_ = ~0ull;  // the slot liveAfter found may have been in a dropped block
    }
    cacheBudget().used -= freed;
}

std::uint32_t Table::frameFor(std::uint32_t pgno) {
    std::uint32_t f;
    if (frames_.size() < maxFrames_ && mayGrow(frames_.size(), kKeyFramesFloor)) {
        // Buffers come in chunks of 64 pages and stay put when frames_ itself is reallocated, so
        // page pointers survive growth. Frame 70 is the seventh page of the second chunk.
        if (frames_.size() % 64 == 0) {
            chunks_.emplace_back(new std::uint8_t[64 * kPageSize]);
        }
        f = static_cast<std::uint32_t>(frames_.size());
        frames_.emplace_back();
        frames_[f].data = chunks_.back().get() + (f % 64) * kPageSize;
    } else {
        // Clock: pass over recently used frames once, never evict one pinned by the write.
        for (std::uint32_t spins = 0;; ++spins) {
            Frame& fr = frames_[hand_];
            std::uint32_t at = hand_;
            hand_ = (hand_ + 1) % static_cast<std::uint32_t>(frames_.size());
            if (fr.pinned) {
                // The use marks are ignored after two rounds, so going on past three means that
                // every frame is pinned. Without this limit the loop would not end.
                if (spins > 3 * frames_.size()) fail(err::kNoMemory);
                continue;
            }
            if (fr.ref && spins < 2 * frames_.size()) {
                fr.ref = false;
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
    fr.ref = true;
    fr.pinned = false;
    fr.fresh = false;
    frameOf_[pgno] = static_cast<std::int32_t>(f);
    return f;
}

// Checks a page by itself: checksum, type, counts, links within the file and strictly rising keys,
// so equal keys are refused too. A next or previous link may be 0, a child may not.
void Table::verifyPage(const std::uint8_t* p) const {
    if (pageSum(p) != ld32(p)) badKey();
    std::uint8_t t = ptype(p);
    std::uint32_t n = pcount(p);
    if (t == kLeaf) {
        if (plevel(p) != 0 || n > leafCap_ || pnext(p) >= pageCount_ || pprev(p) >= pageCount_)
            badKey();
        for (std::uint32_t i = 1; i < n; ++i)
            if (!keyLess(p + kPageHdr + (i - 1) * lesz_, p + kPageHdr + i * lesz_, keyLen_))
                badKey();
    } else if (t == kInternal) {
        if (plevel(p) == 0 || plevel(p) >= kMaxHeight || n > intCap_) badKey();
        // A page with n separators has n + 1 children, hence the inclusive bound: the first stands
        // alone after the header, the others follow their keys.
        for (std::uint32_t i = 0; i <= n; ++i) {
            std::uint32_t c =
                i == 0 ? ld32(p + kPageHdr) : ld32(p + kInternalEnt + (i - 1) * esz_ + keyLen_);
            if (c == 0 || c >= pageCount_) badKey();
        }
        for (std::uint32_t i = 1; i < n; ++i)
            if (std::memcmp(p + kInternalEnt + (i - 1) * esz_, p + kInternalEnt + i * esz_,
                            keyLen_) >= 0)
                badKey();
    } else if (t == kFree) {
        if (pnext(p) >= pageCount_) badKey();
    } else {
        badKey();
    }
}

// The pointer holds only until the frame is given to another page, which any later miss may do
// unless the frame is pinned.
std::uint8_t* Table::page(std::uint32_t pgno) {
    if (pgno == 0 || pgno >= pageCount_) badKey();
    std::int32_t f = frameOf_[pgno];
    if (f >= 0) {
        frames_[static_cast<std::uint32_t>(f)].ref = true;
        return frames_[static_cast<std::uint32_t>(f)].data;
    }
    return load(frameFor(pgno), pgno);
}

// A leaf met in passing, by a NEXT or PREVIOUS that leaves one leaf for the next: unless it is
// cached already, it is read into one of two frames kept for these reads, so that a pass over
// many leaves reads into memory the processor has at hand and leaves the other cached pages
// where they are.
std::uint8_t* Table::passPage(std::uint32_t pgno) {
    if (pgno == 0 || pgno >= pageCount_) badKey();
    if (frameOf_[pgno] >= 0) return page(pgno);
    passTurn_ ^= 1;
    std::uint32_t f = passFrame_[passTurn_];
    // The remembered frame may have gone with a dropped chunk or been pinned by a write since;
    // then a new one is chosen and remembered.
    if (f < frames_.size() && !frames_[f].pinned) {
        Frame& fr = frames_[f];
        writer_.settle(fr.mark);
        if (fr.used) frameOf_[fr.pgno] = -1;
        fr.pgno = pgno;
        fr.used = true;
        fr.ref = false;
        fr.fresh = false;
        frameOf_[pgno] = static_cast<std::int32_t>(f);
    } else {
        f = frameFor(pgno);
        frames_[f].ref = false;
        passFrame_[passTurn_] = f;
    }
    return load(f, pgno);
}

std::uint8_t* Table::load(std::uint32_t nf, std::uint32_t pgno) {
    std::uint8_t* d = frames_[nf].data;
    try {
        if (readAt(keyFd_, d, kPageSize, static_cast<std::uint64_t>(pgno) * kPageSize, true) !=
            kPageSize)
            badKey();
        verifyPage(d);
    } catch (...) {
        // The caller has already mapped the page to this frame; left so, the next lookup would
        // take the bad bytes for a cached page.
        frames_[nf].used = false;
        frameOf_[pgno] = -1;
        throw;
    }
    return d;
}

// A page of the tree at the expected level (0 = leaf).
std::uint8_t* Table::expect(std::uint32_t pgno, int level) {
    std::uint8_t* p = page(pgno);
    // verifyPage() cannot tell that a sound page hangs at the wrong depth; this check does.
    if (plevel(p) != level || ptype(p) != (level == 0 ? kLeaf : kInternal)) badKey();
    return p;
}

std::uint8_t* Table::wpage(std::uint32_t pgno) {
    std::uint8_t* p = page(pgno);
    Frame& fr = frames_[static_cast<std::uint32_t>(frameOf_[pgno])];
    // Only the first call for a page copies it, before the caller changes a byte; later calls must
    // not overwrite that image. `before` is both the image's place in beforeImages_ and the
    // frame's place in touched_.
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

std::uint32_t Table::newPage(std::uint8_t type, std::uint8_t level) {
    std::uint8_t* p;
    std::uint32_t pg;
    if (freePages_ != 0) {
        pg = freePages_;
        p = wpage(pg);
        if (ptype(p) != kFree) badKey();
        freePages_ = pnext(p);
    } else {
        if (pageCount_ >= 0x7FFFFFFFu) fail(err::kTooLarge, 0, true);
        pg = pageCount_++;
        // frameFor() writes frameOf_[pg], so the entry must exist first.
        frameOf_.push_back(-1);
        std::uint32_t f = frameFor(pg);
        Frame& fr = frames_[f];
        // The page is not in the file yet, so it cannot come through wpage(): it is pinned here,
        // with zeros as its earlier image.
        std::memset(fr.data, 0, kPageSize);
        fr.pinned = true;
        fr.fresh = true;
        fr.before = static_cast<std::uint32_t>(touched_.size());
        std::size_t need = (touched_.size() + 1) * kPageSize;
        if (beforeImages_.size() < need) beforeImages_.resize(need);
        std::memset(beforeImages_.data() + static_cast<std::size_t>(fr.before) * kPageSize, 0,
                    kPageSize);
        touched_.push_back(f);
        p = fr.data;
    }
    std::memset(p, 0, kPageSize);
    p[kPageTypeOff] = type;
    p[kPageLevelOff] = level;
    return pg;
}

// The last page freed is the first reused: freeing 5 and then 9 makes newPage() return 9, then 5.
void Table::freePage(std::uint32_t pgno) {
    std::uint8_t* p = wpage(pgno);
    std::memset(p, 0, kPageSize);
    p[kPageTypeOff] = kFree;
    st32(p + kPageNextOff, freePages_);
    freePages_ = pgno;
}

}  // namespace tv::store::detail
