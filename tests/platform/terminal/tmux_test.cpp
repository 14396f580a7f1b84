// The terminal backend on a real terminal: the demo program runs in a tmux pane of exactly
// 80x25; keys go in with send-keys and the pane's characters and colours come back through
// capture-pane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        out.push_back(text.substr(from, nl - from));
    return out;
}

// `n` cells of a captured line from column `col` (0-based), the line being UTF-8.
std::string cells(const std::string& line, std::size_t col, std::size_t n) {
    std::size_t at = 0, column = 0, from = std::string::npos;
    for (; at <= line.size(); ++at) {
        if (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) continue;
        if (column == col) from = at;
        if (column == col + n || at == line.size()) break;
        ++column;
    }
    return from == std::string::npos ? "" : line.substr(from, at - from);
}

bool haveTmux() {
    return std::system("tmux -V >/dev/null 2>&1") == 0;
}

class Pane {
  public:
    // Starts the demo (or `program`, a command line) under `environment` (extra VAR=value
    // words); `setup` is a tmux command run on the server before the demo starts (may be empty).
    explicit Pane(const std::string& environment, const std::string& setup = "",
                  const std::string& program = TV_TERMDEMO) {
        static int counter = 0;
        socket_ = "tvterm" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        tmux("-f /dev/null new-session -d -x 80 -y 25 -s boot 'sleep 60'");
        if (!setup.empty()) tmux(setup);
        // after the demo: its exit status and the terminal modes it left behind
        const std::string script = "env TERM=tmux-256color " + environment + " " + program +
                                   "; echo \"demo ended: $?\"; stty -a | tr \" \" \"\\n\" | "
                                   "grep -x -e -icanon -e icanon -e -echo -e echo | tr \"\\n\" "
                                   "\" \"; echo; sleep 60";
        tmux("new-window -t boot -n demo 'sh -c '\\''" + script + "'\\'''");
        tmux("resize-window -t boot:demo -x 80 -y 25");
    }
    ~Pane() { tmux("kill-server"); }

    std::string tmux(const std::string& args) const {
        return run("tmux -L " + socket_ + " " + args);
    }
    void keys(const std::string& names) const { tmux("send-keys -t boot:demo " + names); }
    std::string text() const { return tmux("capture-pane -p -t boot:demo"); }
    std::string colours() const { return tmux("capture-pane -e -p -t boot:demo"); }

    // Polls the pane until `needle` shows (or, with `present` false, is gone); a few seconds at
    // most.
    bool waitFor(const std::string& needle, bool present = true) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
        while (std::chrono::steady_clock::now() < until) {
            if ((text().find(needle) != std::string::npos) == present) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        return false;
    }
    // The process id of the demo (the child of the pane's shell), or 0.
    long demoPid() const {
        return childOf(std::stol(tmux("display -p -t boot:demo '#{pane_pid}'")));
    }
    static long childOf(long parent) {
        std::ifstream children("/proc/" + std::to_string(parent) + "/task/" +
                               std::to_string(parent) + "/children");
        long pid = 0;
        children >> pid;
        return pid;
    }

  private:
    std::string socket_;
};

// The rendition in effect where `text` starts on a screen captured with its SGR sequences.
struct Rendition {
    int fg = 39, bg = 49;  // SGR colour codes (30-37, 90-97; 40-47)
    bool bold = false, blink = false, reverse = false;
    bool found = false;
};

// (The first `text` after `after`.)
Rendition renditionAt(const std::string& screen, const std::string& text,
                      const std::string& after = "") {
    Rendition r;
    const std::size_t at = screen.find(text, screen.find(after));
    if (at == std::string::npos) return r;
    r.found = true;
    static const std::regex sgr("\x1b\\[([0-9;]*)m");
    const std::string before = screen.substr(0, at);
    for (std::sregex_iterator i(before.begin(), before.end(), sgr), end; i != end; ++i) {
        std::string params = (*i)[1].str() + ";";
        for (std::size_t p = 0, q; (q = params.find(';', p)) != std::string::npos; p = q + 1) {
            const int n = q == p ? 0 : std::stoi(params.substr(p, q - p));
            if (n == 0)
                r = Rendition{.found = true};
            else if (n == 1)
                r.bold = true;
            else if (n == 5)
                r.blink = true;
            else if (n == 7)
                r.reverse = true;
            else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97) || n == 39)
                r.fg = n;
            else if ((n >= 40 && n <= 47) || n == 49)
                r.bg = n;
        }
    }
    return r;
}

