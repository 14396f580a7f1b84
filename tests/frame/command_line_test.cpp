// The program's command line: the parser, and --demo and --print run as the real binary in a
// temporary directory.
#include "app/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/demo.h"
#include "app/print_command.h"
#include "data/records.h"
#include "platform/datalock.h"
#include "platform/printer/printer.h"
#include "platform/store/files.h"
#include "reports/catalogue.h"
#include "tmux_session.h"

namespace tv::testing {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out, err;
};

// A shell command's standard output.
std::string slurp_command(const std::string& cmd) {
    std::string out;
    if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CommandLine : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tv-cmd-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        fs::create_directory(dir_ / "data");
    }
    void TearDown() override {
        store::closeAll();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Runs tallivora with `args` (fixed texts of the tests) in data/, after the shell
    // commands `before` when given.
    Outcome tallivora(const std::string& args, const std::string& before = "") {
        const std::string cmd = "cd '" + (dir_ / "data").string() + "' && " + before +
                                "'" TV_BINARY "' " + args + " >'" + (dir_ / "out").string() +
                                "' 2>'" + (dir_ / "err").string() + "'";
        const int raw = std::system(cmd.c_str());
        Outcome o;
        o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        o.out = slurp(dir_ / "out");
        o.err = slurp(dir_ / "err");
        return o;
    }
    // Every file of data/ with its bytes, the lock file aside.
    std::map<std::string, std::string> files() {
        std::map<std::string, std::string> m;
        for (const auto& e : fs::directory_iterator(dir_ / "data"))
            if (e.path().filename() != datalock::kFileName)
                m[e.path().filename().string()] = slurp(e.path());
        return m;
    }
    static int lines(const std::string& s) {
        return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
    }

    fs::path dir_;
};

// The parser on its own: what each argument list turns into.
TEST(CommandLineParser, ReadsEachOption) {
    struct Case {
        std::vector<std::string> args;
        std::string printer, paper, error;
        std::vector<std::string> printArgs;
        bool check = false, demo = false, sync = true;
    } cases[] = {
        // arguments, printer, paper, error, --print's, check, demo, sync
        {{"--check", "--no-sync"}, "", "", "", {}, true, false, false},
        {{"--printer", "x.pdf", "--paper=a4"}, "x.pdf", "a4", "", {}},
        {{"--printer=--demo"}, "--demo", "", "", {}},  // a value, not an option
        {{"--print", "quote", "Q1", "--printer", "a"}, "a", "", "", {"quote", "Q1"}},
        {{"--demo", "--printer"}, "", "", "--printer needs a destination", {}, false, true},
        {{"stray", "--bogus"}, "", "", "unexpected argument stray", {}},  // the first is named
        {{"--\x1b[2J", "\x07"}, "", "", "unknown option --?[2J", {}},
        {{"--check",
          "\xc2\x9b"
          "31m"},
         "",
         "",
         "unexpected argument ?31m",
         {},
         true},  // CSI as UTF-8
        {{"--print", "labels", "--check"},
         "",
         "",
         "--print and --check cannot be used together",
         {"labels"},
         true},
        {{"--rebuild", "--check", "--no-lock"}, "", "", "", {}, true},
        {{"--help", "--print", "--check", "--printer=a"}, "a", "", "", {}, true},
        {{"--check", "--paper=a4"},
         "",
         "a4",
         "--paper goes with --print or the interactive "
         "program, not with --check",
         {},
         true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "tallivora");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        SCOPED_TRACE(c.args.empty() ? std::string() : c.args[0]);
        const tv::CommandLine o = parseCommandLine(static_cast<int>(args.size()), argv.data());
        EXPECT_EQ(o.options.printer, c.printer);
        EXPECT_EQ(o.options.paper, c.paper);
        EXPECT_EQ(o.error, c.error.empty() ? c.error : c.error + " (see tallivora --help)");
        EXPECT_EQ(o.printArgs, c.printArgs);
        EXPECT_EQ(o.check, c.check);
        EXPECT_EQ(o.demo, c.demo);
        EXPECT_EQ(o.options.sync, c.sync);
    }
}

// The modes with arguments take theirs up to the next option, and the options that serve them
// land in their fields.
TEST(CommandLineParser, ReadsTheTransferAndCopyModes) {
    const auto parse = [](std::vector<std::string> args) {
        args.insert(args.begin(), "tallivora");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        return parseCommandLine(static_cast<int>(args.size()), argv.data());
    };
    const tv::CommandLine e = parse({"--excel", "--export", "items", "-", "--data=d"});
    EXPECT_EQ(e.error, "");
    EXPECT_TRUE(e.exportTable && e.excel && e.dataGiven);
    EXPECT_EQ(e.modeArgs, (std::vector<std::string>{"items", "-"}));
    EXPECT_EQ(e.options.dataDir, "d");
    const tv::CommandLine i = parse({"--import", "products", "p.csv", "--replace", "--no-sync"});
    EXPECT_EQ(i.error, "");
    EXPECT_TRUE(i.importTable && i.replace && !i.options.sync && !i.dataGiven);
    EXPECT_EQ(i.modeArgs, (std::vector<std::string>{"products", "p.csv"}));
    const tv::CommandLine c =
        parse({"--copy-quote", "Q1", "Q2", "--name", "--current-prices", "--current-prices"});
    EXPECT_EQ(c.error, "");
    EXPECT_TRUE(c.copyQuote && c.currentPrices);
    EXPECT_EQ(c.quoteName, "--current-prices");  // a value, not an option
    EXPECT_EQ(c.modeArgs, (std::vector<std::string>{"Q1", "Q2"}));
}

// The usage's --print paragraph, whose report names come from the report catalogue, wrapped
// as the option texts around it are.
TEST(CommandLineParser, UsageNamesTheReportsWithinItsColumns) {
    char* buf = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&buf, &size);
    ASSERT_NE(f, nullptr);
    usage(f);
    std::fclose(f);
    const std::string text(buf, size);
    std::free(buf);
    const std::string::size_type from = text.find("  --print REPORT [QUOTE]\n");
    const std::string::size_type to = text.find("  --export ");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    EXPECT_EQ(text.substr(from, to - from),
              "  --print REPORT [QUOTE]\n"
              "             print one report without opening the screen, with the characters\n"
              "             the reports menu sends, to the --printer destination; REPORT is\n"
              "             quote QUOTE, estimate QUOTE, price-list, contacts, quote-names,\n"
              "             products, customers, company-data or labels (e.g. --print quote Q1\n"
              "             --printer q1.pdf).  An unknown report or quote, or a missing\n"
              "             argument: one line on standard error, exit status 2, nothing printed;\n"
              "             a printer that is not ready: exit status 5; a write that fails: 1\n");
}

