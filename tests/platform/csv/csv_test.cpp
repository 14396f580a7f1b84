#include "platform/csv/csv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tv::csv {
namespace {

using Rows = std::vector<std::vector<std::string>>;

struct Parsed {
    Rows rows;
    std::vector<long> lines;  // where each record starts
    Error error = Error::None;
    long errorLine = 0;
};

Parsed parse(std::string_view bytes, std::size_t limit = kDefaultLimit, bool detect = false) {
    Reader r(bytes, limit);
    if (detect) r.detectSeparator();
    Parsed p;
    std::vector<std::string> f;
    while (r.next(f)) {
        p.rows.push_back(f);
        p.lines.push_back(r.line());
    }
    p.error = r.error();
    p.errorLine = r.errorLine();
    return p;
}

struct ReadCase {
    const char* name;
    std::string_view bytes;
    Rows rows;
    std::vector<long> lines;
};

class ReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTest, GivesTheFieldsAndTheirLines) {
    const ReadCase& c = GetParam();
    const Parsed p = parse(c.bytes);
    EXPECT_EQ(p.error, Error::None) << describe(p.error);
    EXPECT_EQ(p.rows, c.rows);
    EXPECT_EQ(p.lines, c.lines);
}

const ReadCase kReads[] = {
    {"Plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}, {1, 2}},
    {"NoFinalNewline", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}, {1, 2}},
    {"CrLf", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}, {1, 2}},
    {"CrAlone", "a,b\r1,2\r", {{"a", "b"}, {"1", "2"}}, {1, 2}},
    {"QuotedSeparatorQuoteAndNewlines",
     "\"a,b\",\"say \"\"hi\"\"\",\"x\r\ny\nz\"\nnext,1\n",
     {{"a,b", "say \"hi\"", "x\r\ny\nz"}, {"next", "1"}},
     {1, 4}},
    {"EmptyFields", ",,\n\"\",x\n", {{"", "", ""}, {"", "x"}}, {1, 2}},
    {"FewerFieldsThanTheRecordBefore",
     "long field,b,c\nd\n\"e\"\n",
     {{"long field", "b", "c"}, {"d"}, {"e"}},
     {1, 2, 3}},
    {"BlankLineIsOneEmptyField", "a\n\nb\n", {{"a"}, {""}, {"b"}}, {1, 2, 3}},
    {"QuoteInsideUnquotedFieldKept", "12\" pipe,x\n", {{"12\" pipe", "x"}}, {1}},
    {"ByteOrderMarkSkipped", "\xEF\xBB\xBFnumber,desc\n", {{"number", "desc"}}, {1}},
    {"BytesPassUnchanged", "\xC3\xA9\xFF,\x01\n", {{"\xC3\xA9\xFF", "\x01"}}, {1}},
};

INSTANTIATE_TEST_SUITE_P(Csv, ReadTest, ::testing::ValuesIn(kReads),
                         [](const auto& p) { return std::string(p.param.name); });

struct BadCase {
    const char* name;
    std::string bytes;
    Error error;
    long line;
    std::size_t rowsBefore;  // records read before the error
};

class BadReadTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadReadTest, StopsWithTheErrorAndItsLine) {
    const BadCase& c = GetParam();
    const Parsed p = parse(c.bytes, 64);
    EXPECT_EQ(p.error, c.error);
    EXPECT_EQ(p.errorLine, c.line);
    EXPECT_EQ(p.rows.size(), c.rowsBefore);
}

const BadCase kBad[] = {
    // The line where the open quote started, however far the file runs on.
    {"OpenQuoteAtTheEnd", "a,b\n1,\"two\nthree\nfour", Error::OpenQuote, 2, 1},
    {"TextAfterClosingQuote", "a,b\n\"x\"y,2\n", Error::TextAfterQuote, 2, 1},
    {"TextAfterQuoteOnALaterLine", "a\n\"x\ny\"z\n", Error::TextAfterQuote, 3, 1},
    {"UnquotedRecordTooLong", "a\n" + std::string(100, 'x'), Error::TooLong, 2, 1},
    {"QuotedRecordTooLong", "a\n\"" + std::string(100, 'x'), Error::TooLong, 2, 1},
    {"ManyEmptyFieldsTooLong", "a\n" + std::string(100, ','), Error::TooLong, 2, 1},
};

