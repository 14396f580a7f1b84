// The listings and the labels, each as the exact characters the printer receives, on the real
// store with a fixed date.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/menus.h"
#include "app_fixture.h"
#include "data/dates.h"
#include "frame/procedures.h"
#include "platform/printer/printer.h"
#include "platform/report/report.h"
#include "platform/store/files.h"
#include "printed.h"

namespace tv::testing {
namespace {

// The last page's footer after `bodyLines` of a page of `pageLength`: 2 empty lines.
std::string lastFooter(int pageLength, int bodyLines) {
    // The fill makes every listing page 66 lines: the price list has 6 header lines, room for 58
    // body lines and this 2-line footer. With 3 products printed, 58 - 3 = 55 line feeds come
    // first, and 6 + 3 + 55 + 2 = 66. Passing more body lines than the page length would wrap
    // round in the cast to an unsigned size.
    return "\r" + std::string(static_cast<std::size_t>(pageLength - bodyLines), '\n') +
           group({"", ""});
}

// The clock handed to the report code is a plain function without arguments, so the day it returns
// and its call count are kept at file scope. They outlive a test, which is why SetUp sets them
// again.
std::int32_t g_day = 0;
// A g_dayChangesAfter of 0 means the day never changes.
int g_clockCalls = 0, g_dayChangesAfter = 0;
// Returns g_day for the first g_dayChangesAfter calls and the following day from then on: with 10,
// the eleventh call is the first to see the new date.
std::int32_t fixedClock() {
    ++g_clockCalls;
    return g_dayChangesAfter > 0 && g_clockCalls > g_dayChangesAfter ? g_day + 1 : g_day;
}

// Runs each listing against the real store, with a capturing printer device and a settable clock
// in place of the real ones. Tests fill the global record buffers through the helpers below, run a
// listing procedure and compare the characters the device collected.
class Listing : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        printer::setDevice(&dev);
        // This day is the 12/20/26 in every expected header.
        g_day = dayNumber(12, 20, 2026);
        g_clockCalls = g_dayChangesAfter = 0;
        report::setClock(fixedClock);
    }
    void TearDown() override {
        // The clock and device are taken out before the base class tears down; dev is a member of
        // this fixture, so a device pointer left behind would dangle in the next test.
        report::setClock(nullptr);
        printer::setDevice(nullptr);
        AppTest::TearDown();
    }
    // Runs a listing; it must be one job of 66-line pages.
    std::string print(void (*proc)(), const char* name) {
        // The checks below count jobs over the life of dev, so a test can call print once only;
        // tests that run a listing twice call the procedure directly.
        proc();
        EXPECT_EQ(dev.jobs.size(), 1u);
        EXPECT_EQ(dev.ended, 1);
        // EXPECT does not stop the function, so without this return an empty job list would reach
        // the back() calls below.
        if (dev.jobs.empty()) return {};
        EXPECT_EQ(dev.names.back(), name);
        // Labels count as pages of 6 lines, all the other listings as pages of 66; the total of
        // line feeds must then be a whole number of pages, or the next job would start part-way
        // down the paper.
        EXPECT_EQ(dev.linesPerPage.back(), std::string(name) == "PRNTLABLS" ? 6 : 66);
        EXPECT_EQ(lineFeeds(dev.jobs.back()) % dev.linesPerPage.back(), 0);
        return dev.jobs.back();
    }
    static void product(const char* no, const char* desc, const char* unit, double cost,
                        double price) {
        // store::add is given only the file, and the record comes from its global buffer. Blanking
        // it first keeps fields of the record before from leaking into this one.
        blankBuffer(FileId::QTP);
        QTP.NUMBER = no, QTP.DESC = desc, QTP.UNIT = unit, QTP.COST = cost, QTP.PRICE = price;
        store::add(FileId::QTP);
    }
    // The phone number is 64 bits wide because ten digits such as 5551234567 do not fit in 32. A
    // value of 0 prints as (000)000-0000.
    static void customer(const char* no, const char* name, std::int64_t phone,
                         const char* labels = "N") {
        blankBuffer(FileId::CUS);
        CUS.CUSNO = no, CUS.CUSNAM = name, CUS.CUSPHON.value = phone, CUS.LABELS = labels;
        // Address and contact are built from the name, so a line printed from the wrong customer
        // shows up in the comparison.
        CUS.CUSADR1 = std::string(name) + " Street 1";
        CUS.CUSADR2 = "Suite 2";
        CUS.CUSCITY = "Springfield, IL 62701";
        CUS.CUSCONTACT = std::string("Contact of ") + name;
        store::add(FileId::CUS);
    }
    printer::CaptureDevice dev;
};

