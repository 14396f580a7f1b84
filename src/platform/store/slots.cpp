#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/store/bytes.h"
#include "platform/store/engine.h"
#include "platform/store/errors.h"
#include "platform/store/fileio.h"

namespace tv::store::detail {

bool Table::slotValid(const std::uint8_t* s) const {
    return (s[0] == kSlotLive || s[0] == kSlotDeleted) &&
           crc32c(s, recLen_ + 1) == ld32(s + recLen_ + 1);
}

// The slot of a record number (1..maxRecno), checked.  Sequential reads go through the read
// window, which is refilled in the direction of travel.
const std::uint8_t* Table::slotSlow(std::uint32_t recno, bool sequential, bool forward) {
    liveStamp_ = ~0ull;  // the slot liveAfter found may be overwritten below
    if (sequential && winCap_ > 1) {
        settleData();
        std::uint32_t first = recno;
        if (!forward) first = recno > winCap_ ? recno - winCap_ + 1 : 1;
        bool checked = false;
        std::uint32_t count = fillWindow(first, std::min(winCap_, maxRecno_ - first + 1), checked);
        if (buffered_ && forward) readAhead(first + count);
        // Every slot of the window is checked before any is handed out.
        if (!checked && checkSlots(win_.data(), slotSize_, recLen_ + 1, count) != count) badData();
        winBase_ = win_.data();
        winFirst_ = first;
        winCount_ = count;
        return winBase_ + static_cast<std::size_t>(recno - first) * slotSize_;
    }
    // The slot read last, again (a GET before a PUT or DELETE), while no write came between.
    if (recno == bufRecno_ && bufVersion_ == dataVersion_) return slotBuf_.data();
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
        if (readAt(dataFd_, slotBuf_.data(), slotSize_, off, false) != slotSize_) badData();
        s = slotBuf_.data();
    } else if (in + slotSize_ <= kPageSize) {
        s = dataBlock(b) + in;
    } else {
        std::uint32_t first = kPageSize - in;
        std::memcpy(slotBuf_.data(), dataBlock(b) + in, first);
        std::memcpy(slotBuf_.data() + first, dataBlock(b + 1), slotSize_ - first);
        s = slotBuf_.data();
    }
    if (!slotValid(s)) badData();
    if (s == slotBuf_.data()) {
        bufRecno_ = recno;
        bufVersion_ = dataVersion_;
    }
    return s;
}

// Reads slots first..first+count-1 into win_, or takes them from the read ahead whose turn
// it is when it holds them as the file is now (then `checked` tells whether its thread found
// them all sound); returns how many it holds (fewer than count when the file grew since).
std::uint32_t Table::fillWindow(std::uint32_t first, std::uint32_t count, bool& checked) {
    winCount_ = 0;
    winBase_ = nullptr;
    checked = false;
    Ahead& a = ahead_[aheadTurn_];
    if (a.reader && a.reader->busy()) {
        ReadAhead::Result r = a.reader->wait();
        if (r.done && a.first == first && a.version == dataVersion_ && a.count <= count) {
            if (r.error != 0) fail(ioCode(r.error, false), r.error);
            if (r.got != static_cast<std::size_t>(a.count) * slotSize_) badData();
            win_.swap(a.buf);
            checked = r.sound == a.count;
            aheadTurn_ = (aheadTurn_ + 1) % readers_;
            return a.count;
        }
    }
    dropReadAhead();
    std::size_t bytes = static_cast<std::size_t>(count) * slotSize_;
    if (win_.size() < bytes) win_.resize(bytes);
    if (readAt(dataFd_, win_.data(), bytes, slotOffset(first), false) != bytes) badData();
    return count;
}

