// How a run ends, as seen in the folder it prints to: a run that lost characters is named
// incomplete (or leaves nothing), an Abort or a termination signal at any point leaves no
// half-made file, and runs of many programs into one spool folder at once never share a name.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "platform/cleanup.h"
#include "platform/exit.h"
#include "platform/printer/destinations.h"
#include "printer_fixture.h"

extern char** environ;

namespace tv::printer {
namespace {

using namespace test;
namespace fs = std::filesystem;

// Passes everything on to the destination, except the writes numbered in `refused` (from 0),
// which find the printer off-line.
struct Refusing : Device {
    Device& to;
    std::set<int> refused;
    int writes = 0;
    Refusing(Device& d, std::set<int> r) : to(d), refused(std::move(r)) {}
    void begin(const JobInfo& job, int lines) override { to.begin(job, lines); }
    WriteResult write(std::string_view bytes) override {
        if (refused.count(writes++)) return {Fault::OffLine, 0};
        return to.write(bytes);
    }
    WriteResult flush() override { return to.flush(); }
    void drop() override { to.drop(); }
    void end() override { to.end(); }
    void cancel() override { to.cancel(); }
};

Answer ignore(Fault) {
    return Answer::Ignore;
}

// One run of three pages, the writes numbered in `refused` ignored at the prompt.
void runOfThreePages(Device& d, std::set<int> refused) {
    Refusing r(d, std::move(refused));
    setDevice(&r);
    setNotReadyHandler(&ignore);
    beginJob("PRICLIST", 66);
    for (const char* text : {"ONE", "TWO", "THREE"}) write(page({text}));
    endJob();
    setNotReadyHandler(nullptr);
    setDevice(nullptr);
}

TEST(IncompleteRun, IsNamedSoOrLeavesNothingWhenNothingWentOut) {
    TempDir dir;
    std::string error;
    auto spool = openSpoolFolder(dir.path, Paper::Letter, error);
    ASSERT_TRUE(spool) << error;
    const int lostBefore = jobsLost();
    runOfThreePages(*spool, {1});
    EXPECT_EQ(jobsLost(), lostBefore + 1);
    auto names = listDir(dir.path);
    ASSERT_EQ(names.size(), 2u);
    const std::regex incomplete(R"(000001-PRICLIST-\d{8}-\d{6}-INCOMPLETE\.(pdf|txt))");
    for (const auto& n : names) EXPECT_TRUE(std::regex_match(n, incomplete)) << n;
    EXPECT_EQ(readFile(dir / names[1]), page({"ONE"}) + page({"THREE"}));
    EXPECT_EQ(pdfInfo(dir / names[0]).pages, 2);

    runOfThreePages(*spool, {0, 1, 2});  // nothing printed: nothing left
    EXPECT_EQ(listDir(dir.path), names);
    runOfThreePages(*spool, {});
    EXPECT_EQ(listDir(dir.path).size(), 4u);
    EXPECT_EQ(listDir(dir.path)[3].find("INCOMPLETE"), std::string::npos);

    // A PDF file keeps the last complete PDF; the incomplete one goes beside it.
    auto pdf = openPdfFile(dir / "q.pdf", Paper::Letter, error);
    ASSERT_TRUE(pdf) << error;
    runOfThreePages(*pdf, {});
    runOfThreePages(*pdf, {0});
    EXPECT_EQ(pdfInfo(dir / "q.pdf").pages, 3);
    EXPECT_EQ(pdfLines(dir / "q-INCOMPLETE.pdf", 1), std::vector<std::string>{"TWO"});
    fs::remove(dir / "q-INCOMPLETE.pdf");
    runOfThreePages(*pdf, {0, 1, 2});
    EXPECT_FALSE(fs::exists(dir / "q-INCOMPLETE.pdf"));
    EXPECT_EQ(pdfInfo(dir / "q.pdf").pages, 3);
}

// The descriptor the process holds open on a path containing `part`, or -1.
int openFileNamed(const std::string& part) {
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(e.path(), ec).string();
        if (!ec && target.find(part) != std::string::npos)
            return std::stoi(e.path().filename().string());
    }
    return -1;
}

// A run whose disk fills up just as the PDF is completed, and the user answers Abort there:
// the file named by `part` (the PDF's own file) finds the disk full from then on.
void abortAtTheEnd(Device& d, const std::string& part) {
    setShutdownRoutine([](int status) {
        shutdown();
        cleanup::removeAll();
        std::_Exit(status);
    });
    setNotReadyHandler([](Fault) { return Answer::Abort; });
    setDevice(&d);
    beginJob("PRICLIST", 66);
    write(page({"ONE"}));
    const int fd = openFileNamed(part);
    const int full = ::open("/dev/full", O_WRONLY);
    if (fd < 0 || full < 0 || ::dup2(full, fd) < 0) std::_Exit(100);
    endJob();
    std::_Exit(0);  // not reached: the prompt ends the program
}

TEST(RunEndDeathTest, AbortAsThePdfIsCompletedLeavesNothingHalfMade) {
    GTEST_FLAG_SET(death_test_style, "fast");  // forked: the child sees the same folders
    TempDir dir;
    std::string error;
    fs::create_directory(dir / "spool");
    auto spool = openSpoolFolder(dir / "spool", Paper::Letter, error);
    ASSERT_TRUE(spool) << error;
    EXPECT_EXIT(abortAtTheEnd(*spool, ".pdf.part"), ::testing::ExitedWithCode(kExitPrintAborted),
                "");
    EXPECT_TRUE(listDir(dir / "spool").empty());

    auto pdf = openPdfFile(dir / "q.pdf", Paper::Letter, error);
    ASSERT_TRUE(pdf) << error;
    runOfThreePages(*pdf, {});  // the last complete PDF
    EXPECT_EXIT(abortAtTheEnd(*pdf, "q.pdf."), ::testing::ExitedWithCode(kExitPrintAborted), "");
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"q.pdf", "spool"}));
    EXPECT_EQ(pdfInfo(dir / "q.pdf").pages, 3);
}

