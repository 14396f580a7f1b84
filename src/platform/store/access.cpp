/*
 * Keeps a table's read position and carries out reads, moves and writes against it, in key order
 * through the tree or in record-number order through the slots. The position is a kind, a key, a
 * record number and a cached iterator; nextCandidate and prevCandidate turn it into a neighbouring
 * record without moving, and moveTo or gapAt then changes it. Each change raises posSerial_, which
 * outdates remembered answers. The record that put and del act on is current_, kept apart from the
 * position: reads set it, skip does not. Writes look for a duplicate key first, then change slot
 * and tree between begin and commit, then reposition.
 */
#include <algorithm>
#include <cstring>

#include "platform/store/engine.h"
#include "platform/store/errors.h"

namespace tv::store::detail {

namespace {
// Number 0 gives an invalid iterator that still serves as a starting point: seqNext from it begins
// at record 1.
Iter recIter(std::uint32_t r) {
    Iter it;
    it.valid = r != 0;
    it.recno = r;
    return it;
}
}  // namespace

Iter Table::seqFirst() {
    return order_ == Order::Key ? tree_.first() : seqNext(recIter(0));
}

Iter Table::seqLast() {
    if (order_ == Order::Key) return tree_.last();
    for (std::uint32_t r = data_.maxRecno(); r >= 1; --r)
        if (data_.live(r, false)) return recIter(r);
    return {};
}

// In record order just the number is used, so the start may be a deleted record or 0. The r != 0
// test ends the pass should recno + 1 wrap round.
Iter Table::seqNext(const Iter& it) {
    if (order_ == Order::Key) return tree_.next(it);
    for (std::uint32_t r = it.recno + 1; r <= data_.maxRecno() && r != 0; ++r)
        if (data_.live(r, true)) return recIter(r);
    return {};
}

Iter Table::seqPrev(const Iter& it) {
    if (order_ == Order::Key) return tree_.previous(it);
    // For recno 0 the subtraction wraps and min gives maxRecno, so the it.recno != 0 test is what
    // stops the loop. A number past the end starts at the end: recno 9 with maxRecno 5 begins at
    // 5.
    for (std::uint32_t r = std::min(it.recno - 1, data_.maxRecno()); r >= 1 && it.recno != 0; --r)
        if (data_.live(r, false)) return recIter(r);
    return {};
}

// The first record at or after the gap, where seqNext would pass over one standing exactly on it.
Iter Table::seqSeek() {
    if (order_ == Order::Key) return tree_.seek(posKey_);
    if (posRecno_ >= 1 && posRecno_ <= data_.maxRecno() && data_.live(posRecno_, true))
        return recIter(posRecno_);
    return seqNext(recIter(posRecno_));
}

// When the key is no longer in the tree this returns where the seek landed, the following entry,
// and leaves posIt_ alone; callers must compare keys before taking it for the position's own
// entry.
Iter Table::posIter() {
    if (order_ == Order::Record) return recIter(posRecno_);
    if (tree_.fresh(posIt_)) return posIt_;
    Iter s = tree_.seek(posKey_);
    if (s.valid && std::memcmp(s.key, posKey_, keyLen_) == 0) posIt_ = s;
    return s;
}

Iter Table::nextCandidate() {
    // An end-of-file question followed by a read costs one search: the answer is reused while
    // neither the position nor the tree has changed.
    if (nextStamp_ == posSerial_ && tree_.fresh(nextCache_) &&
        nextCache_.version == tree_.version())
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
            // If the entry has gone, the seek already stands on the next one. With keys 10, 20, 30
            // and the position at a vanished 20 it lands on 30; stepping again would miss that
            // record.
            r = (it.valid && std::memcmp(it.key, posKey_, keyLen_) == 0) ? tree_.next(it) : it;
            break;
        }
    }
    nextCache_ = r;
    // Iterators built from a record number do not come from the tree, so they get its version here
    // for the reuse test above to compare.
    if (order_ == Order::Record) nextCache_.version = tree_.version();
    nextStamp_ = posSerial_;
    return r;
}

Iter Table::prevCandidate() {
    switch (kind_) {
        case PosKind::All:
            return seqLast();
        case PosKind::Start:
            return {};
        case PosKind::Gap:
        case PosKind::At: {
            if (order_ == Order::Record) return seqPrev(recIter(posRecno_));
            Iter it = kind_ == PosKind::At ? posIter() : tree_.seek(posKey_);
            // The seek gives the entry at or after the position, so its predecessor is the answer
            // whether or not the key still exists. No such entry means all keys are smaller, and
            // the last one is next going back.
            return it.valid ? tree_.previous(it) : tree_.last();
        }
    }
    return {};
}

void Table::moveTo(const Iter& it) {
    kind_ = PosKind::At;
    std::memcpy(posKey_, it.key, kMaxKey);
    posRecno_ = it.recno;
    posIt_ = it;
    ++posSerial_;
    setFresh_ = false;
}

