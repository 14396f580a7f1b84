// The "Program Stop" box and the "Program Halt" window: boxes drawn over whatever is on the
// screen, answered with a key.
#include "platform/screen/stopbox.h"

#include <algorithm>

#include "platform/exit.h"
#include "platform/fatal.h"
#include "platform/screen/internal.h"

namespace tv::screen {

using namespace detail;

namespace {

constexpr std::uint8_t kBoxColour = 0x4F;  // white on red

// Saves a rectangle (0-based, clipped to the screen) and puts it back when destroyed.
class SavedArea {
  public:
    SavedArea(int top, int left, int rows, int cols)
        : top_(top), left_(left), rows_(rows), cols_(cols) {
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) cells_.push_back(at(r, c));
        cursorOn_ = st().cursorOn;
        st().cursorOn = false;
    }
    ~SavedArea() {
        std::size_t i = 0;
        for (int r = 0; r < rows_; ++r)
            for (int c = 0; c < cols_; ++c, ++i)
                put(top_ + r, left_ + c, cells_[i].ch, cells_[i].attr);
        st().cursorOn = cursorOn_;
    }
    SavedArea(const SavedArea&) = delete;
    SavedArea& operator=(const SavedArea&) = delete;

  private:
    Cell at(int r, int c) const {
        int rr = top_ + r, cc = left_ + c;
        if (rr < 0 || rr >= kRows || cc < 0 || cc >= kCols) return {};
        return st().grid[static_cast<std::size_t>(rr)][static_cast<std::size_t>(cc)];
    }
    int top_, left_, rows_, cols_;
    std::vector<Cell> cells_;
    bool cursorOn_ = false;
};

void writeText(int row, int col, std::string_view s, std::uint8_t attr) {
    for (std::size_t i = 0; i < s.size(); ++i)
        put(row, col + static_cast<int>(i), static_cast<std::uint8_t>(s[i]), attr);
}

// A double-line framed box (0-based corner), cleared inside.
void drawBox(int top, int left, int rows, int cols, std::uint8_t attr) {
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            std::uint8_t ch = ' ';
            bool topRow = r == 0, bottom = r == rows - 1, lft = c == 0, rgt = c == cols - 1;
            if ((topRow || bottom) && !lft && !rgt)
                ch = 0xCD;
            else if ((lft || rgt) && !topRow && !bottom)
                ch = 0xBA;
            else if (topRow && lft)
                ch = 0xC9;
            else if (topRow && rgt)
                ch = 0xBB;
            else if (bottom && lft)
                ch = 0xC8;
            else if (bottom && rgt)
                ch = 0xBC;
            put(top + r, left + c, ch, attr);
        }
}

// Writes a line centred in the box's inner width on box row `r`.
void centred(int top, int left, int cols, int r, std::string_view s, std::uint8_t attr) {
    const int inner = cols - 2;
    if (static_cast<int>(s.size()) > inner) s = s.substr(0, static_cast<std::size_t>(inner));
    const int off = (inner - static_cast<int>(s.size())) / 2;
    writeText(top + r, left + 1 + off, s, attr);
}

std::string trimmedRight(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
    return std::string(s.substr(0, n));
}

}  // namespace

std::string stopMessage(std::string_view message) {
    std::string m = trimmedRight(message);
    std::size_t lead = m.find_first_not_of(' ');
    if (lead == std::string::npos) return "NO REASON GIVEN";
    m = m.substr(lead);
    if (m.size() > 44) m.resize(44);
    return "'" + m + "'";
}

void haltWindow(const std::vector<std::string>& lines) {
    int width = 50;
    for (const auto& l : lines) width = std::max(width, static_cast<int>(l.size()) + 4);
    width = std::min(width, kCols);
    // Title, a blank row, the report lines, a blank row, the prompt; framed.
    const int body = static_cast<int>(lines.size());
    const int rows = std::min(kRows, body + 4);
    const int top = (kRows - rows) / 2, left = (kCols - width) / 2;
    drawBox(top, left, rows, width, kBoxColour);
    int r = 1;
    for (int i = 0; i < body && r < rows - 1; ++i) {
        if (i == 1 || (i == body - 1 && body > 2)) ++r;  // blank rows around the report
        if (r >= rows - 1) break;
        centred(top, left, width, r++, lines[static_cast<std::size_t>(i)], kBoxColour);
    }
    st().cursorOn = false;
    readKey(false);
    shutdown();
}

char choiceBox(std::string_view title, std::string_view message, std::string_view choices,
               std::string_view letters) {
    auto upper = [](int k) { return k >= 'a' && k <= 'z' ? k - 'a' + 'A' : k; };
    char answer = 0;
    {
        const int top = 9, left = 15, rows = 7, cols = 50;  // where the stop box stands
        SavedArea under(top, left, rows, cols);
        drawBox(top, left, rows, cols, kBoxColour);
        centred(top, left, cols, 1, title, kBoxColour);
        centred(top, left, cols, 3, message, kBoxColour);
        centred(top, left, cols, 5, choices, kBoxColour);
        for (;;) {
            present();
            const int k = upper(st().be->readKey());
            if (k == key::Closed) {
                st().closed = true;
                break;
            }
            if (k >= 'A' && k <= 'Z' && letters.find(static_cast<char>(k)) != letters.npos) {
                answer = static_cast<char>(k);
                break;
            }
            SOUND();
        }
    }
    present();  // the box goes at once: the program may go on printing for a while
    return answer;
}

}  // namespace tv::screen

namespace tv {

using namespace tv::screen;
using namespace tv::screen::detail;

void STOPBOX(std::string_view message) {
    const int top = 9, left = 15, rows = 7, cols = 50;  // row 10, column 16 on the screen
    SavedArea under(top, left, rows, cols);
    drawBox(top, left, rows, cols, kBoxColour);
    centred(top, left, cols, 1, "Program Stop", kBoxColour);
    centred(top, left, cols, 3, stopMessage(message), kBoxColour);
    centred(top, left, cols, 5, "Press Esc to quit program, Enter to continue", kBoxColour);
    for (;;) {
        present();
        const int k = st().be->readKey();
        if (k == key::Esc || k == key::CtrlEsc || k == key::CtrlQ) {
            present();
            shutdown();
            endProgram(kExitOk);
        }
        // Enter continues; so does the end of input, after which every ACCEPT reports
        // Ctrl-Esc and the procedures leave by themselves.
        if (k == key::Enter || k == key::CtrlEnter) return;
        if (k == key::Closed) {
            st().closed = true;
            return;
        }
        SOUND();
    }
}

}  // namespace tv

namespace tv::screen {

void installFatalReporter() {
    setFatalReporter([](const FatalReport& r) { haltWindow(fatalLines(r)); });
}

}  // namespace tv::screen
