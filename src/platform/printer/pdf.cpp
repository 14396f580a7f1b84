#include "platform/printer/pdf.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <langinfo.h>
#include <locale.h>
#include <paper.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/base/cp437.h"
#include "platform/base/shown.h"

namespace tv::printer {

namespace {

constexpr double kPoint = 72.0;                   // points per inch
constexpr double kLineHeight = kPoint / 6;        // 6 lines per inch
constexpr double kCharWidth = kPoint / 10;        // 10 characters per inch
constexpr double kBaseline = kLineHeight * 0.78;  // from the top of a line to its baseline
constexpr const char* kFontFamily = "DejaVu Sans Mono";
constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
constexpr int kLabelLines = 6;
constexpr int kColumns = 80;
constexpr double kMargin = kPoint / 4;  // the least blank paper around a form

// The monospaced face from its file, loaded once for the process; null when it is missing.
cairo_font_face_t* monospacedFace() {
    static cairo_font_face_t* const face = []() -> cairo_font_face_t* {
        FT_Library lib = nullptr;
        FT_Face ft = nullptr;
        if (FT_Init_FreeType(&lib) != 0) return nullptr;
        if (FT_New_Face(lib, kFontFile, 0, &ft) != 0) {
            FT_Done_FreeType(lib);
            return nullptr;
        }
        return cairo_ft_font_face_create_for_ft_face(ft, 0);
    }();
    return face;
}

// Sets the monospaced font in `cr`, at the size where a character is one column wide.
void useMonospacedFont(cairo_t* cr) {
    // Metrics as the font gives them, never rounded to a screen's pixels.
    cairo_font_options_t* opts = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(cr, opts);
    cairo_font_options_destroy(opts);
    if (cairo_font_face_t* face = monospacedFace())
        cairo_set_font_face(cr, face);
    else  // elsewhere than Debian: the same family through the font configuration
        cairo_select_font_face(cr, kFontFamily, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 1);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, "0", &ext);
    cairo_set_font_size(cr, ext.x_advance > 0 ? kCharWidth / ext.x_advance : 12);
}

// How far the font's glyphs reach above and below their baseline at that size: its ascent and
// descent, which bound every glyph of it (accented capitals, line drawing, blocks).
struct GlyphReach {
    double above = 0, below = 0;
};
GlyphReach glyphReach() {
    static const GlyphReach reach = [] {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
        cairo_t* cr = cairo_create(s);
        useMonospacedFont(cr);
        cairo_font_extents_t fe;
        cairo_font_extents(cr, &fe);
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        return GlyphReach{fe.ascent, fe.descent};
    }();
    return reach;
}

bool blank(unsigned char ch) {
    return ch == ' ' || ch == 0 || ch == 255;
}

// Countries whose paper is US Letter, by the territory of a locale name ("en_US.UTF-8").
bool letterTerritory(const std::string& t) {
    static const char* const kLetter[] = {"US", "CA", "MX", "PH", "CL", "CO",
                                          "VE", "CR", "GT", "PA", "PR", "SV"};
    for (const char* l : kLetter)
        if (t == l) return true;
    return false;
}

// The locale name that decides LC_PAPER, as the C library picks it.
std::string paperLocaleName() {
    for (const char* var : {"LC_ALL", "LC_PAPER", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) return v;
    }
    return "C";
}

}  // namespace

// Where cairo hands over the bytes of the PDF.
struct PdfOutput {
    static cairo_status_t collect(void* self, const unsigned char* data, unsigned int length) {
        static_cast<PdfPages*>(self)->out_.append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    }
};

Paper localePaper() {
    // The C library's own locale has A4 paper; here it stands for "nothing chosen".
    const std::string name = paperLocaleName();
    if (name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0) return Paper::Letter;
    if (locale_t loc = newlocale(LC_PAPER_MASK, "", static_cast<locale_t>(0))) {
        // The C library hands the paper height (mm) back as the pointer's bits.
        const auto height = static_cast<unsigned>(
            reinterpret_cast<std::uintptr_t>(nl_langinfo_l(_NL_PAPER_HEIGHT, loc)));
        freelocale(loc);
        return height == 297 ? Paper::A4 : Paper::Letter;
    }
    // The locale is not installed: judge by its territory.
    const std::size_t us = name.find('_');
    if (us == std::string::npos) return Paper::Letter;
    const std::string territory = name.substr(us + 1, 2);
    return letterTerritory(territory) ? Paper::Letter : Paper::A4;
}

std::optional<Paper> namedPaper(const std::string& name) {
    static const bool ready = paperinit() == 0;  // the library's table, read once
    if (!ready || name.empty()) return std::nullopt;
    const struct paper* p = paperinfo(name.c_str());
    if (!p || paperpswidth(p) <= 0 || paperpsheight(p) <= 0) return std::nullopt;
    return Paper{paperpswidth(p), paperpsheight(p)};
}

Paper systemPaper() {
    // Null when nothing is set; a name the library does not know counts as nothing set.
    if (char* name = systempapername()) {
        const std::optional<Paper> p = namedPaper(name);
        std::free(name);
        if (p) return *p;
    }
    return localePaper();
}

std::optional<Paper> choosePaper(const std::string& option, std::string& error) {
    if (option.empty()) return systemPaper();
    if (std::optional<Paper> p = namedPaper(option)) return p;
    error = "--paper takes a paper size such as a4, letter, legal or a5, not " + tv::shown(option);
    return std::nullopt;
}

