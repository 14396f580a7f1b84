// The real program on a real terminal: tallivora runs in a tmux pane of 80x25 in a fresh data
// directory, and the test types at it as a user would, reading back what the pane shows (its
// characters and their colours) after each step.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "../platform/pgstore/pg_server.h"
#include "tmux_session.h"

namespace {

namespace fs = std::filesystem;
using namespace tv::testing::tmux;

// Opened from the main menu the product table lies at screen rows 2 to 24, columns 6 to 74:
// list row i is screen row 5 + i, the number starts at column 9, the bar spans 8 to 72.
constexpr int kListRow = 6, kNumberCol = 9, kBarLeft = 8, kBarRight = 72;
constexpr int kMenuRowE = 15, kMenuItemCol = 32;  // " E. Product File   " on the main menu

class Walkthrough : public ::testing::Test {
  protected:
    void SetUp() override {
        if (shell("tmux -V").find("tmux") == std::string::npos) GTEST_SKIP() << "no tmux";
        if (tv::testing::recordsOnDatabase()) {
            // The records on a database of their own; the program reads it from the environment.
            TV_NEED_PG_SERVER(server);
            setenv("TALLIVORA_DATABASE", server->createDatabase().c_str(), 1);
        }
        char tmpl[] = "/tmp/tv-walk-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        data_ = root_ / "data";
        fs::create_directory(data_);
    }
    void TearDown() override {
        unsetenv("TALLIVORA_DATABASE");
        if (!root_.empty()) fs::remove_all(root_);
    }
    // Title, Enter, "E", Enter: the product table (or its add form on an empty file).
    void openProductFile(const Session& s) {
        ASSERT_TRUE(s.waitFor("Press ENTER to continue...")) << s.text();
        s.keys("Enter");
        ASSERT_TRUE(s.waitGone("Press ENTER to continue...")) << s.text();
        ASSERT_TRUE(s.waitFor("MAIN MENU")) << s.text();
        s.type("e");
        ASSERT_TRUE(s.waitAttr(kMenuRowE, kMenuItemCol, 0x07)) << s.cellAt(kMenuRowE, kMenuItemCol);
        s.keys("Enter");
    }
    // The product number shown on list row i.
    std::string listNumber(const Session& s, int i) {
        std::string t = s.rowText(kListRow + i - 1, kNumberCol, 15);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return t;
    }
    bool barOn(const Session& s, int i) {
        return s.waitAttr(kListRow + i - 1, kBarLeft, 0x07) &&
               s.waitAttr(kListRow + i - 1, kBarRight, 0x07);
    }

