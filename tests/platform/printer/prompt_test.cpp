// The printer-not-ready prompt on the headless screen, with destinations that fail on purpose.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/exit.h"
#include "platform/printer/destinations.h"
#include "platform/printer/notready.h"
#include "platform/printer/typeset.h"
#include "platform/screen/headless.h"
#include "platform/screen/screen.h"
#include "printer_fixture.h"

namespace tv::printer {
namespace {

std::string trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    const std::size_t i = s.find_first_not_of(' ');
    return i == std::string::npos ? "" : s.substr(i);
}

// The three lines of the box as shown (rows 11, 13 and 15 inside its frame).
std::vector<std::string> boxLines(const screen::Shot& s) {
    return {trim(s.rowText(11, 17, 48)), trim(s.rowText(13, 17, 48)), trim(s.rowText(15, 17, 48))};
}

struct PromptTest : ::testing::Test {
    screen::HeadlessBackend hb;
    void SetUp() override {
        screen::setBackend(&hb);
        installNotReadyPrompt();
    }
    void TearDown() override {
        setDevice(nullptr);
        setNotReadyHandler(nullptr);
        screen::setBackend(nullptr);
    }
};

// Under the screen a logo left out is said in a box, which C closes; nothing goes to the
// terminal under the screen.
TEST_F(PromptTest, ALogoLeftOutIsSaidInABox) {
    installLogoWarningBox();
    Document doc;
    doc.firm = "Tallow & Vine Ltd";
    doc.logo = "not a picture at all, but long enough";
    doc.logoName = "LOGO-12.png";
    const screen::Grid before = screen::grid();
    hb.type("{Snap}x{Enter}c");
    TypesetPages pages(Paper::Letter);
    pages.draw(doc);
    setTypesetWarner(nullptr);
    EXPECT_EQ(pages.pages(), 1);
    EXPECT_EQ(hb.beeps(), 2);
    ASSERT_EQ(hb.snapshots(), 1u);
    const std::vector<std::string> want = {"Logo left out", "LOGO-12.png is not a usable PNG",
                                           "Press C to continue"};
    EXPECT_EQ(boxLines(hb.snapshot(0)), want);
    EXPECT_EQ(screen::grid(), before);
}

TEST_F(PromptTest, AFullDeviceIsOffLineAndOtherKeysBeep) {
    std::string error;
    auto full = openPort("/dev/full", error);
    ASSERT_TRUE(full) << error;
    setDevice(full.get());
    const screen::Grid before = screen::grid();
    hb.type("{Snap}x{Enter}r{Snap}i");
    beginJob("PRICLIST", 66);
    EXPECT_EQ(write("line\n"), 0);  // ignored: the bytes are dropped and printing goes on
    endJob();
    EXPECT_EQ(hb.beeps(), 2);
    ASSERT_EQ(hb.snapshots(), 2u);  // Retry asked again
    const std::vector<std::string> want = {"Error on Printer", "Printer off-line",
                                           "Action: Retry Abort Ignore"};
    EXPECT_EQ(boxLines(hb.snapshot(0)), want);
    EXPECT_EQ(boxLines(hb.snapshot(1)), want);
    EXPECT_EQ(hb.snapshot(0).charAt(10, 16), 0xC9);  // framed like the stop box
    EXPECT_EQ(screen::grid(), before);
    EXPECT_EQ(hb.presented().cells, before);  // the box is gone from the display at once
}

TEST_F(PromptTest, PaperOutIsSaidAndRetryRepeatsTheWrite) {
    CaptureDevice cap;
    cap.failures = {{Fault::PaperOut, 0}, {Fault::OffLine, 0}};
    setDevice(&cap);
    hb.type("{Snap}R{Snap}R");
    beginJob("PRCUSTS", 66);
    EXPECT_EQ(write("abc"), 0);
    EXPECT_EQ(write("def"), 0);
    endJob();
    EXPECT_EQ(boxLines(hb.snapshot(0))[1], "Printer out of paper");
    EXPECT_EQ(boxLines(hb.snapshot(1))[1], "Printer off-line");
    EXPECT_EQ(cap.all(), "abcdef");  // each write went out once, after its retry
    EXPECT_EQ(hb.beeps(), 0);
}

TEST_F(PromptTest, EndedInputIgnores) {
    CaptureDevice cap;
    cap.failures = {{Fault::OffLine, 0}};
    setDevice(&cap);
    beginJob("PRCUSTS", 66);
    EXPECT_EQ(write("dropped"), 0);
    EXPECT_EQ(write("kept"), 0);
    endJob();
    EXPECT_EQ(cap.all(), "kept");
}

// A destination whose disk fills up after its first write.
struct FillsUp : Device {
    Device& inner;
    int writes = 0;
    explicit FillsUp(Device& d) : inner(d) {}
    void begin(const JobInfo& job, int lines) override { inner.begin(job, lines); }
    WriteResult write(std::string_view bytes) override {
        if (writes++ > 0) return {Fault::OffLine, 0};
        return inner.write(bytes);
    }
    void end() override { inner.end(); }
    void cancel() override { inner.cancel(); }
};

void abortWith(const char* keys, const std::string& spool) {
    screen::HeadlessBackend hb(keys);
    screen::setBackend(&hb);
    installNotReadyPrompt();
    std::string error;
    auto d = openSpoolFolder(spool, Paper::Letter, error);
    FillsUp dev(*d);
    setDevice(&dev);
    beginJob("PRICLIST", 66);
    write("first\n");
    write("second\n");
    std::exit(hb.isShutDown() ? 1 : 0);  // not reached when the prompt ends the program
}

// Abort ends the program with its status and the open run leaves no file behind.
TEST(PromptDeathTest, AbortEndsTheProgramAtOnce) {
    GTEST_FLAG_SET(death_test_style, "fast");  // forked: the child sees the same folders
    test::TempDir aborted, ignored;
    EXPECT_EXIT(abortWith("a", aborted.path), ::testing::ExitedWithCode(kExitPrintAborted), "");
    EXPECT_EXIT(abortWith("zA", aborted.path), ::testing::ExitedWithCode(kExitPrintAborted), "");
    EXPECT_TRUE(test::listDir(aborted.path).empty());
    // A run that did not end at all leaves only files that do not look complete.
    EXPECT_EXIT(abortWith("i", ignored.path), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(test::listDir(ignored.path).size(), 2u);
    for (const auto& n : test::listDir(ignored.path))
        EXPECT_NE(n.find(".part"), std::string::npos) << n;
}

}  // namespace
}  // namespace tv::printer
