// Print queues against a real print service: a private daemon started in a temporary folder,
// with its own configuration and socket and a queue that writes each job to a file.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "platform/printer/destinations.h"
#include "platform/printer/document.h"
#include "platform/printer/notready.h"
#include "platform/screen/headless.h"
#include "platform/screen/screen.h"
#include "printer_fixture.h"

extern char** environ;

namespace tv::printer {
namespace {

using namespace test;
namespace fs = std::filesystem;

constexpr const char* kQueue = "tvq";

class PrivateCups {
  public:
    // Starts the daemon; false (and why) when this machine cannot run one.
    bool start(std::string& why) {
        if (::geteuid() != 0) return why = "needs root", false;
        if (!fs::exists("/usr/sbin/cupsd")) return why = "no cupsd", false;
        struct passwd* lp = ::getpwnam("lp");
        if (!lp) return why = "no user lp", false;
        ::chmod(dir.path.c_str(), 0755);
        for (const char* d : {"spool", "cache", "state", "log", "run", "ppd", "out"}) {
            fs::create_directory(dir / d);
            if (std::string(d) == "spool" || std::string(d) == "cache" || std::string(d) == "out")
                if (::chown((dir / d).c_str(), lp->pw_uid, lp->pw_gid) != 0) return false;
        }
        std::ofstream(dir / "cupsd.conf") << "Listen " << socket() << "\n"
                                          << "WebInterface No\nBrowsing No\nLogLevel warn\n"
                                             "DefaultAuthType None\n"
                                             "<Location />\n  Allow all\n</Location>\n"
                                             "<Location /admin>\n  Allow all\n</Location>\n"
                                             "<Policy default>\n  <Limit All>\n    Allow all\n"
                                             "  </Limit>\n</Policy>\n";
        std::ofstream(dir / "cups-files.conf")
            << "FileDevice Yes\nServerRoot " << dir.path << "\nRequestRoot " << dir / "spool"
            << "\nCacheDir " << dir / "cache"
            << "\nStateDir " << dir / "state"
            << "\nTempDir " << dir / "spool"
            << "\nErrorLog " << dir / "log/error_log"
            << "\nAccessLog " << dir / "log/access_log"
            << "\nPageLog " << dir / "log/page_log"
            << "\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\nUser lp\nGroup lp\n"
               "SystemGroup root\n";
        const std::string conf = dir / "cupsd.conf", files = dir / "cups-files.conf";
        const char* argv[] = {"/usr/sbin/cupsd", "-f",   "-c", conf.c_str(), "-s",
                              files.c_str(),     nullptr};
        if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ))
            return why = "cannot start cupsd", false;
        ::setenv("CUPS_SERVER", socket().c_str(), 1);  // for lpadmin and friends
        cupsSetServer(socket().c_str());
        for (int i = 0; i < 100 && !fs::exists(socket()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!fs::exists(socket())) return why = "cupsd did not come up", false;
        int status = 0;
        run({"lpadmin", "-p", kQueue, "-E", "-v", "file://" + output(), "-m",
             "drv:///sample.drv/generic.ppd"},
            &status, true);
        if (status != 0) return why = "lpadmin failed", false;
        return true;
    }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = 0;
        }
        cupsSetServer(nullptr);
        ::unsetenv("CUPS_SERVER");
    }
    std::string socket() const { return dir / "run/cups.sock"; }
    std::string output() const { return dir / "out/tvq.out"; }
    // Waits until the queue's output file holds a completed job.
    std::string waitForOutput() const {
        // The file is complete when it ends with the trailer's %%EOF (the prolog may hold the
        // same characters; the driver may end the job with a Ctrl-D) and has stopped growing.
        std::string last;
        for (int i = 0; i < 300; ++i) {
            const std::string s = readFile(output());
            const auto end = s.find_last_not_of(" \r\n\x04");
            const bool trailer =
                end != std::string::npos && end >= 4 && s.compare(end - 4, 5, "%%EOF") == 0;
            if (trailer && s == last) return s;
            last = s;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return readFile(output());
    }
    TempDir dir;

  private:
    pid_t pid_ = 0;
};

class CupsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        cups_ = new PrivateCups;
        if (!cups_->start(why_)) {
            cups_->stop();
            delete cups_;
            cups_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        if (cups_) cups_->stop();
        delete cups_;
        cups_ = nullptr;
    }
    void SetUp() override {
        if (!cups_) GTEST_SKIP() << "no private print service: " << why_;
    }
    void TearDown() override {
        setDevice(nullptr);
        setNotReadyHandler(nullptr);
        if (cups_) {
            run({"cancel", "-a", kQueue});  // no job a test left waiting prints in another
            run({"cupsenable", kQueue});
            run({"cupsaccept", kQueue});
        }
    }
    static PrivateCups* cups_;
    static std::string why_;
};
PrivateCups* CupsTest::cups_ = nullptr;
std::string CupsTest::why_;

JobInfo aPriceList(std::string_view report) {
    return {std::string(report), "Price list", "", "tallivora 9.8.7"};
}

// The job's name as the print service keeps it; empty when it has no job of that number.
std::string jobTitle(int id) {
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, kQueue, 0, CUPS_WHICHJOBS_ALL);
    std::string title;
    for (int i = 0; i < n; ++i)
        if (jobs[i].id == id) title = jobs[i].title ? jobs[i].title : "";
    cupsFreeJobs(n, jobs);
    return title;
}

TEST_F(CupsTest, EachRunIsOneJobOfItsPagesTitledAsItsJobSays) {
    std::string error;
    auto d = openQueue(kQueue, Paper::Letter, error);
    ASSERT_TRUE(d) << error;
    TempDir tmp;
    ::setenv("TMPDIR", tmp.path.c_str(), 1);  // where the run's PDF waits
    setJobDescriber(aPriceList);
    setDevice(d.get());
    beginJob("PRICLIST", 66);
    EXPECT_EQ(write("\r" + page({"PRICE LIST", "A-100  Widget"})), 0);
    EXPECT_EQ(write(page({"PAGE 2"})), 0);
    endJob();
    setJobDescriber(nullptr);
    ::unsetenv("TMPDIR");
    EXPECT_TRUE(listDir(tmp.path).empty());
    // The device says the job's number, under which the service keeps the job's title.
    std::smatch m;
    const std::string where = d->lastOutput();
    ASSERT_TRUE(std::regex_match(
        where, m, std::regex(std::string("sent to print queue ") + kQueue + " as job ([0-9]+)")))
        << where;
    EXPECT_EQ(jobTitle(std::stoi(m[1])), "Price list");
    // The generic queue turns the PDF into PostScript: two pages, titled by the job.
    const std::string ps = cups_->waitForOutput();
    EXPECT_NE(ps.find("%!PS"), std::string::npos);
    EXPECT_NE(ps.find("%%Pages: 2"), std::string::npos) << ps.substr(0, 2000);
    EXPECT_NE(ps.find("Price list"), std::string::npos);
}

// With typesetting on, a job that carries a document goes to the queue as the document: one
// typeset page where its characters make two.
TEST_F(CupsTest, ATypesetJobIsItsDocument) {
    std::string error;
    auto d = openQueue(kQueue, Paper::Letter, error);
    ASSERT_TRUE(d) << error;
    Document doc;
    doc.title = "Quote";
    doc.firm = "Tallow & Vine Ltd";
    doc.columns = {{"Item", true}, {"Description", false, 1}};
    doc.rows = {{"1", "Widget"}};
    setTypesetting(true);
    {
        const JobDocument typeset(&doc);
        setDevice(d.get());
        beginJob("PRNTQTE", 66);
        EXPECT_EQ(write("\r" + page({"QUOTE"}) + page({"PAGE 2"})), 0);
        endJob();
    }
    setTypesetting(false);
    const std::string ps = cups_->waitForOutput();
    EXPECT_NE(ps.find("%%Pages: 1"), std::string::npos) << ps.substr(0, 2000);
}

