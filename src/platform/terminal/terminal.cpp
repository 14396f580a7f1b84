#include "platform/terminal/terminal.h"

#define NCURSES_NOMACROS 1
#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/cp437.h"
#include "platform/base/keys.h"
#include "platform/terminal/keydecoder.h"

namespace tv::term {

// terminfo.cpp
std::string terminalTypeProblem(const char* type, int fd);
void appendCapability(std::string& to, const char* s, int lines = 1);

using screen::Cell;
using screen::Grid;
using screen::kCols;
using screen::kRows;

namespace {

// Sent to the terminal at start and undone at exit.  Terminals that do not know them ignore them.
constexpr char kKeyModesOn[] =
    "\x1b[>4;1m"  // xterm modifyOtherKeys level 1: modified keys as CSI 27;m;code~
    "\x1b[>1u";   // kitty keyboard protocol: push the "disambiguate escape codes" flag
constexpr char kKeyModesOff[] =
    "\x1b[>4;0m"  // xterm modifyOtherKeys off
    "\x1b[<u";    // kitty keyboard protocol: pop the flags pushed at start

// Code page colour numbers (blue 1, green 2, red 4) as curses colours (red 1, green 2, blue 4).
constexpr std::array<short, 8> kCursesColour = {COLOR_BLACK,  COLOR_BLUE, COLOR_GREEN,
                                                COLOR_CYAN,   COLOR_RED,  COLOR_MAGENTA,
                                                COLOR_YELLOW, COLOR_WHITE};

constexpr std::array<int, 3> kFatalSignals = {SIGTERM, SIGHUP, SIGINT};

// Bytes prepared beforehand for a signal handler to write.
struct Bytes {
    char data[512] = {};
    std::size_t length = 0;
    void append(std::string_view s) {
        if (length + s.size() >= sizeof data) return;
        std::memcpy(data + length, s.data(), s.size());
        length += s.size();
    }
};

// What the signal handlers need, prepared beforehand: they may only call write, tcsetattr
// and the like.
struct SignalRestore {
    volatile sig_atomic_t armed = 0;      // the terminal is the program's
    volatile sig_atomic_t givenBack = 0;  // ... but lent to the shell while the program stops
    int fd = -1;
    int resizePipe = -1;
    termios original{}, programMode{};
    bool haveOriginal = false, haveProgramMode = false;
    Bytes leave;           // gives the terminal back
    Bytes enter;           // takes it again after a stop
    bool canStop = false;  // SIGTSTP is the program's (it was not ignored at start)
    struct sigaction onStop {};
    // the dispositions found at open, put back at shutdown
    std::array<struct sigaction, kFatalSignals.size()> oldFatal{};
    struct sigaction oldResize {};
    struct sigaction oldStop {};
    struct sigaction oldContinue {};
};
SignalRestore g_restore;
TerminalBackend* g_active = nullptr;
SignalHandler g_signalHandler = nullptr;
volatile sig_atomic_t g_pendingSignal = 0;  // a signal left to the handler, not yet taken
bool g_atexitRegistered = false;

// Wakes a key read waiting in poll; the resize pipe carries it, 'w' asking for the whole
// screen drawn anew (a resize, or the terminal taken back after a stop).
constexpr char kResizeByte = 'w', kSignalByte = 's';

void wake(char why) {
    if (g_restore.resizePipe >= 0) {
        ssize_t ignored = write(g_restore.resizePipe, &why, 1);
        (void)ignored;
    }
}

bool inForeground() {
    return tcgetpgrp(g_restore.fd) == getpgrp();
}

// The terminal as the shell had it.  Async-signal-safe.
void giveBack() {
    if (!inForeground()) return;  // the shell has it already
    ssize_t ignored = write(g_restore.fd, g_restore.leave.data, g_restore.leave.length);
    (void)ignored;
    if (g_restore.haveOriginal) tcsetattr(g_restore.fd, TCSANOW, &g_restore.original);
}

// The terminal made the program's again after a stop, unless the program goes on in the
// background: then it waits to be brought to the foreground (a SIGCONT again).  The screen
// is drawn whole at the next look.  Async-signal-safe.
void takeBack() {
    if (!inForeground()) return;
    if (g_restore.haveProgramMode) tcsetattr(g_restore.fd, TCSANOW, &g_restore.programMode);
    ssize_t ignored = write(g_restore.fd, g_restore.enter.data, g_restore.enter.length);
    (void)ignored;
    g_restore.givenBack = 0;
    wake(kResizeByte);
}

// The disposition a termination signal had before the terminal was opened, for the signal to
// end the program as it would have (removing half-made files, say); the default when it was
// ignored.
void chainFatal(int sig) {
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        const struct sigaction& old = g_restore.oldFatal[i];
        if (kFatalSignals[i] == sig && old.sa_handler != SIG_IGN && old.sa_handler != SIG_DFL) {
            sigaction(sig, &old, nullptr);
            return;
        }
    }
    signal(sig, SIG_DFL);
}

extern "C" void onFatalSignal(int sig) {
    if (g_signalHandler && g_restore.armed && !g_pendingSignal) {
        const int saved = errno;
        g_pendingSignal = sig;
        wake(kSignalByte);
        errno = saved;
        return;
    }
    if (g_restore.armed) {
        g_restore.armed = 0;
        giveBack();
    }
    chainFatal(sig);
    raise(sig);  // taken when this handler returns
}

extern "C" void onResize(int) {
    const int saved = errno;
    wake(kResizeByte);
    errno = saved;
}

// SIGTSTP (Ctrl-Z, kill -TSTP): the terminal is given back and the program stops as the
// signal's default would have it; when it goes on, the terminal is taken back.  Only while
// the terminal is the program's: a stop that comes while it opens is ignored.
extern "C" void onStop(int) {
    if (!g_restore.armed) return;
    const int saved = errno;
    g_restore.givenBack = 1;
    giveBack();
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);  // waits, blocked in this handler ...
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // ... and stops here; where nobody could
    // continue the program (no job control), the kernel drops the stop instead
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    sigaction(SIGTSTP, &g_restore.onStop, nullptr);
    if (g_restore.givenBack) takeBack();  // unless SIGCONT's handler did
    errno = saved;
}

