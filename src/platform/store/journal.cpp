#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "platform/store/bytes.h"
#include "platform/store/engine.h"
#include "platform/store/errors.h"
#include "platform/store/fileio.h"
#include "platform/store/page.h"

namespace tv::store::detail {

// Applies the complete entries of the journal to the files and empties it.
void Table::replayJournal() {
    // No read-ahead on the journal: its pages stay a page each in the cache.  Read-ahead takes
    // larger pieces of memory as a read goes on, and each piece is counted dirty as a whole
    // when an entry written later lands in it (see growJournal).  Advice only: a failure is
    // harmless.
    fileIo().fadvise(logFd_, 0, 0, POSIX_FADV_RANDOM);
    std::uint64_t size = fileSize(logFd_, false);
    std::uint8_t hdr[kLogHdr];
    bool usable = size >= kLogHdr && readAt(logFd_, hdr, kLogHdr, 0, false) == kLogHdr &&
                  std::memcmp(hdr, kLogMagic, sizeof kLogMagic) == 0 &&
                  ld64(hdr + kLogUidOff) == uid_ &&
                  crc32c(hdr, kLogSumOff) == ld32(hdr + kLogSumOff);
    logGen_ = usable ? ld32(hdr + kLogGenOff) : 0;
    logAlloc_ = size;
    bool applied = false;
    if (usable && size > kLogHdr) {
        std::uint64_t limit =
            std::min<std::uint64_t>(size, 4 * kCheckpointBytes);  // more is not a journal of ours
        // The journal is read as far as its entries go, not to its end: after a checkpoint
        // the first entry is an old one, so opening costs the same whatever the file holds.
        std::size_t avail = static_cast<std::size_t>(limit - kLogHdr);
        std::vector<std::uint8_t> buf;
        std::size_t got = 0;
        auto have = [&](std::size_t need) {  // at least `need` bytes read, if the file has them
            if (need > got && got < avail) {
                std::size_t want = std::min(avail, std::max({need, 2 * got, std::size_t{16384}}));
                buf.resize(want);
                std::size_t n = readAt(logFd_, buf.data() + got, want - got, kLogHdr + got, false);
                if (n < want - got) avail = got + n;  // shorter than it was
                got += n;
            }
            return need <= got;
        };
        std::size_t at = 0;
        std::uint32_t seq = 0;
        std::uint64_t sizes[2] = {fileSize(dataFd_, false),
                                  keyFd_ >= 0 ? fileSize(keyFd_, true) : ~0ull};
        while (have(at + kEntryExtra)) {
            const std::uint8_t* r = buf.data() + at;
            std::uint32_t len = ld32(r + 12);
            if (ld32(r) != kRecMagic || ld32(r + 4) != logGen_ || ld32(r + 8) != seq ||
                len > avail - at - kEntryExtra || !have(at + kEntryExtra + len))
                break;
            r = buf.data() + at;
            if (crc32c(r, kEntryHdr + len) != ld32(r + kEntryHdr + len)) break;
            // Check every change before applying any of them.  A change never starts beyond
            // the end of its file: files grow only by appending.
            bool ok = true;
            std::uint64_t grown[2] = {sizes[0], sizes[1]};
            for (std::size_t e = 0; e < len;) {
                if (len - e < kChangeHdr) {
                    ok = false;
                    break;
                }
                const std::uint8_t* x = r + kEntryHdr + e;
                std::uint32_t n = ld16(x + 2);
                std::uint64_t off = ld64(x + 4);
                if (x[0] > kTargetKey || n > len - e - kChangeHdr || off > grown[x[0]]) {
                    ok = false;
                    break;
                }
                grown[x[0]] = std::max(grown[x[0]], off + n);
                e += kChangeHdr + n;
            }
            if (!ok) break;
            sizes[0] = grown[0];
            sizes[1] = grown[1];
            for (std::size_t e = 0; e < len;) {
                const std::uint8_t* x = r + kEntryHdr + e;
                std::uint32_t n = ld16(x + 2);
                bool toKey = x[0] == kTargetKey;
                int fd = toKey ? keyFd_ : dataFd_;
                if (fd >= 0) writeAt(fd, x + kChangeHdr, n, ld64(x + 4), toKey);
                e += kChangeHdr + n;
            }
            applied = true;
            at += kEntryExtra + len;
            ++seq;
        }
        if (applied) {
            syncFd(dataFd_, false);
            syncFd(keyFd_, true);
        }
    }
    // A journal of unknown origin or grown large starts over empty.
    resetJournal(!usable || size > 2 * kCheckpointBytes);
    // The applied entries must not come back: a rebuild may replace the key file next.
    if (applied) syncFd(logFd_, false);
}

// Extends the journal with zeros, up to a megabyte at a time, so that most forced writes of an
// entry find the file's length and blocks already on the disk.  The zeros go out a page per
// write: the page cache sizes the memory it takes for a write by the write's length, and marks
// that memory dirty as a whole when a part of it changes, so zeros written in larger pieces
// would make every entry forced to the disk later dirty a whole 64 KiB or more (the blocks
// written are the same, but the pages counted as dirty, and the writeback throttling that
// follows them, are not).
void Table::growJournal(std::uint64_t need) {
    static const std::uint8_t zeros[kPageSize] = {};
    // Steps double from 64 KiB up to 1 MiB, so that a little-used file keeps a small journal.
    std::uint64_t step = std::clamp<std::uint64_t>(logAlloc_, kJournalGrowMin, kJournalGrowMax);
    std::uint64_t to = (need + step - 1) / step * step;
    // The first piece ends at a page boundary, so that every later one is a whole page.
    for (std::uint64_t at = logAlloc_; at < to;) {
        std::uint64_t end = std::min<std::uint64_t>(at / kPageSize * kPageSize + kPageSize, to);
        writeAt(logFd_, zeros, static_cast<std::size_t>(end - at), at, false);
        at = end;
    }
    logAlloc_ = to;
}

// Starts a new generation.  The file keeps its length, so that later entries overwrite old
// ones and forcing them to the disk changes no file size; an old entry left behind carries
// an older generation and ends the replay.
void Table::resetJournal(bool truncate) {
    ++logGen_;
    std::uint8_t hdr[kLogHdr] = {};
    std::memcpy(hdr, kLogMagic, sizeof kLogMagic);
    st64(hdr + kLogUidOff, uid_);
    st32(hdr + kLogGenOff, logGen_);
    st32(hdr + kLogSumOff, crc32c(hdr, kLogSumOff));
    if (truncate && fileIo().ftruncate(logFd_, kLogHdr) != 0) fail(ioCode(errno, true), errno);
    writeAt(logFd_, hdr, kLogHdr, 0, false);
    if (truncate) logAlloc_ = kLogHdr;
    logEnd_ = kLogHdr;
    logSeq_ = 0;
    logTail_.assign(hdr, hdr + kLogHdr);
}

// The alignment of direct writes to the journal, when they write less than a page: 0 when the
// file system cannot tell it, takes only whole pages, or has no direct writes.
std::uint32_t Table::directAlign() {
    if (!directKnown_) {
        directKnown_ = true;
        struct statx st {};
        if (fileIo().statx(logFd_, STATX_DIOALIGN, &st) == 0 && (st.stx_mask & STATX_DIOALIGN) &&
            st.stx_dio_offset_align > 0 && st.stx_dio_offset_align < kPageSize &&
            kPageSize % st.stx_dio_offset_align == 0 && st.stx_dio_mem_align > 0 &&
            kPageSize % st.stx_dio_mem_align == 0)
            directAlign_ = st.stx_dio_offset_align;
    }
    return directAlign_;
}

// Writes the entry in logBuf_ at logEnd_ past the page cache, from the start of the sector
// holding logEnd_ (its bytes before logEnd_ written again as they are) to the end of the
// sector holding the entry's end (zeros after the entry).  A forced entry then sends the disk
// its own sectors instead of whole pages.  False when the file takes no direct writes after
// all: the caller writes the entry through the cache.
bool Table::writeEntryDirect(std::uint32_t align) {
    std::uint64_t start = logEnd_ / align * align;
    std::size_t pre = static_cast<std::size_t>(logEnd_ - start);
    std::size_t n = (pre + logBuf_.size() + align - 1) / align * align;
    directBuf_.resize(n + kPageSize);
    std::uint8_t* p = directBuf_.data() +
                      (kPageSize - reinterpret_cast<std::uintptr_t>(directBuf_.data()) % kPageSize);
    std::memcpy(p, logTail_.data() + logTail_.size() - pre, pre);
    std::memcpy(p + pre, logBuf_.data(), logBuf_.size());
    std::memset(p + pre + logBuf_.size(), 0, n - pre - logBuf_.size());
    int flags = fileIo().fcntl(logFd_, F_GETFL, 0);
    if (flags < 0 || fileIo().fcntl(logFd_, F_SETFL, flags | O_DIRECT) != 0) {
        directAlign_ = 0;
        return false;
    }
    ssize_t r;
    do r = fileIo().pwrite(logFd_, p, n, static_cast<off_t>(start));
    while (r < 0 && errno == EINTR);
    int e = errno;
    // Every other write to the journal goes through the cache.
    if (fileIo().fcntl(logFd_, F_SETFL, flags) != 0) fail(ioCode(errno, true), errno);
    if (r < 0 && e == EINVAL) {  // not for this file after all
        directAlign_ = 0;
        return false;
    }
    if (r < 0) fail(ioCode(e, true), e);
    std::size_t done = static_cast<std::size_t>(r);
    if (done < n) writeAt(logFd_, p + done, n - done, start + done, false);
    return true;
}

void Table::fileWrite(bool toKey, const std::uint8_t* src, std::size_t n, std::uint64_t off) {
    if (behind_)
        behind_->write(toKey, src, n, off);
    else
        writeAt(toKey ? keyFd_ : dataFd_, src, n, off, toKey);
}

void Table::stopWriteBehind() {
    behind_.reset();
    for (Frame& fr : frames_) fr.mark = 0;
    dataMark_ = 0;
    pendingSlots_.fill({});
}

void Table::notePendingSlot(std::uint32_t recno, std::uint64_t mark) {
    PendingSlot& p = pendingSlots_[recno % kPendingSlots];
    if (p.recno != recno && p.recno != 0) settleMark(p.mark);
    p = {recno, mark};
}

void Table::checkpoint() {
    if (behind_) behind_->settleAll();
    if (logEnd_ <= kLogHdr) return;
    if (headersPending_) {
        if (keyFd_ >= 0 && keyTree()) writeAt(keyFd_, keyHdrImg_, kKeyHdrLen, 0, true);
        writeAt(dataFd_, dataMutImg_, kDataMutLen, kDataMut, false);
        headersPending_ = false;
    }
    if (sync_) {
        syncFd(dataFd_, false);
        syncFd(keyFd_, true);
    }
    resetJournal(false);
    // The new generation on the disk before any entry of it: an old header under a new entry
    // would replay old entries, whose headers are older than the files.
    if (sync_) syncFd(logFd_, false);
}

void Table::begin() {
    // A failed write of the helper thread stops the program before anything else is written.
    if (behind_) behind_->check();
    inTxn_ = true;
    touched_.clear();
    dataRanges_.clear();
    dataBytes_.clear();
    ++treeVersion_;
    ++dataVersion_;
}

void Table::dataWrite(std::uint64_t off, const std::uint8_t* src, std::uint32_t len) {
    dataRanges_.push_back({off, len, static_cast<std::uint32_t>(dataBytes_.size())});
    dataBytes_.insert(dataBytes_.end(), src, src + len);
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
void Table::diffPage(std::uint32_t f, const std::uint8_t* p, const std::uint8_t* b) {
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

// Journals the write as one checksummed entry (forced to the disk when syncing), then
// applies it to the files, through the write-behind thread where there is one.  A crash
// before the entry is complete loses the write; after, the next open applies it again.
void Table::commit() {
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
    std::uint8_t khdr[kKeyHdrLen], dmut[kDataMutLen];
    encodeKeyHdr(khdr, keyLen_, uid_, root_, height_, pageCount_, freePages_, entryCount_);
    encodeDataMut(dmut, maxRecno_, liveCount_, freeHead_, freeCount_);
    bool keyHdrChanged = keyTree() && std::memcmp(khdr, keyHdrImg_, kKeyHdrLen) != 0;
    bool dataHdrChanged = std::memcmp(dmut, dataMutImg_, kDataMutLen) != 0;

    logBuf_.resize(kEntryHdr);
    auto entry = [&](std::uint8_t target, std::uint64_t off, const std::uint8_t* src,
                     std::uint32_t len) {
        std::size_t at = logBuf_.size();
        logBuf_.resize(at + kChangeHdr + len);
        std::uint8_t* e = logBuf_.data() + at;
        e[0] = target;
        e[1] = 0;
        st16(e + 2, len);
        st64(e + 4, off);
        std::memcpy(e + kChangeHdr, src, len);
    };
    for (const Run& r : runs_)
        entry(kTargetKey, static_cast<std::uint64_t>(frames_[r.frame].pgno) * kPageSize + r.off,
              frames_[r.frame].data + r.off, r.len);
    if (keyHdrChanged) entry(kTargetKey, 0, khdr, kKeyHdrLen);
    if (dataHdrChanged) entry(kTargetData, kDataMut, dmut, kDataMutLen);
    for (const DataRange& d : dataRanges_)
        entry(kTargetData, d.off, dataBytes_.data() + d.at, d.len);
    std::uint32_t bodyLen = static_cast<std::uint32_t>(logBuf_.size() - kEntryHdr);
    std::uint8_t* h = logBuf_.data();
    st32(h, kRecMagic);
    st32(h + 4, logGen_);
    st32(h + 8, logSeq_);
    st32(h + 12, bodyLen);
    std::uint32_t c = crc32c(logBuf_.data(), logBuf_.size());
    std::uint8_t cb[4];
    st32(cb, c);
    logBuf_.insert(logBuf_.end(), cb, cb + 4);

    // A forced entry goes to the disk past the page cache where the file system takes direct
    // writes of whole sectors: the cache would send the whole pages it lands in.
    std::uint32_t align = sync_ ? directAlign() : 0;
    std::uint64_t need = logEnd_ + logBuf_.size();
    if (align) need = (need + align - 1) / align * align;
    if (need > logAlloc_) growJournal(need);
    if (!(align && writeEntryDirect(align)))
        writeAt(logFd_, logBuf_.data(), logBuf_.size(), logEnd_, false);
    if (sync_) syncFd(logFd_, false);
    journaled_ = true;
    std::uint64_t end = logEnd_ + logBuf_.size(), page = end / kPageSize * kPageSize;
    if (page > logEnd_)
        logTail_.assign(logBuf_.end() - static_cast<std::ptrdiff_t>(end - page), logBuf_.end());
    else
        logTail_.insert(logTail_.end(), logBuf_.begin(), logBuf_.end());
    logEnd_ = end;
    ++logSeq_;

    // With syncing on, a write waits for the disk anyway and its file writes are a small part of
    // it: they are made in line, after those queued before.
    if (sync_) {
        if (behind_) {
            behind_->settleAll();  // a failed one stops this write here
            stopWriteBehind();
        }
    } else if (!behind_ && !behindFailed_ && fileIo().concurrent()) {
        try {
            behind_ = std::make_unique<WriteBehind>(fileIo(), dataFd_, keyFd_);
        } catch (const std::system_error&) {
            behindFailed_ = true;
        }
    }
    // One write per changed page, from its first to its last change.
    for (std::size_t i = 0; i < runs_.size();) {
        std::uint32_t f = runs_[i].frame, from = runs_[i].off, to = runs_[i].off + runs_[i].len;
        for (++i; i < runs_.size() && runs_[i].frame == f; ++i) to = runs_[i].off + runs_[i].len;
        fileWrite(true, frames_[f].data + from, to - from,
                  static_cast<std::uint64_t>(frames_[f].pgno) * kPageSize + from);
    }
    // The two headers change with nearly every write; the journal holds them, and they reach
    // the files at the next checkpoint.
    if (keyHdrChanged) std::memcpy(keyHdrImg_, khdr, kKeyHdrLen);
    if (dataHdrChanged) {
        patchDataCache(kDataMut, dmut, kDataMutLen);
        std::memcpy(dataMutImg_, dmut, kDataMutLen);
    }
    headersPending_ = headersPending_ || keyHdrChanged || dataHdrChanged;
    for (const DataRange& d : dataRanges_) {
        fileWrite(false, dataBytes_.data() + d.at, d.len, d.off);
        patchDataCache(d.off, dataBytes_.data() + d.at, d.len);
    }
    if (behind_) {
        std::uint64_t mark = behind_->publish();
        for (std::uint32_t f : touched_) frames_[f].mark = mark;
        if (!dataRanges_.empty()) dataMark_ = mark;
        for (const DataRange& d : dataRanges_)
            if (d.off >= kPageSize)
                notePendingSlot(static_cast<std::uint32_t>((d.off - kPageSize) / slotSize_) + 1,
                                mark);
    }
    pagesOnDisk_ = pageCount_;
    for (std::uint32_t f : touched_) {
        frames_[f].pinned = false;
        frames_[f].fresh = false;
    }
    touched_.clear();
    inTxn_ = false;
    ++treeVersion_;
    ++dataVersion_;
    if (logEnd_ > kCheckpointBytes) checkpoint();
    journaled_ = false;
}

}  // namespace tv::store::detail