// Starting in column 2, the rule ends in column 78.
const std::string kEquals77 = std::string(77, '=');

// The products are added as B200, A100, C300 and must print in number order. The prices try the
// column's limits: 1234567.891 is rounded to 1234567.89 and fills all ten positions before the
// sign, and -3 prints with its minus behind it, as 3.00-.
TEST_F(Listing, PriceListInProductNumberOrder) {
    product("B200", "Bolt\x1b[2J, galvanised", "BOX", 1, 1234567.891);
    product("A100", "Anchor plate", "EA", 2, 12.5);
    product("C300", "Cable tie", "", 0, -3);
    const std::string header =
        group({"", "", at(78, {{33, "* * *  PRICE LIST  * * *"}, {71, "12/20/26"}}), "",
               at(78, {{11, "NUMBER"}, {29, "DESCRIPTION"}, {62, "UNIT"}, {74, "PRICE"}}),
               at(78, {{2, kEquals77}})});
    const std::string expected =
        "\r" + header + "\r" +
        group({at(79, {{11, "A100"}, {29, "Anchor plate"}, {62, "EA"}, {69, "     12.50 "}})}) +
        // An escape sequence in a record goes on as data (a character destination prints the
        // control as a blank).
        group({at(
            79,
            {{11, "B200"}, {29, "Bolt\x1b[2J, galvanised"}, {62, "BOX"}, {69, "1234567.89 "}})}) +
        group({at(79, {{11, "C300"}, {29, "Cable tie"}, {69, "      3.00-"}})}) + "\r" + "\r" +
        lastFooter(58, 3);
    EXPECT_EQ(print(PRICLIST, "PRICLIST"), expected);
    EXPECT_EQ(GLO.PAGE, 1);
    // One past the 66 lines of the page.
    EXPECT_EQ(GLO.LINE, 67);
}

// The header date is stored again after every detail: pages begun after midnight show the
// new date.
TEST_F(Listing, PagesBegunAfterMidnightShowTheNewDate) {
    // Page 1 holds 58 details, so P101 to P158 fill it and P159 is the first on page 2.
    for (int i = 1; i <= 59; ++i) product(("P" + std::to_string(100 + i)).c_str(), "x", "", 0, 1);
    // Ten calls are used up while page 1 is still printing, so the date changes well before the
    // header of page 2.
    g_dayChangesAfter = 10;
    const std::string all = print(PRICLIST, "PRICLIST");
    EXPECT_EQ(lineFeeds(all), 132);
    const std::size_t page2 = all.find("P159");
    ASSERT_NE(page2, std::string::npos);
    // Searching backwards from P159 finds the old date, which page 1 must still carry.
    EXPECT_NE(all.rfind("12/20/26", page2), std::string::npos);
    // First and last match being the same place means the new date occurs once. If it were
    // missing, both searches would give npos and agree as well; the last check of this test rules
    // that out.
    EXPECT_EQ(all.find("12/21/26"), all.rfind("12/21/26"));
    // The new date has to stand between the last detail of page 1 and the first of page 2, which
    // is where the second header is.
    EXPECT_GT(all.find("12/21/26"), all.find("P158"));
    EXPECT_LT(all.find("12/21/26"), page2);
}

// C2 is added first but Acme Supply must print first, so the order comes from the file's key and
// not from the order of adding.
TEST_F(Listing, CustomerContacts) {
    customer("C2", "Baker & Sons", 0);
    customer("C1", "Acme Supply", 5551234567);
    const std::string expected =
        "\r" +
        group({"", "", at(70, {{26, "* * *  CUSTOMER CONTACTS  * * *"}, {63, "12/20/26"}}), "",
               at(55, {{2, "CUSTOMER"}, {39, "PHONE"}, {49, "CONTACT"}}),
               at(78, {{2, kEquals77}})}) +
        "\r" +
        group(
            {at(78, {{2, "Acme Supply"}, {34, "(555)123-4567"}, {49, "Contact of Acme Supply"}})}) +
        group({at(78,
                  {{2, "Baker & Sons"}, {34, "(000)000-0000"}, {49, "Contact of Baker & Sons"}})}) +
        "\r\r" + lastFooter(58, 2);
    EXPECT_EQ(print(PRCONTACTS, "PRCONTACTS"), expected);
}