// SIGCONT: after a stop of ours or of someone else's (SIGSTOP), the shell may have written
// over the screen and changed the modes.
extern "C" void onContinue(int) {
    if (!g_restore.armed) return;
    const int saved = errno;
    takeBack();
    errno = saved;
}

extern "C" void restoreAtExit() {
    if (g_active) g_active->shutdown();
}

const char* capability(const char* name) {
    char* s = tigetstr(name);
    return s == reinterpret_cast<char*>(-1) ? nullptr : s;
}

std::string padded(const char* s, int lines = 1) {
    std::string out;
    appendCapability(out, s, lines);
    return out;
}

// Relative lightness of a colour number 0-15, to tell light backgrounds on a monochrome screen.
int lightness(int colour) {
    const int base = (colour & 4 ? 30 : 0) + (colour & 2 ? 59 : 0) + (colour & 1 ? 11 : 0);
    return base * 2 / 3 + (colour & 8 ? 34 : 0);
}

// How one code page 437 code is drawn on this terminal: the bytes to send, in the alternate
// character set or not.
struct Glyph {
    char bytes[MB_LEN_MAX] = {' '};
    std::uint8_t length = 1;
    bool acs = false;
};

// The terminal's rendition for one attribute byte: colour numbers (-1: the terminal's default)
// and the attributes that can only be turned off all together.
struct Pen {
    short fg = -1, bg = -1;
    bool bold = false, blink = false, reverse = false;
    bool operator==(const Pen&) const = default;
};

// The parameters of a capability of the form ESC [ params m, so that several can go out as one
// sequence; false for any other form.
bool sgrParams(const char* cap, std::string& params) {
    if (!cap) return false;
    std::string_view v(cap);
    if (v.starts_with("\x1b(B")) v.remove_prefix(3);  // sgr0's character set reset
    if (v.size() < 3 || !v.starts_with("\x1b[") || v.back() != 'm') return false;
    v = v.substr(2, v.size() - 3);
    for (char c : v)
        if ((c < '0' || c > '9') && c != ';') return false;
    params = v.empty() ? "0" : std::string(v);
    return true;
}

}  // namespace

struct TerminalBackend::State {
    TerminalOptions options;
    SCREEN* screen = nullptr;
    FILE* out = nullptr;
    FILE* in = nullptr;
    bool active = false;
    bool utf8 = false;
    int colours = 0;
    int resizeRead = -1, resizeWrite = -1;

    std::array<Glyph, 256> glyphs{};
    std::array<Pen, 256> pens{};

    // Capabilities of the terminal type (null when it has none).
    const char *cup = nullptr, *hpa = nullptr, *cuf = nullptr, *csr = nullptr, *ind = nullptr,
               *ri = nullptr, *setaf = nullptr, *setab = nullptr, *sgr0 = nullptr,
               *boldOn = nullptr, *blinkOn = nullptr, *reverseOn = nullptr, *smacs = nullptr,
               *rmacs = nullptr, *civis = nullptr, *cnorm = nullptr, *clear = nullptr;
    bool lastCellScrolls = false;  // writing the bottom-right cell scrolls the screen
    bool oneSgr = false;           // renditions combine into one ESC [ ... m

    // What the terminal is known to be in; forgotten (set unknown) where others wrote to it.
    std::string outBuf;  // bytes of the update under way
    Pen pen{};
    bool penKnown = false;
    int acsOn = -1;                         // the alternate character set: 1 on, 0 off, -1 unknown
    int atRow = -1, atCol = -1;             // the terminal's cursor, -1 unknown
    int cursorShown = 0;                    // 1 visible, 0 hidden, -1 unknown
    int regionTop = -1, regionBottom = -1;  // the scroll region, -1 unknown
    bool eraseInColour = false;             // lines scrolled in take the background in effect
    // A scroll reported but not yet sent: it goes out with the next update, whose grid tells
    // what the lines coming in will hold.
    int scrollTop = -1, scrollBottom = -1, scrollCount = 0;

