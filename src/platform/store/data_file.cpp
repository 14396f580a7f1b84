/*
 * Stores fixed-length records in numbered, checksummed slots behind a header page, and chains the
 * deleted slots for reuse. A write starts with beginWrite(), which empties the change list; add,
 * put and remove fill it and move the counters, writeBack() passes it to the writer or an open
 * batch, and committed() marks what is still queued. In a batch the newest image of a slot is in
 * memory, an older one may be in the journal and the oldest in the file, and reads look in that
 * order. Raising version_ tells the slot buffer and the reads ahead that their copies may be out
 * of date.
 */
#include "platform/store/data_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/store/bytes.h"
#include "platform/store/crc.h"
#include "platform/store/errors.h"
#include "platform/store/fileio.h"

namespace tv::store::detail {

// The changing counters carry a checksum of their own, so they can be rewritten without touching
// the sum over the fixed part of the header.
void encodeDataMut(std::uint8_t* m, std::uint32_t maxRecno, std::uint32_t live,
                   std::uint32_t freeHead, std::uint32_t freeCount) {
    st32(m, maxRecno);
    st32(m + 4, live);
    st32(m + 8, freeHead);
    st32(m + 12, freeCount);
    st32(m + kDataMutSumOff, crc32c(m, kDataMutSumOff));
}

DataFile::DataFile(const FileDesc& desc, FileWriter& writer, Pager& pager)
    : desc_(desc), writer_(writer), pager_(pager) {
    recLen_ = desc.recordLength;
    slotSize_ = recLen_ + kSlotExtra;
    slotBuf_.resize(slotSize_);
    slotOut_.resize(slotSize_);
    // About 16 KiB of slots, at least one: slots of 105 bytes give 156. A capacity of 1 turns
    // window reads off in slotSlow().
    winCap_ = std::max<std::uint32_t>(1, 16384 / slotSize_);
}

std::vector<std::uint8_t> DataFile::newHeader(const FileDesc& desc, std::uint64_t uid) {
    std::vector<std::uint8_t> h(kPageSize, 0);
    std::memcpy(h.data(), kDataMagic, sizeof kDataMagic);
    st32(h.data() + kDataVersionOff, kDataVersion);
    st16(h.data() + kDataRecLenOff, desc.recordLength);
    st16(h.data() + kDataSlotSizeOff, desc.recordLength + kSlotExtra);
    st16(h.data() + kDataFieldsOff, static_cast<std::uint32_t>(desc.fields.size()));
    st16(h.data() + kDataKeyLenOff, desc.keyLength);
    st16(h.data() + kDataKeyPartsOff, static_cast<std::uint32_t>(desc.keyFields.size()));
    st64(h.data() + kDataUidOff, uid);
    std::uint8_t* l = h.data() + kLayoutOff;
    for (const FieldDesc& fd : desc.fields) {
        // The page starts zeroed and one byte less than the field is copied, so a name is always
        // terminated; a longer one is cut.
        std::strncpy(reinterpret_cast<char*>(l), fd.name, kFieldNameLen - 1);
        l[kFieldNameLen] = static_cast<std::uint8_t>(fd.type);
        st16(l + kFieldNameLen + 2, fd.offset);
        st16(l + kFieldNameLen + 4, fd.width);
        st16(l + kFieldNameLen + 6, fd.digits);
        l += kFieldDescLen;
    }
    for (std::uint8_t k : desc.keyFields) *l++ = k;
    // The sum is chained over two ranges, stepping over itself and the counters written below.
    // open() has to repeat exactly these ranges.
    std::uint32_t c = crc32c(h.data(), kDataFixedSumOff);
    st32(h.data() + kDataFixedSumOff, crc32c(h.data() + kLayoutOff, kPageSize - kLayoutOff, c));
    encodeDataMut(h.data() + kDataMut, 0, 0, 0, 0);
    return h;
}

// Returns 0, -1 when the file cannot be opened, or an error code for a damaged file; a layout that
// differs from the declared one goes through fail() instead. After a later error fd_ is still open
// until close().
int DataFile::open(const std::string& path) {
    // No access-time updates on every read where the owner allows it.
    fd_ = fileIo().open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOATIME, 0);
    // Linux answers O_NOATIME with EPERM when the process neither owns the file nor has the
    // privilege; other errors are not retried.
    if (fd_ < 0 && errno == EPERM) fd_ = fileIo().open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd_ < 0) return -1;
    std::vector<std::uint8_t> h(kPageSize);
    if (readAt(fd_, h.data(), kPageSize, 0, false) != kPageSize) return err::kBadDataFile;
    if (std::memcmp(h.data(), kDataMagic, sizeof kDataMagic) != 0 ||
        ld32(h.data() + kDataVersionOff) != kDataVersion)
        return err::kBadDataFile;
    std::uint32_t stored = ld32(h.data() + kDataFixedSumOff);
    std::uint32_t c = crc32c(h.data(), kDataFixedSumOff);
    c = crc32c(h.data() + kLayoutOff, kPageSize - kLayoutOff, c);
    if (c != stored) return err::kBadDataFile;
    // The layout the file was written under must be the one declared.
    if (ld16(h.data() + kDataRecLenOff) != desc_.recordLength ||
        ld16(h.data() + kDataFieldsOff) != desc_.fields.size() ||
        ld16(h.data() + kDataKeyLenOff) != desc_.keyLength)
        fail(err::kBadLayout);
    if (ld16(h.data() + kDataSlotSizeOff) != slotSize_) return err::kBadDataFile;
    uid_ = ld64(h.data() + kDataUidOff);
    return 0;
}