// The queue's jobs not yet printed.
int jobsWaiting() {
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, kQueue, 0, CUPS_WHICHJOBS_ACTIVE);
    cupsFreeJobs(n, jobs);
    return n;
}

std::vector<Fault> asked;
std::vector<std::string> askedAbout;
Answer (*thenAnswer)(Fault) = nullptr;
Answer recordAndAnswer(Fault f) {
    asked.push_back(f);
    askedAbout.push_back(notReadyWhat());
    return thenAnswer(f);
}

// A run of three writes, two pages, to the queue.
void printTwoPages(Device& d) {
    setDevice(&d);
    beginJob("PRICLIST", 66);
    EXPECT_EQ(write("\r" + page({"PRICE LIST", "A-100  Widget"})), 0);
    EXPECT_EQ(write(page({"PAGE 2"}).substr(0, 10)), 0);
    EXPECT_EQ(write(page({"PAGE 2"}).substr(10)), 0);
    endJob();
    setDevice(nullptr);
}

TEST_F(CupsTest, AStoppedQueueIsAskedOnceAndIgnoreSendsTheWholeJobToWaitThere) {
    std::string error;
    auto d = openQueue(kQueue, Paper::Letter, error);
    ASSERT_TRUE(d) << error;
    run({"cupsdisable", kQueue});
    // The box as designed, once for the run's three writes.
    screen::HeadlessBackend hb("{Snap}i");
    screen::setBackend(&hb);
    installNotReadyPrompt();
    const int lost = jobsLost();
    printTwoPages(*d);
    screen::setBackend(nullptr);
    ASSERT_EQ(hb.snapshots(), 1u);
    EXPECT_NE(hb.snapshot(0).rowText(13).find("Printer off-line"), std::string::npos)
        << hb.snapshot(0).text();
    EXPECT_EQ(jobsLost(), lost);
    EXPECT_EQ(jobsWaiting(), 1);
    // Started again, the queue prints the job: both pages, never a blank one.
    fs::remove(cups_->output());
    run({"cupsenable", kQueue});
    const std::string ps = cups_->waitForOutput();
    EXPECT_NE(ps.find("%%Pages: 2"), std::string::npos) << ps.substr(0, 2000);
}

TEST_F(CupsTest, ARefusingQueueIsAskedOnceAndIgnoreDropsTheRun) {
    std::string error;
    auto d = openQueue(kQueue, Paper::Letter, error);
    ASSERT_TRUE(d) << error;
    run({"cupsreject", kQueue});
    asked.clear();
    thenAnswer = [](Fault) { return Answer::Ignore; };
    setNotReadyHandler(&recordAndAnswer);
    const int lost = jobsLost();
    TempDir tmp;
    ::setenv("TMPDIR", tmp.path.c_str(), 1);
    printTwoPages(*d);
    ::unsetenv("TMPDIR");
    EXPECT_EQ(asked, std::vector<Fault>{Fault::OffLine});
    EXPECT_EQ(jobsLost(), lost + 1);
    EXPECT_EQ(jobsWaiting(), 0);
    EXPECT_TRUE(listDir(tmp.path).empty());
}

TEST_F(CupsTest, RetryAsksTheQueueAgain) {
    std::string error;
    auto d = openQueue(kQueue, Paper::Letter, error);
    ASSERT_TRUE(d) << error;
    run({"cupsdisable", kQueue});
    asked.clear();
    // The first Retry finds the queue still stopped; someone starts it before the second.
    thenAnswer = [](Fault) {
        if (asked.size() == 2) run({"cupsenable", kQueue});
        return Answer::Retry;
    };
    setNotReadyHandler(&recordAndAnswer);
    fs::remove(cups_->output());
    const int lost = jobsLost();
    printTwoPages(*d);
    EXPECT_EQ(asked, (std::vector<Fault>{Fault::Held, Fault::Held}));
    EXPECT_EQ(jobsLost(), lost);
    EXPECT_NE(cups_->waitForOutput().find("%%Pages: 2"), std::string::npos);
}

