// Runs the real program in a tmux pane of 80x25 and reads back what the pane shows: its
// characters and their colours.  For the tests that walk the program as a user would; the
// test target defines TV_BINARY, the program to run.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tv::testing::tmux {

namespace fs = std::filesystem;

inline std::string shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    return out;
}

inline std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// One cell of the pane as capture-pane -e shows it: the character (UTF-8) and its rendition.
// Colours are the terminal's colour numbers 0-7 with 8 added for the bright ones; -1 is the
// terminal's default.
struct PaneCell {
    std::string ch = " ";
    int fg = -1, bg = -1;
    bool bold = false, blink = false, reverse = false;
};
using PaneGrid = std::vector<std::vector<PaneCell>>;

inline void applySgr(const std::string& params, PaneCell& r) {
    std::vector<int> n;
    std::stringstream ss(params);
    for (std::string part; std::getline(ss, part, ';');)
        n.push_back(part.empty() ? 0 : std::stoi(part));
    if (n.empty()) n.push_back(0);
    for (std::size_t i = 0; i < n.size(); ++i) {
        const int v = n[i];
        if (v == 0) {
            r = PaneCell{};
        } else if (v == 1) {
            r.bold = true;
        } else if (v == 22) {
            r.bold = false;
        } else if (v == 5) {
            r.blink = true;
        } else if (v == 25) {
            r.blink = false;
        } else if (v == 7) {
            r.reverse = true;
        } else if (v == 27) {
            r.reverse = false;
        } else if (v >= 30 && v <= 37) {
            r.fg = v - 30;
        } else if (v >= 90 && v <= 97) {
            r.fg = v - 90 + 8;
        } else if (v == 39) {
            r.fg = -1;
        } else if (v >= 40 && v <= 47) {
            r.bg = v - 40;
        } else if (v >= 100 && v <= 107) {
            r.bg = v - 100 + 8;
        } else if (v == 49) {
            r.bg = -1;
        } else if ((v == 38 || v == 48) && i + 2 < n.size() && n[i + 1] == 5) {
            (v == 38 ? r.fg : r.bg) = n[i + 2];
            i += 2;
        }
    }
}

inline PaneGrid parsePane(const std::string& captured) {
    PaneGrid g(25, std::vector<PaneCell>(80));
    std::stringstream ss(captured);
    std::string line;
    PaneCell pen;
    for (int row = 0; row < 25 && std::getline(ss, line); ++row) {
        int col = 0;
        for (std::size_t i = 0; i < line.size();) {
            if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
                std::size_t j = i + 2;
                while (j < line.size() && line[j] != 'm' &&
                       !std::isalpha(static_cast<unsigned char>(line[j])))
                    ++j;
                if (j < line.size() && line[j] == 'm') applySgr(line.substr(i + 2, j - i - 2), pen);
                i = j + 1;
                continue;
            }
            const auto b = static_cast<unsigned char>(line[i]);
            const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            if (col < 80) {
                PaneCell c = pen;
                c.ch = line.substr(i, len);
                g[row][col] = c;
            }
            ++col;
            i += len;
        }
    }
    return g;
}

// Whether a cell shows the text attribute `attr` (PC colours: low nibble foreground, bits 4-6
// background, bit 7 blink).  Light grey on black may come out as the terminal's default.
inline bool showsAttr(const PaneCell& c, int attr) {
    static constexpr std::array<int, 8> pcToTerminal = {0, 4, 2, 6, 1, 5, 3, 7};
    const int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
    const int wantFg = pcToTerminal[fg & 7], wantBright = fg & 8;
    int gotFg = c.fg, gotBg = c.bg;
    if (c.reverse) std::swap(gotFg, gotBg);
    const bool fgOk = wantBright ? (gotFg == wantFg + 8 || (gotFg == wantFg && c.bold))
                                 : (gotFg == wantFg || (gotFg == -1 && wantFg == 7)) && !c.bold;
    const bool bgOk =
        gotBg == pcToTerminal[bg] || gotBg == pcToTerminal[bg] + 8 || (gotBg == -1 && bg == 0);
    return fgOk && bgOk && c.blink == ((attr & 0x80) != 0);
}

inline std::string describe(const PaneCell& c) {
    return "'" + c.ch + "' fg " + std::to_string(c.fg) + " bg " + std::to_string(c.bg) +
           (c.bold ? " bold" : "") + (c.blink ? " blink" : "") + (c.reverse ? " reverse" : "");
}

// The program in a pane of its own tmux server (a private socket).
class Session {
  public:
    // `options` go to the program as they stand (fixed texts of the tests).
    Session(const fs::path& dataDir, const fs::path& exitFile, const std::string& options = "") {
        static int counter = 0;
        socket_ = "tvwalk" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        const std::string program = "cd " + quoted(dataDir.string()) +
                                    " && env TERM=tmux-256color LC_ALL=C.UTF-8 " TV_BINARY " " +
                                    options + "; echo EXIT=$? > " + quoted(exitFile.string()) +
                                    "; sleep 600";
        tmux("-f /dev/null new-session -d -x 80 -y 25 -s walk " +
             quoted("sh -c " + quoted(program)));
        tmux("resize-window -t walk -x 80 -y 25");
    }
    ~Session() { tmux("kill-server"); }

    std::string tmux(const std::string& args) const {
        return shell("tmux -L " + socket_ + " " + args);
    }
    void keys(const std::string& names) const { tmux("send-keys -t walk " + names); }
    void type(const std::string& text) const { tmux("send-keys -t walk -l " + quoted(text)); }
    std::string text() const { return tmux("capture-pane -p -t walk"); }
    PaneGrid cells() const { return parsePane(tmux("capture-pane -e -p -t walk")); }
    // Text of screen row `row` (1-based), columns `col` to col+count-1.
    std::string rowText(int row, int col = 1, int count = 80) const {
        const PaneGrid g = cells();
        std::string s;
        for (int c = col; c < col + count && c <= 80; ++c) s += g[row - 1][c - 1].ch;
        return s;
    }

    // Polls the pane until `ok` holds for what it shows; a few seconds at most.
    template <class Pred>
    bool waitUntil(Pred ok) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (ok(text())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    bool waitFor(const std::string& needle) const {
        return waitUntil([&](const std::string& t) { return t.find(needle) != std::string::npos; });
    }
    bool waitGone(const std::string& needle) const {
        return waitUntil([&](const std::string& t) { return t.find(needle) == std::string::npos; });
    }
    // Polls until the cell at (row, col) shows `attr`.
    bool waitAttr(int row, int col, int attr) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (showsAttr(cells()[row - 1][col - 1], attr)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    std::string cellAt(int row, int col) const { return describe(cells()[row - 1][col - 1]); }
    // The program's process id (the child of the pane's shell), or 0.
    long programPid() const {
        const long shellPid = std::stol(tmux("display -p -t walk '#{pane_pid}'"));
        std::ifstream children("/proc/" + std::to_string(shellPid) + "/task/" +
                               std::to_string(shellPid) + "/children");
        long pid = 0;
        children >> pid;
        return pid;
    }

  private:
    std::string socket_;
};

inline std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool waitForFile(const fs::path& p) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (readFile(p).find('\n') != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

}  // namespace tv::testing::tmux
