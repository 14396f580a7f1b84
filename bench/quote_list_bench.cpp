// What opening a quote's item list costs, and what its keys cost on a terminal.
//
//   build-release/bench/quote_list_bench [items] [quotes] [--database URL]
//
// Opening the list: an item file of 1,000,000 items of 20,000 quotes (50 each, in random
// record order).  Opening one quote's list reads the quote's run of keys, sorts its entries
// and shows the first page (median of 21 runs), in a fresh process whose peak resident set is
// reported.  Beside it, what a list that read the whole file would cost: the store's pass over
// the whole file in record-number order, and a plain sequential read() of the same file in
// 1 MiB blocks (median of 5 runs each, the file in the page cache).  Then the same quote
// printed (PRNTQTE, its bytes kept in memory; median of 21).
//
// With --database the folder is copied into that (empty) database (tallivora --copy-to) and
// the list is opened and the quote printed with the records there; the whole-file reads are
// left out.
//
// Keys on a terminal: tallivora on a pseudo-terminal of 80x25 with a quote of 999 items: the
// bytes each key writes and the time from the key to the last byte, for the first paint of
// the list, Down on row 19 (one-line scroll), PgDn and Ctrl-PgDn (median of 7).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/records.h"
#include "frame/procedures.h"
#include "platform/pgstore/pgstore.h"
#include "platform/printer/destinations.h"
#include "platform/screen/headless.h"
#include "platform/screen/screen.h"
#include "platform/store/backend.h"
#include "platform/store/files.h"
#include "pty_session.h"
#include "reports/quote_choice.h"

namespace {

using tv::bench::Clock;
using tv::bench::Figure;
using tv::bench::Output;

constexpr tv::FileId kFiles[] = {tv::FileId::QTP, tv::FileId::QUO, tv::FileId::QTN, tv::FileId::CUS,
                                 tv::FileId::CON};

std::string quoteNo(int q) {
    char b[16];
    std::snprintf(b, sizeof b, "Q%05d", q);
    return b;
}

void createFiles(const std::string& dir) {
    tv::store::setDirectory(dir);
    tv::store::setSync(false);
    for (tv::FileId f : kFiles) tv::store::create(f);
}

void addItem(const std::string& quote, int item) {
    tv::store::blankRec(tv::FileId::QUO);
    tv::QUO.QTID = quote;
    tv::QUO.QTITM = static_cast<std::int16_t>(item);
    tv::QUO.QTPRODNO = "P" + std::to_string(item % 97);
    tv::QUO.QTPROD = "Copper elbow " + std::to_string(item) + "/4 in";
    tv::QUO.QTQTY = item % 9 + 1;
    tv::QUO.QTUNIT = "EA";
    tv::QUO.QTCOST = (item * 37 % 10000) / 100.0;
    tv::QUO.QTPRICE = (item * 53 % 10000) / 100.0;
    tv::store::add(tv::FileId::QUO);
}

// Keeps the last job's bytes: the report's own cost, without a file's.
class MemoryDevice : public tv::printer::Device {
  public:
    void begin(const tv::printer::JobInfo&, int) override { bytes_.clear(); }
    tv::printer::WriteResult write(std::string_view b) override {
        bytes_.append(b);
        return {};
    }
    std::size_t size() const { return bytes_.size(); }

