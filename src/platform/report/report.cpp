/*
 * Turns report templates into printer bytes and keeps the page counters in step with what is sent.
 * Templates are built once from positioned pieces that refer to their sources, and the values are
 * read only when a group is encoded. PRINT opens a closed report, breaks the page if needed,
 * encodes the group into the report's buffer and hands the bytes to the printer layer. Header,
 * body and footer share that buffer and the global GLO counters, so each is encoded and sent
 * before the next begins.
 */
#include "platform/report/report.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "data/dates.h"
#include "data/globals.h"
#include "platform/base/errcode.h"
#include "platform/printer/printer.h"

namespace tv::report {

namespace {

std::int32_t (*g_clock)() = nullptr;

// Record values are data.  CR and LF are the layout's own line controls, so in a value they
// print as blanks; every other byte goes to the printer layer as the character it is, where
// the character destinations print a control as a blank and a PDF draws its glyph.  put
// copies `s` into `dst` (width characters), cut or blank-padded, CR and LF as blanks.
void put(char* dst, int width, std::string_view s) {
    const auto w = static_cast<std::size_t>(width);
    // Only the n copied bytes are searched for CR and LF below, as the padding holds neither. With
    // n = 0 the copy is skipped, so an empty view with a null pointer is never passed to memcpy.
    const std::size_t n = s.size() < w ? s.size() : w;
    if (n > 0) std::memcpy(dst, s.data(), n);
    std::memset(dst + n, ' ', w - n);
    char* const end = dst + n;
    for (const char c : {'\r', '\n'}) {
        char* at = dst;
        while (at < end) {
            at = static_cast<char*>(std::memchr(at, c, static_cast<std::size_t>(end - at)));
            if (!at) break;
            *at++ = ' ';
        }
    }
}

void fill(char* dst, const Piece& p) {
    switch (p.kind) {
        case Piece::Kind::Literal:
            put(dst, p.width, p.literal);
            return;
        case Piece::Kind::Computed:
            put(dst, p.width, p.slot->text());
            return;
        case Piece::Kind::Field:
            if (p.picture.kind == pic::Kind::Text && p.var.isString()) {
                put(dst, p.width, std::string_view(static_cast<const char*>(p.var.ptr), p.var.len));
            } else if (p.picture.kind == pic::Kind::Number) {
                // The digits are written straight into the line, so the picture's width must equal
                // the piece's, as Line::field sets it. A reference that is not valid prints as
                // zero.
                pic::formatNumberTo(p.picture, p.var.valid() ? p.var.number() : 0.0, dst);
            } else {
                put(dst, p.width, pic::format(p.picture, p.var));
            }
            return;
    }
}

Line& add(Line& l, Piece p) {
    // Keeps every write of Group::encode inside its line. In a line of 79, a piece of width 11
    // fits at column 69 (68 + 11 = 79) and throws at column 70. An empty literal has width 0 and
    // throws too.
    if (p.col < 1 || p.width < 1 || p.col - 1 + p.width > l.length)
        throw std::invalid_argument("report piece outside its line");
    l.pieces.push_back(std::move(p));
    return l;
}

}  // namespace

// ---- Computed slots -----------------------------------------------------------------------

Computed::Computed(int width)
    : picture_(pic::Picture::text(width)), shown_(static_cast<std::size_t>(width), ' ') {}

Computed::Computed(const pic::Picture& p) : picture_(p) {
    *this = 0.0;
}

// The shortcut compares signs because 0.0 == -0.0 although the two may show differently. NaN never
// equals itself, so it is formatted anew each time.
Computed& Computed::operator=(double v) {
    // The same number shows the same characters (a date stored after every detail).
    if (numbered_ && v == last_ && std::signbit(v) == std::signbit(last_)) return *this;
    if (picture_.kind == pic::Kind::Number) {
        shown_.resize(static_cast<std::size_t>(picture_.width));
        value_ = pic::formatNumberTo(picture_, v, shown_.data());
        valued_ = true;
        overflowed_ = shown_[0] == '*';  // a number picture shows all asterisks or none
    } else {
        // A date keeps no separate value, so number() reads it back from the characters.
        shown_ = pic::format(picture_, VarRef(v));
        valued_ = overflowed_ = false;
    }
    last_ = v;
    numbered_ = true;
    return *this;
}

Computed& Computed::operator=(const VarRef& v) {
    shown_ = pic::format(picture_, v);
    // Clearing numbered_ matters: otherwise storing the earlier number again would match last_ and
    // leave this variable's characters in place.
    numbered_ = valued_ = false;
    overflowed_ = picture_.kind == pic::Kind::Number && pic::overflowed(shown_);
    return *this;
}

Computed& Computed::operator=(std::string_view s) {
    if (picture_.kind != pic::Kind::Text) return *this = textNumber(s);
    shown_ = pic::formatText(picture_, s);
    numbered_ = valued_ = overflowed_ = false;
    return *this;
}

double Computed::number() const {
    if (overflowed_) return std::numeric_limits<double>::quiet_NaN();
    return valued_ ? value_ : pic::readNumber(picture_, shown_);
}

// ---- Lines and groups ---------------------------------------------------------------------

Line line(int length) {
    if (length < 0) throw std::invalid_argument("negative line length");
    Line l;
    l.length = length;
    return l;
}

Line& Line::text(int col, std::string s) {
    Piece p;
    p.kind = Piece::Kind::Literal;
    p.col = col;
    // The width must be taken before the string is moved from.
    p.width = static_cast<int>(s.size());
    p.literal = std::move(s);
    return add(*this, std::move(p));
}

Line& Line::field(int col, int width, const VarRef& var) {
    Piece p;
    p.kind = Piece::Kind::Field;
    p.col = col;
    p.width = width;
    p.var = var;
    p.picture = pic::Picture::text(width);
    return add(*this, std::move(p));
}

Line& Line::field(int col, const VarRef& var, const pic::Picture& pict) {
    Piece p;
    p.kind = Piece::Kind::Field;
    p.col = col;
    p.width = pict.width;
    p.var = var;
    p.picture = pict;
    return add(*this, std::move(p));
}

Line& Line::slot(int col, const Computed& c) {
    Piece p;
    p.kind = Piece::Kind::Computed;
    p.col = col;
    p.width = c.width();
    // Only the address is kept, so the slot must outlive the line and every group copied from it,
    // and must stay where it is.
    p.slot = &c;
    return add(*this, std::move(p));
}

Group::Group(std::initializer_list<Line> lines) : lines_(lines) {}

void Group::encode(std::string& out) const {
    if (lines_.empty()) {
        out += '\r';
        return;
    }
    bool first = true;
    for (const Line& l : lines_) {
        // Lines of lengths 0 and 5 give LF, CR, five characters, LF, CR, CR.
        if (!first && l.length > 0) out += '\r';
        first = false;
        const std::size_t at = out.size();
        out.append(static_cast<std::size_t>(l.length), ' ');
        // The address is worked out after the append, which may have moved the buffer. Where
        // pieces overlap, the later one wins.
        for (const Piece& p : l.pieces) fill(out.data() + at + (p.col - 1), p);
        out += '\n';
    }
    out += "\r\r";
}

// ---- The report ---------------------------------------------------------------------------

Report::Report(std::string name, int pageLength, Group header, Group footer)
    : name_(std::move(name)),
      pageLength_(pageLength),
      header_(std::move(header)),
      footer_(std::move(footer)) {
    if (pageLength < 0) throw std::invalid_argument("negative page length");
}

void Report::send(std::string_view bytes) {
    // Success stores nothing, so a failed footer write is still reported after the header and
    // group that follow it succeed.
    if (const int code = printer::write(bytes); code != 0) setErrorCode(code);
}

void Report::printHeader() {
    // The counters are set before encoding so that a header field bound to them shows the new
    // page.
    ++GLO.PAGE;
    GLO.LINE = 1;
    out_.clear();
    header_.encode(out_);
    send(out_);
    GLO.LINE = static_cast<std::int16_t>(header_.lines() + 1);
    linesOnPage_ = 0;
}

void Report::printFooter() {
    // With a page length of 58 and 40 body lines printed, 18 line feeds bring the footer to its
    // fixed place. A body that has reached or passed the length gets none.
    const int n = linesOnPage_ < pageLength_ ? pageLength_ - linesOnPage_ : 0;
    GLO.LINE = static_cast<std::int16_t>(GLO.LINE + n);
    out_.assign(1, '\r');
    out_.append(static_cast<std::size_t>(n), '\n');
    footer_.encode(out_);
    send(out_);
    GLO.LINE = static_cast<std::int16_t>(GLO.LINE + footer_.lines());
    linesOnPage_ += footer_.lines();
}

void OPEN(Report& r) {
    setErrorCode(0);
    if (r.open_) return;
    r.linesOnPage_ = 0;
    GLO.LINE = 1;
    GLO.PAGE = 0;
    r.open_ = true;
    r.printHeader();
}

void PRINT(Report& r, const Group& g) {
    setErrorCode(0);
    if (!r.open_) OPEN(r);
    const int k = g.lines();
    // A group that exactly fills the page stays: with 56 of 58 lines used, 2 lines fit and 3 move
    // on.
    if (k > 0 && k + r.linesOnPage_ > r.pageLength_) {
        r.printFooter();
        r.printHeader();
    }
    r.out_.clear();
    // Encoding waits until after the page change, because the footer and header use the same
    // buffer and the group's fields must see the new page's counters.
    g.encode(r.out_);
    r.send(r.out_);
    GLO.LINE = static_cast<std::int16_t>(GLO.LINE + k);
    r.linesOnPage_ += k;
}

void CLOSE(Report& r) {
    setErrorCode(0);
    if (!r.open_) return;
    r.printFooter();
    r.open_ = false;
}

void sendRaw(std::string_view bytes) {
    if (const int code = printer::write(bytes); code != 0) setErrorCode(code);
}

std::int32_t today() {
    return g_clock ? g_clock() : tv::today();
}

void setClock(std::int32_t (*clock)()) {
    g_clock = clock;
}

}  // namespace tv::report
