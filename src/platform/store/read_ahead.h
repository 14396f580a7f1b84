// A helper thread that reads (and checks) one range of a file while the caller works on the
// range before: the record-number pass with BUFFER hands out one window of slots while up to
// four of these read and check the next ones.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "platform/store/fileio.h"

namespace tv::store::detail {

class ReadAhead {
  public:
    // Starts the thread (std::system_error when it cannot be had); it takes no signals.
    ReadAhead();
    // Waits for the read in progress, then ends the thread.
    ~ReadAhead();
    // Waits for the read in progress and tells the thread to end, without waiting for it: the
    // threads of a pass end side by side.
    void quit();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Starts reading n bytes at `off` of fd into buf through `io` (the seam in use); nothing
    // may be in progress, and buf stays the thread's until wait() returns.
    // With `stride` above 0 the thread then checks the data slots read: checkSlots(buf,
    // stride, len, slots read).
    void start(FileIo& io, int fd, std::uint8_t* buf, std::size_t n, std::uint64_t off,
               std::size_t stride = 0, std::size_t len = 0);
    struct Result {
        bool done;          // false: the thread had not begun it, and it was taken back
        std::size_t got;    // bytes read: fewer than asked only at the end of the file
        int error;          // errno of a failed read, else 0
        std::size_t sound;  // slots found sound in a row from the first, when checked
    };
    // Waits for the read started last, unless the thread has not begun it yet: then it is
    // taken back (the caller reads in line rather than wait for a thread that is not running).
    Result wait();
    bool busy() const { return pending_; }

  private:
    enum State : int { kIdle, kAsked, kBusy, kDone, kQuit };
    void serve();

    std::atomic<int> state_{kIdle};
    bool pending_ = false;  // the caller's view: a read was started and not yet waited for
    FileIo* io_ = nullptr;
    int fd_ = -1;
    std::uint8_t* buf_ = nullptr;
    std::size_t n_ = 0;
    std::uint64_t off_ = 0;
    std::size_t stride_ = 0, len_ = 0;
    Result result_{false, 0, 0, 0};
    std::thread thread_;
};

}  // namespace tv::store::detail