// The helper threads read through fd_, so they have to end before it is closed.
void DataFile::close() {
    stopReadAhead();
    winCount_ = 0;
    closeFd(fd_);
}

// Beyond the checksum, the counters must agree with each other and with the file: every slot is
// live or free, so 10 slots may be 7 live and 3 free, and the chain has a head exactly when it has
// members. The sums are made in 64 bits so that they cannot wrap.
void DataFile::readHeader() {
    std::uint8_t m[kDataMutLen];
    if (readAt(fd_, m, sizeof m, kDataMut, false) != sizeof m) badData();
    if (crc32c(m, kDataMutSumOff) != ld32(m + kDataMutSumOff)) badData();
    decodeHeader(m);
    std::uint64_t size = fileSize(fd_, false);
    if (maxRecno_ > kMaxRecno || static_cast<std::uint64_t>(liveCount_) + freeCount_ != maxRecno_ ||
        freeHead_ > maxRecno_ || (freeHead_ == 0) != (freeCount_ == 0) ||
        kPageSize + static_cast<std::uint64_t>(maxRecno_) * slotSize_ > size)
        badData();
}

void DataFile::decodeHeader(const std::uint8_t* m) {
    maxRecno_ = ld32(m);
    liveCount_ = ld32(m + 4);
    freeHead_ = ld32(m + 8);
    freeCount_ = ld32(m + 12);
    std::memmove(mutImg_, m, kDataMutLen);
}

void DataFile::beginBatch() {
    batch_ = true;
    batchSlot_.clear();
    batchBytes_.clear();
}

// Has to run before batchWriteBack(): a slot found both in the journal and in memory is newer in
// memory and must be written last.
void DataFile::writeSpilledSlots() {
    std::vector<std::uint8_t> buf;
    for (const auto& [first, run] : spilled_) {
        std::uint32_t len = run.count * slotSize_;
        buf.resize(len);
        journal_->readBack(run.at, buf.data(), len);
        writeAt(fd_, buf.data(), len, slotOffset(first), false);
        pager_.patchBlocks(slotOffset(first), buf.data(), len);
    }
}