    Grid want{};   // the grid last presented
    Grid shown{};  // what the terminal shows, where known
    std::array<std::array<bool, kCols>, kRows> known{};
    bool tooSmall = false;
    int cursorRow = 0, cursorCol = 0;
    bool cursorVisible = false;

    KeyDecoder decoder{true};
    std::deque<int> keys;
    bool closed = false;
    std::chrono::steady_clock::time_point lastByte{};

    void setUpGlyphs();
    void setUpColours();
    void forgetShown() {
        for (auto& row : known) row.fill(false);
    }
    void forgetTerminal() {
        penKnown = false;
        acsOn = -1;
        atRow = atCol = -1;
        cursorShown = -1;
        regionTop = regionBottom = -1;
    }
    void setUpCapabilities();
    // A blank that shows only its background.
    bool plainBlank(Cell c) const {
        const Glyph& g = glyphs[c.ch];
        return g.length == 1 && g.bytes[0] == ' ' && !g.acs && !pens[c.attr].reverse &&
               !pens[c.attr].blink;
    }
    // Two cells that look the same: blanks of one background, whatever their foreground.
    bool alikeBlanks(Cell a, Cell b) const {
        return plainBlank(a) && plainBlank(b) && pens[a.attr].bg == pens[b.attr].bg;
    }
    // a terminfo string (padding as tputs has it)
    void put(const char* s, int lines = 1) { appendCapability(outBuf, s, lines); }
    void setPen(const Pen& p);
    void moveTo(int r, int c);
    void setRegion(int top, int bottom);
    void drawCell(int r, int c);
    void sendScroll(bool knowingWant);
    void send();
    void draw();
    void drawTooSmall();
    void flush();
    void checkResize();
    void takeInput(int timeoutMs);
    void decode(bool timedOut);
    void bell();
    bool takeStopKey();
};

void TerminalBackend::State::setUpGlyphs() {
    for (int code = 0; code < 256; ++code) {
        const auto b = static_cast<std::uint8_t>(code);
        Glyph& g = glyphs[code];
        auto ascii = [&g](char c) {
            g.bytes[0] = c;
            g.length = 1;
            g.acs = false;
        };
        // a line-drawing letter of the alternate character set, where the terminal has it
        auto lineDrawing = [&](char letter) {
            if (!letter) return false;
            const chtype ch = NCURSES_ACS(letter);
            if (!(ch & A_ALTCHARSET) || !smacs || !rmacs) return false;
            ascii(static_cast<char>(ch & A_CHARTEXT));
            g.acs = true;
            return true;
        };
        ascii(cp437Ascii(b));
        if (code >= 32 && code < 127) {
            ascii(static_cast<char>(code));
            continue;
        }
        if (code == 0 || code == 255) {  // blanks
            ascii(' ');
            continue;
        }
        if (!utf8 && lineDrawing(cp437AcsLetter(b))) continue;
        // the locale's own character, if it has one of a single cell (Latin-1 letters ...)
        const auto u = static_cast<wchar_t>(cp437ToUnicode(b));
        char mb[MB_LEN_MAX];
        std::mbstate_t st{};
        const std::size_t n = std::wcrtomb(mb, u, &st);
        if (n != static_cast<std::size_t>(-1) && n > 0 && wcwidth(u) == 1) {
            std::memcpy(g.bytes, mb, n);
            g.length = static_cast<std::uint8_t>(n);
        } else if (utf8) {
            lineDrawing(cp437AcsLetter(b));
        }
    }
}

void TerminalBackend::State::setUpCapabilities() {
    cup = capability("cup"), hpa = capability("hpa"), cuf = capability("cuf");
    csr = capability("csr"), ind = capability("ind"), ri = capability("ri");
    setaf = capability("setaf"), setab = capability("setab"), sgr0 = capability("sgr0");
    boldOn = capability("bold"), blinkOn = capability("blink"), reverseOn = capability("rev");
    smacs = capability("smacs"), rmacs = capability("rmacs");
    civis = capability("civis"), cnorm = capability("cnorm"), clear = capability("clear");
    lastCellScrolls = tigetflag("am") > 0 && tigetflag("xenl") <= 0;
    eraseInColour = tigetflag("bce") > 0;
    std::string ignored;
    oneSgr = sgrParams(sgr0, ignored) && (!boldOn || sgrParams(boldOn, ignored)) &&
             (!blinkOn || sgrParams(blinkOn, ignored)) &&
             (!reverseOn || sgrParams(reverseOn, ignored));
    for (short c = 0; c < 16 && oneSgr && colours; ++c)
        oneSgr = sgrParams(setaf ? tiparm(setaf, c) : nullptr, ignored) &&
                 sgrParams(setab ? tiparm(setab, c) : nullptr, ignored);
}

