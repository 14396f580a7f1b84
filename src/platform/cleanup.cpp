/*
 * Keeps a fixed table of paths to delete if the run ends early. track fills a slot and untrack
 * frees it; removeAll walks the table, also from the signal handler that installSignalHandlers
 * sets. The used flag of a slot guards its path, which is read only while the flag is set.
 */
#include "platform/cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace tv::cleanup {

namespace {

struct Slot {
    std::atomic<int> used{0};  // set after the path is written, cleared before it is reused
    char path[PATH_MAX] = {};
};
std::array<Slot, kSlots> g_slots;

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

constexpr std::array<int, 3> kEndSignals = {SIGTERM, SIGHUP, SIGINT};

extern "C" void onEndSignal(int sig) {
    removeAll();
    // The default action must be back before the raise. The signal is blocked while its handler
    // runs, so the raised one arrives on return and ends the process.
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

int track(const std::string& path) {
    // The closing zero needs a byte too, so PATH_MAX - 1 is the longest that fits. A path with a
    // zero byte inside would be cut there and name another file.
    if (path.empty() || path.size() >= PATH_MAX || path.find('\0') != std::string::npos) return 0;
    for (int i = 0; i < kSlots; ++i) {
        Slot& s = g_slots[static_cast<std::size_t>(i)];
        if (s.used.load(std::memory_order_relaxed) != 0) continue;
        std::memcpy(s.path, path.c_str(), path.size() + 1);
        s.used.store(1, std::memory_order_release);
        // One more than the index, which leaves 0 to mean "not tracked".
        return i + 1;
    }
    return 0;
}

void untrack(int handle) {
    if (handle <= 0 || handle > kSlots) return;
    g_slots[static_cast<std::size_t>(handle - 1)].used.store(0, std::memory_order_release);
}

void removeAll() {
    // A signal can arrive between a failed call and the test of its errno, so the interrupted code
    // must find the value unchanged.
    const int saved = errno;
    // Files first, then the folders, which are then empty when they held only tracked files.
    std::array<bool, kSlots> folder{};
    for (std::size_t i = 0; i < g_slots.size(); ++i) {
        Slot& s = g_slots[i];
        if (s.used.load(std::memory_order_acquire) == 0) continue;
        // EISDIR is how Linux's unlink answers for a directory. After any other failure the slot
        // is freed as well, so a path is tried once.
        if (::unlink(s.path) != 0 && errno == EISDIR)
            folder[i] = true;
        else
            s.used.store(0, std::memory_order_release);
    }
    for (std::size_t i = 0; i < g_slots.size(); ++i) {
        if (!folder[i]) continue;
        (void)::rmdir(g_slots[i].path);
        g_slots[i].used.store(0, std::memory_order_release);
    }
    errno = saved;
}

int tracked() {
    int n = 0;
    for (const Slot& s : g_slots) n += s.used.load(std::memory_order_acquire) != 0;
    return n;
}

void installSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = onEndSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : kEndSignals) sigaddset(&sa.sa_mask, sig);  // one handler at a time
    for (int sig : kEndSignals) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;  // started ignoring it (nohup): keep that
        sigaction(sig, &sa, nullptr);
    }
}

}  // namespace tv::cleanup