// An argument echoed in a message shows its control characters as '?': an unknown option, and
// --print's unknown report or quote.  The shell's printf writes the bytes.
TEST_F(CommandLine, EchoedArgumentsShowControlsAsQuestionMarks) {
    ASSERT_EQ(tallivora("--demo").status, 0);
    const struct {
        const char* args;
        const char* firstLine;
    } cases[] = {
        {"\"$(printf -- '--x\\033[2J')\"",
         "tallivora: unknown option --x?[2J (see tallivora --help)"},
        {"--print \"$(printf 'in\\302\\233voice')\"",
         "tallivora: no report named in?voice (see tallivora --help)"},
        {"--print quote \"$(printf 'Q1\\r\\033[1A')\" --printer ../out.txt",
         "tallivora: no quote Q1??[1A"},
        {"--print labels \"$(printf 'x\\177y')\"",
         "tallivora: --print labels takes no quote argument (x?y)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome o = tallivora(c.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err.substr(0, o.err.find('\n')), c.firstLine) << o.err;
        EXPECT_EQ(o.err.find_first_of("\x1b\r\x7f\x07"), std::string::npos);
        EXPECT_EQ(o.err.find("\xc2\x9b"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dir_ / "out.txt"));
}

// Command lines that cannot run: the one line on standard error, status 2, nothing on
// standard output and nothing made in the folder (not even the lock file).  Values the shell
// makes: 100 KB of x, and control characters by printf.
TEST_F(CommandLine, ABadCommandLineIsOneLineAndStatusTwo) {
    const std::string huge = "\"$(head -c 100000 /dev/zero | tr '\\0' x)\"";
    const std::string cut = std::string(60, 'x') + "...";
    const struct {
        std::string args, line;
    } cases[] = {
        // unknown options and arguments
        {"--frob", "unknown option --frob"},
        {"--check -x", "unknown option -x"},
        {"stray", "unexpected argument stray"},
        {"--" + huge, "unknown option --" + cut.substr(2)},
        // missing, empty, huge and control-character values
        {"--paper", "--paper needs a paper size"},
        {"--print price-list --printer", "--printer needs a destination"},
        {"--printer=", "--printer needs a destination, not an empty value"},
        {"--printer ''", "--printer needs a destination, not an empty value"},
        {"--paper= --printer=../x.txt", "--paper needs a paper size, not an empty value"},
        {"--printer " + huge, "the value of --printer is 100000 bytes long, more than 4096"},
        {"--paper=" + huge, "the value of --paper is 100000 bytes long, more than 4096"},
        {"--printer \"$(printf '../a\\033[2Jb')\"",
         "the value of --printer holds a control character: ../a?[2Jb"},
        {"--paper \"$(printf 'a4\\r')\"", "the value of --paper holds a control character: a4?"},
        {"--printer \"$(printf 'q\\302\\233')\"",
         "the value of --printer holds a control character: q?"},
        // one mode per run
        {"--check --print price-list", "--check and --print cannot be used together"},
        {"--print price-list --rebuild", "--print and --rebuild cannot be used together"},
        {"--demo --check", "--demo and --check cannot be used together"},
        {"--rebuild --check --demo", "--rebuild and --demo cannot be used together"},
        {"--print labels --demo", "--print and --demo cannot be used together"},
        // the destination and the paper serve the modes that print
        {"--demo --printer ../x.txt",
         "--printer goes with --print or the interactive program, not with --demo"},
        {"--paper a4 --check",
         "--paper goes with --print or the interactive program, not with --check"},
        // the modes with arguments, and the options that serve one of them
        {"--export", "--export takes TABLE [FILE]"},
        {"--export items a b", "--export takes TABLE [FILE], not b as well"},
        {"--import products", "--import takes TABLE FILE"},
        {"--import products ''", "--import takes TABLE FILE, not an empty argument"},
        {"--copy-quote Q1", "--copy-quote takes FROM TO"},
        {"--copy-quote Q1 Q2 Q3", "--copy-quote takes FROM TO, not Q3 as well"},
        {"--export items --import items ../x.txt", "--export and --import cannot be used together"},
        {"--copy-quote Q1 Q2 --demo", "--copy-quote and --demo cannot be used together"},
        {"--excel", "--excel goes with --export, not with the interactive program"},
        {"--export items --replace", "--replace goes with --import, not with --export"},
        {"--current-prices --check", "--current-prices goes with --copy-quote, not with --check"},
        {"--import items ../x.txt --name=x", "--name goes with --copy-quote, not with --import"},
        {"--copy-quote Q1 Q2 --name", "--name needs a quote name"},
        {"--export items --printer ../x.txt",
         "--printer goes with --print or the interactive program, not with --export"},
        {"--data", "--data needs a directory"},
        {"--check --data=", "--data needs a directory, not an empty value"},
        {"--data \"$(printf '..\\033')\"", "the value of --data holds a control character: ..?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.substr(0, 80));
        const Outcome o = tallivora(c.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, "tallivora: " + c.line + " (see tallivora --help)\n");
        EXPECT_EQ(o.out, "");
        EXPECT_TRUE(fs::is_empty(dir_ / "data"));
        EXPECT_FALSE(fs::exists(dir_ / "x.txt"));
    }
}

// --version and -V: the project's version, status 0, nothing else done, whatever mode is
// given with them; --help the usage.
TEST_F(CommandLine, VersionAndHelp) {
    for (const char* args :
         {"--version", "-V", "--demo --version", "--check --print labels --version"}) {
        SCOPED_TRACE(args);
        const Outcome o = tallivora(args);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, "tallivora " TV_VERSION "\n");
        EXPECT_EQ(o.err, "");
        EXPECT_TRUE(fs::is_empty(dir_ / "data"));
    }
    const Outcome help = tallivora("--demo --check -h");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: tallivora ", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--version, -V"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir_ / "data"));
}

