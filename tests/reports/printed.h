// Building the characters a printer should receive, line by line, for the report tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tv::testing {

// A line of `len` characters with texts at 1-based columns.
inline std::string at(int len, std::vector<std::pair<int, std::string>> texts) {
    std::string s(static_cast<std::size_t>(len), ' ');
    for (const auto& [col, t] : texts) s.replace(static_cast<std::size_t>(col - 1), t.size(), t);
    EXPECT_EQ(s.size(), static_cast<std::size_t>(len)) << "text past the end of the line";
    return s;
}

// The printer's characters for a group of these lines.
inline std::string group(const std::vector<std::string>& lines) {
    if (lines.empty()) return "\r";
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0 && !lines[i].empty()) out += '\r';
        out += lines[i] + '\n';
    }
    return out + "\r\r";
}

inline int lineFeeds(const std::string& s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

}  // namespace tv::testing
