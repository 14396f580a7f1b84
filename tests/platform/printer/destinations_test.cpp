// The file destinations and the choice among them: the bytes that arrive, the files a spool
// folder gets, the faults of a full disk and of a printer port, and the start-up errors.
#include "platform/printer/destinations.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/lp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/printer/sink.h"
#include "printer_fixture.h"

namespace tv::printer {
namespace {

using namespace test;

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Two jobs through the job functions, as two report runs send them.
void twoRuns(Device& d, const std::string& first, const std::string& second) {
    setDevice(&d);
    beginJob("PRICLIST", 66);
    EXPECT_EQ(write(first), 0);
    endJob();
    beginJob("PRCUSTS", 66);
    EXPECT_EQ(write(second), 0);
    endJob();
    setDevice(nullptr);
}

TEST(StreamFile, AppendsEveryCharacterOfEveryRunInOrder) {
    TempDir dir;
    const std::string path = dir / "out.txt";
    {
        std::string error;
        auto d = openStreamFile(path, error);  // created when missing
        ASSERT_TRUE(d) << error;
        twoRuns(*d, "\rA\n\rB \n\r\r", std::string("\x01\xC9\x00z", 4));
    }
    std::string error;
    auto again = openStreamFile(path, error);  // an existing file is appended to
    twoRuns(*again, "C\n", "");
    // CR and LF move the paper; any other control goes out as a blank.
    const char want[] = "\rA\n\rB \n\r\r \xC9 zC\n";
    EXPECT_EQ(readFile(path), std::string(want, sizeof want - 1));
}

int asked = 0;
Answer countAndIgnore(Fault) {
    ++asked;
    return Answer::Ignore;
}
Answer countRetryThenIgnore(Fault) {
    return ++asked < 2 ? Answer::Retry : Answer::Ignore;
}

// Every control but CR and LF becomes a blank wherever it stands in a line, and no other byte
// (the high half of the code page included) changes.
TEST(CharacterStream, ControlsAnywhereBecomeBlanks) {
    const unsigned char probes[] = {0x00, 0x01, 0x0C, 0x1B, 0x1F, 0x20, 0x7E, 0x7F,
                                    0x80, 0x9F, 0xA0, 0xC9, 0xFF, '\r', '\n'};
    for (unsigned char c : probes)
        for (std::size_t len : {1u, 7u, 8u, 9u, 17u, 80u})
            for (std::size_t at = 0; at < len; ++at) {
                std::string line(len, 'a');
                line[at] = static_cast<char>(c);
                std::string want = line;
                if ((c < 0x20 && c != '\r' && c != '\n') || c == 0x7F) want[at] = ' ';
                std::string buf;
                ASSERT_EQ(characterStream(line, buf), want) << int(c) << " at " << at << "/" << len;
            }
}

TEST(StreamFile, AFullDiskIsOffLineAndOtherErrorsFail) {
    std::string error;
    auto full = openStreamFile("/dev/full", error);
    ASSERT_TRUE(full) << error;
    // The characters are held and taken; the disk refuses them when they are sent.
    EXPECT_EQ(full->write("abc").fault, Fault::None);
    EXPECT_EQ(full->flush().fault, Fault::OffLine);
    // At the end of the run the prompt is asked until it is answered Ignore.
    asked = 0;
    setNotReadyHandler(&countRetryThenIgnore);
    setDevice(full.get());
    beginJob("PRICLIST", 66);
    EXPECT_EQ(write("line\n"), 0);
    EXPECT_EQ(endJob(), 0);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(full->flush().fault, Fault::None);  // Ignore gave up what was held
    setDevice(nullptr);
    setNotReadyHandler(nullptr);

    struct Case {
        int err;
        Fault fault;
    } cases[] = {{ENOSPC, Fault::OffLine},
                 {EIO, Fault::OffLine},
                 {EDQUOT, Fault::OffLine},
                 {EBADF, Fault::Failed},
                 {EFBIG, Fault::Failed}};
    for (const Case& c : cases) {
        const WriteResult r = writeFault(c.err);
        EXPECT_EQ(r.fault, c.fault) << c.err;
        EXPECT_EQ(r.code != 0, c.fault == Fault::Failed) << c.err;
    }
}

TEST(PrinterPort, StatusTellsPaperOutFromOffLine) {
    const int ready = LP_PSELECD | LP_PERRORP;
    EXPECT_EQ(portStatusFault(ready), Fault::None);
    EXPECT_EQ(portStatusFault(ready | LP_POUTPA), Fault::PaperOut);
    EXPECT_EQ(portStatusFault(LP_POUTPA), Fault::PaperOut);  // out of paper and deselected
    EXPECT_EQ(portStatusFault(LP_PERRORP), Fault::OffLine);  // deselected
    EXPECT_EQ(portStatusFault(LP_PSELECD), Fault::OffLine);  // in error
}

TEST(PrinterPort, ADeviceWithoutStatusTakesTheBytesOrIsOffLine) {
    std::string error;
    auto null = openPort("/dev/null", error);
    ASSERT_TRUE(null) << error;
    EXPECT_EQ(null->write("abc").fault, Fault::None);
    auto full = openPort("/dev/full", error);
    ASSERT_TRUE(full) << error;
    EXPECT_EQ(full->write("abc").fault, Fault::OffLine);
}

TEST(SpoolFolder, EachRunIsOneTextFileAndOnePdfNamedByNumberReportAndTime) {
    TempDir dir;
    std::string error;
    auto d = openSpoolFolder(dir.path, Paper::Letter, error);
    ASSERT_TRUE(d) << error;
    const std::string p1 = "\r" + page({"PRICE LIST", "  A1  \x01"}), p2 = page({"CUSTOMERS"});
    twoRuns(*d, p1, p2);

    const auto names = listDir(dir.path);
    ASSERT_EQ(names.size(), 4u);
    const std::regex pattern(R"((\d{6})-([A-Z]+)-(\d{8})-(\d{6})\.(txt|pdf))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(names[0], m, pattern)) << names[0];
    EXPECT_EQ(m[1], "000001");
    EXPECT_EQ(m[2], "PRICLIST");
    EXPECT_EQ(names[1], names[0].substr(0, names[0].size() - 3) + "txt");
    ASSERT_TRUE(std::regex_match(names[2], m, pattern)) << names[2];
    EXPECT_EQ(m[1], "000002");
    EXPECT_EQ(m[2], "PRCUSTS");

    std::string p1Text = p1;  // the control as a blank among the characters
    p1Text[p1Text.find('\x01')] = ' ';
    EXPECT_EQ(readFile(dir / names[1]), p1Text);
    EXPECT_EQ(readFile(dir / names[3]), p2);
    EXPECT_EQ(pdfInfo(dir / names[0]).pages, 1);
    EXPECT_EQ(pdfLines(dir / names[2], 1), std::vector<std::string>{"CUSTOMERS"});

    // The numbering goes on after the highest number in the folder.
    std::filesystem::rename(dir / names[2], dir / "000041-OLD.pdf");
    twoRuns(*d, "x\n", "y\n");
    EXPECT_EQ(listDir(dir.path).back().substr(0, 7), "000043-");
}

TEST(SpoolFolder, AGivenUpRunLeavesNoFile) {
    TempDir dir;
    std::string error;
    auto d = openSpoolFolder(dir.path, Paper::Letter, error);
    ASSERT_TRUE(d) << error;
    setDevice(d.get());
    beginJob("PRICLIST", 66);
    write("half a report\n");
    // While it runs, neither file looks complete.
    for (const auto& n : listDir(dir.path)) EXPECT_NE(n.find(".part"), std::string::npos) << n;
    shutdown();
    setDevice(nullptr);
    EXPECT_TRUE(listDir(dir.path).empty());
}

TEST(SpoolName, TheReportNameCannotLeaveTheFolder) {
    const std::string n = spoolName(7, "../a b/\x01", "", 0);
    EXPECT_EQ(n.substr(0, 16), "000007-___a_b__-");
    EXPECT_EQ(n.find('/'), std::string::npos);
    EXPECT_EQ(spoolName(1, "", "", 0).substr(0, 14), "000001-REPORT-");
}

TEST(SpoolName, CarriesTheQuoteNumberCutAndKeptInsideTheFolder) {
    const struct {
        const char* report;
        std::string quote;
        std::string starts;
    } cases[] = {
        {"PRNTQTE", "Q1004     ", "000003-PRNTQTE-Q1004-"},  // a record's blanks dropped
        {"COSTESTM", "../q 1\x01", "000003-COSTESTM-___q_1_-"},
        {"PRNTQTE", std::string(60, 'A'), "000003-PRNTQTE-" + std::string(20, 'A') + "-2"},
        {"PRICLIST", "", "000003-PRICLIST-2"},
        {"PRICLIST", "   ", "000003-PRICLIST-2"},
    };
    const std::regex stamp(R"(.*-\d{8}-\d{6})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quote);
        const std::string n = spoolName(3, c.report, c.quote, 1798272000);  // 2026-12-26
        EXPECT_EQ(n.substr(0, c.starts.size()), c.starts);
        EXPECT_TRUE(std::regex_match(n, stamp)) << n;
    }
}

// A PDF's title, creator and creation date as pdfinfo reads them; the date as seconds since
// the epoch, -1 when it is missing.
struct PdfMeta {
    std::string title, creator;
    long long created = -1;
};
PdfMeta pdfMeta(const std::string& path) {
    const std::string info = run({"pdfinfo", "-isodates", path});
    PdfMeta m;
    std::smatch g;
    if (std::regex_search(info, g, std::regex(R"(Title: +(.*)\n)"))) m.title = g[1];
    if (std::regex_search(info, g, std::regex(R"(Creator: +(.*)\n)"))) m.creator = g[1];
    const std::regex date(
        R"(CreationDate: +(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(Z|([+-])(\d\d):?(\d\d)?)\n)");
    if (std::regex_search(info, g, date)) {
        std::tm tm{};
        tm.tm_year = std::stoi(g[1]) - 1900;
        tm.tm_mon = std::stoi(g[2]) - 1;
        tm.tm_mday = std::stoi(g[3]);
        tm.tm_hour = std::stoi(g[4]);
        tm.tm_min = std::stoi(g[5]);
        tm.tm_sec = std::stoi(g[6]);
        long long offset = 0;
        if (g[8].matched)
            offset = (g[8] == "-" ? -1 : 1) *
                     (std::stoi(g[9]) * 3600 + (g[10].matched ? std::stoi(g[10]) * 60 : 0));
        m.created = static_cast<long long>(timegm(&tm)) - offset;
    }
    return m;
}

JobInfo aQuoteJob(std::string_view report) {
    return {std::string(report), "Quote Q1004", "Q1004", "tallivora 9.8.7"};
}

// What a job is names and titles what the file destinations make, and each says where it went.
TEST(FileDestinations, NameAndTitleWhatTheyMakeByTheJobAndSayWhereItWent) {
    TempDir dir;
    std::string error;
    auto spool = openSpoolFolder(dir.path, Paper::Letter, error);
    auto pdf = openPdfFile(dir / "q.pdf", Paper::Letter, error);
    ASSERT_TRUE(spool && pdf) << error;
    setJobDescriber(aQuoteJob);
    const long long before = static_cast<long long>(std::time(nullptr));
    for (Device* d : {spool.get(), pdf.get()}) {
        EXPECT_EQ(d->lastOutput(), "");
        setDevice(d);
        beginJob("PRNTQTE", 66);
        EXPECT_EQ(write("\r" + page({"QUOTE"})), 0);
        endJob();
    }
    setDevice(nullptr);
    setJobDescriber(nullptr);
    const long long after = static_cast<long long>(std::time(nullptr));

    const auto names = listDir(dir.path);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(000001-PRNTQTE-Q1004-\d{8}-\d{6}\.pdf)")))
        << names[0];
    EXPECT_EQ(spool->lastOutput(), "printed to " + (dir / names[0]) + " (and .txt)");
    EXPECT_EQ(pdf->lastOutput(), "printed to " + (dir / "q.pdf"));
    for (const std::string& name : {names[0], std::string("q.pdf")}) {
        SCOPED_TRACE(name);
        const PdfMeta m = pdfMeta(dir / name);
        EXPECT_EQ(m.title, "Quote Q1004");
        EXPECT_EQ(m.creator, "tallivora 9.8.7");
        EXPECT_GE(m.created, before - 1);
        EXPECT_LE(m.created, after + 1);
    }
    // Without a description a job is titled by its report's name.
    setDevice(pdf.get());
    beginJob("PRICLIST", 66);
    EXPECT_EQ(write("\r" + page({"PRICES"})), 0);
    endJob();
    setDevice(nullptr);
    EXPECT_EQ(pdfMeta(dir / "q.pdf").title, "PRICLIST");
}

TEST(PdfFile, EachRunWritesTheFileAnew) {
    TempDir dir;
    const std::string path = dir / "run.pdf";
    std::string error;
    auto d = openPdfFile(path, Paper::Letter, error);
    ASSERT_TRUE(d) << error;
    twoRuns(*d, page({"FIRST"}) + page({"FIRST 2"}), page({"SECOND"}));
    EXPECT_EQ(pdfInfo(path).pages, 1);
    EXPECT_EQ(pdfLines(path, 1), std::vector<std::string>{"SECOND"});
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"run.pdf"});
}

// Held characters survive a refused flush and go out, in order, when the file takes them; the
// write that found the file refusing is not taken (a Retry sends it again, an Ignore drops
// only it).  A block as large as the holding goes straight to the file.
TEST(HeldCharacters, ARefusedFlushKeepsWhatWasTaken) {
    TempDir dir;
    const std::string path = dir / "out.txt";
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(file, 0);
    ASSERT_GE(full, 0);
    HeldCharacters held;
    EXPECT_EQ(held.write(file, "one\x01\n").fault, Fault::None);
    EXPECT_EQ(readFile(path), "");  // held
    const std::string big(HeldCharacters::kCapacity, 'x');
    EXPECT_EQ(held.write(full, big).fault, Fault::OffLine);  // no room: the flush is refused
    EXPECT_EQ(held.flush(full).fault, Fault::OffLine);
    EXPECT_EQ(held.flush(file).fault, Fault::None);
    EXPECT_EQ(readFile(path), "one \n");
    EXPECT_EQ(held.write(file, big).fault, Fault::None);
    EXPECT_TRUE(held.empty());
    EXPECT_TRUE(readFile(path) == "one \n" + big);  // (not shown: 64 KiB)
    ::close(file);
    ::close(full);
}

TEST(PdfFile, TheRunsTemporaryFileNeverTouchesAFileAlreadyThere) {
    TempDir dir;
    const std::string path = dir / "out.pdf";
    writeFile(dir / "out.pdf.part", "the user's own");
    std::string error;
    auto d = openPdfFile(path, Paper::Letter, error);
    ASSERT_TRUE(d) << error;
    twoRuns(*d, page({"FIRST"}), page({"SECOND"}));
    EXPECT_EQ(readFile(dir / "out.pdf.part"), "the user's own");
    EXPECT_EQ(listDir(dir.path), (std::vector<std::string>{"out.pdf", "out.pdf.part"}));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0644 & ~mask);  // as any new file, not private to the user
}

