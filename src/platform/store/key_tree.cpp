/*
 * Keeps records in key order in a paged B+tree whose leaves are chained both ways, so lookups
 * descend from the root while scans follow the leaf links. Changes start with the same descent,
 * which records the path taken; page splits and emptied pages then climb back along that path.
 * KeyTree holds the root, height, free list and entry count in memory and separates them from the
 * stored header image, which is what gets written or restored. load() has to succeed before the
 * tree is used. KeyFileBuilder bypasses the tree and pager and writes a whole file bottom-up,
 * which writeFile() swaps in by rename.
 */
#include "platform/store/key_tree.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/cleanup.h"
#include "platform/store/crc.h"
#include "platform/store/errors.h"
#include "platform/store/fileio.h"
#include "platform/store/page.h"

namespace tv::store::detail {

// Clearing the header first gives unused bytes a fixed value, so that headerChange() can compare
// two images byte by byte. The checksum covers everything before its own field and so has to be
// stored last.
void encodeKeyHdr(std::uint8_t* h, std::uint32_t keyLen, std::uint64_t uid, std::uint32_t root,
                  std::uint32_t height, std::uint32_t pages, std::uint32_t freePages,
                  std::uint32_t entries) {
    std::memset(h, 0, kKeyHdrLen);
    std::memcpy(h, kKeyMagic, sizeof kKeyMagic);
    st32(h + kKeyVersionOff, kKeyVersion);
    st32(h + kKeyLenOff, keyLen);
    st64(h + kKeyUidOff, uid);
    st32(h + kKeyRootOff, root);
    st32(h + kKeyHeightOff, height);
    st32(h + kKeyPagesOff, pages);
    st32(h + kKeyFreeOff, freePages);
    st32(h + kKeyEntriesOff, entries);
    st32(h + kKeySumOff, crc32c(h, kKeySumOff));
}

// An internal page with n separators has n + 1 children, so intCap_ sets aside one child number
// before dividing, while leafCap_ does not. scratch_ must hold one entry more than a full internal
// page, for insertParent().
KeyTree::KeyTree(const FileDesc& desc, Pager& pager) : desc_(desc), pager_(pager) {
    recLen_ = desc.recordLength;
    keyLen_ = desc.keyLength;
    esz_ = keyLen_ + kChildLen;
    lesz_ = esz_ + recLen_;
    leafCap_ = (kPageSize - kPageHdr) / lesz_;
    intCap_ = (kPageSize - kPageHdr - kChildLen) / esz_;
    scratch_.resize(3 * kPageSize);
}

// The header names page 1 as root, at height 1, with 2 pages in all and no free page or entry. The
// zeroed leaf already has count 0 and no neighbours, and its sum is taken after its type is set.
std::vector<std::uint8_t> KeyTree::newFile(const FileDesc& desc, std::uint64_t uid) {
    std::vector<std::uint8_t> k(2 * kPageSize, 0);
    encodeKeyHdr(k.data(), desc.keyLength, uid, 1, 1, 2, 0, 0);
    std::uint8_t* leaf = k.data() + kPageSize;
    leaf[kPageTypeOff] = kLeaf;
    st32(leaf, pageSum(leaf));
    return k;
}

int KeyTree::openFile(const std::string& path) {
    fd_ = fileIo().open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOATIME, 0);
    // Linux refuses O_NOATIME with EPERM to a process that neither owns the file nor has the
    // privilege, so the open is tried again without it.
    if (fd_ < 0 && errno == EPERM) fd_ = fileIo().open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd_ < 0 && errno != ENOENT) return -1;
    return 0;
}

void KeyTree::close() {
    if (fd_ >= 0) pager_.stopPassAhead();  // (no read of the file may outlast it)
    closeFd(fd_);
}

// A missing file is a failure here, unlike in openFile(). The old descriptor is overwritten, not
// closed, so close() comes first; the header fields stay as they were until load() runs again.
void KeyTree::reopen(const std::string& path) {
    fd_ = fileIo().open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd_ < 0) throw Failure{openCode(errno), errno, true};
}

int KeyTree::load(std::uint64_t uid, std::uint32_t live, bool& earlier) {
    earlier = false;
    if (fd_ < 0) return err::kNoKeyFile;
    std::uint8_t h[kKeyHdrLen];
    std::uint64_t size = fileSize(fd_, true);
    if (readAt(fd_, h, kKeyHdrLen, 0, true) != kKeyHdrLen) return err::kBadKeyFile;
    // The sum is checked before any other field is used, and the identity ties this key file to
    // its data file. The version is judged afterwards, so an earlier layout is recognised only in
    // an undamaged header of the right pair.
    if (std::memcmp(h, kKeyMagic, sizeof kKeyMagic) != 0 ||
        crc32c(h, kKeySumOff) != ld32(h + kKeySumOff) || ld32(h + kKeyLenOff) != keyLen_ ||
        ld64(h + kKeyUidOff) != uid)
        return err::kBadKeyFile;
    if (ld32(h + kKeyVersionOff) == kKeyVersionKeysOnly) {
        earlier = true;
        return 0;
    }
    if (ld32(h + kKeyVersionOff) != kKeyVersion) return err::kBadKeyFile;
    uid_ = uid;
    root_ = ld32(h + kKeyRootOff);
    height_ = ld32(h + kKeyHeightOff);
    std::uint32_t pageCount = ld32(h + kKeyPagesOff);
    freePages_ = ld32(h + kKeyFreeOff);
    entryCount_ = ld32(h + kKeyEntriesOff);
    // The page count is widened before multiplying because the size in bytes can pass 32 bits. A
    // file longer than its pages is accepted, a shorter one is not. Page 0 is the header and
    // cannot be the root, and an entry count other than `live` means the two files are out of
    // step.
    if (pageCount < 2 || static_cast<std::uint64_t>(pageCount) * kPageSize > size || root_ == 0 ||
        root_ >= pageCount || height_ < 1 || height_ > kMaxHeight || freePages_ >= pageCount ||
        entryCount_ != live)
        return err::kBadKeyFile;
    std::memcpy(hdrImg_, h, kKeyHdrLen);
    // The page count must be set before the root is read, since check() measures links and child
    // numbers against it.
    pager_.setPages(pageCount);
    try {
        expect(root_, static_cast<int>(height_) - 1);
    } catch (const Failure& f) {
        // Damage found in the root becomes a return code like the other header faults; any other
        // failure, such as an I/O error, passes on to the caller.
        if (f.code == err::kBadKeyFile) return err::kBadKeyFile;
        throw;
    }
    return 0;
}

