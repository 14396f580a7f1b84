// The browse tables driven through the headless screen on real files in a temporary
// directory.  The product table opens at window rows 2 to 24, columns 1 to 69 (a fresh screen
// remembers row 1, column 1), so its list rows are screen rows 6 to 23 and the bar covers
// columns 3 to 67.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../platform/pgstore/pg_server.h"
#include "data/dates.h"
#include "data/records.h"
#include "frame/procedures.h"
#include "platform/pgstore/pgstore.h"
#include "platform/screen/headless.h"
#include "platform/screen/screen.h"
#include "platform/store/files.h"

namespace tv {
namespace {

using screen::HeadlessBackend;
using screen::Shot;

// Where a table's list lies on the screen when the table is opened on a fresh screen.
struct ListView {
    int firstRow;  // screen row of list row 1
    int keyCol;    // first column of the key
    int keyWidth;
    int barCol;  // first column of the bar
    int barWidth;
    int locRow, locCol;  // the locator
};
constexpr ListView kProd{6, 4, 15, 3, 65, 3, 9};
constexpr ListView kCus{5, 5, 10, 4, 44, 3, 10};
constexpr ListView kCon{5, 4, 2, 3, 35, 3, 9};
constexpr ListView kQtn{5, 4, 10, 3, 54, 3, 9};

std::string trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The keys shown on the 18 list rows ("" for a blank row).
std::vector<std::string> keysShown(const Shot& s, const ListView& v = kProd) {
    std::vector<std::string> out;
    for (int i = 0; i < 18; ++i)
        out.push_back(trim(s.rowText(v.firstRow + i, v.keyCol, v.keyWidth)));
    return out;
}

// The list row the bar is on (its cells in the selected colour 07), 0 when none.
int barOn(const Shot& s, const ListView& v = kProd) {
    for (int i = 0; i < 18; ++i)
        if (s.attrAt(v.firstRow + i, v.barCol) == 0x07 &&
            s.attrAt(v.firstRow + i, v.barCol + v.barWidth - 1) == 0x07)
            return i + 1;
    return 0;
}

std::string prod(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "P%03d", i);
    return b;
}

// Product numbers first, first+1, ... for `count` rows, then blank rows.
std::vector<std::string> page(int first, int count = 18) {
    std::vector<std::string> out;
    for (int i = 0; i < 18; ++i) out.push_back(i < count ? prod(first + i) : "");
    return out;
}

// Names the cases of a parameterised test by their `name`.
struct CaseName {
    template <class P>
    std::string operator()(const ::testing::TestParamInfo<P>& p) const {
        return p.param.name;
    }
};
constexpr CaseName caseName;

class TableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (testing::recordsOnDatabase()) {
            TV_NEED_PG_SERVER(server);
            std::string why;
            auto backend = pgstore::connect(server->programDatabase(), why);
            ASSERT_TRUE(backend) << why;
            store::useBackend(std::move(backend));
        }
        char tmpl[] = "/tmp/tv-tables-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        store::setDirectory(dir_);
        store::setSync(false);
        for (FileId f : {FileId::QTP, FileId::QUO, FileId::QTN, FileId::CUS, FileId::CON})
            store::create(f);
        GLO = Globals{};
        for (FileId f : {FileId::QTP, FileId::QUO, FileId::QTN, FileId::CUS, FileId::CON})
            blankBuffer(f);
    }
    void TearDown() override {
        screen::setBackend(nullptr);
        store::closeAll();
        if (testing::recordsOnDatabase()) store::useBackend(nullptr);
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // Products P001 .. Pnnn, added in reverse order so that key order is not record order.
    void addProducts(int n) {
        for (int i = n; i >= 1; --i) {
            store::blankRec(FileId::QTP);
            QTP.NUMBER = prod(i);
            QTP.DESC = "Product " + std::to_string(i);
            QTP.UNIT = "EA";
            QTP.PRICE = i + 0.25;
            store::add(FileId::QTP);
            ASSERT_EQ(store::errCode(), 0);
        }
        store::blankRec(FileId::QTP);
    }

    // Runs `proc` with the keys of `script`; the screens are in hb().
    void run(void (*proc)(), const std::string& script) {
        hb_ = std::make_unique<HeadlessBackend>(script);
        screen::setBackend(hb_.get());
        proc();
    }
    // The screen at the end of `script` (recorded by a {Snap} appended to it).
    Shot shotAfter(void (*proc)(), const std::string& script) {
        run(proc, script + "{Snap}");
        EXPECT_EQ(hb_->snapshots(), 1u) << script;
        return hb_->snapshots() ? hb_->snapshot(0) : Shot{};
    }
    HeadlessBackend& hb() { return *hb_; }

    std::string dir_;
    std::unique_ptr<HeadlessBackend> hb_;
};