// A start that cannot go on says what to do instead: the screen without a terminal points at
// --print, a missing data file names the folder, and a folder without data files --demo.
TEST_F(CommandLine, AFailedStartPointsTheWay) {
    const std::string folder = fs::canonical(dir_ / "data").string();
    const Outcome none = tallivora("--print price-list --printer ../x.txt");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "tallivora: cannot open QTPROD.DAT in " + folder +
                            ": FILE NOT FOUND (the folder holds no data files: tallivora --demo "
                            "writes a demonstration set)\n");
    const Outcome check = tallivora("--check");
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err,
              "tallivora: " + folder +
                  " holds no data files (tallivora --demo writes a demonstration set)\n");

    ASSERT_EQ(tallivora("--demo").status, 0);
    fs::remove(dir_ / "data" / "QTCUST.DAT");
    const Outcome one = tallivora("--print price-list --printer ../x.txt");
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(one.err, "tallivora: cannot open QTCUST.DAT in " + folder + ": FILE NOT FOUND\n");
    EXPECT_FALSE(fs::exists(dir_ / "x.txt"));

    const Outcome piped = tallivora("</dev/null");
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err,
              "tallivora: standard input and output must be a terminal (for printing without the "
              "screen, see --print)\n");
}

TEST_F(CommandLine, DemoTwice) {
    const Outcome first = tallivora("--demo");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    const auto written = files();
    EXPECT_EQ(written.size(), 15u);  // five data, key and journal files

    const Outcome second = tallivora("--demo");
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(lines(second.err), 1) << second.err;
    EXPECT_EQ(second.out, "");
    EXPECT_TRUE(files() == written) << "the second --demo changed the files";

    // The set: every file sound, with the records a new user needs to see every report.
    EXPECT_EQ(tallivora("--check").status, 0);
    store::setDirectory((dir_ / "data").string());
    EXPECT_EQ(store::keyCount(FileId::CON), 2);
    EXPECT_EQ(store::keyCount(FileId::CUS), 12);
    EXPECT_EQ(store::keyCount(FileId::QTP), 30);
    EXPECT_EQ(store::keyCount(FileId::QTN), 3);
    printer::CaptureDevice dev;
    printer::setDevice(&dev);
    for (const char* q : {"Q1001", "Q1002", "Q1003"})
        EXPECT_EQ(reports::printByName(std::vector<std::string>{"quote", q}, stderr), 0);
    EXPECT_EQ(reports::printByName(std::vector<std::string>{"labels"}, stderr), 0);
    printer::setDevice(nullptr);
    ASSERT_EQ(dev.jobs.size(), 4u);
    const auto pages = [&](std::size_t job) {
        return std::count(dev.jobs[job].begin(), dev.jobs[job].end(), '\n') / dev.linesPerPage[job];
    };
    EXPECT_EQ(pages(0), 1);
    EXPECT_EQ(pages(1), 2);  // the long quote
    EXPECT_EQ(pages(2), 1);
    EXPECT_GE(pages(3), 2);  // some customers take labels
    EXPECT_LT(pages(3), 12);
    EXPECT_NE(dev.jobs[0].find("Sales tax"), std::string::npos);
}

// The demonstration set as --demo writes it: every file sound, the marker gone, each file's
// records, nothing else in the folder.
void expectWholeSet(const fs::path& dir, const std::map<std::string, std::string>& files) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / kDemoMarker)));
    EXPECT_EQ(files.size(), 15u);
    store::setDirectory(dir.string());
    EXPECT_EQ(store::keyCount(FileId::CON), 2);
    EXPECT_EQ(store::keyCount(FileId::CUS), 12);
    EXPECT_EQ(store::keyCount(FileId::QTP), 30);
    EXPECT_EQ(store::keyCount(FileId::QTN), 3);
    EXPECT_EQ(store::keyCount(FileId::QUO), 61);  // 9, 45 and 7 items
    store::closeAll();
}

// --demo ended by SIGTERM or SIGKILL anywhere in its run: what it leaves is either nothing, a
// set that carries the marker (which --check calls unfinished and the next --demo writes
// again), or the whole set; never a set that looks whole and is not.
TEST_F(CommandLine, AKilledDemoNeverLeavesASetThatLooksWhole) {
    const fs::path data = dir_ / "data";
    // How long a whole run takes here, to spread the kills over it (nothing is asserted on it).
    const auto run = [&](int sig, std::chrono::microseconds after) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(data.c_str()) != 0) _exit(126);
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            execl(TV_BINARY, "tallivora", "--demo", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (sig != 0) {
            std::this_thread::sleep_for(after);
            kill(pid, sig);
        }
        int status = 0;
        waitpid(pid, &status, 0);
    };
    const auto started = std::chrono::steady_clock::now();
    run(0, {});
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    expectWholeSet(data, files());
    std::mt19937 random(18);
    for (int trial = 0; trial < 16; ++trial) {
        const int sig = trial % 2 ? SIGKILL : SIGTERM;
        const auto at = std::chrono::microseconds(random() % (whole.count() * 11 / 10 + 1));
        SCOPED_TRACE(std::string(sig == SIGKILL ? "SIGKILL" : "SIGTERM") + " after " +
                     std::to_string(at.count()) + " us");
        fs::remove_all(data);
        fs::create_directory(data);
        run(sig, at);
        const bool marked = fs::exists(fs::symlink_status(data / kDemoMarker));
        const bool any = files().size() > (marked ? 1u : 0u);
        if (!marked && any) {  // killed once the set was whole
            expectWholeSet(data, files());
            EXPECT_EQ(tallivora("--demo").status, 2);
        } else {
            if (marked) {
                const Outcome check = tallivora("--check");
                EXPECT_EQ(check.status, 1);
                EXPECT_NE(check.out.find("the demonstration set is unfinished"), std::string::npos)
                    << check.out;
            }
            const Outcome again = tallivora("--demo");
            EXPECT_EQ(again.status, 0) << again.err;
            EXPECT_EQ(again.out.find("unfinished") != std::string::npos, marked) << again.out;
        }
        expectWholeSet(data, files());
        const Outcome check = tallivora("--check");
        EXPECT_EQ(check.status, 0) << check.out;
    }
}