// `h` is filled in whatever the answer. The page count comes from the pager, so a write that only
// appended a page still counts as a header change.
bool KeyTree::headerChange(std::uint8_t* h) const {
    encodeKeyHdr(h, keyLen_, uid_, root_, height_, pager_.pageCount(), freePages_, entryCount_);
    return loaded() && std::memcmp(h, hdrImg_, kKeyHdrLen) != 0;
}

// The page count is not restored here because the pager keeps it. The version moves on because
// leaves and slots found during the dropped write may no longer exist.
void KeyTree::restoreHeader() {
    root_ = ld32(hdrImg_ + kKeyRootOff);
    height_ = ld32(hdrImg_ + kKeyHeightOff);
    freePages_ = ld32(hdrImg_ + kKeyFreeOff);
    entryCount_ = ld32(hdrImg_ + kKeyEntriesOff);
    ++version_;
}

// Writes the stored image, not the live fields, so the root and counts of a write still in
// progress stay out of the file.
void KeyTree::writeHeader() {
    if (fd_ >= 0 && loaded()) writeAt(fd_, hdrImg_, kKeyHdrLen, 0, true);
}

void KeyTree::sync() {
    syncFd(fd_, true);
}

// The count moves only after the entry is in, so a throw from addEntry() leaves it as it was;
// remove() works the same way.
void KeyTree::insert(const std::uint8_t* key, std::uint32_t recno, const std::uint8_t* image) {
    addEntry(key, recno, image);
    ++entryCount_;
}

void KeyTree::remove(const std::uint8_t* key) {
    dropEntry(key);
    --entryCount_;
}

// A page of the tree at the expected level (0 = leaf).
std::uint8_t* KeyTree::expect(std::uint32_t pgno, int level) {
    // The pager's check sees a page by itself; this one ties it to its position. As the wanted
    // level falls by one at each step of a descent, a damaged child number cannot lead the descent
    // in a circle.
    std::uint8_t* p = pager_.page(pgno);
    if (plevel(p) != level || ptype(p) != (level == 0 ? kLeaf : kInternal)) badKey();
    return p;
}