// ---- The screen ------------------------------------------------------------------------------

TEST_F(TableTest, ProductTableLayoutAndColours) {
    addProducts(3);
    const Shot s = shotAfter(PRODTABL, "");
    // Frame, heading and title (window rows 2 to 24, columns 1 to 69).
    EXPECT_EQ(s.charAt(2, 1), 0xC9);
    EXPECT_EQ(s.charAt(2, 69), 0xBB);
    EXPECT_EQ(s.charAt(5, 1), 0xCC);
    EXPECT_EQ(s.charAt(5, 69), 0xB9);
    EXPECT_EQ(s.charAt(24, 1), 0xC8);
    EXPECT_EQ(s.charAt(24, 69), 0xBC);
    EXPECT_EQ(s.charAt(15, 69), 0xBA);
    EXPECT_EQ(s.attrAt(2, 1), 0x30);
    EXPECT_EQ(s.rowText(3, 4, 4), "LOC:");
    EXPECT_EQ(s.attrAt(3, 4), 0x3E);
    EXPECT_EQ(s.rowText(3, 34, 12), "PRODUCT FILE");
    EXPECT_EQ(s.attrAt(3, 34), 0x3E);
    EXPECT_EQ(s.attrAt(3, 28), 0x3E);  // the title area
    EXPECT_EQ(s.attrAt(3, 26), 0x39);  // the window colour outside it
    EXPECT_EQ(s.attrAt(3, 9), 0x3F);   // the locator
    EXPECT_EQ(s.rowText(4, 4, 62),
              "NUMBER          DESCRIPTION                    UNIT      PRICE");
    EXPECT_EQ(s.attrAt(4, 4), 0x39);
    // The rows: number, description, unit and price through 7.2.
    EXPECT_EQ(s.rowText(6, 4, 63),
              "P001            Product 1                      EA         1.25 ");
    EXPECT_EQ(s.rowText(8, 56, 11), "      3.25 ");
    EXPECT_EQ(keysShown(s), page(1, 3));
    EXPECT_EQ(barOn(s), 1);
    EXPECT_EQ(s.attrAt(7, 3), 0x70);    // a row without the bar
    EXPECT_EQ(s.attrAt(23, 67), 0x70);  // a blank row keeps the list colour
    EXPECT_EQ(trim(s.rowText(10, 3, 65)), "");
    EXPECT_EQ(s.attrAt(7, 2), 0x39);  // between the frame and the list
    // The cursor waits on the locator.
    EXPECT_TRUE(s.cursorOn);
    EXPECT_EQ(s.cursorRow, 3);
    EXPECT_EQ(s.cursorCol, 9);
}

TEST_F(TableTest, EscLeavesAndUncoversTheScreen) {
    addProducts(3);
    run(PRODTABL, "{Esc}");
    EXPECT_EQ(hb().keysRead(), 1);
    EXPECT_EQ(trim(hb().rowText(6)), "");
    EXPECT_EQ(hb().attrAt(6, 3), 0x07);
    EXPECT_EQ(GLO.ACTION, 0);
}

