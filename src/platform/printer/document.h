// A typeset document: what a report prints, as the strings its character stream shows, for a
// PDF destination to typeset instead of laying out the stream's characters.
//
// With typesetting on (--typeset), a report that typesets fills a Document while it prints and
// names it as its job's document for the run (JobDocument); a PDF destination that begins the
// job then draws the document at the job's end, and every other destination prints the
// characters as ever.  The document holds no number of its own: every figure is the stream's
// characters (grouped in thousands as the PDF shows them, by `grouped`), so both forms always
// show the same amounts.  Texts are code page 437 bytes, as records hold them; the typesetter
// draws every code as its glyph and never reads a text as markup.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tv::printer {

struct Document {
    struct Column {
        std::string heading;
        bool figure = false;  // right-aligned in the figures' font; else text that wraps
        double share = 1;     // text columns: their part of the width the figures leave
    };
    struct Fact {
        std::string label, value;
    };
    struct Total {
        std::string label, value;  // the value as the stream shows it
        bool strong = false;       // the total: ruled above, in bold
        bool negative = false;     // marked as a negative amount
    };

    std::string title;  // "Quote", "Cost estimate"
    // The letterhead: a logo (PNG bytes; empty: none) named `logoName` in messages, the firm's
    // name large and its lines under it.
    std::string logo, logoName;
    std::string firm;
    std::vector<std::string> firmLines;
    std::vector<Fact> facts;  // the title block: number, date, name ...
    std::string partyLabel;   // "To"
    std::vector<std::string> party;
    std::vector<std::string> before;  // free lines above the table
    std::vector<Column> columns;
    std::vector<std::vector<std::string>> rows;  // a cell for each column
    std::vector<Total> totals;
    std::vector<std::string> after;  // closing lines
    std::string signature;           // small at the foot of every page

    void clear() { *this = Document{}; }
};

// A figure as the stream shows it, trimmed and grouped in thousands from its own digits: "
// 1234567.50-" gives "1,234,567.50-", a grouped one stays as it is, asterisks (the figure did
// not fit) stay asterisks, and blanks give an empty text.
std::string grouped(std::string_view shown);

// Code page 437 text as a record holds it, without the blanks that pad it on the right.
std::string_view trimmed(std::string_view text);

// Whether the PDF destinations typeset the jobs that carry a document (off by default).
void setTypesetting(bool on);
bool typesetting();

// The document of the job open now, or of the job about to begin; null: none.
const Document* jobDocument();

// Names `doc` as the document of the jobs begun while it lives (null: none); the one named
// before comes back after.
class JobDocument {
  public:
    explicit JobDocument(const Document* doc);
    ~JobDocument();
    JobDocument(const JobDocument&) = delete;
    JobDocument& operator=(const JobDocument&) = delete;

  private:
    const Document* before_;
};

}  // namespace tv::printer
