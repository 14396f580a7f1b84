// The price list over N products (default 100,000: about 1,725 pages) written to a file
// through a printer device, next to a plain write() loop of the same bytes in the same run,
// and the peak memory of a run over N/10 and over N products.
// Usage: report_bench [N] [--dir DIR]   (N = 1000 runs in a fraction of a second)
//
// Figures:
//   - the whole price list: the store read in key order, the groups filled and sent through
//     the printer seam to a file, one write per group as the report service sends them;
//   - the same to the printer's file destination (--printer FILE), which holds the characters
//     and appends them in 64 KiB blocks;
//   - the same bytes sent again through the printer seam to the file, in the same writes;
//   - the same bytes with a plain write() loop, in the same writes and in 64 KiB blocks;
//   - the resident-memory peak (VmHWM) of a fresh process that prints the price list over N/10
//     and over N products, next to one that only reads the file in key order: the report's
//     share must not grow with the number of pages.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/records.h"
#include "frame/procedures.h"
#include "platform/printer/destinations.h"
#include "platform/printer/printer.h"
#include "platform/store/files.h"

namespace {

using namespace tv;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "report_bench: %s\n", what.c_str());
    std::exit(1);
}

bool writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Appends every write to a file as it comes, a write() per call.
class FileDevice : public printer::Device {
  public:
    explicit FileDevice(std::string path) : path_(std::move(path)) {}
    void begin(const tv::printer::JobInfo&, int) override {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) die("cannot open " + path_);
    }
    printer::WriteResult write(std::string_view bytes) override {
        if (writeAll(fd_, bytes.data(), bytes.size())) return {};
        return {printer::Fault::Failed, errno};
    }
    void end() override {
        ::close(fd_);
        fd_ = -1;
    }

  private:
    std::string path_;
    int fd_ = -1;
};

// Keeps the bytes and where each write ended.
class RecordingDevice : public printer::Device {
  public:
    std::string bytes;
    std::vector<std::size_t> ends;
    printer::WriteResult write(std::string_view b) override {
        bytes.append(b);
        ends.push_back(bytes.size());
        return {};
    }
};

// The resident-memory peak of this process, in KiB.
long peakKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}
void fillProducts(const std::string& dir, long n) {
    std::filesystem::create_directories(dir);
    store::setDirectory(dir);
    store::create(FileId::QTP);
    for (long i = 0; i < n; ++i) {
        blankBuffer(FileId::QTP);
        char no[32];
        std::snprintf(no, sizeof no, "P%09ld", i);
        QTP.NUMBER = no;
        QTP.DESC = "Galvanised steel bracket, heavy";
        QTP.UNIT = "EA";
        QTP.COST = static_cast<double>(i % 1000) / 4;
        QTP.PRICE = static_cast<double>(i % 100000) / 7;
        store::add(FileId::QTP);
    }
    store::closeAll();
}

double priceList(const std::string& dir, printer::Device& dev) {
    store::setDirectory(dir);
    printer::setDevice(&dev);
    const auto t0 = Clock::now();
    PRICLIST();
    const auto t1 = Clock::now();
    printer::setDevice(nullptr);
    store::closeAll();
    return seconds(t0, t1);
}

// The resident-memory peak of a fresh process that runs the price list over the products in
// `dir` (`what` "report", bytes to `out`) or only passes over them in key order ("scan").
long peakOfChild(const char* what, const std::string& dir, const std::string& out) {
    int fds[2];
    if (pipe(fds) != 0) die("pipe");
    const pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        dup2(fds[1], 1);
        execl("/proc/self/exe", "report_bench", "--peak-of", what, dir.c_str(), out.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buf[64] = {};
    const ssize_t got = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) die("measuring child failed");
    return std::atol(buf);
}

