// Bytes the terminal backend writes: a first paint of a table screen, a one-line scroll of its
// list (reported through scrolled()), the same change without that report, one changed cell,
// and a full repaint.  The terminal is a pseudo-terminal of 80x25 whose output is counted.
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/terminal/terminal.h"

using tv::screen::Cell;
using tv::screen::Grid;

namespace {

std::atomic<long> g_bytes{0};
std::atomic<bool> g_stop{false};

void drain(int master) {
    char buf[8192];
    while (!g_stop) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0)
            g_bytes += n;
        else if (n < 0)
            return;
    }
}

// Waits until the output has stopped and gives the bytes since `from`.
long settle(long from) {
    long last = -1;
    while (last != g_bytes) {
        last = g_bytes;
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    return last - from;
}

void text(Grid& g, int r, int c, const std::string& s, std::uint8_t attr) {
    for (std::size_t i = 0; i < s.size() && c + static_cast<int>(i) < tv::screen::kCols; ++i)
        g[r][c + i] = Cell{static_cast<std::uint8_t>(s[i]), attr};
}

std::string row(int n) {
    char buf[90];
    std::snprintf(buf, sizeof buf, " %05d  Product number %-5d     each   %8d.%02d   %7d.00 ", n,
                  n * 7, n * 13 % 1000, n % 100, n * 31 % 10000);
    return buf;
}

}  // namespace

int main() {
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
        std::perror("openpty");
        return 1;
    }
    std::thread reader(drain, master);
    std::string error;
    auto term = tv::term::TerminalBackend::open({slave, slave, "xterm-256color"}, &error);
    if (!term) {
        std::fprintf(stderr, "no terminal: %s\n", error.c_str());
        return 1;
    }
    // A table window: a double frame, a heading, 20 list lines of 78 columns.
    Grid g{};
    for (auto& line : g) line.fill(Cell{' ', 0x17});
    g[0][0] = {0xC9, 0x1F}, g[0][79] = {0xBB, 0x1F}, g[24][0] = {0xC8, 0x1F};
    g[24][79] = {0xBC, 0x1F};
    for (int c = 1; c < 79; ++c) g[0][c] = g[24][c] = {0xCD, 0x1F};
    for (int r = 1; r < 24; ++r) g[r][0] = g[r][79] = {0xBA, 0x1F};
    text(g, 1, 2, "Number  Description              Unit        Cost       Price", 0x1E);
    const int top = 3, lines = 20;
    for (int i = 0; i < lines; ++i) text(g, top + i, 1, row(i), i == 0 ? 0x70 : 0x17);

    long at = settle(0);
    at = g_bytes;
    term->present(g);
    const long first = settle(at);

    // one line up: what SCROLLAREA does to the model, then the new bottom line
    auto scrollModel = [&](int next) {
        for (int r = top; r < top + lines - 1; ++r)
            for (int c = 1; c < 79; ++c) g[r][c] = g[r + 1][c];
        text(g, top + lines - 1, 1, row(next), 0x17);
    };
    at = g_bytes;
    scrollModel(lines);
    term->scrolled(top, 1, lines, 78, 1);
    term->present(g);
    const long scrolled = settle(at);

    at = g_bytes;
    scrollModel(lines + 1);
    term->present(g);
    const long unreported = settle(at);

    at = g_bytes;
    g[10][40].ch = '#';
    term->present(g);
    const long oneCell = settle(at);

    // a repaint of everything: the list redrawn with new contents on every line
    at = g_bytes;
    for (int i = 0; i < lines; ++i) text(g, top + i, 1, row(i + 500), 0x17);
    term->present(g);
    const long repaint = settle(at);

    term->shutdown();
    g_stop = true;
    reader.join();
    std::printf("first paint of a table screen   %7ld bytes\n", first);
    std::printf("list scrolled one line          %7ld bytes\n", scrolled);
    std::printf("same, not reported as a scroll  %7ld bytes\n", unreported);
    std::printf("one cell changed                %7ld bytes\n", oneCell);
    std::printf("list repainted (20 lines)       %7ld bytes\n", repaint);
    std::printf("scroll / repaint                %7.3f\n",
                repaint ? static_cast<double>(scrolled) / static_cast<double>(repaint) : 0.0);
    return 0;
}