// The other members: their titles, colours and one row, each opened on a fresh screen.
TEST_F(TableTest, OtherMembersLayout) {
    store::blankRec(FileId::CUS);
    CUS.CUSNO = "C1";
    CUS.CUSNAM = "Alpha Traders";
    store::add(FileId::CUS);
    store::blankRec(FileId::CON);
    CON.NUMBER = "01";
    CON.NAME = "Main Office";
    store::add(FileId::CON);
    store::blankRec(FileId::QTN);
    QTN.QTNO = "Q100";
    QTN.NAMDAT = dayNumber(1, 1, 1987);
    QTN.QTNAM = "Kitchen";
    store::add(FileId::QTN);

    struct Case {
        void (*proc)();
        ListView v;
        int titleCol;
        const char* title;
        int titleAttr, locLabelCol, locLabelAttr, locAttr, frameAttr;
        int lastCol;  // the window's right edge
        const char* row1;
        int row1Col;
    };
    const Case cases[] = {
        {CUSTABL, kCus, 23, "CUSTOMER NAMES", 0x5E, 5, 0x5E, 0x5F, 0x50, 50,
         "C1          Alpha Traders", 5},
        {COMPTABL, kCon, 14, "COMPANY NAMES", 0x4E, 4, 0x4B, 0x4F, 0x40, 39, "01 Main Office", 4},
        {QTNAMTABL, kQtn, 26, "QUOTE NAME (DESCRIPTIONS)", 0x3E, 4, 0x3E, 0x3F, 0x30, 58,
         "Q100         1/01/87  Kitchen", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const Shot s = shotAfter(c.proc, "");
        const std::string t = c.title;
        EXPECT_EQ(s.rowText(3, c.titleCol, static_cast<int>(t.size())), t);
        EXPECT_EQ(s.attrAt(3, c.titleCol), c.titleAttr);
        EXPECT_EQ(s.rowText(3, c.locLabelCol, 4), "LOC:");
        EXPECT_EQ(s.attrAt(3, c.locLabelCol), c.locLabelAttr);
        EXPECT_EQ(s.attrAt(3, c.v.locCol), c.locAttr);
        EXPECT_EQ(s.charAt(2, 1), 0xC9);
        EXPECT_EQ(s.charAt(2, c.lastCol), 0xBB);
        EXPECT_EQ(s.charAt(4, 1), 0xCC);  // the divider under row 2
        EXPECT_EQ(s.charAt(23, c.lastCol), 0xBC);
        EXPECT_EQ(s.attrAt(2, 1), c.frameAttr);
        EXPECT_EQ(s.attrAt(23, 1), c.frameAttr);
        EXPECT_EQ(s.rowText(5, c.row1Col, static_cast<int>(std::string(c.row1).size())), c.row1);
        EXPECT_EQ(barOn(s, c.v), 1);
        EXPECT_EQ(s.attrAt(6, c.v.barCol), 0x70);
    }
}

// The locator takes as many characters as the member's key field: two for companies.
TEST_F(TableTest, CompanyLocatorTakesTwoCharacters) {
    for (int i = 1; i <= 25; ++i) {
        store::blankRec(FileId::CON);
        char no[3];
        std::snprintf(no, sizeof no, "%02d", i);
        CON.NUMBER = no;
        CON.NAME = std::string("Company ") + no;
        store::add(FileId::CON);
    }
    const Shot s = shotAfter(COMPTABL, "123");
    EXPECT_EQ(s.rowText(3, kCon.locCol, 3), "12 ");  // the "3" is ignored
    EXPECT_EQ(s.cursorCol, kCon.locCol + 2);
    EXPECT_EQ(trim(s.rowText(kCon.firstRow, kCon.keyCol, 2)), "08");  // the last page
    EXPECT_EQ(barOn(s, kCon), 5);                                     // on "12"
}

// ---- Moving and paging -----------------------------------------------------------------------

struct MoveCase {
    const char* name;
    int records;
    const char* keys;
    int first;  // first product on the page
    int shown;  // rows showing a record
    int bar;
};

void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << c.name;
}

class TablePaging : public TableTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(TablePaging, PageAndBar) {
    const MoveCase& c = GetParam();
    addProducts(c.records);
    const Shot s = shotAfter(PRODTABL, c.keys);
    EXPECT_EQ(keysShown(s), page(c.first, c.shown));
    EXPECT_EQ(barOn(s), c.bar);
    // A page that shows fewer than 18 records has blank rows in the list colour.
    for (int i = c.shown; i < 18; ++i) {
        EXPECT_EQ(trim(s.rowText(kProd.firstRow + i, 3, 65)), "") << "row " << i + 1;
        EXPECT_EQ(s.attrAt(kProd.firstRow + i, 3), 0x70) << "row " << i + 1;
    }
}