// Each quote shows its customer as found; a customer not on file prints blanks.
TEST_F(Listing, QuoteNamesWithTheirCustomers) {
    // C1 is the only customer on file, so the lookup for Q1 succeeds and the one for Q2, whose
    // customer is GONE, fails. Q2 prints last although it is added first, and its date of 0 prints
    // as two slashes between blanks.
    customer("C1", "Acme Supply", 0);
    const struct {
        const char *no, *name, *cus, *co;
        std::int32_t date;
    } quotes[] = {
        {"Q2", "Warehouse roof", "GONE", "3", 0},
        {"Q1", "Kitchen", "C1", "12", dayNumber(1, 5, 1989)},
    };
    for (const auto& q : quotes) {
        blankBuffer(FileId::QTN);
        QTN.QTNO = q.no, QTN.QTNAM = q.name, QTN.CUSNO = q.cus, QTN.COMPNO = q.co;
        QTN.NAMDAT = q.date;
        store::add(FileId::QTN);
    }
    const std::string expected =
        "\r" +
        group({"", "", at(78, {{25, "* * *  QUOTE NAMES LISTING  * * *"}, {71, "12/20/26"}}), "",
               at(52, {{3, "DATE"}, {13, "QUOTE"}, {45, "CUSTOMER"}}),
               at(78, {{13, "DESCRIPTION"}, {45, "NAME"}, {76, "CO#"}}),
               at(78, {{3, std::string(76, '=')}})}) +
        "\r" +
        group({at(78, {{3, " 1/05/89"}, {13, "Q1"}, {45, "C1"}, {77, "12"}}),
               at(74, {{13, "Kitchen"}, {45, "Acme Supply"}}), ""}) +
        group({at(78, {{3, "  /  /  "}, {13, "Q2"}, {77, "3"}}), at(74, {{13, "Warehouse roof"}}),
               ""}) +
        "\r\r" + lastFooter(57, 6);
    EXPECT_EQ(print(PRQTNAMS, "PRQTNAMS"), expected);
    EXPECT_TRUE(CUS.CUSNO.blank());  // the last lookup failed and left a blank customer
}

// The cost column has nine positions and one for the sign: 7.255 is rounded to 7.26, while
// 1000000.00 needs ten and prints as asterisks. The price column is one wider.
TEST_F(Listing, ProductListing) {
    product("A100", "Anchor plate", "EA", 7.255, 12.5);
    product("Z9", "Zinc primer, 5 litre tin", "TIN", 1000000, 0);
    const std::string expected =
        "\r" +
        group({"", "", at(78, {{27, "* * *  PRODUCT LISTING  * * *"}, {71, "12/20/26"}}), "",
               at(78,
                  {{2, "NUMBER"}, {19, "DESCRIPTION"}, {51, "UNIT"}, {62, "COST"}, {74, "PRICE"}}),
               at(78, {{2, kEquals77}})}) +
        "\r" +
        group({at(79, {{2, "A100"},
                       {19, "Anchor plate"},
                       {51, "EA"},
                       {57, "     7.26 "},
                       {69, "     12.50 "}})}) +
        group({at(79, {{2, "Z9"},
                       {19, "Zinc primer, 5 litre tin"},
                       {51, "TIN"},
                       {57, "**********"},
                       {69, "      0.00 "}})}) +
        "\r\r" + lastFooter(58, 2);
    EXPECT_EQ(print(PRPRODS, "PRPRODS"), expected);
}

