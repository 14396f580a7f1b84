// The typeset quote against the character stream quote of the same items, in one run.
// Usage: typeset_bench [ROUNDS] [--no-logo]   (default 101; CI runs 3)
//
// Figures, each the median of ROUNDS runs after one warm-up run, from the report's start to
// its destination closed (the PDF complete, in its file):
//   - the typeset quote (--typeset) of 50 and of 1000 items to a .pdf file, the company's logo
//     (a 600 x 200 PNG) in its letterhead, and the processor time it took (which a loaded
//     machine changes less);
//   - the same quote as the character PDF (without --typeset) to a .pdf file;
//   - the same quote as characters to a stream file;
// and the process's peak resident size after the 50-item runs and after the 1000-item runs.
#include <cairo.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "data/records.h"
#include "frame/procedures.h"
#include "platform/printer/destinations.h"
#include "platform/printer/document.h"
#include "platform/store/files.h"
#include "reports/quote_choice.h"

namespace {

using namespace tv;
using Clock = std::chrono::steady_clock;

void fill(const std::string& dir, bool logo) {
    for (FileId f : {FileId::QTP, FileId::QUO, FileId::QTN, FileId::CUS, FileId::CON})
        store::create(f);
    blankBuffer(FileId::CON);
    CON.NUMBER = "1", CON.NAME = "Tallow & Vine Ltd", CON.ADDR1 = "1 Mill Lane";
    CON.CITY = "Dayton, OH 45402", CON.TOP1 = "Estimates free";
    CON.TOPSTR = "We are pleased to quote as follows:", CON.TAXLIN = "Sales tax";
    CON.TAXPCNT = 0.0825, CON.BOTSTR = "Thank you";
    store::add(FileId::CON);
    blankBuffer(FileId::CUS);
    CUS.CUSNO = "C1", CUS.CUSNAM = "Acme Supply", CUS.CUSADR1 = "12 Harbour Road";
    store::add(FileId::CUS);
    for (const int items : {50, 1000}) {
        blankBuffer(FileId::QTN);
        QTN.QTNO = "Q" + std::to_string(items), QTN.QTNAM = "Warehouse fit-out";
        QTN.CUSNO = "C1", QTN.COMPNO = "1", QTN.NAMDAT = 82000;
        store::add(FileId::QTN);
        for (int i = 1; i <= items; ++i) {
            blankBuffer(FileId::QUO);
            QUO.QTID = QTN.QTNO, QUO.QTITM = static_cast<std::int16_t>(i);
            QUO.QTPRODNO = "P" + std::to_string(i), QUO.QTPROD = "Galvanised bracket, heavy";
            QUO.QTQTY = i % 7 + 0.5, QUO.QTUNIT = "EA", QUO.QTPRICE = i * 17.75;
            store::add(FileId::QUO);
        }
    }
    if (!logo) return;
    // The logo: a 600 x 200 picture.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 600, 200);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0.1, 0.3, 0.6);
    cairo_arc(cr, 100, 100, 90, 0, 6.3);
    cairo_fill(cr);
    cairo_rectangle(cr, 220, 40, 360, 120);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(s, (dir + "/LOGO-1.png").c_str());
    cairo_surface_destroy(s);
}

void choose(const std::string& no) {
    QTN.QTNO = no;
    store::getByKey(FileId::QTN);
    GLO.QUOTENO = QTN.QTNO;
    reports::loadQuoteParties();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The processor time the process has used, in seconds.
double cpuNow() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double g_cpu = 0;  // the processor time of the last run

// PRNTQTE to a destination opened for the run and closed after it, as --print does.
double once(const std::string& dest, bool typeset) {
    const auto t0 = Clock::now();
    const double c0 = cpuNow();
    std::string error;
    auto d = printer::openDestination(dest, ".", printer::Paper::Letter, error);
    if (!d) {
        std::fprintf(stderr, "typeset_bench: %s\n", error.c_str());
        std::exit(1);
    }
    printer::setTypesetting(typeset);
    printer::setDevice(d.get());
    PRNTQTE();
    printer::setDevice(nullptr);
    d.reset();
    g_cpu = cpuNow() - c0;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The median time of `rounds` runs after a warm-up; `cpu` the median processor time.
double timed(int rounds, const std::string& dest, bool typeset, double* cpu = nullptr) {
    (void)once(dest, typeset);  // warm-up: fonts, caches
    std::vector<double> t, c;
    for (int r = 0; r < rounds; ++r) {
        t.push_back(once(dest, typeset));
        c.push_back(g_cpu);
    }
    if (cpu) *cpu = median(c);
    return median(t);
}

double peakMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 101;
    bool logo = true;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--no-logo")
            logo = false;
        else
            rounds = std::max(1, std::atoi(argv[i]));
    }
    char tmpl[] = "/tmp/typeset-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    store::setSync(false);
    store::setDirectory(dir);
    fill(dir, logo);
    std::printf("typeset quote against the character quote, median of %d runs (ms), %s\n", rounds,
                logo ? "a 600 x 200 logo" : "no logo");
    std::printf("  %-6s %12s %8s %15s %15s %18s\n", "items", "typeset PDF", "its CPU",
                "character PDF", "stream file", "typeset PDF");
    for (const int items : {50, 1000}) {
        choose("Q" + std::to_string(items));
        const std::string pdf = dir + "/quote.pdf", txt = dir + "/quote.txt";
        double cpu = 0;
        const double typeset = timed(rounds, pdf, true, &cpu);
        const double chars = timed(rounds, pdf, false);
        std::filesystem::remove(txt);
        const double stream = timed(rounds, txt, false);
        (void)once(pdf, true);
        std::string info = std::to_string(std::filesystem::file_size(pdf) / 1024) + " KiB, ";
        // The page count, from the PDF's page tree.
        std::ifstream in(pdf, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        const std::size_t count = bytes.find("/Type /Pages");
        const std::size_t at = count == std::string::npos ? count : bytes.find("/Count ", count);
        info += at == std::string::npos ? "?" : std::to_string(std::atoi(bytes.c_str() + at + 7));
        info += " pages";
        std::printf("  %-6d %12.2f %8.2f %15.2f %15.2f %18s   peak RSS %.1f MiB\n", items,
                    typeset * 1e3, cpu * 1e3, chars * 1e3, stream * 1e3, info.c_str(), peakMiB());
    }
    store::closeAll();
    std::filesystem::remove_all(dir);
    return 0;
}
