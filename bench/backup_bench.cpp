// A backup beside tar on the same files, in one process.
//
//   backup_bench [N] [--dir DIR] [--turns T]
//
// Fills the product file with N products (default 1,000,000; syncing off, as a bulk fill),
// closes it, then takes turns (default 3) at the same work: `tar --zstd -cf` of the data, key
// and journal files, and a backup of the same folder.  The backup's time without its
// verification (the checkpoint, the SHA-256 sums and the archive written and forced to the
// disk) is set beside tar's as a ratio (below 1.5 is the goal), and the verification's time
// (the archive read back into a temporary folder, every sum compared and the files checked as
// --check checks them) is printed beside it.  Each figure is the best of the turns.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/backup.h"
#include "data/records.h"
#include "platform/store/files.h"

namespace {

namespace fs = std::filesystem;
using namespace tv;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "backup_bench: %s\n", what.c_str());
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
        QTP.DESC = "Product number " + std::to_string(i);
        QTP.UNIT = "EA";
        QTP.COST = static_cast<double>(i % 10000) / 100.0;
        QTP.PRICE = QTP.COST * 1.4;
        store::add(FileId::QTP);
        if (store::errCode() != 0) die("ADD failed: " + store::errText());
    }
    store::closeAll();
}

// tar --zstd -cf OUT -C DIR FILES..., in seconds.
double tarTime(const std::string& dir, const std::string& out,
               const std::vector<std::string>& files) {
    std::vector<std::string> args = {"tar", "--zstd", "-cf", out, "-C", dir};
    args.insert(args.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const double t0 = now();
    const pid_t pid = fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {
        execvp("tar", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("tar --zstd failed");
    return now() - t0;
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
        std::string tmpl = (fs::temp_directory_path() / "backup-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) die("cannot make a temporary folder");
        base = tmpl;
    }
    const std::string data = base + "/data";
    fs::create_directories(data);
    fillProducts(data, n);
    std::vector<std::string> files;
    std::uintmax_t bytes = 0;
    for (const std::string& name : store::fileNames(FileId::QTP))
        if (fs::exists(fs::path(data) / name)) {
            files.push_back(name);
            bytes += fs::file_size(fs::path(data) / name);
        }

    double tarBest = 1e30, writeBest = 1e30, verifyBest = 1e30;
    std::uintmax_t tarSize = 0, backupSize = 0;
    for (int t = 0; t < turns; ++t) {
        const std::string tarOut = base + "/tar.tar.zst", backupOut = base + "/backup.tar.zst";
        fs::remove(tarOut);
        fs::remove(backupOut);
        // Alternating which goes first, so that a slow spell falls on both.
        BackupReport report;
        auto backup = [&] {
            if (backupData(data, backupOut, stderr, &report) != 0) die("the backup failed");
            writeBest = std::min(writeBest, report.writeSeconds);
            verifyBest = std::min(verifyBest, report.verifySeconds);
        };
        if (t % 2) backup();
        tarBest = std::min(tarBest, tarTime(data, tarOut, files));
        if (t % 2 == 0) backup();
        tarSize = fs::file_size(tarOut);
        backupSize = fs::file_size(backupOut);
    }
    std::printf("backup of %ld products (%zu files, %.1f MiB), best of %d turns\n", n, files.size(),
                static_cast<double>(bytes) / (1 << 20), turns);
    std::printf("  tar --zstd -cf          %8.3f s   archive %8.1f MiB\n", tarBest,
                static_cast<double>(tarSize) / (1 << 20));
    std::printf(
        "  backup, unverified      %8.3f s   archive %8.1f MiB   %.2fx tar (goal: under 1.5x)\n",
        writeBest, static_cast<double>(backupSize) / (1 << 20), writeBest / tarBest);
    std::printf("  its verification        %8.3f s   (read back, sums, --check of the copy)\n",
                verifyBest);
    if (own) fs::remove_all(base);
    return 0;
}
