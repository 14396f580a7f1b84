// tallivora-scrolldemo EXPECTED [SEED]: a list in a framed window on the real terminal, changed
// by a random run of one-line scrolls (reported through scrolled()), bar moves, new pages, a
// box over the bottom lines and cursor moves.  Writes the final grid to EXPECTED (25 lines of
// UTF-8 text, then 25 lines of attribute bytes in hex), shows it and waits for a key.  Used by
// the real-terminal test; not installed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/terminal/terminal.h"

namespace {

using tv::screen::Cell;
using tv::screen::Grid;
using tv::screen::kCols;
using tv::screen::kRows;

constexpr int kTop = 4, kLeft = 6, kLines = 17, kWidth = 68;
constexpr std::uint8_t kList = 0x70, kBar = 0x0F, kBack = 0x17, kFrame = 0x1E, kBox = 0x4F;

// The few code page 437 characters drawn here, as UTF-8.
std::string utf8(std::uint8_t ch) {
    switch (ch) {
        case 0xB1:
            return "\u2592";
        case 0xBA:
            return "\u2551";
        case 0xCD:
            return "\u2550";
        case 0xC9:
            return "\u2554";
        case 0xBB:
            return "\u2557";
        case 0xC8:
            return "\u255A";
        case 0xBC:
            return "\u255D";
        default:
            return std::string(1, static_cast<char>(ch));
    }
}

unsigned g_seed = 1;
unsigned rnd(unsigned n) {
    g_seed = g_seed * 1103515245u + 12345u;
    return (g_seed >> 16) % n;
}

// A list line: some short (mostly blank, so that a cleared line matters), some full.
std::string lineText(int item) {
    char buf[80];
    if (item % 5 == 0)
        std::snprintf(buf, sizeof buf, " %05d", item);
    else
        std::snprintf(buf, sizeof buf, " %05d  Item number %-6d  box of %3d  %9d.%02d", item,
                      item * 7, item % 50, item * 13 % 100000, item % 100);
    return buf;
}

void putLine(Grid& g, int row, int item, std::uint8_t attr) {
    const std::string t = lineText(item);
    for (int c = 0; c < kWidth; ++c)
        g[row][kLeft + c] =
            Cell{static_cast<std::uint8_t>(c < static_cast<int>(t.size()) ? t[c] : ' '), attr};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (argc > 2) g_seed = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    std::string error;
    auto term = tv::term::TerminalBackend::open({}, &error);
    if (!term) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    Grid g{};
    for (auto& line : g) line.fill(Cell{0xB1, kBack});
    for (int r = kTop - 2; r <= kTop + kLines; ++r)
        for (int c = kLeft - 1; c <= kLeft + kWidth; ++c) {
            const bool edgeRow = r == kTop - 2 || r == kTop + kLines;
            const bool edgeCol = c == kLeft - 1 || c == kLeft + kWidth;
            std::uint8_t ch = ' ';
            if (edgeRow && edgeCol)
                ch =
                    r == kTop - 2 ? (c == kLeft - 1 ? 0xC9 : 0xBB) : (c == kLeft - 1 ? 0xC8 : 0xBC);
            else if (edgeRow)
                ch = 0xCD;
            else if (edgeCol)
                ch = 0xBA;
            g[r][c] = Cell{ch, kFrame};
        }
    int first = 1, bar = 0;  // the item on the list's first line; the bar's line
    auto page = [&] {
        for (int i = 0; i < kLines; ++i) putLine(g, kTop + i, first + i, i == bar ? kBar : kList);
    };
    page();
    term->cursor(kTop - 1, kLeft + 2, true);
    term->present(g);

    for (int step = 0; step < 80; ++step) {
        const unsigned what = rnd(100);
        if (what < 35 || (what < 70 && first == 1)) {  // down past the last line: scroll up
            if (bar < kLines - 1) {
                putLine(g, kTop + bar, first + bar, kList);
                bar = kLines - 1;
                putLine(g, kTop + bar, first + bar, kBar);
            }
            for (int r = kTop; r < kTop + kLines - 1; ++r)
                for (int c = kLeft; c < kLeft + kWidth; ++c) g[r][c] = g[r + 1][c];
            ++first;
            term->scrolled(kTop, kLeft, kLines, kWidth, 1);
            putLine(g, kTop + kLines - 2, first + kLines - 2, kList);
            putLine(g, kTop + kLines - 1, first + kLines - 1, kBar);
        } else if (what < 70) {  // up past the first line: scroll down
            if (bar > 0) {
                putLine(g, kTop + bar, first + bar, kList);
                bar = 0;
                putLine(g, kTop, first, kBar);
            }
            for (int r = kTop + kLines - 1; r > kTop; --r)
                for (int c = kLeft; c < kLeft + kWidth; ++c) g[r][c] = g[r - 1][c];
            --first;
            term->scrolled(kTop, kLeft, kLines, kWidth, -1);
            putLine(g, kTop, first, kBar);
            putLine(g, kTop + 1, first + 1, kList);
        } else if (what < 82) {  // the bar moves
            putLine(g, kTop + bar, first + bar, kList);
            bar = static_cast<int>(rnd(kLines));
            putLine(g, kTop + bar, first + bar, kBar);
        } else if (what < 92) {  // a new page
            first += kLines;
            page();
        } else {  // a box over the bottom lines, reaching the last cell
            for (int r = kRows - 3; r < kRows; ++r)
                for (int c = 40; c < kCols; ++c)
                    g[r][c] = Cell{static_cast<std::uint8_t>(r == kRows - 2 ? 'B' : ' '), kBox};
        }
        // a status line below the list, changed every time: the rendition in effect at the next
        // scroll is its own
        char status[16];
        std::snprintf(status, sizeof status, " Step %-3d ", step);
        for (int i = 0; status[i]; ++i)
            g[kRows - 2][i] = Cell{static_cast<std::uint8_t>(status[i]), 0x4E};
        if (rnd(4) == 0) term->cursor(kTop + static_cast<int>(rnd(kLines)), kLeft + 1, rnd(3) > 0);
        term->present(g);
    }
    const char done[] = "DONE";
    for (int i = 0; i < 4; ++i) g[0][i] = Cell{static_cast<std::uint8_t>(done[i]), 0x2F};
    // The expected grid is complete on disk before "DONE" can appear on the screen.
    if (FILE* f = std::fopen(argv[1], "w")) {
        for (const auto& line : g) {
            for (const Cell& c : line) std::fputs(utf8(c.ch).c_str(), f);
            std::fputc('\n', f);
        }
        for (const auto& line : g) {
            for (const Cell& c : line) std::fprintf(f, "%02x", c.attr);
            std::fputc('\n', f);
        }
        std::fclose(f);
    }
    term->present(g);

    term->readKey();
    term->shutdown();
    return 0;
}