// The marker written by hand beside files of another run: those are removed and the set
// written whole, with one line saying so; a marker's name taken by a link is refused.
TEST_F(CommandLine, DemoRestartsOnlyAMarkedSet) {
    const fs::path data = dir_ / "data";
    std::ofstream(data / kDemoMarker) << "";
    std::ofstream(data / "QTPROD.DAT") << "half a file";
    std::ofstream(data / "QTCUST.K01.NEW") << "x";
    const Outcome o = tallivora("--demo");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(lines(o.out), 2) << o.out;  // the restart, then the summary
    EXPECT_NE(o.out.find("unfinished demonstration set (TALLIVORA.DEMO)"), std::string::npos);
    expectWholeSet(data, files());

    fs::remove_all(data);
    fs::create_directory(data);
    std::ofstream(dir_ / "victim") << "mine";
    fs::create_symlink(dir_ / "victim", data / kDemoMarker);
    const Outcome link = tallivora("--demo");
    EXPECT_EQ(link.status, 1);
    EXPECT_EQ(lines(link.err), 1) << link.err;
    EXPECT_NE(link.err.find(kDemoMarker), std::string::npos) << link.err;
    EXPECT_EQ(files().size(), 1u);  // the link alone
    EXPECT_EQ(slurp(dir_ / "victim"), "mine");
}

// Any one of the fifteen files is enough to refuse, and nothing is added.
TEST_F(CommandLine, DemoRefusesWhereAnyDataFileIs) {
    for (const char* name : {"QTCONAM.K01", "QUOTES.JNL", "QTPROD.DAT", "QTCUST.K01.NEW"}) {
        SCOPED_TRACE(name);
        fs::remove_all(dir_ / "data");
        fs::create_directory(dir_ / "data");
        std::ofstream(dir_ / "data" / name) << "x";
        const Outcome o = tallivora("--demo");
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find(name), std::string::npos) << o.err;
        EXPECT_EQ(lines(o.err), 1);
        EXPECT_EQ(files().size(), 1u);
    }
}

// The binary's characters at a file destination are those the report procedures send; a bad
// argument leaves no file.
TEST_F(CommandLine, PrintOnTheDemoData) {
    ASSERT_EQ(tallivora("--demo").status, 0);
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"quote", "Q1002"}, 0}, {{"estimate", "q1001"}, 0},
        {{"labels"}, 0},         {{}, 2},
        {{"quote"}, 2},          {{"quote", "Q9"}, 2},
        {{"invoice"}, 2},        {{"price-list", "Q1"}, 2},
    };
    const fs::path out = dir_ / "printed.txt";
    for (const auto& c : cases) {
        std::string args = "--print";
        for (const std::string& a : c.args) args += " " + a;
        SCOPED_TRACE(args);
        fs::remove(out);
        const Outcome o = tallivora(args + " --printer ../printed.txt");
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(lines(o.err), c.status == 0 ? 0 : 1) << o.err;
        EXPECT_EQ(o.out, "");
        if (c.status != 0) {
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        printer::CaptureDevice dev;
        printer::setDevice(&dev);
        store::setDirectory((dir_ / "data").string());
        EXPECT_EQ(reports::printByName(c.args, stderr), 0);
        store::closeAll();
        printer::setDevice(nullptr);
        ASSERT_EQ(dev.jobs.size(), 1u);
        EXPECT_EQ(slurp(out), dev.jobs[0]);
    }
}

// Where --print's output went is said on standard error when --printer did not name the place:
// the default spool folder's files (the print service unreachable here), named by the quote.
TEST_F(CommandLine, PrintSaysWhereItsOutputWentUnlessThePlaceWasNamed) {
    ASSERT_EQ(tallivora("--demo").status, 0);
    const std::string noService = "CUPS_SERVER=/nonexistent/cups.sock PRINTER= LPDEST= ";
    const Outcome o = tallivora("--print quote q1002", noService);
    ASSERT_EQ(o.status, 0) << o.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        o.err, m,
        std::regex(R"(tallivora: printed to \./print/(000001-PRNTQTE-Q1002-\d{8}-\d{6})\.pdf )"
                   R"(\(and \.txt\)\n)")))
        << o.err;
    const fs::path spool = dir_ / "data" / "print";
    EXPECT_TRUE(fs::exists(spool / (m[1].str() + ".pdf")));
    EXPECT_TRUE(fs::exists(spool / (m[1].str() + ".txt")));
    // The PDF is titled by the catalogue and made by this program of this version.
    const std::string info =
        slurp_command("pdfinfo '" + (spool / (m[1].str() + ".pdf")).string() + "'");
    std::string version = tallivora("--version").out;
    version.pop_back();  // "tallivora 1.1.0"
    EXPECT_NE(info.find("Title:           Quote Q1002\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Creator:         " + version + "\n"), std::string::npos) << info;

    // A folder the user names: nothing said.
    const Outcome named = tallivora("--print estimate q1002 --printer ./print", noService);
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(named.err, "");
    EXPECT_EQ(std::count_if(fs::directory_iterator(spool), fs::directory_iterator(),
                            [](const fs::directory_entry& e) {
                                return e.path().filename().string().find("-COSTESTM-Q1002-") == 6;
                            }),
              2);
}

// Every report's job is titled as its catalogue row says, the quote number after a quote's.
TEST_F(CommandLine, EveryReportsJobIsTitledByItsRow) {
    ASSERT_EQ(tallivora("--demo").status, 0);
    store::setDirectory((dir_ / "data").string());
    printer::CaptureDevice dev;
    printer::setDevice(&dev);
    printer::setJobDescriber(reports::reportJob);
    std::vector<std::string> titles;
    for (const reports::ReportRow& r : reports::catalogue()) {
        std::vector<std::string> args{r.name};
        if (r.takesQuote) args.emplace_back("q1003");
        EXPECT_EQ(reports::printByName(args, stderr), 0) << r.name;
    }
    printer::setJobDescriber(nullptr);
    printer::setDevice(nullptr);
    store::closeAll();
    std::vector<std::string> got, quotes;
    for (const printer::JobInfo& j : dev.infos) {
        got.push_back(j.title);
        quotes.push_back(j.quote);
        EXPECT_EQ(j.creator.rfind("tallivora ", 0), 0u) << j.creator;
    }
    EXPECT_EQ(got, (std::vector<std::string>{"Quote Q1003", "Cost estimate Q1003", "Price list",
                                             "Customer contacts", "Customer labels", "Quote names",
                                             "Product listing", "Customer list", "Company data"}));
    EXPECT_EQ(quotes, (std::vector<std::string>{"Q1003", "Q1003", "", "", "", "", "", "", ""}));
}

// A file destination that refuses the characters (here: larger than the process may write)
// makes --print fail with a message, though every write of the run was taken and held.
TEST_F(CommandLine, PrintFailsWhenTheFileRefusesTheCharacters) {
    ASSERT_EQ(tallivora("--demo").status, 0);
    const Outcome o = tallivora("--print quote Q1002 --printer ../printed.txt",
                                "trap '' XFSZ && ulimit -f 4 && ");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("did not print whole"), std::string::npos) << o.err;
    EXPECT_EQ(lines(o.err), 1) << o.err;
    EXPECT_EQ(slurp(dir_ / "printed.txt"), "");  // the block is cut off again, not left half
}

