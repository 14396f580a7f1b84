// Start-up, the title and the two menus, driven through the headless display.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/menus.h"
#include "app/program.h"
#include "app_fixture.h"
#include "frame/procedures.h"
#include "platform/exit.h"
#include "platform/printer/printer.h"
#include "platform/screen/screen.h"
#include "platform/store/files.h"

namespace tv::testing {
namespace {

namespace fs = std::filesystem;

const char* const kFiles[] = {"QTPROD.DAT",  "QTPROD.K01", "QUOTES.DAT", "QUOTES.K01",
                              "QTNAMS.DAT",  "QTNAMS.K01", "QTCUST.DAT", "QTCUST.K01",
                              "QTCONAM.DAT", "QTCONAM.K01"};

class StartUp : public AppTest {
  protected:
    StartUp() { createFiles_ = false; }
    // The data folder's own start-up: its files made, found and left standing.
    void SetUp() override {
        if (onDatabase()) GTEST_SKIP() << "the data folder's files";
        AppTest::SetUp();
    }
    bool exists(const char* name) const { return fs::exists(fs::path(dir_) / name); }
    // A start of the program that leaves the title and the main menu at once.
    void start() {
        store::closeAll();
        run(mainProgram, "{CtrlEsc}{CtrlEsc}");
    }
};

TEST_F(StartUp, FirstStartCreatesEveryFileEmpty) {
    for (const char* f : kFiles) ASSERT_FALSE(exists(f)) << f;
    start();
    for (const char* f : kFiles) EXPECT_TRUE(exists(f)) << f;
    for (FileId f : {FileId::QTP, FileId::QUO, FileId::QTN, FileId::CUS, FileId::CON})
        EXPECT_EQ(count(f), 0);
}

TEST_F(StartUp, LaterStartsKeepTheRecordsAndCreateOnlyWhatIsMissing) {
    start();
    QTP.NUMBER = "P1";
    store::add(FileId::QTP);
    CUS.CUSNO = "C1";
    store::add(FileId::CUS);
    start();
    EXPECT_EQ(count(FileId::QTP), 1);
    EXPECT_EQ(count(FileId::CUS), 1);

    store::closeAll();
    fs::remove(fs::path(dir_) / "QTCUST.DAT");
    fs::remove(fs::path(dir_) / "QTCUST.K01");
    start();
    EXPECT_TRUE(exists("QTCUST.K01"));
    EXPECT_EQ(count(FileId::CUS), 0);
    EXPECT_EQ(count(FileId::QTP), 1);
}

// A missing key file is not a missing file: the program does not create the file again over
// its records (the first use of the file reports it).
TEST_F(StartUp, OtherOpenFailuresAreLeftStanding) {
    start();
    QTP.NUMBER = "P1";
    store::add(FileId::QTP);
    store::closeAll();
    fs::remove(fs::path(dir_) / "QTPROD.K01");
    start();
    EXPECT_FALSE(exists("QTPROD.K01"));
    EXPECT_GT(fs::file_size(fs::path(dir_) / "QTPROD.DAT"), 0u);
}

class Screens : public AppTest {};

TEST_F(Screens, TitleOverTheMainMenuThenTheMenu) {
    // Whatever the screen showed before, the program starts on a cleared screen.
    auto& hb = run(
        [] {
            FORCECOLOURS(15, 4);
            CLEARAREA();
            FORCECOLOURS();
            mainProgram();
        },
        "{Snap}{Enter}{Snap}");
    const screen::Shot& title = hb.snapshot(0);
    // The frame: rows 2 to 24, columns 2 to 79, in 10.
    EXPECT_EQ(title.charAt(2, 2), 0xC9);
    EXPECT_EQ(title.charAt(2, 79), 0xBB);
    EXPECT_EQ(title.charAt(13, 2), 0xBA);
    EXPECT_EQ(title.charAt(24, 79), 0xBC);
    EXPECT_EQ(title.attrAt(2, 2), 0x10);
    // The name blinks between two rows of blocks.
    EXPECT_EQ(title.rowText(5, 26, 31), "* * *  T A L L I V O R A  * * *");
    EXPECT_EQ(title.attrAt(5, 26), 0x9E);
    EXPECT_EQ(title.rowText(4, 21, 41), std::string(41, '\xDB'));
    EXPECT_EQ(title.rowText(5, 21, 2), "\xDB\xDB");
    EXPECT_EQ(title.rowText(5, 60, 2), "\xDB\xDB");
    EXPECT_EQ(title.attrAt(5, 21), 0x1E);
    EXPECT_EQ(title.rowText(6, 21, 41), std::string(41, '\xDB'));
    EXPECT_EQ(title.rowText(7, 31, 21), "PRICE QUOTING PROGRAM");
    EXPECT_EQ(title.rowText(9, 36, 11), "Version 1.1");
    EXPECT_EQ(title.rowText(22, 28, 26), "Press ENTER to continue...");
    EXPECT_EQ(title.attrAt(22, 28), 0x1E);
    // Outside the window the screen is cleared in light grey on black.
    EXPECT_EQ(title.rowText(1), std::string(80, ' '));
    EXPECT_EQ(title.attrAt(25, 80), 0x07);

    const screen::Shot& menu = hb.snapshot(1);
    EXPECT_EQ(menu.charAt(2, 2), ' ');  // the title is gone
    EXPECT_EQ(menu.charAt(6, 19), 0xC9);
    EXPECT_EQ(menu.charAt(8, 19), 0xCC);
    EXPECT_EQ(menu.charAt(8, 62), 0xB9);
    EXPECT_EQ(menu.charAt(21, 62), 0xBC);
    EXPECT_EQ(menu.attrAt(6, 19), 0x1B);
    EXPECT_EQ(menu.rowText(7, 30, 23), "* * *  MAIN MENU  * * *");
    EXPECT_EQ(menu.attrAt(7, 30), 0x1E);
    const char* const items[] = {
        " A. Price Quotes   ", " B. Cost Estimates ", " C. Reports        ", " D. Quote Names    ",
        " E. Product File   ", " F. Customer File  ", " G. Company File   ", " H. Exit           "};
    const int rows[] = {10, 11, 12, 14, 15, 16, 17, 19};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(menu.rowText(rows[i], 32, 19), items[i]);
        EXPECT_EQ(menu.attrAt(rows[i], 32), i == 0 ? 0x07 : 0x70) << items[i];
    }
    EXPECT_EQ(menu.rowText(13, 21, 40), std::string(40, ' '));  // the gaps between groups
    EXPECT_EQ(menu.attrAt(13, 21), 0x70);
}

TEST_F(Screens, TitleLeavesOnEnterEscCtrlEscAndCtrlEnter) {
    const struct {
        const char* keys;
        int action;  // GLO.ACTION after: 0 when left through the field after the reply
    } cases[] = {
        {"{Enter}", 0}, {"x{Enter}", 0}, {"{CtrlEnter}", 0}, {"{Esc}", 7}, {"{CtrlEsc}", 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        GLO.ACTION = 7;
        auto& hb = run(TITLE, std::string(c.keys) + "{Snap}");
        EXPECT_EQ(hb.snapshots(), 0u);  // left without reading another key
        EXPECT_EQ(GLO.ACTION, c.action);
    }
}

// The row of each main menu item on the screen; items start at column 32.
int mainRow(char letter) {
    const int rows[] = {10, 11, 12, 14, 15, 16, 17, 19};
    return rows[letter - 'A'];
}
bool highlighted(const screen::Shot& s, int row, int col) {
    return s.attrAt(row, col) == 0x07;
}

TEST_F(Screens, LettersMoveTheHighlightWithoutChoosing) {
    auto& hb = run(MAIN_MENU, "{Enter}e{Snap}G{Snap}z{Snap}");
    EXPECT_TRUE(highlighted(hb.snapshot(0), mainRow('E'), 32));
    EXPECT_FALSE(highlighted(hb.snapshot(0), mainRow('A'), 32));
    EXPECT_TRUE(highlighted(hb.snapshot(1), mainRow('G'), 32));
    EXPECT_EQ(hb.beeps(), 1);  // no item begins with z; the highlight stays
    EXPECT_TRUE(highlighted(hb.snapshot(2), mainRow('G'), 32));
}

TEST_F(Screens, TheMenuWrapsBetweenFirstAndLastItem) {
    auto& hb = run(MAIN_MENU, "{Enter}h{Down}{Snap}{Up}{Snap}");
    EXPECT_TRUE(highlighted(hb.snapshot(0), mainRow('A'), 32));
    EXPECT_TRUE(highlighted(hb.snapshot(1), mainRow('H'), 32));
    EXPECT_EQ(hb.beeps(), 0);
}

TEST_F(Screens, CtrlEnterKeepsTheMenuActive) {
    auto& hb = run(MAIN_MENU, "{Enter}{CtrlEnter}f{Snap}");
    ASSERT_EQ(hb.snapshots(), 1u);
    EXPECT_TRUE(highlighted(hb.snapshot(0), mainRow('F'), 32));
    EXPECT_EQ(hb.beeps(), 0);
}

TEST_F(Screens, EscCtrlEscAndExitLeaveTheMainMenu) {
    for (const char* keys : {"{Esc}", "{CtrlEsc}", "h{Enter}", "H{Enter}"}) {
        SCOPED_TRACE(keys);
        auto& hb = run(MAIN_MENU, std::string("{Enter}") + keys + "{Snap}");
        EXPECT_EQ(hb.snapshots(), 0u);
    }
}

TEST_F(Screens, ReportsMenuOverTheMainMenu) {
    auto& hb = run(MAIN_MENU,
                   "{Enter}c{Enter}{Snap}"    // opened by C
                   "a{Enter}{Esc}{Snap}"      // A: the quote table, left at once
                   "a{Up}{Snap}{Down}{Snap}"  // wraps between A and J
                   "j{Enter}{Snap}"           // J returns to the main menu
                   "c{Enter}{Esc}{Snap}");    // so does Esc
    const screen::Shot& rep = hb.snapshot(0);
    // Opened from " C. Reports        " it stands at rows 4 to 21, columns 22 to 59.
    EXPECT_EQ(rep.charAt(4, 22), 0xC9);
    EXPECT_EQ(rep.charAt(21, 59), 0xBC);
    EXPECT_EQ(rep.charAt(6, 22), 0xCC);
    EXPECT_EQ(rep.attrAt(4, 22), 0x50);
    EXPECT_EQ(rep.rowText(5, 30, 22), "***  REPORTS MENU  ***");
    EXPECT_EQ(rep.attrAt(5, 30), 0x5E);
    const char* const items[] = {" A. Print Quote       ", " B. Print Estimate    ",
                                 " C. Price List        ", " D. Customer Contacts ",
                                 " E. Customer Labels   ", " F. Quote Names       ",
                                 " G. Products          ", " H. Customers         ",
                                 " I. Company Data      ", " J. Exit              "};
    const int rows[] = {8, 9, 10, 11, 12, 14, 15, 16, 17, 19};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(rep.rowText(rows[i], 30, 22), items[i]);
        EXPECT_EQ(rep.attrAt(rows[i], 30), i == 0 ? 0x07 : 0x70) << items[i];
    }
    EXPECT_EQ(hb.beeps(), 0);
    EXPECT_EQ(hb.snapshot(1).rowText(5, 30, 22), "***  REPORTS MENU  ***");
    EXPECT_TRUE(highlighted(hb.snapshot(2), 19, 30));
    EXPECT_TRUE(highlighted(hb.snapshot(3), 8, 30));
    for (std::size_t i : {4u, 5u}) {
        const screen::Shot& s = hb.snapshot(i);
        EXPECT_EQ(s.charAt(4, 22), ' ') << i;  // the reports menu is gone
        EXPECT_EQ(s.rowText(7, 30, 23), "* * *  MAIN MENU  * * *");
    }
}

// D to G open the tables; on an empty file a table opens its add form at once, and leaving
// the form leaves the table.  Each window comes out by the item or the rows under it: the
// table centred (its top-left corner shows beside the form), the form just below the empty
// list and centred across.
TEST_F(Screens, MaintenanceItemsOpenTheirTables) {
    const struct {
        const char* letter;
        const char* form;
        int tableLeft;  // the table's top-left corner is at row 2; 0: the form covers it
        int formTop, formLeft, formBottom, formRight;
    } cases[] = {{"d", "QUOTE DESCRIPTION RECORD", 12, 6, 16, 17, 64},
                 {"e", "PRODUCT RECORD", 6, 7, 19, 16, 61},
                 {"f", "CUSTOMER RECORD", 16, 6, 15, 19, 66},
                 {"g", "COMPANY NAME AND QUOTE DESCRIPTIONS", 0, 1, 1, 24, 80}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letter);
        auto& hb = run(MAIN_MENU, std::string("{Enter}") + c.letter + "{Enter}{Snap}{Esc}{Snap}");
        ASSERT_EQ(hb.snapshots(), 2u);
        const screen::Shot& s = hb.snapshot(0);
        EXPECT_NE(find(s, c.form).first, 0);
        if (c.tableLeft) {
            EXPECT_EQ(s.charAt(2, c.tableLeft), 0xC9) << s.text();
        }
        EXPECT_EQ(s.charAt(c.formTop, c.formLeft), 0xC9) << s.text();
        EXPECT_EQ(s.charAt(c.formBottom, c.formRight), 0xBC) << s.text();
        EXPECT_EQ(find(hb.snapshot(1), c.form).first, 0);
        EXPECT_EQ(hb.snapshot(1).rowText(7, 30, 23), "* * *  MAIN MENU  * * *");
    }
}

