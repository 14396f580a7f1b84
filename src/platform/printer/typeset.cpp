#include "platform/printer/typeset.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/base/cp437.h"

#if defined(__SANITIZE_ADDRESS__)
// The font configuration's caches, which Pango's font map fills once for the process, are
// kept to its end and never given back: the leak checker is told not to count them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
// And says nothing of them on standard error, which stays the program's own.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif

namespace tv::printer {

namespace {

TypesetWarner g_warner = nullptr;

void warn(const std::string& logo, const std::string& why) {
    if (g_warner)
        g_warner(logo, why);
    else
        std::fprintf(stderr, "tallivora: the logo %s is left out: %s\n", logo.c_str(), why.c_str());
}

// The page: margins, and the sizes of the type, in points.
constexpr double kSide = 54, kTop = 48, kBottom = 42;
constexpr double kPad = 4;     // between a cell's edge and its text
constexpr double kRowPad = 2;  // above and below a row's text
constexpr double kGap = 10;    // between the blocks of a page
constexpr double kLogoHeight = 60, kLogoWidth = 150;
constexpr double kSmallLogoHeight = 20, kSmallLogoWidth = 60;
constexpr double kTitleBlockWidth = 210;
constexpr double kTotalsWidth = 250;
constexpr double kLeastTextColumn = 120;  // a text column of share 1 is never narrower

constexpr const char* kBody = "DejaVu Sans 9";
constexpr const char* kBold = "DejaVu Sans Bold 9";
constexpr const char* kSmall = "DejaVu Sans 7";
constexpr const char* kFirm = "DejaVu Sans Bold 20";
constexpr const char* kFirmSmall = "DejaVu Sans Bold 11";
constexpr const char* kTitle = "DejaVu Sans Bold 18";
constexpr const char* kFigure = "DejaVu Sans Mono 9";
constexpr const char* kFigureBold = "DejaVu Sans Mono Bold 9";

struct Colour {
    double r, g, b;
};
constexpr Colour kInk{0.10, 0.10, 0.12}, kGrey{0.40, 0.40, 0.44}, kAccent{0.13, 0.27, 0.47},
    kShade{0.94, 0.95, 0.97}, kHeadShade{0.86, 0.89, 0.93}, kRule{0.70, 0.72, 0.76},
    kNegative{0.65, 0.10, 0.10};

void colour(cairo_t* cr, Colour c) {
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

// Code page 437 text as the UTF-8 of its glyphs, without its padding: a control code is its
// glyph (a face, an arrow ...), so nothing in a record breaks a line or reaches Pango as one.
std::string glyphs(std::string_view cp437) {
    cp437 = trimmed(cp437);
    std::string s;
    s.reserve(cp437.size());
    for (const char c : cp437) {
        const auto u = static_cast<std::uint8_t>(c);
        if (u >= 0x20 && u < 0x7F)
            s += c;
        else
            appendUtf8(s, cp437ToUnicode(u));
    }
    return s;
}

bool negativeFigure(std::string_view s) {
    return !s.empty() && (s.back() == '-' || s.front() == '-');
}

// A layout in one font, laid out anew for each text.
class Style {
  public:
    Style(PangoContext* ctx, const char* font) : layout_(pango_layout_new(ctx)) {
        PangoFontDescription* d = pango_font_description_from_string(font);
        pango_layout_set_font_description(layout_, d);
        pango_font_description_free(d);
        pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
    }
    ~Style() { g_object_unref(layout_); }
    Style(const Style&) = delete;
    Style& operator=(const Style&) = delete;

    // Lays out UTF-8 `text` as plain text, wrapped within `width` points (0: one line).
    Style& set(std::string_view text, double width = 0, PangoAlignment align = PANGO_ALIGN_LEFT) {
        pango_layout_set_width(layout_, width > 0 ? static_cast<int>(width * PANGO_SCALE) : -1);
        pango_layout_set_alignment(layout_, align);
        pango_layout_set_text(layout_, text.data(), static_cast<int>(text.size()));
        return *this;
    }
    double width() const {
        int w = 0, h = 0;
        pango_layout_get_size(layout_, &w, &h);
        return static_cast<double>(w) / PANGO_SCALE;
    }
    double height() const {
        int w = 0, h = 0;
        pango_layout_get_size(layout_, &w, &h);
        return static_cast<double>(h) / PANGO_SCALE;
    }
    void draw(cairo_t* cr, double x, double y) const {
        cairo_move_to(cr, x, y);
        pango_cairo_show_layout(cr, layout_);
    }
    PangoLayout* layout() const { return layout_; }

  private:
    PangoLayout* layout_;
};

// A face whose text is plain ASCII on one line, drawn glyph by glyph without Pango's shaping:
// the figures (monospaced, so nothing is lost) and the measure of a text that surely fits.
// Each character is one glyph and one cluster, so the PDF's text stays the characters.
class Face {
  public:
    Face(PangoContext* ctx, const char* font, Style& style) {
        PangoFontDescription* d = pango_font_description_from_string(font);
        font_ = pango_font_map_load_font(pango_context_get_font_map(ctx), ctx, d);
        pango_font_description_free(d);
        scaled_ = font_ ? pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font_)) : nullptr;
        ok_ = scaled_ && cairo_scaled_font_status(scaled_) == CAIRO_STATUS_SUCCESS;
        for (int c = 0x20; ok_ && c < 0x7F; ++c) {
            const char ch = static_cast<char>(c);
            cairo_glyph_t* g = nullptr;
            int n = 0;
            ok_ = cairo_scaled_font_text_to_glyphs(scaled_, 0, 0, &ch, 1, &g, &n, nullptr, nullptr,
                                                   nullptr) == CAIRO_STATUS_SUCCESS &&
                  n == 1;
            if (ok_) {
                glyph_[c - 0x20] = g[0].index;
                cairo_text_extents_t e;
                cairo_scaled_font_glyph_extents(scaled_, g, 1, &e);
                advance_[c - 0x20] = e.x_advance;
            }
            cairo_glyph_free(g);
        }
        PangoLayout* l = style.set("0").layout();
        baseline_ = static_cast<double>(pango_layout_get_baseline(l)) / PANGO_SCALE;
    }
    ~Face() {
        if (font_) g_object_unref(font_);
    }
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    static bool plain(std::string_view s) {
        for (const char c : s)
            if (c < 0x20 || c > 0x7E) return false;
        return true;
    }
    // The width of plain `s` with no kerning; -1 when the face cannot say.
    double width(std::string_view s) const {
        if (!ok_ || !plain(s)) return -1;
        double w = 0;
        for (const char c : s) w += advance_[c - 0x20];
        return w;
    }
    // Adds plain `s` with its left end at x, its line's top at y to `run`, which flush()
    // draws; false when it cannot.  A run of figures is one operation on the page, which
    // costs the PDF's recording of the page far less than one operation a figure.
    struct Run {
        std::string text;
        std::vector<cairo_glyph_t> glyphs;
        std::vector<cairo_text_cluster_t> clusters;
    };
    bool add(Run& run, std::string_view s, double x, double y) const {
        if (!ok_ || !plain(s) || s.empty()) return false;
        run.text.append(s);
        for (const char c : s) {
            const int i = c - 0x20;
            run.glyphs.push_back(cairo_glyph_t{glyph_[i], x, y + baseline_});
            x += advance_[i];
        }
        return true;
    }
    // Draws the run added since the last flush, in the current colour, and empties it.
    void flush(cairo_t* cr, Run& run) const {
        if (run.glyphs.empty()) return;
        run.clusters.assign(run.glyphs.size(), cairo_text_cluster_t{1, 1});
        cairo_set_scaled_font(cr, scaled_);
        cairo_show_text_glyphs(cr, run.text.data(), static_cast<int>(run.text.size()),
                               run.glyphs.data(), static_cast<int>(run.glyphs.size()),
                               run.clusters.data(), static_cast<int>(run.clusters.size()),
                               cairo_text_cluster_flags_t{});
        run.text.clear();
        run.glyphs.clear();
    }