// A bright foreground, as a bright colour or as bold.
bool brightFg(const Rendition& r, int colour) {
    return r.fg == 90 + colour || (r.fg == 30 + colour && r.bold);
}

// tmux's extended keys as the program asks for them, or always on: tmux then sends the keys that
// have no byte of their own (Ctrl-Enter, Ctrl-Esc, Ctrl-Shift-Q) in the CSI code;m u form.
class RealTerminal : public testing::TestWithParam<bool> {};

// Keys typed on the terminal reach the program decoded, the screen shows code page 437 as
// Unicode in its colours, and the terminal is restored when the program ends.  Run with the
// terminal's extended keys off and on (then Ctrl keys arrive as CSI u or CSI 27;m;code~).
TEST_P(RealTerminal, KeysGlyphsColoursAndRestore) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    const bool extended = GetParam();
    Pane pane("LC_ALL=C.UTF-8", extended ? "set -s extended-keys always" : "");
    ASSERT_TRUE(pane.waitFor("Ctrl-Q ends.")) << pane.text();

    // keys that complete the demo's entry field, shown by name (the keypad's Enter is Enter:
    // with the keypad in numeric mode tmux sends it as a line feed, which is Ctrl-Enter)
    const std::pair<const char*, const char*> typed[] = {
        {"C-j", "Last key: Ctrl-Enter"},     {"F10", "Last key: Ctrl-Esc"},
        {"C-Home", "Last key: Ctrl-Home"},   {"BTab", "Last key: Shift-Tab"},
        {"C-c", "Last key: Ctrl-Esc"},       {"Escape", "Last key: Esc"},
        {"Enter", "Last key: Enter"},        {"C-PPage", "Last key: Ctrl-PgUp"},
        {"Home", "Last key: Home"},          {"Up", "Last key: Up"},
        {"C-Enter", "Last key: Ctrl-Enter"}, {"C-Escape", "Last key: Ctrl-Esc"},
        {"KPEnter", "Last key: Enter"},      {"KP-", "Last key: Keypad-Minus"},
    };
    std::vector<std::string> names;  // the keys shown, in order
    for (const auto& [key, shown] : typed) {
        // without extended keys these two may arrive as plain CR and ESC
        if (!extended && std::string(key).starts_with("C-E")) continue;
        pane.keys(std::string("'") + key + "'");
        EXPECT_TRUE(pane.waitFor(shown)) << key << "\n" << pane.text();
        pane.keys("Down");  // something else between, so that a repeated name shows anew
        EXPECT_TRUE(pane.waitFor("Last key: Down")) << pane.text();
        names.push_back(std::string(shown).substr(10));
        names.push_back("Down");
    }
    // the five keys before the last, newest first, scrolled down the "Earlier" lines
    {
        const std::vector<std::string> rows = lines(pane.text());
        ASSERT_GE(rows.size(), 16u);
        for (int i = 0; i < 5; ++i) {
            const std::string want = names[names.size() - 2 - i];
            EXPECT_EQ(cells(rows[10 + i], 23, want.size() + 1), want + " ") << rows[10 + i];
        }
    }
    // characters typed into the field, in its selected colour, then their codes
    pane.keys("é ü");
    ASSERT_TRUE(pane.waitFor("Text:     \u00E9\u00FC")) << pane.text();
    const Rendition field = renditionAt(pane.colours(), "\u00E9\u00FC", "Text:");
    EXPECT_TRUE(field.bg == 47 && field.fg == 30) << field.fg << " on " << field.bg;
    pane.keys("Enter");
    EXPECT_TRUE(pane.waitFor("Codes: 130 129")) << pane.text();
    // keys pasted in one go arrive in order
    pane.tmux("send-keys -t boot:demo -l 'abc'");
    pane.keys("Enter");
    EXPECT_TRUE(pane.waitFor("Codes: 97 98 99")) << pane.text();
    const std::string text = pane.text();

    // the 80x25 screen at the top-left, code page 437 glyphs as Unicode
    EXPECT_EQ(text.find("\u2592\u2592\u2592"), 0u) << text;
    EXPECT_NE(text.find("\u2554\u2550\u2550"), std::string::npos);  // ╔══
    EXPECT_NE(text.find("\u263A\u263B\u2665\u2666\u2663\u2660 \u2191\u2193\u2192\u2190 "
                        "\u2591\u2592\u2593\u2588 \u00E9\u00FC\u00C7 \u00DF\u03C0\u00B1\u221A "
                        "\u2302"),
              std::string::npos)
        << text;

    // colours: yellow on blue frame, white on red, black on grey, blink
    const std::string screen = pane.colours();
    const Rendition frame = renditionAt(screen, "\u2554");
    EXPECT_TRUE(frame.bg == 44 && brightFg(frame, 3)) << frame.fg << " on " << frame.bg;
    const Rendition red = renditionAt(screen, " WHITE ON RED");
    EXPECT_TRUE(red.bg == 41 && brightFg(red, 7)) << red.fg << " on " << red.bg;
    const Rendition grey = renditionAt(screen, " BLACK ON GREY");
    EXPECT_TRUE(grey.bg == 47 && grey.fg == 30) << grey.fg << " on " << grey.bg;
    EXPECT_TRUE(renditionAt(screen, " BLINKING").blink);

    pane.keys("C-S-q");  // Ctrl-Q ends the demo
    ASSERT_TRUE(pane.waitFor("demo ended: 0")) << pane.text();
    EXPECT_TRUE(pane.waitFor("icanon echo")) << pane.text();
    EXPECT_EQ(pane.text().find("Tallivora terminal test"), std::string::npos) << pane.text();
}