// Records the internal pages from the root down, each with the child index taken, and returns the
// leaf, which is not in the path. At height 3, path[0] is the root, path[1] its child and depth is
// 2. At height 1 depth is 0, which callers read as the leaf being the root. The height limit keeps
// the path within kMaxHeight entries.
std::uint32_t KeyTree::descend(const std::uint8_t* key, PathEnt* path, int& depth) {
    passRun_ = 0;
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

// Copies the key and record number out of the page, so the place outlives the cache frame and can
// be found again by key after a write. The slot must be below the page's count.
Iter KeyTree::fill(std::uint32_t leaf, std::uint32_t slot, const std::uint8_t* p) const {
    Iter it;
    it.valid = true;
    it.leaf = leaf;
    it.slot = slot;
    it.version = version_;
    const std::uint8_t* e = p + kPageHdr + slot * lesz_;
    std::memcpy(it.key, e, keyLen_);
    it.recno = ld32(e + keyLen_);
    return it;
}

// The first entry of the leaves after `leaf`; keys must keep rising across leaves, which also
// keeps a damaged sibling chain from looping.
Iter KeyTree::forward(std::uint32_t leaf, const std::uint8_t* lastKey) {
    // `from` is the page the next leaf must name as its predecessor, so each link is checked from
    // both ends.
    std::uint32_t from = leaf;
    std::uint32_t pg = pnext(pager_.page(leaf));
    // Empty leaves are passed over without a key to compare, so the step count is what ends a loop
    // made of them.
    for (std::uint32_t steps = 0; pg != 0; ++steps) {
        if (steps > pager_.pageCount()) badKey();
        std::uint8_t* p = pager_.passPage(pg);
        if (plevel(p) != 0 || ptype(p) != kLeaf || pprev(p) != from) badKey();
        // `lastKey` is null when the starting leaf was empty. passRun_ is 1 at the first leaf
        // entered after a descent, so a short scan asks for nothing extra; from the second on, the
        // leaf after it is requested early.
        if (pcount(p) > 0) {
            if (lastKey && std::memcmp(p + kPageHdr, lastKey, keyLen_) <= 0) badKey();
            // A pass that goes on from leaf to leaf has the next one read meanwhile.
            if (++passRun_ >= 2) pager_.passAhead(pnext(p));
            return fill(pg, 0, p);
        }
        from = pg;
        pg = pnext(p);
    }
    return {};
}

// The mirror of forward(): the last entry of the leaf found must be below `firstKey`, and each
// leaf must name the one just left as its successor. It asks for no reading ahead.
Iter KeyTree::backward(std::uint32_t leaf, const std::uint8_t* firstKey) {
    std::uint32_t from = leaf;
    std::uint32_t pg = pprev(pager_.page(leaf));
    for (std::uint32_t steps = 0; pg != 0; ++steps) {
        if (steps > pager_.pageCount()) badKey();
        std::uint8_t* p = pager_.passPage(pg);
        if (plevel(p) != 0 || ptype(p) != kLeaf || pnext(p) != from) badKey();
        std::uint32_t n = pcount(p);
        if (n > 0) {
            if (firstKey && std::memcmp(p + kPageHdr + (n - 1) * lesz_, firstKey, keyLen_) >= 0)
                badKey();
            return fill(pg, n - 1, p);
        }
        from = pg;
        pg = pprev(p);
    }
    return {};
}

Iter KeyTree::seek(const std::uint8_t* key) {
    PathEnt path[kMaxHeight];
    int depth;
    std::uint32_t leaf = descend(key, path, depth);
    Node n{pager_.page(leaf), keyLen_, lesz_};
    std::uint32_t s = n.lowerBound(key);
    // A key can fall after its leaf's last entry yet before the next separator. With 10 and 20 in
    // the leaf and 30 first in the next, seeking 25 gives slot 2, equal to the count, and
    // forward() then finds 30.
    if (s < n.count()) return fill(leaf, s, n.p);
    if (n.count() == 0) return forward(leaf, nullptr);
    // The leaf's last key, copied: reading the next leaf may evict this one's cache frame.
    std::uint8_t last[kMaxKey];
    std::memcpy(last, n.lkey(n.count() - 1), keyLen_);
    return forward(leaf, last);
}

Iter KeyTree::first() {
    std::uint32_t pg = root_;
    for (int level = static_cast<int>(height_) - 1; level > 0; --level)
        pg = Node{expect(pg, level), keyLen_, esz_}.ichild(0);
    std::uint8_t* p = expect(pg, 0);
    if (pcount(p) > 0) return fill(pg, 0, p);
    return forward(pg, nullptr);
}

Iter KeyTree::last() {
    std::uint32_t pg = root_;
    for (int level = static_cast<int>(height_) - 1; level > 0; --level) {
        Node n{expect(pg, level), keyLen_, esz_};
        // A page with n separators has children 0 to n, so the count itself is the index of the
        // rightmost child.
        pg = n.ichild(n.count());
    }
    std::uint8_t* p = expect(pg, 0);
    if (pcount(p) > 0) return fill(pg, pcount(p) - 1, p);
    return backward(pg, nullptr);
}

Iter KeyTree::next(const Iter& it) {
    // A stale place is found again by key. If its entry is gone, seek() has already landed on the
    // one after: from a removed 20 between 10 and 30 it returns 30, and stepping again would skip
    // it. If the entry is still there, one more step from the fresh place is right.
    if (!fresh(it)) {
        Iter s = seek(it.key);
        if (!s.valid || std::memcmp(s.key, it.key, keyLen_) != 0) return s;
        return next(s);
    }
    std::uint8_t* p = expect(it.leaf, 0);
    if (it.slot + 1 < pcount(p)) return fill(it.leaf, it.slot + 1, p);
    return forward(it.leaf, it.key);
}

Iter KeyTree::previous(const Iter& it) {
    // Here it does not matter whether the entry survived: the one before the first entry at or
    // after the key is the answer either way. When nothing lies at or after the key, that is the
    // last entry of the tree.
    if (!fresh(it)) {
        Iter s = seek(it.key);
        return s.valid ? previous(s) : last();
    }
    std::uint8_t* p = expect(it.leaf, 0);
    if (it.slot > 0) return fill(it.leaf, it.slot - 1, p);
    return backward(it.leaf, it.key);
}

// The version is not checked, so the caller has to pass a fresh place; a stale one could give
// another entry's image. The record number takes the kChildLen bytes between the key and the
// image.
const std::uint8_t* KeyTree::leafImage(const Iter& it) {
    return expect(it.leaf, 0) + kPageHdr + it.slot * lesz_ + keyLen_ + kChildLen;
}

// A full leaf first passes entries to a neighbour under the same parent that has room (the
// new entry goes where its key falls), so that leaves filled in random order stay fuller than
// half; the separator between the two moves with them.  False when neither neighbour has room.
template <class Put>
bool KeyTree::share(const PathEnt& up, std::uint32_t leaf, std::uint32_t s, const Put& put) {
    std::uint32_t right = 0, left = 0;
    {
        // (reading a neighbour may evict the parent's cache frame)
        Node par{expect(up.pg, 1), keyLen_, esz_};
        if (up.idx < par.count()) right = par.ichild(up.idx + 1);
        if (up.idx > 0) left = par.ichild(up.idx - 1);
    }
    // The caller gives only full leaves, so the count is the capacity.
    std::uint32_t cnt = leafCap_;
    if (right != 0) {
        Node r{expect(right, 0), keyLen_, lesz_};
        std::uint32_t rc = r.count();
        // Two free slots are needed because the new entry may land on either side. With capacity
        // 10 and 8 entries on the right, m is 1 and both leaves hold 9; with 9 on the right,
        // moving one would fill it and leave no slot. The back link confirms that the tree
        // neighbour is also the chain neighbour.
        if (rc + 2 <= leafCap_ && pprev(r.p) == leaf) {
            std::uint32_t m = (cnt - rc + 1) / 2;
            Node n{pager_.wpage(leaf), keyLen_, lesz_};
            r.p = pager_.wpage(right);
            // The right leaf's entries move up by m before the full leaf's last m are copied in
            // below them. With 10 and 4 entries, m is 3 and both end with 7 before the new one is
            // added.
            std::memmove(r.lkey(m), r.lkey(0), rc * lesz_);
            std::memcpy(r.lkey(0), n.lkey(cnt - m), m * lesz_);
            r.setCount(rc + m);
            n.setCount(cnt - m);
            // A key falling exactly at the cut goes to the end of the left leaf, so the right
            // leaf's first key, the coming separator, is one of the moved entries.
            if (s <= cnt - m)
                put(n, s, cnt - m);
            else
                put(r, s - (cnt - m), rc + m);
            // Separator idx stands between children idx and idx + 1, and it must equal or precede
            // every key on its right, so it takes the right leaf's new first key.
            std::memcpy(Node{pager_.wpage(up.pg), keyLen_, esz_}.ient(up.idx), r.lkey(0), keyLen_);
            return true;
        }
    }
    if (left != 0) {
        Node l{expect(left, 0), keyLen_, lesz_};
        std::uint32_t lc = l.count();
        if (lc + 2 <= leafCap_ && pnext(l.p) == leaf) {
            std::uint32_t m = (cnt - lc + 1) / 2;
            Node n{pager_.wpage(leaf), keyLen_, lesz_};
            l.p = pager_.wpage(left);
            // The first m entries are appended to the left leaf before the rest close up over
            // them; the other order would lose them.
            std::memcpy(l.lkey(lc), n.lkey(0), m * lesz_);
            std::memmove(n.lkey(0), n.lkey(m), (cnt - m) * lesz_);
            l.setCount(lc + m);
            n.setCount(cnt - m);
            // A key at the cut becomes the first entry of this leaf, which is why the separator is
            // copied after the entry is in. With m of 3 and s of 3, the new key goes to slot 0 and
            // is itself the separator.
            if (s < m)
                put(l, lc + s, lc + m);
            else
                put(n, s - m, cnt - m);
            std::memcpy(Node{pager_.wpage(up.pg), keyLen_, esz_}.ient(up.idx - 1), n.lkey(0),
                        keyLen_);
            return true;
        }
    }
    return false;
}

void KeyTree::addEntry(const std::uint8_t* key, std::uint32_t recno, const std::uint8_t* image) {
    PathEnt path[kMaxHeight];
    int depth;
    std::uint32_t leaf = descend(key, path, depth);
    Node n{pager_.wpage(leaf), keyLen_, lesz_};
    std::uint32_t cnt = n.count();
    std::uint32_t s = n.lowerBound(key);
    // A key already present is refused before any entry moves, since the tree holds each key once.
    if (s < cnt && std::memcmp(n.lkey(s), key, keyLen_) == 0) badKey();
    // Inserts at slot `at` of a leaf holding `c` entries; the caller has made sure of a free slot.
    // share() uses it too, with counts taken after its move.
    auto put = [&](const Node& t, std::uint32_t at, std::uint32_t c) {
        std::memmove(t.lkey(at + 1), t.lkey(at), (c - at) * lesz_);
        std::memcpy(t.lkey(at), key, keyLen_);
        st32(t.lkey(at) + keyLen_, recno);
        std::memcpy(t.lkey(at) + keyLen_ + kChildLen, image, recLen_);
        t.setCount(c + 1);
    };
    if (cnt < leafCap_) {
        put(n, s, cnt);
        return;
    }
    // A key past the last entry of the last leaf is the pattern of ascending inserts. The split
    // then falls at cnt, so the new leaf starts with just the new entry and the leaves behind stay
    // full. Otherwise 9 entries split into 5 and 4.
    bool rightEdge = s == cnt && pnext(n.p) == 0;
    if (!rightEdge && depth > 0 && share(path[depth - 1], leaf, s, put)) return;
    // Split; appending at the right edge leaves the left leaf full.
    std::uint32_t split = rightEdge ? cnt : (cnt + 1) / 2;
    std::uint32_t rpg = newPage(kLeaf, 0);
    // newPage() has already taken the page for writing, so page() is enough to reach it.
    Node r{pager_.page(rpg), keyLen_, lesz_};
    std::memcpy(r.lkey(0), n.lkey(split), (cnt - split) * lesz_);
    r.setCount(cnt - split);
    n.setCount(split);
    if (s < split)
        put(n, s, split);
    else
        put(r, s - split, cnt - split);
    // The new leaf is linked between this one and its old successor: with 3 followed by 7 and a
    // new page 9, the chain becomes 3, 9, 7. The successor's back link has to change too, or
    // forward() would report damage.
    std::uint32_t next = pnext(n.p);
    st32(r.p + kPageNextOff, next);
    st32(r.p + kPagePrevOff, leaf);
    st32(n.p + kPageNextOff, rpg);
    if (next != 0) {
        std::uint8_t* q = pager_.wpage(next);
        if (ptype(q) != kLeaf) badKey();
        st32(q + kPagePrevOff, rpg);
    }
    std::uint8_t sep[kMaxKey];
    std::memcpy(sep, r.lkey(0), keyLen_);
    insertParent(path, depth - 1, sep, rpg);
}

// Puts `child` just to the right of the child the path went through, with `key` as the separator
// between them. A d below 0 means the root itself was split: a new root takes the old one as child
// 0, at a level equal to the old height, since levels count from 0.
void KeyTree::insertParent(PathEnt* path, int d, const std::uint8_t* key, std::uint32_t child) {
    if (d < 0) {
        if (height_ >= kMaxHeight) badKey();
        std::uint32_t npg = newPage(kInternal, static_cast<std::uint8_t>(height_));
        Node r{pager_.page(npg), keyLen_, esz_};
        st32(r.p + kPageHdr, root_);
        std::memcpy(r.ient(0), key, keyLen_);
        st32(r.ient(0) + keyLen_, child);
        r.setCount(1);
        root_ = npg;
        ++height_;
        return;
    }
    std::uint32_t pg = path[d].pg, idx = path[d].idx;
    Node n{pager_.wpage(pg), keyLen_, esz_};
    std::uint32_t cnt = n.count();
    if (cnt < intCap_) {
        // Entry idx holds the separator and child idx + 1, so inserting there puts the new page
        // directly after the one that split. With children A, B, C and B split at idx 1, the order
        // becomes A, B, new, C.
        std::memmove(n.ient(idx + 1), n.ient(idx), (cnt - idx) * esz_);
        std::memcpy(n.ient(idx), key, keyLen_);
        st32(n.ient(idx) + keyLen_, child);
        n.setCount(cnt + 1);
        return;
    }
    // A full page is laid out in scratch_ with the new entry in place, then cut there, so the cut
    // need not depend on which side the entry falls.
    std::uint8_t* tmp = scratch_.data();
    std::memcpy(tmp, n.ient(0), idx * esz_);
    std::memcpy(tmp + idx * esz_, key, keyLen_);
    st32(tmp + idx * esz_ + keyLen_, child);
    std::memcpy(tmp + (idx + 1) * esz_, n.ient(idx), (cnt - idx) * esz_);
    std::uint32_t total = cnt + 1;
    // The entry at mid moves up and stays in neither half: 5 entries give 2 on the left, one up
    // and 2 on the right. When the new entry is last, the left page stays full and the right one
    // starts with a single child and no separators, which is a valid page.
    std::uint32_t mid = idx == cnt ? cnt : total / 2;
    std::uint32_t rpg = newPage(kInternal, plevel(n.p));
    Node r{pager_.page(rpg), keyLen_, esz_};
    std::memcpy(n.ient(0), tmp, mid * esz_);
    n.setCount(mid);
    // The child of the entry moving up holds keys at or above that separator, so it becomes the
    // right page's child 0.
    st32(r.p + kPageHdr, ld32(tmp + mid * esz_ + keyLen_));
    std::memcpy(r.ient(0), tmp + (mid + 1) * esz_, (total - mid - 1) * esz_);
    r.setCount(total - mid - 1);
    // The separator is copied out because the call for the level above may fill scratch_ again.
    std::uint8_t up[kMaxKey];
    std::memcpy(up, tmp + mid * esz_, keyLen_);
    insertParent(path, d - 1, up, rpg);
}

// A new image for the record of an entry whose key stays.
void KeyTree::update(const std::uint8_t* key, const std::uint8_t* image) {
    PathEnt path[kMaxHeight];
    int depth;
    std::uint32_t leaf = descend(key, path, depth);
    Node n{pager_.wpage(leaf), keyLen_, lesz_};
    std::uint32_t s = n.lowerBound(key);
    // Only the image bytes are replaced: the record number, separators, links and header stay as
    // they are. A key that is not there counts as damage.
    if (s >= n.count() || std::memcmp(n.lkey(s), key, keyLen_) != 0) badKey();
    std::memcpy(n.lkey(s) + keyLen_ + kChildLen, image, recLen_);
}

// Leaves that are only partly empty are not merged; a leaf is given up when its last entry goes. A
// separator may keep the value of a removed key, as it is only a bound.
void KeyTree::dropEntry(const std::uint8_t* key) {
    PathEnt path[kMaxHeight];
    int depth;
    std::uint32_t leaf = descend(key, path, depth);
    Node n{pager_.wpage(leaf), keyLen_, lesz_};
    std::uint32_t cnt = n.count();
    std::uint32_t s = n.lowerBound(key);
    if (s >= cnt || std::memcmp(n.lkey(s), key, keyLen_) != 0) badKey();
    std::memmove(n.lkey(s), n.lkey(s + 1), (cnt - s - 1) * lesz_);
    n.setCount(cnt - 1);
    // When the leaf is also the root it stays, empty, as the whole tree.
    if (cnt - 1 > 0 || depth == 0) return;
    // An empty leaf leaves the tree.
    std::uint32_t prev = pprev(n.p), next = pnext(n.p);
    if (prev != 0) {
        std::uint8_t* q = pager_.wpage(prev);
        if (ptype(q) != kLeaf) badKey();
        st32(q + kPageNextOff, next);
    }
    if (next != 0) {
        std::uint8_t* q = pager_.wpage(next);
        if (ptype(q) != kLeaf) badKey();
        st32(q + kPagePrevOff, prev);
    }
    freePage(leaf);
    removeChild(path, depth - 1);
}

void KeyTree::removeChild(PathEnt* path, int d) {
    std::uint32_t pg = path[d].pg, idx = path[d].idx;
    Node n{pager_.wpage(pg), keyLen_, esz_};
    std::uint32_t cnt = n.count();
    // No separators means the lost child was the only one, so this page goes as well and its
    // parent loses a child in turn. If it was the root, the tree is empty, and newPage() takes
    // back the page just freed, now at the head of the free list, as an empty leaf.
    if (cnt == 0) {
        freePage(pg);
        if (d == 0) {
            root_ = newPage(kLeaf, 0);
            height_ = 1;
            return;
        }
        removeChild(path, d - 1);
        return;
    }
    // Child 0 has no separator of its own, so child 1 takes its place and gives up its separator.
    // For any other child, the entry at idx - 1 holds both the child and its separator. From A,
    // k1, B, k2, C, losing A leaves B, k2, C and losing B leaves A, k2, C.
    if (idx == 0) {
        st32(n.p + kPageHdr, n.ichild(1));
        std::memmove(n.ient(0), n.ient(1), (cnt - 1) * esz_);
    } else {
        std::memmove(n.ient(idx - 1), n.ient(idx), (cnt - idx) * esz_);
    }
    n.setCount(cnt - 1);
    if (d != 0) return;
    // A root with a single child adds a level for nothing, so the child becomes the root. This
    // repeats because that child may have a lone child too.
    while (height_ > 1) {
        Node r{expect(root_, static_cast<int>(height_) - 1), keyLen_, esz_};
        if (r.count() != 0) break;
        std::uint32_t old = root_;
        root_ = r.ichild(0);
        --height_;
        freePage(old);
    }
}

// Judges one page without knowing its place in the tree, which expect() and walk() check. Bounding
// every link and child number here keeps later steps from asking for a page outside the file.
void KeyTree::check(const std::uint8_t* p) const {
    if (pageSum(p) != ld32(p)) badKey();
    std::uint8_t t = ptype(p);
    std::uint32_t n = pcount(p);
    if (t == kLeaf) {
        if (plevel(p) != 0 || n > leafCap_ || pnext(p) >= pager_.pageCount() ||
            pprev(p) >= pager_.pageCount())
            badKey();
        // Neighbouring keys must strictly rise, which rules out duplicates as well as disorder.
        for (std::uint32_t i = 1; i < n; ++i)
            if (!keyLess(p + kPageHdr + (i - 1) * lesz_, p + kPageHdr + i * lesz_, keyLen_))
                badKey();
    } else if (t == kInternal) {
        if (plevel(p) == 0 || plevel(p) >= kMaxHeight || n > intCap_) badKey();
        // Runs to n inclusive because there is one child more than separators. Page 0 is the
        // header, so it can never be a child.
        for (std::uint32_t i = 0; i <= n; ++i) {
            std::uint32_t c =
                i == 0 ? ld32(p + kPageHdr) : ld32(p + kInternalEnt + (i - 1) * esz_ + keyLen_);
            if (c == 0 || c >= pager_.pageCount()) badKey();
        }
        for (std::uint32_t i = 1; i < n; ++i)
            if (std::memcmp(p + kInternalEnt + (i - 1) * esz_, p + kInternalEnt + i * esz_,
                            keyLen_) >= 0)
                badKey();
    } else if (t == kFree) {
        if (pnext(p) >= pager_.pageCount()) badKey();
    } else {
        badKey();
    }
}

// Takes the head of the free list before growing the file. The next free page is read out before
// the page is cleared; afterwards the count and both links are zero.
std::uint32_t KeyTree::newPage(std::uint8_t type, std::uint8_t level) {
    std::uint8_t* p;
    std::uint32_t pg;
    if (freePages_ != 0) {
        pg = freePages_;
        p = pager_.wpage(pg);
        if (ptype(p) != kFree) badKey();
        freePages_ = pnext(p);
    } else {
        p = pager_.appendPage(pg);
    }
    std::memset(p, 0, kPageSize);
    p[kPageTypeOff] = type;
    p[kPageLevelOff] = level;
    return pg;
}

// Pushes the page on the head of the free list, chained through the next-page field, with 0 ending
// the list. Whatever the caller still needs from the page must be read first.
void KeyTree::freePage(std::uint32_t pgno) {
    std::uint8_t* p = pager_.wpage(pgno);
    std::memset(p, 0, kPageSize);
    p[kPageTypeOff] = kFree;
    st32(p + kPageNextOff, freePages_);
    freePages_ = pgno;
}

void KeyTree::walk(const std::function<void(const std::string&)>& fault,
                   std::vector<LiveEntry>& entries, std::vector<std::uint8_t>& images) {
    std::vector<std::uint32_t> leaves;
    std::vector<std::uint8_t> pageSeen(pager_.pageCount(), 0);
    // Depth first, each page within the bounds its parent gives it.
    std::function<void(std::uint32_t, int, const std::uint8_t*, const std::uint8_t*)> walkPage =
        [&](std::uint32_t pg, int level, const std::uint8_t* lo, const std::uint8_t* hi) {
            // A page reached twice ends the walk at once, as its entries would otherwise be
            // collected twice.
            if (pageSeen[pg]) throw Failure{err::kBadKeyFile, 0, true};
            pageSeen[pg] = 1;
            const std::uint8_t* p = expect(pg, level);
            std::uint32_t n = ld16(p + kPageCountOff);
            // The lower bound is included and the upper is not: between separators 20 and 40 a
            // child may hold 20 but not 40. A null bound means no limit on that side.
            auto inBounds = [&](const std::uint8_t* k) {
                return (!lo || std::memcmp(k, lo, keyLen_) >= 0) &&
                       (!hi || std::memcmp(k, hi, keyLen_) < 0);
            };
            if (level == 0) {
                // dropEntry() removes a leaf that runs empty, so only a root leaf may have no
                // entries.
                if (n == 0 && pg != root_) fault("empty leaf page " + std::to_string(pg));
                for (std::uint32_t i = 0; i < n; ++i) {
                    const std::uint8_t* e = p + kPageHdr + i * lesz_;
                    if (!inBounds(e)) fault("key out of order in page " + std::to_string(pg));
                    LiveEntry x{};
                    std::memcpy(x.key.data(), e, keyLen_);
                    x.recno = ld32(e + keyLen_);
                    // The index counts records, not bytes, and assumes the image for entry i
                    // starts at i times recLen_. The two vectors therefore have to arrive in step,
                    // for instance both empty.
                    x.image = static_cast<std::uint32_t>(entries.size());
                    entries.push_back(x);
                    const std::uint8_t* img = e + keyLen_ + kChildLen;
                    images.insert(images.end(), img, img + recLen_);
                }
                leaves.push_back(pg);
                return;
            }
            // Copy the separators: walking children may evict this page from the cache.
            std::vector<std::uint8_t> copy(p, p + kPageSize);
            const std::uint8_t* q = copy.data();
            for (std::uint32_t i = 0; i <= n; ++i) {
                // The first and last children take their outer bound from this page's own parent,
                // so limits set higher up reach down to the leaves.
                const std::uint8_t* clo = i == 0 ? lo : q + kInternalEnt + (i - 1) * esz_;
                const std::uint8_t* chi = i == n ? hi : q + kInternalEnt + i * esz_;
                if (i > 0 && !inBounds(clo))
                    fault("separator out of order in page " + std::to_string(pg));
                std::uint32_t child =
                    i == 0 ? ld32(q + kPageHdr) : ld32(q + kInternalEnt + (i - 1) * esz_ + keyLen_);
                walkPage(child, level - 1, clo, chi);
            }
        };
    walkPage(root_, static_cast<int>(height_) - 1, nullptr, nullptr);
    // The descent gave the leaves in key order, so the chain has to visit the same pages in the
    // same order, with 0 at both ends.
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        const std::uint8_t* p = pager_.page(leaves[i]);
        std::uint32_t want_prev = i ? leaves[i - 1] : 0;
        std::uint32_t want_next = i + 1 < leaves.size() ? leaves[i + 1] : 0;
        if (ld32(p + kPagePrevOff) != want_prev || ld32(p + kPageNextOff) != want_next)
            fault("leaf chain broken at page " + std::to_string(leaves[i]));
    }
    // Tree pages are already marked, so a free list that runs into the tree or back into itself is
    // caught by the same test.
    for (std::uint32_t pg = freePages_; pg != 0;) {
        if (pg >= pager_.pageCount() || pageSeen[pg]) {
            fault("free page list broken at " + std::to_string(pg));
            break;
        }
        pageSeen[pg] = 1;
        const std::uint8_t* p = pager_.page(pg);
        if (p[kPageTypeOff] != kFree) {
            fault("page " + std::to_string(pg) + " on the free list is in use");
            break;
        }
        pg = ld32(p + kPageNextOff);
    }
    // Page 0 is left out as the header. Only the first unaccounted page is reported.
    for (std::uint32_t pg = 1; pg < pager_.pageCount(); ++pg)
        if (!pageSeen[pg]) {
            fault("page " + std::to_string(pg) + " is neither in the tree nor free");
            break;
        }
}