// A slot changed many times in the batch is written once, with its last image. The cached blocks
// are patched too, so that later reads through them see it.
void DataFile::batchWriteBack() {
    for (const auto& [recno, at] : batchSlot_) {
        writer_.write(false, batchBytes_.data() + at, slotSize_, slotOffset(recno));
        pager_.patchBlocks(slotOffset(recno), batchBytes_.data() + at, slotSize_);
    }
}

// Moves the batch's slots out of memory. f stores a run of bytes meant for a file offset and
// returns the journal position from which it can be read back. Neighbouring records share a run:
// 3, 4, 5 and 9 make two calls.
void DataFile::spillBatchSlots(
    const std::function<std::uint64_t(std::uint64_t, const std::uint8_t*, std::uint32_t)>& f) {
    // Keeps the length of a run within 16 bits: 624 slots of 105 bytes are 65520. open() accepts
    // only slot sizes that fit 16 bits, so this is at least 1; with 0 the loop below would not
    // advance.
    const std::uint32_t most = 0xFFFFu / slotSize_;  // slots in one change
    std::vector<std::uint8_t> run;
    for (auto it = batchSlot_.begin(); it != batchSlot_.end();) {
        std::uint32_t first = it->first, n = 0;
        run.clear();
        for (; it != batchSlot_.end() && it->first == first + n && n < most; ++it, ++n)
            run.insert(run.end(), batchBytes_.begin() + it->second,
                       batchBytes_.begin() + it->second + slotSize_);
        noteSpilled(first, n,
                    f(slotOffset(first), run.data(), static_cast<std::uint32_t>(run.size())));
    }
    batchSlot_.clear();
    batchBytes_.clear();
    ++version_;
    ++epoch_;
}

// Records where a run lies in the journal, the newest run winning. With 10-19 stored at a, a new
// run 13-15 leaves 10-12 at a, 13-15 at its own place and 16-19 at a plus six slots. The runs in
// spilled_ therefore never overlap.
void DataFile::noteSpilled(std::uint32_t first, std::uint32_t count, std::uint64_t at) {
    const std::uint32_t end = first + count;
    auto it = spilled_.lower_bound(first);
    // The run that starts before the new one may still reach into it.
    if (it != spilled_.begin()) {
        auto before = std::prev(it);
        if (before->first + before->second.count > first) it = before;
    }
    // Runs overlapping the new one keep only their parts outside it.
    while (it != spilled_.end() && it->first < end) {
        std::uint32_t s = it->first, e = s + it->second.count;
        std::uint64_t a = it->second.at;
        it = spilled_.erase(it);
        if (s < first) spilled_.emplace(s, Spilled{first - s, a});
        if (e > end) {
            spilled_.emplace(end, Spilled{e - end, a + std::uint64_t{end - s} * slotSize_});
            break;
        }
    }
    spilled_.emplace(first, Spilled{count, at});
}

// 0 means that the record was not moved to the journal, so position 0 there cannot be the place of
// an image.
std::uint64_t DataFile::spilledAt(std::uint32_t recno) const {
    auto it = spilled_.upper_bound(recno);
    if (it == spilled_.begin()) return 0;
    --it;
    if (recno - it->first >= it->second.count) return 0;
    return it->second.at + std::uint64_t{recno - it->first} * slotSize_;
}

// When the writer is behind, the batch's slots are noted as pending before the maps are cleared,
// so that a later read from the file can wait for them.
void DataFile::endBatch(std::uint64_t mark) {
    if (writer_.behind() && !batchSlot_.empty()) {
        mark_ = mark;
        for (const auto& entry : batchSlot_) notePendingSlot(entry.first, mark);
    }
    batch_ = false;
    batchSlot_.clear();
    spilled_.clear();
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<std::uint8_t>().swap(batchBytes_);
    ++version_;
    ++epoch_;
}

// Emptying batchSlot_ first keeps endBatch() from noting writes that will not happen. The counters
// return to the last header image, and the window and the slot buffer are forgotten because they
// may hold slots of the batch.
void DataFile::abortBatch() {
    dropReadAhead();
    batchSlot_.clear();
    endBatch(0);
    std::uint8_t m[kDataMutLen];
    std::memcpy(m, mutImg_, sizeof m);
    decodeHeader(m);
    winCount_ = 0;
    winBase_ = nullptr;
    bufRecno_ = 0;
}