  private:
    PangoFont* font_ = nullptr;
    cairo_scaled_font_t* scaled_ = nullptr;  // the font's own
    bool ok_ = false;
    unsigned long glyph_[95] = {};
    double advance_[95] = {};
    double baseline_ = 0;
};

// The fonts and layouts of every document, made once for the process: the fonts are found
// and loaded once, and every document after the first starts with them at hand.
struct Kit {
    PangoContext* ctx;
    Style body, bold, small, firm, firmSmall, title, figure, figureBold;
    Face bodyFace, figureFace, figureBoldFace;
    double lineHeight;  // of one line of the body's text

    static PangoContext* context() {
        PangoContext* c = pango_font_map_create_context(pango_cairo_font_map_get_default());
        pango_cairo_context_set_resolution(c, 72);  // a font's size in points is its size here
        cairo_font_options_t* opts = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
        pango_cairo_context_set_font_options(c, opts);
        cairo_font_options_destroy(opts);
        return c;
    }
    Kit()
        : ctx(context()),
          body(ctx, kBody),
          bold(ctx, kBold),
          small(ctx, kSmall),
          firm(ctx, kFirm),
          firmSmall(ctx, kFirmSmall),
          title(ctx, kTitle),
          figure(ctx, kFigure),
          figureBold(ctx, kFigureBold),
          bodyFace(ctx, kBody, body),
          figureFace(ctx, kFigure, figure),
          figureBoldFace(ctx, kFigureBold, figureBold),
          lineHeight(body.set("0").height()) {}
    static Kit& get() {
        static Kit* const kit = new Kit;  // kept to the end of the process
        return *kit;
    }
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
    auto* rest = static_cast<std::string_view*>(closure);
    if (rest->size() < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, rest->data(), length);
    rest->remove_prefix(length);
    return CAIRO_STATUS_SUCCESS;
}

// The logo as the letterhead prints it: at most kLogoDpi across its largest place.
constexpr double kLogoDpi = 150;

cairo_surface_t* fitted(cairo_surface_t* image) {
    const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
    const double most = std::min(kLogoWidth / w, kLogoHeight / h) * kLogoDpi / 72;
    if (most >= 1) return image;
    const int fw = std::max(1, static_cast<int>(w * most)),
              fh = std::max(1, static_cast<int>(h * most));
    cairo_surface_t* small = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, fw, fh);
    cairo_t* cr = cairo_create(small);
    cairo_scale(cr, static_cast<double>(fw) / w, static_cast<double>(fh) / h);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(image);
    return small;
}

