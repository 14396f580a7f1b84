#include "platform/store/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "platform/store/bytes.h"
#include "platform/store/crc.h"
#include "platform/store/errors.h"
#include "platform/store/fileio.h"

namespace tv::store::detail {

int Journal::open(const std::string& path, bool& created) {
    created = false;
    reserving_ = reserveFailed_ = false;
    fd_ = fileIo().open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd_ < 0 && errno == ENOENT) {
        fd_ = fileIo().open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        created = fd_ >= 0;
    }
    return fd_ < 0 ? -1 : 0;
}

void Journal::close() {
    closeFd(fd_);
}

bool Journal::readEntry(std::uint64_t at, std::uint64_t limit, std::uint32_t seq,
                        std::vector<std::uint8_t>& buf, Entry& e) const {
    std::uint8_t h[kEntryHdr];
    if (at > limit || limit - at < kEntryExtra || readAt(fd_, h, kEntryHdr, at, false) != kEntryHdr)
        return false;
    std::uint32_t magic = ld32(h), len = ld32(h + 12);
    if ((magic != kRecMagic && magic != kPartMagic) || ld32(h + 4) != gen_ || ld32(h + 8) != seq ||
        len > kMaxEntryBody || len > limit - at - kEntryExtra ||
        (magic == kPartMagic && len < kPartGroupLen))
        return false;
    if (buf.capacity() < kEntryExtra + len) {  // no more than the entry: it may be large
        std::vector<std::uint8_t>().swap(buf);
        buf.reserve(kEntryExtra + len);
    }
    buf.resize(kEntryExtra + len);
    if (readAt(fd_, buf.data(), buf.size(), at, false) != buf.size() ||
        crc32c(buf.data(), kEntryHdr + len) != ld32(buf.data() + kEntryHdr + len))
        return false;
    e.part = magic == kPartMagic;
    e.group = e.part ? ld64(buf.data() + kEntryHdr) : 0;
    e.from = kEntryHdr + (e.part ? kPartGroupLen : 0);
    e.to = kEntryHdr + len;
    e.next = at + kEntryExtra + len;
    return true;
}

namespace {

// Whether the changes of an entry are well formed and none starts beyond the end of its file
// as the entries before it left it (files grow only by appending); `sizes` grow with them.
bool changesFit(const std::uint8_t* b, std::uint32_t from, std::uint32_t to,
                std::uint64_t (&sizes)[2]) {
    std::uint64_t grown[2] = {sizes[0], sizes[1]};
    for (std::uint32_t e = from; e < to;) {
        if (to - e < kChangeHdr) return false;
        const std::uint8_t* x = b + e;
        std::uint32_t n = ld16(x + 2);
        std::uint64_t off = ld64(x + 4);
        if (x[0] > kTargetKey || n > to - e - kChangeHdr || off > grown[x[0]]) return false;
        grown[x[0]] = std::max(grown[x[0]], off + n);
        e += kChangeHdr + n;
    }
    sizes[0] = grown[0];
    sizes[1] = grown[1];
    return true;
}

template <class F>
void eachChange(const std::uint8_t* b, std::uint32_t from, std::uint32_t to, const F& f) {
    for (std::uint32_t e = from; e < to;) {
        const std::uint8_t* x = b + e;
        std::uint32_t n = ld16(x + 2);
        f(x[0], ld64(x + 4), x + kChangeHdr, n);
        e += kChangeHdr + n;
    }
}

}  // namespace

void Journal::replay(std::uint64_t uid, const int (&targets)[2], const GroupCommitted& committed) {
    uid_ = uid;
    // No read-ahead on the journal: its pages stay a page each in the cache.  Read-ahead takes
    // larger pieces of memory as a read goes on, and each piece is counted dirty as a whole
    // when an entry written later lands in it (see grow).  Advice only: a failure is
    // harmless.
    fileIo().fadvise(fd_, 0, 0, POSIX_FADV_RANDOM);
    std::uint64_t size = fileSize(fd_, false);
    std::uint8_t hdr[kLogHdr];
    bool usable = size >= kLogHdr && readAt(fd_, hdr, kLogHdr, 0, false) == kLogHdr &&
                  std::memcmp(hdr, kLogMagic, sizeof kLogMagic) == 0 &&
                  ld64(hdr + kLogUidOff) == uid_ &&
                  crc32c(hdr, kLogSumOff) == ld32(hdr + kLogSumOff);
    gen_ = usable ? ld32(hdr + kLogGenOff) : 0;
    alloc_ = size;
    bool applied = false;
    if (usable && size > kLogHdr) {
        // The journal is read as far as its entries go, not to its end: after a checkpoint
        // the first entry is an old one, so opening costs the same whatever the file holds.
        // A first pass finds how many entries count: those up to the last committed one, and
        // the parts after it only when their group's commit record is on file.
        std::vector<std::uint8_t> buf;
        std::uint64_t sizes[2] = {
            targets[kTargetData] >= 0 ? fileSize(targets[kTargetData], false) : ~0ull,
            targets[kTargetKey] >= 0 ? fileSize(targets[kTargetKey], true) : ~0ull};
        std::uint64_t at = kLogHdr;
        std::uint32_t seq = 0, counted = 0;
        bool parts = false, oneGroup = true;
        std::uint64_t group = 0;
        Entry e;
        while (readEntry(at, size, seq, buf, e) && changesFit(buf.data(), e.from, e.to, sizes)) {
            at = e.next;
            ++seq;
            if (!e.part) {
                counted = seq;
                parts = false;
            } else if (!parts) {
                parts = true;
                oneGroup = true;
                group = e.group;
            } else if (e.group != group) {
                oneGroup = false;
            }
        }
        if (parts && oneGroup && group != 0 && committed && committed(group)) counted = seq;
        at = kLogHdr;
        for (std::uint32_t s = 0; s < counted; ++s) {
            if (!readEntry(at, size, s, buf, e)) fail(err::kReadFault);  // changed under us
            eachChange(
                buf.data(), e.from, e.to,
                [&](std::uint8_t t, std::uint64_t off, const std::uint8_t* src, std::uint32_t n) {
                    if (targets[t] >= 0) writeAt(targets[t], src, n, off, t == kTargetKey);
                });
            at = e.next;
        }
        applied = counted > 0;
        if (applied) {
            syncFd(targets[kTargetData], false);
            syncFd(targets[kTargetKey], true);
        }
    }
    // A journal of unknown origin or grown large starts over empty.
    reset(!usable || size > 2 * kCheckpointBytes);
    // The applied entries must not come back: a rebuild may replace the key file next.
    if (applied) syncFd(fd_, false);
}

