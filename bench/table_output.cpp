// What the product table costs on a real terminal: the program runs on a pseudo-terminal of
// 80x25 over a product file of 100,000 records, and for each key we count the bytes it writes,
// the time from the key to the last of them and the processor time the program took for it.
//
//   build/bench/table_output_bench [records] [--database URL]
//
// With --database the product table is filled in that (empty) database and the program runs on
// it, as TALLIVORA_DATABASE tells it.
//
// The keys: opening the table from the main menu, Down within the page, Down on row 18 (the
// list scrolls by one line), Up on row 1, PgDn (a new page), and two locator keystrokes (one
// that moves the page, one that only extends the locator text); then 100 one-line scrolls and
// 100 page changes in a row for the latency percentiles.  TV_DUMP=1 also prints the bytes of
// one scroll.
//
// The output is fed to a small terminal emulator, and beside each figure stands its floor: the
// bytes that the change on the screen needs at the least, from the screens before and after
// the key.  The floor counts, per run of changed cells, one cursor move (the shortest: cup,
// hpa or cuf, or rewriting a short gap), a rendition sequence wherever the rendition changes
// (only the parts that change, in one ESC [ ... m), each character's UTF-8 bytes, and the
// cursor put back where it shows.  It may use one scroll of a region by one line (ESC [ t;b r
// unless that region is already set, a cursor move and LF or ESC M) where that is cheaper;
// the line scrolled in is taken as cleared in any one background.  Blanks that differ only in
// their foreground colour count as alike, as they look alike.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/records.h"
#include "platform/pgstore/pgstore.h"
#include "platform/store/backend.h"
#include "platform/store/files.h"
#include "pty_session.h"

namespace {

using Clock = tv::bench::Clock;
constexpr int kRows = 25, kCols = 80;

// ---- a terminal emulator of what the program uses (and a little more) ------------------------

struct Rend {
    int fg = -1, bg = -1;  // colour numbers 0-255, -1 default
    bool bold = false, blink = false, reverse = false;
    bool operator==(const Rend&) const = default;
};

struct VCell {
    char32_t ch = ' ';
    Rend r;
    // alike to the eye: a blank's foreground does not show
    bool looksLike(const VCell& o) const {
        if (ch == ' ' && o.ch == ' ')
            return r.bg == o.r.bg && r.reverse == o.r.reverse && (!r.reverse || r.fg == o.r.fg);
        return ch == o.ch && r == o.r;
    }
};

using VScreen = std::array<std::array<VCell, kCols>, kRows>;

class Emulator {
  public:
    VScreen cells{};
    int row = 0, col = 0;
    bool pendingWrap = false, cursorOn = true;
    int top = 0, bottom = kRows - 1;
    Rend pen;

    void feed(const std::string& bytes) {
        for (unsigned char b : bytes) byte(b);
    }

  private:
    enum class St { Ground, Esc, Csi, Charset, Osc, OscEsc } st_ = St::Ground;
    std::string params_;
    char32_t utf_ = 0;
    int utfLeft_ = 0;
    bool acs_ = false;
    char32_t last_ = ' ';
    int savedRow_ = 0, savedCol_ = 0;

