// The real program on a pseudo-terminal of 80x25, for benchmarks that count what a key costs
// on the terminal: the bytes it writes and the time from the key to the last of them.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tv::bench {

using Clock = std::chrono::steady_clock;

struct Output {
    long bytes = 0;
    double millis = 0;  // from the key to the last byte
    std::string text;
};

class Pty {
  public:
    Pty(const std::string& dir, const char* binary) {
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ < 0) {
            std::perror("forkpty");
            std::exit(1);
        }
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            setenv("TERM", "xterm-256color", 1);
            setenv("LC_ALL", "C.UTF-8", 1);
            unsetenv("NO_COLOR");
            execl(binary, binary, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Pty() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Writes `keys` and reads until the terminal has been quiet for `quietMs`.
    Output key(const std::string& keys, int quietMs = 250) {
        const auto sent = Clock::now();
        if (!keys.empty() && write(master_, keys.data(), keys.size()) < 0) std::perror("write");
        return drain(sent, quietMs);
    }
    Output drain(Clock::time_point from, int quietMs) {
        Output o;
        auto last = from;
        char buf[65536];
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, quietMs) <= 0) break;
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            last = Clock::now();
            o.bytes += n;
            o.text.append(buf, static_cast<std::size_t>(n));
        }
        o.millis = std::chrono::duration<double, std::milli>(last - from).count();
        return o;
    }
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t pid() const { return pid_; }

  private:
    int master_ = -1;
    pid_t pid_ = -1;
};

// Repeats a measurement and keeps the figures of the median run.
struct Figure {
    const char* what;
    std::vector<Output> runs;
    Output median() const {
        std::vector<Output> v = runs;
        std::sort(v.begin(), v.end(),
                  [](const Output& a, const Output& b) { return a.millis < b.millis; });
        return v[v.size() / 2];
    }
};

}  // namespace tv::bench
