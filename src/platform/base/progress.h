// Progress of long work without a screen (an export, an import, a check): one line on a
// terminal, rewritten in place, with the records done of the total, the rate and the time
// left.  Nothing at all is written when the stream is not a terminal, so that a log or a pipe
// gets only the messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tv {

// The line as it is shown, without its leading '\r': "products: 12,000 of 48,000 (25%),
// 6,000/s, 0:06 left"; without a total (0) only the records done and the rate; the rate and
// the time left are left out until `seconds` is above zero.
std::string progressLine(const std::string& what, std::int64_t done, std::int64_t total,
                         double seconds);

class Progress {
  public:
    // Shows on `to` only when it is a terminal.
    Progress(std::FILE* to, std::string what, std::int64_t total);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress() { finish(); }

    // The total, when it is known only once the work has begun (0: none).
    void setTotal(std::int64_t total) { total_ = total; }
    // `done` records of the total so far; the line is redrawn at most five times a second.
    void at(std::int64_t done);
    // Clears the line, so that what follows starts at the left of an empty line.
    void finish();
    bool shown() const { return to_ != nullptr; }

  private:
    std::FILE* to_;  // null when nothing is shown
    std::string what_;
    std::int64_t total_;
    std::chrono::steady_clock::time_point start_, last_;
    std::size_t width_ = 0;  // of the line last drawn
};

}  // namespace tv
