// The printer destinations on a price-list-sized run: print_bench [PAGES] (default 1725, the
// price list of 100,000 products).  Prints the time to send the stream to a file next to a
// plain write() loop of the same bytes, the PDF device's pages per second and bytes per page,
// and the peak resident size after a tenth of the pages and after all of them (the PDF is
// written page by page, so the two should match).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/printer/destinations.h"
#include "platform/printer/printer.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

long peakKiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

std::string pad(std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
}

// The groups of one price-list page as the report service sends them: a 6-line header, 58
// one-line details, a 2-line footer; each group one write.
std::vector<std::string> pageGroups(int pageNo, long& item) {
    std::vector<std::string> g;
    char buf[128];
    std::snprintf(buf, sizeof buf, "%-60s%s%4d", "                         PRICE LIST", "Page ",
                  pageNo);
    g.push_back(pad("12/20/26", 80) + "\n\r" + pad(buf, 80) + "\n\n\r" +
                pad("Product No.      Description                     Unit       Price", 80) +
                "\n\r" + std::string(78, '-') + "\n\n\r\r");
    for (int i = 0; i < 58; ++i, ++item) {
        std::snprintf(buf, sizeof buf, "P%014ld  %-30s  %-4s  %12.2f", item,
                      ("Widget, assorted sizes #" + std::to_string(item % 997)).c_str(), "EA",
                      static_cast<double>(item % 100000) / 7.0);
        g.push_back(pad(buf, 80) + "\n\r\r");
    }
    g.push_back("\r\n\r" + pad("", 70) + "Tallivora\n\r\r");
    return g;
}

}  // namespace

int main(int argc, char** argv) {
    const int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1725;
    namespace fs = std::filesystem;
    std::string tmp = (fs::temp_directory_path() / "print-bench-XXXXXX").string();
    if (!mkdtemp(tmp.data())) return 1;
    using namespace tv::printer;

    // The character stream: through the stream-file device, then a plain write() loop.
    std::size_t bytes = 0;
    double viaDevice = 0, plain = 0;
    {
        std::string error;
        auto dev = openStreamFile(tmp + "/stream.txt", error);
        if (!dev) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
        setDevice(dev.get());
        long item = 0;
        const auto t0 = Clock::now();
        beginJob("PRICLIST", 66);
        write("\r");
        for (int p = 1; p <= pages; ++p)
            for (const auto& g : pageGroups(p, item)) bytes += g.size(), write(g);
        endJob();
        viaDevice = seconds(t0);
        setDevice(nullptr);
    }
    {
        const int fd = ::open((tmp + "/plain.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        long item = 0;
        const auto t0 = Clock::now();
        for (int p = 1; p <= pages; ++p)
            for (const auto& g : pageGroups(p, item))
                if (::write(fd, g.data(), g.size()) < 0) return 1;
        plain = seconds(t0);
        ::close(fd);
    }

    // The PDF device.
    long tenth = 0;
    double pdfTime = 0;
    {
        std::string error;
        auto dev = openPdfFile(tmp + "/run.pdf", Paper::Letter, error);
        if (!dev) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
        setDevice(dev.get());
        long item = 0;
        const auto t0 = Clock::now();
        beginJob("PRICLIST", 66);
        write("\r");
        for (int p = 1; p <= pages; ++p) {
            for (const auto& g : pageGroups(p, item)) write(g);
            if (p == std::max(1, pages / 10)) tenth = peakKiB();
        }
        endJob();
        pdfTime = seconds(t0);
        setDevice(nullptr);
    }
    const auto pdfBytes = fs::file_size(tmp + "/run.pdf");
    std::printf("pages: %d, stream bytes: %zu\n", pages, bytes);
    std::printf("stream to a file: %.3f s through the device, %.3f s plain write() (%.2fx)\n",
                viaDevice, plain, plain > 0 ? viaDevice / plain : 0.0);
    std::printf("PDF: %.3f s, %.0f pages/s, %.0f bytes/page (%ju bytes)\n", pdfTime,
                pages / pdfTime, static_cast<double>(pdfBytes) / pages,
                static_cast<std::uintmax_t>(pdfBytes));
    std::printf("peak RSS: %ld KiB after %d pages, %ld KiB after %d pages\n", tenth,
                std::max(1, pages / 10), peakKiB(), pages);
    fs::remove_all(tmp);
    return 0;
}
