// The B+tree of a key file: its header (the pair's identity, the root, the height, the chain of
// free pages and the entry count) and its pages, which it reads and writes only through the
// pager.  A leaf entry holds a key value, its record number and the record's image; an internal
// entry a separator and a child.  A write changes pages through the pager and gives its header
// to the commit as bytes.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "data/file_desc.h"
#include "platform/store/bytes.h"
#include "platform/store/data_file.h"
#include "platform/store/format.h"
#include "platform/store/pager.h"

namespace tv::store::detail {

constexpr int kMaxHeight = 16;

// A place in key order (leaf and slot) or in record-number order (recno alone).  A place in key
// order holds while the tree keeps its version; after a write it is found again by its key.
struct Iter {
    bool valid = false;
    std::uint32_t recno = 0;
    std::uint32_t leaf = 0;  // key order: the leaf page and the slot in it
    std::uint32_t slot = 0;
    std::uint64_t version = 0;  // the tree version the leaf and slot belong to
    std::uint8_t key[kMaxKey] = {};
};

// The key file's header as stored.
void encodeKeyHdr(std::uint8_t* h, std::uint32_t keyLen, std::uint64_t uid, std::uint32_t root,
                  std::uint32_t height, std::uint32_t pages, std::uint32_t freePages,
                  std::uint32_t entries);

// Writes a key file front to back from leaf entries given in key order: the leaves nine tenths
// full, each level above them once the leaves are done, and the header last.  Pages go to the
// file through the file seam in runs of up to `runPages` pages.  Throws Failure on I/O faults.
class KeyFileBuilder {
  public:
    KeyFileBuilder(const FileDesc& desc, int fd, std::uint32_t runPages = 1);
    KeyFileBuilder(const KeyFileBuilder&) = delete;
    KeyFileBuilder& operator=(const KeyFileBuilder&) = delete;
    // False, adding nothing, when `key` is not after the last key added.
    bool add(const std::uint8_t* key, std::uint32_t recno, const std::uint8_t* image);
    std::uint32_t count() const { return count_; }
    // The levels above the leaves and the header, naming the data file of identity `uid`.
    void finish(std::uint64_t uid);
    // Forgets every entry: the file is written again from its first page.
    void restart();

  private:
    struct Child {
        std::array<std::uint8_t, kMaxKey> first;
        std::uint32_t pg;
    };
    void closeLeaf(bool last);
    std::uint32_t emit(std::uint8_t* p);  // the page at the next page number
    void flush();

    int fd_;
    std::uint32_t runPages_;
    std::uint32_t keyLen_, recLen_, esz_, lesz_, per_, fan_;
    std::uint32_t nextPg_ = 1, inLeaf_ = 0, count_ = 0;
    std::uint64_t bufFirst_ = 1;  // the page number of the first page in buf_
    std::vector<std::uint8_t> leaf_, buf_;
    std::vector<Child> leaves_;
    std::array<std::uint8_t, kMaxKey> last_{};
};

class KeyTree final : public PageCheck {
  public:
    // Pages are read and written through `pager`, which checks them with this tree's check.
    KeyTree(const FileDesc& desc, Pager& pager);
    ~KeyTree() { close(); }
    KeyTree(const KeyTree&) = delete;
    KeyTree& operator=(const KeyTree&) = delete;

    // The header page and the one empty leaf of a new key file under the identity `uid`.
    static std::vector<std::uint8_t> newFile(const FileDesc& desc, std::uint64_t uid);

    // ---- the file ----
    // Opens the key file at `path`: 0, also when there is none (fd() stays -1), or below 0 with
    // errno set when it is there but cannot be opened.
    int openFile(const std::string& path);
    void close();
    int fd() const { return fd_; }
    // Reads and checks the header and the root for the data file of identity `uid` holding
    // `live` records: 0, kNoKeyFile or kBadKeyFile; 0 with `earlier` set when the file has the
    // earlier layout (keys and record numbers only), which is then left unread.  Throws Failure
    // for I/O faults.
    int load(std::uint64_t uid, std::uint32_t live, bool& earlier);
    bool loaded() const { return root_ != 0; }  // the header is read: the tree can be used
    std::uint32_t entries() const { return entryCount_; }
    std::uint32_t height() const { return height_; }

