// The report service: reports declared as data, and the three operations that print them.
//
// A report is a page layout: a page header group, a page footer group and a page length (the
// body lines between them); the procedure prints its other groups one at a time and the
// service starts new pages by itself.  Pages are measured by counting line feeds: no control
// sequence and no form feed is ever sent.
//
//   using namespace tv::report;
//   Computed date{pic::kDate8};                        // a computed slot, set by the procedure
//   Report list{"PRICLIST", 58,
//               Group{line(0), line(0),
//                     line(78).text(33, "* * *  PRICE LIST  * * *").slot(71, date)},
//               Group{line(0), line(0)}};
//   const Group detail{line(79).field(11, 15, QTP.NUMBER).field(69, QTP.PRICE, pic::kNumber11)};
//
//   date = today();
//   OPEN(list);            // page 1 header
//   PRINT(list, detail);   // a footer and a new header first when the group does not fit
//   CLOSE(list);           // the last page padded to its length, then its footer
//
// The characters of a group of k lines are, for each line i: a CR when i > 1 and the line is
// not empty, the line's characters including trailing blanks, an LF; after the last line two
// CRs.  A group of 0 lines is one CR.  Field slots take their source's value at the moment the
// group is printed (a text cut or blank-padded to the width, a number or date through the
// slot's picture); a control character in a value prints as a blank.
//
// Counters: GLO.PAGE is the page being printed (1 on page 1), GLO.LINE the physical line of the
// page on which the next group starts.  Every operation sets ERRCODE to 0 when it starts; a
// write that fails leaves its error number in ERRCODE and printing goes on.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "data/types.h"
#include "platform/picture/picture.h"

namespace tv::report {

// A computed slot: a place whose value the procedure stores.  It holds the characters its
// picture shows, so reading it back gives the value as printed (a total accumulated in a slot
// is rounded to the slot's picture at every step).  A text slot (a width, no picture) holds a
// text left-aligned and blank-padded.  Slots keep their contents from one print to the next.
//
// A number that does not fit the picture shows as asterisks, and asterisks show no number: a
// number slot that overflowed reads back as NaN.  Sums, products and differences taken from it
// are NaN too, and NaN stored into a number slot shows asterisks again, so every amount
// computed from an overflowed one prints as asterisks instead of leaving it out:
//
//   ext = 1e10;                                   // number 12: "************"
//   subtotal = subtotal.number() + ext.number();  // asterisks, whatever it held
class Computed {
  public:
    explicit Computed(int width);  // a text slot
    explicit Computed(const pic::Picture& p);

    Computed& operator=(double v);  // a date picture takes a day number
    Computed& operator=(int v) { return *this = static_cast<double>(v); }
    Computed& operator=(const VarRef& v);  // the variable's value through the picture
    Computed& operator=(std::string_view s);
    Computed& operator=(const char* s) { return *this = std::string_view(s); }

    // The number the characters show (all blanks read as 0); NaN when a number slot shows
    // asterisks.
    double number() const;
    // Whether a number slot shows asterisks: the last value stored did not fit the picture.
    bool overflowed() const { return overflowed_; }
    const std::string& text() const { return shown_; }
    int width() const { return picture_.width; }

  private:
    pic::Picture picture_;
    std::string shown_;
    double last_ = 0;   // the number shown_ was formatted from, while `numbered_`
    double value_ = 0;  // the number shown_ shows, while `valued_`
    bool numbered_ = false, valued_ = false;
    bool overflowed_ = false;
};

// One piece of a template line: a literal text, a field slot or a computed slot.
struct Piece {
    enum class Kind : std::uint8_t { Literal, Field, Computed };
    Kind kind = Kind::Literal;
    int col = 1;  // 1-based
    int width = 0;
    std::string literal;
    VarRef var;            // field slots
    pic::Picture picture;  // field slots
    const Computed* slot = nullptr;
};

// One line of a group's template: its length in characters (0 for an empty line) and its
// pieces.  A piece must lie within the length.
struct Line {
    int length = 0;
    std::vector<Piece> pieces;

    Line& text(int col, std::string s);
    // A text field: the value left-aligned, cut or blank-padded to `width`.
    Line& field(int col, int width, const VarRef& var);
    // A number, date or telephone field shown through `p` (its width is the picture's).
    Line& field(int col, const VarRef& var, const pic::Picture& p);
    Line& slot(int col, const Computed& c);
};
Line line(int length);

// A print group: a template of k lines (k may be 0).
class Group {
  public:
    Group() = default;  // 0 lines: prints one CR
    Group(std::initializer_list<Line> lines);

    int lines() const { return static_cast<int>(lines_.size()); }
    // Appends the group's characters, slots filled now, to `out`.
    void encode(std::string& out) const;

  private:
    std::vector<Line> lines_;
};

// A report definition and its state (open or closed, body lines on the current page).
class Report {
  public:
    Report(std::string name, int pageLength, Group header, Group footer);

    const std::string& name() const { return name_; }
    int pageLength() const { return pageLength_; }
    // Lines of paper a page takes: header lines + page length + footer lines.
    int paperLines() const { return header_.lines() + pageLength_ + footer_.lines(); }
    bool isOpen() const { return open_; }
    int linesOnPage() const { return linesOnPage_; }
    // Closed again without printing: a run cut off part-way (by a failure that unwound it)
    // leaves the next run to start at page 1.
    void forget() { open_ = false, linesOnPage_ = 0; }

  private:
    friend void OPEN(Report&);
    friend void PRINT(Report&, const Group&);
    friend void CLOSE(Report&);
    void printHeader();
    void printFooter();
    void send(std::string_view bytes);

    std::string name_;
    int pageLength_;
    Group header_, footer_;
    bool open_ = false;
    int linesOnPage_ = 0;
    std::string out_;  // reused for every group
};

// Closed: lines on page 0, GLO.LINE 1, GLO.PAGE 0, open, page 1 header.  Open: nothing.
void OPEN(Report& r);
// Prints `g` as part of `r`, opening `r` first when it is closed.  A group that does not fit
// in the body lines left moves whole to the next page; a group of 0 lines never changes page.
void PRINT(Report& r, const Group& g);
// Open: the last page padded to its length, its footer, closed.  Closed: nothing.
void CLOSE(Report& r);

// Sends characters that belong to no group (the CR that starts a run); they are not counted.
void sendRaw(std::string_view bytes);

// Today's date as a day number; tests may replace the clock (nullptr restores the system's).
std::int32_t today();
void setClock(std::int32_t (*clock)());

}  // namespace tv::report