void TerminalBackend::State::setUpColours() {
    const char* noColour = std::getenv("NO_COLOR");
    colours = 0;
    if (has_colors() && !(noColour && *noColour) && start_color() == OK) {
        if (COLORS >= 16 && COLOR_PAIRS >= 128)
            colours = 16;
        else if (COLORS >= 8 && COLOR_PAIRS >= 64)
            colours = 8;
    }
    if (colours) assume_default_colors(COLOR_WHITE, COLOR_BLACK);  // pair 0: grey on black
    for (int a = 0; a < 256; ++a) {
        const int fg = a & 0x0F, bg = (a >> 4) & 7;
        Pen& p = pens[a];
        p.blink = (a & 0x80) != 0;
        if (colours == 16) {
            p.fg = static_cast<short>(kCursesColour[fg & 7] + (fg & 8 ? 8 : 0));
            p.bg = kCursesColour[bg];
        } else if (colours == 8) {
            p.fg = kCursesColour[fg & 7];
            p.bg = kCursesColour[bg];
            p.bold = (fg & 8) != 0;
        } else {
            // monochrome: light backgrounds (bars, selected fields) in reverse video
            p.reverse = lightness(bg) > lightness(fg);
            p.bold = (fg & 8) != 0;
        }
    }
}

// The rendition `p`, in as few bytes as the terminal allows: attributes that must go off
// cost a reset, colours that stay are not sent again.
void TerminalBackend::State::setPen(const Pen& p) {
    if (penKnown && p == pen) return;
    const bool reset = !penKnown || (pen.bold && !p.bold) || (pen.blink && !p.blink) ||
                       (pen.reverse && !p.reverse) || (pen.fg >= 0 && p.fg < 0) ||
                       (pen.bg >= 0 && p.bg < 0);
    const Pen from = reset ? Pen{} : pen;
    std::vector<const char*> caps;
    std::vector<std::string> expanded;  // tiparm's results, kept
    if (reset) caps.push_back(sgr0);
    if (p.bold && !from.bold) caps.push_back(boldOn);
    if (p.blink && !from.blink) caps.push_back(blinkOn);
    if (p.reverse && !from.reverse) caps.push_back(reverseOn);
    if (p.fg >= 0 && p.fg != from.fg && setaf) expanded.emplace_back(tiparm(setaf, p.fg));
    if (p.bg >= 0 && p.bg != from.bg && setab) expanded.emplace_back(tiparm(setab, p.bg));
    for (const std::string& e : expanded) caps.push_back(e.c_str());
    if (oneSgr) {
        std::string all, params;
        for (const char* cap : caps) {
            if (!sgrParams(cap, params)) continue;
            if (!all.empty()) all += ';';
            all += params;
        }
        if (!all.empty()) outBuf += "\x1b[" + all + "m";
    } else {
        for (const char* cap : caps) put(cap);
        // a reset of this form may take the alternate character set with it
        if (reset && sgr0 && rmacs && std::strstr(sgr0, rmacs)) acsOn = 0;
    }
    pen = p;
    penKnown = true;
}

// The cursor to (r, c) by the shortest of the moves the terminal offers.
void TerminalBackend::State::moveTo(int r, int c) {
    if (atRow == r && atCol == c) return;
    std::string best = cup ? padded(tiparm(cup, r, c)) : "";
    auto consider = [&best](const std::string& s) {
        if (!s.empty() && s.size() < best.size()) best = s;
    };
    if (atRow == r && atCol >= 0) {
        if (c == 0) consider("\r");
        if (hpa) consider(padded(tiparm(hpa, c)));
        if (cuf && c > atCol) consider(padded(tiparm(cuf, c - atCol)));
    }
    outBuf += best;
    atRow = r;
    atCol = c;
}

void TerminalBackend::State::setRegion(int top, int bottom) {
    if (regionTop == top && regionBottom == bottom) return;
    put(tiparm(csr, top, bottom), bottom - top + 1);
    regionTop = top;
    regionBottom = bottom;
    atRow = atCol = -1;  // setting the region moves the cursor on some terminals
}

// Sends the scroll waiting.  Knowing the grid to come, the pen is first set to the commonest
// blank of the lines coming in, so that where the terminal fills them with the background in
// effect they need no writing.
void TerminalBackend::State::sendScroll(bool knowingWant) {
    if (scrollTop < 0) return;
    const int top = scrollTop, bottom = scrollBottom, count = scrollCount;
    scrollTop = -1;
    setRegion(top, bottom);
    moveTo(count > 0 ? bottom : top, 0);
    const int first = count > 0 ? bottom - count + 1 : top,
              last = count > 0 ? bottom : top - count - 1;
    int blank = -1;
    if (knowingWant && eraseInColour) {
        std::array<int, 256> byBackground{}, attrOf{};
        for (int r = first; r <= last; ++r)
            for (const Cell& cell : want[r])
                if (plainBlank(cell)) {
                    const auto bg = static_cast<std::size_t>(pens[cell.attr].bg + 1);
                    if (!byBackground[bg]++) attrOf[bg] = cell.attr;
                }
        const auto most = std::max_element(byBackground.begin(), byBackground.end());
        if (*most > 0) blank = attrOf[static_cast<std::size_t>(most - byBackground.begin())];
    }
    if (blank >= 0) {
        // only the background matters to the clearing
        Pen p = pens[blank];
        if (penKnown && !pen.reverse && !pen.blink) {
            p = pen;
            p.bg = pens[blank].bg;
        }
        setPen(p);
    }
    for (int i = 0; i < (count > 0 ? count : -count); ++i) put(count > 0 ? ind : ri);
    if (blank < 0) return;
    for (int r = first; r <= last; ++r) {
        shown[r].fill(Cell{' ', static_cast<std::uint8_t>(blank)});
        known[r].fill(true);
    }
}