    VCell blank() const {
        VCell c;
        c.r.bg = pen.bg;  // erased cells take the background in effect
        return c;
    }
    void scrollUp(int t, int b, int n) {
        for (int i = 0; i < n; ++i) {
            for (int r = t; r < b; ++r) cells[r] = cells[r + 1];
            cells[b].fill(blank());
        }
    }
    void scrollDown(int t, int b, int n) {
        for (int i = 0; i < n; ++i) {
            for (int r = b; r > t; --r) cells[r] = cells[r - 1];
            cells[t].fill(blank());
        }
    }
    void lineFeed() {
        pendingWrap = false;
        if (row == bottom)
            scrollUp(top, bottom, 1);
        else if (row < kRows - 1)
            ++row;
    }
    void print(char32_t ch) {
        if (acs_ && ch >= 0x60 && ch < 0x7F) ch = 0xE000 + ch;  // a line-drawing glyph
        if (pendingWrap) {
            col = 0;
            lineFeed();
        }
        cells[row][col] = VCell{ch, pen};
        last_ = ch;
        if (col == kCols - 1)
            pendingWrap = true;
        else
            ++col;
    }
    std::vector<int> numbers() const {
        std::vector<int> v;
        std::string p = params_;
        if (!p.empty() && (p[0] == '?' || p[0] == '>' || p[0] == '<' || p[0] == '=')) p.erase(0, 1);
        std::size_t from = 0;
        for (;;) {
            const std::size_t semi = p.find(';', from);
            const std::string part = p.substr(from, semi == std::string::npos ? semi : semi - from);
            v.push_back(part.empty() ? -1 : std::atoi(part.c_str()));
            if (semi == std::string::npos) break;
            from = semi + 1;
        }
        return v;
    }
    static int arg(const std::vector<int>& v, std::size_t i, int dflt) {
        return i < v.size() && v[i] > 0 ? v[i] : dflt;
    }
    void sgr(const std::vector<int>& v) {
        for (std::size_t i = 0; i < v.size(); ++i) {
            const int n = v[i] < 0 ? 0 : v[i];
            if (n == 0)
                pen = Rend{};
            else if (n == 1)
                pen.bold = true;
            else if (n == 5)
                pen.blink = true;
            else if (n == 7)
                pen.reverse = true;
            else if (n == 22)
                pen.bold = false;
            else if (n == 25)
                pen.blink = false;
            else if (n == 27)
                pen.reverse = false;
            else if (n >= 30 && n <= 37)
                pen.fg = n - 30;
            else if (n == 39)
                pen.fg = -1;
            else if (n >= 40 && n <= 47)
                pen.bg = n - 40;
            else if (n == 49)
                pen.bg = -1;
            else if (n >= 90 && n <= 97)
                pen.fg = n - 90 + 8;
            else if (n >= 100 && n <= 107)
                pen.bg = n - 100 + 8;
            else if ((n == 38 || n == 48) && i + 2 < v.size() && v[i + 1] == 5) {
                (n == 38 ? pen.fg : pen.bg) = v[i + 2];
                i += 2;
            }
        }
    }
    void erase(int r, int from, int to) {
        for (int c = from; c < to; ++c) cells[r][c] = blank();
    }
    void csi(char final) {
        const std::vector<int> v = numbers();
        const bool priv = !params_.empty() && params_[0] == '?';
        const bool other =
            !params_.empty() && (params_[0] == '>' || params_[0] == '<' || params_[0] == '=');
        if (other) return;  // key modes and the like
        const int n = arg(v, 0, 1);
        auto clampRow = [](int r) { return std::clamp(r, 0, kRows - 1); };
        auto clampCol = [](int c) { return std::clamp(c, 0, kCols - 1); };
        if (final != 'm') pendingWrap = false;
        switch (final) {
            case 'H':
            case 'f':
                row = clampRow(arg(v, 0, 1) - 1);
                col = clampCol(arg(v, 1, 1) - 1);
                break;
            case 'G':
            case '`':
                col = clampCol(n - 1);
                break;
            case 'd':
                row = clampRow(n - 1);
                break;
            case 'A':
                row = std::max(row - n, 0);
                break;
            case 'B':
                row = std::min(row + n, kRows - 1);
                break;
            case 'C':
                col = std::min(col + n, kCols - 1);
                break;
            case 'D':
                col = std::max(col - n, 0);
                break;
            case 'r':
                top = clampRow(arg(v, 0, 1) - 1);
                bottom = clampRow(arg(v, 1, kRows) - 1);
                row = col = 0;
                break;
            case 'm':
                sgr(v);
                break;
            case 'K': {
                const int mode = v[0] < 0 ? 0 : v[0];
                erase(row, mode == 0 ? col : 0, mode == 1 ? col + 1 : kCols);
                break;
            }
            case 'J': {
                const int mode = v[0] < 0 ? 0 : v[0];
                if (mode == 0) {
                    erase(row, col, kCols);
                    for (int r = row + 1; r < kRows; ++r) erase(r, 0, kCols);
                } else if (mode == 1) {
                    for (int r = 0; r < row; ++r) erase(r, 0, kCols);
                    erase(row, 0, col + 1);
                } else {
                    for (int r = 0; r < kRows; ++r) erase(r, 0, kCols);
                }
                break;
            }
            case 'X':
                erase(row, col, std::min(col + n, kCols));
                break;
            case '@':
                for (int c = kCols - 1; c >= col + n; --c) cells[row][c] = cells[row][c - n];
                erase(row, col, std::min(col + n, kCols));
                break;
            case 'P':
                for (int c = col; c < kCols; ++c)
                    cells[row][c] = c + n < kCols ? cells[row][c + n] : blank();
                break;
            case 'L':
                if (row >= top && row <= bottom) scrollDown(row, bottom, n);
                break;
            case 'M':
                if (row >= top && row <= bottom) scrollUp(row, bottom, n);
                break;
            case 'S':
                scrollUp(top, bottom, n);
                break;
            case 'T':
                scrollDown(top, bottom, n);
                break;
            case 'b':
                for (int i = 0; i < n; ++i) print(last_);
                break;
            case 'h':
            case 'l':
                if (priv) {
                    for (int mode : v) {
                        if (mode == 25) cursorOn = final == 'h';
                        if (mode == 1049 || mode == 47 || mode == 1047)
                            for (int r = 0; r < kRows; ++r) erase(r, 0, kCols);
                    }
                }
                break;
            default:
                break;
        }
    }
    void byte(unsigned char b) {
        switch (st_) {
            case St::Ground:
                if (utfLeft_ > 0 && (b & 0xC0) == 0x80) {
                    utf_ = (utf_ << 6) | (b & 0x3F);
                    if (--utfLeft_ == 0) print(utf_);
                    return;
                }
                utfLeft_ = 0;
                if (b == 0x1B)
                    st_ = St::Esc;
                else if (b == '\n' || b == 0x0B || b == 0x0C)
                    lineFeed();
                else if (b == '\r')
                    col = 0, pendingWrap = false;
                else if (b == '\b')
                    col = std::max(col - 1, 0), pendingWrap = false;
                else if (b == '\t')
                    col = std::min((col / 8 + 1) * 8, kCols - 1);
                else if (b == 0x0E)
                    acs_ = true;
                else if (b == 0x0F)
                    acs_ = false;
                else if (b < 0x20 || b == 0x7F) {
                } else if (b < 0x80)
                    print(b);
                else if ((b & 0xE0) == 0xC0)
                    utf_ = b & 0x1F, utfLeft_ = 1;
                else if ((b & 0xF0) == 0xE0)
                    utf_ = b & 0x0F, utfLeft_ = 2;
                else if ((b & 0xF8) == 0xF0)
                    utf_ = b & 0x07, utfLeft_ = 3;
                return;
            case St::Esc:
                st_ = St::Ground;
                if (b == '[')
                    st_ = St::Csi, params_.clear();
                else if (b == '(')
                    st_ = St::Charset;
                else if (b == ']')
                    st_ = St::Osc;
                else if (b == 'M') {
                    pendingWrap = false;
                    if (row == top)
                        scrollDown(top, bottom, 1);
                    else if (row > 0)
                        --row;
                } else if (b == 'D')
                    lineFeed();
                else if (b == 'E')
                    col = 0, lineFeed();
                else if (b == '7')
                    savedRow_ = row, savedCol_ = col;
                else if (b == '8')
                    row = savedRow_, col = savedCol_, pendingWrap = false;
                return;
            case St::Csi:
                if (b >= 0x40 && b <= 0x7E) {
                    st_ = St::Ground;
                    csi(static_cast<char>(b));
                } else {
                    params_ += static_cast<char>(b);
                }
                return;
            case St::Charset:
                acs_ = b == '0';
                st_ = St::Ground;
                return;
            case St::Osc:
                if (b == 0x07)
                    st_ = St::Ground;
                else if (b == 0x1B)
                    st_ = St::OscEsc;
                return;
            case St::OscEsc:
                st_ = b == '\\' ? St::Ground : St::Osc;
                return;
        }
    }
};

// ---- the floor ---------------------------------------------------------------------------------

int digits(int n) {
    return n >= 100 ? 3 : n >= 10 ? 2 : 1;
}

int utf8Length(char32_t ch) {
    if (ch >= 0xE000 && ch < 0xE080) return 1;  // a line-drawing letter
    return ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
}

// Bytes of ESC [ ... m taking the rendition from `a` to `b`.
int sgrCost(const Rend& a, const Rend& b, bool known) {
    if (known && a == b) return 0;
    const bool reset = !known || (a.bold && !b.bold) || (a.blink && !b.blink) ||
                       (a.reverse && !b.reverse) || (a.fg >= 0 && b.fg < 0) ||
                       (a.bg >= 0 && b.bg < 0);
    const Rend from = reset ? Rend{} : a;
    std::vector<int> lengths;
    if (reset) lengths.push_back(1);
    if (b.bold && !from.bold) lengths.push_back(1);
    if (b.blink && !from.blink) lengths.push_back(1);
    if (b.reverse && !from.reverse) lengths.push_back(1);
    auto colour = [&](int c) { lengths.push_back(c < 16 ? 2 : 5 + digits(c)); };
    if (b.fg >= 0 && b.fg != from.fg) colour(b.fg);
    if (b.bg >= 0 && b.bg != from.bg) colour(b.bg);
    if (lengths.empty()) return 0;
    int n = 3 + static_cast<int>(lengths.size()) - 1;
    for (int l : lengths) n += l;
    return n;
}

struct Cursor {
    int row = -1, col = -1;
};

int moveCost(const Cursor& at, int r, int c) {
    if (at.row == r && at.col == c) return 0;
    int best = 4 + digits(r + 1) + digits(c + 1);  // ESC [ r ; c H
    if (at.row == r && at.col >= 0) {
        if (c == 0) best = 1;                                           // CR
        best = std::min(best, 3 + digits(c + 1));                       // ESC [ c G
        if (c > at.col) best = std::min(best, 3 + digits(c - at.col));  // ESC [ n C
    }
    return best;
}

// The bytes that take the screen `from` to `to` by writing cells, the rendition `pen` in
// effect and the cursor at `at` (where the cursor ends is left in `at`).
int writeCost(const VScreen& from, const VScreen& to, Rend pen, bool penKnown, Cursor& at) {
    int cost = 0;
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c) {
            if (from[r][c].looksLike(to[r][c])) continue;
            // moving there, or writing again the unchanged cells between
            int move = moveCost(at, r, c);
            if (at.row == r && at.col >= 0 && at.col < c && move > 0) {
                int gap = 0;
                bool same = true;
                for (int k = at.col; k < c && same; ++k) {
                    same = to[r][k].r == pen ||
                           (to[r][k].ch == ' ' && to[r][k].looksLike(VCell{' ', pen}));
                    gap += utf8Length(to[r][k].ch);
                }
                if (same) move = std::min(move, gap);
            }
            cost += move;
            const VCell& cell = to[r][c];
            const bool blankAlike = cell.ch == ' ' && penKnown && cell.looksLike(VCell{' ', pen});
            if (!blankAlike) {
                cost += sgrCost(pen, cell.r, penKnown);
                pen = cell.r;
                penKnown = true;
            }
            cost += utf8Length(cell.ch);
            at = Cursor{r, c + 1 < kCols ? c + 1 : -1};
            if (at.col < 0) at.row = -1;
        }
    }
    return cost;
}