INSTANTIATE_TEST_SUITE_P(Csv, BadReadTest, ::testing::ValuesIn(kBad),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(CsvReader, ChoosesTheSeparatorOfTheFirstLine) {
    struct {
        std::string_view bytes;
        char sep;
    } cases[] = {
        {"a,b,c\n", ','},
        {"a;b;c\n1,5;2\n", ';'},
        {"a\tb\n", '\t'},
        {"\"x;y\",b\n", ','},
        {"single\n", ','},
        {"\xEF\xBB\xBF"
         "a;b\n",
         ';'},
    };
    for (const auto& c : cases) {
        Reader r(c.bytes);
        EXPECT_EQ(r.detectSeparator(), c.sep) << c.bytes;
        std::vector<std::string> f;
        ASSERT_TRUE(r.next(f));
        EXPECT_EQ(f[0].find('\xEF'), std::string::npos);
    }
    Reader r("a;b\n1,5;2\n");
    r.detectSeparator();
    std::vector<std::string> f;
    r.next(f);
    r.next(f);
    EXPECT_EQ(f, (std::vector<std::string>{"1,5", "2"}));
}

// A field far past the buffer of one read, from a real file: refused at the limit, not read
// into memory to its end.
TEST(CsvReader, ReadsAFileAcrossItsBuffersAndRefusesAHugeField) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    const std::string big(200000, 'x');
    std::fprintf(f, "\xEF\xBB\xBFh1,h2\n\"%s\",2\n%s", big.c_str(), big.c_str());
    std::rewind(f);
    Reader r(f, 300000);
    std::vector<std::string> fields;
    ASSERT_TRUE(r.next(fields));
    EXPECT_TRUE(r.hadBom());
    EXPECT_EQ(fields, (std::vector<std::string>{"h1", "h2"}));
    ASSERT_TRUE(r.next(fields));
    EXPECT_EQ(fields[0], big);
    ASSERT_TRUE(r.next(fields));
    EXPECT_EQ(fields[0].size(), big.size());
    EXPECT_FALSE(r.next(fields));
    EXPECT_EQ(r.error(), Error::None);

    std::rewind(f);
    Reader small(f, 1000);
    ASSERT_TRUE(small.next(fields));
    EXPECT_FALSE(small.next(fields));
    EXPECT_EQ(small.error(), Error::TooLong);
    EXPECT_EQ(small.errorLine(), 2);
    std::fclose(f);
}

std::string written(const Rows& rows, char sep = ',', bool crlf = false, bool bom = false) {
    char* buf = nullptr;
    std::size_t len = 0;
    std::FILE* f = open_memstream(&buf, &len);
    Writer w(f, sep, crlf, bom);
    for (const auto& r : rows) w.write(r);
    EXPECT_TRUE(w.ok());
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

TEST(CsvWriter, QuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(written({{"a", "b c", "1.5"}}), "a,b c,1.5\n");
    EXPECT_EQ(written({{"a,b", "say \"hi\"", "x\ny", "cr\r"}}),
              "\"a,b\",\"say \"\"hi\"\"\",\"x\ny\",\"cr\r\"\n");
    EXPECT_EQ(written({{"a;b", "c,d"}}, ';'), "\"a;b\";c,d\n");
    // An empty first field would otherwise be an empty line of its own.
    EXPECT_EQ(written({{""}, {"", "x"}, {"x", ""}}), "\"\"\n\"\",x\nx,\n");
    EXPECT_EQ(written({{"\xEF\xBB\xBFx"}, {"\xEF\xBB\xBFx"}}),
              "\"\xEF\xBB\xBFx\"\n\xEF\xBB\xBFx\n");
    EXPECT_EQ(written({{"n", "d"}, {"1", "2"}}, ',', true, true), "\xEF\xBB\xBFn,d\r\n1,2\r\n");
}

TEST(CsvWriter, WhatItWritesReadsBack) {
    const Rows rows = {{"", "\"", "\"\""}, {"\r", "\n", "\r\n"}, {""}, {" a ", "b\"c", ","}};
    for (bool crlf : {false, true}) {
        for (bool bom : {false, true}) {
            const std::string s = written(rows, ',', crlf, bom);
            EXPECT_EQ(parse(s).rows, rows) << s;
        }
    }
    EXPECT_EQ(parse(written(rows, '\t'), kDefaultLimit, true).rows, rows);
}

TEST(CsvWriter, ReportsAStreamThatCannotBeWritten) {
    std::FILE* f = std::fopen("/dev/full", "w");
    if (f == nullptr) GTEST_SKIP() << "no /dev/full";
    Writer w(f);
    for (int i = 0; i < 10000; ++i) w.write({"some", "text"});
    std::fflush(f);
    EXPECT_FALSE(w.ok());
    std::fclose(f);
}

}  // namespace
}  // namespace tv::csv