void DataFile::overlayWindow(std::uint32_t first, std::uint32_t count) {
    // The slots moved to the journal first: those still in memory are newer.
    if (!spilled_.empty()) {
        auto it = spilled_.upper_bound(first);
        // A run starting before the window may reach into it. For a window from 100 and a run
        // 90-104, slots 100-104 are read, ten slots into the run.
        if (it != spilled_.begin()) --it;
        for (; it != spilled_.end() && it->first < first + count; ++it) {
            std::uint32_t s = std::max(it->first, first);
            std::uint32_t e = std::min(it->first + it->second.count, first + count);
            if (s >= e) continue;
            journal_->readBack(it->second.at + std::uint64_t{s - it->first} * slotSize_,
                               win_.data() + static_cast<std::size_t>(s - first) * slotSize_,
                               (e - s) * slotSize_);
        }
    }
    for (auto it = batchSlot_.lower_bound(first);
         it != batchSlot_.end() && it->first < first + count; ++it)
        std::memcpy(win_.data() + static_cast<std::size_t>(it->first - first) * slotSize_,
                    batchBytes_.data() + it->second, slotSize_);
}

void DataFile::beginWrite() {
    ranges_.clear();
    bytes_.clear();
    ++version_;
    ++epoch_;
}

std::uint32_t DataFile::add(const std::uint8_t* image) {
    std::uint32_t r = allocSlot();
    writeSlot(r, kSlotLive, image);
    ++liveCount_;
    return r;
}

void DataFile::put(std::uint32_t recno, const std::uint8_t* image) {
    writeSlot(recno, kSlotLive, image);
}

// The chain is last in, first out: from an empty chain, deleting 5 and then 8 makes 8 the head
// with a link to 5, and the next add() takes 8. The record has to be live, since deleting it twice
// would link the slot to itself.
void DataFile::remove(std::uint32_t recno) {
    writeDeleted(recno, freeHead_);
    freeHead_ = recno;
    ++freeCount_;
    --liveCount_;
}

void DataFile::writeDeleted(std::uint32_t recno, std::uint32_t next) {
    std::uint8_t nx[4];
    st32(nx, next);
    writeSlot(recno, kSlotDeleted, nx);
}

// Takes the values as given; live and count have to add up to maxRecno_, or readHeader() will
// refuse the header.
void DataFile::setChain(std::uint32_t head, std::uint32_t count, std::uint32_t live) {
    freeHead_ = head;
    freeCount_ = count;
    liveCount_ = live;
}

// Builds the header image of the present counters in m and tells whether it differs from the last
// one noted. headerWritten() then makes m the new one to compare with.
bool DataFile::headerChange(std::uint8_t* m) const {
    encodeDataMut(m, maxRecno_, liveCount_, freeHead_, freeCount_);
    return std::memcmp(m, mutImg_, kDataMutLen) != 0;
}

void DataFile::headerWritten(const std::uint8_t* m) {
    pager_.patchBlocks(kDataMut, m, kDataMutLen);
    std::memcpy(mutImg_, m, kDataMutLen);
}

void DataFile::writeBack() {
    if (batch_) {
        for (const Range& d : ranges_) {
            // The record number comes back from the offset: with slots of 105 bytes, offset 4306
            // is 210 bytes past the header page and so record 3.
            auto recno = static_cast<std::uint32_t>((d.off - kPageSize) / slotSize_) + 1;
            auto [it, added] =
                batchSlot_.try_emplace(recno, static_cast<std::uint32_t>(batchBytes_.size()));
            // A slot already in the batch is overwritten in place, so batchBytes_ holds one image
            // for each record.
            if (added) batchBytes_.resize(batchBytes_.size() + slotSize_);
            std::memcpy(batchBytes_.data() + it->second, bytes_.data() + d.at, d.len);
        }
        return;
    }
    for (const Range& d : ranges_) {
        writer_.write(false, bytes_.data() + d.at, d.len, d.off);
        pager_.patchBlocks(d.off, bytes_.data() + d.at, d.len);
    }
}