struct Frame {
    VScreen screen;
    Cursor cursor;
    bool cursorOn;
    int top, bottom;
    Rend pen;
};

Frame frameOf(const Emulator& e) {
    return Frame{e.cells, Cursor{e.row, e.col}, e.cursorOn, e.top, e.bottom, e.pen};
}

// The least bytes from `a` to `b`: cells written, perhaps after one scroll by a line.
int floorBytes(const Frame& a, const Frame& b) {
    auto finish = [&](int cost, Cursor at) {
        if (b.cursorOn) {
            // the cursor may end on its place after the last write; otherwise one move
            cost += at.row == b.cursor.row && at.col == b.cursor.col
                        ? 0
                        : 4 + digits(b.cursor.row + 1) + digits(b.cursor.col + 1);
        }
        if (b.cursorOn != a.cursorOn) cost += 6;
        return cost;
    };
    Cursor at = a.cursor;
    int best = writeCost(a.screen, b.screen, a.pen, true, at);
    best = finish(best, at);
    for (int t = 0; t < kRows; ++t) {
        for (int bt = t + 2; bt < kRows; ++bt) {
            for (int dir : {1, -1}) {
                VScreen s = a.screen;
                const int incoming = dir > 0 ? bt : t;
                if (dir > 0)
                    for (int r = t; r < bt; ++r) s[r] = a.screen[r + 1];
                else
                    for (int r = bt; r > t; --r) s[r] = a.screen[r - 1];
                // the line scrolled in, cleared in the commonest background of its new blanks
                std::array<int, 257> count{};
                for (const VCell& c : b.screen[incoming])
                    if (c.ch == ' ' && !c.r.reverse) ++count[static_cast<std::size_t>(c.r.bg + 1)];
                const int bg =
                    static_cast<int>(std::max_element(count.begin(), count.end()) - count.begin()) -
                    1;
                VCell cleared;
                cleared.r.bg = bg;
                s[incoming].fill(cleared);
                Rend pen = a.pen;  // the background set for the clearing
                pen.bg = bg;
                int cost = sgrCost(a.pen, pen, true);
                cost += (a.top == t && a.bottom == bt) ? 0 : 4 + digits(t + 1) + digits(bt + 1);
                cost += 4 + digits(incoming + 1) + 1 + (dir > 0 ? 1 : 2);  // move, LF or ESC M
                if (cost >= best) continue;
                Cursor end{incoming, 0};
                cost += writeCost(s, b.screen, pen, true, end);
                best = std::min(best, finish(cost, end));
            }
        }
    }
    return best;
}