const MoveCase kMoves[] = {
    {"Opens", 40, "", 1, 18, 1},
    {"DownWithinPage", 40, "{Down*5}", 1, 18, 6},
    {"DownOnRow18Scrolls", 40, "{Down*18}", 2, 18, 18},
    {"DownThreeTimesPastRow18", 40, "{Down*20}", 4, 18, 18},
    {"DownToTheLastRecord", 40, "{Down*45}", 23, 18, 18},
    {"UpOnRow1OfFirstPage", 40, "{Up}", 1, 18, 1},
    {"UpOnRow1ScrollsBack", 40, "{Down*20}{Up*17}{Up}", 3, 18, 1},
    {"UpToTheFirstRecord", 40, "{Down*20}{Up*25}", 1, 18, 1},
    {"PgDn", 40, "{PgDn}", 19, 18, 1},
    {"PgDnKeepsTheBarRow", 40, "{Down*4}{PgDn}", 19, 18, 5},
    {"PgDnShowsTheLastFullPage", 40, "{PgDn*2}", 23, 18, 1},
    {"PgDnOnTheLastPage", 40, "{PgDn*3}", 23, 18, 18},
    {"PgUpOnTheFirstPage", 40, "{Down*4}{PgUp}", 1, 18, 1},
    {"PgUpAfterPgDn", 40, "{PgDn}{PgUp}", 1, 18, 1},
    {"PgUpFromTheLastPage", 40, "{CtrlPgDn}{PgUp}", 5, 18, 18},
    {"PgUpNearTheStart", 40, "{Down*21}{PgUp}", 1, 18, 18},
    {"CtrlPgDn", 40, "{CtrlPgDn}", 23, 18, 18},
    {"CtrlPgUp", 40, "{CtrlPgDn}{Up*3}{CtrlPgUp}", 1, 18, 1},
    {"FewRecords", 5, "", 1, 5, 1},
    {"FewRecordsDownPastTheLast", 5, "{Down*5}", 1, 5, 1},
    {"FewRecordsUp", 5, "{Down*2}{Up*3}", 1, 5, 1},
    {"FewRecordsPgDn", 5, "{PgDn}", 1, 5, 5},
    {"FewRecordsPgUp", 5, "{Down*3}{PgUp}", 1, 5, 1},
    {"FewRecordsCtrlPgDn", 5, "{CtrlPgDn}", 1, 5, 5},
    {"OneRecord", 1, "{Down}{Up}{PgDn}{PgUp}", 1, 1, 1},
    {"Exactly18DownOnRow18", 18, "{Down*18}", 1, 18, 18},
    {"Exactly18PgDn", 18, "{PgDn}", 1, 18, 18},
    {"Exactly18CtrlPgDn", 18, "{CtrlPgDn}", 1, 18, 18},
    {"Exactly18UpOnRow1", 18, "{Up}", 1, 18, 1},
    {"Nineteen", 19, "{Down*19}", 2, 18, 18},
    {"NineteenPgDn", 19, "{PgDn}", 2, 18, 1},
};
INSTANTIATE_TEST_SUITE_P(Moves, TablePaging, ::testing::ValuesIn(kMoves), caseName);

// Moving by one record at the edge of the page scrolls the list by one line through the
// display's scrolling instead of redrawing the page.
TEST_F(TableTest, OneLineMovesScroll) {
    addProducts(40);
    run(PRODTABL, "{Down*18}{Snap}{Up*17}{Up}{Snap}{Up}{PgDn}{Snap}");
    ASSERT_EQ(hb().scrolls().size(), 2u);
    const auto& down = hb().scrolls()[0];
    EXPECT_EQ(down.top, 5);  // 0-based: screen row 6
    EXPECT_EQ(down.left, 2);
    EXPECT_EQ(down.rows, 18);
    EXPECT_EQ(down.cols, 65);
    EXPECT_EQ(down.count, 1);
    EXPECT_EQ(hb().scrolls()[1].count, -1);
    EXPECT_EQ(keysShown(hb().snapshot(0)), page(2));
    EXPECT_EQ(keysShown(hb().snapshot(1)), page(1));
    EXPECT_EQ(keysShown(hb().snapshot(2)), page(19));
    // The frame beside the list did not move.
    EXPECT_EQ(hb().snapshot(0).charAt(6, 1), 0xBA);
    EXPECT_EQ(hb().snapshot(0).charAt(23, 69), 0xBA);
}

// ---- The locator -----------------------------------------------------------------------------

struct LocateCase {
    const char* name;
    const char* keys;
    const char* locator;  // what the locator shows
    int first, bar;       // the page after it
};

void PrintTo(const LocateCase& c, std::ostream* os) {
    *os << c.name;
}

class TableLocator : public TableTest, public ::testing::WithParamInterface<LocateCase> {};

TEST_P(TableLocator, PageAndLocator) {
    const LocateCase& c = GetParam();
    addProducts(40);
    const Shot s = shotAfter(PRODTABL, c.keys);
    EXPECT_EQ(keysShown(s), page(c.first));
    EXPECT_EQ(barOn(s), c.bar);
    const std::string loc = c.locator;
    EXPECT_EQ(s.rowText(3, 9, 15), loc + std::string(15 - loc.size(), ' '));
    EXPECT_TRUE(s.cursorOn);
    EXPECT_EQ(s.cursorRow, 3);
    EXPECT_EQ(s.cursorCol, 9 + static_cast<int>(loc.size()));
}

