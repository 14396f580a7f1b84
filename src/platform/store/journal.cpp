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

void Journal::replay(std::uint64_t uid, const int (&targets)[2]) {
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
                std::size_t n = readAt(fd_, buf.data() + got, want - got, kLogHdr + got, false);
                if (n < want - got) avail = got + n;  // shorter than it was
                got += n;
            }
            return need <= got;
        };
        std::size_t at = 0;
        std::uint32_t seq = 0;
        std::uint64_t sizes[2] = {
            targets[kTargetData] >= 0 ? fileSize(targets[kTargetData], false) : ~0ull,
            targets[kTargetKey] >= 0 ? fileSize(targets[kTargetKey], true) : ~0ull};
        while (have(at + kEntryExtra)) {
            const std::uint8_t* r = buf.data() + at;
            std::uint32_t len = ld32(r + 12);
            if (ld32(r) != kRecMagic || ld32(r + 4) != gen_ || ld32(r + 8) != seq ||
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
                int fd = targets[x[0]];
                if (fd >= 0) writeAt(fd, x + kChangeHdr, n, ld64(x + 4), toKey);
                e += kChangeHdr + n;
            }
            applied = true;
            at += kEntryExtra + len;
            ++seq;
        }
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

void Journal::change(std::uint8_t target, std::uint64_t off, const std::uint8_t* src,
                     std::uint32_t len) {
    std::size_t at = buf_.size();
    buf_.resize(at + kChangeHdr + len);
    std::uint8_t* e = buf_.data() + at;
    e[0] = target;
    e[1] = 0;
    st16(e + 2, len);
    st64(e + 4, off);
    std::memcpy(e + kChangeHdr, src, len);
}

void Journal::write(bool sync) {
    std::uint32_t bodyLen = static_cast<std::uint32_t>(buf_.size() - kEntryHdr);
    std::uint8_t* h = buf_.data();
    st32(h, kRecMagic);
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
