// Comma-separated values as RFC 4180 writes them, read and written a record at a time so that
// a file of any length passes through bounded memory.  Fields are bytes: the reader and the
// writer neither decode nor check a character set; that is the caller's.
//
// The reader takes what spreadsheets and hand-made files give: a comma, a semicolon or a tab
// between fields, line ends of CR LF, LF or a CR alone, a UTF-8 byte order mark before the
// first field, no line end after the last record, and a quote inside an unquoted field (kept
// as it stands).  It refuses, with the line where it happened, what has no single reading: a
// quoted field still open at the end of the input, text after the closing quote of a field,
// and a record longer than its limit (the input is not read on into memory).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tv::csv {

enum class Error : unsigned char {
    None,
    OpenQuote,       // a quoted field runs to the end of the input
    TextAfterQuote,  // something other than a separator or a line end after a closing quote
    TooLong,         // a record longer than the reader's limit
    ReadFailed,      // the input could not be read
};

// What an error means, in words for a message: "a quoted field is not closed".
const char* describe(Error e);

inline constexpr std::size_t kDefaultLimit = std::size_t{1} << 20;  // 1 MiB

class Reader {
  public:
    // Reads `in` (not closed here); `limit` bounds the bytes of one record, its fields and
    // separators together.
    explicit Reader(std::FILE* in, std::size_t limit = kDefaultLimit);
    // Reads the bytes in memory (they must outlive the reader).
    explicit Reader(std::string_view bytes, std::size_t limit = kDefaultLimit);

    // Skips a byte order mark and chooses the separator that the first line uses most often
    // outside quotes among comma, semicolon and tab (a comma when none appears).  Call it
    // before the first record, or set the separator yourself; the default is a comma.
    char detectSeparator();
    void setSeparator(char sep) { sep_ = sep; }
    char separator() const { return sep_; }
    bool hadBom() const { return bom_; }

    // The next record's fields.  False at the end of the input, and on an error (error() and
    // errorLine() then say which and where; nothing more is read).
    bool next(std::vector<std::string>& fields);

    // The line the record just read started on (1 for the first), and whether it was an empty
    // line (no bytes at all before its line end: a record of one empty field).
    long line() const { return recordLine_; }
    bool blankLine() const { return blank_; }

    Error error() const { return error_; }
    long errorLine() const { return errorLine_; }

  private:
    int peek();  // the next byte, or -1 at the end (or on a read failure)
    int get();
    void skipBom();
    bool fill();
    bool run(std::string& f, char a, char b, char c, std::size_t& size, int& stop);
    bool fail(Error e, long line);

    std::FILE* in_ = nullptr;
    std::string buf_;
    std::string_view data_;
    std::size_t pos_ = 0;
    std::size_t limit_;
    char sep_ = ',';
    bool bom_ = false;
    bool started_ = false;
    bool eof_ = false;
    bool blank_ = false;
    long lineNo_ = 1;
    long recordLine_ = 0;
    Error error_ = Error::None;
    long errorLine_ = 0;
};

class Writer {
  public:
    // `crlf` ends records with CR LF (else LF); `bom` starts the output with a UTF-8 byte
    // order mark.
    Writer(std::FILE* out, char sep = ',', bool crlf = false, bool bom = false);

    // Writes one record; a field is quoted when it holds the separator, a quote, a CR or an
    // LF, when it is the first of its record and empty (a bare one alone would be an empty
    // line), and when the first field of the output starts with the bytes of a byte order
    // mark.
    void write(const std::vector<std::string>& fields);
    void write(std::initializer_list<std::string_view> fields);
    // Field by field, for a caller that has no vector: field(), ..., end().
    void field(std::string_view f);
    void end();

    // Whether every byte so far reached the stream (ferror is checked too).
    bool ok() const;

  private:
    std::FILE* out_;
    char sep_;
    bool crlf_;
    bool bom_;
    bool first_ = true;  // nothing written yet
    int inRecord_ = 0;   // fields written in the current record
    bool failed_ = false;
    void put(std::string_view s);
};

}  // namespace tv::csv
