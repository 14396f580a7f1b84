// Whole reports through a real destination: the listings' and labels' streams become PDF pages
// of the right size and count in a spool folder, next to their exact characters.
#include <gtest/gtest.h>

#include <algorithm>

#include "app_fixture.h"
#include "data/records.h"
#include "frame/procedures.h"
#include "platform/printer/destinations.h"
#include "platform/store/files.h"
#include "printer_fixture.h"

namespace tv::testing {
namespace {

using printer::test::listDir;
using printer::test::pdfInfo;
using printer::test::pdfLines;
using printer::test::readFile;
using printer::test::TempDir;

class ReportToSpool : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        std::string error;
        dev = printer::openSpoolFolder(spool.path, printer::Paper::Letter, error);
        ASSERT_TRUE(dev) << error;
        printer::setDevice(dev.get());
    }
    void TearDown() override {
        printer::setDevice(nullptr);
        AppTest::TearDown();
    }
    // The spool folder's files of run `n` (1-based): its PDF and its text.
    std::pair<std::string, std::string> run(int n) const {
        const auto names = listDir(spool.path);
        const std::size_t i = static_cast<std::size_t>(2 * (n - 1));
        if (names.size() < i + 2) return {};
        return {spool / names[i], spool / names[i + 1]};
    }
    TempDir spool;
    std::unique_ptr<printer::Device> dev;
};

// A control character in a record reaches no printer as a control: the characters have a
// blank in its place, the PDF its code page 437 glyph (ESC is a left arrow).
TEST_F(ReportToSpool, ARecordsControlIsABlankInTheTextAndItsGlyphInThePdf) {
    blankBuffer(FileId::QTP);
    QTP.NUMBER = "B200", QTP.DESC = "Bolt\x1b[2J\x0cM8", QTP.PRICE = 1;
    store::add(FileId::QTP);
    PRICLIST();
    const auto [pdf, text] = run(1);
    const std::string chars = readFile(text);
    EXPECT_NE(chars.find("Bolt [2J M8"), std::string::npos);
    for (char c : chars)
        EXPECT_TRUE(c == '\r' || c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
    const auto lines = pdfLines(pdf, 1);
    EXPECT_NE(std::find_if(
                  lines.begin(), lines.end(),
                  [](const std::string& l) { return l.find("Bolt\u2190[2J\u2640M8") != l.npos; }),
              lines.end());
}

TEST_F(ReportToSpool, PriceListAndLabelsBecomeTheirPages) {
    for (int i = 1; i <= 59; ++i) {  // one detail more than page 1 holds
        blankBuffer(FileId::QTP);
        QTP.NUMBER = "P" + std::to_string(100 + i), QTP.DESC = "Widget", QTP.PRICE = i;
        store::add(FileId::QTP);
    }
    for (const char* no : {"C1", "C2", "C3"}) {
        blankBuffer(FileId::CUS);
        CUS.CUSNO = no, CUS.CUSNAM = std::string("Customer ") + no, CUS.LABELS = "Y";
        store::add(FileId::CUS);
    }
    PRICLIST();
    PRNTLABLS();

    const auto [listPdf, listText] = run(1);
    ASSERT_NE(listPdf.find("-PRICLIST-"), std::string::npos) << listPdf;
    const printer::test::PdfInfo list = pdfInfo(listPdf);
    EXPECT_EQ(list.pages, 2);
    EXPECT_DOUBLE_EQ(list.height, 792);
    const auto page1 = pdfLines(listPdf, 1);
    ASSERT_GE(page1.size(), 3u);
    EXPECT_NE(page1[0].find("* * *  PRICE LIST  * * *"), std::string::npos) << page1[0];
    const auto page2 = pdfLines(listPdf, 2);
    EXPECT_NE(std::find_if(page2.begin(), page2.end(),
                           [](const std::string& l) { return l.find("P159") != l.npos; }),
              page2.end());
    const std::string text = readFile(listText);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 132);  // two forms of characters

    const auto [labelPdf, labelText] = run(2);
    ASSERT_NE(labelPdf.find("-PRNTLABLS-"), std::string::npos) << labelPdf;
    const printer::test::PdfInfo labels = pdfInfo(labelPdf);
    EXPECT_EQ(labels.pages, 3);
    EXPECT_DOUBLE_EQ(labels.width, 288);
    EXPECT_DOUBLE_EQ(labels.height, 72);
    EXPECT_EQ(pdfLines(labelPdf, 2).at(0), " Customer C2");
}

}  // namespace
}  // namespace tv::testing
