#include <cstring>

#include "platform/store/crc.h"
#include "platform/store/engine.h"
#include "platform/store/errors.h"
#include "platform/store/page.h"

namespace tv::store::detail {

// A page of the tree at the expected level (0 = leaf).
std::uint8_t* Table::expect(std::uint32_t pgno, int level) {
    std::uint8_t* p = pager_.page(pgno);
    if (plevel(p) != level || ptype(p) != (level == 0 ? kLeaf : kInternal)) badKey();
    return p;
}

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

Iter Table::kFill(std::uint32_t leaf, std::uint32_t slot, const std::uint8_t* p) {
    Iter it;
    it.valid = true;
    it.leaf = leaf;
    it.slot = slot;
    it.version = treeVersion_;
    const std::uint8_t* e = p + kPageHdr + slot * lesz_;
    std::memcpy(it.key, e, keyLen_);
    it.recno = ld32(e + keyLen_);
    return it;
}

// The first entry of the leaves after `leaf`; keys must keep rising across leaves, which also
// keeps a damaged sibling chain from looping.
Iter Table::kForward(std::uint32_t leaf, const std::uint8_t* lastKey) {
    std::uint32_t from = leaf;
    std::uint32_t pg = pnext(pager_.page(leaf));
    for (std::uint32_t steps = 0; pg != 0; ++steps) {
        if (steps > pager_.pageCount()) badKey();
        std::uint8_t* p = pager_.passPage(pg);
        if (plevel(p) != 0 || ptype(p) != kLeaf || pprev(p) != from) badKey();
        if (pcount(p) > 0) {
            if (lastKey && std::memcmp(p + kPageHdr, lastKey, keyLen_) <= 0) badKey();
            return kFill(pg, 0, p);
        }
        from = pg;
        pg = pnext(p);
    }
    return {};
}

Iter Table::kBackward(std::uint32_t leaf, const std::uint8_t* firstKey) {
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
            return kFill(pg, n - 1, p);
        }
        from = pg;
        pg = pprev(p);
    }
    return {};
}

Iter Table::kSeek(const std::uint8_t* key) {
    PathEnt path[kMaxHeight];
    int depth;
    std::uint32_t leaf = descend(key, path, depth);
    Node n{pager_.page(leaf), keyLen_, lesz_};
    std::uint32_t s = n.lowerBound(key);
    if (s < n.count()) return kFill(leaf, s, n.p);
    if (n.count() == 0) return kForward(leaf, nullptr);
    // The leaf's last key, copied: reading the next leaf may evict this one's cache frame.
    std::uint8_t last[kMaxKey];
    std::memcpy(last, n.lkey(n.count() - 1), keyLen_);
    return kForward(leaf, last);
}

Iter Table::kFirst() {
    std::uint32_t pg = root_;
    for (int level = static_cast<int>(height_) - 1; level > 0; --level)
        pg = Node{expect(pg, level), keyLen_, esz_}.ichild(0);
    std::uint8_t* p = expect(pg, 0);
    if (pcount(p) > 0) return kFill(pg, 0, p);
    return kForward(pg, nullptr);
}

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
        return s.valid ? kPrev(s) : kLast();
    }
    std::uint8_t* p = expect(it.leaf, 0);
    if (it.slot > 0) return kFill(it.leaf, it.slot - 1, p);
    return kBackward(it.leaf, it.key);
}

// The record image stored with a leaf entry.
const std::uint8_t* Table::leafImage(const Iter& it) {
    return expect(it.leaf, 0) + kPageHdr + it.slot * lesz_ + keyLen_ + kChildLen;
}

