#include "platform/screen/headless.h"

#include <stdexcept>

#include "platform/screen/keys.h"
#include "platform/screen/screen.h"

namespace tv::screen {

std::vector<int> parseKeys(std::string_view script) {
    std::vector<int> out;
    for (unsigned char c : script) out.push_back(c);
    return out;
}

std::string Shot::rowText(int row, int col, int count) const {
    std::string s;
    for (int c = col; c < col + count && c <= kCols; ++c)
        s += static_cast<char>(cells[row - 1][c - 1].ch);
    return s;
}
std::string Shot::rowTrimmed(int row) const {
    std::string s = rowText(row);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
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
    last_.cells = g;
    ++presents_;
}
void HeadlessBackend::scrolled(int top, int left, int rows, int cols, int count) {
    scrolls_.push_back({top, left, rows, cols, count});
}
void HeadlessBackend::cursor(int row, int col, bool visible) {
    curRow_ = row, curCol_ = col, cursorOn_ = visible;
}
int HeadlessBackend::readKey() {
    while (pos_ < keys_.size() && keys_[pos_] == kSnapMark) {
        snaps_.push_back(last_);
        ++pos_;
    }
    if (pos_ >= keys_.size()) return key::Closed;
    return keys_[pos_++];
}
int HeadlessBackend::peekKey() {
    std::size_t p = pos_;
    while (p < keys_.size() && keys_[p] == kSnapMark) ++p;
    return p < keys_.size() ? keys_[p] : 0;
}

}  // namespace tv::screen