// ---- the program on a pseudo-terminal ----------------------------------------------------------

// One key's figures: what the shared session measures, with the floor and processor time.
struct Output : tv::bench::Output {
    long floor = 0;
    double cpuMillis = 0;  // the program's processor time meanwhile
};

// The shared session, with the screen the output draws kept by the emulator.
class Pty {
  public:
    Pty(const std::string& dir, const char* binary) : pty_(dir, binary) {}

    // Writes `keys` and reads until the terminal has been quiet for `quietMs`.
    Output key(const std::string& keys, int quietMs = 250) {
        const Frame before = frameOf(screen_);
        const double cpu0 = cpuNanos();
        Output o;
        static_cast<tv::bench::Output&>(o) = pty_.key(keys, quietMs);
        screen_.feed(o.text);
        o.cpuMillis = (cpuNanos() - cpu0) / 1e6;
        o.floor = floorBytes(before, frameOf(screen_));
        return o;
    }
    void drain(Clock::time_point from, int quietMs) {
        screen_.feed(pty_.drain(from, quietMs).text);
    }
    int wait() { return pty_.wait(); }

  private:
    // The time the program has run on a processor, from the scheduler's figures.
    double cpuNanos() const {
        std::ifstream in("/proc/" + std::to_string(pty_.pid()) + "/schedstat");
        double ns = 0;
        in >> ns;
        return ns;
    }