INSTANTIATE_TEST_SUITE_P(ExtendedKeys, RealTerminal, testing::Bool());

// std::exit, as the fatal path and the stop box leave, gives the terminal back too.
TEST(RealTerminalExit, ExitRestoresTheTerminal) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    Pane pane("LC_ALL=C.UTF-8");
    ASSERT_TRUE(pane.waitFor("Ctrl-Q ends.")) << pane.text();
    pane.keys("F12");
    ASSERT_TRUE(pane.waitFor("demo ended: 255")) << pane.text();
    EXPECT_TRUE(pane.waitFor("icanon echo")) << pane.text();
    EXPECT_EQ(pane.text().find("Tallivora terminal test"), std::string::npos) << pane.text();
}

// A terminal smaller than 80x25 gets a message and the program waits; made large enough
// again, the screen is all back.
TEST(RealTerminalSize, TooSmallWaitsThenRedraws) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    Pane pane("LC_ALL=C.UTF-8");
    ASSERT_TRUE(pane.waitFor("Ctrl-Q ends.")) << pane.text();
    pane.tmux("resize-window -t boot:demo -x 70 -y 20");
    EXPECT_TRUE(pane.waitFor("at least 80 columns and 25 rows")) << pane.text();
    pane.keys("a Enter");  // read once the terminal is large enough
    pane.tmux("resize-window -t boot:demo -x 90 -y 30");
    EXPECT_TRUE(pane.waitFor("Codes: 97")) << pane.text();
    const std::string text = pane.text();
    EXPECT_NE(text.find("Tallivora terminal test"), std::string::npos) << text;
    EXPECT_EQ(text.find("at least 80"), std::string::npos) << text;
}

// SIGTERM ends the program with the terminal given back.
TEST(RealTerminalSignal, TermRestoresTheTerminal) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    Pane pane("LC_ALL=C.UTF-8");
    ASSERT_TRUE(pane.waitFor("Ctrl-Q ends.")) << pane.text();
    const long pid = pane.demoPid();
    ASSERT_GT(pid, 0);
    kill(static_cast<pid_t>(pid), SIGTERM);
    ASSERT_TRUE(pane.waitFor("demo ended: 143")) << pane.text();
    EXPECT_TRUE(pane.waitFor("icanon echo")) << pane.text();
    EXPECT_EQ(pane.text().find("Tallivora terminal test"), std::string::npos) << pane.text();
}

