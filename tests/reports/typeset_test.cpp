// The typeset quote and cost estimate against their character streams: every figure of the
// stream is in the PDF, grouped, and no other; the characters are those of a plain run.
#include "platform/printer/typeset.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "frame/procedures.h"
#include "platform/printer/destinations.h"
#include "platform/printer/document.h"
#include "printer_fixture.h"
#include "quote_fixture.h"
#include "reports/typeset.h"

namespace tv::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> g_warnings;

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The figures of a text (amounts with a point, and runs of asterisks), the commas left out.
std::multiset<std::string> figures(const std::string& text) {
    static const std::regex kFigure(R"(-?[0-9][0-9,]*\.[0-9]+-?|\*{2,})");
    std::multiset<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kFigure);
         it != std::sregex_iterator(); ++it) {
        std::string f = it->str();
        std::erase(f, ',');
        out.insert(f);
    }
    return out;
}

// Whether every figure of the PDF's text is grouped in thousands.
bool allGrouped(const std::string& text, std::string& bad) {
    static const std::regex kFigure(R"([0-9][0-9,]*\.[0-9]+)");
    static const std::regex kGrouped(R"([0-9]{1,3}(,[0-9]{3})*\.[0-9]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kFigure);
         it != std::sregex_iterator(); ++it)
        if (!std::regex_match(it->str(), kGrouped)) return bad = it->str(), false;
    return true;
}

class Typeset : public QuotePrint {
  protected:
    void SetUp() override {
        QuotePrint::SetUp();
        g_warnings.clear();
        printer::setTypesetWarner([](const std::string& logo, const std::string& why) {
            g_warnings.push_back(logo + ": " + why);
        });
    }
    void TearDown() override {
        printer::setTypesetting(false);
        printer::setTypesetWarner(nullptr);
        QuotePrint::TearDown();
    }

    struct Forms {
        std::string stream, pdfText;
    };
    // One run of `proc` typeset to a spool folder: its character file and its PDF's text (as
    // laid out, so that figures side by side stay apart).
    Forms typeset(void (*proc)()) {
        const fs::path spool = fs::path(dir_) / ("spool" + std::to_string(++runs_));
        fs::create_directory(spool);
        std::string error;
        auto dest = printer::openSpoolFolder(spool, printer::Paper::Letter, error);
        EXPECT_TRUE(dest) << error;
        printer::setTypesetting(true);
        printer::setDevice(dest.get());
        proc();
        printer::setDevice(&dev);
        printer::setTypesetting(false);
        dest.reset();
        Forms f;
        for (const auto& e : fs::directory_iterator(spool)) {
            if (e.path().extension() == ".txt") f.stream = readAll(e.path());
            if (e.path().extension() == ".pdf") {
                int status = 0;
                f.pdfText =
                    printer::test::run({"pdftotext", "-layout", e.path(), "-"}, &status, true);
                EXPECT_EQ(status, 0) << f.pdfText;
            }
        }
        EXPECT_FALSE(f.stream.empty());
        EXPECT_FALSE(f.pdfText.empty());
        return f;
    }
    // The figures of both forms are the same; the PDF's are grouped.
    static void sameFigures(const Forms& f) {
        EXPECT_EQ(figures(f.pdfText), figures(f.stream)) << f.pdfText;
        std::string bad;
        EXPECT_TRUE(allGrouped(f.pdfText, bad)) << bad;
    }
    int runs_ = 0;
};

TEST_F(Typeset, AQuoteShowsEveryFigureOfItsStreamGrouped) {
    const struct {
        const char* what;
        double qty, price;
        int items;
        bool parties = true;  // the company and the customer on file
    } cases[] = {
        {"two pages, amounts past a thousand", 12.5, 1234.56, 60},
        {"an extension too large for its column", 999999, 9999999.99, 3},
        {"a negative price", 2, -1500.25, 2},
        {"no items", 1, 1, 0},
        {"a thousand items, the last one's number too large for its column", 0.001, 3.5, 1000},
        {"no company and no customer on file", 3, 25.5, 4, false},
    };
    company(0.0725);
    customer();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string no = "Q" + std::to_string(++n);
        quote(no.c_str());
        for (int i = 1; i <= c.items; ++i) item(no.c_str(), i, c.qty * i, c.price + i);
        choose(no.c_str());
        if (!c.parties) blankBuffer(FileId::CON), blankBuffer(FileId::CUS);
        const Forms f = typeset(PRNTQTE);
        sameFigures(f);
        EXPECT_EQ(f.pdfText.find("Sales tax 7.25%") != std::string::npos, c.parties);
        EXPECT_EQ(f.pdfText.find("Tallow & Vine Ltd") != std::string::npos, c.parties);
        EXPECT_EQ(f.pdfText.find("Page 2 of 2\n") != std::string::npos, c.items == 60);
        EXPECT_EQ(f.pdfText.find("Page 20 of ") != std::string::npos, c.items == 1000);
        EXPECT_EQ(f.stream.find("*****") != std::string::npos, c.qty == 999999);
        // The characters are those of a run without typesetting.
        EXPECT_EQ(f.stream, print(PRNTQTE, "PRNTQTE"));
    }
}