void TerminalBackend::State::drawCell(int r, int c) {
    const Cell cell = want[r][c];
    shown[r][c] = cell;
    known[r][c] = true;
    if (lastCellScrolls && r == LINES - 1 && c == COLS - 1) {
        known[r][c] = false;  // never written: it would scroll the screen
        return;
    }
    const Glyph& g = glyphs[cell.ch];
    moveTo(r, c);
    setPen(pens[cell.attr]);
    if (acsOn != (g.acs ? 1 : 0)) {
        put(g.acs ? smacs : rmacs);
        acsOn = g.acs ? 1 : 0;
    }
    outBuf.append(g.bytes, g.length);
    atCol = c + 1;
    if (atCol >= COLS) atRow = atCol = -1;  // at the margin the position is the terminal's
}

// Writes the cells that differ from what the terminal shows, row by row.  A short run of
// unchanged cells between two changed ones is written again when that is cheaper than moving
// over it.
void TerminalBackend::State::draw() {
    if (tooSmall) return;
    auto changed = [this](int r, int c) {
        return !known[r][c] || !(shown[r][c] == want[r][c] || alikeBlanks(shown[r][c], want[r][c]));
    };
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c) {
            if (!changed(r, c)) continue;
            drawCell(r, c);
            // look past a gap of unchanged cells in the rendition and character set in effect
            int next = c + 1;
            while (next < kCols && !changed(r, next)) ++next;
            if (next >= kCols || next == c + 1) continue;
            std::size_t gapBytes = 0;
            bool same = true;
            for (int k = c + 1; k < next && same; ++k) {
                const Glyph& g = glyphs[want[r][k].ch];
                same = pens[want[r][k].attr] == pen && (g.acs ? 1 : 0) == acsOn;
                gapBytes += g.length;
            }
            if (same && gapBytes <= 4)
                for (int k = c + 1; k < next; ++k) drawCell(r, k);
            c = next - 1;
        }
    }
}

void TerminalBackend::State::drawTooSmall() {
    werase(stdscr);
    wattrset(stdscr, A_NORMAL);
    char text[200];
    std::snprintf(text, sizeof text,
                  "This program needs a terminal of at least 80 columns and 25 rows; this one "
                  "has %d columns and %d rows. Please make it larger.",
                  COLS, LINES);
    // word by word, wrapped at the terminal's width
    int row = 0, col = 0;
    for (const char* w = text; *w && row < LINES;) {
        const char* end = std::strchr(w, ' ');
        const int len = end ? static_cast<int>(end - w) : static_cast<int>(std::strlen(w));
        if (col > 0 && col + len > COLS) ++row, col = 0;
        if (row >= LINES) break;
        mvwaddnstr(stdscr, row, col, w, std::min(len, COLS - col));
        col += len + 1;
        w += len;
        while (*w == ' ') ++w;
    }
    leaveok(stdscr, TRUE);
    curs_set(0);
    wnoutrefresh(stdscr);
    doupdate();
}

// Hands the update to the terminal in one write; none while the shell has the terminal (the
// program stopped and went on in the background): the whole screen is drawn when it is back.
void TerminalBackend::State::send() {
    if (g_restore.givenBack) {
        outBuf.clear();
        return;
    }
    std::fflush(out);
    std::size_t done = 0;
    while (done < outBuf.size()) {
        const ssize_t n = ::write(fileno(out), outBuf.data() + done, outBuf.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fileno(out), POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            break;  // the terminal has gone
        }
    }
    outBuf.clear();
}

void TerminalBackend::State::flush() {
    if (!active || tooSmall) return;
    sendScroll(false);
    if (cursorVisible) {
        moveTo(cursorRow, cursorCol);
        if (cursorShown != 1) put(cnorm);
        cursorShown = 1;
    } else if (cursorShown != 0) {
        put(civis);
        cursorShown = 0;
    }
    send();
}