TEST_F(Listing, CustomerList) {
    customer("C1", "Acme Supply", 5551234567, "Y");
    // Filled by hand instead of through customer(), so that name, contact, phone and labels stay
    // blank. The record must still take its four lines, with the PHONE and LABELS: captions in
    // place.
    blankBuffer(FileId::CUS);
    CUS.CUSNO = "C2";
    CUS.CUSADR1 = std::string(35, 'A');  // a full address line fills columns 45 to 79
    store::add(FileId::CUS);
    const std::string expected =
        "\r" +
        group({"", "", at(79, {{28, "* * *  CUSTOMER LIST  * * *"}, {72, "12/20/26"}}), "",
               at(16, {{1, "NUMBER"}, {13, "NAME"}}), at(51, {{13, "CONTACT"}, {45, "ADDRESS"}}),
               std::string(79, '=')}) +
        "\r" +
        group({at(79, {{1, "C1"}, {13, "Acme Supply"}, {45, "Acme Supply Street 1"}}),
               at(79, {{13, "Contact of Acme Supply"}, {45, "Suite 2"}}),
               at(79, {{13, "PHONE"},
                       {19, "(555)123-4567"},
                       {34, "LABELS:"},
                       {42, "Y"},
                       {45, "Springfield, IL 62701"}}),
               ""}) +
        group({at(79, {{1, "C2"}, {45, std::string(35, 'A')}}), at(79, {}),
               at(79, {{13, "PHONE"}, {19, "(000)000-0000"}, {34, "LABELS:"}}), ""}) +
        "\r\r" + lastFooter(57, 8);
    EXPECT_EQ(print(PRCUSTS, "PRCUSTS"), expected);
}

TEST_F(Listing, CompanyData) {
    blankBuffer(FileId::CON);
    CON.NUMBER = "1", CON.NAME = "Tallow & Vine Ltd", CON.ADDR1 = "1 Mill Lane";
    CON.ADDR2 = "Unit 4", CON.CITY = "Dayton, OH 45402", CON.TOP1 = "Estimates free";
    CON.TOP2 = "We are pleased to quote as follows:", CON.TOPSTR = "Dear customer,";
    CON.ITMDSC = "ITEM  DESCRIPTION", CON.MIDSTR = "Prices valid 30 days";
    CON.TAXLIN = "Sales tax", CON.TAXPCNT = 0.0825, CON.BOTSTR = "Thank you";
    // BOTTOM has no place in the expected text, and as the whole job is compared, printing it
    // would fail the test.
    CON.BOTTOM = "never printed", CON.OVHD = 1.15, CON.PRCOHD = 1.3;
    store::add(FileId::CON);
    // The 40 hyphens with one blank between them are 1 + 39 * 2 = 79 characters; the 23 with two
    // blanks are 1 + 22 * 3 = 67, which from column 7 end in column 73.
    std::string hyphens40, hyphens23;
    for (int i = 0; i < 40; ++i) hyphens40 += i ? " -" : "-";
    for (int i = 0; i < 23; ++i) hyphens23 += i ? "  -" : "-";
    const std::string expected =
        "\r" +
        group({"", "", at(53, {{28, "* * *  COMPANY DATA  * * *"}}), at(44, {{37, "12/20/26"}}),
               hyphens40}) +
        "\r" +
        group({at(55, {{3, "No."}, {7, "1"}, {26, "Tallow & Vine Ltd"}}),
               at(55, {{26, "1 Mill Lane"}}), at(55, {{26, "Unit 4"}}),
               at(57, {{23, "Dayton, OH 45402"}}), at(55, {{26, "Estimates free"}}), "",
               at(74, {{7, "We are pleased to quote as follows:"}}), "",
               at(78, {{3, "Dear customer,"}}), at(78, {{3, "ITEM  DESCRIPTION"}}),
               at(78, {{3, "Prices valid 30 days"}}), "",
               at(77, {{4, "Sales tax"},
                       {26, ".0825"},
                       {34, "FACTOR(COSTS)"},
                       {48, "1.1500"},
                       {57, "FACTOR(PRICES)"},
                       {72, "1.3000"}}),
               "", at(78, {{3, "Thank you"}}), "", "", at(73, {{7, hyphens23}})}) +
        "\r\r" + lastFooter(59, 18);
    EXPECT_EQ(print(PRCODATA, "PRCODATA"), expected);
}

// An empty file: one page of header, closing group, filling line feeds and footer.
TEST_F(Listing, EmptyFilePrintsOnePage) {
    const std::string all = print(PRCUSTS, "PRCUSTS");
    // 7 header lines, 57 filling line feeds and the 2 footer lines.
    EXPECT_EQ(lineFeeds(all), 66);
    // Starts at the last character of the header's rule, so it proves that nothing but framing
    // follows the header.
    const std::string tail = "=\n\r\r" + std::string("\r") + lastFooter(57, 0);
    EXPECT_EQ(all.substr(all.size() - tail.size()), tail);
    EXPECT_EQ(GLO.PAGE, 1);
}