void DataFile::committed(std::uint64_t mark) {
    if (writer_.behind() && !batch_) {
        if (!ranges_.empty()) mark_ = mark;
        for (const Range& d : ranges_)
            if (d.off >= kPageSize)
                notePendingSlot(static_cast<std::uint32_t>((d.off - kPageSize) / slotSize_) + 1,
                                mark);
    }
    ++version_;
    ++epoch_;
}

// The table has one place for all record numbers with the same remainder. A different record found
// there is settled before it is replaced, because a read of it could no longer tell that its write
// was queued.
void DataFile::notePendingSlot(std::uint32_t recno, std::uint64_t mark) {
    PendingSlot& p = pendingSlots_[recno % kPendingSlots];
    if (p.recno != recno && p.recno != 0) writer_.settle(p.mark);
    p = {recno, mark};
}

// Writes the noted image and not the counters, so changes reach the file only after
// headerWritten().
void DataFile::writeHeader() {
    writeAt(fd_, mutImg_, kDataMutLen, kDataMut, false);
}

void DataFile::sync() {
    syncFd(fd_, false);
}

bool DataFile::readRaw(std::uint32_t recno, std::uint8_t* s) const {
    return readAt(fd_, s, slotSize_, slotOffset(recno), false) == slotSize_;
}

// Surveys every slot without stopping at damage. state gets the status byte or 3 for a slot that
// cannot be read or fails its check, next gets the links of deleted slots, and live gets key,
// number and image index. Both vectors are indexed by record number, so entry 0 is unused.
void DataFile::scan(std::vector<std::uint8_t>& state, std::vector<std::uint32_t>& next,
                    std::vector<LiveEntry>& live, std::vector<std::uint8_t>& images) const {
    const std::uint32_t maxRecno = maxRecno_, recLen = recLen_, slotSize = slotSize_;
    const int fd = fd_;
    state.assign(maxRecno + 1, 0);
    next.assign(maxRecno + 1, 0);
    const std::uint32_t chunk = std::max<std::uint32_t>(1, (1u << 20) / slotSize);
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(chunk) * slotSize);
    for (std::uint32_t first = 1; first <= maxRecno; first += chunk) {
        std::uint32_t n = std::min(chunk, maxRecno - first + 1);
        std::size_t bytes = static_cast<std::size_t>(n) * slotSize;
        ssize_t got = fileIo().pread(
            fd, buf.data(), bytes,
            static_cast<off_t>(kPageSize + static_cast<std::uint64_t>(first - 1) * slotSize));
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint32_t r = first + i;
            const std::uint8_t* s = buf.data() + static_cast<std::size_t>(i) * slotSize;
            // After a short read only whole slots count: 250 bytes hold two slots of 105, and the
            // third is marked 3.
            if (got < 0 ||
                static_cast<std::size_t>(got) < (i + 1) * static_cast<std::size_t>(slotSize) ||
                (s[0] != kSlotLive && s[0] != kSlotDeleted) ||
                crc32c(s, recLen + 1) != ld32(s + recLen + 1)) {
                state[r] = 3;
                continue;
            }
            state[r] = s[0];
            if (s[0] == kSlotDeleted) {
                next[r] = ld32(s + 1);
            } else {
                LiveEntry e{};
                buildKey(desc_, s + 1, e.key.data());
                e.recno = r;
                // The index of the entry is also that of its image, which starts at index times
                // recLen in images.
                e.image = static_cast<std::uint32_t>(live.size());
                live.push_back(e);
                images.insert(images.end(), s + 1, s + 1 + recLen);
            }
        }
    }
}