void TerminalBackend::State::checkResize() {
    char buf[64];
    bool resized = false;
    for (ssize_t n; (n = read(resizeRead, buf, sizeof buf)) > 0;)
        if (std::memchr(buf, kResizeByte, static_cast<std::size_t>(n))) resized = true;
    if (!resized) return;
    winsize ws{};
    if (ioctl(options.outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        resizeterm(ws.ws_row, ws.ws_col);
    tooSmall = LINES < kRows || COLS < kCols;
    clearok(curscr, TRUE);  // the message, if any, on a cleared screen
    werase(stdscr);
    forgetShown();
    forgetTerminal();
    scrollTop = -1;
    if (tooSmall) {
        drawTooSmall();
    } else {
        // everything is drawn anew
        if (csr) setRegion(0, LINES - 1);
        setPen(Pen{});
        put(clear, LINES);
        atRow = atCol = -1;
        draw();
        flush();
    }
}

void TerminalBackend::State::bell() {
    ::beep();
    std::fflush(out);
}

void TerminalBackend::State::decode(bool timedOut) {
    for (int k; (k = decoder.next(timedOut)) != kNoKey;) {
        if (k == kDropped)
            bell();
        else
            keys.push_back(k);
    }
}

// Reads what the terminal has sent, waiting up to timeoutMs (-1: until something happens).
void TerminalBackend::State::takeInput(int timeoutMs) {
    pollfd fds[2] = {{resizeRead, POLLIN, 0}, {options.inFd, POLLIN, 0}};
    const nfds_t n = tooSmall || closed ? 1 : 2;  // keys wait while the terminal is too small
    const int got = poll(fds, n, timeoutMs);
    if (got < 0) return;  // a signal: the caller looks again
    if (fds[0].revents) checkResize();
    if (n < 2) return;
    if (got == 0) {
        if (decoder.incomplete()) decode(true);  // the Esc timeout has passed
        return;
    }
    if (!(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) return;
    char buf[4096];
    const ssize_t len = read(options.inFd, buf, sizeof buf);
    if (len > 0) {
        decoder.feed(std::string_view(buf, static_cast<std::size_t>(len)));
        lastByte = std::chrono::steady_clock::now();
        decode(false);
    } else if (len == 0 || (errno != EINTR && errno != EAGAIN)) {
        decode(true);
        closed = true;  // the terminal has gone
    }
}

TerminalBackend::TerminalBackend(std::unique_ptr<State> state) : s_(std::move(state)) {}

namespace {

// The signals the backend takes while the terminal is open.
sigset_t terminalSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kFatalSignals) sigaddset(&set, sig);
    for (int sig : {SIGWINCH, SIGTSTP, SIGCONT}) sigaddset(&set, sig);
    return set;
}

// Puts in the backend's signal handlers, keeping what was there.  Done before ncurses opens
// its screen: ncurses then puts in none of its own (it takes only signals left at their
// default), so none of its handlers can ever run on a screen being freed.
void installHandlers() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = onResize;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, &g_restore.oldResize);
    sa.sa_handler = onContinue;
    sigaction(SIGCONT, &sa, &g_restore.oldContinue);
    // a SIGTSTP ignored at start (no job control) stays ignored
    sigaction(SIGTSTP, nullptr, &g_restore.oldStop);
    g_restore.canStop = g_restore.oldStop.sa_handler != SIG_IGN;
    if (g_restore.canStop) {
        sa.sa_handler = onStop;
        g_restore.onStop = sa;
        sigaction(SIGTSTP, &sa, nullptr);
    }
    sa.sa_handler = onFatalSignal;
    sa.sa_flags = 0;
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i)
        sigaction(kFatalSignals[i], &sa, &g_restore.oldFatal[i]);
}

void restoreHandlers() {
    sigaction(SIGWINCH, &g_restore.oldResize, nullptr);
    sigaction(SIGCONT, &g_restore.oldContinue, nullptr);
    sigaction(SIGTSTP, &g_restore.oldStop, nullptr);
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i)
        sigaction(kFatalSignals[i], &g_restore.oldFatal[i], nullptr);
}

}  // namespace