std::string readBack(std::FILE* f) {
    std::string s;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    std::fclose(f);
    return s;
}

// A --demo whose record cannot be added removes every file it made, and only those, says why
// with a failed status; the next --demo then writes the set.
TEST_F(CommandLine, AFailedDemoLeavesNothingOfItsOwnBehind) {
    std::ofstream(dir_ / "data" / "notes.txt") << "mine";
    for (FileId f : {FileId::CON, FileId::QUO}) {  // the first records added, and the last
        SCOPED_TRACE(fileDesc(f).dataName);
        store::setDirectory((dir_ / "data").string());
        store::testing::failNextWrite(f, 5);
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        EXPECT_EQ(writeDemoData(out, err), 1);
        EXPECT_EQ(readBack(out), "");
        const std::string why = readBack(err);
        EXPECT_NE(why.find(fileDesc(f).dataName), std::string::npos) << why;
        EXPECT_EQ(lines(why), 1) << why;
        EXPECT_TRUE((files() == std::map<std::string, std::string>{{"notes.txt", "mine"}}));
    }
    const Outcome again = tallivora("--demo");
    EXPECT_EQ(again.status, 0) << again.err;
}

// --print and --demo take the data directory's lock as every start does.
TEST_F(CommandLine, PrintAndDemoTakeTheLock) {
    const datalock::Result held = datalock::take((dir_ / "data").string());
    ASSERT_EQ(held.outcome, datalock::Outcome::Held);
    EXPECT_EQ(tallivora("--demo").status, datalock::kInUse);
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(tallivora("--print price-list --printer ../printed.txt").status, datalock::kInUse);
    EXPECT_FALSE(fs::exists(dir_ / "printed.txt"));
    datalock::release(store::ownedNames());
}

// A start that fails in a folder without files of the program's leaves the folder empty; a
// lock file it did not make, or one beside data files, stays.
TEST_F(CommandLine, AFailedStartInAnEmptyFolderLeavesNoLockFile) {
    const fs::path lock = dir_ / "data" / datalock::kFileName;
    for (const char* args : {"--print price-list --printer ../x.txt", "--check", "--rebuild",
                             "</dev/null", "--print quote Q1 --no-lock"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(tallivora(args).status, 1);
        EXPECT_TRUE(fs::is_empty(dir_ / "data"));
    }
    std::ofstream(lock) << "";
    EXPECT_EQ(tallivora("--check").status, 1);
    EXPECT_TRUE(fs::exists(lock));
    fs::remove(lock);
    std::ofstream(dir_ / "data" / "notes.txt") << "mine";  // not the program's: no reason to keep
    EXPECT_EQ(tallivora("--check").status, 1);
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_EQ(tallivora("--demo").status, 0);
    EXPECT_TRUE(fs::exists(lock));
}

// Between a start's open of the lock file and its lock, the holder may let go and remove the
// file, and a third start make a new one and lock it: the lock then taken is on a file without
// a name, and the start must see that and go by the file at the name.  The other programs here
// are open file descriptions of this process, which flock keeps apart as it does processes.
TEST_F(CommandLine, ALockOnARemovedFileIsTakenAgain) {
    const std::string data = (dir_ / "data").string();
    const fs::path lock = dir_ / "data" / datalock::kFileName;
    const auto holdNew = [&] {
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        return fd;
    };
    const auto lockedByAnother = [&] {
        const int fd = ::open(lock.c_str(), O_RDWR);
        const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0) ::close(fd);
        return locked;
    };
    for (const bool thirdStart : {true, false}) {
        SCOPED_TRACE(thirdStart ? "a third start locks a new file" : "the name is left free");
        int first = holdNew(), third = -1, calls = 0;
        datalock::testing::setBeforeLock([&] {
            if (calls++ != 0) return;
            ::unlink(lock.c_str());  // the holder's release: removed, then let go
            ::close(first);
            if (thirdStart) third = holdNew();
        });
        const datalock::Result r = datalock::take(data);
        datalock::testing::setBeforeLock(nullptr);
        EXPECT_EQ(calls, 2);  // tried again
        if (thirdStart) {
            EXPECT_EQ(r.outcome, datalock::Outcome::InUse);
            ::close(third);
        } else {
            ASSERT_EQ(r.outcome, datalock::Outcome::Held);
            EXPECT_TRUE(lockedByAnother()) << "the lock is not on the file at the name";
            datalock::release(store::ownedNames());
            EXPECT_FALSE(fs::exists(lock));  // made by this start, nothing else there
        }
        fs::remove(lock);
    }
}

// Starts racing for one folder, each letting go with the removal of the lock file: never two
// at once.  Each holder makes a mark with O_EXCL and removes it before it lets go; a second
// holder at the same time would find the mark.
TEST_F(CommandLine, StartsRacingWithRemovalsNeverShareTheFolder) {
    const std::string data = (dir_ / "data").string();
    const fs::path mark = dir_ / "data" / "held";
    constexpr int kStarts = 4, kRounds = 300;
    std::vector<pid_t> pids;
    for (int s = 0; s < kStarts; ++s) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const std::vector<std::string> owned = store::ownedNames();
            int held = 0;
            for (int round = 0; round < kRounds; ++round) {
                const datalock::Result r = datalock::take(data);
                if (r.outcome == datalock::Outcome::Failed) _exit(3);
                if (r.outcome != datalock::Outcome::Held) continue;
                ++held;
                const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (fd < 0) _exit(4);  // another holds the folder too
                ::close(fd);
                sched_yield();
                ::unlink(mark.c_str());
                datalock::release(owned);
            }
            _exit(10 + std::min(held, 200));  // how often it held the folder
        }
        pids.push_back(pid);
    }
    int held = 0;
    for (const pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) >= 10)
            << "exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1)
            << " (3: failed, 4: two holders)";
        held += WEXITSTATUS(status) - 10;
    }
    EXPECT_GT(held, 0);
    // A lock file made by a start that lost the lock to another stays; nothing else does.
    for (const auto& e : fs::directory_iterator(dir_ / "data"))
        EXPECT_EQ(e.path().filename(), datalock::kFileName);
}

