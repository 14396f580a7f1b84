// The "Program Stop" box and the "Program Halt" window.
#include "platform/screen/stopbox.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/fatal.h"
#include "platform/screen/headless.h"
#include "platform/screen/screen.h"

namespace tv::screen {
namespace {

struct StopBoxTest : ::testing::Test {
    HeadlessBackend hb;
    void SetUp() override { setBackend(&hb); }
    void TearDown() override { setBackend(nullptr); }
};

std::string trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    std::size_t i = s.find_first_not_of(' ');
    return i == std::string::npos ? "" : s.substr(i);
}

TEST_F(StopBoxTest, ShowsTheBoxAndContinuesWithTheScreenRestored) {
    Window w = OPENSCREEN(ScreenDef{header(25, 80, 0x1E).at(1, 1), {text(12, 20, "beneath")}});
    const Grid before = grid();
    hb.type("{Snap}x{Down}{Enter}");
    STOPBOX("DISK FULL     ");
    EXPECT_EQ(grid(), before);
    EXPECT_EQ(hb.beeps(), 2);
    const Shot& s = hb.snapshot(0);
    // 7 x 50 at row 10, column 16.
    EXPECT_EQ(s.charAt(10, 16), 0xC9);
    EXPECT_EQ(s.charAt(10, 65), 0xBB);
    EXPECT_EQ(s.charAt(16, 16), 0xC8);
    EXPECT_EQ(s.charAt(16, 65), 0xBC);
    EXPECT_EQ(s.charAt(9, 16), ' ');
    EXPECT_EQ(s.charAt(10, 66), ' ');
    EXPECT_EQ(trim(s.rowText(11, 17, 48)), "Program Stop");
    EXPECT_EQ(trim(s.rowText(13, 17, 48)), "'DISK FULL'");
    EXPECT_EQ(trim(s.rowText(15, 17, 48)), "Press Esc to quit program, Enter to continue");
    // Centred: as many blanks on each side, give or take one.
    std::string row = s.rowText(11, 17, 48);
    int lead = static_cast<int>(row.find_first_not_of(' '));
    int tail = 48 - lead - 12;
    EXPECT_LE(std::abs(lead - tail), 1);
}

TEST_F(StopBoxTest, CtrlEnterContinuesToo) {
    hb.type("{CtrlEnter}");
    STOPBOX();
    EXPECT_EQ(hb.beeps(), 0);
    EXPECT_TRUE(hb.exhausted());
}

TEST(StopMessage, QuotesCutsOrSaysNoReason) {
    EXPECT_EQ(stopMessage(""), "NO REASON GIVEN");
    EXPECT_EQ(stopMessage("    "), "NO REASON GIVEN");
    EXPECT_EQ(stopMessage("CREATES DUPLICATE KEY"), "'CREATES DUPLICATE KEY'");
    EXPECT_EQ(stopMessage(std::string(60, 'x')).size(), 46u);
}

void stopAndExitWith(const char* keys) {
    HeadlessBackend hb(keys);
    setBackend(&hb);
    STOPBOX("message");
    std::exit(3);  // not reached when the box ends the program
}

TEST(StopBoxDeathTest, EscCtrlEscAndCtrlQEndTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(stopAndExitWith("{Esc}"), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(stopAndExitWith("a{CtrlEsc}"), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(stopAndExitWith("{CtrlQ}"), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(stopAndExitWith("{Enter}"), ::testing::ExitedWithCode(3), "");
}

TEST_F(StopBoxTest, EndOfInputContinuesAndTheProceduresLeave) {
    STOPBOX("x");
    Window w = OPENSCREEN(ScreenDef{header(3, 10, 0x1E), {pause(1, 1)}});
    ACCEPT();
    EXPECT_EQ(LASTKEY(), key::CtrlEsc);
}

TEST_F(StopBoxTest, HaltWindowShowsTheReportAndGivesTheDisplayBack) {
    hb.type("{Snap}q");
    haltWindow({"Program Halt", "ERROR IN ADD QTPROD.DAT", "ERROR CODE:5 ACCESS DENIED",
                "DOS ERROR :13 Permission denied", "Press any key to continue"});
    ASSERT_EQ(hb.snapshots(), 1u);
    std::vector<std::string> rows;
    for (int r = 1; r <= 25; ++r) {
        std::string t = trim(hb.snapshot(0).rowText(r));
        if (!t.empty()) rows.push_back(t);
    }
    ASSERT_GE(rows.size(), 7u);
    auto inner = [](const std::string& t) { return trim(t.substr(1, t.size() - 2)); };
    EXPECT_EQ(inner(rows[1]), "Program Halt");
    std::string all;
    for (auto& r : rows) all += inner(r) + "\n";
    EXPECT_NE(all.find("ERROR IN ADD QTPROD.DAT\nERROR CODE:5 ACCESS DENIED\n"
                       "DOS ERROR :13 Permission denied\n"),
              std::string::npos);
    EXPECT_EQ(inner(rows[rows.size() - 2]), "Press any key to continue");
    EXPECT_TRUE(hb.isShutDown());
    EXPECT_TRUE(hb.exhausted());
}

// A display that says on standard error when it is given back.
struct TellingBackend : HeadlessBackend {
    using HeadlessBackend::HeadlessBackend;
    void shutdown() override { std::fprintf(stderr, "display given back\n"); }
};

void failFatally() {
    TellingBackend hb("x");
    setBackend(&hb);
    installFatalReporter();
    setFatalLogDirectory(::testing::TempDir());
    fatalFailure(FatalReport{"ERROR IN PUT", "QTCUST.DAT", 90, "DISK FULL", 28, "No space"});
}

TEST(FatalDeathTest, HaltWindowThenExit255) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(failFatally(), ::testing::ExitedWithCode(255), "display given back");
}

}  // namespace
}  // namespace tv::screen
