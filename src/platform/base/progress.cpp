/*
 * Formats and draws a one-line progress report. progressLine builds the text from its arguments
 * alone; Progress adds the clock and the stream, and overwrites its line after a carriage return.
 * A width_ of zero means that nothing is on the terminal, which at() and finish() both test.
 */
#include "platform/base/progress.h"

#include <unistd.h>

#include <cmath>
#include <utility>

namespace tv {

namespace {

// 1234567 as "1,234,567".
std::string grouped(std::int64_t n) {
    std::string digits = std::to_string(n < 0 ? 0 : n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left, this one included, are a multiple of three:
        // "1234567" gets one at i = 1 (6 left) and at i = 4 (3 left). Without i > 0, "123456"
        // would start with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Seconds as "m:ss", or "h:mm:ss" from an hour on.
std::string clock(double seconds) {
    // Rounded up, so that 0.2 seconds left reads "0:01" and not "0:00".
    const auto s = static_cast<std::int64_t>(std::ceil(seconds));
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60),
                      static_cast<long long>(s % 60));
    return buf;
}

}  // namespace

std::string progressLine(const std::string& what, std::int64_t done, std::int64_t total,
                         double seconds) {
    std::string line = what + ": " + grouped(done);
    if (total > 0)
        line += " of " + grouped(total) + " (" + std::to_string(done * 100 / total) + "%)";
    if (seconds > 0 && done > 0) {
        const double rate = static_cast<double>(done) / seconds;
        line += ", " + grouped(std::llround(rate)) + "/s";
        // Past the total the difference would be negative, so the time is left out. 12,000 of
        // 48,000 in 2 seconds is 6,000/s, and the 36,000 left take 6 seconds.
        if (total > 0 && done <= total)
            line += ", " + clock(static_cast<double>(total - done) / rate) + " left";
    }
    return line;
}

Progress::Progress(std::FILE* to, std::string what, std::int64_t total)
    : to_(to != nullptr && ::isatty(::fileno(to)) ? to : nullptr),
      what_(std::move(what)),
      total_(total),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

void Progress::at(std::int64_t done) {
    if (to_ == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    // The first call passes however early it comes, as width_ is still zero.
    if (width_ != 0 && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    // The first line comes at once, before there is time enough for a rate.
    const double seconds = width_ == 0 ? 0 : std::chrono::duration<double>(now - start_).count();
    std::string line = progressLine(what_, done, total_, seconds);
    const std::size_t width = line.size();
    if (width < width_) line.append(width_ - width, ' ');  // over the longer line before
    width_ = width;
    std::fprintf(to_, "\r%s", line.c_str());
    std::fflush(to_);
}

void Progress::finish() {
    if (to_ == nullptr || width_ == 0) return;
    std::fprintf(to_, "\r%s\r", std::string(width_, ' ').c_str());
    std::fflush(to_);
    // A second call, such as the destructor's after an explicit one, then does nothing.
    width_ = 0;
}

}  // namespace tv