// A full leaf first passes entries to a neighbour under the same parent that has room (the
// new entry goes where its key falls), so that leaves filled in random order stay fuller than
// half; the separator between the two moves with them.  False when neither neighbour has room.
template <class Put>
bool Table::kShare(const PathEnt& up, std::uint32_t leaf, std::uint32_t s, const Put& put) {
    std::uint32_t right = 0, left = 0;
    {
        // (reading a neighbour may evict the parent's cache frame)
        Node par{expect(up.pg, 1), keyLen_, esz_};
        if (up.idx < par.count()) right = par.ichild(up.idx + 1);
        if (up.idx > 0) left = par.ichild(up.idx - 1);
    }
    std::uint32_t cnt = leafCap_;
    if (right != 0) {
        Node r{expect(right, 0), keyLen_, lesz_};
        std::uint32_t rc = r.count();
        if (rc + 2 <= leafCap_ && pprev(r.p) == leaf) {
            std::uint32_t m = (cnt - rc + 1) / 2;
            Node n{pager_.wpage(leaf), keyLen_, lesz_};
            r.p = pager_.wpage(right);
            std::memmove(r.lkey(m), r.lkey(0), rc * lesz_);
            std::memcpy(r.lkey(0), n.lkey(cnt - m), m * lesz_);
            r.setCount(rc + m);
            n.setCount(cnt - m);
            if (s <= cnt - m)
                put(n, s, cnt - m);
            else
                put(r, s - (cnt - m), rc + m);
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
            std::memcpy(l.lkey(lc), n.lkey(0), m * lesz_);
            std::memmove(n.lkey(0), n.lkey(m), (cnt - m) * lesz_);
            l.setCount(lc + m);
            n.setCount(cnt - m);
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

void Table::kInsert(const std::uint8_t* key, std::uint32_t recno, const std::uint8_t* image) {
    PathEnt path[kMaxHeight];
    int depth;
    std::uint32_t leaf = descend(key, path, depth);
    Node n{pager_.wpage(leaf), keyLen_, lesz_};
    std::uint32_t cnt = n.count();
    std::uint32_t s = n.lowerBound(key);
    if (s < cnt && std::memcmp(n.lkey(s), key, keyLen_) == 0) badKey();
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
    bool rightEdge = s == cnt && pnext(n.p) == 0;
    if (!rightEdge && depth > 0 && kShare(path[depth - 1], leaf, s, put)) return;
    // Split; appending at the right edge leaves the left leaf full.
    std::uint32_t split = rightEdge ? cnt : (cnt + 1) / 2;
    std::uint32_t rpg = newPage(kLeaf, 0);
    Node r{pager_.page(rpg), keyLen_, lesz_};
    std::memcpy(r.lkey(0), n.lkey(split), (cnt - split) * lesz_);
    r.setCount(cnt - split);
    n.setCount(split);
    if (s < split)
        put(n, s, split);
    else
        put(r, s - split, cnt - split);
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
    kInsertParent(path, depth - 1, sep, rpg);
}

void Table::kInsertParent(PathEnt* path, int d, const std::uint8_t* key, std::uint32_t child) {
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
        std::memmove(n.ient(idx + 1), n.ient(idx), (cnt - idx) * esz_);
        std::memcpy(n.ient(idx), key, keyLen_);
        st32(n.ient(idx) + keyLen_, child);
        n.setCount(cnt + 1);
        return;
    }
    std::uint8_t* tmp = scratch_.data();
    std::memcpy(tmp, n.ient(0), idx * esz_);
    std::memcpy(tmp + idx * esz_, key, keyLen_);
    st32(tmp + idx * esz_ + keyLen_, child);
    std::memcpy(tmp + (idx + 1) * esz_, n.ient(idx), (cnt - idx) * esz_);
    std::uint32_t total = cnt + 1;
    std::uint32_t mid = idx == cnt ? cnt : total / 2;
    std::uint32_t rpg = newPage(kInternal, plevel(n.p));
    Node r{pager_.page(rpg), keyLen_, esz_};
    std::memcpy(n.ient(0), tmp, mid * esz_);
    n.setCount(mid);
    st32(r.p + kPageHdr, ld32(tmp + mid * esz_ + keyLen_));
    std::memcpy(r.ient(0), tmp + (mid + 1) * esz_, (total - mid - 1) * esz_);
    r.setCount(total - mid - 1);
    std::uint8_t up[kMaxKey];
    std::memcpy(up, tmp + mid * esz_, keyLen_);
    kInsertParent(path, d - 1, up, rpg);
}

// A new image for the record of an entry whose key stays.
void Table::kUpdate(const std::uint8_t* key, const std::uint8_t* image) {
    PathEnt path[kMaxHeight];
    int depth;
    std::uint32_t leaf = descend(key, path, depth);
    Node n{pager_.wpage(leaf), keyLen_, lesz_};
    std::uint32_t s = n.lowerBound(key);
    if (s >= n.count() || std::memcmp(n.lkey(s), key, keyLen_) != 0) badKey();
    std::memcpy(n.lkey(s) + keyLen_ + kChildLen, image, recLen_);
}

void Table::kDelete(const std::uint8_t* key) {
    PathEnt path[kMaxHeight];
    int depth;
    std::uint32_t leaf = descend(key, path, depth);
    Node n{pager_.wpage(leaf), keyLen_, lesz_};
    std::uint32_t cnt = n.count();
    std::uint32_t s = n.lowerBound(key);
    if (s >= cnt || std::memcmp(n.lkey(s), key, keyLen_) != 0) badKey();
    std::memmove(n.lkey(s), n.lkey(s + 1), (cnt - s - 1) * lesz_);
    n.setCount(cnt - 1);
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
    kRemoveChild(path, depth - 1);
}

void Table::kRemoveChild(PathEnt* path, int d) {
    std::uint32_t pg = path[d].pg, idx = path[d].idx;
    Node n{pager_.wpage(pg), keyLen_, esz_};
    std::uint32_t cnt = n.count();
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
    if (idx == 0) {
        st32(n.p + kPageHdr, n.ichild(1));
        std::memmove(n.ient(0), n.ient(1), (cnt - 1) * esz_);
    } else {
        std::memmove(n.ient(idx - 1), n.ient(idx), (cnt - idx) * esz_);
    }
    n.setCount(cnt - 1);
    if (d != 0) return;
    while (height_ > 1) {
        Node r{expect(root_, static_cast<int>(height_) - 1), keyLen_, esz_};
        if (r.count() != 0) break;
        std::uint32_t old = root_;
        root_ = r.ichild(0);
        --height_;
        freePage(old);
    }
}

void Table::check(const std::uint8_t* p) const {
    if (pageSum(p) != ld32(p)) badKey();
    std::uint8_t t = ptype(p);
    std::uint32_t n = pcount(p);
    if (t == kLeaf) {
        if (plevel(p) != 0 || n > leafCap_ || pnext(p) >= pager_.pageCount() ||
            pprev(p) >= pager_.pageCount())
            badKey();
        for (std::uint32_t i = 1; i < n; ++i)
            if (!keyLess(p + kPageHdr + (i - 1) * lesz_, p + kPageHdr + i * lesz_, keyLen_))
                badKey();
    } else if (t == kInternal) {
        if (plevel(p) == 0 || plevel(p) >= kMaxHeight || n > intCap_) badKey();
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

std::uint32_t Table::newPage(std::uint8_t type, std::uint8_t level) {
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

void Table::freePage(std::uint32_t pgno) {
    std::uint8_t* p = pager_.wpage(pgno);
    std::memset(p, 0, kPageSize);
    p[kPageTypeOff] = kFree;
    st32(p + kPageNextOff, freePages_);
    freePages_ = pgno;
}

}  // namespace tv::store::detail
