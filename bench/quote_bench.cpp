// Printing one quote of 50 items out of an item file of N items (default 1,000,000: 20,000
// quotes of 50), to a file through a printer device, next to the yardstick of 50 GETs by key
// of the same quote's items.
// Usage: quote_bench [N] [--dir DIR]   (N = 10000 runs in a second)
//
// Figures (medians over 201 rounds; every figure of a round on a quote picked at random for it
// alone, so that none starts with its items fresh in the caches from another's reads):
//   - the printed quote (PRNTQTE) to the printer's file destination (--printer FILE: opened
//     once, every write appended as it comes): 22-line header, 50 items, totals, footers;
//   - the cost estimate (COSTESTM) of the same quote to a file;
//   - the printed quote with its bytes kept in memory (the report's cost without the file's);
//   - 50 GETs by key of the quote's items;
//   - once, for scale: the printed quote read from the first item of the file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data/records.h"
#include "frame/procedures.h"
#include "platform/printer/destinations.h"
#include "platform/report/run.h"
#include "platform/store/files.h"
#include "reports/quote_choice.h"

namespace {

using namespace tv;
using Clock = std::chrono::steady_clock;

constexpr int kItemsPerQuote = 50;

// Keeps the last job's bytes: the report's own cost, without the file system's.
class MemoryDevice : public printer::Device {
  public:
    void begin(const tv::printer::JobInfo&, int) override { bytes_.clear(); }
    printer::WriteResult write(std::string_view b) override {
        bytes_.append(b);
        return {};
    }

  private:
    std::string bytes_;
};

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

std::string quoteNo(long q) {
    char no[32];
    std::snprintf(no, sizeof no, "Q%07ld", q);
    return no;
}

void fill(long quotes) {
    for (FileId f : {FileId::QTP, FileId::QUO, FileId::QTN, FileId::CUS, FileId::CON})
        store::create(f);
    blankBuffer(FileId::CON);
    CON.NUMBER = "1", CON.NAME = "Tallow & Vine Ltd", CON.TAXLIN = "Sales tax";
    CON.TAXPCNT = 0.0825, CON.OVHD = 0.1, CON.PRCOHD = 0.05, CON.BOTSTR = "Thank you";
    store::add(FileId::CON);
    blankBuffer(FileId::CUS);
    CUS.CUSNO = "C1", CUS.CUSNAM = "Acme Supply", CUS.CUSADR1 = "12 Harbour Road";
    store::add(FileId::CUS);
    for (long q = 0; q < quotes; ++q) {
        blankBuffer(FileId::QTN);
        QTN.QTNO = quoteNo(q), QTN.QTNAM = "Warehouse fit-out", QTN.CUSNO = "C1";
        QTN.COMPNO = "1", QTN.NAMDAT = 82000;
        store::add(FileId::QTN);
        for (int i = 1; i <= kItemsPerQuote; ++i) {
            blankBuffer(FileId::QUO);
            QUO.QTID = QTN.QTNO, QUO.QTITM = static_cast<std::int16_t>(i);
            QUO.QTPRODNO = "P" + std::to_string(i), QUO.QTPROD = "Galvanised bracket, heavy";
            QUO.QTQTY = i % 7 + 0.5, QUO.QTUNIT = "EA", QUO.QTCOST = i * 1.25;
            QUO.QTPRICE = i * 1.75;
            store::add(FileId::QUO);
        }
    }
    store::closeAll();
}

void choose(long q) {
    QTN.QTNO = quoteNo(q);
    store::getByKey(FileId::QTN);
    GLO.QUOTENO = QTN.QTNO;
    reports::loadQuoteParties();
}

double timed(void (*proc)()) {
    const auto t0 = Clock::now();
    proc();
    return seconds(t0, Clock::now());
}

double fiftyGets(long q) {
    const std::string no = quoteNo(q);
    const auto t0 = Clock::now();
    for (int i = 1; i <= kItemsPerQuote; ++i) {
        QUO.QTID = no, QUO.QTITM = static_cast<std::int16_t>(i);
        store::getByKey(FileId::QUO);
        if (store::errCode() != 0) std::exit(1);
    }
    return seconds(t0, Clock::now());
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    long n = 1000000;
    std::string dir;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            dir = argv[++i];
        else
            n = std::atol(argv[i]);
    }
    const long quotes = n / kItemsPerQuote;
    if (quotes < 1) {
        std::fprintf(stderr, "quote_bench: N must be at least %d\n", kItemsPerQuote);
        return 2;
    }
    const bool own = dir.empty();
    if (own) {
        char tmpl[] = "/tmp/quote-bench-XXXXXX";
        if (!mkdtemp(tmpl)) return 1;
        dir = tmpl;
    }
    std::filesystem::create_directories(dir);
    store::setSync(false);
    store::setDirectory(dir);
    const auto f0 = Clock::now();
    fill(quotes);
    const double fillTime = seconds(f0, Clock::now());

    std::string error;
    const auto file = printer::openStreamFile(dir + "/QUOTE.PRN", error);
    if (!file) {
        std::fprintf(stderr, "quote_bench: %s\n", error.c_str());
        return 1;
    }
    MemoryDevice memory;
    std::vector<double> print, estimate, kept, gets;
    std::uint64_t seed = 12345;
    const auto pick = [&] {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return static_cast<long>((seed >> 33) % static_cast<std::uint64_t>(quotes));
    };
    for (int round = 0; round < 201; ++round) {
        // Each figure of a round on a quote of its own, none of its items read just before.
        choose(pick());
        printer::setDevice(file.get());
        print.push_back(timed(PRNTQTE));
        choose(pick());
        estimate.push_back(timed(COSTESTM));
        choose(pick());
        printer::setDevice(&memory);
        kept.push_back(timed(PRNTQTE));
        gets.push_back(fiftyGets(pick()));
    }
    printer::setDevice(file.get());
    choose(quotes - 1);
    report::testing::readWholeFiles(true);
    const double whole = timed(PRNTQTE);
    report::testing::readWholeFiles(false);
    printer::setDevice(nullptr);
    store::closeAll();

    const double p = median(print), e = median(estimate), k = median(kept), g = median(gets);
    std::printf("item file of %ld items (%ld quotes of %d), built in %.1f s\n", quotes * 50, quotes,
                kItemsPerQuote, fillTime);
    std::printf("  printed quote of 50 items to a file    %8.1f us  %5.2fx the 50 GETs\n", p * 1e6,
                p / g);
    std::printf("  its cost estimate to a file            %8.1f us  %5.2fx the 50 GETs\n", e * 1e6,
                e / g);
    std::printf("  printed quote, bytes kept in memory    %8.1f us  %5.2fx the 50 GETs\n", k * 1e6,
                k / g);
    std::printf("  50 GETs by key of its items            %8.1f us\n", g * 1e6);
    std::printf("  the last quote read from the file's first item  %.1f ms\n", whole * 1e3);
    if (own) std::filesystem::remove_all(dir);
    return 0;
}