// The same reports from the menus of the real program on a terminal (tmux, 80x25) and from
// --print: the same characters at the same file destination.
TEST_F(CommandLine, PrintMatchesTheMenusOnATerminal) {
    ASSERT_EQ(tallivora("--demo").status, 0);
    {
        tmux::Session s(dir_ / "data", dir_ / "exit", "--printer ../menu.txt");
        const struct {
            const char* keys;  // tmux key names
            const char* wait;  // what the pane shows once they are taken
            bool shown;        // false: what it no longer shows
        } steps[] = {
            {"", "Press ENTER to continue...", true},
            {"Enter", "MAIN MENU", true},
            {"c Enter", "REPORTS MENU", true},
            {"a Enter", "Library annex renovation", true},  // the quote name table
            {"Down Enter", "QUOTE TO PRINT", true},
            {"Enter", "QUOTE TO PRINT", false},  // printed, back in the reports menu
            {"b Enter", "COST ESTIMATE", true},
            {"Q1003 Enter", "Deck and entry door", true},
            {"Enter", "COST ESTIMATE", false},
            {"j Enter", "REPORTS MENU", false},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.keys);
            if (*step.keys) s.keys(step.keys);
            ASSERT_TRUE(step.shown ? s.waitFor(step.wait) : s.waitGone(step.wait)) << s.text();
        }
        s.keys("h Enter");
        ASSERT_TRUE(tmux::waitForFile(dir_ / "exit")) << s.text();
    }
    ASSERT_EQ(tallivora("--print quote q1002 --printer ../cli.txt").status, 0);
    ASSERT_EQ(tallivora("--print estimate Q1003 --printer ../cli.txt").status, 0);
    const std::string menu = slurp(dir_ / "menu.txt");
    EXPECT_EQ(std::count(menu.begin(), menu.end(), '\n'), 3 * 66);  // the quote's 2 pages, 1
    EXPECT_EQ(slurp(dir_ / "cli.txt"), menu);
}

// Every name the program owns in the data folder, as a hostile or unlucky user may leave it:
// each start refuses in one line naming it, with status 1, before anything is opened, and
// nothing outside is touched.
TEST_F(CommandLine, EveryModeRefusesALinkOrAnythingButAFileAtAnOwnedName) {
    const fs::path victim = dir_ / "important.txt", nowhere = dir_ / "nowhere";
    std::ofstream(victim) << "the user's own words\n";
    const struct {
        const char* kind;
        std::function<void(const fs::path&)> make;
    } kinds[] = {
        {"a symbolic link", [&](const fs::path& p) { fs::create_symlink(victim, p); }},
        {"a symbolic link", [&](const fs::path& p) { fs::create_symlink(nowhere, p); }},
        {"a directory", [](const fs::path& p) { fs::create_directory(p); }},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
    };
    const char* const modes[] = {"--check", "--rebuild", "--demo",
                                 "--print price-list --printer ../printed.txt", "</dev/null"};
    int run = 0;
    for (const std::string& name : store::ownedNames()) {
        for (const auto& k : kinds) {
            const char* mode = modes[run++ % std::size(modes)];
            SCOPED_TRACE(name + " as " + k.kind + ", " + mode);
            const fs::path p = dir_ / "data" / name;
            k.make(p);
            const Outcome o = tallivora(mode);
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(lines(o.err), 1) << o.err;
            EXPECT_NE(o.err.find((fs::canonical(dir_ / "data") / name).string() + " is " + k.kind),
                      std::string::npos)
                << o.err;
            EXPECT_EQ(o.out, "");
            // Nothing opened or made: the entry alone in the folder, the victim as it was.
            std::vector<std::string> entries;
            for (const auto& e : fs::directory_iterator(dir_ / "data"))
                entries.push_back(e.path().filename().string());
            EXPECT_EQ(entries, std::vector<std::string>{name});
            EXPECT_EQ(slurp(victim), "the user's own words\n");
            EXPECT_FALSE(fs::exists(nowhere));
            EXPECT_FALSE(fs::exists(dir_ / "printed.txt"));
            fs::remove(p);
        }
    }
}

// The case as a user met it: a link at the key file's ".NEW" name among real data, then
// --rebuild.  Refused, the data as it was; once the link is gone the rebuild goes through.
TEST_F(CommandLine, ALinkAtANewNameAmongTheDataIsRefused) {
    ASSERT_EQ(tallivora("--demo").status, 0);
    const auto before = files();
    const fs::path victim = dir_ / "important.txt";
    std::ofstream(victim) << "the user's own words\n";
    fs::create_symlink(victim, dir_ / "data" / "QTPROD.K01.NEW");
    const Outcome o = tallivora("--rebuild");
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(slurp(victim), "the user's own words\n");
    fs::remove(dir_ / "data" / "QTPROD.K01.NEW");
    EXPECT_TRUE(files() == before);
    EXPECT_EQ(tallivora("--rebuild").status, 0);
    EXPECT_EQ(tallivora("--check").status, 0);
}

// Runs tallivora with `args` in data/ (its output thrown away) and sends it `sig` once
// `when` says so, asked again and again until the program ends: a wait status.
int runAndSignal(const fs::path& dir, const std::vector<std::string>& args, int sig,
                 const std::function<bool()>& when) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0), dup2(null, 1), dup2(null, 2);
        std::vector<char*> argv{const_cast<char*>(TV_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TV_BINARY, argv.data());
        _exit(127);
    }
    int status = 0;
    bool sent = false;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (!sent && when()) {
            kill(pid, sig);
            sent = true;
        }
        sched_yield();
    }
    return status;
}