bool DataFile::slotValid(const std::uint8_t* s) const {
    return (s[0] == kSlotLive || s[0] == kSlotDeleted) &&
           crc32c(s, recLen_ + 1) == ld32(s + recLen_ + 1);
}

// The slot of a record number (1..maxRecno), checked.  Sequential reads go through the read
// window, which is refilled in the direction of travel.
const std::uint8_t* DataFile::slotSlow(std::uint32_t recno, bool sequential, bool forward) {
    ++epoch_;  // the slot a pass found may be overwritten below
    if (sequential && winCap_ > 1) {
        // The window is read straight from the file, so the queued writes have to be there first.
        settleAll();
        std::uint32_t first = recno;
        // Going backward the window ends at the wanted record: for record 500 and a capacity of
        // 156 it starts at 345. Near the start of the file it begins at 1.
        if (!forward) first = recno > winCap_ ? recno - winCap_ + 1 : 1;
        bool checked = false;
        std::uint32_t count = fillWindow(first, std::min(winCap_, maxRecno_ - first + 1), checked);
        // A batch's slots are not in the file (those it added lie past its end): no reads ahead.
        if (buffered_ && forward && !batch_) readAhead(first + count);
        if (batch_) overlayWindow(first, count);
        // Every slot of the window is checked before any is handed out.
        if (!checked && checkSlots(win_.data(), slotSize_, recLen_ + 1, count) != count) badData();
        winBase_ = win_.data();
        winFirst_ = first;
        winCount_ = count;
        return winBase_ + static_cast<std::size_t>(recno - first) * slotSize_;
    }
    if (batch_) {
        auto it = batchSlot_.find(recno);
        if (it != batchSlot_.end()) return batchBytes_.data() + it->second;
        if (std::uint64_t at = spilled_.empty() ? 0 : spilledAt(recno)) {
            journal_->readBack(at, slotBuf_.data(), slotSize_);
            if (!slotValid(slotBuf_.data())) badData();
            bufRecno_ = recno;
            bufVersion_ = version_;
            return slotBuf_.data();
        }
    }
    // The slot read last, again (a GET before a PUT or DELETE), while no write came between.
    if (recno == bufRecno_ && bufVersion_ == version_) return slotBuf_.data();
    // The buffer belongs to no record until the new slot has passed its check; otherwise a failed
    // read could leave the old number on half-replaced bytes.
    bufRecno_ = 0;
    std::uint64_t off = slotOffset(recno);
    auto b = static_cast<std::uint32_t>(off / kPageSize);
    std::uint32_t in = static_cast<std::uint32_t>(off % kPageSize);
    const std::uint8_t* s;
    // Blocks are cached for reads that walk the file (key order often follows record
    // order); a lone read elsewhere takes just its slot.
    bool near = b == lastBlock_ || b == lastBlock_ + 1 || pager_.holdsBlock(b);
    lastBlock_ = b;
    if (!near) {
        settleSlot(recno);
        if (readAt(fd_, slotBuf_.data(), slotSize_, off, false) != slotSize_) badData();
        s = slotBuf_.data();
    } else if (in + slotSize_ <= kPageSize) {
        s = block(b) + in;
    } else {
        // A slot may cross two blocks: with 105 bytes, record 40 starts at offset 8191, leaving
        // one byte in block 1 and 104 in block 2. The first part is copied before the next block
        // is fetched, so its pointer need not outlive that call.
        std::uint32_t first = kPageSize - in;
        std::memcpy(slotBuf_.data(), block(b) + in, first);
        std::memcpy(slotBuf_.data() + first, block(b + 1), slotSize_ - first);
        s = slotBuf_.data();
    }
    if (!slotValid(s)) badData();
    // Only a copy in slotBuf_ is remembered; a slot inside a cached block is returned in place.
    if (s == slotBuf_.data()) {
        bufRecno_ = recno;
        bufVersion_ = version_;
    }
    return s;
}

