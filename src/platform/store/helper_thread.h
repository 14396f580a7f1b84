// What the store's helper threads (read ahead, write behind) share: a thread that takes no
// signals, and the short spin each side makes before it sleeps.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace tv::store::detail {

// Both sides of a hand-over spin a little (some 50 us) before they sleep: the other side is
// usually nearly done.
constexpr int kSpins = 1000;

inline void relax() {
#if defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// Starts fn on a thread with every signal blocked, so that the program's handlers keep running
// on the thread that took the signal before.  Throws std::system_error when no thread can be had.
template <class Fn>
std::thread startQuietThread(Fn&& fn) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        std::thread t(std::forward<Fn>(fn));
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return t;
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        throw;
    }
}

}  // namespace tv::store::detail