// SIGTERM, SIGHUP or SIGINT at any point of --rebuild or --check: no ".NEW" or other half-made
// file is left, the files check sound afterwards and hold every record.  The points are
// random, and half the rounds wait for a key file's ".NEW" to be there first.
TEST_F(CommandLine, ASignalDuringRebuildOrCheckLeavesNoDebris) {
    ASSERT_EQ(tallivora("--demo").status, 0);
    constexpr int kProducts = 20000;
    store::setDirectory((dir_ / "data").string());
    store::setSync(false);
    for (int i = 0; i < kProducts; ++i) {
        BLANKREC(QTP);
        QTP.NUMBER = "X" + std::to_string(i);
        QTP.DESC = "filler " + std::to_string(i);
        ADD(QTP);
        ASSERT_EQ(ERRCODE(), 0);
    }
    store::closeAll();
    store::setSync(true);
    const auto names = [&] {
        std::set<std::string> n;
        for (const auto& e : fs::directory_iterator(dir_ / "data"))
            n.insert(e.path().filename().string());
        return n;
    };
    const std::set<std::string> sound = names();
    // How long an uninterrupted run takes sets the range of the random points (only that).
    const auto timeOf = [&](const char* mode) {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(tallivora(mode).status, 0);
        return std::chrono::steady_clock::now() - t0;
    };
    const auto spans = std::map<std::string, std::chrono::nanoseconds>{
        {"--rebuild", timeOf("--rebuild")}, {"--check", timeOf("--check")}};
    std::mt19937_64 rng(18);
    const int signals[] = {SIGTERM, SIGHUP, SIGINT};
    int newSeen = 0;
    for (int round = 0; round < 36; ++round) {
        const std::string mode = round % 3 == 2 ? "--check" : "--rebuild";
        const int sig = signals[round % 3];
        const bool waitForNew = mode == "--rebuild" && round % 2 == 0;
        SCOPED_TRACE(mode + " round " + std::to_string(round) + " signal " + std::to_string(sig));
        const auto span = spans.at(mode).count();
        const auto at = std::chrono::steady_clock::now() +
                        std::chrono::nanoseconds(static_cast<long long>(rng() % (span + 1)));
        const int status = runAndSignal(dir_ / "data", {mode}, sig, [&] {
            if (!waitForNew) return std::chrono::steady_clock::now() >= at;
            for (const auto& e : fs::directory_iterator(dir_ / "data"))
                if (e.path().extension() == ".NEW") return ++newSeen, true;
            return false;
        });
        // Ended by the signal, or done before it came.
        EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == sig) ||
                    (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << status;
        EXPECT_EQ(names(), sound);
        const Outcome check = tallivora("--check");
        ASSERT_EQ(check.status, 0) << check.out;
        EXPECT_NE(check.out.find(std::to_string(kProducts + 30) + " records, "), std::string::npos)
            << check.out;
    }
    EXPECT_GT(newSeen, 0) << "no round met a .NEW file";
}

// --data and TALLIVORA_DATA: every mode works on the directory they name, the command line
// winning; a value that names no directory is one line and status 2, nothing made anywhere.
TEST_F(CommandLine, TheDataDirectoryComesFromDataThenTheEnvironment) {
    fs::create_directory(dir_ / "other");
    const Outcome demo = tallivora("--data ../other --demo");
    ASSERT_EQ(demo.status, 0) << demo.err;
    EXPECT_TRUE(fs::is_empty(dir_ / "data"));
    EXPECT_TRUE(fs::exists(dir_ / "other" / "QTNAMS.DAT"));
    EXPECT_TRUE(fs::exists(dir_ / "other" / datalock::kFileName));  // the lock went with it
    const Outcome fromEnv = tallivora("--export quotes", "TALLIVORA_DATA=../other ");
    EXPECT_EQ(fromEnv.status, 0) << fromEnv.err;
    EXPECT_NE(fromEnv.out.find("\nQ1001,"), std::string::npos) << fromEnv.out;
    const Outcome wins = tallivora("--data=../other --export quotes", "TALLIVORA_DATA=../nope ");
    EXPECT_EQ(wins.status, 0) << wins.err;
    EXPECT_EQ(wins.out, fromEnv.out);
    // An empty variable is no variable: the current directory, which holds no data files.
    const Outcome empty = tallivora("--export quotes", "TALLIVORA_DATA= ");
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.err.find("cannot open QTNAMS.DAT"), std::string::npos) << empty.err;
    EXPECT_FALSE(fs::exists(dir_ / "data" / "QTNAMS.DAT"));
    const struct {
        std::string before, args, line;
    } bad[] = {
        {"", "--data ../nope --check", "--data ../nope: no such directory"},
        {"TALLIVORA_DATA=../nope ", "--check", "TALLIVORA_DATA ../nope: no such directory"},
        {"", "--data ../other/QTPROD.DAT --demo", "--data ../other/QTPROD.DAT: not a directory"},
        {"TALLIVORA_DATA=\"$(printf 'x\\ty')\" ", "--check",
         "TALLIVORA_DATA holds a control character: x?y"},
        {"TALLIVORA_DATA=../other ", "--data ../nope </dev/null",
         "--data ../nope: no such directory"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.before + c.args);
        const Outcome o = tallivora(c.args, c.before);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, "tallivora: " + c.line + "\n");
        EXPECT_EQ(o.out, "");
        EXPECT_TRUE(fs::is_empty(dir_ / "data"));
        EXPECT_FALSE(fs::exists(dir_ / "nope"));
    }
}

// Every table out and back in through the binary: the export of a set imported from an export
// is the same bytes.  Standard error is a file here, so no progress is written to it.
TEST_F(CommandLine, ExportAndImportRoundTripTheDemoData) {
    ASSERT_EQ(tallivora("--demo").status, 0);
    fs::create_directory(dir_ / "fresh");
    for (const char* table : {"products", "customers", "companies", "quotes", "items"}) {
        SCOPED_TRACE(table);
        const std::string csv = std::string("../") + table + ".csv";
        const Outcome out = tallivora(std::string("--export ") + table + " " + csv);
        ASSERT_EQ(out.status, 0) << out.err;
        EXPECT_EQ(out.err, "");
        EXPECT_EQ(out.out, "");
        const Outcome in = tallivora(std::string("--data ../fresh --import ") + table + " " + csv);
        ASSERT_EQ(in.status, 0) << in.err;
        EXPECT_EQ(in.err, "");
        const Outcome again = tallivora(std::string("--data ../fresh --export ") + table + " -");
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.err, "");
        EXPECT_EQ(again.out, slurp(dir_ / (std::string(table) + ".csv")));
        EXPECT_GT(lines(again.out), 1);
    }
    // A second import of the same rows is refused whole; --replace takes them.
    const Outcome twice = tallivora("--data ../fresh --import products ../products.csv");
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("nothing imported"), std::string::npos) << twice.err;
    EXPECT_EQ(tallivora("--data ../fresh --import products ../products.csv --replace").status, 0);
    // For a spreadsheet: a byte order mark and CR LF line ends.
    const Outcome excel = tallivora("--export companies --excel");
    ASSERT_EQ(excel.status, 0) << excel.err;
    EXPECT_EQ(excel.out.rfind("\xEF\xBB\xBFnumber,name,", 0), 0u);
    EXPECT_EQ(excel.out.find("\r\n"), excel.out.find('\n') - 1);
    const Outcome unknown = tallivora("--export prices");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(lines(unknown.err), 1);
}

