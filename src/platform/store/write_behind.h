// A helper thread that carries a file's written changes to its data and key files once the
// journal holds them: a write returns as soon as its journal entry is written, and the page
// and slot writes that follow it go on beside the program.  The journal already makes them
// good after a crash, so nothing acknowledged depends on them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/store/fileio.h"

namespace tv::store::detail {

class WriteBehind {
  public:
    // The files the changes go to.  Starts the thread (std::system_error when it cannot be
    // had); it takes no signals.
    WriteBehind(FileIo& io, int dataFd, int keyFd);
    // Carries out every change queued, then ends the thread.  A failure is dropped here: the
    // journal still holds the changes.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Queues a write of n bytes at `off` of the key file (toKey) or the data file; the bytes
    // are copied.  A write too large for the queue waits for the queue to empty and is made
    // in line.  Throws Failure for an earlier failed write.
    void write(bool toKey, const std::uint8_t* src, std::size_t n, std::uint64_t off);
    // Hands the writes queued since the last call to the thread; returns the mark that
    // settle() takes to wait for them.
    std::uint64_t publish();
    // Waits until the writes published up to `mark` are in the files; throws Failure for a
    // failed one.
    void settle(std::uint64_t mark);
    void settleAll() { settle(published_.load(std::memory_order_relaxed)); }
    // Throws Failure when a write of the thread failed: a write must not begin after that.
    void check() const {
        if (failed_.load(std::memory_order_acquire)) raise();
    }
    // True when everything published up to `mark` is in the files already.
    bool settled(std::uint64_t mark) const { return done_.load(std::memory_order_acquire) >= mark; }

  private:
    static constexpr std::size_t kCapacity = 256 * 1024;
    struct Rec;  // a queued write: its header, then its bytes
    void serve();
    void apply(const Rec& r, const std::uint8_t* bytes);
    void waitForRoom(std::size_t need);
    void waitDone(std::uint64_t mark);
    [[noreturn]] void raise() const;  // throws the failure the thread met
    bool orphaned() const;
    void runHere();  // after a fork: carries out in this process what the thread would have

    FileIo& io_;  // the seam in use when the file began writing
    int dataFd_, keyFd_;
    std::unique_ptr<std::uint8_t[]> ring_;
    std::uint64_t tail_ = 0;  // where the next write is queued (the caller's)
    std::atomic<std::uint64_t> published_{0}, done_{0};
    std::atomic<unsigned> wakes_{0};  // bumped to wake the thread when it sleeps
    std::atomic<bool> sleeping_{false}, waiting_{false}, quit_{false}, failed_{false};
    int failCode_ = 0, failErrno_ = 0;
    bool failKey_ = false;
    unsigned forkGen_;
    std::thread* thread_ = nullptr;  // left alone in a child process, where it does not run
};

// Where the changes of a committed write go after the journal holds them: to the data and key
// files in line, or through a WriteBehind thread once one is started.  A part that caches what
// a file holds keeps the mark of its last write there and settles it before it reads that part
// of the file again.  Marks rise across threads: one kept from a thread since stopped counts as
// settled.
class FileWriter {
  public:
    FileWriter() = default;
    ~FileWriter() { stop(); }
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // The files the writes go to (-1: not open).
    void setFiles(int dataFd, int keyFd) {
        dataFd_ = dataFd;
        keyFd_ = keyFd;
    }
    // Writes through a helper thread from now on, where the file seam allows it and a thread
    // can be had (once one could not, never again).
    void goBehind();
    bool behind() const { return behind_ != nullptr; }
    // Writes n bytes at `off` of the key file (toKey) or the data file.  Throws Failure.
    void write(bool toKey, const std::uint8_t* src, std::size_t n, std::uint64_t off);
    // The mark of the writes made since the last call (settled already when in line).
    std::uint64_t publish();
    // Waits until the writes up to `mark` are in the files; throws Failure for a failed one.
    void settle(std::uint64_t mark) {
        if (behind_ && mark > base_ && !behind_->settled(mark - base_))
            behind_->settle(mark - base_);
    }
    void settleAll() {
        if (behind_) behind_->settleAll();
    }
    // Throws Failure when a write of the helper thread failed: a write must not begin after it.
    void check() const {
        if (behind_) behind_->check();
    }
    // Waits for the writes queued and ends the thread; never throws.
    void stop();

  private:
    std::unique_ptr<WriteBehind> behind_;
    bool failed_ = false;  // no helper thread could be had: writes are made in line
    int dataFd_ = -1, keyFd_ = -1;
    std::uint64_t base_ = 0, last_ = 0;  // marks of threads stopped are at most base_
};

}  // namespace tv::store::detail