const LocateCase kLocates[] = {
    {"Prefix", "P02", "P02", 20, 1},
    {"OnTheLastPage", "P03", "P03", 23, 8},
    {"IgnoresCase", "p03", "p03", 23, 8},
    {"BeyondTheLastKey", "Z", "Z", 23, 18},
    {"Exact", "P007", "P007", 7, 1},
    {"SixteenthCharacterIgnored", "P0300000000000XY", "P0300000000000X", 23, 9},
    // The Down between lets the search for "P03" run before the Backspace.
    {"BackspaceSearchesAgain", "P03{Down}{Backspace}", "P0", 1, 1},
    {"BackspaceToEmptyKeepsThePage", "Z{Up}{Backspace}", "", 23, 17},
    // Keys typed faster than the search are all taken first, and the search runs once for the
    // text they leave: "Z" is never searched.
    {"FastTypingSearchesOnce", "Z{Backspace}", "", 1, 1},
    {"NavigationKeyClearsIt", "P03{PgUp}", "", 5, 8},
    {"AfterMoving", "{PgDn}{Down*3}P01", "P01", 10, 1},
};
INSTANTIATE_TEST_SUITE_P(Locator, TableLocator, ::testing::ValuesIn(kLocates), caseName);

// Moving the bar within the page keeps the locator text; a key that ends the bar's field
// (Down on row 18) clears it.
TEST_F(TableTest, LocatorThenScroll) {
    addProducts(40);
    run(PRODTABL, "P010{Down*17}{Snap}{Down}{Snap}");
    EXPECT_EQ(keysShown(hb().snapshot(0)), page(10));
    EXPECT_EQ(barOn(hb().snapshot(0)), 18);
    EXPECT_EQ(trim(hb().snapshot(0).rowText(3, 9, 15)), "P010");
    EXPECT_EQ(keysShown(hb().snapshot(1)), page(11));
    EXPECT_EQ(barOn(hb().snapshot(1)), 18);
    EXPECT_EQ(trim(hb().snapshot(1).rowText(3, 9, 15)), "");
}

// ---- Lookup mode -----------------------------------------------------------------------------

struct LookupCase {
    const char* name;
    const char* start;  // the key value the caller leaves in the buffer
    const char* keys;
    int action;          // GLO.ACTION afterwards
    const char* picked;  // QTP.NUMBER afterwards
};

void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.name;
}

class TableLookup : public TableTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(TableLookup, Answer) {
    const LookupCase& c = GetParam();
    addProducts(40);
    QTP.NUMBER = c.start;
    GLO.ACTION = 4;
    run(PRODTABL, c.keys);
    EXPECT_EQ(GLO.ACTION, c.action);
    EXPECT_EQ(QTP.NUMBER.trimmed(), c.picked);
}

const LookupCase kLookups[] = {
    {"EnterAtOnce", "P020", "{Enter}", 0, "P020"},
    {"NotOnFile", "P0205", "{Enter}", 0, "P021"},
    {"BeyondTheLastKey", "ZZZ", "{Enter}", 0, "P040"},
    {"BlankKey", "", "{Enter}", 0, "P001"},
    {"SmallLetters", "p030", "{Enter}", 0, "P030"},
    {"MoveThenEnter", "P020", "{Down*2}{Enter}", 0, "P022"},
    {"ScrollThenEnter", "P020", "{Down*18}{Enter}", 0, "P038"},
    {"PgUpThenEnter", "P030", "{PgUp}{Enter}", 0, "P012"},
    {"LocateThenEnter", "P020", "P005{Enter}", 0, "P005"},
    {"AfterCancelledForms", "P020", "{CtrlEnter}{Esc}{Ins}{Esc}{Down*2}{Enter}", 0, "P022"},
    {"UpOnRow1AfterCancelledAdd", "P030", "{Up*7}{Up}{Ins}{Esc}{Down}{Enter}", 0, "P023"},
    // Leaving without a pick: the action stays 4 and the buffer holds the record looked up.
    {"Esc", "P020", "{Esc}", 4, "P020"},
    {"CtrlEsc", "P020", "{CtrlEsc}", 4, "P020"},
};
INSTANTIATE_TEST_SUITE_P(Lookup, TableLookup, ::testing::ValuesIn(kLookups), caseName);

// The lookup page starts at the record named, with the bar on it; on the last page the bar
// is on the record itself.
TEST_F(TableTest, LookupOpensOnTheRecord) {
    addProducts(40);
    QTP.NUMBER = "P030";
    GLO.ACTION = 4;
    const Shot s = shotAfter(PRODTABL, "");
    EXPECT_EQ(keysShown(s), page(23));
    EXPECT_EQ(barOn(s), 8);
}