PageLayout pageLayout(Paper paper, int linesPerPage) {
    PageLayout l;
    const double lines = linesPerPage > 0 ? linesPerPage : 66;
    // The form reaches from the top of its first line's tallest glyph to the foot of its last
    // line's lowest (both past their lines in this font), across its columns.
    const GlyphReach reach = glyphReach();
    const double inkTop = std::min(0.0, kBaseline - reach.above);
    const double inkBottom =
        std::max(lines * kLineHeight, (lines - 1) * kLineHeight + kBaseline + reach.below);
    double columns = kColumns, margin = kMargin;
    if (linesPerPage == kLabelLines) {
        // One-across label stock, 40 columns, printed to its edges.
        l.width = 4 * kPoint, l.height = 1 * kPoint;
        columns = l.width / kCharWidth, margin = 0;
    } else {
        l.width = paper.width, l.height = paper.height;
    }
    const double formWidth = columns * kCharWidth, formHeight = inkBottom - inkTop;
    l.scale =
        std::min({1.0, (l.width - 2 * margin) / formWidth, (l.height - 2 * margin) / formHeight});
    l.scale = std::max(l.scale, 0.01);  // a sheet smaller than its margins still gets its form
    l.left = (l.width - formWidth * l.scale) / 2;
    l.top = (l.height - formHeight * l.scale) / 2 - inkTop * l.scale;
    return l;
}

std::string pdfDateNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char when[32], zone[8];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &tm);
    std::strftime(zone, sizeof zone, "%z", &tm);  // "+0100"
    std::string z = zone;
    if (z.size() == 5) z.insert(3, ":");
    return when + z;
}

PdfPages::PdfPages(Paper paper, int linesPerPage, const JobInfo& job)
    : linesPerPage_(linesPerPage > 0 ? linesPerPage : 66),
      layout_(pageLayout(paper, linesPerPage_)) {
    surface_ = cairo_pdf_surface_create_for_stream(&PdfOutput::collect, this, layout_.width,
                                                   layout_.height);
    if (!job.shownTitle().empty())
        cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE,
                                       job.shownTitle().c_str());
    if (!job.creator.empty())
        cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, job.creator.c_str());
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATE_DATE, pdfDateNow().c_str());
    cr_ = cairo_create(surface_);
    // The form is drawn at its own pitch; the page's transformation places and scales it.
    cairo_translate(cr_, layout_.left, layout_.top);
    cairo_scale(cr_, layout_.scale, layout_.scale);
    useMonospacedFont(cr_);
    lines_.resize(static_cast<std::size_t>(linesPerPage_));
}

PdfPages::~PdfPages() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

void PdfPages::feed(std::string_view bytes) {
    if (finished_) return;
    for (char c : bytes) put(static_cast<unsigned char>(c));
}

void PdfPages::put(unsigned char ch) {
    if (ch == '\r') {
        col_ = 0;
        return;
    }
    if (ch == '\n') {
        if (++row_ == linesPerPage_) emitPage();
        return;
    }
    if (col_ < kMaxColumns && !blank(ch)) {
        std::string& line = lines_[static_cast<std::size_t>(row_)];
        if (line.size() <= static_cast<std::size_t>(col_))
            line.resize(static_cast<std::size_t>(col_) + 1, ' ');
        line[static_cast<std::size_t>(col_)] = static_cast<char>(ch);  // overprints
        blank_ = false;
    }
    ++col_;
}

void PdfPages::emitPage() {
    cairo_scaled_font_t* font = cairo_get_scaled_font(cr_);
    for (int r = 0; r < linesPerPage_; ++r) {
        std::string& line = lines_[static_cast<std::size_t>(r)];
        if (line.empty()) continue;
        std::string utf8;
        for (char c : line) appendUtf8(utf8, cp437ToUnicode(static_cast<std::uint8_t>(c)));
        const double x = 0, y = r * kLineHeight + kBaseline;
        cairo_glyph_t* glyphs = nullptr;
        cairo_text_cluster_t* clusters = nullptr;
        int nGlyphs = 0, nClusters = 0;
        cairo_text_cluster_flags_t flags{};
        if (cairo_scaled_font_text_to_glyphs(font, x, y, utf8.data(), static_cast<int>(utf8.size()),
                                             &glyphs, &nGlyphs, &clusters, &nClusters,
                                             &flags) == CAIRO_STATUS_SUCCESS) {
            // One glyph a character: each stands exactly in its column.
            if (nGlyphs == static_cast<int>(line.size()))
                for (int i = 0; i < nGlyphs; ++i) glyphs[i].x = x + i * kCharWidth;
            cairo_show_text_glyphs(cr_, utf8.data(), static_cast<int>(utf8.size()), glyphs, nGlyphs,
                                   clusters, nClusters, flags);
            cairo_glyph_free(glyphs);
            cairo_text_cluster_free(clusters);
        }
        line.clear();
    }
    cairo_show_page(cr_);
    ++pages_;
    row_ = col_ = 0;
    blank_ = true;
}

void PdfPages::finish() {
    if (finished_) return;
    if (pageStarted() || pages_ == 0) emitPage();
    cairo_surface_finish(surface_);
    finished_ = true;
}

}  // namespace tv::printer