KeyFileBuilder::KeyFileBuilder(const FileDesc& desc, int fd, std::uint32_t runPages)
    : fd_(fd), runPages_(std::max<std::uint32_t>(1, runPages)) {
    keyLen_ = desc.keyLength;
    recLen_ = desc.recordLength;
    esz_ = keyLen_ + kChildLen;
    lesz_ = esz_ + recLen_;
    // With room for 25 entries a leaf gets 22, leaving slots for later inserts; a very large
    // record still gets one entry per leaf. fan_ counts children, hence the added 1: room for 100
    // separators gives 90 of them and 91 children. It has to exceed 1, or finish() could not
    // narrow a level down to one root.
    per_ = std::max<std::uint32_t>(1, (kPageSize - kPageHdr) / lesz_ * 9 / 10);
    fan_ = (kPageSize - kPageHdr - kChildLen) / esz_ * 9 / 10 + 1;
    leaf_.resize(kPageSize);
    buf_.reserve(std::size_t{runPages_} * kPageSize);
    restart();
}

// Numbering starts at 1 because page 0 is kept for the header. last_ need not be cleared, as add()
// ignores it while count_ is 0.
void KeyFileBuilder::restart() {
    nextPg_ = 1;
    bufFirst_ = 1;
    inLeaf_ = 0;
    count_ = 0;
    buf_.clear();
    leaves_.clear();
    std::memset(leaf_.data(), 0, kPageSize);
    leaf_[kPageTypeOff] = kLeaf;
}