// --backup and --restore through the program: the archive under a name of its own, the files
// back byte for byte in an empty folder, and the refusals (a folder with data, a name taken,
// a folder another program holds).
TEST_F(CommandLine, BackupAndRestoreRoundTripTheDemoData) {
    ASSERT_EQ(tallivora("--demo").status, 0);
    const Outcome made = tallivora("--backup ../backup.tar.zst");
    ASSERT_EQ(made.status, 0) << made.err;
    const auto before = files();  // as the backup's checkpoint left them
    EXPECT_EQ(made.err, "");
    ASSERT_TRUE(fs::exists(dir_ / "backup.tar.zst"));
    const Outcome taken = tallivora("--backup ../backup.tar.zst");
    EXPECT_EQ(taken.status, 1);
    EXPECT_EQ(lines(taken.err), 1) << taken.err;
    const Outcome named = tallivora("--backup");
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_NE(named.err.find("tallivora: backed up to tallivora-"), std::string::npos) << named.err;
    for (const auto& e : fs::directory_iterator(dir_ / "data"))  // made here, the current folder
        if (e.path().filename().string().rfind("tallivora-", 0) == 0) fs::remove(e.path());

    fs::create_directory(dir_ / "fresh");
    const Outcome back = tallivora("--data ../fresh --restore ../backup.tar.zst");
    ASSERT_EQ(back.status, 0) << back.err;
    std::map<std::string, std::string> restored;
    for (const auto& e : fs::directory_iterator(dir_ / "fresh"))
        if (e.path().filename() != datalock::kFileName)
            restored[e.path().filename().string()] = slurp(e.path());
    EXPECT_TRUE(restored == before);
    EXPECT_EQ(tallivora("--data ../fresh --check").status, 0);
    const auto held_before = files();
    const Outcome full = tallivora("--restore ../backup.tar.zst");
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("nothing was restored"), std::string::npos) << full.err;
    EXPECT_TRUE(files() == held_before);

    // While another program holds the folder, a backup is refused, never a partial copy.
    const int lock = ::open((dir_ / "data" / datalock::kFileName).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const Outcome held = tallivora("--backup ../held.tar.zst");
    ::close(lock);
    EXPECT_EQ(held.status, 3) << held.err;
    EXPECT_FALSE(fs::exists(dir_ / "held.tar.zst"));
}

// --copy-quote on the demo data: the header dated today with the old one's customer and
// company, every item copied (prices as they stand, or the products' of today), refusals with
// nothing written.
TEST_F(CommandLine, CopyQuote) {
    ASSERT_EQ(tallivora("--demo").status, 0);
    // Item 1 of Q1001 now names a product that is not on file, item 2 has a price of its own.
    std::ofstream(dir_ / "items.csv") << "qtid,qtitm,qtprodno,qtcost,qtprice\n"
                                         "Q1001,1,GONE-1,1.5,999\n"
                                         "Q1001,2,CB-WALL-30,1,2\n";
    ASSERT_EQ(tallivora("--import items ../items.csv --replace").status, 0);
    const auto rowsOf = [](const std::string& csv, const std::string& quote) {
        std::vector<std::string> rows;
        std::istringstream in(csv);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(quote + ",", 0) == 0) rows.push_back(line.substr(quote.size()));
        return rows;
    };
    const std::string before = tallivora("--export items").out;
    const std::vector<std::string> items = rowsOf(before, "Q1001");
    ASSERT_EQ(items.size(), 9u);

    const Outcome copied = tallivora("--copy-quote q1001 Q7");
    ASSERT_EQ(copied.status, 0) << copied.err;
    EXPECT_EQ(copied.out, "quote Q7: 9 items copied from q1001\n");
    EXPECT_EQ(copied.err, "");
    EXPECT_EQ(rowsOf(tallivora("--export items").out, "Q7"), items);
    const std::string quotes = tallivora("--export quotes").out;
    const std::vector<std::string> header = rowsOf(quotes, "Q1001");
    ASSERT_EQ(header.size(), 1u);
    const std::vector<std::string> copy = rowsOf(quotes, "Q7");
    ASSERT_EQ(copy.size(), 1u);
    // The date is today's; the name, customer and company are Q1001's.
    EXPECT_EQ(copy[0].substr(11), header[0].substr(11));
    EXPECT_NE(copy[0].substr(0, 11), header[0].substr(0, 11));

    const Outcome named =
        tallivora("--copy-quote Q1001 Q8 --name 'Caf\xC3\xA9 annex' --current-prices");
    ASSERT_EQ(named.status, 0) << named.err;
    const std::vector<std::string> current = rowsOf(tallivora("--export items").out, "Q8");
    ASSERT_EQ(current.size(), 9u);
    EXPECT_EQ(current[0], items[0]);  // its product is gone: its own prices
    EXPECT_EQ(current[1], ",2,CB-WALL-30,\"Wall cabinet, maple, 30 in.\",6,EA,164,255,");
    for (std::size_t i = 2; i < items.size(); ++i) EXPECT_EQ(current[i], items[i]);
    EXPECT_NE(tallivora("--export quotes").out.find("\nQ8,"), std::string::npos);
    EXPECT_NE(tallivora("--export quotes").out.find(",Caf\xC3\xA9 annex,C100,1,"),
              std::string::npos);

    const auto written = [&] {
        return tallivora("--export quotes").out + tallivora("--export items").out;
    };
    const std::string before2 = written();
    const struct {
        const char* args;
        const char* line;
    } refused[] = {
        {"--copy-quote Q404 Q9", "no quote Q404"},
        {"--copy-quote Q1001 q1002", "quote q1002 is already on file"},
        {"--copy-quote Q1001 ABCDEFGHIJK",
         "--copy-quote needs quote numbers of 1 to 10 characters, not 'ABCDEFGHIJK'"},
        {"--copy-quote Q1001 Q9 --name \"$(printf '\\342\\230\\203')\"",
         "--name holds a character the data files cannot store: \xE2\x98\x83"},
        {"--copy-quote Q1001 Q9 --name 0123456789012345678901234567890",
         "--name is longer than 30 characters: 0123456789012345678901234567890"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.args);
        const Outcome o = tallivora(c.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, std::string("tallivora: ") + c.line + "\n");
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(written(), before2);
    }
}

}  // namespace
}  // namespace tv::testing
