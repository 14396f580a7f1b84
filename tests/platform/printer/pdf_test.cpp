// The PDF of a run: pages, paper sizes, and the text where the stream puts it.
#include "platform/printer/pdf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "platform/printer/destinations.h"
#include "printer_fixture.h"

namespace tv::printer {
namespace {

using namespace test;

std::string pdfOf(const TempDir& dir, const std::string& stream, Paper paper, int linesPerPage) {
    const std::string path = dir / "t.pdf";
    std::string error;
    auto d = openPdfFile(path, paper, error);
    EXPECT_TRUE(d) << error;
    d->begin({"TEST", {}, {}, {}}, linesPerPage);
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
    const std::vector<std::string> one = pdfLines(path, 1);
    ASSERT_GE(one.size(), 5u);
    EXPECT_EQ(one[0], "PRICE LIST");
    EXPECT_EQ(one[1], "");
    EXPECT_EQ(one[2], "A-100          Widget, large            12.50");
    EXPECT_EQ(one[3], "ABZ");
    EXPECT_EQ(one[4], "   ╔═╗ ☺♀⌂ £");  // code page 437 glyphs, control codes too
    EXPECT_EQ(pdfLines(path, 2), (std::vector<std::string>{"TOP", "", "PAGE 2"}));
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
    EXPECT_EQ(pdfLines(path, 3), std::vector<std::string>{" CY"});
}

TEST(Pdf, AnUnfinishedLastPageIsStillAPage) {
    PdfPages p(Paper::Letter, 66);
    p.feed(page({"one"}) + "two\n");
    EXPECT_EQ(p.pages(), 1);
    p.finish();
    EXPECT_EQ(p.pages(), 2);
    EXPECT_EQ(p.output().substr(0, 5), "%PDF-");
}

// Sets environment variables for a test's lifetime, and restores them.
class Environment {
  public:
    ~Environment() {
        for (const auto& [name, value] : saved_)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
    void set(const std::string& name, const char* value) {
        if (!saved_.count(name)) {
            const char* v = std::getenv(name.c_str());
            saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
        }
        value ? ::setenv(name.c_str(), value, 1) : ::unsetenv(name.c_str());
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(Paper, TheOptionElseThePaperLibraryElseTheLocaleElseLetter) {
    TempDir dir;
    std::ofstream(dir / "papersize") << "# the system's paper\nlegal\n";
    std::ofstream(dir / "nonsense") << "quarto-grande\n";
    const Paper legal = *namedPaper("legal"), a5 = *namedPaper("a5");
    EXPECT_EQ(legal, (Paper{612, 1008}));
    EXPECT_EQ(namedPaper("A4"), Paper::A4);
    EXPECT_EQ(namedPaper("Letter"), Paper::Letter);
    struct Case {
        const char* option;
        const char* papersize;  // the environment's PAPERSIZE, PAPERCONF and LC_ALL
        std::string paperconf;
        const char* locale;
        Paper paper;
    } cases[] = {
        {"a5", "a4", dir / "papersize", "de_DE.UTF-8", a5},
        {"", "a4", dir / "papersize", "en_US.UTF-8", Paper::A4},
        {"", nullptr, dir / "papersize", "en_US.UTF-8", legal},
        {"", nullptr, dir / "none", "de_DE.UTF-8", Paper::A4},
        {"", nullptr, dir / "nonsense", "en_GB.UTF-8", Paper::A4},  // a name it does not know
        {"", "quarto-grande", dir / "none", "fr_CA.UTF-8", Paper::Letter},
        {"", nullptr, dir / "none", "C", Paper::Letter},  // nothing chosen anywhere
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + "/" + (c.papersize ? c.papersize : "-") + "/" +
                     c.paperconf + "/" + c.locale);
        Environment env;
        env.set("PAPERSIZE", c.papersize);
        env.set("PAPERCONF", c.paperconf.c_str());
        env.set("LC_ALL", c.locale);
        std::string error;
        EXPECT_EQ(choosePaper(c.option, error), c.paper);
        EXPECT_EQ(error, "");
    }
    std::string error;
    EXPECT_FALSE(choosePaper("quarto\x1b[2J", error));
    EXPECT_EQ(error, "--paper takes a paper size such as a4, letter, legal or a5, not quarto?[2J");
}

TEST(Paper, TheLocalesPaper) {
    struct Case {
        const char* locale;
        Paper paper;
    } cases[] = {
        {"C", Paper::Letter},       {"en_US.UTF-8", Paper::Letter}, {"de_DE.UTF-8", Paper::A4},
        {"en_GB.UTF-8", Paper::A4}, {"fr_CA.UTF-8", Paper::Letter},
    };
    for (const Case& c : cases) {
        Environment env;
        env.set("LC_ALL", c.locale);
        EXPECT_EQ(localePaper(), c.paper) << c.locale;
    }
}

// Every word's box on a page, as a PDF reader finds it (from the font's ascent to its descent,
// and across the characters' advances).
struct Box {
    double xMin, yMin, xMax, yMax;
};
std::vector<Box> wordBoxes(const std::string& pdf) {
    std::vector<Box> boxes;
    std::istringstream in(run({"pdftotext", "-bbox", "-f", "1", "-l", "1", pdf, "-"}));
    for (std::string line; std::getline(in, line);) {
        Box b{};
        const std::size_t at = line.find("<word ");
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at,
                        "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &b.xMin,
                        &b.yMin, &b.xMax, &b.yMax) == 4)
            boxes.push_back(b);
    }
    return boxes;
}

TEST(Pdf, TheFormStandsCentredInsideItsMarginsScaledOnlyWhereItMustBe) {
    // Full forms: the first and last lines and columns used, with the tallest and lowest glyphs
    // (an accented capital, blocks, line drawing, a descender).
    const std::string full = std::string("\x90") + std::string(78, '\xDB') + "g";
    const std::string label = std::string("\x90") + std::string(38, '\xDB') + "g";
    struct Case {
        const char* paper;
        int lines;
        double margin;  // the least blank paper around every glyph
        bool scaled;    // whether the form had to shrink
        double readmePitch;
    } cases[] = {
        {"letter", 66, 18, true, 6.84},  // 66 lines are as high as the sheet
        {"a4", 66, 18, true, 6.97},      // 80 columns are wider than the sheet between its margins
        {"legal", 66, 18, false, 7.2},  {"a5", 66, 18, true, 4.79},
        {"letter", 6, 0, true, 6.84},  // a label: its glyphs reach past its six lines
        {"letter", 6, 0, true, 6.97},   {"letter", 6, 0, true, 7.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.paper) + " " + std::to_string(c.lines));
        TempDir dir;
        const std::string& line = c.lines == 6 ? label : full;
        std::vector<std::string> lines(static_cast<std::size_t>(c.lines), line);
        const std::string path =
            pdfOf(dir, "\r" + page(lines, c.lines), *namedPaper(c.paper), c.lines);
        const PdfInfo info = pdfInfo(path);
        const std::vector<Box> boxes = wordBoxes(path);
        ASSERT_EQ(boxes.size(), lines.size());
        Box all = boxes[0];
        for (const Box& b : boxes) {
            all.xMin = std::min(all.xMin, b.xMin), all.yMin = std::min(all.yMin, b.yMin);
            all.xMax = std::max(all.xMax, b.xMax), all.yMax = std::max(all.yMax, b.yMax);
        }
        const double left = all.xMin, right = info.width - all.xMax;
        const double top = all.yMin, bottom = info.height - all.yMax;
        EXPECT_GE(std::min({left, right, top, bottom}), c.margin - 1e-6);
        EXPECT_NEAR(left, right, 0.1);  // the PDF rounds advances to 1/1000 em
        EXPECT_NEAR(top, bottom, 0.01);
        // One scale both ways, and only as small as the sheet needs: the form then touches the
        // margin at two sides.
        const double scale = (all.xMax - all.xMin) / (static_cast<double>(line.size()) * 7.2);
        EXPECT_EQ(scale < 0.999, c.scaled) << scale;
        if (c.scaled) {
            EXPECT_NEAR(std::min(left, top), c.margin, 0.01);
        }
        // The text still comes back column for column, at the page's own pitch and at the
        // one the README gives for the paper.
        std::string utf8 = "\u00C9";
        for (std::size_t i = 1; i + 1 < line.size(); ++i) utf8 += "\u2588";
        utf8 += "g";
        const std::vector<std::string> want(lines.size(), utf8);
        for (double pitch : {0.0, c.readmePitch})
            EXPECT_EQ(pdfLines(path, 1, pitch), want) << pitch;
    }
}

}  // namespace
}  // namespace tv::printer