// Reads slots first..first+count-1 into win_, or takes them from the read ahead whose turn
// it is when it holds them as the file is now (then `checked` tells whether its thread found
// them all sound); returns how many it holds (fewer than count when the file grew since).
std::uint32_t DataFile::fillWindow(std::uint32_t first, std::uint32_t count, bool& checked) {
    // The window is emptied first, so a read that fails below leaves no half-filled window in use.
    winCount_ = 0;
    winBase_ = nullptr;
    checked = false;
    Ahead& a = ahead_[aheadTurn_];
    if (a.reader && a.reader->busy()) {
        ReadAhead::Result r = a.reader->wait();
        if (r.done && a.first == first && a.version == version_ && a.count <= count) {
            if (r.error != 0) fail(ioCode(r.error, false), r.error);
            if (r.got != static_cast<std::size_t>(a.count) * slotSize_) badData();
            // The buffers change places, so the old window's memory serves the helper's next read.
            win_.swap(a.buf);
            checked = r.sound == a.count;
            aheadTurn_ = (aheadTurn_ + 1) % readers_;
            return a.count;
        }
    }
    dropReadAhead();
    std::size_t bytes = static_cast<std::size_t>(count) * slotSize_;
    if (win_.size() < bytes) win_.resize(bytes);
    std::size_t got = readAt(fd_, win_.data(), bytes, slotOffset(first), false);
    if (got != bytes) {
        // The slots a batch added are not in the file yet: they come from the batch.
        if (!batch_) badData();
        std::memset(win_.data() + got, 0, bytes - got);
    }
    return count;
}

// Keeps the helper threads reading the windows from slot `from` on, one each, in turn.
void DataFile::readAhead(std::uint32_t from) {
    if (readerFailed_ || readers_ == 0) return;
    // With two helpers and windows of 156 slots, a window ending at 156 starts reads of 157-312
    // and 313-468. When the first is taken over, its helper goes on from 469 while the other keeps
    // its turn.
    if (aheadNext_ < from) aheadNext_ = from;
    for (int k = 0; k < readers_ && aheadNext_ <= maxRecno_; ++k) {
        Ahead& a = ahead_[(aheadTurn_ + k) % readers_];
        if (a.reader && a.reader->busy()) continue;
        if (!a.reader) {
            try {
                a.reader = std::make_unique<ReadAhead>();
            } catch (const std::system_error&) {
                // Without a new thread reading goes on as before; the flag prevents another
                // attempt at each window.
                readerFailed_ = true;
                return;
            }
        }
        std::uint32_t count = std::min(winCap_, maxRecno_ - aheadNext_ + 1);
        std::size_t bytes = static_cast<std::size_t>(count) * slotSize_;
        if (a.buf.size() < bytes) a.buf.resize(bytes);
        a.first = aheadNext_;
        a.count = count;
        a.version = version_;
        a.reader->start(fileIo(), fd_, a.buf.data(), bytes, slotOffset(a.first), slotSize_,
                        recLen_ + 1);
        aheadNext_ += count;
    }
}

namespace {
// -1 leaves the number of helpers to the processor count; zero or more sets it, up to kReaders.
int readersSetting = -1;
}  // namespace

// Returns the previous setting so that a caller can put it back.
int setReadAheadThreads(int threads) {
    return std::exchange(readersSetting, threads);
}

// One processor is left to the calling thread. hardware_concurrency() returns 0 when the number is
// unknown, and then no helper is used.
int DataFile::readersToUse() {
    if (readersSetting >= 0) return std::min(readersSetting, kReaders);
    unsigned cpus = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp<unsigned>(cpus > 0 ? cpus - 1 : 0, 0, kReaders));
}

// A busy helper is still filling its buffer, so it is waited for even though its result is thrown
// away.
void DataFile::dropReadAhead() {
    for (Ahead& a : ahead_)
        if (a.reader && a.reader->busy()) a.reader->wait();
    aheadNext_ = 0;
    aheadTurn_ = 0;
}