  private:
    std::string bytes_;
};

// The printed quote's customer and company.
void addParties() {
    tv::store::blankRec(tv::FileId::CUS);
    tv::CUS.CUSNO = "C1", tv::CUS.CUSNAM = "Acme Supply", tv::CUS.CUSADR1 = "12 Harbour Road";
    tv::store::add(tv::FileId::CUS);
    tv::store::blankRec(tv::FileId::CON);
    tv::CON.NUMBER = "1", tv::CON.NAME = "Tallow & Vine Ltd", tv::CON.TAXLIN = "Sales tax";
    tv::CON.TAXPCNT = 0.0825;
    tv::store::add(tv::FileId::CON);
}

void addHeader(const std::string& quote) {
    tv::store::blankRec(tv::FileId::QTN);
    tv::QTN.QTNO = quote;
    tv::QTN.QTNAM = "Bench quote";
    tv::QTN.CUSNO = "C1";
    tv::QTN.COMPNO = "1";
    tv::store::add(tv::FileId::QTN);
}

double millisSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The plain read of the data file: 1 MiB blocks to the end.
double plainRead(const std::string& path) {
    static std::vector<char> buf(1 << 20);
    const auto t = Clock::now();
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    while (read(fd, buf.data(), buf.size()) > 0) {
    }
    close(fd);
    return millisSince(t);
}

// A pass over the whole item file in record-number order, as a list that read every item
// would make.
double barePass() {
    const auto t = Clock::now();
    tv::BUFFER(tv::QUO, 0.25);
    tv::SET(tv::QUO);
    while (!tv::EOF_(tv::QUO)) tv::NEXT(tv::QUO);
    tv::UNBUFFER(tv::QUO);
    return millisSince(t);
}

// Opening the list, in the process started for it: open the list of `quote` through the headless
// screen (the script is empty, so the list leaves after its first page).  The whole-file reads
// come after the opens, so that the resident set is the list's own.
int measureOpen(const std::string& dir, const std::string& quote, const std::string& database) {
    tv::store::setDirectory(dir);
    tv::store::setSync(false);
    if (!database.empty()) {
        std::string why;
        auto db = tv::pgstore::connect(database, why);
        if (!db) {
            std::fprintf(stderr, "quote_list_bench: %s\n", why.c_str());
            return 1;
        }
        tv::store::useBackend(std::move(db));
    }
    for (tv::FileId f : kFiles) tv::store::open(f);
    tv::screen::HeadlessBackend display;
    std::vector<double> reads, opens, passes;
    int shown = 0;
    for (int run = 0; run < 21; ++run) {
        tv::screen::setBackend(&display);
        tv::QTN.QTNO = quote;
        tv::GLO.ACTION = 2;
        const auto t = Clock::now();
        tv::QTEDSP();
        opens.push_back(millisSince(t));
        shown = 0;
        for (int row = 6; row <= 24; ++row)
            shown += display.presented().rowText(row, 3, 3) != "   " ? 1 : 0;
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const double o = median(opens);
    std::printf("%-46s %10.3f ms  (%d rows shown)\n",
                "open the item list (keys, sorts, first page)", o, shown);
    std::printf("%-46s %10.1f MiB\n", "peak resident set of this process",
                static_cast<double>(ru.ru_maxrss) / 1024.0);
    MemoryDevice memory;
    std::vector<double> prints;
    for (int run = 0; run < 21; ++run) {
        tv::QTN.QTNO = quote;
        tv::store::getByKey(tv::FileId::QTN);
        if (tv::store::errCode() != 0) return 1;
        tv::GLO.QUOTENO = tv::QTN.QTNO;
        tv::reports::loadQuoteParties();
        tv::printer::setDevice(&memory);
        const auto t = Clock::now();
        tv::PRNTQTE();
        prints.push_back(millisSince(t));
        tv::printer::setDevice(nullptr);
    }
    std::printf("%-46s %10.3f ms  (%zu bytes)\n", "print the quote (bytes kept in memory)",
                median(prints), memory.size());
    if (!database.empty()) {
        tv::store::closeAll();
        tv::store::useBackend(nullptr);
        return 0;
    }
    for (int run = 0; run < 5; ++run) {
        reads.push_back(plainRead(dir + "/QUOTES.DAT"));
        passes.push_back(barePass());
    }
    const double r = median(reads), p = median(passes);
    std::printf("\nwhat reading the whole file would cost, median of 5:\n");
    std::printf("%-46s %10.1f ms\n", "plain read() of QUOTES.DAT, 1 MiB blocks", r);
    std::printf("%-46s %10.1f ms  (%.2fx the read, %.0fx the list)\n",
                "the store's record-number pass", p, p / r, p / o);
    tv::store::closeAll();
    return 0;
}

void part1(const char* self, int items, int quotes, const std::string& database) {
    char tmpl[] = "/tmp/tv-quotebench-XXXXXX";
    if (!mkdtemp(tmpl)) std::exit(1);
    const std::string dir = tmpl;
    const int perQuote = items / quotes;
    std::printf("filling an item file of %d items of %d quotes...\n", quotes * perQuote, quotes);
    createFiles(dir);
    std::vector<std::pair<int, int>> all;
    all.reserve(static_cast<std::size_t>(quotes) * static_cast<std::size_t>(perQuote));
    for (int q = 1; q <= quotes; ++q)
        for (int i = 1; i <= perQuote; ++i) all.emplace_back(q, i);
    std::mt19937 rng(20261220);
    std::shuffle(all.begin(), all.end(), rng);
    for (const auto& [q, i] : all) addItem(quoteNo(q), i);
    const std::string quote = quoteNo(quotes / 2);
    addHeader(quote);
    addParties();
    tv::store::closeAll();
    std::vector<std::pair<int, int>>().swap(all);
    if (!database.empty()) {
        std::printf("copying it into the database...\n");
        std::fflush(stdout);
        const std::string copy =
            std::string(TV_BINARY) + " --data " + dir + " --copy-to '" + database + "' > /dev/null";
        if (std::system(copy.c_str()) != 0) {
            std::printf("(the copy failed)\n");
            std::exit(1);
        }
    }

    std::printf("\nopening the list of %s (%d items), median of 21:\n", quote.c_str(), perQuote);
    std::fflush(stdout);
    const std::string cmd = std::string(self) + " --measure " + dir + " " + quote +
                            (database.empty() ? std::string() : " '" + database + "'");
    if (std::system(cmd.c_str()) != 0) std::printf("(the measuring process failed)\n");
    std::filesystem::remove_all(dir);
}

void part2() {
    char tmpl[] = "/tmp/tv-quotebench-XXXXXX";
    if (!mkdtemp(tmpl)) std::exit(1);
    const std::string dir = tmpl;
    createFiles(dir);
    addHeader("Q1");
    for (int i = 1; i <= 999; ++i) addItem("Q1", i);
    tv::store::closeAll();

    tv::bench::Pty t(dir, TV_BINARY);
    t.drain(Clock::now(), 500);  // title over the main menu
    t.key("\r");                 // the title goes
    t.key("a");                  // highlight on the price quotes
    t.key("\r");                 // the quote name table
    Figure open{"first paint of the list (Enter on the quote)", {t.key("\r")}};

    const std::string down = "\x1b[B", pgdn = "\x1b[6~", ctrlPgDn = "\x1b[6;5~",
                      ctrlPgUp = "\x1b[5;5~";
    for (int i = 0; i < 18; ++i) t.key(down, 60);  // the bar to row 19
    Figure scroll{"Down on row 19 (scroll one line)", {}};
    for (int i = 0; i < 7; ++i) scroll.runs.push_back(t.key(down));
    Figure page{"PgDn (next page)", {}};
    for (int i = 0; i < 7; ++i) page.runs.push_back(t.key(pgdn));
    Figure last{"Ctrl-PgDn (last page)", {}};
    for (int i = 0; i < 7; ++i) {
        t.key(ctrlPgUp);
        last.runs.push_back(t.key(ctrlPgDn));
    }
    t.key("\x1b", 300);  // back to the menu
    t.key("h");
    t.key("\r");
    const int status = t.wait();

    const long first = open.median().bytes;
    std::printf("\n%-46s %8s %8s %14s\n", "key (quote of 999 items)", "bytes", "ms",
                "of first paint");
    for (const Figure* f : {&open, &scroll, &page, &last}) {
        const Output m = f->median();
        std::printf(
            "%-46s %8ld %8.2f %13.1f%%\n", f->what, m.bytes, m.millis,
            first ? 100.0 * static_cast<double>(m.bytes) / static_cast<double>(first) : 0.0);
    }
    std::printf("\n(median of 7 runs; the program exited with %d)\n", status);
    std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--measure") == 0)
        return measureOpen(argv[2], argv[3], argc > 4 ? argv[4] : "");
    std::string database;
    std::vector<int> numbers;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--database") == 0 && i + 1 < argc)
            database = argv[++i];
        else
            numbers.push_back(std::atoi(argv[i]));
    }
    const int items = numbers.size() > 0 ? numbers[0] : 1000000;
    const int quotes = numbers.size() > 1 ? numbers[1] : 20000;
    if (items < 1 || quotes < 1 || items < quotes) {
        std::fprintf(stderr, "usage: %s [items] [quotes] [--database URL]\n", argv[0]);
        return 2;
    }
    part1(argv[0], items, quotes, database);
    if (database.empty()) part2();
    return 0;
}