// ---- The forms behind Ins, Enter and Del ----------------------------------------------------

// The product form: number, description, unit, cost, price, then it writes.
std::string productForm(const std::string& number, const std::string& desc, const char* price) {
    return number + "{Enter}" + desc + "{Enter}EA{Enter}{Enter}" + price + "{Enter}";
}

TEST_F(TableTest, EmptyFileOpensTheAddForm) {
    run(PRODTABL, "{Snap}{Esc}");
    const Shot& form = hb().snapshot(0);
    bool adding = false;
    for (int r = 1; r <= 25; ++r)
        adding |= form.rowText(r).find("Record will be Added") != std::string::npos;
    EXPECT_TRUE(adding);
    EXPECT_EQ(barOn(form), 0);      // no list under the form
    EXPECT_TRUE(hb().exhausted());  // Esc in the form closed the table as well
    EXPECT_EQ(GLO.ACTION, 1);
    EXPECT_EQ(store::keyCount(FileId::QTP), 0);
    EXPECT_EQ(trim(hb().rowText(3)), "");  // the table's window is gone
}

// Each member calls its own form: on an empty file it opens at once.
TEST_F(TableTest, EachMemberOpensItsForm) {
    const std::pair<void (*)(), const char*> members[] = {
        {PRODTABL, "PRODUCT RECORD"},
        {CUSTABL, "CUSTOMER RECORD"},
        {COMPTABL, "COMPANY NAME AND QUOTE DESCRIPTIONS"},
        {QTNAMTABL, "QUOTE DESCRIPTION RECORD"},
    };
    for (const auto& [proc, title] : members) {
        SCOPED_TRACE(title);
        GLO.ACTION = 0;
        run(proc, "{Snap}{Esc}");
        bool shown = false;
        for (int r = 1; r <= 25; ++r)
            shown |= hb().snapshot(0).rowText(r).find(title) != std::string::npos;
        EXPECT_TRUE(shown);
        EXPECT_TRUE(hb().exhausted());
    }
}

// A form opens just below the highlighted row when it fits there, otherwise just above it,
// otherwise centred; across, it is centred (the bar leaves no room beside it).
TEST_F(TableTest, FormsOpenByTheBar) {
    addProducts(25);
    for (int i = 1; i <= 25; ++i) {
        store::blankRec(FileId::CUS);
        CUS.CUSNO = prod(i);
        CUS.LABELS = "Y";
        store::add(FileId::CUS);
    }
    store::blankRec(FileId::CUS);
    const struct {
        void (*table)();
        int barRow;
        int top;  // the form's first screen row
        int left, rows, cols;
    } cases[] = {
        // The product table's list is on screen rows 6 to 23; the form has 10 rows.
        {PRODTABL, 1, 7, 19, 10, 43},
        {PRODTABL, 10, 16, 19, 10, 43},  // bar on row 15: the form ends on row 25
        {PRODTABL, 11, 6, 19, 10, 43},   // bar on row 16: above it
        {PRODTABL, 18, 13, 19, 10, 43},
        // The customer table's list is on rows 5 to 22; the form has 14 rows.
        {CUSTABL, 1, 6, 15, 14, 52},
        {CUSTABL, 7, 12, 15, 14, 52},
        {CUSTABL, 8, 6, 15, 14, 52},  // neither below nor above: centred
        {CUSTABL, 10, 6, 15, 14, 52},
        {CUSTABL, 11, 1, 15, 14, 52},
        {CUSTABL, 18, 8, 15, 14, 52},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.table == PRODTABL ? "products" : "customers")
                                          << ", bar row " << c.barRow);
        const Shot s = shotAfter(c.table, "{Down*" + std::to_string(c.barRow - 1) + "}{Enter}");
        EXPECT_EQ(s.charAt(c.top, c.left), 0xC9) << s.text();
        EXPECT_EQ(s.charAt(c.top + c.rows - 1, c.left + c.cols - 1), 0xBC) << s.text();
    }
}

// A lookup on an empty file: the record added in the add form is picked by the next Enter.
TEST_F(TableTest, EmptyFileLookupPicksTheRecordAdded) {
    GLO.ACTION = 4;
    run(PRODTABL, productForm("p002", "Second", "4") + "{Enter}");
    EXPECT_EQ(GLO.ACTION, 0);
    EXPECT_EQ(QTP.NUMBER.trimmed(), "P002");
    EXPECT_TRUE(hb().exhausted());
}