TEST_F(CupsTest, WithNoOneToAskAStoppedQueueTakesTheJobWithOneWarning) {
    std::string error;
    auto d = openQueue(kQueue, Paper::Letter, error);
    ASSERT_TRUE(d) << error;
    run({"cupsdisable", kQueue});
    asked.clear();
    askedAbout.clear();
    thenAnswer = &answerWithoutScreen;
    setNotReadyHandler(&recordAndAnswer);
    const int lost = jobsLost();
    ::testing::internal::CaptureStderr();
    printTwoPages(*d);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said,
              "tallivora: warning: print queue tvq is stopped: the job waits there until it "
              "is started\n");
    EXPECT_EQ(askedAbout, std::vector<std::string>{"print queue tvq"});
    EXPECT_EQ(jobsLost(), lost);
    EXPECT_EQ(jobsWaiting(), 1);
}

TEST(NoOneToAsk, OnlyAHeldJobGoesOn) {
    for (Fault f : {Fault::PaperOut, Fault::OffLine}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(answerWithoutScreen(f), Answer::Abort);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  f == Fault::PaperOut ? "tallivora: Printer out of paper\n"
                                       : "tallivora: Printer off-line\n");
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(answerWithoutScreen(Fault::Held), Answer::Ignore);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("warning: the print queue is stopped"),
              std::string::npos);
}

TEST_F(CupsTest, AMissingQueueCannotBeOpenedAndTheDefaultIsFound) {
    std::string error;
    EXPECT_FALSE(openQueue("no-such-queue", Paper::Letter, error));
    EXPECT_NE(error.find("no-such-queue"), std::string::npos) << error;

    run({"lpadmin", "-d", kQueue});
    EXPECT_EQ(defaultQueue(), kQueue);
    ::setenv("LPDEST", "other", 1);  // the user's own choice comes first
    EXPECT_EQ(defaultQueue(), "other");
    ::unsetenv("LPDEST");
    TempDir data;
    auto d = openDestination("", data.path, Paper::Letter, error);
    EXPECT_TRUE(d) << error;
    EXPECT_FALSE(fs::exists(data / "print"));  // the queue, not the spool folder

    // A default queue the service does not have is passed over for the spool folder.
    ::setenv("LPDEST", "no-such-queue", 1);
    d = openDestination("", data.path, Paper::Letter, error);
    ::unsetenv("LPDEST");
    ASSERT_TRUE(d) << error;
    setDevice(d.get());
    beginJob("PRICLIST", 66);
    EXPECT_EQ(write("a\n"), 0);
    endJob();
    setDevice(nullptr);
    EXPECT_EQ(listDir(data / "print").size(), 2u);
}

TEST(QueueFault, ReasonsAndStateAsTheCause) {
    using R = std::vector<std::string>;
    const int idle = 3, stopped = 5;
    EXPECT_EQ(queueFault(idle, R{"none"}, true), Fault::None);
    EXPECT_EQ(queueFault(idle, R{"media-empty-error"}, true), Fault::PaperOut);
    EXPECT_EQ(queueFault(stopped, R{"media-needed"}, true), Fault::PaperOut);
    EXPECT_EQ(queueFault(stopped, R{"paused"}, true), Fault::Held);
    EXPECT_EQ(queueFault(idle, R{"paused"}, true), Fault::Held);
    EXPECT_EQ(queueFault(idle, R{"offline-report"}, true), Fault::Held);
    EXPECT_EQ(queueFault(idle, R{}, false), Fault::OffLine);
    EXPECT_EQ(queueFault(stopped, R{"paused"}, false), Fault::OffLine);  // it cannot hold one
}