// The logo as an image, or null (with the warning said) when it cannot be used.  The last
// logo used is kept, so a run of documents decodes it once.
cairo_surface_t* decodeLogo(const Document& doc) {
    static std::string lastBytes;
    static cairo_surface_t* last = nullptr;
    if (doc.logo.empty()) return nullptr;
    if (last && doc.logo == lastBytes) return cairo_surface_reference(last);
    std::string why = logoRefusal(doc.logo);
    cairo_surface_t* s = nullptr;
    if (why.empty()) {
        std::string_view rest = doc.logo;
        s = cairo_image_surface_create_from_png_stream(readPng, &rest);
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
            cairo_image_surface_get_width(s) <= 0 || cairo_image_surface_get_height(s) <= 0) {
            cairo_surface_destroy(s);
            s = nullptr;
            why = "it is not a readable PNG image";
        }
    }
    if (!s) {
        warn(doc.logoName, why);
        return nullptr;
    }
    s = fitted(s);
    if (last) cairo_surface_destroy(last);
    last = cairo_surface_reference(s);
    lastBytes = doc.logo;
    return s;
}

cairo_status_t collect(void* self, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(self)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string logoRefusal(const std::string& png) {
    static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
    if (png.size() < 24 || png.compare(0, 8, kSignature, 8) != 0 || png.compare(12, 4, "IHDR") != 0)
        return "it is not a PNG image";
    if (png.size() > kMaxLogoBytes)
        return "it is larger than " + std::to_string(kMaxLogoBytes >> 20) + " MiB";
    const auto be32 = [&png](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(png[at + i]);
        return v;
    };
    const std::uint32_t w = be32(16), h = be32(20);
    if (w == 0 || h == 0) return "it is not a readable PNG image";
    if (w > kMaxLogoSide || h > kMaxLogoSide)
        return "it is " + std::to_string(w) + " x " + std::to_string(h) + " pixels, more than " +
               std::to_string(kMaxLogoSide) + " a side";
    return {};
}

void setTypesetWarner(TypesetWarner w) {
    g_warner = w;
}

// One drawing of a document: the surface, the styles and the geometry of its table.
struct TypesetPages::Impl {
    TypesetPages& owner;
    const Document& doc;
    double pageW, pageH, textW;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    cairo_surface_t* logo = nullptr;
    Kit& kit = Kit::get();
    Style *body = &kit.body, *bold = &kit.bold, *small = &kit.small, *firm = &kit.firm,
          *firmSmall = &kit.firmSmall, *title = &kit.title, *figure = &kit.figure,
          *figureBold = &kit.figureBold;
    double figureAdvance = 0;  // one character of the figures' font
    std::vector<double> colX, colW;
    std::vector<std::string> texts;  // the UTF-8 of each cell of a row, reused
    std::vector<double> rowH;
    double headH = 0;  // the table's heading row
    double scale = 1;  // of the page as drawn to the sheet (below 1 for a table too wide)
    double titleW = kTitleBlockWidth;
    Face::Run oneRun, pageRun;  // a figure drawn now; the ink figures of a page's rows

    Impl(TypesetPages& o, const Document& d)
        : owner(o), doc(d), pageW(o.paper_.width), pageH(o.paper_.height) {
        textW = std::max(pageW - 2 * kSide, 72.0);
        surface = cairo_pdf_surface_create_for_stream(collect, &owner.out_, pageW, pageH);
        const JobInfo& job = owner.job_;
        if (!job.shownTitle().empty())
            cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE,
                                           job.shownTitle().c_str());
        if (!job.creator.empty())
            cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR,
                                           job.creator.c_str());
        cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATE_DATE,
                                       pdfDateNow().c_str());
        cr = cairo_create(surface);
        pango_cairo_update_context(cr, kit.ctx);
        figureAdvance = figure->set("0000000000").width() / 10;
        logo = decodeLogo(doc);
    }
    ~Impl() {
        if (logo) cairo_surface_destroy(logo);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }

    std::size_t columns() const { return doc.columns.size(); }

    // A heading breaks between its words only, so a column is as wide as its longest word.
    double widestWord(const std::string& heading) {
        const std::string t = glyphs(heading);
        double w = 0;
        std::size_t at = 0;
        while (at <= t.size()) {
            std::size_t end = t.find(' ', at);
            if (end == std::string::npos) end = t.size();
            if (end > at)
                w = std::max(w, bold->set(std::string_view(t).substr(at, end - at)).width());
            at = end + 1;
        }
        return w;
    }

    // The width of the longest word of a record's plain text (0 when it is not plain).
    double longestWord(std::string_view text) const {
        text = trimmed(text);
        double most = 0;
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find(' ', at);
            if (end == std::string_view::npos) end = text.size();
            most = std::max(most, kit.bodyFace.width(text.substr(at, end - at)));
            at = end + 1;
        }
        return most;
    }

    // The columns' places: a figure column as wide as its widest figure (and a sign), the
    // text columns sharing what is left.  A table too wide for the sheet (a narrow one, A5)
    // makes the whole page drawn larger and scaled down by one factor, as a form of
    // characters is, so that no figure runs into the next.
    void measureColumns() {
        const std::size_t n = columns();
        colW.assign(n, 0);
        colX.assign(n, 0);
        double figures = 0, shares = 0, least = 0;
        std::vector<double> leastW(n, 0);
        for (std::size_t c = 0; c < n; ++c) {
            const Document::Column& col = doc.columns[c];
            const double heading =
                widestWord(col.heading) + 2 * kPad + 1;  // a point spare: a word never breaks
            if (col.figure) {
                std::size_t widest = 1;
                for (const auto& row : doc.rows)
                    if (c < row.size()) widest = std::max(widest, grouped(row[c]).size());
                colW[c] =
                    std::max(heading, static_cast<double>(widest + 1) * figureAdvance + 2 * kPad);
                figures += colW[c];
            } else {
                const double share = col.share > 0 ? col.share : 1;
                // Its cells' longest word fits whole (as far as a plain text tells it).
                double word = 0;
                for (const auto& row : doc.rows)
                    if (c < row.size()) word = std::max(word, longestWord(row[c]));
                colW[c] = std::max(heading, std::min(word + 2 * kPad + 1, kLeastTextColumn));
                leastW[c] = std::max(colW[c], share * kLeastTextColumn);
                least += leastW[c];
                shares += share;
            }
        }
        if (figures + least > textW) {
            scale = textW / (figures + least);
            pageW /= scale, pageH /= scale;
            textW = figures + least;
            for (std::size_t c = 0; c < n; ++c)
                if (!doc.columns[c].figure) colW[c] = leastW[c];
        }
        double spare = textW - figures;
        for (std::size_t c = 0; c < n; ++c)
            if (!doc.columns[c].figure) spare -= colW[c];
        if (spare > 0 && shares > 0)
            for (std::size_t c = 0; c < n; ++c)
                if (!doc.columns[c].figure)
                    colW[c] +=
                        spare * (doc.columns[c].share > 0 ? doc.columns[c].share : 1) / shares;
        double x = kSide;
        for (std::size_t c = 0; c < n; ++c) colX[c] = x, x += colW[c];
    }

    // The UTF-8 of row `r`'s cells, figures grouped.
    const std::vector<std::string>& cellTexts(std::size_t r) {
        texts.assign(columns(), std::string());
        const auto& row = doc.rows[r];
        for (std::size_t c = 0; c < columns() && c < row.size(); ++c)
            texts[c] = doc.columns[c].figure ? grouped(row[c]) : glyphs(row[c]);
        return texts;
    }

    double rowHeight(std::size_t r) {
        const auto& t = cellTexts(r);
        double h = figure->set("0").height();
        for (std::size_t c = 0; c < columns(); ++c)
            if (!doc.columns[c].figure && !t[c].empty()) {
                // A text clearly narrower than its column is one line; else Pango says.
                const double w = kit.bodyFace.width(t[c]), room = colW[c] - 2 * kPad;
                h = std::max(h, w >= 0 && w * 1.02 + 1 <= room ? kit.lineHeight
                                                               : body->set(t[c], room).height());
            }
        return h + 2 * kRowPad;
    }

    double headingHeight() {
        double h = 0;
        for (std::size_t c = 0; c < columns(); ++c)
            h = std::max(h, bold->set(glyphs(doc.columns[c].heading), colW[c] - 2 * kPad).height());
        return h + 2 * kRowPad + 2;
    }

    // A figure right-aligned at `right`, its place for a trailing sign kept free.  With
    // `pending`, a figure in ink joins that run, drawn by the caller's flush.
    void drawFigure(Style& s, const std::string& text, double right, double y, Colour ink,
                    Face::Run* pending = nullptr) {
        const double signRoom = negativeFigure(text) && text.back() == '-' ? 0 : figureAdvance;
        const Face& face = &s == figureBold ? kit.figureBoldFace : kit.figureFace;
        const double w = face.width(text);
        Face::Run& into = pending ? *pending : oneRun;
        if (w >= 0 && face.add(into, text, right - signRoom - w, y)) {
            if (!pending) {
                colour(cr, ink);
                face.flush(cr, oneRun);
            }
            return;
        }
        colour(cr, ink);
        s.set(text);
        s.draw(cr, right - signRoom - s.width(), y);
    }

    // The figures in ink of the page's rows so far, drawn as one run.
    void flushFigures() {
        colour(cr, kInk);
        kit.figureFace.flush(cr, pageRun);
    }

    // ---- The blocks of a page; each returns where the next begins ----

    double drawLogo(double x, double y, double maxW, double maxH, bool really) {
        if (!logo) return 0;
        const double w = cairo_image_surface_get_width(logo),
                     h = cairo_image_surface_get_height(logo);
        const double fit = std::min(maxW / w, maxH / h);
        if (really) {
            cairo_save(cr);
            cairo_translate(cr, x, y);
            cairo_scale(cr, fit, fit);
            cairo_set_source_surface(cr, logo, 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);
        }
        return w * fit;
    }

    // The first page's letterhead and title block.
    double letterhead(double y, bool really) {
        const double logoW = drawLogo(kSide, y, kLogoWidth, kLogoHeight, really);
        const double x = kSide + (logoW > 0 ? logoW + kGap : 0);
        const double w = std::max(textW - (x - kSide) - titleW - kGap, 72.0);
        double ly = y;
        if (!trimmed(doc.firm).empty()) {
            firm->set(glyphs(doc.firm), w);
            colour(cr, kAccent);
            if (really) firm->draw(cr, x, ly);
            ly += firm->height() + 2;
        }
        for (const std::string& l : doc.firmLines) {
            const std::string t = glyphs(l);
            if (t.empty()) continue;
            body->set(t, w);
            colour(cr, kGrey);
            if (really) body->draw(cr, x, ly);
            ly += body->height();
        }
        // The title block, on the right.
        const double tx = kSide + textW - titleW;
        double ty = y;
        title->set(glyphs(doc.title), titleW, PANGO_ALIGN_RIGHT);
        colour(cr, kAccent);
        if (really) title->draw(cr, tx, ty);
        ty += title->height() + 4;
        for (const Document::Fact& f : doc.facts) {
            const std::string v = glyphs(f.value);
            small->set(glyphs(f.label));
            colour(cr, kGrey);
            if (really) small->draw(cr, tx, ty + 1.5);
            bold->set(v.empty() ? std::string("-") : v, titleW - 70, PANGO_ALIGN_RIGHT);
            colour(cr, kInk);
            if (really) bold->draw(cr, tx + 70, ty);
            ty += bold->height() + 1;
        }
        return std::max({ly, ty, y + (logo ? kLogoHeight : 0)});
    }

    double rule(double y, bool really, double x0 = kSide, double x1 = -1) {
        if (really) {
            colour(cr, kRule);
            cairo_set_line_width(cr, 0.6);
            cairo_move_to(cr, x0, y);
            cairo_line_to(cr, x1 < 0 ? kSide + textW : x1, y);
            cairo_stroke(cr);
        }
        return y;
    }

    // The party's block and the free lines above the table.
    double opening(double y, bool really) {
        bool any = false;
        double py = y;
        for (const std::string& l : doc.party) any = any || !glyphs(l).empty();
        if (any) {
            small->set(glyphs(doc.partyLabel));
            colour(cr, kGrey);
            if (really) small->draw(cr, kSide, py);
            py += small->height() + 1;
            bool first = true;
            for (const std::string& l : doc.party) {
                const std::string t = glyphs(l);
                if (t.empty()) continue;
                Style& s = first ? *bold : *body;
                s.set(t, textW / 2);
                colour(cr, kInk);
                if (really) s.draw(cr, kSide, py);
                py += s.height();
                first = false;
            }
            py += kGap;
        }
        for (const std::string& l : doc.before) {
            const std::string t = glyphs(l);
            if (t.empty()) continue;
            body->set(t, textW);
            colour(cr, kInk);
            if (really) body->draw(cr, kSide, py);
            py += body->height() + 2;
        }
        return py;
    }

    // A later page's letterhead: the logo and the firm small, the title and number.
    double smallLetterhead(double y, bool really) {
        const double logoW = drawLogo(kSide, y, kSmallLogoWidth, kSmallLogoHeight, really);
        const double x = kSide + (logoW > 0 ? logoW + 6 : 0);
        firmSmall->set(glyphs(doc.firm), textW / 2);
        colour(cr, kAccent);
        if (really) firmSmall->draw(cr, x, y);
        std::string what = glyphs(doc.title);
        if (!doc.facts.empty() && !glyphs(doc.facts[0].value).empty())
            what += " " + glyphs(doc.facts[0].value);
        body->set(what + " (continued)", textW / 2, PANGO_ALIGN_RIGHT);
        colour(cr, kGrey);
        if (really) body->draw(cr, kSide + textW / 2, y);
        const double h =
            std::max({firmSmall->height(), body->height(), logo ? kSmallLogoHeight : 0});
        return rule(y + h + 4, really) + kGap;
    }

    double tableHeading(double y, bool really) {
        if (really) {
            colour(cr, kHeadShade);
            cairo_rectangle(cr, kSide, y, textW, headH);
            cairo_fill(cr);
        }
        for (std::size_t c = 0; c < columns(); ++c) {
            const bool fig = doc.columns[c].figure;
            bold->set(glyphs(doc.columns[c].heading), colW[c] - 2 * kPad,
                      fig ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
            colour(cr, kInk);
            if (really) bold->draw(cr, colX[c] + kPad, y + kRowPad + 1);
        }
        return y + headH;
    }

    // The shading of every other row of [first, end) from `y`, as one fill.
    void shadeRows(std::size_t first, std::size_t end, double y) {
        bool any = false;
        for (std::size_t r = first; r < end; y += rowH[r], ++r)
            if (r % 2 == 1) {
                cairo_rectangle(cr, kSide, y, textW, rowH[r]);
                any = true;
            }
        if (!any) return;
        colour(cr, kShade);
        cairo_fill(cr);
    }

    // A row's cells over its shading; its figures in ink join the page's run.
    void drawRow(std::size_t r, double y) {
        const auto& t = cellTexts(r);
        for (std::size_t c = 0; c < columns(); ++c) {
            if (t[c].empty()) continue;
            if (doc.columns[c].figure) {
                const bool negative = negativeFigure(t[c]);
                drawFigure(*figure, t[c], colX[c] + colW[c] - kPad, y + kRowPad,
                           negative ? kNegative : kInk, negative ? nullptr : &pageRun);
            } else {
                body->set(t[c], colW[c] - 2 * kPad);
                colour(cr, kInk);
                body->draw(cr, colX[c] + kPad, y + kRowPad);
            }
        }
    }

    // The totals box on the right and the closing lines.
    double closing(double y, bool really) {
        const double x0 = kSide + textW - std::min(kTotalsWidth, textW);
        const double right = kSide + textW - kPad;
        double ty = y;
        for (const Document::Total& t : doc.totals) {
            Style& label = t.strong ? *bold : *body;
            Style& fig = t.strong ? *figureBold : *figure;
            const std::string value = grouped(t.value);
            const double lh = std::max(label.set(glyphs(t.label), kTotalsWidth * 0.55).height(),
                                       fig.set("0").height()) +
                              2 * kRowPad;
            if (t.strong) {
                if (really) {
                    colour(cr, kHeadShade);
                    cairo_rectangle(cr, x0, ty, kSide + textW - x0, lh);
                    cairo_fill(cr);
                }
                rule(ty, really, x0);
            }
            label.set(glyphs(t.label), kTotalsWidth * 0.55);
            colour(cr, t.negative ? kNegative : kInk);
            if (really) {
                label.draw(cr, x0 + kPad, ty + kRowPad);
                drawFigure(fig, value, right, ty + kRowPad,
                           t.negative || negativeFigure(value) ? kNegative : kInk);
            }
            ty += lh;
        }
        if (!doc.totals.empty()) ty = rule(ty, really, x0) + kGap;
        for (const std::string& l : doc.after) {
            const std::string t = glyphs(l);
            if (t.empty()) continue;
            body->set(t, textW);
            colour(cr, kInk);
            if (really) body->draw(cr, kSide, ty);
            ty += body->height() + 2;
        }
        return ty;
    }

    double footHeight() { return small->set("Page").height() + 6; }

    void foot(int page, int pages) {
        const double h = footHeight();
        const double y = pageH - kBottom - h;
        rule(y, true);
        small->set(glyphs(doc.signature), textW * 0.7);
        colour(cr, kGrey);
        small->draw(cr, kSide, y + 4);
        small->set("Page " + std::to_string(page) + " of " + std::to_string(pages), textW * 0.3,
                   PANGO_ALIGN_RIGHT);
        small->draw(cr, kSide + textW * 0.7, y + 4);
    }

    double continuedHeight() { return small->set("continued").height() + 4; }

    void continued(double y, int next) {
        small->set("continued on page " + std::to_string(next), textW, PANGO_ALIGN_RIGHT);
        colour(cr, kGrey);
        small->draw(cr, kSide, y + 2);
    }

    // A page's rows: [first, end); `closes` when the totals follow them on the page.
    struct Page {
        std::size_t first = 0, end = 0;
        bool closes = false;
    };

    void run(const std::function<void()>& pageDone) {
        measureColumns();
        titleW = std::min(kTitleBlockWidth, textW * 0.42);
        if (scale < 1) {
            cairo_scale(cr, scale, scale);  // kept from page to page
            pango_cairo_update_context(cr, kit.ctx);
        }
        headH = headingHeight();
        rowH.resize(doc.rows.size());
        for (std::size_t r = 0; r < doc.rows.size(); ++r) rowH[r] = rowHeight(r);
        const double bottom = pageH - kBottom - footHeight() - continuedHeight();
        const double firstTop = opening(rule(letterhead(kTop, false) + kGap, false) + kGap, false);
        const double laterTop = smallLetterhead(kTop, false);
        const double closingH = closing(0, false);

        // The pages: rows while they fit, then the totals, on a page of their own when they
        // do not fit under the last rows.  A page takes at least one row, whatever its height.
        std::vector<Page> pages(1);
        double y = firstTop + headH;
        for (std::size_t r = 0; r < doc.rows.size(); ++r) {
            if (y + rowH[r] > bottom && pages.back().end > pages.back().first) {
                pages.push_back({r, r, false});
                y = laterTop + headH;
            }
            y += rowH[r];
            pages.back().end = r + 1;
        }
        if (y + kGap + closingH > bottom + continuedHeight() && !doc.rows.empty()) {
            pages.push_back({doc.rows.size(), doc.rows.size(), false});
        }
        pages.back().closes = true;

        const int count = static_cast<int>(pages.size());
        for (int p = 0; p < count; ++p) {
            const Page& page = pages[static_cast<std::size_t>(p)];
            double py;
            if (p == 0) {
                py = letterhead(kTop, true) + kGap;
                py = opening(rule(py, true) + kGap, true);
            } else {
                py = smallLetterhead(kTop, true);
            }
            if (page.end > page.first || p == 0) py = tableHeading(py, true);
            shadeRows(page.first, page.end, py);
            for (std::size_t r = page.first; r < page.end; ++r) {
                drawRow(r, py);
                py += rowH[r];
            }
            flushFigures();
            if (page.end > page.first || p == 0) rule(py, true);
            if (page.closes)
                closing(py + kGap, true);
            else
                continued(py, p + 2);
            foot(p + 1, count);
            cairo_show_page(cr);
            ++owner.pages_;
            if (pageDone) pageDone();
        }
        cairo_surface_finish(surface);
        if (pageDone) pageDone();
    }
};

TypesetPages::TypesetPages(Paper paper, const JobInfo& job) : paper_(paper), job_(job) {}

TypesetPages::~TypesetPages() = default;

void TypesetPages::draw(const Document& doc, const std::function<void()>& pageDone) {
    Impl impl(*this, doc);
    impl.run(pageDone);
}

}  // namespace tv::printer