std::unique_ptr<TerminalBackend> TerminalBackend::open(const TerminalOptions& options,
                                                       std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return std::unique_ptr<TerminalBackend>();
    };
    if (g_active) return fail("a terminal is already open");
    if (!isatty(options.inFd) || !isatty(options.outFd)) return fail("not a terminal");
    auto s = std::make_unique<State>();
    s->options = options;

    if (!std::setlocale(LC_CTYPE, "")) {
        // the locale named is not installed; a UTF-8 one still means a UTF-8 terminal
        const char* names[] = {std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG")};
        for (const char* n : names) {
            if (!n || !*n) continue;
            if (std::strstr(n, "UTF-8") || std::strstr(n, "utf8") || std::strstr(n, "UTF8") ||
                std::strstr(n, "utf-8"))
                std::setlocale(LC_CTYPE, "C.UTF-8");
            break;
        }
    }
    const char* codeset = nl_langinfo(CODESET);
    s->utf8 = codeset && std::strcmp(codeset, "UTF-8") == 0;
    s->decoder = KeyDecoder(s->utf8);

    if (const std::string problem = terminalTypeProblem(options.type, options.outFd);
        !problem.empty())
        return fail(problem);
    termios original{};
    g_restore.haveOriginal = tcgetattr(options.outFd, &original) == 0;
    g_restore.original = original;
    g_restore.fd = options.outFd;
    g_restore.armed = 0;
    g_restore.givenBack = 0;
    installHandlers();

    const int outCopy = dup(options.outFd), inCopy = dup(options.inFd);
    s->out = outCopy >= 0 ? fdopen(outCopy, "w") : nullptr;
    s->in = inCopy >= 0 ? fdopen(inCopy, "r") : nullptr;
    if (s->out && s->in) s->screen = newterm(options.type, s->out, s->in);
    if (!s->screen) {
        if (s->out)
            std::fclose(s->out);
        else if (outCopy >= 0)
            close(outCopy);
        if (s->in)
            std::fclose(s->in);
        else if (inCopy >= 0)
            close(inCopy);
        restoreHandlers();
        return fail("the terminal could not be opened");
    }
    set_term(s->screen);
    raw();  // no signals from Ctrl-C, no flow control on Ctrl-Q / Ctrl-S
    noecho();
    nonl();
    // keys are read as raw bytes: CR must stay CR (Enter) and LF stay LF (Ctrl-Enter)
    termios mode{};
    if (tcgetattr(options.inFd, &mode) == 0) {
        mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF);
        mode.c_cc[VMIN] = 1;
        mode.c_cc[VTIME] = 0;
        tcsetattr(options.inFd, TCSANOW, &mode);
    }
    g_restore.haveProgramMode = tcgetattr(options.inFd, &g_restore.programMode) == 0;
    def_prog_mode();
    typeahead(-1);        // never cut a refresh short because keys are waiting
    idlok(stdscr, TRUE);  // lets line scrolls go out as the terminal's own scrolling
    scrollok(stdscr, FALSE);
    leaveok(stdscr, TRUE);
    curs_set(0);
    s->setUpColours();
    s->setUpCapabilities();
    s->setUpGlyphs();
    s->tooSmall = LINES < kRows || COLS < kCols;
    werase(stdscr);
    wnoutrefresh(stdscr);
    doupdate();  // into the alternate screen first: kitty keeps its key flags per screen
    // The keypad in application mode: its Enter then comes as a sequence of its own, where
    // tmux and screen would otherwise send a line feed, the byte of Ctrl-Enter; plus and
    // minus come as the keypad's own keys.
    const std::string keyModes = kKeyModesOn + padded(capability("smkx"));
    std::fwrite(keyModes.data(), 1, keyModes.size(), s->out);
    std::fflush(s->out);

    // What a signal handler writes to give the terminal back, and to take it again
    std::string leave = "\x18";  // CAN: ends any sequence the signal cut short
    leave += kKeyModesOff;
    leave += padded(capability("rmkx"));   // keypad back in numeric mode
    leave += padded(capability("sgr0"));   // attributes off
    leave += padded(capability("cnorm"));  // cursor visible
    if (s->csr) leave += padded(tiparm(s->csr, 0, LINES - 1), LINES);
    if (s->cup) leave += padded(tiparm(s->cup, LINES - 1, 0));
    leave += padded(capability("rmcup"));  // back from the alternate screen
    leave += "\r\n";
    g_restore.leave = {};
    g_restore.leave.append(leave);
    g_restore.enter = {};
    g_restore.enter.append(padded(capability("smcup")) + keyModes);  // the alternate screen

    int pipeFds[2];
    if (pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) == 0) {
        s->resizeRead = pipeFds[0];
        s->resizeWrite = pipeFds[1];
    }
    g_restore.resizePipe = s->resizeWrite;
    g_restore.armed = 1;
    s->active = true;
    if (!g_atexitRegistered) g_atexitRegistered = std::atexit(restoreAtExit) == 0;

    auto backend = std::unique_ptr<TerminalBackend>(new TerminalBackend(std::move(s)));
    g_active = backend.get();
    if (backend->s_->tooSmall) backend->s_->drawTooSmall();
    return backend;
}

TerminalBackend::~TerminalBackend() {
    shutdown();
}

bool TerminalBackend::utf8() const {
    return s_->utf8;
}
int TerminalBackend::colours() const {
    return s_->colours;
}
bool TerminalBackend::closed() const {
    return s_->closed && s_->keys.empty();
}

void TerminalBackend::present(const Grid& grid) {
    if (!s_->active) return;
    s_->want = grid;
    s_->checkResize();
    if (s_->tooSmall) return;
    s_->sendScroll(true);
    s_->draw();
    s_->flush();
}