bool KeyFileBuilder::add(const std::uint8_t* key, std::uint32_t recno, const std::uint8_t* image) {
    if (count_ > 0 && std::memcmp(key, last_.data(), keyLen_) <= 0) return false;
    // A full leaf is closed only when another entry arrives, so it is known to have a successor.
    // The final leaf stays open for finish(), which ends the chain.
    if (inLeaf_ == per_) closeLeaf(false);
    std::uint8_t* e = leaf_.data() + kPageHdr + inLeaf_ * lesz_;
    std::memcpy(e, key, keyLen_);
    st32(e + keyLen_, recno);
    std::memcpy(e + keyLen_ + kChildLen, image, recLen_);
    // The leaf's first key and its page number are noted for the level above; the number is
    // already certain because nothing else is emitted before this leaf closes.
    if (inLeaf_ == 0) {
        Child c{};
        std::memcpy(c.first.data(), key, keyLen_);
        c.pg = nextPg_;
        leaves_.push_back(c);
    }
    std::memcpy(last_.data(), key, keyLen_);
    ++inLeaf_;
    ++count_;
    return true;
}

// Leaves take the pages from 1 in key order, so a leaf's neighbours are the pages beside it.
void KeyFileBuilder::closeLeaf(bool last) {
    st16(leaf_.data() + kPageCountOff, inLeaf_);
    // The link names a page not yet written, which holds because every leaf is emitted before any
    // internal page. Page 3 gets 2 and 4 as neighbours.
    st32(leaf_.data() + kPageNextOff, last ? 0 : nextPg_ + 1);
    st32(leaf_.data() + kPagePrevOff, nextPg_ > 1 ? nextPg_ - 1 : 0);
    emit(leaf_.data());
    std::memset(leaf_.data(), 0, kPageSize);
    leaf_[kPageTypeOff] = kLeaf;
    inLeaf_ = 0;
}

