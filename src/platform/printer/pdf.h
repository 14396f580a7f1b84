// The pages of a report as a PDF: the character stream laid out as a printer would print it,
// in a monospaced font, one PDF page per form.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/printer/printer.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace tv::printer {

// A sheet's size in points (1/72 inch).
struct Paper {
    double width = 612, height = 792;
    static const Paper Letter, A4;
    // The same sheet: sizes within a hundredth of a point (tables round them).
    friend bool operator==(const Paper& a, const Paper& b) {
        return a.width - b.width < 0.01 && b.width - a.width < 0.01 && a.height - b.height < 0.01 &&
               b.height - a.height < 0.01;
    }
};
inline constexpr Paper Paper::Letter{612, 792};
inline constexpr Paper Paper::A4{210 / 25.4 * 72, 297 / 25.4 * 72};

// The paper the name stands for, as the system's paper library knows it ("a4", "letter",
// "legal", "a5", ...; letter case aside); nullopt for a name it does not know.
std::optional<Paper> namedPaper(const std::string& name);

// The paper of the user's locale (LC_PAPER, through LC_ALL and LANG as usual): A4 when its
// sheets are 297 mm high, US Letter otherwise (also in the C locale: nothing chosen).
Paper localePaper();

// The system's paper: the paper library's choice (PAPERSIZE, else the file PAPERCONF names,
// else /etc/papersize), else the locale's.
Paper systemPaper();

// The paper of the option --paper: the one it names, or the system's when it is empty;
// nullopt, with the line to show in `error`, when it names no paper the system knows.
std::optional<Paper> choosePaper(const std::string& option, std::string& error);

// Where a form's characters stand on its page.  The form - its 80 columns at 10 characters
// per inch, its lines at 6 per inch, and every glyph of them, which reach a little above the
// first line and below the last - stands in the middle of the sheet inside a margin of a
// quarter inch, scaled down by one factor both ways where it does not fit.  A form of 6 lines
// is a label: a 4 x 1 inch page of 40 columns, printed to its edges, scaled where needed so
// that every glyph lies inside it.
struct PageLayout {
    double width = 0, height = 0;  // the page, in points
    double scale = 1;              // of the characters' pitch and size
    double left = 0, top = 0;      // where the first column and line start, in points
    // The distance of one column to the next in points: `pdftotext -layout -fixed` takes it.
    double pitch() const { return 7.2 * scale; }
};
PageLayout pageLayout(Paper paper, int linesPerPage);

// Now as a PDF's date: "2026-12-21T09:35:12+01:00", local time with its offset.
std::string pdfDateNow();

// Turns a character stream into PDF pages as it arrives.  LF moves to the next line, CR back
// to column 1; a page is complete after `linesPerPage` line feeds and is written out at once,
// so only the current page is held.  Every other byte is a code page 437 character, control
// codes included, drawn as its glyph, where pageLayout puts it.
//
// The document's title is the job's title, its creator the job's creator (when it names one)
// and its creation date the moment it was begun.
//
// The PDF's bytes collect in `output()` as pages complete; the owner takes them away
// (takeOutput) and writes them where they belong, so a full disk never breaks the document.
class PdfPages {
  public:
    PdfPages(Paper paper, int linesPerPage, const JobInfo& job = {});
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
    PageLayout layout_;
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