void TerminalBackend::scrolled(int top, int left, int rows, int cols, int count) {
    State& s = *s_;
    if (!s.active || s.tooSmall) return;
    if (top < 0 || left < 0 || rows < 2 || cols < 1 || top + rows > kRows || left + cols > kCols)
        return;
    if (count == 0 || count >= rows || -count >= rows) return;
    // The terminal scrolls whole lines.  Worth it when the cells of the rectangle that would
    // have to be redrawn outnumber the cells beside it that the whole-line move disturbs
    // (frame sides that are alike on every line cost nothing).
    const int bottom = top + rows - 1;
    int saved = 0, spoilt = 0;
    for (int r = top; r <= bottom; ++r) {
        const int from = r + count;  // the line whose content lands on r
        for (int c = 0; c < kCols; ++c) {
            const bool inside = c >= left && c < left + cols;
            const bool incoming = from < top || from > bottom;
            if (!s.known[r][c] || incoming) continue;
            if (!s.known[from][c]) continue;
            const bool differs = s.shown[from][c] != s.shown[r][c];
            if (inside && differs) ++saved;
            if (!inside && differs) ++spoilt;
        }
    }
    if (saved <= spoilt + kCols / 4 || !s.csr || !(count > 0 ? s.ind : s.ri)) return;
    s.sendScroll(false);  // one reported before still waiting
    // Mirror the move in what the terminal shows: lines coming in are unknown.
    Grid moved = s.shown;
    auto knownMoved = s.known;
    for (int r = top; r <= bottom; ++r) {
        const int from = r + count;
        if (from < top || from > bottom) {
            knownMoved[r].fill(false);
        } else {
            moved[r] = s.shown[from];
            knownMoved[r] = s.known[from];
        }
    }
    s.shown = moved;
    s.known = knownMoved;
    // The region is left set: cursor addressing ignores it and nothing else is written at its
    // bottom margin, so the next scroll of the same lines costs only the move and the scroll.
    s.scrollTop = top;
    s.scrollBottom = bottom;
    s.scrollCount = count;
}

void TerminalBackend::cursor(int row, int col, bool visible) {
    s_->cursorVisible = visible && row >= 0 && row < kRows && col >= 0 && col < kCols;
    if (s_->cursorVisible) {
        s_->cursorRow = row;
        s_->cursorCol = col;
    }
}

// A signal left to the handler is taken here, in the program's own flow.
static void takePendingSignal() {
    const int sig = g_pendingSignal;
    if (!sig || !g_signalHandler) return;
    g_signalHandler(sig);
    // The handler did not end the program: the signal does.
    if (g_active) g_active->shutdown();
    chainFatal(sig);
    raise(sig);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Ctrl-Z stops the program, as the shell's programs stop on it: in raw mode the terminal
// sends it as a key, not as SIGTSTP.  Where SIGTSTP was ignored at start, it stays a key.
bool TerminalBackend::State::takeStopKey() {
    if (keys.empty() || keys.front() != key::ctrl('Z') || !g_restore.canStop) return false;
    keys.pop_front();
    raise(SIGTSTP);
    return true;
}

int TerminalBackend::readKey() {
    State& s = *s_;
    if (!s.active) return key::Closed;
    s.flush();
    for (;;) {
        takePendingSignal();
        if (s.takeStopKey()) continue;
        if (!s.keys.empty()) {
            const int k = s.keys.front();
            s.keys.pop_front();
            return k;
        }
        if (s.closed) return key::Closed;
        s.takeInput(s.decoder.incomplete() ? kEscTimeoutMs : -1);
    }
}

int TerminalBackend::peekKey() {
    State& s = *s_;
    if (!s.active) return 0;
    takePendingSignal();
    if (s.keys.empty() && !s.closed && !s.tooSmall) {
        s.takeInput(0);
        if (s.keys.empty() && s.decoder.incomplete() &&
            std::chrono::steady_clock::now() - s.lastByte >=
                std::chrono::milliseconds(kEscTimeoutMs))
            s.decode(true);
    }
    while (s.takeStopKey()) {
    }
    return s.keys.empty() ? 0 : s.keys.front();
}

void setSignalHandler(SignalHandler handler) {
    g_signalHandler = handler;
}

void TerminalBackend::beep() {
    if (s_->active) s_->bell();
}

void TerminalBackend::shutdown() {
    State& s = *s_;
    if (!s.active) return;
    // While the terminal is given back and the screen freed, the signals wait; then they come
    // to the dispositions the program had before the terminal was opened (SIGTSTP, say, stops
    // a program whose terminal is already the shell's).
    const sigset_t held = terminalSignals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &held, &before);
    s.active = false;
    g_restore.armed = 0;
    if (s.csr) s.put(tiparm(s.csr, 0, LINES - 1), LINES);  // the whole screen scrolls again
    s.put(s.sgr0);
    s.send();
    const std::string keyModesOff = kKeyModesOff + padded(capability("rmkx"));
    std::fwrite(keyModesOff.data(), 1, keyModesOff.size(), s.out);
    std::fflush(s.out);
    endwin();
    delscreen(s.screen);
    s.screen = nullptr;
    std::fclose(s.out);
    if (s.in) std::fclose(s.in);
    g_restore.resizePipe = -1;
    if (s.resizeRead >= 0) close(s.resizeRead);
    if (s.resizeWrite >= 0) close(s.resizeWrite);
    s.resizeRead = s.resizeWrite = -1;
    if (g_active == this) g_active = nullptr;
    restoreHandlers();
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace tv::term
