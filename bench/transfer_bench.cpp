// Export and import of the product file beside the sqlite3 command-line tool, in one run.
//
//   transfer_bench [N] [--dir DIR] [--turns T]
//
// Fills the product file with N products (default 1,000,000; syncing off, as a bulk fill),
// then takes turns (default 3) at the same work, each in a process of its own:
//   - `tallivora --export products FILE` of the filled folder;
//   - `sqlite3` reading the same CSV with `.import` into a `WITHOUT ROWID` table keyed by the
//     product number, in a new database;
//   - `sqlite3` writing that table out again with `.mode csv` in key order;
//   - `tallivora --import products FILE` of the same CSV into an empty folder.
// Each figure is the best of the turns; a ratio is sqlite3's time over ours (above 1 ours is
// faster), and beside each time stands the peak resident set of the process (ru_maxrss of the
// child).  An import that fails is said with its status and first message, and the run ends
// with status 1 once every figure is printed.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "data/records.h"
#include "platform/store/files.h"

namespace {

namespace fs = std::filesystem;
using namespace tv;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "transfer_bench: %s\n", what.c_str());
    std::exit(1);
}

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void fillProducts(const std::string& dir, long n) {
    store::setDirectory(dir);
    store::setSync(false);
    store::create(FileId::QTP);
    char number[32];
    for (long i = 0; i < n; ++i) {
        std::snprintf(number, sizeof number, "P%014ld", (i * 7919) % n);
        store::blankRec(FileId::QTP);
        QTP.NUMBER = number;
        QTP.DESC = "Product number " + std::to_string(i) + (i % 7 == 0 ? ", boxed" : "");
        QTP.UNIT = i % 3 ? "EA" : "BOX";
        QTP.COST = static_cast<double>(i % 10000) / 100.0;
        QTP.PRICE = QTP.COST * 1.4;
        store::add(FileId::QTP);
        if (store::errCode() != 0) die("ADD failed: " + store::errText());
    }
    store::closeAll();
}

constexpr int kNotRun = -2;

struct Run {
    int status = kNotRun;    // the exit status, -1 when ended by a signal
    double seconds = 0;      // wall-clock time
    double rssMiB = 0;       // peak resident set (ru_maxrss)
    std::string firstError;  // the first line it wrote on standard error
};

// Runs `args` in `cwd` with `input` (a path, or empty) as standard input and standard output
// to `output` (or /dev/null).
Run run(const std::vector<std::string>& args, const std::string& cwd, const std::string& input,
        const std::string& output) {
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string errPath = cwd + "/.bench-err";
    const double t0 = now();
    const pid_t pid = fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        if (!input.empty() && !std::freopen(input.c_str(), "r", stdin)) _exit(126);
        if (!std::freopen(output.empty() ? "/dev/null" : output.c_str(), "w", stdout)) _exit(126);
        if (!std::freopen(errPath.c_str(), "w", stderr)) _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid) die("wait4 failed");
    Run r;
    r.seconds = now() - t0;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.rssMiB = static_cast<double>(ru.ru_maxrss) / 1024.0;
    std::ifstream err(errPath);
    std::getline(err, r.firstError);
    fs::remove(errPath);
    return r;
}

// The fastest of the turns, with the largest resident set; a failure, once met, is what is kept.
void keepBest(Run& best, const Run& r) {
    const double rss = std::max(best.rssMiB, r.rssMiB);
    if (best.status == kNotRun || (best.status == 0 && (r.status != 0 || r.seconds < best.seconds)))
        best = r;
    best.rssMiB = rss;
}

std::string said(const Run& r) {
    if (r.status == 0) return "";
    if (r.status == kNotRun) return "   not run";
    return "   FAILED (status " + std::to_string(r.status) + "): " + r.firstError;
}

}  // namespace

int main(int argc, char** argv) {
    long n = 1'000'000;
    int turns = 3;
    std::string base;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            base = argv[++i];
        else if (std::strcmp(argv[i], "--turns") == 0 && i + 1 < argc)
            turns = std::max(1, std::atoi(argv[++i]));
        else
            n = std::atol(argv[i]);
    }
    if (n < 10) die("N must be at least 10");
    const bool own = base.empty();
    if (own) {
        std::string tmpl = (fs::temp_directory_path() / "transfer-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) die("cannot make a temporary folder");
        base = tmpl;
    }
    const std::string data = base + "/data", csv = base + "/products.csv";
    fs::create_directories(data);
    fillProducts(data, n);

    const std::string schema =
        "CREATE TABLE products(number TEXT PRIMARY KEY, desc TEXT, unit TEXT, cost REAL, "
        "price REAL) WITHOUT ROWID;";
    Run ourExport{}, ourImport{}, liteImport{}, liteExport{};
    for (int t = 0; t < turns; ++t) {
        fs::remove(csv);
        keepBest(ourExport,
                 run({TV_BINARY, "--data", data, "--export", "products", csv}, base, "", ""));
        if (ourExport.status != 0) break;

        const std::string db = base + "/lite.db";
        fs::remove(db);
        {
            std::ofstream script(base + "/import.sql");
            script << schema << "\n.mode csv\n.import --skip 1 " << csv << " products\n";
        }
        keepBest(liteImport, run({"sqlite3", db}, base, base + "/import.sql", ""));
        {
            std::ofstream script(base + "/export.sql");
            script << ".mode csv\n.headers on\nSELECT * FROM products ORDER BY number;\n";
        }
        keepBest(liteExport, run({"sqlite3", db}, base, base + "/export.sql", base + "/lite.csv"));
        if (liteExport.status == 0) {  // sqlite3 took every row: the header and N lines
            std::ifstream in(base + "/lite.csv");
            const auto lines = std::count(std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>(), '\n');
            if (lines != n + 1)
                die("sqlite3 wrote " + std::to_string(lines) + " lines, not " +
                    std::to_string(n + 1));
        }
        fs::remove(base + "/lite.csv");

        const std::string into = base + "/into";
        fs::remove_all(into);
        fs::create_directories(into);
        keepBest(ourImport,
                 run({TV_BINARY, "--data", into, "--import", "products", csv}, base, "", ""));
    }

    std::uintmax_t bytes = fs::exists(csv) ? fs::file_size(csv) : 0;
    std::printf("export and import of %ld products (CSV %.1f MiB), best of %d turns\n", n,
                static_cast<double>(bytes) / (1 << 20), turns);
    std::printf("  %-34s %9s %10s %10s\n", "", "seconds", "peak RSS", "sqlite3/us");
    const auto line = [](const char* what, const Run& r, const Run* other) {
        std::printf("  %-34s %9.3f %6.1f MiB", what, r.seconds, r.rssMiB);
        if (other != nullptr && r.status == 0 && other->status == 0)
            std::printf(" %10.2f", other->seconds / r.seconds);
        std::printf("%s\n", said(r).c_str());
    };
    line("tallivora --export products", ourExport, &liteExport);
    line("sqlite3 .mode csv export", liteExport, nullptr);
    line("tallivora --import products", ourImport, &liteImport);
    line("sqlite3 .import (WITHOUT ROWID)", liteImport, nullptr);
    std::printf(
        "  goals: each at least as fast as sqlite3's (ratio 1 or more), peak RSS under "
        "64 MiB\n");
    if (own) fs::remove_all(base);
    const bool ok = ourExport.status == 0 && ourImport.status == 0 && liteImport.status == 0 &&
                    liteExport.status == 0;
    return ok ? 0 : 1;
}