void Journal::readBack(std::uint64_t at, std::uint8_t* dst, std::uint32_t len) const {
    if (at + len > end_ || readAt(fd_, dst, len, at, false) != len) fail(err::kReadFault);
}

// Extends the journal with zeros, up to a megabyte at a time, so that most forced writes of an
// entry find the file's length and blocks already on the disk (with syncing on the journal has
// its length ahead of its entries, see reserve: only an entry larger than the room left grows
// it here).
void Journal::grow(std::uint64_t need) {
    // Steps double from 64 KiB up to 1 MiB, so that a little-used file keeps a small journal.
    std::uint64_t step = std::clamp<std::uint64_t>(alloc_, kJournalGrowMin, kJournalGrowMax);
    extend((need + step - 1) / step * step);
}

// Writes zeros from the journal's end to `to`.  They go out a page per write: the page cache
// sizes the memory it takes for a write by the write's length, and marks that memory dirty as
// a whole when a part of it changes, so zeros written in larger pieces would make every entry
// forced to the disk later dirty a whole 64 KiB or more (the blocks written are the same, but
// the pages counted as dirty, and the writeback throttling that follows them, are not).
void Journal::extend(std::uint64_t to) {
    static const std::uint8_t zeros[kPageSize] = {};
    // The first piece ends at a page boundary, so that every later one is a whole page.
    for (std::uint64_t at = alloc_; at < to;) {
        std::uint64_t end = std::min<std::uint64_t>(at / kPageSize * kPageSize + kPageSize, to);
        writeAt(fd_, zeros, static_cast<std::size_t>(end - at), at, false);
        at = end;
    }
    alloc_ = std::max(alloc_, to);
}

void Journal::reserve() {
    if (reserving_ || reserveFailed_) return;
    reserving_ = true;
    if (alloc_ < kJournalFirst) lengthen(kJournalFirst);
}

// Gives the journal more length ahead; when the file system has no room for it, the journal
// grows with its entries from then on, as with syncing off (the entries still fit or fail on
// their own).
void Journal::lengthen(std::uint64_t to) {
    try {
        extend(to);
    } catch (const Failure&) {
        reserving_ = false;
        reserveFailed_ = true;
    }
}

// Starts a new generation.  The file keeps its length, so that later entries overwrite old
// ones and forcing them to the disk changes no file size; an old entry left behind carries
// an older generation and ends the replay.
void Journal::reset(bool truncate) {
    // A generation that came near the end of a journal given its length ahead doubles it, so
    // that the entries of the next one land in place.  The caller's forcing of the new header
    // takes the new length and blocks to the disk with it, and no forced entry has to.
    if (!truncate && crowded())
        lengthen(std::min(kJournalLength, (2 * alloc_ + kPageSize - 1) / kPageSize * kPageSize));
    ++gen_;
    std::uint8_t hdr[kLogHdr] = {};
    std::memcpy(hdr, kLogMagic, sizeof kLogMagic);
    st64(hdr + kLogUidOff, uid_);
    st32(hdr + kLogGenOff, gen_);
    st32(hdr + kLogSumOff, crc32c(hdr, kLogSumOff));
    if (truncate && fileIo().ftruncate(fd_, kLogHdr) != 0) fail(ioCode(errno, true), errno);
    writeAt(fd_, hdr, kLogHdr, 0, false);
    if (truncate) alloc_ = kLogHdr;
    end_ = kLogHdr;
    // Cut back after a large batch, a journal given its length ahead takes its first length
    // again (else it would double its way back, a checkpoint at each step).
    if (truncate && reserving_) lengthen(kJournalFirst);
    seq_ = 0;
    tail_.assign(hdr, hdr + kLogHdr);
}