// Ctrl-Z, or SIGTSTP from outside, stops the demo run from a shell with job control: the
// terminal is given back to the shell in the shell's own modes, and after fg the screen is all
// drawn again and keys work as before.
TEST(RealTerminalSignal, StopGivesTheTerminalBackAndFgRedrawsIt) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    Pane pane("LC_ALL=C.UTF-8", "", "sh -i");
    // the pane's shell runs the interactive one, which runs the demo
    pane.keys(std::string("'") + TV_TERMDEMO + "' Enter");
    ASSERT_TRUE(pane.waitFor("Ctrl-Q ends.")) << pane.text();
    const long shell = pane.demoPid();
    ASSERT_GT(shell, 0);
    const long demo = Pane::childOf(shell);
    ASSERT_GT(demo, 0);
    // the line the shell shows for its terminal modes, "MODE-0" when canonical
    const std::string askModes = "'echo MODE-$(stty -a | grep -c -w -- -icanon)' Enter";
    for (const bool typed : {true, false}) {
        SCOPED_TRACE(typed ? "Ctrl-Z" : "kill -TSTP");
        if (typed)
            pane.keys("C-z");
        else
            kill(static_cast<pid_t>(demo), SIGTSTP);
        ASSERT_TRUE(pane.waitFor("Stopped")) << pane.text();
        EXPECT_EQ(pane.text().find("Tallivora terminal test"), std::string::npos) << pane.text();
        pane.keys(askModes);
        EXPECT_TRUE(pane.waitFor("MODE-0")) << pane.text();
        pane.keys("clear Enter");
        ASSERT_TRUE(pane.waitFor("MODE-0", false)) << pane.text();
        pane.keys("fg Enter");
        ASSERT_TRUE(pane.waitFor("Ctrl-Q ends.")) << pane.text();
        const std::vector<std::string> rows = lines(pane.text());
        ASSERT_GE(rows.size(), 25u);
        EXPECT_EQ(cells(rows[0], 0, 3), "\u2592\u2592\u2592") << pane.text();
        EXPECT_EQ(cells(rows[24], 77, 3), "\u2592\u2592\u2592") << pane.text();
        EXPECT_NE(pane.text().find("Tallivora terminal test"), std::string::npos);
        pane.keys(typed ? "Up" : "Home");
        EXPECT_TRUE(pane.waitFor(typed ? "Last key: Up" : "Last key: Home")) << pane.text();
    }
    pane.keys("C-q");
    ASSERT_TRUE(pane.waitFor("Tallivora terminal test", false)) << pane.text();
    pane.keys(askModes);
    EXPECT_TRUE(pane.waitFor("MODE-0")) << pane.text();
}

// Without UTF-8 the frame is drawn with the terminal's line-drawing set, and NO_COLOR gives a
// monochrome screen whose light-background texts are in reverse video.
TEST(RealTerminalPlain, AsciiLocaleAndNoColour) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    Pane pane("LC_ALL=C NO_COLOR=1");
    ASSERT_TRUE(pane.waitFor("Ctrl-Q ends.")) << pane.text();
    const std::string text = pane.text();
    EXPECT_NE(text.find("UTF-8: no   colours: 0"), std::string::npos) << text;
    // the corner and lines of the alternate character set (tmux gives them as their letters)
    EXPECT_TRUE(text.find("\u250C\u2500\u2500") != std::string::npos ||
                text.find("lqqqq") != std::string::npos)
        << text;
    const std::string screen = pane.colours();
    EXPECT_TRUE(renditionAt(screen, " BLACK ON GREY").reverse) << screen;
    const Rendition red = renditionAt(screen, " WHITE ON RED");
    EXPECT_TRUE(red.found && !red.reverse && red.bold);
    EXPECT_EQ(red.bg, 49);
}

// An 8-colour terminal shows bright foregrounds as bold.
TEST(RealTerminalPlain, EightColoursBrightAsBold) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    Pane pane("LC_ALL=C.UTF-8 TERM=screen");
    ASSERT_TRUE(pane.waitFor("Ctrl-Q ends.")) << pane.text();
    EXPECT_NE(pane.text().find("UTF-8: yes   colours: 8"), std::string::npos) << pane.text();
    const std::string screen = pane.colours();
    const Rendition red = renditionAt(screen, " WHITE ON RED");
    EXPECT_TRUE(red.fg == 37 && red.bg == 41 && red.bold) << red.fg << " on " << red.bg;
    const Rendition grey = renditionAt(screen, " BLACK ON GREY");
    EXPECT_TRUE(grey.fg == 30 && grey.bg == 47 && !grey.bold) << grey.fg << " on " << grey.bg;
}

// The cells of a screen captured with its SGR sequences: each cell's text and rendition.
struct Captured {
    std::string text;
    Rendition r;
};

