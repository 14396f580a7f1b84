/*
 * Streams tar archives through libarchive and hashes bytes through Nettle, so callers see neither
 * library's types in use. Writing runs open, then begin and write for each entry, then finish;
 * reading runs open or openMemory, then next until it reports the end, with read taking the data
 * of the entry next has just returned. Each object owns its libarchive handle and frees it in its
 * destructor, while the descriptor stays the caller's. A failure stores its text in error_, which
 * later successes do not clear, so it is meaningful only straight after a failed call.
 */
#include "platform/archive/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <nettle/sha2.h>

#include <cstring>
#include <new>

namespace tv::archive {

namespace {

// The size of each write to the descriptor and of each read from it.
constexpr int kBlock = 1 << 20;

// Accepts a null handle and a missing library message; either way the text is then `what` alone,
// without a colon.
std::string reason(struct ::archive* a, const char* what) {
    const char* s = a ? archive_error_string(a) : nullptr;
    return s && *s ? std::string(what) + ": " + s : std::string(what);
}

// What went wrong reading, as libarchive says it.
std::string detail(struct ::archive* a) {
    const char* s = archive_error_string(a);
    return s && *s ? s : "not an archive of this kind";
}

}  // namespace

// ---- SHA-256 ---------------------------------------------------------------------------------

static_assert(sizeof(sha256_ctx) <= 128 && alignof(sha256_ctx) <= 8);

Sha256::Sha256() {
    // The context is built inside the raw state_ buffer, which keeps Nettle's header out of
    // archive.h; the static_assert above stops the build if the buffer is too small or misaligned
    // for it.
    sha256_init(new (state_) sha256_ctx);
}

void Sha256::update(const void* data, std::size_t n) {
    sha256_update(reinterpret_cast<sha256_ctx*>(state_), n, static_cast<const std::uint8_t*>(data));
}

std::string Sha256::hex() {
    std::uint8_t d[SHA256_DIGEST_SIZE];
    sha256_digest(reinterpret_cast<sha256_ctx*>(state_), sizeof d, d);  // starts over too
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : d) {
        // High half first: the byte 0xA3 adds "a" and then "3", so 32 bytes give 64 digits.
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// ---- Writer ----------------------------------------------------------------------------------

Writer::Writer() : a_(archive_write_new()), entry_(archive_entry_new()) {}

Writer::~Writer() {
    if (entry_) archive_entry_free(entry_);
    if (a_) archive_write_free(a_);  // after a failure: closes without finishing the stream
}

bool Writer::fail(const char* what) {
    error_ = reason(a_, what);
    return false;
}

bool Writer::open(int fd) {
    if (!a_ || !entry_) {
        error_ = "out of memory";
        return false;
    }
    // A last block of 1 byte means the end of the output is not padded up to the 1 MiB block size.
    if (archive_write_set_format_pax_restricted(a_) != ARCHIVE_OK ||
        archive_write_add_filter_zstd(a_) != ARCHIVE_OK ||
        archive_write_set_bytes_per_block(a_, kBlock) != ARCHIVE_OK ||
        archive_write_set_bytes_in_last_block(a_, 1) != ARCHIVE_OK)
        return fail("cannot set up the archive");
    if (archive_write_open_fd(a_, fd) != ARCHIVE_OK) return fail("cannot start the archive");
    open_ = true;
    return true;
}

// One entry object serves the whole archive, so it is cleared first to drop the previous file's
// fields. The size must be known here because tar stores it in the header, ahead of the data.
bool Writer::begin(const std::string& name, std::int64_t size, std::time_t mtime) {
    archive_entry_clear(entry_);
    archive_entry_set_pathname(entry_, name.c_str());
    archive_entry_set_filetype(entry_, AE_IFREG);
    archive_entry_set_perm(entry_, 0644);
    archive_entry_set_size(entry_, size);
    archive_entry_set_mtime(entry_, mtime, 0);
    if (archive_write_header(a_, entry_) != ARCHIVE_OK) return fail("cannot write an entry");
    return true;
}

bool Writer::write(const void* data, std::size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        const la_ssize_t w = archive_write_data(a_, p, n);
        // libarchive takes no more than the size given to begin: 12 bytes offered to a 10-byte
        // entry return 10, then 0, and the 0 is reported as a failure.
        if (w <= 0) return fail("cannot write the archive");
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool Writer::finish() {
    if (!open_) return fail("the archive was not started");
    // Cleared before closing, so a second finish fails even when the first one did.
    open_ = false;
    if (archive_write_close(a_) != ARCHIVE_OK) return fail("cannot finish the archive");
    return true;
}

// ---- Reader ----------------------------------------------------------------------------------

Reader::Reader() : a_(archive_read_new()) {
    if (!a_) return;
    // Only what the writer makes: tar compressed with zstd.  An archive in any other form
    // fails at its first header.
    archive_read_support_filter_zstd(a_);
    archive_read_support_format_tar(a_);
}

Reader::~Reader() {
    if (a_) archive_read_free(a_);
}

bool Reader::opened(int rc) {
    if (rc == ARCHIVE_OK) return true;
    error_ = detail(a_);
    return false;
}

bool Reader::open(int fd) {
    if (!a_) {
        error_ = "out of memory";
        return false;
    }
    return opened(archive_read_open_fd(a_, fd, kBlock));
}

bool Reader::openMemory(const void* data, std::size_t n) {
    if (!a_) {
        error_ = "out of memory";
        return false;
    }
    // libarchive reads from the caller's buffer without copying it, so the buffer must outlive the
    // reading.
    return opened(archive_read_open_memory(a_, data, n));
}

Reader::Next Reader::next(Entry& e) {
    struct ::archive_entry* ae = nullptr;
    const int rc = archive_read_next_header(a_, &ae);
    if (rc == ARCHIVE_EOF) return Next::End;
    // A warning (a header libarchive could read only in part) is refused as an error: an
    // archive this program wrote has none.
    if (rc != ARCHIVE_OK) {
        error_ = detail(a_);
        return Next::Error;
    }
    const char* path = archive_entry_pathname(ae);
    e.path = path ? path : "";
    e.hasSize = archive_entry_size_is_set(ae) != 0;
    e.size = e.hasSize ? archive_entry_size(ae) : 0;
    // Tested before the file type, because a tar hard link can also carry the type of a regular
    // file and would then be reported as File.
    if (archive_entry_hardlink(ae)) {
        e.type = EntryType::HardLink;
        return Next::Entry;
    }
    switch (archive_entry_filetype(ae)) {
        case AE_IFREG:
            e.type = EntryType::File;
            break;
        case AE_IFDIR:
            e.type = EntryType::Directory;
            break;
        case AE_IFLNK:
            e.type = EntryType::Symlink;
            break;
        case AE_IFCHR:
        case AE_IFBLK:
            e.type = EntryType::Device;
            break;
        case AE_IFIFO:
            e.type = EntryType::Fifo;
            break;
        case AE_IFSOCK:
            e.type = EntryType::Socket;
            break;
        default:
            e.type = EntryType::Other;
            break;
    }
    return Next::Entry;
}

ssize_t Reader::read(void* buf, std::size_t n) {
    const la_ssize_t r = archive_read_data(a_, buf, n);
    if (r < 0) error_ = detail(a_);
    return r;
}

}  // namespace tv::archive