TEST_F(TableTest, EmptyFileAddThenBrowse) {
    const Shot s = shotAfter(PRODTABL, productForm("p002", "Second", "4"));
    EXPECT_EQ(keysShown(s), page(2, 1));
    EXPECT_EQ(barOn(s), 1);
    EXPECT_EQ(s.rowText(6, 56, 11), "      4.00 ");
}

struct FormCase {
    const char* name;
    const char* keys;
    std::vector<std::string> page;  // the keys on the list afterwards
    int bar;
    // When set, `keys` end by opening a form (Enter or Del): the product it shows; the form
    // is then left with Esc before the page is compared.
    const char* formShows = nullptr;
};

void PrintTo(const FormCase& c, std::ostream* os) {
    *os << c.name;
}

class TableForms : public TableTest, public ::testing::WithParamInterface<FormCase> {};

// The product number in an open product form ("" when no form shows).
std::string formNumber(const Shot& s) {
    for (int r = 1; r <= 25; ++r) {
        const std::size_t at = s.rowText(r).find("No.");
        if (at != std::string::npos) return trim(s.rowText(r, static_cast<int>(at) + 8, 15));
    }
    return "";
}

TEST_P(TableForms, PageAfterTheForm) {
    const FormCase& c = GetParam();
    addProducts(40);
    if (c.formShows) {
        run(PRODTABL, std::string(c.keys) + "{Snap}{Esc}{Snap}");
        ASSERT_EQ(hb().snapshots(), 2u);
        EXPECT_EQ(formNumber(hb().snapshot(0)), c.formShows);
        EXPECT_EQ(keysShown(hb().snapshot(1)), c.page);
        EXPECT_EQ(barOn(hb().snapshot(1)), c.bar);
        return;
    }
    const Shot s = shotAfter(PRODTABL, c.keys);
    EXPECT_EQ(keysShown(s), c.page);
    EXPECT_EQ(barOn(s), c.bar);
}

std::vector<std::string> with(std::vector<std::string> v, int row, const std::string& key) {
    v.insert(v.begin() + (row - 1), key);
    v.pop_back();
    return v;
}
// The page from `first` on with the product at `row` of it gone.
std::vector<std::string> without(int first, int row) {
    std::vector<std::string> v;
    for (int i = 0; i < 19; ++i) v.push_back(prod(first + i));
    v.erase(v.begin() + (row - 1));
    return v;
}

const FormCase kForms[] = {
    // An added record starts the page, or shows on the last page.
    {"AddInTheMiddle", "{Ins}P0105{Enter}Added{Enter}EA{Enter}{Enter}3{Enter}",
     with(page(11), 1, "P0105"), 1},
    {"AddAfterTheLast", "{Ins}Z1{Enter}Added{Enter}EA{Enter}{Enter}3{Enter}",
     with(page(24, 17), 18, "Z1"), 18},
    // A changed record starts the page; its new key moves it.
    {"ChangeDescription", "{Down*3}{Enter}{Enter}{CtrlHome}Changed{CtrlEnter}", page(4), 1},
    {"ChangeKey",
     "{Down*3}{Enter}{CtrlHome}P0305{CtrlEnter}",
     {"P024", "P025", "P026", "P027", "P028", "P029", "P030", "P0305", "P031", "P032", "P033",
      "P034", "P035", "P036", "P037", "P038", "P039", "P040"},
     8},
    // A cancelled form leaves the page as it was; the next scroll still reads the right record.
    {"ChangeCancelled", "{Down*3}{Enter}{Esc}{Down*14}{Down}", page(2), 18},
    {"AddCancelled", "{Ins}{Esc}{Down*17}{Down}", page(2), 18},
    {"AddCancelledAfterDuplicate", "{Ins}P030{Enter}{Esc}{Down*17}{Down}", page(2), 18},
    {"ChangeCancelledAfterDuplicate", "{Down*2}{Enter}{CtrlHome}P030{Enter}{Esc}{Down*15}{Down}",
     page(2), 18},
    // A deletion keeps the bar's row; the page closes up.
    {"Delete", "{Down*4}{Del}{Enter}", without(1, 5), 5},
    {"DeleteOnTheLastPage", "{CtrlPgDn}{Del}{Enter}", page(22), 18},
    {"DeleteCancelled", "{Down*4}{Del}{Esc}{Down*13}{Down}", page(2), 18},
    {"DeleteThenScroll", "{Down*4}{Del}{Enter}{Down*13}{Down}", without(2, 4), 18},
    // Cancelled forms after other actions: the next form still opens on the highlighted row.
    {"ChangeEscAddEscThenDelete", "{Enter}{Esc}{Ins}{Esc}{Down*3}{Del}", page(1), 4, "P004"},
    {"UpOnRow1AddEscThenChange", "{Down*20}{Up*17}{Up}{Ins}{Esc}{Down*5}{Enter}", page(3), 6,
     "P008"},
    {"DeleteEscAddEscThenChange", "{Down*4}{Del}{Esc}{Ins}{Esc}{Down}{Enter}", page(1), 6, "P006"},
    {"PgUpOnFirstPageAddEscThenDelete", "{Enter}{Esc}{PgUp}{Ins}{Esc}{Down*2}{Del}", page(1), 3,
     "P003"},
    {"PgUpAfterPgDnAddEscThenChange", "{PgDn}{Enter}{Esc}{PgUp}{Ins}{Esc}{Down}{Enter}", page(1), 2,
     "P002"},
    {"LocatorChangeEscAddEscThenChange", "P010{Enter}{Esc}{Ins}{Esc}{Down}{Enter}", page(10), 2,
     "P011"},
    {"DuplicateInChangeEscAddEscThenDelete",
     "{Down*2}{Enter}{CtrlHome}P030{Enter}{Esc}{Ins}{Esc}{Down*3}{Del}", page(1), 6, "P006"},
    {"DuplicateInAddEscThenChange", "{Ins}P030{Enter}{Esc}{Down*7}{Enter}", page(1), 8, "P008"},
    {"ScrollChangeEscAddEscThenDelete", "{Down*18}{Enter}{Esc}{Ins}{Esc}{Up*17}{Del}", page(2), 1,
     "P002"},
};
INSTANTIATE_TEST_SUITE_P(Forms, TableForms, ::testing::ValuesIn(kForms), caseName);