void DataFile::stopReadAhead() {
    dropReadAhead();
    // The threads first: the buffers given back after them cost no other processor a flush of
    // its address translations.
    for (Ahead& a : ahead_)
        if (a.reader) a.reader->quit();
    for (Ahead& a : ahead_) a.reader.reset();
    for (Ahead& a : ahead_) WindowBytes().swap(a.buf);
}

// A block of the data file through the cache; when it is read, the queued writes to the slots
// it holds part of go first.
const std::uint8_t* DataFile::block(std::uint32_t b) {
    // Block 0 is the header and holds no slots. A block already in the cache needs no waiting, as
    // writeBack() patches it.
    if (writer_.behind() && b > 0 && !pager_.holdsBlock(b)) {
        std::uint64_t from = std::uint64_t{b - 1} * kPageSize;
        // For block 2 and slots of 105 bytes this runs from record 40 to 79, both of which lie
        // only partly in the block.
        for (std::uint64_t r = from / slotSize_ + 1; r <= (from + kPageSize - 1) / slotSize_ + 1;
             ++r)
            settleSlot(static_cast<std::uint32_t>(r));
    }
    return pager_.block(b);
}

// Writes nothing to the file: it builds the full slot image and queues it for writeBack().
void DataFile::writeSlot(std::uint32_t recno, std::uint8_t status, const std::uint8_t* payload) {
    std::uint8_t* s = slotOut_.data();
    s[0] = status;
    if (status == kSlotLive) {
        std::memcpy(s + 1, payload, recLen_);
    } else {
        // The rest of a deleted record is zeroed, so the old data does not stay behind the link.
        std::memset(s + 1, 0, recLen_);
        std::memcpy(s + 1, payload, 4);
    }
    st32(s + 1 + recLen_, crc32c(s, recLen_ + 1));
    ranges_.push_back({slotOffset(recno), slotSize_, static_cast<std::uint32_t>(bytes_.size())});
    bytes_.insert(bytes_.end(), s, s + slotSize_);
    // The window is read without a version check here, so a changed slot inside it is replaced at
    // once.
    if (winCount_ > 0 && recno >= winFirst_ && recno < winFirst_ + winCount_)
        std::memcpy(win_.data() + static_cast<std::size_t>(recno - winFirst_) * slotSize_, s,
                    slotSize_);
}

std::uint32_t DataFile::allocSlot() {
    if (freeHead_ != 0) {
        std::uint32_t r = freeHead_;
        const std::uint8_t* s = slot(r, false, true);
        std::uint32_t next = ld32(s + 1);
        // A link of 0 has to go with the last free slot: a count of 2 with no next slot, or of 1
        // with one, means a damaged chain.
        if (s[0] != kSlotDeleted || next > maxRecno_ || freeCount_ == 0 ||
            (next == 0) != (freeCount_ == 1))
            badData();
        freeHead_ = next;
        --freeCount_;
        return r;
    }
    if (maxRecno_ >= kMaxRecno) fail(err::kTooLarge);
    return ++maxRecno_;
}

void DataFile::buffer(double fraction) {
    // Written as a negation so that a NaN also becomes 0.
    if (!(fraction > 0)) fraction = 0;
    if (fraction > 1) fraction = 1;
    // Half of 4000 slots of 105 bytes is 210000 bytes, a window of 2000 slots. Even a fraction of
    // 0 gives 64 KiB, or 624 slots.
    double want = fraction * static_cast<double>(maxRecno_) * slotSize_;
    // Windows of up to 256 KiB: one fits a processor's own cache while it is handed out.
    double bytes = std::clamp(want, 65536.0, 256.0 * 1024);
    winCap_ = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(bytes / slotSize_));
    buffered_ = true;
}

void DataFile::unbuffer() {
    stopReadAhead();
    winCap_ = std::max<std::uint32_t>(1, 16384 / slotSize_);
    winCount_ = 0;
    // Pointers into win_ end with the swap below, so the epoch moves on.
    ++epoch_;
    WindowBytes().swap(win_);
    buffered_ = false;
}

}  // namespace tv::store::detail
