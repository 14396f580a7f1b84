/*
 * Keeps a table of fixed-length records in a data file, with a B+ tree of their keys in a key file
 * and a journal that makes a write to both of them whole. Opening replays the journal before the
 * headers are read, because the newest headers may be held there alone. Reads turn the current
 * position into an iterator, by key or by record number, then fetch the slot through a window,
 * cached blocks or a lone read. A write runs between begin and commit: tree pages are changed in
 * pinned cache frames and slot changes are collected in memory, then commit journals both and
 * carries them to the files. A checkpoint writes the headers and starts the journal over.
 * Iterators and cached candidates carry version stamps, so a write makes them look up their place
 * again.
 */
#include "platform/store/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

namespace tv::store::detail {

// ---- small helpers ---------------------------------------------------------------------

namespace {

// Numbers are stored low byte first and put together byte by byte, so neither the processor's byte
// order nor alignment matters: the bytes 34 12 (hex) read as 0x1234.
inline std::uint16_t ld16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t ld32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t ld64(const std::uint8_t* p) {
    return ld32(p) | (static_cast<std::uint64_t>(ld32(p + 4)) << 32);
}
// Stores just the low 16 bits of v; the callers have to pass values below 65536.
inline void st16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void st32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void st64(std::uint8_t* p, std::uint64_t v) {
    st32(p, static_cast<std::uint32_t>(v));
    st32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// Errors that end an operation leave through this exception. keyFile tells the catcher which of
// the two files the error belongs to.
[[noreturn]] void fail(int code, int osErrno = 0, bool keyFile = false) {
    throw Failure{code, osErrno, keyFile};
}
[[noreturn]] void badKey() {
    fail(38, 0, true);
}
[[noreturn]] void badData() {
    fail(41);
}

// Turns an errno from file work into the store's error code. `writing` matters only for errors
// without a code of their own: 29 for writes, 30 for reads.
int ioCode(int e, bool writing) {
    switch (e) {
        case ENOSPC:
        case EDQUOT:
            return 39;
        case EFBIG:
            return 49;
        case ENOMEM:
            return 8;
        case EACCES:
        case EPERM:
        case EROFS:
            return 5;
        default:
            return writing ? 29 : 30;
    }
}

// The same for a failed open, where a missing file (2), a bad path (3) and too many open files (4)
// have codes of their own.
int openCode(int e) {
    switch (e) {
        case ENOENT:
            return 2;
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
            return 3;
        case EMFILE:
        case ENFILE:
            return 4;
        case EACCES:
        case EPERM:
        case EROFS:
            return 5;
        case ENOMEM:
            return 8;
        default:
            return 31;
    }
}

// Reads up to n bytes; returns the count read (less only at the end of the file).
std::size_t readAt(int fd, void* buf, std::size_t n, std::uint64_t off, bool keyFile) {
    std::size_t done = 0;
    auto* p = static_cast<std::uint8_t*>(buf);
    while (done < n) {
        // pread may return fewer bytes than asked, so the loop goes on from where it stopped. It
        // also leaves the file's own position alone.
        ssize_t r = ::pread(fd, p + done, n - done, static_cast<off_t>(off + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            fail(ioCode(errno, false), errno, keyFile);
        }
        // End of file is no error here: callers compare the returned count with what they need and
        // choose the error themselves.
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

void writeAt(int fd, const void* buf, std::size_t n, std::uint64_t off, bool keyFile) {
    std::size_t done = 0;
    const auto* p = static_cast<const std::uint8_t*>(buf);
    while (done < n) {
        ssize_t r = ::pwrite(fd, p + done, n - done, static_cast<off_t>(off + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            fail(ioCode(errno, true), errno, keyFile);
        }
        // A write that takes no bytes and reports no error is treated as a full disk; otherwise
        // the loop would never end.
        if (r == 0) fail(39, ENOSPC, keyFile);
        done += static_cast<std::size_t>(r);
    }
}

// A descriptor below 0 is passed over, so callers can sync the key file without asking whether it
// is there.
void syncFd(int fd, bool keyFile) {
    if (fd >= 0 && ::fdatasync(fd) != 0) fail(ioCode(errno, true), errno, keyFile);
}

std::uint64_t fileSize(int fd, bool keyFile) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail(ioCode(errno, false), errno, keyFile);
    return static_cast<std::uint64_t>(st.st_size);
}

// Forces the directory itself to the disk, so that files renamed in it keep their new names after
// a power failure. A directory that cannot be opened is passed over.
void syncDir(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

// Resetting the descriptor to -1 makes a second close do nothing and lets the other methods see
// that the file is not open.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Tables for CRC-32C eight bytes at a time: crcTable[t][b] is the effect of byte b followed by t
// zero bytes.
std::uint32_t crcTable[8][256];
bool crcInit() {
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        // One bit per turn with the reflected CRC-32C polynomial; table 0 is the usual table for
        // single bytes, and the other seven are derived from it below.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        crcTable[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i)
        for (int t = 1; t < 8; ++t)
            crcTable[t][i] = (crcTable[t - 1][i] >> 8) ^ crcTable[0][crcTable[t - 1][i] & 0xFF];
    return true;
}
// Initializing this constant runs crcInit at start-up, which fills the tables before crcSoft
// indexes them.
const bool crcReady = crcInit();

// Works on the raw checksum register: the inversion before and after is left to the callers, as it
// is with crcHard, so the two can stand in for each other.
std::uint32_t crcSoft(std::uint32_t c, const std::uint8_t* p, std::size_t n) {
    while (n >= 8) {
        // The register is folded into the first four bytes. The lowest byte still has seven bytes
        // after it in this group and so uses table 7, while the last byte uses table 0.
        std::uint32_t lo = ld32(p) ^ c, hi = ld32(p + 4);
        c = crcTable[7][lo & 0xFF] ^ crcTable[6][(lo >> 8) & 0xFF] ^
            crcTable[5][(lo >> 16) & 0xFF] ^ crcTable[4][lo >> 24] ^ crcTable[3][hi & 0xFF] ^
            crcTable[2][(hi >> 8) & 0xFF] ^ crcTable[1][(hi >> 16) & 0xFF] ^ crcTable[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) c = (c >> 8) ^ crcTable[0][(c ^ *p++) & 0xFF];
    return c;
}

#if defined(__x86_64__)
// The same checksum by the processor's CRC-32C instruction. The target attribute allows that
// instruction in this function alone, so callers have to test crcHw first.
__attribute__((target("sse4.2"))) std::uint32_t crcHard(std::uint32_t c, const std::uint8_t* p,
                                                        std::size_t n) {
    std::uint64_t c64 = c;
    while (n >= 8) {
        std::uint64_t v;
        // memcpy loads the eight bytes from any alignment.
        std::memcpy(&v, p, 8);
        c64 = __builtin_ia32_crc32di(c64, v);
        p += 8;
        n -= 8;
    }
    c = static_cast<std::uint32_t>(c64);
    while (n--) c = __builtin_ia32_crc32qi(c, *p++);
    return c;
}
// Asked once at start-up; on a processor without SSE 4.2 the instruction would end the program, so
// the table version is used there.
const bool crcHw = __builtin_cpu_supports("sse4.2");

// Four checksums at once: the chains are independent, so they run side by side.
__attribute__((target("sse4.2"))) void crcHard4(const std::uint8_t* const* p, std::size_t n,
                                                std::uint32_t* out) {
    std::uint64_t c0 = 0xFFFFFFFFu, c1 = c0, c2 = c0, c3 = c0;
    std::size_t i = 0;
    // All four inputs have the same length n. It is taken in steps of eight, then at most one step
    // of four, then single bytes: 1023 bytes are 127 eights, one four and three singles.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t v0, v1, v2, v3;
        std::memcpy(&v0, p[0] + i, 8);
        std::memcpy(&v1, p[1] + i, 8);
        std::memcpy(&v2, p[2] + i, 8);
        std::memcpy(&v3, p[3] + i, 8);
        c0 = __builtin_ia32_crc32di(c0, v0);
        c1 = __builtin_ia32_crc32di(c1, v1);
        c2 = __builtin_ia32_crc32di(c2, v2);
        c3 = __builtin_ia32_crc32di(c3, v3);
    }
    auto d0 = static_cast<std::uint32_t>(c0), d1 = static_cast<std::uint32_t>(c1),
         d2 = static_cast<std::uint32_t>(c2), d3 = static_cast<std::uint32_t>(c3);
    if (i + 4 <= n) {
        std::uint32_t w[4];
        for (int k = 0; k < 4; ++k) std::memcpy(&w[k], p[k] + i, 4);
        d0 = __builtin_ia32_crc32si(d0, w[0]);
        d1 = __builtin_ia32_crc32si(d1, w[1]);
        d2 = __builtin_ia32_crc32si(d2, w[2]);
        d3 = __builtin_ia32_crc32si(d3, w[3]);
        i += 4;
    }
    for (; i < n; ++i) {
        d0 = __builtin_ia32_crc32qi(d0, p[0][i]);
        d1 = __builtin_ia32_crc32qi(d1, p[1][i]);
        d2 = __builtin_ia32_crc32qi(d2, p[2][i]);
        d3 = __builtin_ia32_crc32qi(d3, p[3][i]);
    }
    // The inversion is done here, so the results equal those of crc32c with no seed.
    out[0] = ~d0;
    out[1] = ~d1;
    out[2] = ~d2;
    out[3] = ~d3;
}
#endif

// Both branches start from all ones and invert at the end, so a file written on one machine checks
// on another whichever branch it takes.
void crc4(const std::uint8_t* const* p, std::size_t n, std::uint32_t* out) {
#if defined(__x86_64__)
    if (crcHw) return crcHard4(p, n, out);
#endif
    for (int k = 0; k < 4; ++k) out[k] = ~crcSoft(0xFFFFFFFFu, p[k], n);
}

// Page layout of the key file (pages 1 and up).
constexpr std::uint8_t kLeaf = 1, kInternal = 2, kFree = 3;
// A key page begins with 16 bytes: checksum (0-3), type (4), level (5), entry count (6-7), next
// page (8-11) and previous page (12-15). The entries follow.
constexpr std::uint32_t kPageHdr = 16;
inline std::uint8_t ptype(const std::uint8_t* p) {
    return p[4];
}
inline std::uint8_t plevel(const std::uint8_t* p) {
    return p[5];
}
inline std::uint32_t pcount(const std::uint8_t* p) {
    return ld16(p + 6);
}
// For a leaf this is the leaf to its right, for a free page the next one in the free chain; 0 ends
// either, since page 0 is the file header.
inline std::uint32_t pnext(const std::uint8_t* p) {
    return ld32(p + 8);
}
inline std::uint32_t pprev(const std::uint8_t* p) {
    return ld32(p + 12);
}

// a < b for key values of n bytes compared as unsigned bytes; eight bytes at a time.
inline bool keyLess(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n) {
    while (n >= 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        // Swapping the bytes puts the first key byte in the highest place, so that comparing the
        // numbers gives the same order as comparing the bytes from the left.
        if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y);
        a += 8, b += 8, n -= 8;
    }
    for (; n > 0; --n, ++a, ++b)
        if (*a != *b) return *a < *b;
    // Equal keys are not less, so a caller that needs rising keys also catches duplicates.
    return false;
}

constexpr char kDataMagic[8] = {'T', 'V', 'D', 'A', 'T', 'A', '0', '1'};
constexpr char kKeyMagic[8] = {'T', 'V', 'K', 'E', 'Y', 'F', '0', '1'};
constexpr char kLogMagic[8] = {'T', 'V', 'J', 'R', 'N', 'L', '0', '1'};
constexpr std::uint32_t kRecMagic = 0x4A524543;  // "CERJ"
// The journal's own header; the first entry starts right behind it.
constexpr std::uint32_t kLogHdr = 32;
// Once the entries pass 4 MiB, commit runs a checkpoint and later entries overwrite the old ones
// from the start.
constexpr std::uint64_t kCheckpointBytes = 4u << 20;
// This part lies between the two ranges that the fixed header's checksum covers (bytes 0-31 and
// 128 to the end of the page), so it can be rewritten without touching that checksum. It has a
// checksum of its own.
constexpr std::uint32_t kDataMut = 64;  // offset of the changing part of the data header
constexpr std::uint32_t kLayoutOff = 128;
// The limit stays below 2^31, so every record number fits the signed number that getByPointer
// takes.
constexpr std::uint32_t kMaxRecno = 0x7FFFFFF0u;

// The identity written into the data file, the key file and the journal, by which a file from
// another pair is recognised.
std::uint64_t newUid() {
    std::random_device rd;
    std::uint64_t v = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    v ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // Zero is never handed out.
    return v ? v : 1;
}

}  // namespace

// The result of one piece can be the seed for the next: inverting the seed undoes the final
// inversion, so crc32c(b, crc32c(a)) is the checksum of a followed by b. The data file header,
// whose checksummed bytes lie in two ranges, depends on this.
std::uint32_t crc32c(const void* data, std::size_t n, std::uint32_t seed) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint32_t c = ~seed;
#if defined(__x86_64__)
    if (crcHw) return ~crcHard(c, p, n);
#endif
    return ~crcSoft(c, p, n);
}

void crc32c4(const std::uint8_t* const* p, std::size_t n, std::uint32_t* out) {
    crc4(p, n, out);
}

// Four CRC-32C lanes over bytes 4-4095 of a key page, quarter by quarter, combined.
std::uint32_t pageSum(const std::uint8_t* p) {
    // Bytes 0-3 hold the sum itself and are left out. The other 4092 bytes make four quarters of
    // 1023, which the four-lane checksum takes side by side.
    constexpr std::size_t q = (kPageSize - 4) / 4;
    const std::uint8_t* lanes[4] = {p + 4, p + 4 + q, p + 4 + 2 * q, p + 4 + 3 * q};
    std::uint32_t c[4];
    crc32c4(lanes, q, c);
    auto rotl = [](std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); };
    // Each quarter is rotated by a different amount; with a plain XOR, a page with two quarters
    // swapped would have the same sum.
    return c[0] ^ rotl(c[1], 8) ^ rotl(c[2], 16) ^ rotl(c[3], 24);
}

// ---- construction, files, journal -------------------------------------------------------

Table::Table(const FileDesc& desc, std::string dir, bool sync)
    : desc_(desc), dir_(std::move(dir)), sync_(sync) {
    recLen_ = desc.recordLength;
    // A slot is one status byte, the record, and a four-byte checksum over both.
    slotSize_ = recLen_ + 5;
    keyLen_ = desc.keyLength;
    // A leaf entry is a key and its record number, an internal entry a key and a child page; both
    // numbers take four bytes, so one entry size serves both kinds of page.
    esz_ = keyLen_ + 4;
    leafCap_ = (kPageSize - kPageHdr) / esz_;
    // An internal page gives up four more bytes to its first child, which has no key. With 16-byte
    // keys an entry is 20 bytes, so a leaf holds 204 entries and an internal page 203.
    intCap_ = (kPageSize - kPageHdr - 4) / esz_;
    maxFrames_ = 6144;  // 24 MiB of key pages at most
    scratch_.resize(3 * kPageSize);
    slotBuf_.resize(slotSize_);
    slotOut_.resize(slotSize_);
    dMax_ = 1024;  // 4 MiB of data blocks at most
    // A window of about 16 KiB, at least one slot. With 100-byte records a slot is 105 bytes and
    // the window 156 slots; a window of one slot turns windowed reading off in slotSlow.
    winCap_ = std::max<std::uint32_t>(1, 16384 / slotSize_);
}

// Closes without a checkpoint: headers still pending stay in the journal, and the next open
// applies them.
Table::~Table() {
    closeFd(dataFd_);
    closeFd(keyFd_);
    closeFd(logFd_);
}

std::string Table::path(const char* name) const {
    return dir_ + "/" + name;
}

// Replaces the data file's extension: ITEMS.DAT has the journal ITEMS.JNL. A name without a dot
// just gets the extension added.
static std::string journalName(const FileDesc& d) {
    std::string n = d.dataName;
    auto dot = n.rfind('.');
    return n.substr(0, dot) + ".JNL";
}

void Table::close() {
    // The checkpoint needs the descriptors, so it comes before they are closed. It is skipped when
    // an open did not get as far as the journal.
    if (dataFd_ >= 0 && logFd_ >= 0) checkpoint();
    winCount_ = 0;
    closeFd(dataFd_);
    closeFd(keyFd_);
    closeFd(logFd_);
}

// Must run after the journal's replay, since a committed header may until then be in the journal
// and not in the file.
void Table::readDataHeader() {
    std::uint8_t m[20];
    if (readAt(dataFd_, m, sizeof m, kDataMut, false) != sizeof m) badData();
    if (crc32c(m, 16) != ld32(m + 16)) badData();
    maxRecno_ = ld32(m);
    liveCount_ = ld32(m + 4);
    freeHead_ = ld32(m + 8);
    freeCount_ = ld32(m + 12);
    // Commit compares the header it would write with this image and journals it only when the two
    // differ.
    std::memcpy(dataMutImg_, m, sizeof m);
    std::uint64_t size = fileSize(dataFd_, false);
    // Every slot is either live or deleted, so the two counts add up to the highest record number,
    // and the chain has a head exactly when there are deleted slots. The sums are done in 64 bits
    // so that damaged counts cannot wrap into a match. The file must also be long enough for the
    // last slot.
    if (maxRecno_ > kMaxRecno || static_cast<std::uint64_t>(liveCount_) + freeCount_ != maxRecno_ ||
        freeHead_ > maxRecno_ || (freeHead_ == 0) != (freeCount_ == 0) ||
        kPageSize + static_cast<std::uint64_t>(maxRecno_) * slotSize_ > size)
        badData();
}

// Four counters followed by their checksum, 20 bytes in all; readDataHeader checks them in this
// form.
static void encodeDataMut(std::uint8_t* m, std::uint32_t maxRecno, std::uint32_t live,
                          std::uint32_t freeHead, std::uint32_t freeCount) {
    st32(m, maxRecno);
    st32(m + 4, live);
    st32(m + 8, freeHead);
    st32(m + 12, freeCount);
    st32(m + 16, crc32c(m, 16));
}

// Bypasses the journal. The stored image is updated along with the file, so the next commit
// compares against what is really there.
void Table::writeDataHeaderDirect() {
    encodeDataMut(dataMutImg_, maxRecno_, liveCount_, freeHead_, freeCount_);
    writeAt(dataFd_, dataMutImg_, sizeof dataMutImg_, kDataMut, false);
}

// The changing fields of the key file's page 0 together with its key length and identity: 44 bytes
// under the checksum in the last four. Unused bytes are zeroed first, so that equal contents give
// equal images for commit to compare.
static void encodeKeyHdr(std::uint8_t* h, std::uint32_t keyLen, std::uint64_t uid,
                         std::uint32_t root, std::uint32_t height, std::uint32_t pages,
                         std::uint32_t freePages, std::uint32_t entries) {
    std::memset(h, 0, 48);
    std::memcpy(h, kKeyMagic, 8);
    st32(h + 8, 1);
    st32(h + 12, keyLen);
    st64(h + 16, uid);
    st32(h + 24, root);
    st32(h + 28, height);
    st32(h + 32, pages);
    st32(h + 36, freePages);
    st32(h + 40, entries);
    st32(h + 44, crc32c(h, 44));
}

// The order matters: the data file comes first because its header gives the identity the journal
// is checked against, then the key file, so that the replay can write to both, and the data
// header's counters last. An unfit file is reported by a return value, another layout by an
// exception.
int Table::openDataAndJournal() {
    // No access-time updates on every read where the owner allows it.
    dataFd_ = ::open(path(desc_.dataName).c_str(), O_RDWR | O_CLOEXEC | O_NOATIME);
    // The system refuses O_NOATIME with EPERM to anyone but the file's owner; the file is then
    // opened without it.
    if (dataFd_ < 0 && errno == EPERM)
        dataFd_ = ::open(path(desc_.dataName).c_str(), O_RDWR | O_CLOEXEC);
    if (dataFd_ < 0) {
        // errno is saved because the stat below may overwrite it.
        int e = errno;
        struct stat st {};
        if (e == ENOENT && ::stat(dir_.c_str(), &st) != 0) return 3;  // no such directory
        return openCode(e);
    }
    std::vector<std::uint8_t> h(kPageSize);
    if (readAt(dataFd_, h.data(), kPageSize, 0, false) != kPageSize) return 41;
    if (std::memcmp(h.data(), kDataMagic, 8) != 0 || ld32(h.data() + 8) != 1) return 41;
    std::uint32_t stored = ld32(h.data() + 32);
    // Two ranges under one checksum, the second seeded with the first, so that the stored checksum
    // at 32 and the changing part are left out.
    std::uint32_t c = crc32c(h.data(), 32);
    c = crc32c(h.data() + kLayoutOff, kPageSize - kLayoutOff, c);
    if (c != stored) return 41;
    // The layout the file was written under must be the one declared.
    if (ld16(h.data() + 12) != desc_.recordLength || ld16(h.data() + 16) != desc_.fields.size() ||
        ld16(h.data() + 18) != desc_.keyLength)
        fail(47);
    if (ld16(h.data() + 14) != slotSize_) return 41;
    uid_ = ld64(h.data() + 24);

    keyFd_ = ::open(path(desc_.keyName).c_str(), O_RDWR | O_CLOEXEC | O_NOATIME);
    if (keyFd_ < 0 && errno == EPERM)
        keyFd_ = ::open(path(desc_.keyName).c_str(), O_RDWR | O_CLOEXEC);
    // A missing key file is let through with keyFd_ below 0, so that openData can work on the data
    // file alone; openKeyFile reports it as 46.
    if (keyFd_ < 0 && errno != ENOENT) return openCode(errno);
    // A newly created journal is empty, which replayJournal takes as unusable, and so it gets its
    // header there.
    logFd_ = ::open(path(journalName(desc_).c_str()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (logFd_ < 0) return openCode(errno);
    replayJournal();
    readDataHeader();
    return 0;
}

// Applies the complete entries of the journal to the files and empties it.
void Table::replayJournal() {
    std::uint64_t size = fileSize(logFd_, false);
    std::uint8_t hdr[kLogHdr];
    bool usable = size >= kLogHdr && readAt(logFd_, hdr, kLogHdr, 0, false) == kLogHdr &&
                  std::memcmp(hdr, kLogMagic, 8) == 0 && ld64(hdr + 8) == uid_ &&
                  crc32c(hdr, 28) == ld32(hdr + 28);
    // The generation carries on from the stored one, so that entries of earlier generations no
    // longer match. An unusable journal starts from 0, which resetJournal raises to 1.
    logGen_ = usable ? ld32(hdr + 16) : 0;
    logAlloc_ = size;
    if (usable && size > kLogHdr) {
        std::uint64_t limit =
            std::min<std::uint64_t>(size, 4 * kCheckpointBytes);  // more is not a journal of ours
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(limit - kLogHdr));
        std::size_t got = readAt(logFd_, buf.data(), buf.size(), kLogHdr, false);
        std::size_t at = 0;
        std::uint32_t seq = 0;
        // A missing key file counts as endlessly long, so that changes meant for it pass the check
        // below and are then passed over when applying.
        std::uint64_t sizes[2] = {fileSize(dataFd_, false),
                                  keyFd_ >= 0 ? fileSize(keyFd_, true) : ~0ull};
        bool applied = false;
        // An entry takes at least 20 bytes: magic, generation, sequence number and length (16
        // bytes), and the checksum after its changes.
        while (at + 20 <= got) {
            const std::uint8_t* r = buf.data() + at;
            std::uint32_t len = ld32(r + 12);
            // The first entry that does not carry on this generation's numbering ends the replay:
            // that is zero filling, or an older entry not overwritten yet. The loop's condition
            // keeps the subtraction from going below zero.
            if (ld32(r) != kRecMagic || ld32(r + 4) != logGen_ || ld32(r + 8) != seq ||
                len > got - at - 20)
                break;
            // An entry cut short by a crash fails here and is dropped whole, as if the write had
            // not been made.
            if (crc32c(r, 16 + len) != ld32(r + 16 + len)) break;
            // Check every change before applying any of them.  A change never starts beyond
            // the end of its file: files grow only by appending.
            bool ok = true;
            // Sizes as they grow within this entry: a later change may start where an earlier one
            // ended. They replace the real sizes once the entire entry has passed.
            std::uint64_t grown[2] = {sizes[0], sizes[1]};
            for (std::size_t e = 0; e < len;) {
                if (len - e < 12) {
                    ok = false;
                    break;
                }
                // A change is a target byte (0 data file, 1 key file), a zero byte, a two-byte
                // length, an eight-byte offset and then the new bytes.
                const std::uint8_t* x = r + 16 + e;
                std::uint32_t n = ld16(x + 2);
                std::uint64_t off = ld64(x + 4);
                // The target is tested first, since it then indexes the two sizes.
                if (x[0] > 1 || n > len - e - 12 || off > grown[x[0]]) {
                    ok = false;
                    break;
                }
                grown[x[0]] = std::max(grown[x[0]], off + n);
                e += 12 + n;
            }
            if (!ok) break;
            sizes[0] = grown[0];
            sizes[1] = grown[1];
            for (std::size_t e = 0; e < len;) {
                const std::uint8_t* x = r + 16 + e;
                std::uint32_t n = ld16(x + 2);
                int fd = x[0] == 1 ? keyFd_ : dataFd_;
                // Changes are plain bytes at fixed offsets, so applying an entry again after a
                // crash in the middle of the replay leaves the same result.
                if (fd >= 0) writeAt(fd, x + 12, n, ld64(x + 4), x[0] == 1);
                e += 12 + n;
            }
            applied = true;
            at += 20 + len;
            ++seq;
        }
        // The files have to be on the disk before the journal is reset, because the reset gives up
        // the entries that could repair them. This is done with syncing off too.
        if (applied) {
            syncFd(dataFd_, false);
            syncFd(keyFd_, true);
        }
    }
    // A journal of unknown origin or grown large starts over empty.
    resetJournal(!usable || size > 2 * kCheckpointBytes);
}

// Extends the journal with zeros, up to a megabyte at a time, so that most forced writes of an
// entry find the file's length and blocks already on the disk.
void Table::growJournal(std::uint64_t need) {
    static const std::uint8_t zeros[65536] = {};
    // Steps double from 64 KiB up to 1 MiB, so that a little-used file keeps a small journal.
    std::uint64_t step = std::clamp<std::uint64_t>(logAlloc_, 64u << 10, 1u << 20);
    // Rounds up to a multiple of the step: with 32 bytes allocated and 5000 needed, the step is
    // 65536 and the journal grows to 65536 bytes.
    std::uint64_t to = (need + step - 1) / step * step;
    // The zeros end a replay, as they do not match an entry's magic number.
    for (std::uint64_t at = logAlloc_; at < to; at += sizeof zeros)
        writeAt(logFd_, zeros,
                static_cast<std::size_t>(std::min<std::uint64_t>(sizeof zeros, to - at)), at,
                false);
    logAlloc_ = to;
}

// Starts a new generation.  The file keeps its length, so that later entries overwrite old
// ones and forcing them to the disk changes no file size; an old entry left behind carries
// an older generation and ends the replay.
void Table::resetJournal(bool truncate) {
    // Raising the generation is what makes the old entries void. The changes they hold must have
    // reached the files by then.
    ++logGen_;
    std::uint8_t hdr[kLogHdr] = {};
    std::memcpy(hdr, kLogMagic, 8);
    st64(hdr + 8, uid_);
    st32(hdr + 16, logGen_);
    // The checksum covers the 28 bytes before it; replayJournal accepts the journal only when it
    // matches.
    st32(hdr + 28, crc32c(hdr, 28));
    if (truncate && ::ftruncate(logFd_, kLogHdr) != 0) fail(ioCode(errno, true), errno);
    writeAt(logFd_, hdr, kLogHdr, 0, false);
    if (truncate) logAlloc_ = kLogHdr;
    logEnd_ = kLogHdr;
    logSeq_ = 0;
}

// Brings the files up to the state the journal describes, then empties the journal. Without
// entries there is nothing to do.
void Table::checkpoint() {
    if (logEnd_ <= kLogHdr) return;
    // Commit writes pages and slots to the files itself but leaves the headers to this point.
    if (headersPending_) {
        if (keyFd_ >= 0) writeAt(keyFd_, keyHdrImg_, 48, 0, true);
        writeAt(dataFd_, dataMutImg_, 20, kDataMut, false);
        headersPending_ = false;
    }
    // The files are forced to the disk before the reset, or a power failure could lose changes
    // that the journal no longer holds.
    if (sync_) {
        syncFd(dataFd_, false);
        syncFd(keyFd_, true);
    }
    resetJournal(false);
}

// Returns 46 for a missing key file and 38 for one that is damaged or belongs to another data
// file. It needs the identity and the live count, so the data header must have been read.
int Table::openKeyFile() {
    if (keyFd_ < 0) return 46;
    std::uint8_t h[48];
    std::uint64_t size = fileSize(keyFd_, true);
    if (readAt(keyFd_, h, 48, 0, true) != 48) return 38;
    if (std::memcmp(h, kKeyMagic, 8) != 0 || crc32c(h, 44) != ld32(h + 44) || ld32(h + 8) != 1 ||
        ld32(h + 12) != keyLen_ || ld64(h + 16) != uid_)
        return 38;
    root_ = ld32(h + 24);
    height_ = ld32(h + 28);
    pageCount_ = ld32(h + 32);
    freePages_ = ld32(h + 36);
    entryCount_ = ld32(h + 40);
    // There is a header page and at least a root page, all within the file, and exactly one key
    // entry for each live record.
    if (pageCount_ < 2 || static_cast<std::uint64_t>(pageCount_) * kPageSize > size || root_ == 0 ||
        root_ >= pageCount_ || height_ < 1 || height_ > kMaxHeight || freePages_ >= pageCount_ ||
        entryCount_ != liveCount_)
        return 38;
    std::memcpy(keyHdrImg_, h, 48);
    // Pages numbered from here on are not in the file yet, and commit journals them whole.
    pagesOnDisk_ = pageCount_;
    // One place per page, giving its cache frame; -1 means not cached.
    frameOf_.assign(pageCount_, -1);
    // Reading the root now reports damage there at open and not at the first access. Other
    // failures, such as a read error, go on to the caller.
    try {
        expect(root_, static_cast<int>(height_) - 1);
    } catch (const Failure& f) {
        if (f.code == 38) return 38;
        throw;
    }
    return 0;
}

int Table::open() {
    int c = openData();
    if (c == 0) c = openKeyFile();
    if (c != 0) closeFiles();
    return c;
}

// Opens the data file and the journal without checking the tree in the key file, for work that
// needs no keys.
int Table::openData() {
    int c = openDataAndJournal();
    if (c != 0) closeFiles();
    return c;
}

// No checkpoint here: these files did not open properly, and what the journal holds is left for
// the next open.
void Table::closeFiles() {
    closeFd(dataFd_);
    closeFd(keyFd_);
    closeFd(logFd_);
}

// Writes a fresh data file and key file under temporary names and renames them into place,
// the key file first: an interrupted CREATE leaves either the old data file or none.
int Table::create() {
    std::string dataPath = path(desc_.dataName), keyPath = path(desc_.keyName);
    std::string dataTmp = dataPath + ".NEW", keyTmp = keyPath + ".NEW";
    // One identity goes into both new files, so that neither can be paired with a file from
    // before.
    uid_ = newUid();

    std::vector<std::uint8_t> h(kPageSize, 0);
    std::memcpy(h.data(), kDataMagic, 8);
    st32(h.data() + 8, 1);
    st16(h.data() + 12, recLen_);
    st16(h.data() + 14, slotSize_);
    st16(h.data() + 16, static_cast<std::uint32_t>(desc_.fields.size()));
    st16(h.data() + 18, keyLen_);
    st16(h.data() + 20, static_cast<std::uint32_t>(desc_.keyFields.size()));
    st64(h.data() + 24, uid_);
    // Each field takes 32 bytes: name, type, offset, width and digits; the numbers of the key
    // fields follow the last one. The page was zeroed, so a name cut at 23 characters still ends
    // in a zero byte.
    std::uint8_t* l = h.data() + kLayoutOff;
    for (const FieldDesc& fd : desc_.fields) {
        std::strncpy(reinterpret_cast<char*>(l), fd.name, 23);
        l[24] = static_cast<std::uint8_t>(fd.type);
        st16(l + 26, fd.offset);
        st16(l + 28, fd.width);
        st16(l + 30, fd.digits);
        l += 32;
    }
    for (std::uint8_t k : desc_.keyFields) *l++ = k;
    // The same two ranges as in openDataAndJournal; the counters written next lie outside them.
    std::uint32_t c = crc32c(h.data(), 32);
    st32(h.data() + 32, crc32c(h.data() + kLayoutOff, kPageSize - kLayoutOff, c));
    encodeDataMut(h.data() + kDataMut, 0, 0, 0, 0);

    // An empty tree is a header and one leaf with no entries, which is page 1 and the root, hence
    // height 1 and two pages.
    std::vector<std::uint8_t> k(2 * kPageSize, 0);
    encodeKeyHdr(k.data(), keyLen_, uid_, 1, 1, 2, 0, 0);
    std::uint8_t* leaf = k.data() + kPageSize;
    leaf[4] = kLeaf;
    st32(leaf, pageSum(leaf));

    auto writeFile = [&](const std::string& p, const std::vector<std::uint8_t>& bytes,
                         bool keyFile) -> int {
        int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return openCode(errno);
        // A file that could not be written completely is closed and removed before the failure
        // goes on.
        try {
            writeAt(fd, bytes.data(), bytes.size(), 0, keyFile);
            if (sync_) syncFd(fd, keyFile);
        } catch (...) {
            ::close(fd);
            ::unlink(p.c_str());
            throw;
        }
        ::close(fd);
        return 0;
    };
    int e = writeFile(keyTmp, k, true);
    if (e == 0) e = writeFile(dataTmp, h, false);
    if (e != 0) {
        // Kept before the unlink, which may set errno itself.
        int err = errno;
        ::unlink(keyTmp.c_str());
        // Too many open files and denied access go back to the caller as codes; other errors are
        // thrown.
        if (e == 4 || e == 5) return e;
        fail(e, err);
    }
    ::unlink(path(journalName(desc_).c_str()).c_str());
    if (::rename(keyTmp.c_str(), keyPath.c_str()) != 0) fail(openCode(errno), errno, true);
    if (::rename(dataTmp.c_str(), dataPath.c_str()) != 0) fail(openCode(errno), errno);
    // Without this the renames could be undone by a power failure.
    if (sync_) syncDir(dir_);
    // Opening the new files goes through the usual checks and sets up the table's state; since
    // they were just written, a refusal counts as a failure.
    int r = open();
    if (r != 0) fail(r, 0, r == 38 || r == 46);
    return 0;
}

// ---- data slots -------------------------------------------------------------------------

bool Table::slotValid(const std::uint8_t* s) const {
    // Status 1 is a live record and 2 a deleted slot. The checksum covers the status byte too, so
    // a changed status is noticed.
    return (s[0] == 1 || s[0] == 2) && crc32c(s, recLen_ + 1) == ld32(s + recLen_ + 1);
}

// The slot of a record number (1..maxRecno), checked.  Sequential reads go through the read
// window, which is refilled in the direction of travel.
const std::uint8_t* Table::slotSlow(std::uint32_t recno, bool sequential, bool forward) {
    liveStamp_ = ~0ull;  // the slot liveAfter found may be overwritten below
    if (sequential && winCap_ > 1) {
        // Going forward the window starts at the wanted slot, going backward it ends there. With
        // 156 slots, a backward read of record 200 loads 45-200; near the start of the file the
        // window begins at 1.
        std::uint32_t first = recno;
        if (!forward) first = recno > winCap_ ? recno - winCap_ + 1 : 1;
        std::uint32_t count = std::min(winCap_, maxRecno_ - first + 1);
        std::size_t bytes = static_cast<std::size_t>(count) * slotSize_;
        // The window counts as empty until its new contents have been read and checked, so a
        // failure below leaves no unchecked slots to be handed out.
        winCount_ = 0;
        winBase_ = nullptr;
        if (win_.size() < bytes) win_.resize(bytes);
        if (readAt(dataFd_, win_.data(), bytes, slotOffset(first), false) != bytes) badData();
        winBase_ = win_.data();
        std::uint32_t i = 0;
        // Checks four slots at a time with the parallel checksum; the loop after it takes the up
        // to three left over.
        for (; i + 4 <= count; i += 4) {
            const std::uint8_t* p[4];
            std::uint32_t c[4];
            for (int k = 0; k < 4; ++k)
                p[k] = winBase_ +
                       static_cast<std::size_t>(i + static_cast<std::uint32_t>(k)) * slotSize_;
            crc32c4(p, recLen_ + 1, c);
            for (int k = 0; k < 4; ++k)
                if ((p[k][0] != 1 && p[k][0] != 2) || c[k] != ld32(p[k] + recLen_ + 1)) badData();
        }
        for (; i < count; ++i)
            if (!slotValid(winBase_ + static_cast<std::size_t>(i) * slotSize_)) badData();
        // Set last: from here on, reads inside the window take slots without checking them again.
        winFirst_ = first;
        winCount_ = count;
        return winBase_ + static_cast<std::size_t>(recno - first) * slotSize_;
    }
    std::uint64_t off = slotOffset(recno);
    auto b = static_cast<std::uint32_t>(off / kPageSize);
    std::uint32_t in = static_cast<std::uint32_t>(off % kPageSize);
    const std::uint8_t* s;
    // Blocks are cached for reads that walk the file (key order often follows record
    // order); a lone read elsewhere takes just its slot.
    bool near =
        b == lastBlock_ || b == lastBlock_ + 1 || (b < dFrameOf_.size() && dFrameOf_[b] >= 0);
    // Remembered for the next call: a second read in this block or the one after it counts as near
    // and goes through the block cache.
    lastBlock_ = b;
    if (!near) {
        if (readAt(dataFd_, slotBuf_.data(), slotSize_, off, false) != slotSize_) badData();
        s = slotBuf_.data();
    } else if (in + slotSize_ <= kPageSize) {
        // The pointer leads into the cache itself, which is why a slot holds only until the next
        // read.
        s = dataBlock(b) + in;
    } else {
        // The slot crosses into the next block and is put together in the buffer: with 105-byte
        // slots and a start at byte 4050, 46 bytes come from the first block and 59 from the
        // second. The first part is copied before the second block is fetched, since that fetch
        // may evict the first.
        std::uint32_t first = kPageSize - in;
        std::memcpy(slotBuf_.data(), dataBlock(b) + in, first);
        std::memcpy(slotBuf_.data() + first, dataBlock(b + 1), slotSize_ - first);
        s = slotBuf_.data();
    }
    if (!slotValid(s)) badData();
    return s;
}

// Returns a block of the data file from the cache, reading it on a miss. The pointer holds until a
// later miss takes the frame.
const std::uint8_t* Table::dataBlock(std::uint32_t b) {
    if (b >= dFrameOf_.size()) dFrameOf_.resize(static_cast<std::size_t>(b) + 1024, -1);
    std::int32_t f = dFrameOf_[b];
    if (f >= 0) {
        dRef_[static_cast<std::uint32_t>(f)] = 1;
        return dData_[static_cast<std::uint32_t>(f)];
    }
    std::uint32_t nf;
    if (dData_.size() < dMax_) {
        // Frames are allocated 64 at a time and the chunks do not move, so pointers to earlier
        // frames stay good while the cache grows.
        if (dData_.size() % 64 == 0) dChunks_.emplace_back(new std::uint8_t[64 * kPageSize]);
        nf = static_cast<std::uint32_t>(dData_.size());
        dData_.push_back(dChunks_.back().get() + (nf % 64) * kPageSize);
        dBlock_.push_back(0);
        dRef_.push_back(0);
    } else {
        auto n = static_cast<std::uint32_t>(dData_.size());
        // Clock eviction: a frame used since the hand last passed is spared once and its mark
        // cleared, so the search ends after one round at the latest.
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
    // The last block of the file may be short; the rest is zeroed so that nothing from the frame's
    // former block remains.
    std::memset(d + got, 0, kPageSize - got);
    dBlock_[nf] = b;
    dRef_[nf] = 1;
    // Entered after the read, so that a failed read does not leave the block marked as cached.
    dFrameOf_[b] = static_cast<std::int32_t>(nf);
    return d;
}

// Keeps cached data blocks equal to the file after a write.
void Table::patchDataCache(std::uint64_t off, const std::uint8_t* src, std::uint32_t len) {
    while (len > 0) {
        auto b = static_cast<std::uint32_t>(off / kPageSize);
        std::uint32_t in = static_cast<std::uint32_t>(off % kPageSize);
        std::uint32_t n = std::min(len, kPageSize - in);
        // A block that is not cached needs nothing, as a later miss reads it from the file.
        if (b < dFrameOf_.size() && dFrameOf_[b] >= 0)
            std::memcpy(dData_[static_cast<std::uint32_t>(dFrameOf_[b])] + in, src, n);
        off += n;
        src += n;
        len -= n;
    }
}

// The payload is the record's image for a live slot, or the four-byte link to the next deleted
// slot; the rest of a deleted slot is zeroed. The slot is only collected here and reaches the file
// in commit.
void Table::writeSlot(std::uint32_t recno, std::uint8_t status, const std::uint8_t* payload) {
    std::uint8_t* s = slotOut_.data();
    s[0] = status;
    if (status == 1) {
        std::memcpy(s + 1, payload, recLen_);
    } else {
        std::memset(s + 1, 0, recLen_);
        std::memcpy(s + 1, payload, 4);
    }
    st32(s + 1 + recLen_, crc32c(s, recLen_ + 1));
    dataWrite(slotOffset(recno), s, slotSize_);
    // The window is brought up to date at once, because reads inside it do not go back to the
    // file.
    if (winCount_ > 0 && recno >= winFirst_ && recno < winFirst_ + winCount_)
        std::memcpy(win_.data() + static_cast<std::size_t>(recno - winFirst_) * slotSize_, s,
                    slotSize_);
}

// Takes the head of the chain of deleted slots, or else the next number after the last slot. The
// caller must write the slot in the same write.
std::uint32_t Table::allocSlot() {
    if (freeHead_ != 0) {
        std::uint32_t r = freeHead_;
        const std::uint8_t* s = slot(r, false, true);
        std::uint32_t next = ld32(s + 1);
        // The head must really be deleted, its link must lie within the file, and the link must be
        // 0 exactly when this is the last deleted slot. Otherwise a damaged chain could hand out a
        // slot in use.
        if (s[0] != 2 || next > maxRecno_ || freeCount_ == 0 || (next == 0) != (freeCount_ == 1))
            badData();
        freeHead_ = next;
        --freeCount_;
        return r;
    }
    if (maxRecno_ >= kMaxRecno) fail(49);
    return ++maxRecno_;
}

void Table::buffer(double fraction) {
    // Written this way round, the test also turns a value that is not a number into 0.
    if (!(fraction > 0)) fraction = 0;
    if (fraction > 1) fraction = 1;
    double want = fraction * static_cast<double>(maxRecno_) * slotSize_;
    // The window is kept between 64 KiB and 1 MiB: a quarter of 100000 slots of 105 bytes would be
    // 2625000 bytes, which is cut to 1 MiB, or 9986 slots.
    double bytes = std::clamp(want, 65536.0, 1024.0 * 1024);
    winCap_ = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(bytes / slotSize_));
    buffered_ = true;
}

void Table::unbuffer() {
    winCap_ = std::max<std::uint32_t>(1, 16384 / slotSize_);
    // The window's memory is given back below, so it must not be used again; the swap is what
    // frees it, as clear would keep the capacity.
    winCount_ = 0;
    liveStamp_ = ~0ull;
    std::vector<std::uint8_t>().swap(win_);
    buffered_ = false;
}

// ---- page cache -------------------------------------------------------------------------

std::uint32_t Table::frameFor(std::uint32_t pgno) {
    std::uint32_t f;
    if (frames_.size() < maxFrames_) {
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
            // Pages changed by the write in progress exist only in their frames, so they stay.
            // Unpinned pages match the file and can be dropped without being written back.
            if (fr.pinned) {
                // After three full rounds in which just pinned frames are left, the write is too
                // big for the cache and fails with 8.
                if (spins > 3 * frames_.size()) fail(8);
                continue;
            }
            // From the third round on the use mark no longer spares a frame.
            if (fr.ref && spins < 2 * frames_.size()) {
                fr.ref = false;
                continue;
            }
            f = at;
            break;
        }
        // A frame whose load failed is not in use, and its old page number must not clear another
        // entry.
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

// Checks a page once, when it is read from the file. The tree code then relies on counts that fit
// the page, page numbers in range and rising keys.
void Table::verifyPage(const std::uint8_t* p) const {
    if (pageSum(p) != ld32(p)) badKey();
    std::uint8_t t = ptype(p);
    std::uint32_t n = pcount(p);
    if (t == kLeaf) {
        if (plevel(p) != 0 || n > leafCap_ || pnext(p) >= pageCount_ || pprev(p) >= pageCount_)
            badKey();
        // Keys have to rise strictly, which also refuses duplicates.
        for (std::uint32_t i = 1; i < n; ++i)
            if (!keyLess(p + kPageHdr + (i - 1) * esz_, p + kPageHdr + i * esz_, keyLen_)) badKey();
    } else if (t == kInternal) {
        if (plevel(p) == 0 || plevel(p) >= kMaxHeight || n > intCap_) badKey();
        // An internal page with n keys has n + 1 children, the first of them stored before the
        // entries.
        for (std::uint32_t i = 0; i <= n; ++i) {
            std::uint32_t c =
                i == 0 ? ld32(p + kPageHdr) : ld32(p + kPageHdr + 4 + (i - 1) * esz_ + keyLen_);
            if (c == 0 || c >= pageCount_) badKey();
        }
        for (std::uint32_t i = 1; i < n; ++i)
            if (std::memcmp(p + kPageHdr + 4 + (i - 1) * esz_, p + kPageHdr + 4 + i * esz_,
                            keyLen_) >= 0)
                badKey();
    } else if (t == kFree) {
        if (pnext(p) >= pageCount_) badKey();
    } else {
        badKey();
    }
}

std::uint8_t* Table::page(std::uint32_t pgno) {
    // Page 0 is the file header and never part of the tree, so a zero link ends up here as damage.
    if (pgno == 0 || pgno >= pageCount_) badKey();
    std::int32_t f = frameOf_[pgno];
    if (f >= 0) {
        frames_[static_cast<std::uint32_t>(f)].ref = true;
        return frames_[static_cast<std::uint32_t>(f)].data;
    }
    std::uint32_t nf = frameFor(pgno);
    std::uint8_t* d = frames_[nf].data;
    try {
        if (readAt(keyFd_, d, kPageSize, static_cast<std::uint64_t>(pgno) * kPageSize, true) !=
            kPageSize)
            badKey();
        verifyPage(d);
    } catch (...) {
        // frameFor has already entered the page, so a failed read or check must take it out, or
        // the next call would hand out the bad contents.
        frames_[nf].used = false;
        frameOf_[pgno] = -1;
        throw;
    }
    return d;
}

// A page of the tree at the expected level (0 = leaf).
std::uint8_t* Table::expect(std::uint32_t pgno, int level) {
    std::uint8_t* p = page(pgno);
    // Comparing the level on each step down means that a damaged child pointer cannot lead in a
    // circle.
    if (plevel(p) != level || ptype(p) != (level == 0 ? kLeaf : kInternal)) badKey();
    return p;
}

// Returns a page that is about to be changed. The first call in a write pins it and keeps a copy,
// from which commit finds the changed bytes; later calls just return it.
std::uint8_t* Table::wpage(std::uint32_t pgno) {
    std::uint8_t* p = page(pgno);
    Frame& fr = frames_[static_cast<std::uint32_t>(frameOf_[pgno])];
    if (!fr.pinned) {
        fr.pinned = true;
        // The copies lie in the same order as touched_, so the position there also finds the copy.
        fr.before = static_cast<std::uint32_t>(touched_.size());
        std::size_t need = (touched_.size() + 1) * kPageSize;
        if (beforeImages_.size() < need) beforeImages_.resize(need);
        std::memcpy(beforeImages_.data() + static_cast<std::size_t>(fr.before) * kPageSize, p,
                    kPageSize);
        touched_.push_back(static_cast<std::uint32_t>(frameOf_[pgno]));
    }
    return p;
}

// Takes the head of the free chain, or adds a page to the end of the file. Either way the page is
// pinned and comes back zeroed but for its type and level.
std::uint32_t Table::newPage(std::uint8_t type, std::uint8_t level) {
    std::uint8_t* p;
    std::uint32_t pg;
    if (freePages_ != 0) {
        pg = freePages_;
        p = wpage(pg);
        if (ptype(p) != kFree) badKey();
        freePages_ = pnext(p);
    } else {
        if (pageCount_ >= 0x7FFFFFFFu) fail(49, 0, true);
        pg = pageCount_++;
        // The place for the new page has to exist before frameFor fills it in.
        frameOf_.push_back(-1);
        std::uint32_t f = frameFor(pg);
        Frame& fr = frames_[f];
        std::memset(fr.data, 0, kPageSize);
        fr.pinned = true;
        // A fresh page has no earlier contents in the file to compare with, so commit journals it
        // whole.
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
    p[4] = type;
    p[5] = level;
    return pg;
}

// Puts the page at the head of the free chain, with the link where pnext reads it. The contents
// are wiped, so callers must first take what they still need.
void Table::freePage(std::uint32_t pgno) {
    std::uint8_t* p = wpage(pgno);
    std::memset(p, 0, kPageSize);
    p[4] = kFree;
    st32(p + 8, freePages_);
    freePages_ = pgno;
}

// ---- key tree ---------------------------------------------------------------------------

namespace {
struct Node {  // views of a tree page
    std::uint8_t* p;
    std::uint32_t kl, esz;
    std::uint8_t* lkey(std::uint32_t i) const { return p + kPageHdr + i * esz; }
    std::uint32_t lrec(std::uint32_t i) const { return ld32(lkey(i) + kl); }
    std::uint8_t* ient(std::uint32_t j) const { return p + kPageHdr + 4 + j * esz; }
    // Child 0 stands alone after the page header, child i behind key i - 1. So key j separates
    // child j from child j + 1.
    std::uint32_t ichild(std::uint32_t i) const {
        return i == 0 ? ld32(p + kPageHdr) : ld32(ient(i - 1) + kl);
    }
    std::uint32_t count() const { return pcount(p); }
    void setCount(std::uint32_t n) const { st16(p + 6, n); }
    // First leaf slot whose key is not below `key`.
    std::uint32_t lowerBound(const std::uint8_t* key) const {
        std::uint32_t lo = 0, hi = count();
        while (lo < hi) {
            std::uint32_t mid = (lo + hi) / 2;
            if (std::memcmp(lkey(mid), key, kl) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
    // Number of separators not above `key`: the child to descend into.
    std::uint32_t childFor(const std::uint8_t* key) const {
        // A key equal to a separator belongs to its right: with separators 10 and 20, key 5 gives
        // child 0, key 10 child 1 and key 25 child 2.
        std::uint32_t lo = 0, hi = count();
        while (lo < hi) {
            std::uint32_t mid = (lo + hi) / 2;
            if (std::memcmp(ient(mid), key, kl) <= 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
};
}  // namespace

// Walks from the root to the leaf where the key belongs. The path keeps each internal page and the
// child taken, root first, so path[depth - 1] is the leaf's parent; splits and removals climb back
// along it.
std::uint32_t Table::descend(const std::uint8_t* key, PathEnt* path, int& depth) {
    std::uint32_t pg = root_;
    depth = 0;
    for (int level = static_cast<int>(height_) - 1; level > 0; --level) {
        Node n{expect(pg, level), keyLen_, esz_};
        std::uint32_t idx = n.childFor(key);
        path[depth++] = {pg, idx};
        pg = n.ichild(idx);
    }
    expect(pg, 0);
    return pg;
}

// Copies the key and record number out of the page, so the iterator survives the page's eviction.
// The version stamp tells later whether leaf and slot still name the same entry.
Iter Table::kFill(std::uint32_t leaf, std::uint32_t slot, const std::uint8_t* p) {
    Iter it;
    it.valid = true;
    it.leaf = leaf;
    it.slot = slot;
    it.version = treeVersion_;
    const std::uint8_t* e = p + kPageHdr + slot * esz_;
    std::memcpy(it.key, e, keyLen_);
    it.recno = ld32(e + keyLen_);
    return it;
}

// The first entry of the leaves after `leaf`; keys must keep rising across leaves, which also
// keeps a damaged sibling chain from looping.
Iter Table::kForward(std::uint32_t leaf, const std::uint8_t* lastKey) {
    std::uint32_t from = leaf;
    std::uint32_t pg = pnext(page(leaf));
    for (std::uint32_t steps = 0; pg != 0; ++steps) {
        // A chain cannot have more leaves than the file has pages, so a circle of empty leaves
        // ends here.
        if (steps > pageCount_) badKey();
        std::uint8_t* p = expect(pg, 0);
        // Each leaf must point back to the one just left; otherwise the two directions would
        // disagree.
        if (pprev(p) != from) badKey();
        if (pcount(p) > 0) {
            if (lastKey && std::memcmp(p + kPageHdr, lastKey, keyLen_) <= 0) badKey();
            return kFill(pg, 0, p);
        }
        from = pg;
        pg = pnext(p);
    }
    return {};
}

// The mirror of kForward: the last entry of the leaves before `leaf`, with keys that must keep
// falling.
Iter Table::kBackward(std::uint32_t leaf, const std::uint8_t* firstKey) {
    std::uint32_t from = leaf;
    std::uint32_t pg = pprev(page(leaf));
    for (std::uint32_t steps = 0; pg != 0; ++steps) {
        if (steps > pageCount_) badKey();
        std::uint8_t* p = expect(pg, 0);
        if (pnext(p) != from) badKey();
        std::uint32_t n = pcount(p);
        if (n > 0) {
            if (firstKey && std::memcmp(p + kPageHdr + (n - 1) * esz_, firstKey, keyLen_) >= 0)
                badKey();
            return kFill(pg, n - 1, p);
        }
        from = pg;
        pg = pprev(p);
    }
    return {};
}

// Finds the first entry whose key is not below `key`. The leaf may hold only smaller keys, and
// then the answer is in a later one: with leaves 10, 20 and 30, 40, key 25 ends in the first leaf
// and gives 30.
Iter Table::kSeek(const std::uint8_t* key) {
    PathEnt path[kMaxHeight];
    int depth;
    std::uint32_t leaf = descend(key, path, depth);
    Node n{page(leaf), keyLen_, esz_};
    std::uint32_t s = n.lowerBound(key);
    if (s < n.count()) return kFill(leaf, s, n.p);
    return kForward(leaf, n.count() ? n.lkey(n.count() - 1) : nullptr);
}

Iter Table::kFirst() {
    std::uint32_t pg = root_;
    for (int level = static_cast<int>(height_) - 1; level > 0; --level)
        pg = Node{expect(pg, level), keyLen_, esz_}.ichild(0);
    std::uint8_t* p = expect(pg, 0);
    if (pcount(p) > 0) return kFill(pg, 0, p);
    return kForward(pg, nullptr);
}

// Follows the last child at each level; child numbers run from 0 to count, so that is
// ichild(count).
Iter Table::kLast() {
    std::uint32_t pg = root_;
    for (int level = static_cast<int>(height_) - 1; level > 0; --level) {
        Node n{expect(pg, level), keyLen_, esz_};
        pg = n.ichild(n.count());
    }
    std::uint8_t* p = expect(pg, 0);
    if (pcount(p) > 0) return kFill(pg, pcount(p) - 1, p);
    return kBackward(pg, nullptr);
}

Iter Table::kNext(const Iter& it) {
    if (!fresh(it)) {
        Iter s = kSeek(it.key);
        // The tree changed since the iterator was made. If its key is gone, the seek has already
        // found the entry after it; if it is still there, one step more is needed.
        if (!s.valid || std::memcmp(s.key, it.key, keyLen_) != 0) return s;
        return kNext(s);
    }
    std::uint8_t* p = expect(it.leaf, 0);
    if (it.slot + 1 < pcount(p)) return kFill(it.leaf, it.slot + 1, p);
    return kForward(it.leaf, it.key);
}

Iter Table::kPrev(const Iter& it) {
    if (!fresh(it)) {
        Iter s = kSeek(it.key);
        // Whether or not the key is still there, the entry before the one found is the right one.
        // When no key is as high, the last entry precedes it.
        return s.valid ? kPrev(s) : kLast();
    }
    std::uint8_t* p = expect(it.leaf, 0);
    if (it.slot > 0) return kFill(it.leaf, it.slot - 1, p);
    return kBackward(it.leaf, it.key);
}

// Adds an entry, splitting full pages upward as needed. The caller has made sure the key is new,
// so meeting it here counts as a damaged key file.
void Table::kInsert(const std::uint8_t* key, std::uint32_t recno) {
    PathEnt path[kMaxHeight];
    int depth;
    std::uint32_t leaf = descend(key, path, depth);
    Node n{wpage(leaf), keyLen_, esz_};
    std::uint32_t cnt = n.count();
    std::uint32_t s = n.lowerBound(key);
    if (s < cnt && std::memcmp(n.lkey(s), key, keyLen_) == 0) badKey();
    auto put = [&](const Node& t, std::uint32_t at, std::uint32_t c) {
        // Entries from the insertion point on move up by one to keep the keys in order.
        std::memmove(t.lkey(at + 1), t.lkey(at), (c - at) * esz_);
        std::memcpy(t.lkey(at), key, keyLen_);
        st32(t.lkey(at) + keyLen_, recno);
        t.setCount(c + 1);
    };
    if (cnt < leafCap_) {
        put(n, s, cnt);
        return;
    }
    // Split; appending at the right edge leaves the left leaf full.
    std::uint32_t split = (s == cnt && pnext(n.p) == 0) ? cnt : (cnt + 1) / 2;
    // n stays usable across this call, since its page is pinned and its frame cannot be reused.
    std::uint32_t rpg = newPage(kLeaf, 0);
    Node r{page(rpg), keyLen_, esz_};
    // With 204 entries and an insertion in the middle, 102 stay and 102 move. When appending at
    // the right edge none move, and the new entry becomes the only one in the new leaf.
    std::memcpy(r.lkey(0), n.lkey(split), (cnt - split) * esz_);
    r.setCount(cnt - split);
    n.setCount(split);
    if (s < split)
        put(n, s, split);
    else
        put(r, s - split, cnt - split);
    // Links the new leaf in between the old one and its right neighbour, in both directions, since
    // kForward and kBackward check that the two agree.
    std::uint32_t next = pnext(n.p);
    st32(r.p + 8, next);
    st32(r.p + 12, leaf);
    st32(n.p + 8, rpg);
    if (next != 0) {
        std::uint8_t* q = wpage(next);
        if (ptype(q) != kLeaf) badKey();
        st32(q + 12, rpg);
    }
    // Taken after the insertion, because the new key may itself be the first of the right leaf.
    std::uint8_t sep[kMaxKey];
    std::memcpy(sep, r.lkey(0), keyLen_);
    kInsertParent(path, depth - 1, sep, rpg);
}

// Enters a new right sibling in the parent at depth d, directly after the child that was split. A
// depth below 0 means that the root itself was split.
void Table::kInsertParent(PathEnt* path, int d, const std::uint8_t* key, std::uint32_t child) {
    if (d < 0) {
        if (height_ >= kMaxHeight) badKey();
        // Levels count from 0 at the leaves, so the old height is the new root's level. The old
        // root becomes its first child.
        std::uint32_t npg = newPage(kInternal, static_cast<std::uint8_t>(height_));
        Node r{page(npg), keyLen_, esz_};
        st32(r.p + kPageHdr, root_);
        std::memcpy(r.ient(0), key, keyLen_);
        st32(r.ient(0) + keyLen_, child);
        r.setCount(1);
        root_ = npg;
        ++height_;
        return;
    }
    std::uint32_t pg = path[d].pg, idx = path[d].idx;
    Node n{wpage(pg), keyLen_, esz_};
    std::uint32_t cnt = n.count();
    if (cnt < intCap_) {
        std::memmove(n.ient(idx + 1), n.ient(idx), (cnt - idx) * esz_);
        std::memcpy(n.ient(idx), key, keyLen_);
        st32(n.ient(idx) + keyLen_, child);
        n.setCount(cnt + 1);
        return;
    }
    // The page is full, so its entries and the new one are laid out in order in scratch_ and
    // divided from there.
    std::uint8_t* tmp = scratch_.data();
    std::memcpy(tmp, n.ient(0), idx * esz_);
    std::memcpy(tmp + idx * esz_, key, keyLen_);
    st32(tmp + idx * esz_ + keyLen_, child);
    std::memcpy(tmp + (idx + 1) * esz_, n.ient(idx), (cnt - idx) * esz_);
    std::uint32_t total = cnt + 1;
    // The middle entry moves up and stays in neither half. Of 204 entries, 102 stay left, one goes
    // up and 101 go right; when appending, the left page stays full and the right one starts with
    // a child and no key.
    std::uint32_t mid = idx == cnt ? cnt : total / 2;
    std::uint32_t rpg = newPage(kInternal, plevel(n.p));
    Node r{page(rpg), keyLen_, esz_};
    std::memcpy(n.ient(0), tmp, mid * esz_);
    n.setCount(mid);
    // The child belonging to the key that moves up becomes the right page's first child.
    st32(r.p + kPageHdr, ld32(tmp + mid * esz_ + keyLen_));
    std::memcpy(r.ient(0), tmp + (mid + 1) * esz_, (total - mid - 1) * esz_);
    r.setCount(total - mid - 1);
    // Copied to the stack, because the call below may split the parent as well and reuse scratch_.
    std::uint8_t up[kMaxKey];
    std::memcpy(up, tmp + mid * esz_, keyLen_);
    kInsertParent(path, d - 1, up, rpg);
}

// Removes an entry that must exist. Pages are not merged when they become sparse; a leaf stays
// until its last entry goes.
void Table::kDelete(const std::uint8_t* key) {
    PathEnt path[kMaxHeight];
    int depth;
    std::uint32_t leaf = descend(key, path, depth);
    Node n{wpage(leaf), keyLen_, esz_};
    std::uint32_t cnt = n.count();
    std::uint32_t s = n.lowerBound(key);
    if (s >= cnt || std::memcmp(n.lkey(s), key, keyLen_) != 0) badKey();
    std::memmove(n.lkey(s), n.lkey(s + 1), (cnt - s - 1) * esz_);
    n.setCount(cnt - 1);
    // A leaf that is itself the root may be empty: that is the empty tree.
    if (cnt - 1 > 0 || depth == 0) return;
    // An empty leaf leaves the tree.
    std::uint32_t prev = pprev(n.p), next = pnext(n.p);
    if (prev != 0) {
        std::uint8_t* q = wpage(prev);
        if (ptype(q) != kLeaf) badKey();
        st32(q + 8, next);
    }
    if (next != 0) {
        std::uint8_t* q = wpage(next);
        if (ptype(q) != kLeaf) badKey();
        st32(q + 12, prev);
    }
    freePage(leaf);
    kRemoveChild(path, depth - 1);
}

// Takes the child at path[d] out of its parent, which may in turn vanish.
void Table::kRemoveChild(PathEnt* path, int d) {
    std::uint32_t pg = path[d].pg, idx = path[d].idx;
    Node n{wpage(pg), keyLen_, esz_};
    std::uint32_t cnt = n.count();
    // Without keys the page had just this one child, so it goes too. At the top this means that no
    // entries are left, and an empty leaf becomes the root.
    if (cnt == 0) {
        freePage(pg);
        if (d == 0) {
            root_ = newPage(kLeaf, 0);
            height_ = 1;
            return;
        }
        kRemoveChild(path, d - 1);
        return;
    }
    // The first child has no key of its own, so the second takes its place and the key between
    // them goes. For any other child, the entry with its key is dropped: from A, k0, B, k1, C,
    // removing A leaves B, k1, C and removing B leaves A, k1, C.
    if (idx == 0) {
        st32(n.p + kPageHdr, n.ichild(1));
        std::memmove(n.ient(0), n.ient(1), (cnt - 1) * esz_);
    } else {
        std::memmove(n.ient(idx - 1), n.ient(idx), (cnt - idx) * esz_);
    }
    n.setCount(cnt - 1);
    if (d != 0) return;
    // A root with a single child adds nothing but a level. The loop repeats because the child may
    // also be an internal page without keys.
    while (height_ > 1) {
        Node r{expect(root_, static_cast<int>(height_) - 1), keyLen_, esz_};
        if (r.count() != 0) break;
        std::uint32_t old = root_;
        // The child is read before the old root is wiped.
        root_ = r.ichild(0);
        --height_;
        freePage(old);
    }
}

// ---- writes -----------------------------------------------------------------------------

void Table::begin() {
    inTxn_ = true;
    touched_.clear();
    dataRanges_.clear();
    dataBytes_.clear();
    ++treeVersion_;
    ++dataVersion_;
}

void Table::dataWrite(std::uint64_t off, const std::uint8_t* src, std::uint32_t len) {
    // The position in dataBytes_ is kept and not a pointer, since the buffer may move as it grows.
    dataRanges_.push_back({off, len, static_cast<std::uint32_t>(dataBytes_.size())});
    dataBytes_.insert(dataBytes_.end(), src, src + len);
}

// Journals the write as one checksummed entry (forced to the disk when syncing), then
// applies it to the files.  A crash before the entry is complete loses the write; after,
// the next open applies it again.
void Table::commit() {
    runs_.clear();
    for (std::uint32_t f : touched_) {
        Frame& fr = frames_[f];
        std::uint8_t* p = fr.data;
        // The checksum is set before the comparison, so it is journalled together with the bytes
        // it covers.
        st32(p, pageSum(p));
        if (fr.fresh || fr.pgno >= pagesOnDisk_) {
            runs_.push_back({f, 0, kPageSize});
            continue;
        }
        const std::uint8_t* b =
            beforeImages_.data() + static_cast<std::size_t>(fr.before) * kPageSize;
        // Compares the page with its copy eight bytes at a time. Changes close together become one
        // run, as each run costs 12 more bytes in the journal.
        std::uint32_t i = 0;
        while (i < kPageSize) {
            while (i < kPageSize && std::memcmp(p + i, b + i, 8) == 0) i += 8;
            if (i >= kPageSize) break;
            std::uint32_t start = i, end = i + 8;
            // Extend while changes are less than 32 bytes apart.
            for (std::uint32_t j = end; j < kPageSize; j += 8) {
                if (std::memcmp(p + j, b + j, 8) != 0)
                    end = j + 8;
                else if (j - end >= 32)
                    break;
            }
            runs_.push_back({f, start, end - start});
            i = end;
        }
    }
    std::uint8_t khdr[48], dmut[20];
    // The headers are built from the state after the write and take part in the same entry, so
    // that counts, root and free chains fit the pages and slots after a replay.
    encodeKeyHdr(khdr, keyLen_, uid_, root_, height_, pageCount_, freePages_, entryCount_);
    encodeDataMut(dmut, maxRecno_, liveCount_, freeHead_, freeCount_);
    bool keyHdrChanged = std::memcmp(khdr, keyHdrImg_, 48) != 0;
    bool dataHdrChanged = std::memcmp(dmut, dataMutImg_, 20) != 0;

    // Leaves room for the entry's head, which is filled in once the length is known.
    logBuf_.resize(16);
    auto entry = [&](std::uint8_t target, std::uint64_t off, const std::uint8_t* src,
                     std::uint32_t len) {
        std::size_t at = logBuf_.size();
        logBuf_.resize(at + 12 + len);
        // The pointer is taken after the resize, which may have moved the buffer.
        std::uint8_t* e = logBuf_.data() + at;
        e[0] = target;
        e[1] = 0;
        st16(e + 2, len);
        st64(e + 4, off);
        std::memcpy(e + 12, src, len);
    };
    for (const Run& r : runs_)
        entry(1, static_cast<std::uint64_t>(frames_[r.frame].pgno) * kPageSize + r.off,
              frames_[r.frame].data + r.off, r.len);
    if (keyHdrChanged) entry(1, 0, khdr, 48);
    if (dataHdrChanged) entry(0, kDataMut, dmut, 20);
    for (const DataRange& d : dataRanges_) entry(0, d.off, dataBytes_.data() + d.at, d.len);
    std::uint32_t bodyLen = static_cast<std::uint32_t>(logBuf_.size() - 16);
    std::uint8_t* h = logBuf_.data();
    st32(h, kRecMagic);
    st32(h + 4, logGen_);
    st32(h + 8, logSeq_);
    st32(h + 12, bodyLen);
    // The checksum covers head and changes, so the replay can tell an entry that was written
    // completely from one cut short.
    std::uint32_t c = crc32c(logBuf_.data(), logBuf_.size());
    std::uint8_t cb[4];
    st32(cb, c);
    logBuf_.insert(logBuf_.end(), cb, cb + 4);

    if (logEnd_ + logBuf_.size() > logAlloc_) growJournal(logEnd_ + logBuf_.size());
    writeAt(logFd_, logBuf_.data(), logBuf_.size(), logEnd_, false);
    // When syncing, the entry must be on the disk before either file is touched; otherwise a crash
    // could leave half a write with nothing to complete it from.
    if (sync_) syncFd(logFd_, false);
    logEnd_ += logBuf_.size();
    ++logSeq_;
    // Ends the process at once, with the entry journalled and neither file changed, so the next
    // open has to bring in the whole write from the journal.
    if (exitStage_ == 1) ::_exit(0);

    // One write per changed page, from its first to its last change.
    for (std::size_t i = 0; i < runs_.size();) {
        // The runs of one page stand next to each other in runs_, in rising order, so the last one
        // gives the end. The unchanged bytes between them are written again with the same values.
        std::uint32_t f = runs_[i].frame, from = runs_[i].off, to = runs_[i].off + runs_[i].len;
        for (++i; i < runs_.size() && runs_[i].frame == f; ++i) to = runs_[i].off + runs_[i].len;
        writeAt(keyFd_, frames_[f].data + from, to - from,
                static_cast<std::uint64_t>(frames_[f].pgno) * kPageSize + from, true);
    }
    // The two headers change with nearly every write; the journal holds them, and they reach
    // the files at the next checkpoint.
    if (keyHdrChanged) std::memcpy(keyHdrImg_, khdr, 48);
    if (dataHdrChanged) {
        patchDataCache(kDataMut, dmut, 20);
        std::memcpy(dataMutImg_, dmut, 20);
    }
    // Headers of an earlier write may still be waiting, so the flag is added to and not replaced.
    headersPending_ = headersPending_ || keyHdrChanged || dataHdrChanged;
    if (exitStage_ == 2) ::_exit(0);  // the key file written, the data file not
    for (const DataRange& d : dataRanges_) {
        writeAt(dataFd_, dataBytes_.data() + d.at, d.len, d.off, false);
        patchDataCache(d.off, dataBytes_.data() + d.at, d.len);
    }
    pagesOnDisk_ = pageCount_;
    // The pages now match the file, and their frames may be reused again.
    for (std::uint32_t f : touched_) {
        frames_[f].pinned = false;
        frames_[f].fresh = false;
    }
    touched_.clear();
    inTxn_ = false;
    // Raised a second time, so that an iterator made during the write does not count as current
    // either.
    ++treeVersion_;
    ++dataVersion_;
    if (logEnd_ > kCheckpointBytes) checkpoint();
}

// ---- sequences --------------------------------------------------------------------------

namespace {
// An iterator for record-number order. Number 0 makes an invalid one, which also serves as the
// place before the first record.
Iter recIter(std::uint32_t r) {
    Iter it;
    it.valid = r != 0;
    it.recno = r;
    return it;
}
}  // namespace

Iter Table::seqFirst() {
    return order_ == Order::Key ? kFirst() : seqNext(recIter(0));
}

Iter Table::seqLast() {
    if (order_ == Order::Key) return kLast();
    // Reads downward, so the window is refilled with the slots below; deleted slots are passed
    // over.
    for (std::uint32_t r = maxRecno_; r >= 1; --r)
        if (live(r, false)) return recIter(r);
    return {};
}

Iter Table::seqNext(const Iter& it) {
    if (order_ == Order::Key) return kNext(it);
    // The test for 0 ends the loop if the number after the iterator's wraps around.
    for (std::uint32_t r = it.recno + 1; r <= maxRecno_ && r != 0; ++r)
        if (live(r, true)) return recIter(r);
    return {};
}

Iter Table::seqPrev(const Iter& it) {
    if (order_ == Order::Key) return kPrev(it);
    // For number 0 the subtraction wraps and is cut to the last record, but the loop's second
    // condition then finds nothing. A number beyond the file starts at its last record.
    for (std::uint32_t r = std::min(it.recno - 1, maxRecno_); r >= 1 && it.recno != 0; --r)
        if (live(r, false)) return recIter(r);
    return {};
}

// The first record at or after the position, used when it is a gap: the record there counts if it
// is live, otherwise the next one.
Iter Table::seqSeek() {
    if (order_ == Order::Key) return kSeek(posKey_);
    if (posRecno_ >= 1 && posRecno_ <= maxRecno_ && live(posRecno_, true))
        return recIter(posRecno_);
    return seqNext(recIter(posRecno_));
}

// The entry at the current key. If that key is gone, this is the entry after it, so callers have
// to compare the key; only an exact match is remembered.
Iter Table::posIter() {
    if (order_ == Order::Record) return recIter(posRecno_);
    if (fresh(posIt_)) return posIt_;
    Iter s = kSeek(posKey_);
    if (s.valid && std::memcmp(s.key, posKey_, keyLen_) == 0) posIt_ = s;
    return s;
}

// The record a forward read would take, without moving. The result is kept for the current
// position and tree version, so asking for the end of the file and then reading costs one search.
Iter Table::nextCandidate() {
    if (nextStamp_ == posSerial_ && fresh(nextCache_) && nextCache_.version == treeVersion_)
        return nextCache_;
    Iter r;
    switch (kind_) {
        case PosKind::All:
        case PosKind::Start:
            r = seqFirst();
            break;
        case PosKind::Gap:
            r = seqSeek();
            break;
        case PosKind::At: {
            if (order_ == Order::Record) {
                r = seqNext(recIter(posRecno_));
                break;
            }
            Iter it = posIter();
            // When the current record's key no longer exists, the entry found is already the next
            // one, and a further step would miss it.
            r = (it.valid && std::memcmp(it.key, posKey_, keyLen_) == 0) ? kNext(it) : it;
            break;
        }
    }
    nextCache_ = r;
    // Iterators in record-number order do not come from the tree and have no version yet, so it is
    // set here for the check at the top.
    if (order_ == Order::Record) nextCache_.version = treeVersion_;
    nextStamp_ = posSerial_;
    return r;
}

// The record a backward read would take. With no position set yet that is the last one, and before
// the start there is none.
Iter Table::prevCandidate() {
    switch (kind_) {
        case PosKind::All:
            return seqLast();
        case PosKind::Start:
            return {};
        case PosKind::Gap:
        case PosKind::At: {
            if (order_ == Order::Record) return seqPrev(recIter(posRecno_));
            Iter it = kind_ == PosKind::At ? posIter() : kSeek(posKey_);
            // A search finds the first key not below the position, so the one before it is wanted
            // in a gap too. If no key is that high, it is the last.
            return it.valid ? kPrev(it) : kLast();
        }
    }
    return {};
}

// Makes the iterator's record the current position. The new serial number drops the remembered
// next record.
void Table::moveTo(const Iter& it) {
    kind_ = PosKind::At;
    std::memcpy(posKey_, it.key, kMaxKey);
    posRecno_ = it.recno;
    posIt_ = it;
    ++posSerial_;
    setFresh_ = false;
}

// Puts the position between records: a forward read takes the first record at or after the place,
// a backward read the one before it.
void Table::gapAt(const std::uint8_t* key, std::uint32_t recno) {
    kind_ = PosKind::Gap;
    std::memcpy(posKey_, key, kMaxKey);
    posRecno_ = recno;
    posIt_ = {};
    ++posSerial_;
    setFresh_ = false;
}

// The record an iterator names, checked against the key entry in key order; the pointer
// holds until the next read of the file.
const std::uint8_t* Table::readRecord(const Iter& it) {
    if (it.recno == 0 || it.recno > maxRecno_) badKey();
    const std::uint8_t* s = slot(it.recno, order_ == Order::Record, true);
    if (order_ == Order::Key) {
        std::uint8_t k[kMaxKey];
        // The key entry has to lead to a live record with the same key; a mismatch is reported
        // against the key file. In record-number order the search itself has already found the
        // slot live.
        if (s[0] != 1) badKey();
        buildKey(desc_, s + 1, k);
        if (std::memcmp(k, it.key, keyLen_) != 0) badKey();
    }
    // This is the record that put and del work on.
    current_ = it.recno;
    return s + 1;
}

int Table::readInto(const Iter& it, std::uint8_t* image) {
    std::memcpy(image, readRecord(it), recLen_);
    return 0;
}

void Table::setKey() {
    order_ = Order::Key;
    kind_ = PosKind::All;
    ++posSerial_;
    setFresh_ = true;
}

void Table::setKeyAt(const std::uint8_t* image) {
    order_ = Order::Key;
    // Zeroed, because gapAt copies the full kMaxKey bytes, and the key may be shorter.
    std::uint8_t k[kMaxKey] = {};
    buildKey(desc_, image, k);
    gapAt(k, 0);
    // Set after gapAt, which clears it.
    setFresh_ = true;
}

void Table::setRecords() {
    order_ = Order::Record;
    kind_ = PosKind::All;
    ++posSerial_;
    setFresh_ = true;
}

// The first live record number after r, 0 when none; for passes in record-number order.
std::uint32_t Table::liveAfterScan(std::uint32_t r) {
    std::uint32_t from = r;
    liveSlot_ = nullptr;
    for (++r; r <= maxRecno_ && r != 0; ++r) {
        const std::uint8_t* s = slot(r, true, true);
        if (s[0] == 1) {
            liveSlot_ = s;
            break;
        }
    }
    if (!liveSlot_) r = 0;
    // Stamped after the loop: slotSlow clears the stamp on each refill, and the slot found last is
    // the one that holds.
    liveStamp_ = posSerial_;
    liveVersion_ = treeVersion_;
    liveFrom_ = from;
    liveNext_ = r;
    return r;
}

// Returns 33 at the end and leaves the position as it was. The position moves only once the record
// has been read and checked.
int Table::nextInOrder(const std::uint8_t*& rec) {
    Iter c = nextCandidate();
    if (!c.valid) return 33;
    rec = readRecord(c);
    moveTo(c);
    return 0;
}

int Table::previous(const std::uint8_t*& rec) {
    Iter c = prevCandidate();
    if (!c.valid) return 33;
    rec = readRecord(c);
    moveTo(c);
    return 0;
}

// Moves by whole records without delivering one. The position ends on the last record passed, so
// with records 1-10 and the position at 2, skipping 3 ends at 5 and the next read gives 6.
void Table::skip(std::int32_t count) {
    if (count > 0) {
        Iter it = nextCandidate();
        if (!it.valid) return;
        for (std::int32_t i = 1; i < count; ++i) {
            Iter n = seqNext(it);
            // With fewer records left than asked for, the position ends on the last one.
            if (!n.valid) break;
            it = n;
        }
        moveTo(it);
    } else if (count < 0) {
        // Widened before negating, as the lowest 32-bit number has no positive counterpart.
        std::int64_t steps = -static_cast<std::int64_t>(count);
        Iter it;
        if (kind_ == PosKind::All) {
            // Counting back from the end: SKIP -n makes NEXT read the n-th record from the end.
            it = seqLast();
            if (!it.valid) return;
        } else {
            it = prevCandidate();
            if (!it.valid) {
                std::uint8_t none[kMaxKey] = {};
                gapAt(none, 0);
                kind_ = PosKind::Start;
                return;
            }
            // The record before the position counts as the first step: from 5, skipping -2 ends at
            // 3, and the next read gives 4.
            --steps;
        }
        for (; steps > 0; --steps) {
            // From an unset position with ten records, -3 starts at 10 and goes back three to 7,
            // so the next read gives 8, the third from the end.
            Iter p = seqPrev(it);
            if (!p.valid) {
                std::uint8_t none[kMaxKey] = {};
                gapAt(none, 0);
                // Set after gapAt, which would leave a gap: going back past the first record ends
                // before it, and the next read gives the first.
                kind_ = PosKind::Start;
                return;
            }
            it = p;
        }
        moveTo(it);
    }
}

bool Table::eofInOrder() {
    return !nextCandidate().valid;
}

bool Table::bof() {
    // Right after a SET the start of the file is not reported while there are live records, even
    // if no record lies before the place set.
    if (setFresh_ && liveCount_ > 0) return false;
    return !prevCandidate().valid;
}

// Reads the record whose key equals that of keyImage, 35 when there is none. The position moves to
// it in whichever order is set.
int Table::getByKey(const std::uint8_t* keyImage, std::uint8_t* image) {
    std::uint8_t k[kMaxKey] = {};
    buildKey(desc_, keyImage, k);
    Iter s = kSeek(k);
    if (!s.valid || std::memcmp(s.key, k, keyLen_) != 0) return 35;
    Order o = order_;
    // Switched for the read alone, so that readRecord checks the record against its key entry.
    order_ = Order::Key;
    readInto(s, image);
    order_ = o;
    moveTo(s);
    return 0;
}

// Numbers outside the file and deleted slots both give 35. The key is built from the record, so
// that reading on in key order works from here.
int Table::getByPointer(std::int32_t recno, std::uint8_t* image) {
    if (recno <= 0 || static_cast<std::uint32_t>(recno) > maxRecno_) return 35;
    auto r = static_cast<std::uint32_t>(recno);
    const std::uint8_t* s = slot(r, false, true);
    if (s[0] != 1) return 35;
    std::memcpy(image, s + 1, recLen_);
    Iter it = recIter(r);
    buildKey(desc_, s + 1, it.key);
    current_ = r;
    moveTo(it);
    return 0;
}

int Table::add(const std::uint8_t* image) {
    Iter it = recIter(0);
    buildKey(desc_, image, it.key);
    Iter s = kSeek(it.key);
    // A duplicate key is found before begin, so 40 is returned with nothing changed.
    if (s.valid && std::memcmp(s.key, it.key, keyLen_) == 0) return 40;
    begin();
    std::uint32_t r = allocSlot();
    writeSlot(r, 1, image);
    kInsert(it.key, r);
    // The counts have to change before commit, which writes them into the headers of the same
    // entry.
    ++liveCount_;
    ++entryCount_;
    commit();
    it.valid = true;
    it.recno = r;
    current_ = r;
    moveTo(it);
    return 0;
}

// Replaces the current record in its slot, so the record number stays the same even when the key
// changes; 33 means there is no current record.
int Table::put(const std::uint8_t* image) {
    if (current_ == 0) return 33;
    const std::uint8_t* old = slot(current_, false, true);
    if (old[0] != 1) badData();
    // The old key is copied out at once, since the pointer to the slot holds only until the next
    // read.
    std::uint8_t oldKey[kMaxKey] = {};
    buildKey(desc_, old + 1, oldKey);
    Iter it = recIter(current_);
    buildKey(desc_, image, it.key);
    bool moved = std::memcmp(oldKey, it.key, keyLen_) != 0;
    // Only a changed key can collide with another record; with the same key the search would find
    // the record itself.
    if (moved) {
        Iter s = kSeek(it.key);
        if (s.valid && std::memcmp(s.key, it.key, keyLen_) == 0) return 40;
    }
    begin();
    writeSlot(current_, 1, image);
    if (moved) {
        kDelete(oldKey);
        kInsert(it.key, current_);
    }
    commit();
    moveTo(it);
    return 0;
}

int Table::del() {
    if (current_ == 0) return 33;
    const std::uint8_t* old = slot(current_, false, true);
    if (old[0] != 1) badData();
    std::uint8_t key[kMaxKey] = {};
    buildKey(desc_, old + 1, key);
    begin();
    kDelete(key);
    // The slot gets the old head as its link and then becomes the head, so the slot deleted last
    // is used again first.
    std::uint8_t nx[4];
    st32(nx, freeHead_);
    writeSlot(current_, 2, nx);
    freeHead_ = current_;
    ++freeCount_;
    --liveCount_;
    --entryCount_;
    commit();
    // The position stays as a gap where the record was, so reading on in either direction finds
    // its former neighbours. With no current record left, a second delete gives 33.
    gapAt(key, current_);
    current_ = 0;
    return 0;
}

}  // namespace tv::store::detail