// A write that fails leaves its code and the rest of the listing still prints.
TEST_F(Listing, AFailedWriteDropsOnlyItsOwnCharacters) {
    product("A100", "Anchor plate", "EA", 0, 1);
    product("B200", "Bolt", "EA", 0, 2);
    // Called directly because this test makes two runs: the first gives the undisturbed text to
    // compare with.
    PRICLIST();
    const std::string whole = dev.all();
    // Leaves only the second run in what dev.all() returns.
    dev.jobs.clear();
    // Writes: the run's CR, the header, the group-start CR, then A100's detail.
    dev.failures = {{}, {}, {}, {printer::Fault::Failed, 28}};
    PRICLIST();
    const std::string lost =
        group({at(79, {{11, "A100"}, {29, "Anchor plate"}, {62, "EA"}, {69, "      1.00 "}})});
    std::string expected = whole;
    // The lost detail goes together with its line feed, so the second run is one line shorter than
    // a whole page.
    expected.erase(expected.find(lost), lost.size());
    EXPECT_EQ(dev.all(), expected);
}

// A damaged data file takes the store's fatal path part-way through a listing: the job is
// never ended as if complete, it is left for the program's shutdown to cancel, and the next
// run starts afresh.
TEST_F(Listing, DamagedDataLeavesTheJobUnfinished) {
    if (onDatabase()) GTEST_SKIP() << "damages a key file of the data folder";
    for (int i = 0; i < 200; ++i) product(("P" + std::to_string(1000 + i)).c_str(), "x", "", 0, 1);
    // Closes the store's files before the test writes into one of them behind the store's back.
    store::closeAll();
    // The last key page holds the last products (they were added in key order).
    const std::string path = dir_ + "/QTPROD.K01";
    // Opened for both reading and writing, since opening for output alone would empty the file;
    // only three bytes, 100 before the end, are overwritten.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(std::filesystem::file_size(path) - 100));
    f.put('\xA5').put('\x5A').put('\xA5');
    f.close();
    EXPECT_THROW(PRICLIST(), std::runtime_error);
    EXPECT_EQ(dev.ended, 0);
    EXPECT_TRUE(printer::jobOpen());
    printer::shutdown();
    EXPECT_EQ(dev.cancelled, 1);
    EXPECT_GT(lineFeeds(dev.jobs.at(0)), 0);  // pages were printed before the damage
    // The next run starts at page 1 again.
    store::create(FileId::QTP);
    // The product file has just been created anew and is empty, so this run prints a single page
    // of 66 line feeds.
    PRICLIST();
    ASSERT_EQ(dev.jobs.size(), 2u);
    EXPECT_EQ(lineFeeds(dev.jobs[1]), 66);
    EXPECT_NE(dev.jobs[1].find("PRICE LIST"), std::string::npos);
    EXPECT_EQ(GLO.PAGE, 1);
}

// ---- Labels ---------------------------------------------------------------------------------

TEST_F(Listing, LabelsForTheCustomersMarkedY) {
    customer("C1", "Acme Supply", 0, "Y");
    customer("C2", "Baker & Sons", 0, "N");
    customer("C3", "Corner Shop", 0, "Y");
    customer("C4", "Dray Lines", 0, " ");
    customer("C5", "Eastside Depot", 0, "Y");
    // customer() makes its own address from the name, so C5 is read back by its key and stored
    // again with a line of the full 35 characters. The Z at the end shows that the last column is
    // not cut off.
    blankBuffer(FileId::CUS);
    CUS.CUSNO = "C5";
    store::getByKey(FileId::CUS);
    CUS.CUSADR1 = std::string(34, 'A') + "Z";  // a full line prints in columns 2 to 36
    store::put(FileId::CUS);
    // A label is 4 lines of text; the 2 line feeds of the footer bring it to the 6 of the label
    // stock, and three labels to 18.
    const auto label = [](const std::string& name, const std::string& adr1) {
        return group({at(31, {{2, name}}), at(36, {{2, adr1}}), at(36, {{2, "Suite 2"}}),
                      at(36, {{2, "Springfield, IL 62701"}})});
    };
    const std::string between = "\r\n\n\r\r\r";  // footer after a full label, a 0-line header
    const std::string expected = "\r\r\r" + label("Acme Supply", "Acme Supply Street 1") + between +
                                 label("Corner Shop", "Corner Shop Street 1") + between +
                                 label("Eastside Depot", std::string(34, 'A') + "Z") + "\r\r" +
                                 "\r\n\n\r\r";
    const std::string all = print(PRNTLABLS, "PRNTLABLS");
    EXPECT_EQ(all, expected);
    EXPECT_EQ(lineFeeds(all), 18);
    EXPECT_EQ(GLO.PAGE, 3);
}