// The sum is taken here, once the page's other fields are final. The page number advances before
// flush(), which uses it as the start of the next run.
std::uint32_t KeyFileBuilder::emit(std::uint8_t* p) {
    st32(p, pageSum(p));
    buf_.insert(buf_.end(), p, p + kPageSize);
    const std::uint32_t pg = nextPg_++;
    if (buf_.size() >= std::size_t{runPages_} * kPageSize) flush();
    return pg;
}

void KeyFileBuilder::flush() {
    if (!buf_.empty()) writeAt(fd_, buf_.data(), buf_.size(), bufFirst_ * kPageSize, true);
    buf_.clear();
    bufFirst_ = nextPg_;
}

void KeyFileBuilder::finish(std::uint64_t uid) {
    if (leaves_.empty()) leaves_.push_back({{}, nextPg_});  // an empty file has one empty leaf
    closeLeaf(true);
    std::vector<std::uint8_t> pg(kPageSize);
    std::vector<Child> level = std::move(leaves_), up;
    std::uint32_t height = 1;
    // Each round groups up to fan_ children per page. A group's first child has no separator
    // there; its first key goes up with the page instead. With a fan of 91, 200 leaves give three
    // pages, 201 to 203, then the root at page 204 and height 3. A leftover group of one child
    // makes a page without separators.
    while (level.size() > 1) {
        up.clear();
        for (std::size_t i = 0; i < level.size(); i += fan_) {
            std::size_t n = std::min<std::size_t>(fan_, level.size() - i);
            std::memset(pg.data(), 0, kPageSize);
            pg[kPageTypeOff] = kInternal;
            pg[kPageLevelOff] = static_cast<std::uint8_t>(height);
            st16(pg.data() + kPageCountOff, static_cast<std::uint32_t>(n - 1));
            st32(pg.data() + kPageHdr, level[i].pg);
            for (std::size_t j = 1; j < n; ++j) {
                std::memcpy(pg.data() + kInternalEnt + (j - 1) * esz_, level[i + j].first.data(),
                            keyLen_);
                st32(pg.data() + kInternalEnt + (j - 1) * esz_ + keyLen_, level[i + j].pg);
            }
            up.push_back({level[i].first, emit(pg.data())});
        }
        level.swap(up);
        ++height;
    }
    flush();
    // The header names the root and the count.
    std::memset(pg.data(), 0, kPageSize);
    // Having started at 1, nextPg_ now counts all pages, header included.
    encodeKeyHdr(pg.data(), keyLen_, uid, level[0].pg, height, nextPg_, 0, count_);
    writeAt(fd_, pg.data(), kPageSize, 0, true);
}

