// The typeset document: figures grouped from the stream's own digits, the pages and their
// furniture, record text drawn as itself, and logos that cannot be used left out.
#include "platform/printer/typeset.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/printer/destinations.h"
#include "printer_fixture.h"

namespace tv::printer {
namespace {

using test::TempDir;

TEST(Grouped, RegroupsTheShownDigitsAndLeavesAnythingElseAlone) {
    const struct {
        const char* shown;
        const char* grouped;
    } cases[] = {
        {"   1234567.50-", "1,234,567.50-"},
        {"  1,234.00 ", "1,234.00"},  // already grouped (the tax picture)
        {"       0.00 ", "0.00"},
        {"  999.99", "999.99"},
        {"1000", "1,000"},
        {"-12345.6", "-12,345.6"},
        {"  100000.000 ", "100,000.000"},
        {"************", "************"},  // did not fit: shown as it is
        {"     ", ""},
        {"12a4", "12a4"},
        {"1.2.3", "1.2.3"},
    };
    for (const auto& c : cases) EXPECT_EQ(grouped(c.shown), c.grouped) << '"' << c.shown << '"';
}

// A PNG's first 24 bytes: the signature and the start of its header chunk.
std::string pngHeader(std::uint32_t w, std::uint32_t h) {
    std::string s("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (std::uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
    return s;
}

// A real PNG, as cairo writes it.
std::string realPng(int w, int h) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::string out;
    cairo_surface_write_to_png_stream(
        s,
        [](void* c, const unsigned char* d, unsigned int n) {
            static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(d), n);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    cairo_surface_destroy(s);
    return out;
}

Document quote(std::size_t items) {
    Document d;
    d.title = "Quote";
    d.firm = "Tallow & Vine Ltd";
    d.firmLines = {"1 Mill Lane", "", "Dayton, OH 45402"};
    d.facts = {{"Quote no.", "Q1004"}, {"Date", "1/05/26"}};
    d.partyLabel = "To";
    d.party = {"Acme Supply", "12 Harbour Road"};
    d.columns = {{"Item", true},       {"Description", false, 1}, {"Quantity", true},
                 {"Unit", false, 0.2}, {"Unit price", true},      {"Amount", true}};
    for (std::size_t i = 1; i <= items; ++i)
        d.rows.push_back({std::to_string(i), "Product " + std::to_string(i), "    1.000", "EA",
                          "   1234.00", "      1234.00"});
    d.totals = {{"Subtotal", "   1234.00"}, {"Total", "  1234.00", true}};
    d.after = {"Thank you"};
    d.signature = "PREPARED WITH \"TALLIVORA\"";
    return d;
}

std::vector<std::string> g_warnings;

class Typeset : public ::testing::Test {
  protected:
    void SetUp() override {
        g_warnings.clear();
        setTypesetWarner([](const std::string& logo, const std::string& why) {
            g_warnings.push_back(logo + ": " + why);
        });
    }
    void TearDown() override { setTypesetWarner(nullptr); }

    // The document drawn to a PDF file; its text as pdftotext reads it, every run of blanks and
    // line ends one blank (the pages still apart).
    std::string draw(const Document& d, int* pages = nullptr, Paper paper = Paper::Letter) {
        TypesetPages t(paper);
        int outputs = 0;
        t.draw(d, [&] { ++outputs; });
        EXPECT_EQ(outputs, t.pages() + 1);  // after each page, and when complete
        std::ofstream(dir / "t.pdf", std::ios::binary) << t.output();
        if (pages) *pages = t.pages();
        int status = 0;
        const std::string text = test::run({"pdftotext", dir / "t.pdf", "-"}, &status, true);
        EXPECT_EQ(status, 0) << text;
        std::string flat;
        for (const char c : text) {
            const bool blank = c == ' ' || c == '\n';
            if (!blank)
                flat += c;
            else if (!flat.empty() && flat.back() != ' ' && flat.back() != '\f')
                flat += ' ';
        }
        return flat;
    }
    TempDir dir;
};

TEST_F(Typeset, EveryPageCarriesItsFurnitureAndOnlyTheLastTheTotals) {
    for (const std::size_t items : {std::size_t{0}, std::size_t{1}, std::size_t{1000}}) {
        int pages = 0;
        const std::string text = draw(quote(items), &pages);
        ASSERT_GE(pages, 1);
        if (items == 1000) {
            EXPECT_GT(pages, 10);
        } else {
            EXPECT_EQ(pages, 1) << items;
        }
        const std::string count = " of " + std::to_string(pages);
        std::size_t at = 0;
        for (int p = 1; p <= pages; ++p) {
            // Each page in order: its heading, its number, "continued" on all but the last.
            const std::size_t next = text.find('\f', at);
            ASSERT_NE(next, std::string::npos);
            const std::string page = text.substr(at, next - at);
            at = next + 1;
            EXPECT_NE(page.find("Quantity"), std::string::npos) << "page " << p;
            EXPECT_NE(page.find("Page " + std::to_string(p) + count), std::string::npos) << p;
            EXPECT_NE(page.find("PREPARED WITH \"TALLIVORA\""), std::string::npos) << p;
            EXPECT_NE(page.find("Tallow & Vine Ltd"), std::string::npos) << p;
            const bool last = p == pages;
            EXPECT_EQ(page.find("continued on page " + std::to_string(p + 1)) != std::string::npos,
                      !last)
                << p;
            EXPECT_EQ(page.find("Subtotal") != std::string::npos, last) << p;
        }
        if (items > 0) {
            EXPECT_NE(text.find("Product " + std::to_string(items) + " "), std::string::npos);
            EXPECT_NE(text.find("1,234.00"), std::string::npos);
        }
    }
}

TEST_F(Typeset, RecordTextIsDrawnAsItsOwnCharactersNeverAsMarkup) {
    Document d = quote(1);
    d.firm = "<b>Bold</b> &amp; <span size=\"99999\">";
    // Control codes are their glyphs: a face, the line feed's and carriage return's symbols.
    d.rows[0][1] = std::string(
        "A\x01"
        "B\nC\rD\x7F"
        "E\x82",
        10);
    // A word longer than its column wraps, and keeps every character.
    d.rows.push_back({"2", std::string(30, 'W'), "", "", "", ""});
    d.party = {"", "", ""};  // no customer: no block, no crash
    d.facts = {{"Quote no.", ""}};
    const std::string text = draw(d);
    EXPECT_NE(text.find("<b>Bold</b> &amp; <span size=\"99999\">"), std::string::npos) << text;
    EXPECT_NE(text.find("A\u263AB\u25D9C\u266AD\u2302E\u00E9"), std::string::npos) << text;
    std::string joined;
    for (char c : text)
        if (c != ' ') joined += c;
    EXPECT_NE(joined.find(std::string(30, 'W')), std::string::npos);
    EXPECT_TRUE(g_warnings.empty());
}

TEST_F(Typeset, ALogoThatCannotBeUsedIsLeftOutWithOneWarning) {
    const std::string good = realPng(40, 20);
    std::string broken = good;
    broken.resize(broken.size() / 2);  // cut off in its image data
    std::string corrupt = good;
    for (std::size_t i = 40; i < corrupt.size(); i += 7)
        corrupt[i] = static_cast<char>(~corrupt[i]);
    const struct {
        const char* what;
        std::string bytes;
        const char* says;  // empty: used
    } cases[] = {
        {"good", good, ""},
        {"not a PNG", "GIF89a not a png at all, longer than a header", "not a PNG image"},
        {"empty header", pngHeader(0, 10) + std::string(40, '\0'), "not a readable PNG"},
        {"huge", pngHeader(100000, 100000) + std::string(40, '\0'), "100000 x 100000 pixels"},
        {"too many bytes", pngHeader(10, 10) + std::string(kMaxLogoBytes, 'x'), "larger than"},
        {"cut off", broken, "not a readable PNG"},
        {"corrupt", corrupt, "not a readable PNG"},
    };
    for (const auto& c : cases) {
        g_warnings.clear();
        Document d = quote(3);
        d.logo = c.bytes;
        d.logoName = "LOGO-1.png";
        int pages = 0;
        const std::string text = draw(d, &pages);
        EXPECT_EQ(pages, 1) << c.what;
        EXPECT_NE(text.find("Tallow & Vine Ltd"), std::string::npos) << c.what;
        const std::string images = test::run({"pdfimages", "-list", dir / "t.pdf"});
        const bool shown = images.find("image") != images.rfind("image");  // a row past the head
        if (*c.says == 0) {
            EXPECT_TRUE(g_warnings.empty()) << c.what;
            EXPECT_TRUE(shown) << images;
        } else {
            ASSERT_EQ(g_warnings.size(), 1u) << c.what;
            EXPECT_NE(g_warnings[0].find("LOGO-1.png"), std::string::npos) << g_warnings[0];
            EXPECT_NE(g_warnings[0].find(c.says), std::string::npos) << g_warnings[0];
            EXPECT_FALSE(shown) << c.what << images;
        }
    }
}

// A table wider than a small sheet is drawn smaller, never with one figure over the next.
TEST_F(Typeset, AWideTableOnASmallSheetKeepsItsFiguresApart) {
    Document d = quote(0);
    d.columns = {{"Item", true}, {"Description", false, 1}};
    for (int c = 0; c < 6; ++c) d.columns.push_back({"Amount", true});
    for (int r = 0; r < 5; ++r) {
        d.rows.push_back({"1", "Long description of an item"});
        for (int c = 0; c < 6; ++c) d.rows.back().push_back("  123456789.00-");
    }
    const std::string text = draw(d, nullptr, Paper{420, 595});  // A5
    std::size_t whole = 0;
    for (std::size_t at = 0; (at = text.find(" 123,456,789.00- ", at)) != std::string::npos; ++at)
        ++whole;
    EXPECT_EQ(whole, 30u) << text;
}

// Only a job that carries a document, with typesetting on, is typeset; any other is its
// characters' pages.
TEST_F(Typeset, APdfFileIsTheDocumentOnlyWhenTypesettingAndTheJobCarriesOne) {
    const Document doc = quote(1);
    const struct {
        bool typesetting, carries, typeset;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    for (const auto& c : cases) {
        std::string error;
        auto d = openPdfFile(dir / "q.pdf", Paper::Letter, error);
        ASSERT_TRUE(d) << error;
        setTypesetting(c.typesetting);
        {
            const JobDocument typeset(c.carries ? &doc : nullptr);
            setDevice(d.get());
            beginJob("PRNTQTE", 66);
            EXPECT_EQ(write("\r" + test::page({"THE CHARACTERS"})), 0);
            EXPECT_EQ(endJob(), 0);
            setDevice(nullptr);
        }
        EXPECT_EQ(jobDocument(), nullptr);  // named for the run only
        setTypesetting(false);
        const std::string text = test::run({"pdftotext", dir / "q.pdf", "-"});
        EXPECT_EQ(text.find("Tallow & Vine Ltd") != std::string::npos, c.typeset) << text;
        EXPECT_EQ(text.find("THE CHARACTERS") != std::string::npos, !c.typeset) << text;
    }
}

}  // namespace
}  // namespace tv::printer
