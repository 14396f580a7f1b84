/*
 * Parses a key script into a queue of key codes and plays that queue back as a display backend,
 * keeping copies of what the screen service presents. readKey walks keys_ with pos_, which only
 * moves forward, while present and cursor both write into last_. A snapshot mark in the queue
 * copies last_ when readKey passes it. rowText, attrAt and their like go through now() to the
 * service's live grid instead.
 */
#include "platform/screen/headless.h"

#include <stdexcept>

#include "platform/base/keys.h"
#include "platform/screen/screen.h"

namespace tv::screen {

namespace {

// A script's key name: the keys' own names, plus the snapshot mark, the end of input and "#n"
// for any code n.
int keyByName(std::string_view name) {
    if (name == "Snap") return kSnapMark;
    if (name == "Closed") return key::Closed;
    if (name.size() >= 2 && name[0] == '#') {
        int n = 0;
        for (char c : name.substr(1)) {
            // 0 stands for failure here, and parseKeys turns it into an exception.
            if (c < '0' || c > '9') return 0;
            n = n * 10 + (c - '0');
        }
        return n;
    }
    return key::byName(name);
}

}  // namespace

std::vector<int> parseKeys(std::string_view script) {
    std::vector<int> out;
    for (std::size_t i = 0; i < script.size(); ++i) {
        const char c = script[i];
        if (c != '{') {
            // The cast keeps bytes above 127 positive, so they cannot fall among negative codes
            // such as kSnapMark.
            out.push_back(static_cast<unsigned char>(c));
            continue;
        }
        if (i + 1 < script.size() && script[i + 1] == '{') {
            out.push_back('{');
            ++i;
            continue;
        }
        const std::size_t close = script.find('}', i);
        if (close == std::string_view::npos)
            throw std::invalid_argument("unclosed { in key script");
        std::string_view body = script.substr(i + 1, close - i - 1);
        int times = 1;
        if (std::size_t star = body.find('*'); star != std::string_view::npos) {
            // "{Down*3}" gives the body "Down" and times 3. No digits after the star, or a 0,
            // pushes nothing, but the name is still checked.
            times = 0;
            for (char d : body.substr(star + 1)) {
                if (d < '0' || d > '9') throw std::invalid_argument("bad repeat in key script");
                times = times * 10 + (d - '0');
            }
            body = body.substr(0, star);
        }
        const int code = keyByName(body);
        if (code == 0) throw std::invalid_argument("unknown key in script: " + std::string(body));
        for (int t = 0; t < times; ++t) out.push_back(code);
        i = close;
    }
    return out;
}

std::string Shot::rowText(int row, int col, int count) const {
    std::string s;
    // A count that runs past the last column is cut: column 79 with count 5 gives two characters.
    for (int c = col; c < col + count && c <= kCols; ++c)
        s += static_cast<char>(cells[row - 1][c - 1].ch);
    return s;
}
std::string Shot::rowTrimmed(int row) const {
    std::string s = rowText(row);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}
std::string Shot::text() const {
    std::string out;
    for (int r = 1; r <= kRows; ++r) out += rowTrimmed(r) + "\n";
    return out;
}
std::uint8_t Shot::attrAt(int row, int col) const {
    return cells[row - 1][col - 1].attr;
}
std::uint8_t Shot::charAt(int row, int col) const {
    return cells[row - 1][col - 1].ch;
}

HeadlessBackend::HeadlessBackend(std::string_view script) {
    type(script);
}
void HeadlessBackend::type(std::string_view script) {
    for (int k : parseKeys(script)) keys_.push_back(k);
}
Shot HeadlessBackend::now() const {
    // Fills only the cells; the cursor members keep their defaults.
    return Shot{grid()};
}
std::string HeadlessBackend::rowText(int row, int col, int count) const {
    return now().rowText(row, col, count);
}
std::string HeadlessBackend::rowTrimmed(int row) const {
    return now().rowTrimmed(row);
}
std::uint8_t HeadlessBackend::attrAt(int row, int col) const {
    return now().attrAt(row, col);
}
std::uint8_t HeadlessBackend::charAt(int row, int col) const {
    return now().charAt(row, col);
}
bool HeadlessBackend::exhausted() const {
    return pos_ >= keys_.size();
}
void HeadlessBackend::present(const Grid& g) {
    // The cursor members of last_ stay as the preceding cursor() call left them.
    last_.cells = g;
    ++presents_;
}
void HeadlessBackend::scrolled(int top, int left, int rows, int cols, int count) {
    scrolls_.push_back({top, left, rows, cols, count});
}
void HeadlessBackend::cursor(int row, int col, bool visible) {
    curRow_ = row, curCol_ = col, cursorOn_ = visible;
    last_.cursorOn = visible, last_.cursorRow = row + 1, last_.cursorCol = col + 1;
}
int HeadlessBackend::readKey() {
    // Marks are passed before the end test, so a {Snap} closing the script is still recorded by
    // the read that returns key::Closed.
    while (pos_ < keys_.size() && keys_[pos_] == kSnapMark) {
        snaps_.push_back(last_);
        ++pos_;
    }
    if (pos_ >= keys_.size()) return key::Closed;
    ++read_;
    return keys_[pos_++];
}
int HeadlessBackend::peekKey() {
    // Skips marks without recording them, so peeking changes nothing; the end gives 0, not
    // key::Closed.
    std::size_t p = pos_;
    while (p < keys_.size() && keys_[p] == kSnapMark) ++p;
    return p < keys_.size() ? keys_[p] : 0;
}

}  // namespace tv::screen