// The alignment of direct writes to the journal, when they write less than a page: 0 when the
// file system cannot tell it, takes only whole pages, or has no direct writes.
std::uint32_t Journal::directAlign() {
    if (!directKnown_) {
        directKnown_ = true;
        struct statx st {};
        if (fileIo().statx(fd_, STATX_DIOALIGN, &st) == 0 && (st.stx_mask & STATX_DIOALIGN) &&
            st.stx_dio_offset_align > 0 && st.stx_dio_offset_align < kPageSize &&
            kPageSize % st.stx_dio_offset_align == 0 && st.stx_dio_mem_align > 0 &&
            kPageSize % st.stx_dio_mem_align == 0)
            directAlign_ = st.stx_dio_offset_align;
    }
    return directAlign_;
}

// Writes the entry in buf_ at end_ past the page cache, from the start of the sector
// holding end_ (its bytes before end_ written again as they are) to the end of the
// sector holding the entry's end (zeros after the entry).  A forced entry then sends the disk
// its own sectors instead of whole pages.  False when the file takes no direct writes after
// all: the caller writes the entry through the cache.
bool Journal::writeDirect(std::uint32_t align) {
    std::uint64_t start = end_ / align * align;
    std::size_t pre = static_cast<std::size_t>(end_ - start);
    std::size_t n = (pre + buf_.size() + align - 1) / align * align;
    directBuf_.resize(n + kPageSize);
    std::uint8_t* p = directBuf_.data() +
                      (kPageSize - reinterpret_cast<std::uintptr_t>(directBuf_.data()) % kPageSize);
    std::memcpy(p, tail_.data() + tail_.size() - pre, pre);
    std::memcpy(p + pre, buf_.data(), buf_.size());
    std::memset(p + pre + buf_.size(), 0, n - pre - buf_.size());
    int flags = fileIo().fcntl(fd_, F_GETFL, 0);
    if (flags < 0 || fileIo().fcntl(fd_, F_SETFL, flags | O_DIRECT) != 0) {
        directAlign_ = 0;
        return false;
    }
    ssize_t r;
    do r = fileIo().pwrite(fd_, p, n, static_cast<off_t>(start));
    while (r < 0 && errno == EINTR);
    int e = errno;
    // Every other write to the journal goes through the cache.
    if (fileIo().fcntl(fd_, F_SETFL, flags) != 0) fail(ioCode(errno, true), errno);
    if (r < 0 && e == EINVAL) {  // not for this file after all
        directAlign_ = 0;
        return false;
    }
    if (r < 0) fail(ioCode(e, true), e);
    std::size_t done = static_cast<std::size_t>(r);
    if (done < n) writeAt(fd_, p + done, n - done, start + done, false);
    return true;
}

void Journal::beginPart(std::uint64_t group) {
    buf_.resize(kEntryHdr + kPartGroupLen);
    st64(buf_.data() + kEntryHdr, group);
    part_ = true;
}

std::uint64_t Journal::change(std::uint8_t target, std::uint64_t off, const std::uint8_t* src,
                              std::uint32_t len) {
    std::size_t at = buf_.size();
    buf_.resize(at + kChangeHdr + len);
    std::uint8_t* e = buf_.data() + at;
    e[0] = target;
    e[1] = 0;
    st16(e + 2, len);
    st64(e + 4, off);
    std::memcpy(e + kChangeHdr, src, len);
    return end_ + at + kChangeHdr;
}

void Journal::write(bool sync) {
    std::uint32_t bodyLen = static_cast<std::uint32_t>(buf_.size() - kEntryHdr);
    std::uint8_t* h = buf_.data();
    st32(h, part_ ? kPartMagic : kRecMagic);
    st32(h + 4, gen_);
    st32(h + 8, seq_);
    st32(h + 12, bodyLen);
    std::uint32_t c = crc32c(buf_.data(), buf_.size());
    std::uint8_t cb[4];
    st32(cb, c);
    buf_.insert(buf_.end(), cb, cb + 4);

    // A forced entry goes to the disk past the page cache where the file system takes direct
    // writes of whole sectors: the cache would send the whole pages it lands in.
    std::uint32_t align = sync ? directAlign() : 0;
    std::uint64_t need = end_ + buf_.size();
    if (align) need = (need + align - 1) / align * align;
    if (need > alloc_) grow(need);
    if (!(align && writeDirect(align))) writeAt(fd_, buf_.data(), buf_.size(), end_, false);
    if (sync) syncFd(fd_, false);
    std::uint64_t end = end_ + buf_.size(), page = end / kPageSize * kPageSize;
    if (page > end_)
        tail_.assign(buf_.end() - static_cast<std::ptrdiff_t>(end - page), buf_.end());
    else
        tail_.insert(tail_.end(), buf_.begin(), buf_.end());
    end_ = end;
    ++seq_;
}

void Journal::sync() {
    syncFd(fd_, false);
}

}  // namespace tv::store::detail