int peakOf(const std::string& what, const std::string& dir, const std::string& out) {
    store::setSync(false);
    store::setDirectory(dir);
    if (what == "scan") {
        store::setKey(FileId::QTP);
        while (!store::eof(FileId::QTP)) store::next(FileId::QTP);
    } else {
        FileDevice file(out);
        printer::setDevice(&file);
        PRICLIST();
        printer::setDevice(nullptr);
    }
    store::closeAll();
    std::printf("%ld\n", peakKiB());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--peak-of") == 0)
        return peakOf(argv[2], argv[3], argv[4]);
    long n = 100000;
    std::string base;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
            base = argv[++i];
        } else {
            n = std::atol(argv[i]);
        }
    }
    if (n < 10) die("N must be at least 10");
    const bool own = base.empty();
    if (own) {
        char tmpl[] = "/tmp/report-bench-XXXXXX";
        if (!mkdtemp(tmpl)) die("cannot make a temporary directory");
        base = tmpl;
    }
    store::setSync(false);
    const std::string small = base + "/small", large = base + "/large";
    const std::string out = base + "/PRICLIST.PRN";
    fillProducts(small, n / 10);
    fillProducts(large, n);

    FileDevice file(out);
    double best = priceList(large, file);

    // The stream once in memory, with the boundaries of its writes.
    RecordingDevice rec;
    priceList(large, rec);
    const std::string& bytes = rec.bytes;
    long lfs = 0;
    for (char c : bytes) lfs += c == '\n';

    // Where the time goes: the store's key-order pass alone, and the report with its bytes
    // discarded (store, slots and groups, no file).
    double scan = 1e9, discarded = 1e9;
    for (int i = 0; i < 3; ++i) {
        store::setDirectory(large);
        const auto t0 = Clock::now();
        store::setKey(FileId::QTP);
        while (!store::eof(FileId::QTP)) store::next(FileId::QTP);
        scan = std::min(scan, seconds(t0, Clock::now()));
        store::closeAll();
        // With no device set, the printer seam discards every byte.
        discarded = std::min(discarded, priceList(large, printer::device()));
    }

    for (int i = 0; i < 2; ++i) best = std::min(best, priceList(large, file));

    // The printer's own file destination (--printer FILE), which holds the characters and
    // appends them in 64 KiB blocks.
    double dest = 1e9;
    for (int i = 0; i < 3; ++i) {
        std::filesystem::remove(out);
        std::string error;
        const auto d = printer::openStreamFile(out, error);
        if (!d) die(error);
        dest = std::min(dest, priceList(large, *d));
    }

    // The same writes through the printer seam, then with write() itself.
    double seam = 1e9, sameWrites = 1e9, blocks = 1e9;
    for (int round = 0; round < 3; ++round) {
        printer::setDevice(&file);
        auto t0 = Clock::now();
        printer::beginJob("PRICLIST", 66);
        std::size_t from = 0;
        for (std::size_t e : rec.ends) {
            printer::write(std::string_view(bytes).substr(from, e - from));
            from = e;
        }
        printer::endJob();
        auto t1 = Clock::now();
        printer::setDevice(nullptr);
        seam = std::min(seam, seconds(t0, t1));

        t0 = Clock::now();
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        from = 0;
        for (std::size_t e : rec.ends) {
            if (!writeAll(fd, bytes.data() + from, e - from)) die("write failed");
            from = e;
        }
        ::close(fd);
        t1 = Clock::now();
        sameWrites = std::min(sameWrites, seconds(t0, t1));

        t0 = Clock::now();
        fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (std::size_t at = 0; at < bytes.size(); at += 65536) {
            const std::size_t len = std::min<std::size_t>(65536, bytes.size() - at);
            if (!writeAll(fd, bytes.data() + at, len)) die("write failed");
        }
        ::close(fd);
        t1 = Clock::now();
        blocks = std::min(blocks, seconds(t0, t1));
    }

    std::printf("price list over %ld products: %ld pages, %zu bytes, %zu writes\n", n, lfs / 66,
                bytes.size(), rec.ends.size());
    std::printf("  whole report to a file (best of 3)      %8.1f ms  %5.2fx the 64 KiB loop\n",
                best * 1e3, best / blocks);
    std::printf("  the same to the file destination        %8.1f ms  %5.2fx the 64 KiB loop\n",
                dest * 1e3, dest / blocks);
    std::printf(
        "  the same, bytes discarded               %8.1f ms  (the key-order pass alone %.1f ms)\n",
        discarded * 1e3, scan * 1e3);
    std::printf("  its bytes through the printer seam      %8.1f ms  %5.2fx the same writes\n",
                seam * 1e3, seam / sameWrites);
    std::printf("  plain write() loop, the same writes     %8.1f ms\n", sameWrites * 1e3);
    std::printf("  plain write() loop, 64 KiB blocks       %8.1f ms\n", blocks * 1e3);
    // Memory, each figure from a fresh process.
    const auto mib = [](long kib) { return static_cast<double>(kib) / 1024; };
    const long scanSmall = peakOfChild("scan", small, out),
               scanLarge = peakOfChild("scan", large, out);
    const long runSmall = peakOfChild("report", small, out),
               runLarge = peakOfChild("report", large, out);
    std::printf(
        "peak RSS, %ld products (%ld pages): price list %.1f MiB, key-order pass alone %.1f MiB\n",
        n / 10, (n / 10 + 57) / 58, mib(runSmall), mib(scanSmall));
    std::printf(
        "peak RSS, %ld products (%ld pages): price list %.1f MiB, key-order pass alone %.1f MiB\n",
        n, (n + 57) / 58, mib(runLarge), mib(scanLarge));
    if (own) std::filesystem::remove_all(base);
    return 0;
}