TEST(PdfFile, AFullDiskHoldsThePdfBackAndIsOffLine) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    PdfSink sink(full, Paper::Letter, 66);
    EXPECT_EQ(sink.write(page({"one"})).fault, Fault::None);  // taken; its page waits
    EXPECT_EQ(sink.write("two\n").fault, Fault::OffLine);     // not taken
    asked = 0;
    setNotReadyHandler(&countAndIgnore);
    EXPECT_FALSE(sink.complete());
    setNotReadyHandler(nullptr);
    EXPECT_EQ(asked, 1);
    ::close(full);
}

TEST(OpenDestination, ChoosesByTheKindOfPathAndRefusesWhatCannotBeOpened) {
    TempDir dir;
    ::setenv("CUPS_SERVER", (dir / "no-such.sock").c_str(), 1);  // no print service here
    ::mkdir((dir / "spool").c_str(), 0755);
    struct Case {
        std::string dest;
        bool opens;
        const char* creates;  // a file or folder that opening leaves behind, or null
    } cases[] = {
        {dir / "new.txt", true, "new.txt"},       // a file, created
        {dir / "spool", true, nullptr},           // a folder
        {dir / "out.pdf", true, nullptr},         // a PDF: nothing until a run
        {"/dev/null", true, nullptr},             // a character device
        {dir / "missing/x.txt", false, nullptr},  // the folder does not exist
        {dir / "missing/x.pdf", false, nullptr},  //
        {"no-such-queue", false, nullptr},        // a queue, without a print service
        {"", true, nullptr},                      // the default, print/: made by the first run
    };
    for (const Case& c : cases) {
        std::string error;
        auto d = openDestination(c.dest, dir.path, Paper::Letter, error);
        EXPECT_EQ(d != nullptr, c.opens) << c.dest << ": " << error;
        if (!c.opens) {
            EXPECT_FALSE(error.empty()) << c.dest;
        }
        if (c.creates) {
            EXPECT_TRUE(std::filesystem::exists(dir / c.creates)) << c.dest;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out.pdf"));
    EXPECT_FALSE(std::filesystem::exists(dir / "print"));

    // The default spool folder is made by the first run.
    std::string error;
    auto d = openDestination("", dir.path, Paper::Letter, error);
    twoRuns(*d, "a\n", "b\n");
    EXPECT_EQ(listDir(dir / "print").size(), 4u);

    // A default queue the print service cannot be asked about is passed over for print/.
    ::setenv("PRINTER", "nosuchqueue", 1);
    ::setenv("LPDEST", "nosuchqueue", 1);
    auto fallback = openDestination("", dir.path, Paper::Letter, error);
    ASSERT_TRUE(fallback) << error;
    twoRuns(*fallback, "c\n", "d\n");
    EXPECT_EQ(listDir(dir / "print").size(), 8u);
    ::unsetenv("PRINTER");
    ::unsetenv("LPDEST");
    ::unsetenv("CUPS_SERVER");
}

TEST(Program, ADestinationThatCannotBeOpenedIsStatusTwoBeforeTheScreen) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
    } cases[] = {
        {{"--printer", dir / "missing/out.txt"}},
        {{"--printer=" + dir / "missing/out.pdf"}},
        {{"--paper", "nosuch"}},  // a size libpaper does not know
        {{"--printer"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {TV_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        int status = 0;
        const std::string out = run(argv, &status, true, dir.path);
        EXPECT_EQ(status, 2) << c.args[0] << ": " << out;
        EXPECT_NE(out.find("tallivora: "), std::string::npos) << out;
        EXPECT_EQ(out.find("\x1b"), std::string::npos) << "the screen was opened";
    }
}

}  // namespace
}  // namespace tv::printer