// The real program, started in `cwd`; its process id.
pid_t start(const std::vector<std::string>& args, const std::string& cwd) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, TV_BINARY, &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// A data folder with the demonstration data set, and no print service to be found.
struct DataFolder {
    TempDir dir;
    DataFolder() {
        ::setenv("CUPS_SERVER", (dir / "no-print-service.sock").c_str(), 1);
        int status = -1;
        run({TV_BINARY, "--demo"}, &status, false, dir.path);
        EXPECT_EQ(status, 0);
    }
    ~DataFolder() { ::unsetenv("CUPS_SERVER"); }
};

// A spool folder's files, checked against the characters and page count of each report run
// alone (`whole`, by report name): every name is a finished one, each running number has one
// text and one PDF of the same run, both complete.  Returns the number of pairs.
struct Whole {
    std::string text;
    int pages = 0;
};
int expectWholePairs(const std::string& spool, const std::map<std::string, Whole>& whole) {
    const std::regex name(R"((\d{6})-([A-Z]+)-\d{8}-\d{6}\.(txt|pdf))");
    std::map<std::string, std::vector<std::string>> byNumber;
    for (const auto& n : listDir(spool)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(n, m, name)) << n;
        if (!m.empty()) byNumber[m[1]].push_back(n);
    }
    for (const auto& [number, files] : byNumber) {
        EXPECT_EQ(files.size(), 2u) << number;
        if (files.size() != 2) continue;
        const std::string& pdf = files[0];
        const std::string& txt = files[1];
        EXPECT_EQ(pdf.substr(0, pdf.size() - 4), txt.substr(0, txt.size() - 4)) << number;
        std::smatch m;
        std::regex_match(txt, m, name);
        const auto w = whole.find(m[2]);
        if (w == whole.end()) {
            ADD_FAILURE() << "a report never printed: " << txt;
            continue;
        }
        EXPECT_TRUE(readFile(spool + "/" + txt) == w->second.text) << txt;
        EXPECT_EQ(pdfInfo(spool + "/" + pdf).pages, w->second.pages) << pdf;
    }
    return static_cast<int>(byNumber.size());
}