// A print server that takes every connection and never answers: the system completes the
// connections it is listening for, and nothing ever reads or writes them.
class SilentServer {
  public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd_, 64) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len))
            ADD_FAILURE() << "no listening socket";
        address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        ::setenv("CUPS_SERVER", address.c_str(), 1);
        cupsSetServer(address.c_str());
    }
    ~SilentServer() {
        for (int c : taken_) ::close(c);
        ::close(fd_);
        cupsSetServer(nullptr);
        ::unsetenv("CUPS_SERVER");
    }
    // The connections made to it so far (each taken and held open, unanswered).
    int connections() {
        for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) taken_.push_back(c);
        return static_cast<int>(taken_.size());
    }
    std::string address;

  private:
    int fd_ = -1;
    std::vector<int> taken_;
};

int askedOffLine = 0;
Answer countOffLineAndIgnore(Fault f) {
    askedOffLine += f == Fault::OffLine;
    return Answer::Ignore;
}

TEST(SilentService, TheProgramWithAScreenAsksItNothingBeforeItsFirstReport) {
    SilentServer server;
    TempDir data;
    std::string error;
    auto byDefault =
        openDestination("", data.path, Paper::Letter, error, Service::AskAtFirstReport);
    ASSERT_TRUE(byDefault) << error;
    auto named =
        openDestination(kQueue, data.path, Paper::Letter, error, Service::AskAtFirstReport);
    ASSERT_TRUE(named) << error;
    EXPECT_EQ(server.connections(), 0);

    // A named queue whose service does not answer is off-line, asked once at the first write;
    // Ignore drops the run, which is then not whole, and nothing is handed over.
    TempDir tmp;
    ::setenv("TMPDIR", tmp.path.c_str(), 1);
    askedOffLine = 0;
    const int lost = jobsLost();
    setNotReadyHandler(&countOffLineAndIgnore);
    setDevice(named.get());
    beginJob("PRICLIST", 66);
    EXPECT_EQ(write("x\n"), 0);
    endJob();
    EXPECT_EQ(jobsLost(), lost + 1);
    EXPECT_EQ(askedOffLine, 1);
    EXPECT_TRUE(listDir(tmp.path).empty());
    ::unsetenv("TMPDIR");

    // The default queue is looked up at the first report: no answer, so the spool folder.
    setDevice(byDefault.get());
    beginJob("PRICLIST", 66);
    EXPECT_EQ(write("x\n"), 0);
    endJob();
    setDevice(nullptr);
    setNotReadyHandler(nullptr);
    EXPECT_EQ(listDir(data / "print").size(), 2u);
    EXPECT_GE(server.connections(), 2);
}

TEST(SilentService, PrintGoesToTheSpoolFolderOrSaysTheQueueCannotBeReached) {
    SilentServer server;
    TempDir data;
    int status = -1;
    run({TV_BINARY, "--demo"}, &status, false, data.path);
    ASSERT_EQ(status, 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        int connections;  // made to the service so far
    } cases[] = {
        // The program with a screen, without a terminal: it ends before its screen opens, and
        // has not asked the service anything.
        {{}, 1, 0},
        {{"--print", "price-list"}, 0, 1},  // the default: no answer, so the spool folder
        {{"--print", "price-list", "--printer", kQueue}, 2, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {TV_BINARY};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addchdir_np(&fa, data.path.c_str());
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, TV_BINARY, &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        // Ended long before the minute a request could take without a limit of its own.
        int st = 0;
        pid_t done = 0;
        for (int i = 0; i < 300 && (done = ::waitpid(pid, &st, WNOHANG)) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (done == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &st, 0);
            ADD_FAILURE() << "still waiting for the print service after 30 s";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == c.status) << args.size() << ": " << st;
        EXPECT_EQ(server.connections(), c.connections) << args.size();
    }
    EXPECT_EQ(listDir(data / "print").size(), 2u);
}

}  // namespace
}  // namespace tv::printer