// Words of three letters and a number filling a text field to its last character.
template <std::size_t N>
void fillWords(Str<N>& field, char tag, std::vector<std::string>& words) {
    std::string s;
    for (int i = 0; s.size() + 4 <= N; ++i) {
        const std::string w =
            std::string(1, tag) + static_cast<char>('a' + i % 26) + std::to_string(i % 10);
        s += (s.empty() ? "" : " ") + w;
        words.push_back(w);
    }
    field = s;
}

// Every field of the letterhead, the customer and the items at its longest: each of its
// words is in the document (wrapped where it must be, never cut off).
TEST_F(Typeset, TheLongestFieldsArePrintedWhole) {
    company(0.05);
    customer();
    quote("Q1");
    item("Q1", 1, 1, 1);
    std::vector<std::string> words;
    choose("Q1");
    fillWords(CON.NAME, 'N', words), fillWords(CON.ADDR1, 'A', words);
    fillWords(CON.ADDR2, 'B', words), fillWords(CON.CITY, 'C', words);
    fillWords(CON.TOP1, 'T', words), fillWords(CON.TOP2, 'U', words);
    fillWords(CON.TOPSTR, 'S', words), fillWords(CON.MIDSTR, 'M', words);
    fillWords(CON.BOTSTR, 'Z', words), fillWords(CON.TAXLIN, 'X', words);
    fillWords(CUS.CUSNAM, 'K', words), fillWords(CUS.CUSADR1, 'L', words);
    fillWords(CUS.CUSCITY, 'Y', words), fillWords(QTN.QTNAM, 'Q', words);
    store::put(FileId::CON);
    store::put(FileId::CUS);
    store::put(FileId::QTN);
    blankBuffer(FileId::QUO);
    QUO.QTID = "Q1", QUO.QTITM = 1;
    store::getByKey(FileId::QUO);
    fillWords(QUO.QTPROD, 'P', words);
    store::put(FileId::QUO);
    const Forms f = typeset(PRNTQTE);
    sameFigures(f);
    for (const std::string& w : words) EXPECT_NE(f.pdfText.find(w), std::string::npos) << w;
}

TEST_F(Typeset, AnEstimateShowsEveryFigureAndMarksANegativeNet) {
    company(0, 0.25, 0.5);  // the factors take more than the margin: the net is negative
    customer();
    quote("Q1");
    for (int i = 1; i <= 40; ++i) item("Q1", i, i, 1000 + i, 900 + i);
    choose("Q1");
    const Forms f = typeset(COSTESTM);
    sameFigures(f);
    EXPECT_NE(f.pdfText.find("Net (negative)"), std::string::npos) << f.pdfText;
    EXPECT_NE(f.pdfText.find("Factor on costs 0.2500"), std::string::npos);
    EXPECT_EQ(f.stream, print(COSTESTM, "COSTESTM"));
}

TEST_F(Typeset, TheLogoIsTheCompanysOwnElseTheFoldersAndOnlyARegularFile) {
    const fs::path d = dir_;
    std::ofstream(d / "LOGO.png") << "folder's";
    std::ofstream(d / "LOGO-1.png") << "company's";
    printer::Document doc;
    reports::readLogo(doc, "1 ");
    EXPECT_EQ(doc.logoName, "LOGO-1.png");
    EXPECT_EQ(doc.logo, "company's");
    reports::readLogo(doc, "../1");  // no file name of its own
    EXPECT_EQ(doc.logoName, "LOGO.png");
    fs::remove(d / "LOGO-1.png");
    fs::create_symlink(d / "LOGO.png", d / "LOGO-1.png");
    reports::readLogo(doc, "1");
    EXPECT_EQ(doc.logoName, "LOGO.png");
    fs::remove(d / "LOGO.png");
    fs::create_directory(d / "LOGO.png");
    reports::readLogo(doc, "1");
    EXPECT_EQ(doc.logoName, "");
    EXPECT_EQ(doc.logo, "");

    // A logo that is no image: the quote is typeset without it, after one warning.
    fs::remove(d / "LOGO-1.png");
    std::ofstream(d / "LOGO-1.png") << "\x89PNG\r\n\x1a\n but broken after its signature";
    company(0.05);
    customer();
    quote("Q1");
    item("Q1", 1, 1, 10);
    choose("Q1");
    const Forms f = typeset(PRNTQTE);
    sameFigures(f);
    ASSERT_EQ(g_warnings.size(), 1u);
    EXPECT_NE(g_warnings[0].find("LOGO-1.png"), std::string::npos) << g_warnings[0];
}

}  // namespace
}  // namespace tv::testing
