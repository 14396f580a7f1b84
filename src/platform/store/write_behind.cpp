/*
 * Moves file writes from a caller to a helper thread through a ring of bytes. The caller copies
 * records in at tail_, publish() exposes them through published_, and serve() applies them in
 * order and advances done_, which settle() waits on. The positions are running byte counts,
 * reduced modulo kCapacity for addressing. A failed write stops the thread's writing and reaches
 * the caller as a Failure from a later write() or settle(). In a forked child, write(), publish()
 * and settle() turn to runHere() instead. FileWriter picks between this path and writing in line.
 */
#include "platform/store/write_behind.h"

#include <pthread.h>

#include <cstring>
#include <mutex>
#include <system_error>

#include "platform/store/errors.h"
#include "platform/store/fileio.h"
#include "platform/store/helper_thread.h"

namespace tv::store::detail {

namespace {

// Counts the forks this process came through: a child has none of its parent's threads.
std::atomic<unsigned> forkGen{0};
std::once_flag forkWatch;

constexpr std::uint8_t kData = 0, kKey = 1, kSkip = 2;

}  // namespace

struct WriteBehind::Rec {
    std::uint32_t n;  // bytes that follow
    std::uint8_t kind;
    std::uint8_t pad[3];
    std::uint64_t off;
};

namespace {
constexpr std::size_t kHdr = 16;  // sizeof(Rec); every record starts 16-byte aligned
// Rounds the payload up so the next header stays aligned: n = 20 takes 16 + 32 = 48 bytes, n = 0
// just the 16 of the header.
std::size_t recSize(std::size_t n) {
    return kHdr + (n + 15) / 16 * 16;
}
}  // namespace

WriteBehind::WriteBehind(FileIo& io, int dataFd, int keyFd)
    : io_(io), dataFd_(dataFd), keyFd_(keyFd), ring_(new std::uint8_t[kCapacity]) {
    // A pthread_atfork handler cannot be taken back, so one registration serves all instances.
    std::call_once(forkWatch, [] {
        pthread_atfork(nullptr, nullptr, [] { forkGen.fetch_add(1, std::memory_order_relaxed); });
    });
    forkGen_ = forkGen.load(std::memory_order_relaxed);
    thread_ = new std::thread(startQuietThread([this] { serve(); }));
}

WriteBehind::~WriteBehind() {
    // A child has no thread to join, and deleting a joinable std::thread would call
    // std::terminate, so neither is attempted here.
    if (orphaned()) {
        try {
            runHere();
        } catch (const Failure&) {
        }
        return;  // the thread is the parent's: its handle is left as it is
    }
    waitDone(published_.load(std::memory_order_relaxed));
    // quit_ is set before wakes_ changes: a thread about to sleep either sees quit_ or finds the
    // count changed and does not block.
    quit_.store(true, std::memory_order_seq_cst);
    wakes_.fetch_add(1, std::memory_order_seq_cst);
    wakes_.notify_all();
    thread_->join();
    delete thread_;
}

bool WriteBehind::orphaned() const {
    return forkGen_ != forkGen.load(std::memory_order_relaxed);
}

void WriteBehind::raise() const {
    throw Failure{failCode_, failErrno_, failKey_};
}

void WriteBehind::apply(const Rec& r, const std::uint8_t* bytes) {
    bool toKey = r.kind == kKey;
    writeAt(io_, toKey ? keyFd_ : dataFd_, bytes, r.n, r.off, toKey);
}

void WriteBehind::write(bool toKey, const std::uint8_t* src, std::size_t n, std::uint64_t off) {
    if (orphaned()) {
        runHere();
        writeAt(io_, toKey ? keyFd_ : dataFd_, src, n, off, toKey);
        return;
    }
    if (failed_.load(std::memory_order_acquire)) raise();
    std::size_t total = recSize(n);
    // The limit also bounds a wrap: a skip plus its record stays under half the ring, so
    // waitForRoom() can be satisfied.
    if (total > kCapacity / 4) {  // a large repair: in line, after the writes before it
        settle(publish());
        writeAt(io_, toKey ? keyFd_ : dataFd_, src, n, off, toKey);
        return;
    }
    std::size_t at = static_cast<std::size_t>(tail_ % kCapacity), room = kCapacity - at;
    waitForRoom(room < total ? room + total : total);
    if (room < total) {  // no write straddles the end of the ring
        // With 32 bytes left and a 48-byte record, the skip gets n = 16, which recSize() turns
        // back into 32, so the reader lands on offset 0.
        Rec skip{static_cast<std::uint32_t>(room - kHdr), kSkip, {}, 0};
        std::memcpy(ring_.get() + at, &skip, kHdr);
        tail_ += room;
        at = 0;
    }
    Rec r{static_cast<std::uint32_t>(n), toKey ? kKey : kData, {}, off};
    std::memcpy(ring_.get() + at, &r, kHdr);
    std::memcpy(ring_.get() + at + kHdr, src, n);
    tail_ += total;
}

std::uint64_t WriteBehind::publish() {
    if (orphaned()) {
        runHere();
        return tail_;
    }
    // Store published_, then read sleeping_; serve() does the reverse. Under sequential
    // consistency at least one side sees the other, so no wake-up is lost.
    published_.store(tail_, std::memory_order_seq_cst);
    if (sleeping_.load(std::memory_order_seq_cst)) {
        wakes_.fetch_add(1, std::memory_order_seq_cst);
        wakes_.notify_all();
    }
    return tail_;
}

void WriteBehind::settle(std::uint64_t mark) {
    if (orphaned()) {
        runHere();
        return;
    }
    if (done_.load(std::memory_order_acquire) < mark) waitDone(mark);
    // Checked after the wait, because done_ also moves past records that failed or were skipped.
    if (failed_.load(std::memory_order_acquire)) raise();
}

void WriteBehind::waitForRoom(std::size_t need) {
    if (kCapacity - (tail_ - done_.load(std::memory_order_acquire)) >= need) return;
    // Unpublished records are invisible to the thread; without this the wait could be for bytes it
    // would never consume.
    publish();
    // With tail_ = 300000 and need = 48, done_ must reach 300048 - 262144 = 37904.
    waitDone(tail_ + need - kCapacity);
}

void WriteBehind::waitDone(std::uint64_t mark) {
    for (int i = 0; i < kSpins; ++i) {
        if (done_.load(std::memory_order_acquire) >= mark) return;
        relax();
    }
    // Announced before done_ is read again, so the thread either sees the flag and notifies or has
    // already stored the value read below.
    waiting_.store(true, std::memory_order_seq_cst);
    for (;;) {
        std::uint64_t d = done_.load(std::memory_order_seq_cst);
        if (d >= mark) break;
        done_.wait(d, std::memory_order_seq_cst);
    }
    waiting_.store(false, std::memory_order_relaxed);
}

// In a child process the thread is gone: what it had not carried out yet is done here, and
// every later write is made in line (published_ and done_ then follow tail_).
void WriteBehind::runHere() {
    std::uint64_t head = done_.load(std::memory_order_relaxed);
    std::uint64_t end = published_.load(std::memory_order_relaxed);
    while (head < end) {
        const std::uint8_t* p = ring_.get() + head % kCapacity;
        Rec r;
        std::memcpy(&r, p, kHdr);
        if (r.kind != kSkip) apply(r, p + kHdr);
        head += recSize(r.n);
        // Advanced per record: if apply() throws, the next call resumes at the record that failed.
        done_.store(head, std::memory_order_relaxed);
    }
    // Queued but not handed over: a write in progress when the process forked.
    tail_ = head;
    published_.store(head, std::memory_order_relaxed);
}

void WriteBehind::serve() {
    std::uint64_t head = 0;
    for (;;) {
        std::uint64_t end = published_.load(std::memory_order_acquire);
        if (head == end) {
            if (quit_.load(std::memory_order_acquire)) return;
            for (int i = 0; i < kSpins && head == end; ++i) {
                relax();
                end = published_.load(std::memory_order_acquire);
            }
            if (head == end) {
                // Read before the checks below: a bump after this point makes wait() return at
                // once.
                unsigned w = wakes_.load(std::memory_order_seq_cst);
                sleeping_.store(true, std::memory_order_seq_cst);
                if (published_.load(std::memory_order_seq_cst) == head &&
                    !quit_.load(std::memory_order_seq_cst))
                    wakes_.wait(w, std::memory_order_seq_cst);
                sleeping_.store(false, std::memory_order_relaxed);
                continue;
            }
        }
        while (head < end) {
            const std::uint8_t* p = ring_.get() + head % kCapacity;
            Rec r;
            std::memcpy(&r, p, kHdr);
            // After a failure records are still consumed, unwritten, so callers waiting for room
            // or a mark are released.
            if (r.kind != kSkip && !failed_.load(std::memory_order_relaxed)) {
                try {
                    apply(r, p + kHdr);
                } catch (const Failure& f) {
                    // Nothing more is written: the files keep what the journal can replay.
                    failCode_ = f.code;
                    failErrno_ = f.osErrno;
                    failKey_ = f.keyFile;
                    failed_.store(true, std::memory_order_release);
                }
            }
            head += recSize(r.n);
            done_.store(head, std::memory_order_seq_cst);
            if (waiting_.load(std::memory_order_seq_cst)) done_.notify_all();
        }
    }
}

void FileWriter::goBehind() {
    if (behind_ || failed_ || !fileIo().concurrent()) return;
    try {
        behind_ = std::make_unique<WriteBehind>(fileIo(), dataFd_, keyFd_);
    } catch (const std::system_error&) {
        failed_ = true;
    }
}

void FileWriter::write(bool toKey, const std::uint8_t* src, std::size_t n, std::uint64_t off) {
    if (behind_)
        behind_->write(toKey, src, n, off);
    else
        writeAt(toKey ? keyFd_ : dataFd_, src, n, off, toKey);
}

std::uint64_t FileWriter::publish() {
    if (!behind_) return 0;
    // A new thread counts from 0, so base_ is added: with base_ = 4096, its mark 48 becomes 4144.
    last_ = base_ + behind_->publish();
    return last_;
}

void FileWriter::stop() {
    behind_.reset();
    // Raising base_ to the last mark given out makes settle() treat the stopped thread's marks as
    // done.
    base_ = last_;
}

}  // namespace tv::store::detail