    fs::path root_, data_;
};

TEST_F(Walkthrough, ProductFileAsAUserWalksIt) {
    {
        Session s(data_, root_ / "exit1");
        // The title over the main menu: yellow on blue, the name line blinking.
        ASSERT_TRUE(s.waitFor("T A L L I V O R A")) << s.text();
        ASSERT_TRUE(s.waitFor("PRICE QUOTING PROGRAM"));
        const std::string all = s.text();
        EXPECT_NE(all.find("Version 1.1"), std::string::npos);
        EXPECT_TRUE(s.waitAttr(7, 31, 0x1E)) << s.cellAt(7, 31);  // "PRICE QUOTING PROGRAM"
        EXPECT_TRUE(s.waitAttr(5, 26, 0x9E)) << s.cellAt(5, 26);  // the blinking name line
        EXPECT_EQ(s.rowText(2, 2, 3), "╔══");

        // The product file is empty: its add form opens at once.
        openProductFile(s);
        ASSERT_TRUE(s.waitFor("PRODUCT RECORD")) << s.text();
        ASSERT_TRUE(s.waitFor("Record will be Added")) << s.text();

        // A product with a lower-case number: it is stored in capitals.
        s.type("abc-1");
        ASSERT_TRUE(s.waitFor("ABC-1")) << s.text();
        s.keys("Enter");
        s.type("Widget");
        s.keys("Enter");
        s.type("EA");
        s.keys("Enter");
        s.type("3");
        s.keys("Enter");
        s.type("5");
        s.keys("Enter");
        ASSERT_TRUE(s.waitFor("PRODUCT FILE")) << s.text();
        ASSERT_TRUE(s.waitGone("PRODUCT RECORD")) << s.text();
        EXPECT_EQ(listNumber(s, 1), "ABC-1");
        EXPECT_NE(s.rowText(kListRow).find("Widget"), std::string::npos);
        EXPECT_NE(s.rowText(kListRow).find("5.00"), std::string::npos);
        EXPECT_TRUE(barOn(s, 1));
        EXPECT_TRUE(s.waitAttr(kListRow + 1, kBarLeft, 0x70)) << s.cellAt(kListRow + 1, kBarLeft);
        EXPECT_TRUE(s.waitAttr(3, 39, 0x3E)) << s.cellAt(3, 39);  // "PRODUCT FILE"

        // A second one with Ins.
        s.keys("IC");
        ASSERT_TRUE(s.waitFor("PRODUCT RECORD")) << s.text();
        s.type("B200");
        s.keys("Enter");
        s.type("Bolt");
        s.keys("Enter");
        s.type("BX");
        s.keys("Enter");
        s.type("1");
        s.keys("Enter");
        s.type("2");
        s.keys("Enter");
        ASSERT_TRUE(s.waitGone("PRODUCT RECORD")) << s.text();
        ASSERT_TRUE(s.waitFor("B200")) << s.text();
        EXPECT_EQ(listNumber(s, 2), "B200");
        EXPECT_TRUE(barOn(s, 2));

        // The first number again, in small letters: refused as a duplicate; then a new one.
        s.keys("IC");
        ASSERT_TRUE(s.waitFor("PRODUCT RECORD")) << s.text();
        s.type("abc-1");
        s.keys("Enter");
        ASSERT_TRUE(s.waitFor("DUPLICATE NOT ALLOWED")) << s.text();
        s.keys("C-Home");
        s.type("C300");
        s.keys("Enter");
        ASSERT_TRUE(s.waitFor("Record will be Added")) << s.text();
        s.type("Gadget");
        s.keys("Enter");
        s.type("EA");
        s.keys("Enter Enter");
        s.type("9");
        s.keys("Enter");
        ASSERT_TRUE(s.waitGone("PRODUCT RECORD")) << s.text();
        ASSERT_TRUE(s.waitFor("C300")) << s.text();
        EXPECT_EQ(listNumber(s, 1), "ABC-1");
        EXPECT_EQ(listNumber(s, 2), "B200");
        EXPECT_EQ(listNumber(s, 3), "C300");
        EXPECT_EQ(listNumber(s, 4), "");
        EXPECT_TRUE(barOn(s, 3));

        // Browse: to the top, one down.
        s.keys("C-PPage");
        EXPECT_TRUE(barOn(s, 1));
        s.keys("Down");
        EXPECT_TRUE(barOn(s, 2));

        // Locate by typing: "c" finds C300.
        s.type("c");
        EXPECT_TRUE(barOn(s, 3));
        EXPECT_EQ(s.rowText(3, 14, 2), "c ");

        // Change its description.
        s.keys("Enter");
        ASSERT_TRUE(s.waitFor("Record will be Changed")) << s.text();
        s.keys("Enter C-Home");
        s.type("Gadget XL");
        s.keys("C-j");  // Ctrl-Enter: the remaining checks, then the write
        ASSERT_TRUE(s.waitGone("PRODUCT RECORD")) << s.text();
        ASSERT_TRUE(s.waitFor("Gadget XL")) << s.text();
        EXPECT_NE(s.rowText(kListRow + 2).find("Gadget XL"), std::string::npos);
        EXPECT_TRUE(barOn(s, 3));

        // Delete B200.
        s.type("b");
        EXPECT_TRUE(barOn(s, 2));
        s.keys("DC");
        ASSERT_TRUE(s.waitFor("Press Enter to Delete")) << s.text();
        s.keys("Enter");
        ASSERT_TRUE(s.waitGone("B200")) << s.text();
        EXPECT_EQ(listNumber(s, 1), "ABC-1");
        EXPECT_EQ(listNumber(s, 2), "C300");
        EXPECT_EQ(listNumber(s, 3), "");

        // Esc back to the main menu, H and Enter to leave.
        s.keys("Escape");
        ASSERT_TRUE(s.waitGone("PRODUCT FILE")) << s.text();
        ASSERT_TRUE(s.waitFor("MAIN MENU")) << s.text();
        s.type("h");
        ASSERT_TRUE(s.waitAttr(kMenuRowE + 4, kMenuItemCol, 0x07)) << s.text();
        s.keys("Enter");
        ASSERT_TRUE(waitForFile(root_ / "exit1")) << s.text();
        EXPECT_EQ(readFile(root_ / "exit1"), "EXIT=0\n");
    }
    // The five files are made in the folder, or left out of it when the records are on a
    // database.
    const bool inFolder = !tv::testing::recordsOnDatabase();
    for (const char* name : {"QTPROD", "QUOTES", "QTNAMS", "QTCUST", "QTCONAM"}) {
        EXPECT_EQ(fs::exists(data_ / (std::string(name) + ".DAT")), inFolder) << name;
        EXPECT_EQ(fs::exists(data_ / (std::string(name) + ".K01")), inFolder) << name;
    }

    // A second start finds the two products as they were left.
    {
        Session s(data_, root_ / "exit2");
        openProductFile(s);
        ASSERT_TRUE(s.waitFor("PRODUCT FILE")) << s.text();
        ASSERT_TRUE(s.waitFor("Gadget XL")) << s.text();
        EXPECT_EQ(listNumber(s, 1), "ABC-1");
        EXPECT_EQ(listNumber(s, 2), "C300");
        EXPECT_EQ(listNumber(s, 3), "");
        EXPECT_EQ(s.text().find("B200"), std::string::npos);
        EXPECT_EQ(s.text().find("PRODUCT RECORD"), std::string::npos);
        s.keys("Escape");
        ASSERT_TRUE(s.waitGone("PRODUCT FILE")) << s.text();
        s.keys("Escape");  // Esc on the main menu ends the program too
        ASSERT_TRUE(waitForFile(root_ / "exit2")) << s.text();
        EXPECT_EQ(readFile(root_ / "exit2"), "EXIT=0\n");
    }
}

// The live-record count in a data file's header (offset 68).  While the file is open the
// header's changes stay in the journal; closing the file writes them.
std::uint32_t liveRecordsInHeader(const fs::path& dataFile) {
    std::ifstream in(dataFile, std::ios::binary);
    unsigned char b[4] = {};
    in.seekg(68);
    in.read(reinterpret_cast<char*>(b), 4);
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// SIGTERM, SIGHUP and SIGINT end the program through its shutdown routine: the status is 128
// plus the signal's number, the files are closed and the terminal is given back.
TEST_F(Walkthrough, TerminationSignalsCloseTheFilesAndGiveTheStatus) {
    const struct {
        int sig;
        const char* status;
    } cases[] = {{SIGTERM, "EXIT=143\n"}, {SIGHUP, "EXIT=129\n"}, {SIGINT, "EXIT=130\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        fs::remove_all(data_);
        fs::create_directory(data_);
        const fs::path exitFile = root_ / ("signal" + std::to_string(c.sig));
        Session s(data_, exitFile);
        openProductFile(s);
        ASSERT_TRUE(s.waitFor("Record will be Added")) << s.text();
        s.type("abc-1");
        s.keys("Enter");
        s.type("Widget");
        s.keys("Enter Enter");
        s.type("3");
        s.keys("Enter");
        s.type("5");
        s.keys("Enter");
        ASSERT_TRUE(s.waitFor("PRODUCT FILE")) << s.text();
        ASSERT_TRUE(s.waitGone("PRODUCT RECORD")) << s.text();
        ASSERT_TRUE(s.waitFor("Widget")) << s.text();
        EXPECT_EQ(liveRecordsInHeader(data_ / "QTPROD.DAT"), 0u);  // still in the journal

        const long pid = s.programPid();
        ASSERT_GT(pid, 0);
        kill(static_cast<pid_t>(pid), c.sig);
        ASSERT_TRUE(waitForFile(exitFile)) << s.text();
        EXPECT_EQ(readFile(exitFile), c.status);
        EXPECT_TRUE(s.waitGone("PRODUCT FILE")) << s.text();
        EXPECT_EQ(liveRecordsInHeader(data_ / "QTPROD.DAT"), 1u);
        EXPECT_NE(shell("cd " + quoted(data_.string()) + " && " TV_BINARY " --check")
                      .find("no faults found"),
                  std::string::npos);
    }
}

// ---- One program at a time on a data directory ----------------------------------------------

// Runs the binary in `dir` with `options` and no terminal: its standard error and its exit
// status ("rc=N" on the last line).
std::string runIn(const fs::path& dir, const std::string& options) {
    return shell("cd " + quoted(dir.string()) + " && " TV_BINARY " " + options +
                 " </dev/null 2>&1; echo rc=$?");
}

// Every file of a directory with its contents.
std::vector<std::pair<std::string, std::string>> filesOf(const fs::path& dir) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.emplace_back(e.path().filename().string(), readFile(e.path()));
    std::sort(out.begin(), out.end());
    return out;
}

class OneProgram : public Walkthrough {
  protected:
    // In the product file's add form or table: a product with number `no`.
    void addProduct(const Session& s, const std::string& no) {
        ASSERT_TRUE(s.waitFor("Record will be Added")) << s.text();
        s.type(no);
        s.keys("Enter");
        s.type("Item " + no);
        s.keys("Enter");
        s.type("EA");
        s.keys("Enter");
        s.type("1");
        s.keys("Enter");
        s.type("2");
        s.keys("Enter");
        ASSERT_TRUE(s.waitGone("PRODUCT RECORD")) << s.text();
        ASSERT_TRUE(s.waitFor(no)) << s.text();
    }
    // The process id the running program wrote into the lock file.
    long holder() {
        const std::string t = readFile(data_ / "TALLIVORA.LCK");
        return t.empty() ? 0 : std::stol(t);
    }
};

TEST_F(OneProgram, ASecondStartIsRefusedAndTheFirstKeepsItsRecords) {
    {
        Session s(data_, root_ / "exit1");
        openProductFile(s);
        addProduct(s, "A1");
        s.keys("IC");
        addProduct(s, "A2");

        const long pid = holder();
        ASSERT_GT(pid, 0);
        EXPECT_EQ(readFile("/proc/" + std::to_string(pid) + "/comm"), "tallivora\n");
        const auto before = filesOf(data_);
        const std::string refusal =
            "tallivora: the data files in " + fs::canonical(data_).string() +
            " are in use by another tallivora (process " + std::to_string(pid) + ")\nrc=3\n";
        for (const char* options : {"", "--check", "--rebuild", "--rebuild --check", "--no-lock"}) {
            SCOPED_TRACE(options);
            EXPECT_EQ(runIn(data_, options), refusal);
        }
        EXPECT_EQ(filesOf(data_), before);  // the refused programs wrote nothing

        s.keys("IC");
        addProduct(s, "A3");
        s.keys("Escape");
        ASSERT_TRUE(s.waitFor("MAIN MENU")) << s.text();
        s.keys("Escape");
        ASSERT_TRUE(waitForFile(root_ / "exit1")) << s.text();
        EXPECT_EQ(readFile(root_ / "exit1"), "EXIT=0\n");
    }
    // Once the first has ended the directory is free, and all its records are there.
    const std::string check = runIn(data_, "--check");
    EXPECT_NE(check.find("QTPROD.DAT / QTPROD.K01\n  3 records,"), std::string::npos) << check;
    EXPECT_NE(check.find("no faults found\nrc=0\n"), std::string::npos) << check;
}

// The kernel drops the lock of a killed program: the next start is not blocked.
TEST_F(OneProgram, AKilledProgramLeavesNoLockBehind) {
    Session s(data_, root_ / "exit1");
    ASSERT_TRUE(s.waitFor("Press ENTER to continue...")) << s.text();
    const long pid = holder();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
    ASSERT_TRUE(waitForFile(root_ / "exit1")) << s.text();
    EXPECT_EQ(readFile(root_ / "exit1"), "EXIT=137\n");
    const std::string check = runIn(data_, "--check");
    EXPECT_EQ(check.find("in use"), std::string::npos) << check;
    EXPECT_NE(check.find("\nrc="), std::string::npos) << check;
    EXPECT_EQ(check.find("rc=3"), std::string::npos) << check;
}

// A directory in place of the lock file is refused before anything starts, even with
// --no-lock: the program writes only into files of its own.
TEST_F(Walkthrough, AnUnlockableDirectoryIsReported) {
    fs::create_directory(data_ / "TALLIVORA.LCK");
    for (const char* options : {"--check", "--check --no-lock"}) {
        const std::string refused = runIn(data_, options);
        EXPECT_NE(refused.find("tallivora: " + fs::canonical(data_).string() +
                               "/TALLIVORA.LCK is a directory"),
                  std::string::npos)
            << refused;
        EXPECT_NE(refused.find("\nrc=1\n"), std::string::npos) << refused;
        EXPECT_EQ(refused.find("FAULT"), std::string::npos) << refused;  // the check did not run
    }
}

}  // namespace