TEST_F(Listing, NoLabelsSendOnlyTheFraming) {
    customer("C1", "Acme Supply", 0, "N");
    customer("C2", "Baker & Sons", 0, "y");  // only a capital Y asks for labels
    // Even without a label the run feeds one label's length, 6 line feeds, so the stock stays
    // aligned.
    EXPECT_EQ(print(PRNTLABLS, "PRNTLABLS"), "\r\r\r\r\n\n\n\n\n\n\r\r");
}

TEST_F(Listing, LabelPromptPrintsOnEnterOnly) {
    customer("C1", "Acme Supply", 0, "Y");
    auto& hb = run(CUSLABLS, "{Snap}{Esc}");
    EXPECT_TRUE(dev.jobs.empty());
    const screen::Shot& shot = hb.snapshot(0);
    // The window is checked relative to where this text is found, so the test does not depend on
    // its place on the screen. A row of 0 means the text was not found.
    const auto [r, c] = find(shot, "Place labels in printer and press ENTER");
    ASSERT_NE(r, 0) << shot.text();
    EXPECT_EQ(find(shot, "CUSTOMER LABELS"), std::make_pair(r - 2, c + 12));
    EXPECT_EQ(find(shot, "when ready, ESC to cancel..."), std::make_pair(r + 1, c));
    EXPECT_EQ(shot.attrAt(r, c), 0x4B);
    EXPECT_EQ(shot.attrAt(r - 2, c + 12), 0x4E);
    EXPECT_EQ(shot.charAt(r - 3, c - 3), 0xC9);
    EXPECT_EQ(shot.attrAt(r - 3, c - 3), 0x4F);
    EXPECT_EQ(shot.charAt(r - 1, c + 40), 0xB9);
    EXPECT_EQ(shot.cursorRow, r + 1);  // input waits at the reply after the text
    // The text before the reply is 28 characters long, so the cursor stands directly behind it.
    EXPECT_EQ(shot.cursorCol, c + 28);

    GLO.ACTION = 0;
    run(CUSLABLS, "{Enter}");
    ASSERT_EQ(dev.jobs.size(), 1u);
    EXPECT_EQ(lineFeeds(dev.jobs[0]), 6);
    EXPECT_EQ(GLO.ACTION, 2);

    GLO.ACTION = 3;  // a caller that was deleting: nothing prints
    run(CUSLABLS, "{Enter}");
    EXPECT_EQ(dev.jobs.size(), 1u);
    EXPECT_EQ(GLO.ACTION, 0);

    // ACTION is 0 again after the run before, so here it is the key and not the action that keeps
    // the labels from printing.
    run(CUSLABLS, "{CtrlEsc}");
    EXPECT_EQ(dev.jobs.size(), 1u);
}

// Reports menu choices C to I print their reports and come back to the menu.
TEST_F(Listing, ReportsMenuChoicesPrint) {
    // Choice e takes a second Enter because the label prompt comes before the job.
    const struct {
        const char* keys;
        const char* job;
    } cases[] = {
        {"c{Enter}", "PRICLIST"}, {"d{Enter}", "PRCONTACTS"}, {"e{Enter}{Enter}", "PRNTLABLS"},
        {"f{Enter}", "PRQTNAMS"}, {"g{Enter}", "PRPRODS"},    {"h{Enter}", "PRCUSTS"},
        {"i{Enter}", "PRCODATA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        // One device serves all the cases, so the names of the case before have to go first.
        dev.names.clear();
        // The snapshot comes after the report's keys, so it shows the screen the user is returned
        // to.
        auto& hb = run(REPTMENU, std::string(c.keys) + "{Snap}");
        EXPECT_EQ(dev.names, std::vector<std::string>{c.job});
        ASSERT_EQ(hb.snapshots(), 1u);
        EXPECT_NE(find(hb.snapshot(0), "***  REPORTS MENU  ***").first, 0);
        EXPECT_EQ(hb.beeps(), 0);
    }
}

}  // namespace
}  // namespace tv::testing