// Leaves nine tenths full, then each level above them, pages in build order.
void KeyTree::writeFile(const std::string& dir, std::uint64_t uid,
                        const std::vector<LiveEntry>& keep,
                        const std::vector<std::uint8_t>& images) const {
    std::string keyPath = dir + "/" + desc_.keyName, tmp = keyPath + ".NEW";
    // A rebuild that fails part-way closes and removes its unfinished key file; a termination
    // signal removes it too.
    struct NewKeyFile {
        // The destructor runs on success too, so fd goes back to -1 after the close and `placed`
        // is set after the rename; otherwise it would close twice or unlink.
        int fd;
        const std::string& path;
        cleanup::Tracked tracked;
        bool placed = false;
        ~NewKeyFile() {
            if (fd >= 0) fileIo().close(fd);
            if (!placed) fileIo().unlink(path.c_str());
        }
    } newKeys{-1, tmp, cleanup::Tracked(tmp)};
    int fd = newKeys.fd = createNew(tmp);
    if (fd < 0) throw Failure{openCode(errno), errno, true};
    KeyFileBuilder build(desc_, fd);
    for (const LiveEntry& k : keep)
        if (!build.add(k.key.data(), k.recno, images.data() + std::size_t{k.image} * recLen_))
            badKey();  // (the caller gives distinct keys in order)
    build.finish(uid);
    // The contents are forced to disk before the rename, so that a crash cannot leave the real
    // name on a half-written file. The rename replaces the old file in one step, and syncDir()
    // then makes the new directory entry durable. An open fd_ still refers to the replaced file,
    // hence reopen().
    if (fileIo().fsync(fd) != 0) throw Failure{ioCode(errno, true), errno, true};
    fileIo().close(fd);
    newKeys.fd = -1;
    if (fileIo().rename(tmp.c_str(), keyPath.c_str()) != 0)
        throw Failure{ioCode(errno, true), errno, true};
    newKeys.placed = true;
    newKeys.tracked.release();
    syncDir(dir);
}

}  // namespace tv::store::detail