// Each report alone into its own spool folder: what a whole run of it leaves.
std::map<std::string, Whole> wholeRuns(const DataFolder& data,
                                       const std::vector<std::string>& reports) {
    std::map<std::string, Whole> whole;
    TempDir spool;
    for (const auto& r : reports) {
        int status = -1;
        run({TV_BINARY, "--print", r, "--printer", spool.path}, &status, false, data.dir.path);
        EXPECT_EQ(status, 0) << r;
    }
    const std::regex name(R"(\d{6}-([A-Z]+)-\d{8}-\d{6}\.(txt|pdf))");
    for (const auto& n : listDir(spool.path)) {
        std::smatch m;
        if (!std::regex_match(n, m, name)) continue;
        if (m[2] == "txt")
            whole[m[1]].text = readFile(spool / n);
        else
            whole[m[1]].pages = pdfInfo(spool / n).pages;
    }
    EXPECT_EQ(whole.size(), reports.size());
    return whole;
}

TEST(RunEnd, ATerminationSignalDuringPrintLeavesAWholePairOrNothing) {
    DataFolder data;
    const auto whole = wholeRuns(data, {"price-list"});
    TempDir out;
    fs::create_directory(out / "spool");
    std::mt19937 random(20261220);
    int signalled = 0;
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        for (int i = 0; i < 12; ++i) {
            const bool toPdf = i % 2 == 1;
            const pid_t pid = start({TV_BINARY, "--print", "price-list", "--printer",
                                     toPdf ? out / "q.pdf" : out / "spool"},
                                    data.dir.path);
            ASSERT_GT(pid, 0);
            // At some point of the run: before, while or after it prints.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
            ::kill(pid, sig);
            int status = 0;
            ::waitpid(pid, &status, 0);
            if (WIFSIGNALED(status)) {
                EXPECT_EQ(WTERMSIG(status), sig);
                ++signalled;
            } else {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            }
            // Only finished names: no temporary, no ".part".
            for (const auto& n : listDir(out.path)) EXPECT_TRUE(n == "spool" || n == "q.pdf") << n;
            if (fs::exists(out / "q.pdf")) {
                EXPECT_EQ(pdfInfo(out / "q.pdf").pages, whole.begin()->second.pages);
            }
        }
    }
    expectWholePairs(out / "spool", whole);
    std::printf("%d of 36 runs ended by the signal\n", signalled);
}

// Six programs from six data folders print 30 runs each into one spool folder at once, each
// its own report, so that a pair of two runs would show.
TEST(ConcurrentRuns, NeverShareANumberAndEveryPairIsWhole) {
    const std::vector<std::string> reports = {"price-list", "products",    "customers",
                                              "contacts",   "quote-names", "company-data"};
    std::vector<std::unique_ptr<DataFolder>> data;
    for (std::size_t i = 0; i < reports.size(); ++i) data.push_back(std::make_unique<DataFolder>());
    const auto whole = wholeRuns(*data[0], reports);
    TempDir spool;
    constexpr int kRuns = 30;
    std::vector<std::thread> programs;
    std::vector<int> failures(reports.size(), 0);
    for (std::size_t p = 0; p < reports.size(); ++p)
        programs.emplace_back([&, p] {
            for (int i = 0; i < kRuns; ++i) {
                const pid_t pid = start({TV_BINARY, "--print", reports[p], "--printer", spool.path},
                                        data[p]->dir.path);
                int status = -1;
                if (pid > 0) ::waitpid(pid, &status, 0);
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures[p];
            }
        });
    for (auto& t : programs) t.join();
    for (std::size_t p = 0; p < reports.size(); ++p) EXPECT_EQ(failures[p], 0) << reports[p];
    EXPECT_EQ(expectWholePairs(spool.path, whole), kRuns * static_cast<int>(reports.size()));
}

}  // namespace
}  // namespace tv::printer
