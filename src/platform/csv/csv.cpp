/*
 * Turns a byte stream into records of fields and back. Reader::next builds each record from peek,
 * get and run, which share one window of unread bytes, data_ from pos_ on; fill brings a new chunk
 * once that is used up. An error stays in error_ and makes later calls of next return false.
 * Writer sends its bytes through put, which remembers a failed write for ok().
 */
#include "platform/csv/csv.h"

#include <array>
#include <cstdint>

namespace tv::csv {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

const char* describe(Error e) {
    switch (e) {
        case Error::None:
            return "no error";
        case Error::OpenQuote:
            return "a quoted field is not closed before the end of the file";
        case Error::TextAfterQuote:
            return "text after the closing quote of a field (a quote inside a quoted field is "
                   "written twice)";
        case Error::TooLong:
            return "a record longer than the limit (is this a CSV file?)";
        case Error::ReadFailed:
            return "the file could not be read";
    }
    return "unknown error";
}

Reader::Reader(std::FILE* in, std::size_t limit) : in_(in), limit_(limit) {}

Reader::Reader(std::string_view bytes, std::size_t limit) : data_(bytes), limit_(limit) {
    // With the end already marked, fill never turns to the stream, which is null here.
    eof_ = true;
}

bool Reader::fill() {
    if (pos_ < data_.size()) return true;
    if (eof_ || in_ == nullptr) return false;
    buf_.resize(kChunk);
    const std::size_t n = std::fread(buf_.data(), 1, kChunk, in_);
    // A short count means the end or a failure. Bytes that came before a failure still serve the
    // record being read; the call of next after it stops on error_.
    if (n < kChunk) {
        eof_ = true;
        if (std::ferror(in_)) {
            error_ = Error::ReadFailed;
            errorLine_ = lineNo_;
        }
    }
    buf_.resize(n);
    // data_ looks into buf_, so it is set again after each change of the buffer.
    data_ = buf_;
    pos_ = 0;
    return n > 0;
}

int Reader::peek() {
    if (pos_ >= data_.size() && !fill()) return -1;
    // Through unsigned char, a byte 0xFF becomes 255 and cannot be mistaken for the -1 of the end.
    return static_cast<unsigned char>(data_[pos_]);
}

int Reader::get() {
    const int c = peek();
    if (c >= 0) ++pos_;
    return c;
}

// Both detectSeparator and next call this. started_ lets only the first call look, so the same
// three bytes further on stay data.
void Reader::skipBom() {
    if (started_) return;
    started_ = true;
    // The mark is three bytes; the first fill holds them unless the input is shorter.
    while (data_.size() - pos_ < kBom.size() && !eof_ && in_ != nullptr) {
        // The unread bytes are copied out before the buffer they lie in is overwritten, then put
        // back in front of the new ones.
        std::string rest(data_.substr(pos_));
        buf_.resize(kChunk);
        const std::size_t n = std::fread(buf_.data(), 1, kChunk, in_);
        if (n < kChunk) {
            eof_ = true;
            if (std::ferror(in_)) error_ = Error::ReadFailed;
        }
        buf_.resize(n);
        buf_.insert(0, rest);
        data_ = buf_;
        pos_ = 0;
    }
    if (data_.substr(pos_).starts_with(kBom)) {
        pos_ += kBom.size();
        bom_ = true;
    }
}

char Reader::detectSeparator() {
    skipBom();
    // Only the bytes already read are looked at: a header is short.
    if (pos_ >= data_.size()) fill();
    std::array<long, 3> count{};
    bool quoted = false;
    for (std::size_t i = pos_; i < data_.size(); ++i) {
        const char c = data_[i];
        if (c == '"') {
            // A doubled quote flips this twice and changes nothing. In "a,b";c;d the comma is
            // inside quotes, so the count is two semicolons and no comma.
            quoted = !quoted;
        } else if (!quoted) {
            if (c == '\n' || c == '\r') break;
            if (c == ',') ++count[0];
            if (c == ';') ++count[1];
            if (c == '\t') ++count[2];
        }
    }
    sep_ = ',';
    // On a tie the comma wins over both others, and the semicolon over the tab: one comma and one
    // semicolon give a comma.
    if (count[1] > count[0] && count[1] >= count[2]) sep_ = ';';
    if (count[2] > count[0] && count[2] > count[1]) sep_ = '\t';
    return sep_;
}

bool Reader::fail(Error e, long line) {
    error_ = e;
    errorLine_ = line;
    return false;
}

// Appends to `f` the bytes from here up to the first of `a`, `b` and `c` (or the end of the
// input) and returns it (-1 at the end), unread; false when the record grew past the limit.
bool Reader::run(std::string& f, char a, char b, char c, std::size_t& size, int& stop) {
    for (;;) {
        if (pos_ >= data_.size() && !fill()) {
            stop = -1;
            return true;
        }
        const char* const from = data_.data() + pos_;
        const char* const end = data_.data() + data_.size();
        const char* at = from;
        // The stops are control characters and punctuation below 64: one test of a byte
        // against a mask of them, where they all are.
        const auto below64 = [](char x) { return static_cast<unsigned char>(x) < 64; };
        if (below64(a) && below64(b) && below64(c)) {
            // For a comma, LF and CR, bits 44, 10 and 13 are set. The test u < 64 has to come
            // first, since shifting a 64-bit value by 64 or more is undefined.
            const std::uint64_t stops =
                std::uint64_t{1} << a | std::uint64_t{1} << b | std::uint64_t{1} << c;
            while (at < end) {
                const auto u = static_cast<unsigned char>(*at);
                if (u < 64 && (stops >> u & 1) != 0) break;
                ++at;
            }
        } else {
            while (at < end && *at != a && *at != b && *at != c) ++at;
        }
        const auto n = static_cast<std::size_t>(at - from);
        size += n;
        // Tested before the append, so the bytes that break the limit are not copied.
        if (size > limit_) return false;
        f.append(from, n);
        pos_ += n;
        // With no stop in this window the loop fills the next one and goes on with the same field,
        // so a field may span chunks.
        if (at < end) {
            stop = static_cast<unsigned char>(*at);
            return true;
        }
    }
}

bool Reader::next(std::vector<std::string>& fields) {
    skipBom();
    blank_ = false;
    // The strings of the record before are reused, so that a record costs no allocations.
    std::size_t count = 0;
    const auto nextField = [&]() -> std::string& {
        // Growing the vector may move its strings, so a pointer to an earlier field must not be
        // used after this call.
        if (count == fields.size()) fields.emplace_back();
        std::string& f = fields[count++];
        f.clear();
        return f;
    };
    const auto done = [&](bool result) {
        // Drops the strings left over from a longer record before.
        fields.resize(count);
        return result;
    };
    if (error_ != Error::None) return done(false);
    if (peek() < 0) return done(error_ == Error::None ? false : fail(error_, lineNo_));
    recordLine_ = lineNo_;
    std::size_t size = 0;
    std::string* f = &nextField();
    bool any = false;  // a byte of the record read, line end aside
    for (;;) {
        int c = peek();
        if (c == '"') {
            // A quoted field: up to the quote that is not doubled.
            get();
            any = true;
            const long opened = lineNo_;
            for (;;) {
                if (!run(*f, '"', '\n', '\r', size, c))
                    return done(fail(Error::TooLong, recordLine_));
                c = get();
                // Reports the line where the quote opened, as the end of the input says little
                // about where the mistake is.
                if (c < 0)
                    return done(fail(error_ != Error::None ? error_ : Error::OpenQuote, opened));
                if (c == '"') {
                    // In "a""b" the second quote is followed by a third: both are taken, one is
                    // stored, and the field is a"b.
                    if (peek() != '"') break;
                    get();
                } else if (c == '\n') {
                    ++lineNo_;
                } else if (c == '\r') {
                    // Before an LF the CR is not counted, because the LF will be: CR LF is one
                    // line, a CR alone also one.
                    if (peek() != '\n') ++lineNo_;
                }
                if (++size > limit_) return done(fail(Error::TooLong, recordLine_));
                f->push_back(static_cast<char>(c));
            }
            c = peek();
            if (c >= 0 && c != sep_ && c != '\n' && c != '\r')
                return done(fail(Error::TextAfterQuote, lineNo_));
        } else {
            const std::size_t before = size;
            if (!run(*f, sep_, '\n', '\r', size, c)) return done(fail(Error::TooLong, recordLine_));
            any = any || size > before;
        }
        // Here c is a separator, a line end or the end of the input.
        if (c == sep_) {
            get();
            any = true;
            if (++size > limit_) return done(fail(Error::TooLong, recordLine_));
            // A separator always starts another field, so "a," at the end of the input gives two,
            // the second empty.
            f = &nextField();
            continue;
        }
        // After a read failure the record may be cut short, so it is refused and not returned as
        // the last one.
        if (c < 0 && error_ != Error::None) return done(fail(error_, lineNo_));
        if (c == '\r') {
            get();
            if (peek() == '\n') get();
            ++lineNo_;
        } else if (c == '\n') {
            get();
            ++lineNo_;
        }
        // A line holding only "" has set any, so it counts as a record with an empty field and not
        // as a blank line.
        blank_ = !any;
        return done(true);
    }
}

Writer::Writer(std::FILE* out, char sep, bool crlf, bool bom)
    : out_(out), sep_(sep), crlf_(crlf), bom_(bom) {}

void Writer::put(std::string_view s) {
    if (!s.empty() && std::fwrite(s.data(), 1, s.size(), out_) != s.size()) failed_ = true;
}

void Writer::field(std::string_view f) {
    const bool firstOfOutput = first_;
    if (first_) {
        first_ = false;
        if (bom_) put(kBom);
    }
    if (inRecord_++ > 0) put(std::string_view(&sep_, 1));
    // inRecord_ already counts this field, hence 1 for the first.
    bool quote = f.empty() && inRecord_ == 1;
    // With no mark written before them, these bytes would be dropped by a reader as a mark; behind
    // a quote they no longer start the input.
    quote = quote || (firstOfOutput && f.starts_with(kBom));
    for (char c : f) quote = quote || c == sep_ || c == '"' || c == '\n' || c == '\r';
    if (!quote) {
        put(f);
        return;
    }
    put("\"");
    std::size_t from = 0;
    // Each piece goes out with its quote, and then a second quote: a"b is written as a", then ",
    // then b.
    for (std::size_t q = f.find('"'); q != std::string_view::npos; q = f.find('"', q + 1)) {
        put(f.substr(from, q + 1 - from));
        put("\"");
        from = q + 1;
    }
    put(f.substr(from));
    put("\"");
}

void Writer::end() {
    put(crlf_ ? "\r\n" : "\n");
    // The next field then starts a record and gets no separator before it.
    inRecord_ = 0;
}

void Writer::write(const std::vector<std::string>& fields) {
    for (const std::string& f : fields) field(f);
    end();
}

void Writer::write(std::initializer_list<std::string_view> fields) {
    for (std::string_view f : fields) field(f);
    end();
}

bool Writer::ok() const {
    return !failed_ && !std::ferror(out_);
}

}  // namespace tv::csv