    // ---- reading ----
    // REQUIRES: loaded().  A bad page throws Failure (kBadKeyFile).
    Iter seek(const std::uint8_t* key);  // the first entry at or after `key`
    Iter first();
    Iter last();
    Iter next(const Iter& it);
    Iter previous(const Iter& it);
    // Whether a place still names its leaf and slot: no write since it was found.
    bool fresh(const Iter& it) const { return it.valid && it.version == version_; }
    // Changes with every write; places found before it are no longer fresh.
    std::uint64_t version() const { return version_; }
    // The record image stored with the entry at a fresh place; it holds until the next read.
    const std::uint8_t* leafImage(const Iter& it);
    // The entry after a fresh place when its leaf is cached and holds it, else nullptr.
    const std::uint8_t* nextInLeaf(const Iter& it) const {
        if (!fresh(it) || it.leaf == 0) return nullptr;
        const std::uint8_t* p = pager_.cached(it.leaf);
        if (!p) return nullptr;
        std::uint32_t s = it.slot + 1;
        if (s >= (p[kPageCountOff] | std::uint32_t{p[kPageCountOff + 1]} << 8)) return nullptr;
        return p + kPageHdr + s * lesz_;
    }
    // The record image and the record number of a leaf entry.
    const std::uint8_t* entryImage(const std::uint8_t* e) const { return e + keyLen_ + kChildLen; }
    std::uint32_t entryRecno(const std::uint8_t* e) const { return ld32(e + keyLen_); }
    // Moves a fresh place to the entry nextInLeaf gave for it.
    void stepInLeaf(Iter& it, const std::uint8_t* e) {
        pager_.markUsed(it.leaf);
        ++it.slot;
        std::memcpy(it.key, e, keyLen_);
        it.recno = entryRecno(e);
    }

    // ---- the write in progress ----
    // A write begins or ends: either way, places found before it go stale.
    void beginWrite() { ++version_; }
    void committed() { ++version_; }
    // REQUIRES: loaded().  A key not there (insert: already there) is a damaged file (Failure).
    void insert(const std::uint8_t* key, std::uint32_t recno, const std::uint8_t* image);
    void update(const std::uint8_t* key, const std::uint8_t* image);  // the key stays
    void remove(const std::uint8_t* key);
    // The header as the write leaves it, into `h` (kKeyHdrLen bytes); true when it differs from
    // the stored one.  False when the tree is not loaded.
    bool headerChange(std::uint8_t* h) const;
    // After the journal holds the write: the header it made is the stored one.
    void headerWritten(const std::uint8_t* h) { std::memcpy(hdrImg_, h, kKeyHdrLen); }
    // Takes the header back to the stored one (a batch dropped: the pager forgets its pages).
    void restoreHeader();

    // ---- checkpoint ----
    void writeHeader();  // the stored header into the file, when the tree is loaded
    void sync();

    // ---- maintenance ----
    // Walks the whole tree, each page within the bounds its parent gives it, then the leaf
    // chain and the free pages, reporting each fault found to `fault`; `entries` gets every
    // leaf entry in key order (with `image` indexing `images`).  Throws Failure on a page that
    // cannot be read as a tree page.
    void walk(const std::function<void(const std::string&)>& fault, std::vector<LiveEntry>& entries,
              std::vector<std::uint8_t>& images);
    // Writes a key file holding `keep` (sorted, distinct keys, their images in `images`) for
    // the data file of identity `uid` under a temporary name in `dir`, forces it to the disk and
    // puts it in place of the key file.  Throws Failure.
    void writeFile(const std::string& dir, std::uint64_t uid, const std::vector<LiveEntry>& keep,
                   const std::vector<std::uint8_t>& images) const;
    // Opens the key file at `path` again after writeFile.  Throws Failure.
    void reopen(const std::string& path);

  private:
    struct PathEnt {
        std::uint32_t pg, idx;
    };
    void check(const std::uint8_t* p) const override;  // a key page as it is read
    std::uint8_t* expect(std::uint32_t pgno, int level);
    std::uint32_t descend(const std::uint8_t* key, PathEnt* path, int& depth);
    template <class Put>
    bool share(const PathEnt& up, std::uint32_t leaf, std::uint32_t s, const Put& put);
    void addEntry(const std::uint8_t* key, std::uint32_t recno, const std::uint8_t* image);
    void dropEntry(const std::uint8_t* key);
    void insertParent(PathEnt* path, int d, const std::uint8_t* key, std::uint32_t child);
    void removeChild(PathEnt* path, int d);
    Iter fill(std::uint32_t leaf, std::uint32_t slot, const std::uint8_t* p) const;
    Iter forward(std::uint32_t leaf, const std::uint8_t* lastKey);
    Iter backward(std::uint32_t leaf, const std::uint8_t* firstKey);
    std::uint32_t newPage(std::uint8_t type, std::uint8_t level);
    void freePage(std::uint32_t pgno);

    const FileDesc& desc_;
    Pager& pager_;
    // entry sizes: esz_ in internal pages (key, child), lesz_ in leaves (key, record number,
    // record image)
    std::uint32_t recLen_, keyLen_, esz_, lesz_, leafCap_, intCap_;
    int fd_ = -1;
    // the header
    std::uint64_t uid_ = 0;
    std::uint32_t root_ = 0, height_ = 0, freePages_ = 0, entryCount_ = 0;
    std::uint8_t hdrImg_[kKeyHdrLen] = {};  // as stored (journal or file)
    std::uint64_t version_ = 1;
    std::uint32_t passRun_ = 0;  // leaves entered in a row by forward since the last descent
    std::vector<std::uint8_t> scratch_;  // splitting pages
};

}  // namespace tv::store::detail