std::vector<std::vector<Captured>> parseCapture(const std::string& screen) {
    std::vector<std::vector<Captured>> rows;
    Rendition r;
    for (const std::string& line : lines(screen)) {
        std::vector<Captured>& row = rows.emplace_back();
        for (std::size_t i = 0; i < line.size();) {
            if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
                const std::size_t end = line.find('m', i);
                if (end == std::string::npos) break;
                std::string params = line.substr(i + 2, end - i - 2) + ";";
                for (std::size_t p = 0, q; (q = params.find(';', p)) != std::string::npos;
                     p = q + 1) {
                    const int n = q == p ? 0 : std::stoi(params.substr(p, q - p));
                    if (n == 0) r = Rendition{};
                    if (n == 1) r.bold = true;
                    if (n == 22) r.bold = false;
                    if (n == 5) r.blink = true;
                    if (n == 7) r.reverse = true;
                    if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97) || n == 39) r.fg = n;
                    if ((n >= 40 && n <= 47) || n == 49) r.bg = n;
                }
                i = end + 1;
                continue;
            }
            std::size_t len = 1;
            while (i + len < line.size() &&
                   (static_cast<unsigned char>(line[i + len]) & 0xC0) == 0x80)
                ++len;
            row.push_back(Captured{line.substr(i, len), r});
            i += len;
        }
    }
    return rows;
}

// A list scrolled by the terminal's own scrolling (in both directions, the region kept between
// scrolls, lines scrolled in cleared in a background), bar moves, new pages and a box over the
// last cell: the pane ends showing exactly the grid, characters and colours, on a 16-colour
// and an 8-colour terminal, and on one declared to clear in the background colour (xterm's
// type: tmux does so).
TEST(RealTerminalOutput, ScrolledListShowsTheGrid) {
    if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
    // code page colour numbers (blue 1, red 4) as SGR numbers (red 1, blue 4)
    static const int sgr[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const std::string expected = testing::TempDir() + "scrolldemo-" + std::to_string(getpid());
    for (const char* type : {"tmux-256color", "screen", "xterm-256color"}) {
        const bool eight = std::string(type) == "screen";
        for (const int seed : {1, 2, 3}) {
            SCOPED_TRACE(std::string(type) + ", seed " + std::to_string(seed));
            std::remove(expected.c_str());
            Pane pane(std::string("LC_ALL=C.UTF-8 TERM=") + type, "",
                      std::string(TV_SCROLLDEMO) + " " + expected + " " + std::to_string(seed));
            ASSERT_TRUE(pane.waitFor("DONE")) << pane.text();
            std::ifstream in(expected);
            std::vector<std::string> want;
            for (std::string l; std::getline(in, l);) want.push_back(l);
            ASSERT_EQ(want.size(), 50u);
            const auto shown = parseCapture(pane.tmux("capture-pane -e -p -N -t boot:demo"));
            ASSERT_GE(shown.size(), 25u);
            int wrong = 0;
            for (int r = 0; r < 25 && wrong < 5; ++r) {
                for (int c = 0; c < 80 && wrong < 5; ++c) {
                    const std::string ch = cells(want[r], static_cast<std::size_t>(c), 1);
                    const int attr = std::stoi(want[25 + r].substr(2 * c, 2), nullptr, 16);
                    const int fg = attr & 15, bg = (attr >> 4) & 7;
                    const Captured got = c < static_cast<int>(shown[r].size())
                                             ? shown[r][c]
                                             : Captured{" ", Rendition{}};
                    const bool fgRight =
                        ch == " " || (eight ? got.r.fg == 30 + sgr[fg & 7] && got.r.bold == (fg > 7)
                                            : got.r.fg == (fg > 7 ? 90 : 30) + sgr[fg & 7]);
                    if (got.text != ch || got.r.bg != 40 + sgr[bg] || !fgRight) {
                        ++wrong;
                        ADD_FAILURE() << "row " << r << " column " << c << ": want '" << ch
                                      << "' attr " << attr << ", shown '" << got.text << "' "
                                      << got.r.fg << " on " << got.r.bg << "\n"
                                      << pane.text();
                    }
                }
            }
            pane.keys("Enter");
            EXPECT_TRUE(pane.waitFor("demo ended: 0")) << pane.text();
        }
    }
    std::remove(expected.c_str());
}

}  // namespace
