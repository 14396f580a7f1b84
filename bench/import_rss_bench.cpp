// The memory of a large import: `tallivora --import products` of N rows (default 1,000,000)
// into an empty folder, run as its own process, with its peak resident set (the goal: below
// 64 MiB), its time and the largest size of the journal its one batch passed through.
//
//   import_rss_bench [N] [--dir DIR] [--sync] [--onto]
//
// The CSV is written first (number, desc, unit, cost, price; numbers in a scattered order, so
// that the rows land all over the key tree).  Without --sync the import runs with --no-sync,
// as a bulk load would.  With --onto the folder holds one product before the import, so that
// the rows go into a file with records (a batch through its journal) rather than into new
// files.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "import_rss_bench: %s\n", what.c_str());
    std::exit(1);
}

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void writeCsv(const std::string& path, long n) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) die("cannot write " + path);
    std::fputs("number,desc,unit,cost,price\n", f);
    for (long i = 0; i < n; ++i) {
        long k = (i * 7919) % n;
        double cost = static_cast<double>(i % 10000) / 100.0;
        std::fprintf(f, "P%014ld,Product number %ld,EA,%.2f,%.2f\n", k, i, cost, cost * 1.4);
    }
    if (std::fclose(f) != 0) die("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    long n = 1000000;
    std::string dir;
    bool sync = false, onto = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (a == "--sync")
            sync = true;
        else if (a == "--onto")
            onto = true;
        else if (!a.empty() && a[0] != '-')
            n = std::atol(a.c_str());
        else
            die("usage: import_rss_bench [N] [--dir DIR] [--sync] [--onto]");
    }
    bool own = dir.empty();
    if (own) {
        std::string tmpl = (fs::temp_directory_path() / "tv-import-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) die("cannot make a folder");
        dir = tmpl;
    }
    const std::string data = dir + "/data", csv = dir + "/products.csv";
    fs::remove_all(data);
    fs::create_directories(data);
    writeCsv(csv, n);
    if (onto) {  // one product, before every row of the CSV in key order
        const std::string one = dir + "/one.csv";
        std::FILE* f = std::fopen(one.c_str(), "w");
        if (!f || std::fputs("number,desc\nA,already on file\n", f) < 0 || std::fclose(f) != 0)
            die("cannot write " + one);
        const pid_t p = fork();
        if (p < 0) die("fork failed");
        if (p == 0) {
            execl(TV_BINARY, TV_BINARY, "--data", data.c_str(), "--import", "products", one.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        int st = 0;
        if (waitpid(p, &st, 0) != p || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
            die("the import of one product failed");
    }

    std::vector<std::string> args = {TV_BINARY, "--data", data, "--import", "products", csv};
    if (!sync) args.push_back("--no-sync");
    std::vector<char*> av;
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    const double t0 = now();
    pid_t pid = fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {
        execv(av[0], av.data());
        _exit(127);
    }
    // The journal's largest size, looked at every 20 ms: the disk the batch took on its way.
    std::atomic<bool> done{false};
    std::uintmax_t journalPeak = 0;
    std::thread watch([&] {
        std::error_code e;
        while (!done) {
            auto s = fs::file_size(data + "/QTPROD.JNL", e);
            if (!e && s > journalPeak) journalPeak = s;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    int status = 0;
    struct rusage ru {};
    if (wait4(pid, &status, 0, &ru) != pid) die("wait failed");
    done = true;
    watch.join();
    const double seconds = now() - t0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die("the import failed, status " + std::to_string(status));

    std::error_code ec;
    const auto bytes = [&](const char* name) {
        auto s = fs::file_size(data + "/" + name, ec);
        return ec ? 0.0 : static_cast<double>(s) / (1 << 20);
    };
    std::printf("import of %ld products (%s%s): %.2f s, %.2f us/row\n", n,
                sync ? "syncing" : "--no-sync", onto ? ", onto a file with records" : "", seconds,
                seconds * 1e6 / static_cast<double>(n));
    std::printf("peak RSS of the import: %.1f MiB (goal: below 64)\n",
                static_cast<double>(ru.ru_maxrss) / 1024.0);
    std::printf(
        "files after it: data %.1f MiB, keys %.1f MiB, journal %.1f MiB (%.0f MiB at most "
        "on the way)\n",
        bytes("QTPROD.DAT"), bytes("QTPROD.K01"), bytes("QTPROD.JNL"),
        static_cast<double>(journalPeak) / (1 << 20));
    if (own) fs::remove_all(dir);
    return 0;
}