// Puts the position between records: going forward finds the first one at or after it, going back
// the one before. No entry backs a gap, so the cached iterator is dropped.
void Table::gapAt(const std::uint8_t* key, std::uint32_t recno) {
    kind_ = PosKind::Gap;
    std::memcpy(posKey_, key, kMaxKey);
    posRecno_ = recno;
    posIt_ = {};
    ++posSerial_;
    setFresh_ = false;
}

// The record an iterator names: in key order the image its leaf entry holds (checked against
// the entry's key), in record-number order its slot.  The pointer holds until the next read of
// the file.
const std::uint8_t* Table::readRecord(const Iter& it) {
    if (it.recno == 0 || it.recno > data_.maxRecno()) badKey();
    const std::uint8_t* img;
    if (order_ == Order::Key) {
        Iter at = it;
        // A stale iterator no longer tells where its entry lies, so the entry is looked up again
        // by key.
        if (!tree_.fresh(at)) {
            at = tree_.seek(it.key);
            if (!at.valid || std::memcmp(at.key, it.key, keyLen_) != 0) badKey();
        }
        img = tree_.leafImage(at);
        if (!hasKey(desc_, img, at.key)) badKey();
        current_ = at.recno;
        return img;
    }
    // The image begins one byte into the slot, after the state byte.
    img = data_.slot(it.recno, true, true) + 1;
    current_ = it.recno;
    return img;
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
    std::uint8_t k[kMaxKey] = {};
    buildKey(desc_, image, k);
    gapAt(k, 0);
    // Set after gapAt, which clears it; bof relies on it to answer false even when the starting
    // key lies before the first record.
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
    for (++r; r <= data_.maxRecno() && r != 0; ++r) {
        const std::uint8_t* s = data_.slot(r, true, true);
        if (s[0] == kSlotLive) {
            liveSlot_ = s;
            break;
        }
    }
    if (!liveSlot_) r = 0;
    // The answer holds while its slot stays where it is: in the read window.  (A slot read
    // another way is in a cache block, which may be given back before the next question.)
    bool kept = !liveSlot_ || data_.inWindow(r);
    // The all-ones stamp stands for an answer that must not be reused, as posSerial_ counts up one
    // at a time.
    liveStamp_ = kept ? posSerial_ : ~0ull;
    liveEpoch_ = data_.epoch();
    liveFrom_ = from;
    liveNext_ = r;
    return r;
}

// NEXT to the entry after the current one in the same leaf; its image must build its key.
int Table::stepInLeaf(const std::uint8_t* e, const std::uint8_t*& rec) {
    // Checked before posIt_ is touched, so an image that does not match its key leaves the
    // position where it was.
    const std::uint8_t* img = tree_.entryImage(e);
    if (!hasKey(desc_, img, e)) badKey();
    tree_.stepInLeaf(posIt_, e);
    if (posIt_.recno == 0 || posIt_.recno > data_.maxRecno()) badKey();
    std::memcpy(posKey_, e, keyLen_);
    posRecno_ = current_ = posIt_.recno;
    ++posSerial_;
    setFresh_ = false;
    rec = img;
    return 0;
}

int Table::nextInOrder(const std::uint8_t*& rec) {
    if (kind_ == PosKind::All && order_ == Order::Key) pager_.readKeysAhead();
    Iter c = nextCandidate();
    if (!c.valid) return err::kNoRecord;
    // Read before moving, so a failed read leaves the position unchanged. At the end of the file
    // nothing moves either, and current_ still names the last record read.
    rec = readRecord(c);
    moveTo(c);
    return 0;
}

int Table::previous(const std::uint8_t*& rec) {
    Iter c = prevCandidate();
    if (!c.valid) return err::kNoRecord;
    rec = readRecord(c);
    moveTo(c);
    return 0;
}