// In lookup mode Ctrl-Enter opens the change form instead of answering; Enter then answers.
TEST_F(TableTest, LookupCtrlEnterOpensTheChangeForm) {
    addProducts(5);
    QTP.NUMBER = "P003";
    GLO.ACTION = 4;
    run(PRODTABL, "{CtrlEnter}{Snap}{Esc}{Snap}{Enter}");
    const Shot& form = hb().snapshot(0);
    bool formShown = false;
    for (int r = 1; r <= 25; ++r)
        formShown |= form.rowText(r).find("Record will be Changed") != std::string::npos;
    EXPECT_TRUE(formShown);
    EXPECT_EQ(keysShown(hb().snapshot(1)), page(1, 5));
    EXPECT_EQ(barOn(hb().snapshot(1)), 3);
    EXPECT_EQ(GLO.ACTION, 0);
    EXPECT_EQ(QTP.NUMBER.trimmed(), "P003");
}

// Deleting the last record leaves an empty file: the add form opens at once, and leaving it
// closes the table.
TEST_F(TableTest, DeletingTheLastRecordOpensTheAddForm) {
    addProducts(1);
    run(PRODTABL, "{Del}{Enter}{Snap}{Esc}");
    EXPECT_EQ(store::keyCount(FileId::QTP), 0);
    bool adding = false;
    for (int r = 1; r <= 25; ++r)
        adding |= hb().snapshot(0).rowText(r).find("Record will be Added") != std::string::npos;
    EXPECT_TRUE(adding);
    EXPECT_TRUE(hb().exhausted());
}

// The quote header form looks customers up through the customer table: Enter there answers
// with the highlighted customer.
TEST_F(TableTest, CustomerLookup) {
    for (const char* no : {"A10", "B20", "C30"}) {
        store::blankRec(FileId::CUS);
        CUS.CUSNO = no;
        CUS.CUSNAM = std::string("Customer ") + no;
        store::add(FileId::CUS);
    }
    CUS.CUSNO = "B";
    GLO.ACTION = 4;
    run(CUSTABL, "{Snap}{Down}{Enter}");
    EXPECT_EQ(keysShown(hb().snapshot(0), kCus),
              (std::vector<std::string>{"A10", "B20", "C30", "", "", "", "", "", "", "", "", "", "",
                                        "", "", "", "", ""}));
    EXPECT_EQ(barOn(hb().snapshot(0), kCus), 2);
    EXPECT_EQ(GLO.ACTION, 0);
    EXPECT_EQ(CUS.CUSNO.trimmed(), "C30");
    EXPECT_EQ(CUS.CUSNAM.trimmed(), "Customer C30");
}

}  // namespace
}  // namespace tv