// Keeps the helper threads reading the windows from slot `from` on, one each, in turn.
void Table::readAhead(std::uint32_t from) {
    if (readerFailed_ || readers_ == 0) return;
    if (aheadNext_ < from) aheadNext_ = from;
    for (int k = 0; k < readers_ && aheadNext_ <= maxRecno_; ++k) {
        Ahead& a = ahead_[(aheadTurn_ + k) % readers_];
        if (a.reader && a.reader->busy()) continue;
        if (!a.reader) {
            try {
                a.reader = std::make_unique<ReadAhead>();
            } catch (const std::system_error&) {
                readerFailed_ = true;
                return;
            }
        }
        std::uint32_t count = std::min(winCap_, maxRecno_ - aheadNext_ + 1);
        std::size_t bytes = static_cast<std::size_t>(count) * slotSize_;
        if (a.buf.size() < bytes) a.buf.resize(bytes);
        a.first = aheadNext_;
        a.count = count;
        a.version = dataVersion_;
        a.reader->start(fileIo(), dataFd_, a.buf.data(), bytes, slotOffset(a.first), slotSize_,
                        recLen_ + 1);
        aheadNext_ += count;
    }
}

namespace {
int readersSetting = -1;
}  // namespace

int setReadAheadThreads(int threads) {
    return std::exchange(readersSetting, threads);
}

int Table::readersToUse() {
    if (readersSetting >= 0) return std::min(readersSetting, kReaders);
    unsigned cpus = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp<unsigned>(cpus > 0 ? cpus - 1 : 0, 0, kReaders));
}

void Table::dropReadAhead() {
    for (Ahead& a : ahead_)
        if (a.reader && a.reader->busy()) a.reader->wait();
    aheadNext_ = 0;
    aheadTurn_ = 0;
}

void Table::stopReadAhead() {
    dropReadAhead();
    for (Ahead& a : ahead_) {
        a.reader.reset();
        std::vector<std::uint8_t>().swap(a.buf);
    }
}

// A block of the data file through the cache; when it is read, the queued writes to the slots
// it holds part of go first.
const std::uint8_t* Table::dataBlock(std::uint32_t b) {
    if (writer_.behind() && b > 0 && !pager_.holdsBlock(b)) {
        std::uint64_t from = std::uint64_t{b - 1} * kPageSize;
        for (std::uint64_t r = from / slotSize_ + 1; r <= (from + kPageSize - 1) / slotSize_ + 1;
             ++r)
            settleSlot(static_cast<std::uint32_t>(r));
    }
    return pager_.block(b);
}

void Table::writeSlot(std::uint32_t recno, std::uint8_t status, const std::uint8_t* payload) {
    std::uint8_t* s = slotOut_.data();
    s[0] = status;
    if (status == kSlotLive) {
        std::memcpy(s + 1, payload, recLen_);
    } else {
        std::memset(s + 1, 0, recLen_);
        std::memcpy(s + 1, payload, 4);
    }
    st32(s + 1 + recLen_, crc32c(s, recLen_ + 1));
    dataWrite(slotOffset(recno), s, slotSize_);
    if (winCount_ > 0 && recno >= winFirst_ && recno < winFirst_ + winCount_)
        std::memcpy(win_.data() + static_cast<std::size_t>(recno - winFirst_) * slotSize_, s,
                    slotSize_);
}

std::uint32_t Table::allocSlot() {
    if (freeHead_ != 0) {
        std::uint32_t r = freeHead_;
        const std::uint8_t* s = slot(r, false, true);
        std::uint32_t next = ld32(s + 1);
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

void Table::buffer(double fraction) {
    if (!(fraction > 0)) fraction = 0;
    if (fraction > 1) fraction = 1;
    double want = fraction * static_cast<double>(maxRecno_) * slotSize_;
    // Windows of up to 256 KiB: one fits a processor's own cache while it is handed out.
    double bytes = std::clamp(want, 65536.0, 256.0 * 1024);
    winCap_ = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(bytes / slotSize_));
    buffered_ = true;
}

void Table::unbuffer() {
    stopReadAhead();
    winCap_ = std::max<std::uint32_t>(1, 16384 / slotSize_);
    winCount_ = 0;
    liveStamp_ = ~0ull;
    std::vector<std::uint8_t>().swap(win_);
    buffered_ = false;
}

}  // namespace tv::store::detail