// Leaves the position on a record so that the next forward read gives the one after it. A forward
// skip past the end stops on the last record; a backward one past the beginning stops before the
// first.
void Table::skip(std::int32_t count) {
    if (count > 0) {
        Iter it = nextCandidate();
        if (!it.valid) return;
        for (std::int32_t i = 1; i < count; ++i) {
            Iter n = seqNext(it);
            if (!n.valid) break;
            it = n;
        }
        moveTo(it);
    } else if (count < 0) {
        // Widened before negating, since the lowest 32-bit value has no positive counterpart.
        std::int64_t steps = -static_cast<std::int64_t>(count);
        Iter it;
        if (kind_ == PosKind::All) {
            // Counting back from the end: SKIP -n makes NEXT read the n-th record from the end.
            it = seqLast();
            // Finding the last record uses up no step here. With records 1 to 5, a count of -2
            // goes 5, 4, 3 and rests on 3, so the next read gives 4, the second from the end.
            if (!it.valid) return;
        } else {
            it = prevCandidate();
            if (!it.valid) {
                std::uint8_t none[kMaxKey] = {};
                gapAt(none, 0);
                // Must follow gapAt, which sets Gap; Start makes a forward read begin at the first
                // record and a backward one find none.
                kind_ = PosKind::Start;
                return;
            }
            --steps;
        }
        for (; steps > 0; --steps) {
            Iter p = seqPrev(it);
            if (!p.valid) {
                std::uint8_t none[kMaxKey] = {};
                gapAt(none, 0);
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
    if (setFresh_ && data_.liveCount() > 0) return false;
    return !prevCandidate().valid;
}

int Table::getByKey(const std::uint8_t* keyImage, std::uint8_t* image) {
    std::uint8_t k[kMaxKey] = {};
    buildKey(desc_, keyImage, k);
    Iter s = tree_.seek(k);
    if (!s.valid || std::memcmp(s.key, k, keyLen_) != 0) return err::kNotFound;
    Order o = order_;
    // readRecord takes the leaf image just in key order, and s is a tree iterator, so the order is
    // switched for this one read.
    order_ = Order::Key;
    readInto(s, image);
    order_ = o;
    moveTo(s);
    return 0;
}

int Table::getByPointer(std::int32_t recno, std::uint8_t* image) {
    if (recno <= 0 || static_cast<std::uint32_t>(recno) > data_.maxRecno()) return err::kNotFound;
    auto r = static_cast<std::uint32_t>(recno);
    const std::uint8_t* s = data_.slot(r, false, true);
    if (s[0] != kSlotLive) return err::kNotFound;
    std::memcpy(image, s + 1, recLen_);
    Iter it = recIter(r);
    // The key is built along with the number so that the position can be followed in either order.
    buildKey(desc_, s + 1, it.key);
    current_ = r;
    moveTo(it);
    return 0;
}

int Table::add(const std::uint8_t* image) {
    Iter it = recIter(0);
    buildKey(desc_, image, it.key);
    Iter s = tree_.seek(it.key);
    // Returned before begin, so a refused record leaves file, position and current_ as they were.
    if (s.valid && std::memcmp(s.key, it.key, keyLen_) == 0) return err::kDuplicateKey;
    makeBatchRoom();
    begin();
    // The slot comes first because the tree entry needs the record number it yields.
    std::uint32_t r = data_.add(image);
    tree_.insert(it.key, r, image);
    commit();
    it.valid = true;
    it.recno = r;
    current_ = r;
    moveTo(it);
    return 0;
}

// The key value of the current record: from the key entry it was read through while no write
// came between, else from its slot, which must be a live one.  (A slot that an entry names
// but that is not live can only come of damage; the deleted chain is checked again when ADD
// takes a slot from it, so reusing such a slot stops on the fatal path.)
void Table::currentKey(std::uint8_t* key) {
    // The position may have moved off the current record, by a skip for instance, so the cached
    // entry's key counts just when it names current_.
    if (kind_ == PosKind::At && tree_.fresh(posIt_) && posIt_.leaf != 0 &&
        posIt_.recno == current_) {
        std::memcpy(key, posIt_.key, kMaxKey);
        return;
    }
    const std::uint8_t* old = data_.slot(current_, false, true);
    if (old[0] != kSlotLive) badData();
    buildKey(desc_, old + 1, key);
}

int Table::put(const std::uint8_t* image) {
    if (current_ == 0) return err::kNoRecord;
    std::uint8_t oldKey[kMaxKey] = {};
    // Fetched before data_.put overwrites the slot it may have to be built from.
    currentKey(oldKey);
    Iter it = recIter(current_);
    buildKey(desc_, image, it.key);
    bool moved = std::memcmp(oldKey, it.key, keyLen_) != 0;
    // With an unchanged key the seek would find the record's own entry and report it as a
    // duplicate.
    if (moved) {
        Iter s = tree_.seek(it.key);
        if (s.valid && std::memcmp(s.key, it.key, keyLen_) == 0) return err::kDuplicateKey;
    }
    makeBatchRoom();
    begin();
    data_.put(current_, image);
    if (moved) {
        tree_.remove(oldKey);
        tree_.insert(it.key, current_, image);
    } else {
        // The leaf holds a copy of the image, so it must be rewritten even when the key stays the
        // same.
        tree_.update(it.key, image);
    }
    commit();
    // The position follows the new key: changing 10 to 50 makes a key-order pass go on after 50,
    // past any keys between.
    moveTo(it);
    return 0;
}

int Table::del() {
    if (current_ == 0) return err::kNoRecord;
    std::uint8_t key[kMaxKey] = {};
    currentKey(key);
    makeBatchRoom();
    begin();
    tree_.remove(key);
    data_.remove(current_);
    commit();
    // The gap keeps a pass going: after deleting 20 from 10, 20, 30, forward gives 30 and back
    // gives 10. Clearing current_ makes a second delete or a put return kNoRecord until another
    // record is read or added.
    gapAt(key, current_);
    current_ = 0;
    return 0;
}

void Table::buffer(double fraction) {
    data_.buffer(fraction);
}

void Table::unbuffer() {
    data_.unbuffer();
}

}  // namespace tv::store::detail
