// The pages of a report as a PDF: the character stream laid out as a printer would print it,
// in a monospaced font, one PDF page per form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace tv::printer {

enum class Paper { Letter, A4 };

// The paper of the user's locale (LC_PAPER, through LC_ALL and LANG as usual): A4 when its
// sheets are 297 mm high, US Letter otherwise.
Paper localePaper();

// Turns a character stream into PDF pages as it arrives.  LF moves to the next line, CR back
// to column 1; a page is complete after `linesPerPage` line feeds and is written out at once,
// so only the current page is held.  Every other byte is a code page 437 character, control
// codes included, drawn as its glyph.  A form of 6 lines goes on a 4 x 1 inch label page,
// any other on the paper at 6 lines and 10 characters per inch.
//
// The PDF's bytes collect in `output()` as pages complete; the owner takes them away
// (takeOutput) and writes them where they belong, so a full disk never breaks the document.
class PdfPages {
  public:
    PdfPages(Paper paper, int linesPerPage);
    ~PdfPages();
    PdfPages(const PdfPages&) = delete;
    PdfPages& operator=(const PdfPages&) = delete;

    void feed(std::string_view bytes);
    // Completes the document: a started page is written out, then the PDF's trailer.
    void finish();

    const std::string& output() const { return out_; }
    // Removes the first n bytes of the output (those written out).
    void consume(std::size_t n) { out_.erase(0, n); }
    int pages() const { return pages_; }

    static constexpr int kMaxColumns = 400;  // characters past this on a line are dropped

  private:
    void put(unsigned char ch);
    void emitPage();
    bool pageStarted() const { return row_ > 0 || col_ > 0 || !blank_; }
    friend struct PdfOutput;

    int linesPerPage_;
    double width_ = 0, height_ = 0, left_ = 0, top_ = 0;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    std::vector<std::string> lines_;  // the current page, one string of CP437 codes a line
    int row_ = 0, col_ = 0;
    bool blank_ = true;  // nothing but blanks on the current page so far
    bool finished_ = false;
    int pages_ = 0;
    std::string out_;
};

}  // namespace tv::printer
