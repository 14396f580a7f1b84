// The report service: the characters of a group, the page rules and counters, computed slots,
// and what a failing printer write leaves behind.
#include "platform/report/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "data/records.h"
#include "platform/printer/printer.h"
#include "platform/store/files.h"

using namespace tv;
using namespace tv::report;

namespace {

int lineFeeds(const std::string& s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

struct GroupCase {
    const char* name;
    Group group;
    const char* bytes;
};

Str<6> g_text;
double g_price = 0;
std::int32_t g_day = 0;
Computed g_total{pic::kNumber10};

TEST(ReportGroup, Encoding) {
    g_text = "AB";
    g_price = -5;
    g_day = 0;
    g_total = 12.345;
    const GroupCase cases[] = {
        {"no lines", Group{}, "\r"},
        {"one line keeps its trailing blanks", Group{line(5).text(2, "ab")}, " ab  \n\r\r"},
        {"empty lines", Group{line(0), line(0)}, "\n\n\r\r"},
        {"CR before a later non-empty line only",
         Group{line(1).text(1, "a"), line(0), line(2).text(2, "b")}, "a\n\n\r b\n\r\r"},
        {"empty first line, then text", Group{line(0), line(2).text(1, "xy")}, "\n\rxy\n\r\r"},
        {"text field cut and padded", Group{line(8).field(1, 3, g_text).field(5, 4, g_text)},
         "AB  AB  \n\r\r"},
        {"number and date through their pictures",
         Group{line(19).field(1, g_price, pic::kNumber10).field(12, g_day, pic::kDate8)},
         "     5.00-   /  /  \n\r\r"},
        {"computed slot as stored", Group{line(11).slot(2, g_total)}, "     12.35 \n\r\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        c.group.encode(out);
        EXPECT_EQ(out, c.bytes);
    }
}

// A record's CR and LF cannot move the paper; its other bytes go on as characters (the
// character destinations blank the controls among them, a PDF draws their glyphs).
TEST(ReportGroup, ARecordsLineControlsPrintAsBlanks) {
    g_text = std::string_view(
        "\x1b"
        "E\r\n\x7f\xdb",
        6);
    std::string out;
    Group{line(6).field(1, 6, g_text)}.encode(out);
    EXPECT_EQ(out,
              "\x1b"
              "E  \x7f\xdb\n\r\r");
}

TEST(ReportGroup, PiecesOutsideTheirLineAreRefused) {
    EXPECT_THROW(line(10).text(8, "abcd"), std::invalid_argument);
    EXPECT_THROW(line(0).field(1, 1, g_text), std::invalid_argument);
    EXPECT_NO_THROW(line(10).field(1, g_price, pic::kNumber10));
}

TEST(ComputedSlot, HoldsThePrintedValue) {
    Computed ext{pic::kNumber12};
    ext = 2.5 * 3.33;  // 8.325 prints as 8.33
    EXPECT_EQ(ext.text(), "       8.33 ");
    Computed sum{pic::kNumber13};
    sum = 0;
    for (int i = 0; i < 3; ++i) sum = sum.number() + ext.number();
    EXPECT_DOUBLE_EQ(sum.number(), 24.99);  // not 24.975 rounded once
    Computed tax{pic::kTaxAmount12};
    tax = 0;
    EXPECT_EQ(tax.text(), "            ");
    EXPECT_EQ(tax.number(), 0);
    Computed over{pic::kNumber10};
    over = -1e7;
    EXPECT_EQ(over.text(), "**********");
    Computed name{10};
    name = "CUSTOMER NUMBER";
    EXPECT_EQ(name.text(), "CUSTOMER N");
    Computed date{pic::kDate8};
    date = 4;
    EXPECT_EQ(date.text(), " 1/01/01");
}

// A number slot showing asterisks reads back as no number, so whatever is computed from it
// shows asterisks too, through every way of storing; a value that fits makes it a number again.
TEST(ComputedSlot, AsterisksReadBackAsNoNumber) {
    Computed ext{pic::kNumber12};
    ext = 1e8;
    EXPECT_EQ(ext.text(), std::string(12, '*'));
    EXPECT_TRUE(ext.overflowed());
    EXPECT_TRUE(std::isnan(ext.number()));
    ext = 1e8;  // the same value again still shows asterisks
    EXPECT_TRUE(std::isnan(ext.number()));

    Computed sum{pic::kNumber13};
    sum = 5;
    sum = sum.number() + ext.number();
    EXPECT_EQ(sum.text(), std::string(13, '*'));
    sum = sum.number() + 1;  // a later amount does not start it again
    EXPECT_EQ(sum.text(), std::string(13, '*'));
    Computed tax{pic::kTaxAmount12};  // blank when zero, but not blank when unknown
    tax = sum.number() * 0;
    EXPECT_EQ(tax.text(), std::string(12, '*'));
    sum = 0;  // a run's start
    EXPECT_EQ(sum.text(), "        0.00 ");
    EXPECT_FALSE(sum.overflowed());
    EXPECT_EQ(sum.number(), 0);

    double big = -1e13;
    Computed fromVar{pic::kNumber14};
    fromVar = VarRef(big);
    EXPECT_TRUE(std::isnan(fromVar.number()));
    fromVar = "-12.5";
    EXPECT_EQ(fromVar.number(), -12.5);
    fromVar = "99999999999";
    EXPECT_TRUE(std::isnan(fromVar.number()));

    Computed name{4};  // a text slot holds the characters it is given
    name = "****";
    EXPECT_FALSE(name.overflowed());
    EXPECT_EQ(name.number(), 0);
}

// A report shaped like the listings: 6 header lines, 58 body lines, 2 footer lines.
class ReportPages : public ::testing::Test {
  protected:
    void SetUp() override {
        printer::setDevice(&dev);
        printer::beginJob("TEST", 66);
        GLO = Globals{};
    }
    void TearDown() override {
        printer::endJob();
        printer::setDevice(nullptr);
    }
    printer::CaptureDevice dev;
    Report rep{"TEST", 58,
               Group{line(0), line(0), line(5).text(1, "TITLE"), line(0), line(4).text(1, "HEAD"),
                     line(3).text(1, "===")},
               Group{line(0), line(0)}};
    const std::string header = "\n\n\rTITLE\n\n\rHEAD\n\r===\n\r\r";
    const std::string footerAfter0 = "\r" + std::string(58, '\n') + "\n\n\r\r";
    Group detail{line(1).text(1, "d")};
};

TEST_F(ReportPages, EmptyReportIsOne66LinePage) {
    OPEN(rep);
    PRINT(rep, Group{});
    CLOSE(rep);
    EXPECT_EQ(dev.all(), header + "\r" + footerAfter0);
    EXPECT_EQ(lineFeeds(dev.all()), 66);
    EXPECT_EQ(GLO.PAGE, 1);
    EXPECT_EQ(GLO.LINE, 67);
    EXPECT_FALSE(rep.isOpen());
    CLOSE(rep);  // closed: nothing
    OPEN(rep);
    OPEN(rep);  // open: nothing
    EXPECT_EQ(lineFeeds(dev.all()), 66 + 6);
}

TEST_F(ReportPages, The59thDetailStartsPage2) {
    for (int i = 1; i <= 58; ++i) {
        PRINT(rep, detail);  // the first PRINT opens the report
        ASSERT_EQ(GLO.PAGE, 1);
        ASSERT_EQ(GLO.LINE, 7 + i);
    }
    EXPECT_EQ(lineFeeds(dev.all()), 64);
    PRINT(rep, detail);
    EXPECT_EQ(GLO.PAGE, 2);
    EXPECT_EQ(GLO.LINE, 8);
    EXPECT_EQ(rep.linesOnPage(), 1);
    std::string page1 = header;
    for (int i = 0; i < 58; ++i) page1 += "d\n\r\r";
    EXPECT_EQ(dev.all(), page1 + "\r\n\n\r\r" + header + "d\n\r\r");
    CLOSE(rep);
    EXPECT_EQ(lineFeeds(dev.all()), 132);
    EXPECT_EQ(GLO.LINE, 67);
}

TEST_F(ReportPages, AGroupThatDoesNotFitMovesWhole) {
    Report small{"SMALL", 5, Group{line(1).text(1, "H")}, Group{line(0)}};
    const Group three{line(1).text(1, "a"), line(1).text(1, "b"), line(1).text(1, "c")};
    PRINT(small, three);
    PRINT(small, three);    // 3 + 3 > 5: footer after 2 filling lines, then a new page
    PRINT(small, Group{});  // 0 lines never change page, even on a full page
    CLOSE(small);
    const std::string h = "H\n\r\r", g = "a\n\rb\n\rc\n\r\r";
    EXPECT_EQ(dev.all(), h + g + "\r\n\n\n\r\r" + h + g + "\r" + "\r\n\n\n\r\r");
    EXPECT_EQ(lineFeeds(dev.all()), 14);
    EXPECT_EQ(GLO.PAGE, 2);

    // A group longer than the page overfills it; a 0-line group after it still stays.
    Report tiny{"TINY", 2, Group{line(1).text(1, "H")}, Group{}};
    PRINT(tiny, three);
    ASSERT_EQ(tiny.linesOnPage(), 3);
    const int page = GLO.PAGE;
    PRINT(tiny, Group{});
    EXPECT_EQ(GLO.PAGE, page);
}

// Each operation starts with ERRCODE 0; a failed write leaves its code and the next groups
// still print.
TEST_F(ReportPages, AFailedWriteLeavesItsCodeAndPrintingGoesOn) {
    OPEN(rep);
    dev.failures.push_back({printer::Fault::Failed, 5});
    PRINT(rep, Group{line(1).text(1, "x")});
    EXPECT_EQ(store::errCode(), 5);
    PRINT(rep, detail);
    EXPECT_EQ(store::errCode(), 0);
    for (int i = 0; i < 56; ++i) PRINT(rep, detail);       // the page is full
    dev.failures.push_back({});                            // the footer
    dev.failures.push_back({printer::Fault::Failed, 28});  // the next page's header
    PRINT(rep, detail);
    EXPECT_EQ(store::errCode(), 28);
    CLOSE(rep);
    EXPECT_EQ(store::errCode(), 0);
    const std::string all = dev.all();
    EXPECT_EQ(all.find('x'), std::string::npos);
    EXPECT_EQ(all.find("TITLE"), all.rfind("TITLE"));  // the second header was lost
    EXPECT_EQ(GLO.PAGE, 2);                            // the counters go on as if it had printed
    EXPECT_EQ(lineFeeds(all), 132 - 6 - 1);
}

}  // namespace
