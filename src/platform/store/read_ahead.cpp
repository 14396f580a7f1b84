#include "platform/store/read_ahead.h"

#include <cerrno>

#include "platform/store/crc.h"
#include "platform/store/helper_thread.h"

namespace tv::store::detail {

namespace {

// Between two reads of a pass a helper waits about as long as the pass takes to hand out the
// windows of the other helpers (some 150 us): it spins through that (some 900 us at most)
// rather than sleep, so that starting the next read costs the pass no system call to wake it.
constexpr int kServeSpins = 20000;

// Waits until `pred(state)` holds: spins first, then sleeps on the value.
template <class Pred>
int awaitState(std::atomic<int>& state, Pred pred, int spins = kSpins) {
    int s = state.load(std::memory_order_acquire);
    for (int i = 0; !pred(s); ++i) {
        if (i < spins)
            relax();
        else
            state.wait(s, std::memory_order_acquire);
        s = state.load(std::memory_order_acquire);
    }
    return s;
}

}  // namespace

ReadAhead::ReadAhead() : thread_(startQuietThread([this] { serve(); })) {}

ReadAhead::~ReadAhead() {
    quit();
    thread_.join();
}

void ReadAhead::quit() {
    if (pending_) wait();
    state_.store(kQuit, std::memory_order_release);
    state_.notify_one();
}

void ReadAhead::start(FileIo& io, int fd, std::uint8_t* buf, std::size_t n, std::uint64_t off,
                      std::size_t stride, std::size_t len) {
    stride_ = stride;
    len_ = len;
    io_ = &io;
    fd_ = fd;
    buf_ = buf;
    n_ = n;
    off_ = off;
    pending_ = true;
    state_.store(kAsked, std::memory_order_release);
    state_.notify_one();
}

ReadAhead::Result ReadAhead::wait() {
    pending_ = false;
    int asked = kAsked;
    if (state_.compare_exchange_strong(asked, kIdle, std::memory_order_acquire))
        return {false, 0, 0, 0};
    awaitState(state_, [](int s) { return s == kDone; });
    state_.store(kIdle, std::memory_order_relaxed);
    return result_;
}

void ReadAhead::serve() {
    for (;;) {
        int s = awaitState(
            state_, [](int v) { return v == kAsked || v == kQuit; }, kServeSpins);
        if (s == kQuit) return;
        if (!state_.compare_exchange_strong(s, kBusy, std::memory_order_acquire))
            continue;  // taken back

        std::size_t done = 0;
        int error = 0;
        while (done < n_) {
            ssize_t r = io_->pread(fd_, buf_ + done, n_ - done, static_cast<off_t>(off_ + done));
            if (r < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            if (r == 0) break;
            done += static_cast<std::size_t>(r);
        }
        std::size_t sound = 0;
        if (error == 0 && stride_ > 0) sound = checkSlots(buf_, stride_, len_, done / stride_);
        result_ = {true, done, error, sound};
        state_.store(kDone, std::memory_order_release);
        state_.notify_one();
    }
}

}  // namespace tv::store::detail