    tv::bench::Pty pty_;
    Emulator screen_;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// Repeated measurements of one key; the figures of the median run by bytes.
struct Figure {
    const char* what;
    std::vector<Output> runs;
    Output median() const {
        std::vector<Output> v = runs;
        std::sort(v.begin(), v.end(),
                  [](const Output& a, const Output& b) { return a.bytes < b.bytes; });
        return v[v.size() / 2];
    }
    void print() const {
        const Output m = median();
        std::vector<double> ms, cpu;
        for (const Output& o : runs) ms.push_back(o.millis), cpu.push_back(o.cpuMillis);
        std::printf(
            "%-40s %7ld %7ld %7.1f%% %7.2f %7.2f %7.2f %7.2f\n", what, m.bytes, m.floor,
            m.floor ? 100.0 * static_cast<double>(m.bytes - m.floor) / static_cast<double>(m.floor)
                    : 0.0,
            percentile(ms, 0.5), percentile(ms, 0.99), percentile(cpu, 0.5), percentile(cpu, 0.99));
    }
};

}  // namespace

int main(int argc, char** argv) {
    int records = 100000;
    std::string database;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--database" && i + 1 < argc)
            database = argv[++i];
        else
            records = std::max(std::atoi(argv[i]), 3000);
    }
    char tmpl[] = "/tmp/tv-tablebench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;

    std::printf("filling a product file of %d records...\n", records);
    tv::store::setDirectory(dir);
    tv::store::setSync(false);
    if (!database.empty()) {
        std::string why;
        auto db = tv::pgstore::connect(database, why);
        if (!db) {
            std::fprintf(stderr, "table_output_bench: %s\n", why.c_str());
            return 1;
        }
        tv::store::useBackend(std::move(db));
        setenv("TALLIVORA_DATABASE", database.c_str(), 1);
        tv::store::beginBatch(tv::FileId::QTP);  // the filling as one transaction
    }
    for (tv::FileId f :
         {tv::FileId::QTP, tv::FileId::QUO, tv::FileId::QTN, tv::FileId::CUS, tv::FileId::CON})
        tv::store::create(f);
    for (int i = 1; i <= records; ++i) {
        tv::store::blankRec(tv::FileId::QTP);
        char no[16];
        std::snprintf(no, sizeof no, "P%06d", i);
        tv::QTP.NUMBER = no;
        // Descriptions, units and prices that differ from row to row, as a real price list's
        // do, so that a new page costs what it costs in use.
        static const char* const words[] = {"Copper", "Elbow",  "Valve",   "Brass",    "Flange",
                                            "Steel",  "Hinge",  "Bracket", "Coupling", "Nipple",
                                            "Gasket", "Washer", "Bolt",    "Anchor",   "Clamp"};
        static const char* const units[] = {"EA", "BOX", "FT", "LB", "PR", "SET"};
        const auto w = [&](int k) { return std::string(words[static_cast<unsigned>(k) % 15]); };
        tv::QTP.DESC = w(i * 7) + " " + w(i * 11 + 3) + " " + std::to_string(i % 97 + 1) + "/" +
                       std::to_string(i % 13 + 2) + " in";
        tv::QTP.UNIT = units[static_cast<unsigned>(i) % 6];
        tv::QTP.COST = (i * 37 % 100000) / 100.0;
        tv::QTP.PRICE = (i * 53 % 1000000) / 100.0;
        tv::store::add(tv::FileId::QTP);
    }
    if (!database.empty()) tv::store::commitBatch(tv::FileId::QTP);
    tv::store::closeAll();
    tv::store::useBackend(nullptr);

    Pty t(dir, TV_BINARY);
    t.drain(Clock::now(), 500);  // title over the main menu
    t.key("\r");                 // the title goes
    t.key("e");                  // highlight on the product file
    Figure open{"open the table (first page)", {t.key("\r")}};

    const std::string down = "\x1b[B", up = "\x1b[A", pgdn = "\x1b[6~", pgup = "\x1b[5~";
    Figure barMove{"Down within the page (the bar moves)", {}};
    for (int i = 0; i < 7; ++i) barMove.runs.push_back(t.key(down));
    for (int i = 7; i < 17; ++i) t.key(down, 60);  // the bar to row 18
    Figure scrollDown{"Down on row 18 (scroll one line)", {}};
    for (int i = 0; i < 7; ++i) scrollDown.runs.push_back(t.key(down));
    if (std::getenv("TV_DUMP")) {  // what one scroll writes, an escape sequence a line
        for (unsigned char c : scrollDown.runs.back().text) {
            if (c == 0x1b) {
                std::printf("\n<ESC>");
            } else if (c < 32) {
                std::printf("<%02x>", c);
            } else {
                std::printf("%c", c);
            }
        }
        std::printf("\n");
    }
    for (int i = 0; i < 17; ++i) t.key(up, 60);  // the bar to row 1
    Figure scrollUp{"Up on row 1 (scroll one line)", {}};
    for (int i = 0; i < 7; ++i) scrollUp.runs.push_back(t.key(up));
    Figure pageDown{"PgDn (next page)", {}};
    for (int i = 0; i < 7; ++i) pageDown.runs.push_back(t.key(pgdn));
    Figure locate{"locator keystroke that moves the page", {}};
    Figure extend{"locator keystroke on the same page", {}};
    for (int i = 0; i < 7; ++i) {
        t.key(pgdn);
        locate.runs.push_back(t.key("P"));  // back to the first record
        extend.runs.push_back(t.key("0"));  // "P0": the same first record
        t.key(pgup);                        // clears the locator
    }

    // 100 keys of each kind in a row, for the latency percentiles
    for (int i = 0; i < 17; ++i) t.key(down, 60);  // the bar to row 18
    Figure scrolls{"100 x Down on row 18 (scroll)", {}};
    for (int i = 0; i < 100; ++i) scrolls.runs.push_back(t.key(down, 80));
    Figure pages{"100 x PgDn", {}};
    for (int i = 0; i < 100; ++i) pages.runs.push_back(t.key(pgdn, 80));

    t.key("\x1b", 300);  // back to the menu
    t.key("h");
    t.key("\r");
    const int status = t.wait();

    std::printf("\n%-40s %7s %7s %8s %7s %7s %7s %7s\n", "key", "bytes", "floor", "over", "ms p50",
                "ms p99", "cpu p50", "cpu p99");
    for (const Figure* f :
         {&open, &barMove, &scrollDown, &scrollUp, &pageDown, &locate, &extend, &scrolls, &pages})
        f->print();
    std::printf(
        "\n(%d records; bytes and floor of the median run by bytes, of 7 runs or of the "
        "100; ms: from the key to the last byte; cpu: the program's processor time, "
        "ms; the program exited with %d)\n",
        records, status);
    std::filesystem::remove_all(dir);
    return status == 0 ? 0 : 1;
}
