// What the product table costs on a real terminal: the program runs on a pseudo-terminal of
// 80x25 over a product file of 100,000 records, and for each key we count the bytes it writes
// and the time from the key to the last of them.
//
//   build/bench/table_output_bench [records]
//
// The keys: opening the table from the main menu, Down within the page, Down on row 18 (the
// list scrolls by one line), Up on row 1, PgDn (a new page), and two locator keystrokes (one
// that moves the page, one that only extends the locator text).  TV_DUMP=1 also prints the
// bytes of one scroll.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "data/records.h"
#include "platform/store/files.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Output {
    long bytes = 0;
    double millis = 0;  // from the key to the last byte
    std::string text;
};

class Pty {
  public:
    Pty(const std::string& dir, const char* binary) {
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ < 0) {
            std::perror("forkpty");
            std::exit(1);
        }
        if (pid_ == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            setenv("TERM", "xterm-256color", 1);
            setenv("LC_ALL", "C.UTF-8", 1);
            unsetenv("NO_COLOR");
            execl(binary, binary, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Pty() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
    }

    // Writes `keys` and reads until the terminal has been quiet for `quietMs`.
    Output key(const std::string& keys, int quietMs = 250) {
        const auto sent = Clock::now();
        if (!keys.empty() && write(master_, keys.data(), keys.size()) < 0) std::perror("write");
        return drain(sent, quietMs);
    }
    Output drain(Clock::time_point from, int quietMs) {
        Output o;
        auto last = from;
        char buf[65536];
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, quietMs) <= 0) break;
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            last = Clock::now();
            o.bytes += n;
            o.text.append(buf, static_cast<std::size_t>(n));
        }
        o.millis = std::chrono::duration<double, std::milli>(last - from).count();
        return o;
    }
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    int master_ = -1;
    pid_t pid_ = -1;
};

// Repeats a measurement and keeps the figures of the median run.
struct Figure {
    const char* what;
    std::vector<Output> runs;
    Output median() const {
        std::vector<Output> v = runs;
        std::sort(v.begin(), v.end(),
                  [](const Output& a, const Output& b) { return a.millis < b.millis; });
        return v[v.size() / 2];
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
    char tmpl[] = "/tmp/tv-tablebench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;

    std::printf("filling a product file of %d records...\n", records);
    tv::store::setDirectory(dir);
    tv::store::setSync(false);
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
    tv::store::closeAll();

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

    t.key("\x1b", 300);  // back to the menu
    t.key("h");
    t.key("\r");
    const int status = t.wait();

    const long page = pageDown.median().bytes;
    std::printf("\n%-42s %10s %10s %12s\n", "key", "bytes", "ms", "of a PgDn");
    for (const Figure* f : {&open, &barMove, &scrollDown, &scrollUp, &pageDown, &locate, &extend}) {
        const Output m = f->median();
        std::printf("%-42s %10ld %10.2f %11.1f%%\n", f->what, m.bytes, m.millis,
                    page ? 100.0 * static_cast<double>(m.bytes) / static_cast<double>(page) : 0.0);
    }
    std::printf("\n(%d records; median of 7 runs; the program exited with %d)\n", records, status);
    std::filesystem::remove_all(dir);
    return status == 0 ? 0 : 1;
}
