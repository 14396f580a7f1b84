// The PDF of a run: pages, paper sizes, and the text where the stream puts it.
#include "platform/printer/pdf.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/printer/destinations.h"
#include "printer_fixture.h"

namespace tv::printer {
namespace {

using namespace test;

constexpr int kLetterMargin = 2;  // columns left of the form on US Letter

std::string pdfOf(const TempDir& dir, const std::string& stream, Paper paper, int linesPerPage) {
    const std::string path = dir / "t.pdf";
    std::string error;
    auto d = openPdfFile(path, paper, error);
    EXPECT_TRUE(d) << error;
    d->begin("TEST", linesPerPage);
    EXPECT_EQ(d->write(stream).fault, Fault::None);
    d->end();
    return path;
}

TEST(Pdf, OnePagePerFormWithEveryCharacterWhereTheStreamPutsIt) {
    TempDir dir;
    std::string p1 = page({
        "PRICE LIST",
        "",
        "A-100          Widget, large            12.50",
        "ABC",
        "   \xC9\xCD\xBB \x01\x0C\x7F \x9C",
    });
    // Overprinting: back to column 1 and a blank leaves a character, another replaces it.
    p1.insert(p1.find("ABC") + 3, "\r  Z");
    const std::string p2 = page({"TOP", "", "PAGE 2"});
    const std::string path = pdfOf(dir, "\r" + p1 + p2 + "\r\r", Paper::Letter, 66);

    const PdfInfo info = pdfInfo(path);
    EXPECT_EQ(info.pages, 2);
    EXPECT_DOUBLE_EQ(info.width, 612);  // US Letter
    EXPECT_DOUBLE_EQ(info.height, 792);
    const std::vector<std::string> one = pdfLines(path, 1, kLetterMargin);
    ASSERT_GE(one.size(), 5u);
    EXPECT_EQ(one[0], "PRICE LIST");
    EXPECT_EQ(one[1], "");
    EXPECT_EQ(one[2], "A-100          Widget, large            12.50");
    EXPECT_EQ(one[3], "ABZ");
    EXPECT_EQ(one[4], "   ╔═╗ ☺♀⌂ £");  // code page 437 glyphs, control codes too
    EXPECT_EQ(pdfLines(path, 2, kLetterMargin), (std::vector<std::string>{"TOP", "", "PAGE 2"}));
}

TEST(Pdf, PaperAndLabelSizes) {
    TempDir dir;
    const PdfInfo a4 = pdfInfo(pdfOf(dir, page({"A4"}), Paper::A4, 66));
    EXPECT_EQ(a4.pages, 1);
    EXPECT_NEAR(a4.width, 595.28, 0.01);
    EXPECT_NEAR(a4.height, 841.89, 0.01);

    // Three labels: 18 lines, one 4 x 1 inch page each.
    std::string labels = "\r";
    for (const char* name : {"ANN", "BOB", "CY"}) labels += page({" " + std::string(name)}, 6);
    const std::string path = pdfOf(dir, labels, Paper::Letter, 6);
    const PdfInfo l = pdfInfo(path);
    EXPECT_EQ(l.pages, 3);
    EXPECT_DOUBLE_EQ(l.width, 288);
    EXPECT_DOUBLE_EQ(l.height, 72);
    EXPECT_EQ(pdfLines(path, 3, 0), std::vector<std::string>{" CY"});
}

TEST(Pdf, AnUnfinishedLastPageIsStillAPage) {
    PdfPages p(Paper::Letter, 66);
    p.feed(page({"one"}) + "two\n");
    EXPECT_EQ(p.pages(), 1);
    p.finish();
    EXPECT_EQ(p.pages(), 2);
    EXPECT_EQ(p.output().substr(0, 5), "%PDF-");
}

TEST(Pdf, PaperFollowsTheLocale) {
    const char* saved = std::getenv("LC_ALL");
    const std::string keep = saved ? saved : "";
    struct Case {
        const char* locale;
        Paper paper;
    } cases[] = {
        {"C", Paper::Letter},       {"en_US.UTF-8", Paper::Letter}, {"de_DE.UTF-8", Paper::A4},
        {"en_GB.UTF-8", Paper::A4}, {"fr_CA.UTF-8", Paper::Letter},
    };
    for (const Case& c : cases) {
        ::setenv("LC_ALL", c.locale, 1);
        EXPECT_EQ(localePaper(), c.paper) << c.locale;
    }
    if (saved)
        ::setenv("LC_ALL", keep.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
}

}  // namespace
}  // namespace tv::printer