// The shutdown routine: each step says on standard error that it ran.
struct TellingDevice : printer::Device {
    printer::WriteResult write(std::string_view) override { return {printer::Fault::OffLine}; }
    void cancel() override { std::fprintf(stderr, "job cancelled\n"); }
};
struct TellingDisplay : screen::HeadlessBackend {
    using HeadlessBackend::HeadlessBackend;
    void shutdown() override { std::fprintf(stderr, "display given back\n"); }
};

// The live-record count in a data file's header; while the file is open the header's changes
// stay in the journal, closing the file writes them.
std::uint32_t liveRecordsInHeader(const std::string& dataFile) {
    unsigned char b[4] = {};
    if (std::FILE* f = std::fopen(dataFile.c_str(), "rb")) {
        if (std::fseek(f, 68, SEEK_SET) != 0 || std::fread(b, 1, 4, f) != 4) b[0] = 0xFF;
        std::fclose(f);
    }
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// Abort at the printer-not-ready prompt, in the middle of a job, ends the program through the
// shutdown routine with status 3.
void abortAPrintJob() {
    CREATE(QTP);
    BLANKREC(QTP);
    QTP.NUMBER = "P1";
    ADD(QTP);
    TellingDisplay display("");
    screen::setBackend(&display);
    TellingDevice device;
    printer::setDevice(&device);
    printer::setNotReadyHandler([](printer::Fault) { return printer::Answer::Abort; });
    setShutdownRoutine(shutdownProgram);
    printer::beginJob("PRICE LIST", 66);
    printer::write("x");
    std::exit(0);  // not reached
}

TEST_F(StartUp, PrintAbortEndsThroughTheShutdownRoutine) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child works in this test's directory
    EXPECT_EXIT(abortAPrintJob(), ::testing::ExitedWithCode(kExitPrintAborted),
                "job cancelled\ndisplay given back");
    EXPECT_EQ(liveRecordsInHeader(dir_ + "/QTPROD.DAT"), 1u);
}

}  // namespace
}  // namespace tv::testing
