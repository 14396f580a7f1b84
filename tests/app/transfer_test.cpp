/*
 * Checks the CSV export and import of the product, customer, company, quote and item tables
 * against data files in the fixture's directory, comparing raw record images, exact text,
 * messages, return codes and record counts. The import helper writes the CSV text to in.csv and
 * hands importTable a fresh Capture, which stays in err_ for the assertions that follow. Record
 * buffers such as QTP and the store's error code are global, so a test sets a key in the buffer
 * and reads the record again before it looks at fields. A test that swaps the file layer and goes
 * on in the same process sets it back to nullptr before its own object dies.
 */
#include "app/transfer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app/demo.h"
#include "app_fixture.h"
#include "data/dates.h"
#include "data/records.h"
#include "platform/cleanup.h"
#include "platform/store/fileio.h"
#include "platform/store/files.h"

namespace tv {
namespace {

// What a stream received, for the export's bytes and the import's messages.
class Capture {
  public:
    // open_memstream keeps the addresses of buf_ and len_ and writes through them, so both must be
    // declared before f_: their initializers then run first and cannot wipe what the stream has
    // stored.
    Capture() : f_(open_memstream(&buf_, &len_)) {}
    // The stream is closed first, because fclose still flushes into the buffer and may move it;
    // the buffer belongs to the caller of open_memstream and is freed afterwards.
    ~Capture() {
        std::fclose(f_);
        std::free(buf_);
    }
    std::FILE* file() { return f_; }
    // buf_ and len_ are current only after a flush, hence the fflush before the copy. Copying by
    // length keeps NUL bytes, and the stream can go on being written to afterwards.
    std::string text() {
        std::fflush(f_);
        return std::string(buf_, len_);
    }
    // Counts a line only when a newline ends it: "a\nb" gives just "a". No output gives an empty
    // vector, so a caller checks the size before it indexes or takes back().
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        const std::string t = text();
        // For "ab\nc\n" the newline is found at 2, giving "ab", then from 3 at 4, giving "c"; the
        // search from 5 finds none and the loop ends.
        for (std::size_t at = 0, nl; (nl = t.find('\n', at)) != std::string::npos; at = nl + 1)
            out.push_back(t.substr(at, nl - at));
        return out;
    }

  private:
    char* buf_ = nullptr;
    std::size_t len_ = 0;
    std::FILE* f_;
};

// Every record image of a file, in key order.
std::vector<std::vector<std::uint8_t>> images(FileId f) {
    std::vector<std::vector<std::uint8_t>> out;
    // Starts the walk before the first record in key order. The walk loads each record into the
    // file's global buffer, so fields a caller had set there are lost.
    store::setKey(f);
    for (;;) {
        store::next(f);
        // The code is looked at before the buffer is encoded, so the step that runs off the end
        // adds no image.
        if (store::errCode() != 0) break;
        // encodeBuffer gets a bare pointer, so the vector must have the full record length before
        // the call.
        out.emplace_back(fileDesc(f).recordLength);
        encodeBuffer(f, out.back().data());
    }
    return out;
}

class TransferTest : public testing::AppTest {
  protected:
    // Each call overwrites the same in.csv, so one input exists at a time. The temporary stream
    // closes at the end of its statement, which puts the bytes in the file before the path is
    // returned; binary mode keeps CR and LF as the test wrote them.
    std::string file(std::string_view bytes) {
        const std::string path = dir_ + "/in.csv";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Makes a new Capture for each import, so the messages of an earlier one are gone and a test
    // that imports twice sees the last one's only.
    int import(std::string_view table, std::string_view bytes, bool replace = false) {
        err_ = std::make_unique<Capture>();
        return importTable(table, file(bytes), replace, err_->file());
    }
    // The first message, without the program's name and the file's path.
    std::string firstFault() {
        const auto l = err_->lines();
        if (l.empty()) return "";
        const std::string prefix = "tallivora: " + dir_ + "/in.csv ";
        return l[0].starts_with(prefix) ? l[0].substr(prefix.size()) : l[0];
    }
    // Null until import or the test itself sets it; firstFault reads through it, so it must come
    // after one of them.
    std::unique_ptr<Capture> err_;
};

// Blanks the buffer first so that nothing of the record handled before it leaks into the new one.
// The unit is fixed at "EA", which later assertions rely on. A failed ASSERT here marks the test
// failed but returns from this helper only.
void addProduct(std::string_view no, std::string_view desc, double cost, double price) {
    blankBuffer(FileId::QTP);
    QTP.NUMBER = no, QTP.DESC = desc, QTP.UNIT = "EA", QTP.COST = cost, QTP.PRICE = price;
    store::add(FileId::QTP);
    ASSERT_EQ(store::errCode(), 0);
}

// Starts from the demonstration data in place of the fixture's own files, and adds records on
// which a conversion to text and back is most likely to lose something.
class DemoRoundTrip : public TransferTest {
  protected:
    void SetUp() override {
        // Has to be set before the base SetUp runs, as it steers what that call does.
        createFiles_ = false;
        TransferTest::SetUp();
        Capture out, err;
        ASSERT_EQ(writeDemoData(out.file(), err.file()), 0) << err.text();
        // Beside the demonstration set, records that hold what a spreadsheet handles worst:
        // code page 437 letters, lines and control glyphs, REALs with no short decimal,
        // a negative cost, the reserved fields set.
        addProduct("Z\x82-\xC9\xCD\x01", "caf\x82 \"quoted\", comma\x7F", 0.1 + 0.2, 1.0 / 3);
        addProduct("ZZ", "  leading blanks", -12.345678901234567, 9999999.99);
        blankBuffer(FileId::CUS);
        // The remainder drops the leading 1 and leaves 5551234567, the ten digits a telephone
        // field takes.
        CUS.CUSNO = "ZC", CUS.CUSPHON.value = 15551234567 % 10000000000, CUS.LABELS = "N";
        CUS.FUTURE = "x";
        store::add(FileId::CUS);
        blankBuffer(FileId::QTN);
        // The first of January 1801 is day number 4, the lowest date the conversion accepts, so
        // the lower edge of the range makes the round trip.
        QTN.QTNO = "ZQ", QTN.NAMDAT = dayNumber(1, 1, 1801), QTN.FUTURE = "\xFE";
        store::add(FileId::QTN);
        blankBuffer(FileId::QUO);
        // 999 is the largest item number the picture zz9 holds (1000 is refused in the bad inputs
        // below), and 1e-7 would turn to zero in text with six decimals.
        QUO.QTID = "ZQ", QUO.QTITM = 999, QUO.QTQTY = 1e-7, QUO.FUTURE = "\x1B";
        store::add(FileId::QUO);
        ASSERT_EQ(store::errCode(), 0);
    }
};

// For each table the images taken before the export must equal those after an import into an
// emptied file, and a second export must give the same text, so neither direction changes a value.
TEST_F(DemoRoundTrip, ExportThenImportGivesTheSameRecordImages) {
    const std::pair<const char*, FileId> tables[] = {{"products", FileId::QTP},
                                                     {"customers", FileId::CUS},
                                                     {"companies", FileId::CON},
                                                     {"quotes", FileId::QTN},
                                                     {"items", FileId::QUO}};
    for (const auto& [name, id] : tables) {
        SCOPED_TRACE(name);
        const auto before = images(id);
        // Without this an empty table would pass by comparing two empty lists.
        ASSERT_GT(before.size(), 0u);
        Capture csv, err;
        ASSERT_EQ(exportTable(name, csv.file(), false, err.file()), 0) << err.text();
        // Empties the file, so the import runs without replace and cannot meet a key already on
        // file; what is there afterwards came from the CSV alone.
        store::create(id);
        ASSERT_EQ(import(name, csv.text()), 0) << err_->text();
        EXPECT_EQ(err_->text(), "");
        EXPECT_EQ(images(id), before);
        // And the same bytes out again.
        Capture again;
        ASSERT_EQ(exportTable(name, again.file(), false, err.file()), 0);
        EXPECT_EQ(again.text(), csv.text());
    }
}

// The Excel form starts with a byte order mark and ends its lines with CR LF; the import has to
// take both without leaving traces in the first column's name or the last field.
TEST_F(DemoRoundTrip, ExcelExportReadsBackToo) {
    const auto before = images(FileId::CUS);
    Capture csv, err;
    ASSERT_EQ(exportTable("customers", csv.file(), true, err.file()), 0);
    store::create(FileId::CUS);
    ASSERT_EQ(import("customers", csv.text()), 0) << err_->text();
    EXPECT_EQ(images(FileId::CUS), before);
}

// Pins the text form: rows in key order (A1 before b-2, though added after it), quotes only around
// a field that needs them, a quote inside it doubled, and code page 437 letters and box glyphs as
// UTF-8.
TEST_F(TransferTest, ExportWritesEveryFieldAsTheUserReadsIt) {
    // 0.1 + 0.2 is not the double nearest to 0.3, so its text needs all of 0.30000000000000004 to
    // read back as the same value.
    addProduct("b-2", "Caf\x82 \xC9\xCD\xBB, \"best\"", 0.1 + 0.2, 12.5);
    addProduct("A1", "Plain", 0, 1e21);
    blankBuffer(FileId::CUS);
    CUS.CUSNO = "C1", CUS.CUSPHON.value = 9372285100, CUS.LABELS = "Y";
    store::add(FileId::CUS);
    blankBuffer(FileId::QTN);
    // dayNumber takes month, day, year, so this is the ninth of March and is exported as
    // 2026-03-09. Q2 below keeps the zero date of a blanked buffer, which is exported as an empty
    // field.
    QTN.QTNO = "Q1", QTN.NAMDAT = dayNumber(3, 9, 2026);
    store::add(FileId::QTN);
    blankBuffer(FileId::QTN);
    QTN.QTNO = "Q2";
    store::add(FileId::QTN);

    Capture out, err;
    ASSERT_EQ(exportTable("products", out.file(), false, err.file()), 0);
    EXPECT_EQ(out.text(),
              "number,desc,unit,cost,price\n"
              "A1,Plain,EA,0,1e+21\n"
              "b-2,\"Café ╔═╗, \"\"best\"\"\",EA,0.30000000000000004,12.5\n");
    Capture excel;
    ASSERT_EQ(exportTable("products", excel.file(), true, err.file()), 0);
    EXPECT_EQ(excel.text(),
              "\xEF\xBB\xBFnumber,desc,unit,cost,price\r\n"
              "A1,Plain,EA,0,1e+21\r\n"
              "b-2,\"Café ╔═╗, \"\"best\"\"\",EA,0.30000000000000004,12.5\r\n");
    Capture cus, names;
    ASSERT_EQ(exportTable("customers", cus.file(), false, err.file()), 0);
    EXPECT_EQ(cus.text(),
              "cusno,cusnam,cusadr1,cusadr2,cuscity,cusphon,cuscontact,labels,future\n"
              "C1,,,,,9372285100,,Y,\n");
    ASSERT_EQ(exportTable("quotes", names.file(), false, err.file()), 0);
    EXPECT_EQ(names.text(),
              "qtno,namdat,qtnam,cusno,compno,future\n"
              "Q1,2026-03-09,,,,\n"
              "Q2,,,,,\n");
    // The same capture served all the exports above, so this covers each of them.
    EXPECT_EQ(err.text(), "");
}

TEST_F(TransferTest, ExportToAFileAppearsOnlyWhole) {
    addProduct("P1", "One", 1, 2);
    const std::string path = dir_ + "/out.csv";
    Capture out, err;
    // With a path the rows go to that file and the stream stays empty; a .part file beside it must
    // be gone once the call returns.
    ASSERT_EQ(exportTableTo("products", path, true, out.file(), err.file()), 0) << err.text();
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "\xEF\xBB\xBFnumber,desc,unit,cost,price\r\nP1,One,EA,1,2\r\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    EXPECT_EQ(out.text(), "");
    // A file that cannot be opened: the old export stays as it was, no part is left.
    store::closeAll();
    std::remove((dir_ + "/QTPROD.DAT").c_str());
    EXPECT_EQ(exportTableTo("products", path, false, out.file(), err.file()), 1);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    // With "-" for a path there is no part file to hold back, yet the stream must stay empty: the
    // header row may not go out before the table is known to open.
    EXPECT_EQ(exportTableTo("products", "-", false, out.file(), err.file()), 1);
    EXPECT_EQ(out.text(), "");
    // One message for each of the two failed exports and none for the good one before them.
    EXPECT_EQ(err.lines().size(), 2u) << err.text();
}

// A wrong table name returns 2, while an import or export that fails on its data or files returns
// 1.
TEST_F(TransferTest, UnknownTableIsAUsageError) {
    Capture out, err;
    EXPECT_EQ(exportTable("parts", out.file(), false, err.file()), 2);
    EXPECT_EQ(err.text(),
              "tallivora: no table parts (products, customers, companies, quotes, items)\n");
    err_ = std::make_unique<Capture>();
    // An empty input alone gives 1, as the first bad input shows, so 2 means the table name was
    // judged before the file's contents.
    EXPECT_EQ(importTable("parts", file(""), false, err_->file()), 2);
}

// Any order of columns, a semicolon and a byte order mark, dates as mm/dd/yyyy, CR line ends,
// a flag in lower case, a telephone number with its punctuation.
TEST_F(TransferTest, ImportTakesWhatSpreadsheetsWrite) {
    // The header's names match after trimming and without regard to case, the semicolon inside
    // quotes stays in the field, the empty line adds no row, and the columns left out stay blank.
    ASSERT_EQ(import("customers",
                     "\xEF\xBB\xBF Labels ;CUSNO;cusphon;CusNam\r"
                     "y;C1;(937) 228-5100;\"Smith; \"\"Sons\"\" Ltd\"\r"
                     "\r"
                     "n;c2;;Zo\xC3\xAB\r"),
              0)
        << err_->text();
    blankBuffer(FileId::CUS);
    CUS.CUSNO = "C1";
    store::getByKey(FileId::CUS);
    ASSERT_EQ(store::errCode(), 0);
    EXPECT_EQ(CUS.LABELS.trimmed(), "Y");
    EXPECT_EQ(CUS.CUSPHON.value, 9372285100);
    EXPECT_EQ(CUS.CUSNAM.trimmed(), "Smith; \"Sons\" Ltd");
    EXPECT_TRUE(CUS.CUSADR1.blank());
    // The buffer still holds C1 here. C2's name and flag differ from C1's, so the checks below
    // cannot pass on stale fields. The file had the key as c2, and it is found as C2.
    CUS.CUSNO = "C2";
    store::getByKey(FileId::CUS);
    EXPECT_EQ(CUS.CUSNAM.trimmed(), "Zo\x89");
    EXPECT_EQ(CUS.LABELS.trimmed(), "N");

    // Tabs separate the columns this time. 3/9/2026 is read month first, the same day as
    // 2026-03-09, and an empty date becomes day number 0.
    ASSERT_EQ(import("quotes", "qtno\tnamdat\nQ1\t3/9/2026\nQ2\t2026-12-31\nQ3\t\n"), 0)
        << err_->text();
    blankBuffer(FileId::QTN);
    QTN.QTNO = "Q1";
    store::getByKey(FileId::QTN);
    EXPECT_EQ(QTN.NAMDAT, dayNumber(3, 9, 2026));
    QTN.QTNO = "Q3";
    store::getByKey(FileId::QTN);
    EXPECT_EQ(QTN.NAMDAT, 0);
}

// One faulty file and the first message it must give. replace has a default, so a row of the table
// names it only when it wants true.
struct BadInput {
    // Also becomes the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    const char* table;
    std::string csv;
    std::string fault;  // the first message, after the file's path
    bool replace = false;
};

// The fixture already derives from a gtest Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class BadImport : public TransferTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadImport, ListsTheFaultAndWritesNothing) {
    const BadInput& c = GetParam();
    // On file in each case, for any table, so that the cases with the key ON-FILE have something
    // to collide with and a write to the products would show in the images.
    addProduct("ON-FILE", "Already here", 1, 2);
    const auto before = images(FileId::QTP);
    EXPECT_EQ(import(c.table, c.csv, c.replace), 1);
    EXPECT_EQ(firstFault(), c.fault);
    // Expects exactly one error, so a new input must hold a single fault.
    EXPECT_EQ(err_->lines().back(), "tallivora: nothing imported (1 error)") << err_->text();
    EXPECT_EQ(images(FileId::QTP), before);
    // These files start without records, so a count of zero shows that a faulty import into them
    // added nothing.
    for (FileId f : {FileId::QUO, FileId::QTN, FileId::CUS, FileId::CON})
        EXPECT_EQ(store::keyCount(f), 0);
}

const BadInput kBadInputs[] = {
    {"Empty", "products", "", "line 1: the file is empty (the first row names the columns)"},
    {"OpenQuoteAtTheEnd", "products", "number,desc\nP1,x\nP2,\"open\nand on",
     "line 3: a quoted field is not closed before the end of the file"},
    {"TextAfterQuote", "products", "number,desc\nP1,\"a\"b\n",
     "line 2: text after the closing quote of a field (a quote inside a quoted field is "
     "written twice)"},
    {"HugeLine", "products", "number,desc\nP1," + std::string(std::size_t{1} << 21, 'x') + "\n",
     "line 2: a record longer than the limit (is this a CSV file?)"},
    {"UnknownColumn", "products", "number,desc,colour\n",
     "line 1, column colour: no such field in products (number, desc, unit, cost, price)"},
    {"RepeatedColumn", "products", "number,desc, DESC\nP1,a,b\n",
     "line 1, column desc: named twice (columns 2 and 3)"},
    {"KeyColumnMissing", "products", "desc\nx\n",
     "line 1, column number: the key column is missing"},
    {"ItemKeyHalfMissing", "items", "qtid,qtprod\nQ1,x\n",
     "line 1, column qtitm: the key column is missing"},
    {"FieldCount", "products", "number,desc\nP1,a\nP2,a,b\n",
     "line 3: 3 fields where the header has 2"},
    {"LineBreakInAField", "products", "number,desc\nP1,\"two\nlines\"\n",
     "line 2, column desc: a line break in a field of one line"},
    {"NotANumber", "products", "number,cost\nP1,12x\n",
     "line 2, column cost: \"12x\" is not a number"},
    {"DecimalComma", "products", "number;cost\nP1;12,50\n",
     "line 2, column cost: \"12,50\" is not a number"},
    {"TooLargeForThePicture", "products", "number,cost\nP1,1000000\n",
     "line 2, column cost: \"1000000\" is too large for the field (zzzzz9.00-)"},
    {"RateOfOneOrMore", "companies", "number,taxpcnt\n1,1.5\n",
     "line 2, column taxpcnt: \"1.5\" is too large for the field (.0000)"},
    {"NegativeFactor", "companies", "number,ovhd\n1,-0.5\n",
     "line 2, column ovhd: \"-0.5\" is negative; the field has no sign"},
    {"ItemNumberTooLarge", "items", "qtid,qtitm\nQ1,1000\n",
     "line 2, column qtitm: \"1000\" is too large for the field (zz9)"},
    {"ItemNumberNotWhole", "items", "qtid,qtitm\nQ1,1.5\n",
     "line 2, column qtitm: \"1.5\" is not a whole number"},
    {"NotUtf8", "products", "number,desc\nP1,caf\xE9\n",
     "line 2, column desc: not UTF-8 text (save the file as UTF-8 CSV)"},
    {"NoCodePageForm", "products", "number,desc\nP1,\xE6\x97\xA5\n",
     "line 2, column desc: the character U+65E5 has no code page 437 form"},
    {"ControlCharacter", "products", "number,desc\nP1,\"a\tb\"\n",
     "line 2, column desc: a control character (U+0009)"},
    {"TooWide", "products", "number,unit\nP1,boxes\n",
     "line 2, column unit: 5 characters where the field holds 4"},
    {"TooWideInCodePageCharacters", "products",
     "number,unit\nP1,\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\n",
     "line 2, column unit: 5 characters where the field holds 4"},
    {"DateOutOfRange", "quotes", "qtno,namdat\nQ1,2100-01-01\n",
     "line 2, column namdat: \"2100-01-01\" is not a date from 1801 to 2099"},
    {"NoSuchDay", "quotes", "qtno,namdat\nQ1,02/30/2026\n",
     "line 2, column namdat: \"02/30/2026\" is not a date from 1801 to 2099"},
    {"TwoDigitYear", "quotes", "qtno,namdat\nQ1,1/2/26\n",
     "line 2, column namdat: \"1/2/26\" is not a date (yyyy-mm-dd or mm/dd/yyyy)"},
    {"Flag", "customers", "cusno,labels\nC1,X\n", "line 2, column labels: \"X\" is not Y or N"},
    {"PhoneTooLong", "customers", "cusno,cusphon\nC1,555-123-45678\n",
     "line 2, column cusphon: \"555-123-45678\" has more than 10 digits"},
    {"PhoneLetters", "customers", "cusno,cusphon\nC1,+1 555\n",
     "line 2, column cusphon: \"+1 555\" is not a telephone number"},
    {"BlankKey", "products", "number,desc\n\"  \",x\n", "line 2, column number: the key is blank"},
    {"ZeroItemNumber", "items", "qtid,qtitm\nQ1,0\n", "line 2, column qtitm: the key is blank"},
    {"KeyRepeatedInTheFile", "products", "number\nP1\nP2\np1\n", "line 4: the key repeats line 2"},
    {"KeyOnFile", "products", "number,desc\non-file,x\n",
     "line 2: the key is already on file (--replace changes that record)"},
    {"KeyRepeatedEvenWithReplace", "products", "number\nON-FILE\nON-FILE\n",
     "line 3: the key repeats line 2", true},
};

INSTANTIATE_TEST_SUITE_P(Transfer, BadImport, ::testing::ValuesIn(kBadInputs),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(TransferTest, ListsTwentyFaultsInLineOrderAndCountsTheRest) {
    std::string csv = "number,cost\n";
    for (int i = 0; i < 30; ++i) csv += "P" + std::to_string(i) + ",x\n";
    csv += "P0,1\n";  // a repeated key, found after the pass: listed by its line, not last
    EXPECT_EQ(import("products", csv), 1);
    const auto l = err_->lines();
    // Twenty faults, the line that counts the rest and the closing total make 22; 20 listed and 10
    // more give the 30 of the last line.
    ASSERT_EQ(l.size(), 22u);
    EXPECT_TRUE(l[0].ends_with("line 2, column cost: \"x\" is not a number")) << l[0];
    EXPECT_TRUE(l[19].ends_with("line 21, column cost: \"x\" is not a number")) << l[19];
    EXPECT_EQ(l[20], "tallivora: ... and 10 more");
    EXPECT_EQ(l[21], "tallivora: nothing imported (30 errors)");
    EXPECT_EQ(store::keyCount(FileId::QTP), 0);
}

// Lines are counted as the file has them, the line breaks inside quotes too, whatever the line
// ends; each row is named by the line it starts on.
TEST_F(TransferTest, FaultsNameTheLineTheRowStartsOn) {
    EXPECT_EQ(import("products", "number;desc\r\n\"P1\";\"two\r\nlines\"\r\nP2;x;y\rP3;\"a\rb\"\n"),
              1);
    const auto l = err_->lines();
    ASSERT_EQ(l.size(), 4u) << err_->text();
    EXPECT_TRUE(l[0].ends_with("line 2, column desc: a line break in a field of one line"));
    EXPECT_TRUE(l[1].ends_with("line 4: 3 fields where the header has 2"));
    EXPECT_TRUE(l[2].ends_with("line 5, column desc: a line break in a field of one line"));
}

// A write that fails once the rows were found good: said with its row, the import ends there.
TEST_F(TransferTest, AWriteThatFailsEndsTheImport) {
    store::testing::failNextWrite(FileId::QTP, 39);
    EXPECT_EQ(import("products", "number\nP1\nP2\n"), 1);
    const auto l = err_->lines();
    ASSERT_EQ(l.size(), 2u) << err_->text();
    EXPECT_EQ(firstFault(), "line 2: cannot write QTPROD.DAT: " + store::errText(39));
    EXPECT_EQ(l[1], "tallivora: nothing imported (1 error)");
    EXPECT_EQ(store::keyCount(FileId::QTP), 0);
}

// The disk takes nothing more for the import's rows: not the journal past its header (a file
// with records takes them as a batch), nor the new files of a bulk load (an empty one).  The
// rows, all written, cannot be made to last.  They go in as one step, so the file is as it was
// before the import.
class FullJournal : public store::FileIo {
  public:
    int open(const char* path, int flags, mode_t mode) override {
        // The real open comes first, since the descriptor to remember is known only afterwards; a
        // failed open is not recorded.
        int fd = FileIo::open(path, flags, mode);
        const std::string_view p(path);
        if (fd >= 0 && (p.ends_with(".JNL") || p.ends_with(".NEW"))) rows_.insert(fd);
        return fd;
    }
    int close(int fd) override {
        // Forgotten before the close, because the system hands the number out again: a data file
        // opened next could get it and would have its writes refused.
        rows_.erase(fd);
        return FileIo::close(fd);
    }
    ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t off) override {
        // Writes below offset 32 go through, so the file can be started and the failure comes with
        // the rows.
        if (!forRows(fd, off)) return FileIo::pwrite(fd, buf, n, off);
        // Fails the way the system call does, with -1 and errno set, so the store takes its
        // ordinary path for a full disk.
        errno = ENOSPC;
        return -1;
    }

  protected:
    // A write that would hold rows of the import.
    bool forRows(int fd, off_t off) const { return rows_.count(fd) != 0 && off >= 32; }

  private:
    // Descriptors open now on a .JNL or .NEW file.
    std::set<int> rows_;
};

TEST_F(TransferTest, AnImportThatCannotBeWrittenLeavesTheFileAsBefore) {
    addProduct("P1", "first", 1, 2);
    addProduct("P3", "third", 3, 4);
    // Files already open would not be in the new layer's set, so they are closed here and opened
    // again through it.
    store::closeAll();
    FullJournal io;
    store::setFileIo(&io);
    // One change to a record on file and 390 new rows, Q10 to Q399; none of them may remain,
    // neither the change nor the additions.
    std::string csv = "number,desc,price\nP1,changed,9\n";
    for (int i = 10; i < 400; ++i) csv += "Q" + std::to_string(i) + ",new,1\n";
    EXPECT_EQ(import("products", csv, true), 1);
    // Closed while io is still in place, so that what was opened through it is also closed through
    // it; only then does the normal layer return for the checks below.
    store::closeAll();
    store::setFileIo(nullptr);
    const auto l = err_->lines();
    ASSERT_FALSE(l.empty());
    // Searched for within the message, as the test does not fix which row the failure is reported
    // with.
    EXPECT_NE(firstFault().find("cannot write QTPROD.DAT: " + store::errText(39)),
              std::string::npos)
        << err_->text();
    EXPECT_EQ(l.back(), "tallivora: nothing imported (1 error)");
    EXPECT_EQ(store::keyCount(FileId::QTP), 2);
    blankBuffer(FileId::QTP);
    QTP.NUMBER = "P1";
    store::getByKey(FileId::QTP);
    ASSERT_EQ(store::errCode(), 0);
    EXPECT_EQ(QTP.DESC.trimmed(), "first");
    std::string report;
    // Beyond the records being the old ones, the file must also pass the store's own check.
    EXPECT_EQ(store::checkFile(FileId::QTP, report), 0) << report;
}

// The process ends by a termination signal as the rows reach the disk.
class SignalAtTheJournal : public FullJournal {
  public:
    ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t off) override {
        // The signal arrives before any row is written. Should the handler return, the write still
        // fails, and the child would end by _exit, which the parent's check on the signal would
        // catch.
        if (forRows(fd, off)) raise(SIGTERM);
        return FullJournal::pwrite(fd, buf, n, off);
    }
};

// The file made for an import goes with a process ended while the rows go in.
TEST_F(TransferTest, AnEndSignalDuringTheImportLeavesNoFileMadeForIt) {
    // Closed and removed before the fork, so the child starts without open data files and the
    // import has to make them.
    store::closeAll();
    for (const std::string& n : store::fileNames(FileId::QTP))
        std::remove((dir_ + "/" + n).c_str());
    const std::string csv = file("number,price\nP1,2\nP2,3\n");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Installed in the child only, which leaves the test runner's own signal handling as it
        // was.
        cleanup::installSignalHandlers();
        SignalAtTheJournal io;
        store::setFileIo(&io);
        importTable("products", csv, false, stderr);
        // _exit and not a return, so that a child which got this far would not go on running the
        // parent's tests or its exit handlers.
        _exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child has to die by the signal itself: a handler that cleaned up and called exit would
    // leave no signal for the parent to see.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    for (const std::string& n : store::fileNames(FileId::QTP))
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + n)) << n;
}

TEST_F(TransferTest, ReplaceChangesOnlyTheColumnsGiven) {
    addProduct("P1", "Old description", 1.5, 2.5);
    // The columns come in another order than in the record and without desc, unit and cost. p1
    // finds P1 and changes its price alone; P2 is new.
    EXPECT_EQ(import("products", "price,number\n3.75,p1\n4,P2\n", true), 0) << err_->text();
    blankBuffer(FileId::QTP);
    QTP.NUMBER = "P1";
    store::getByKey(FileId::QTP);
    EXPECT_EQ(QTP.NUMBER.trimmed(), "P1");  // the key as on file
    EXPECT_EQ(QTP.DESC.trimmed(), "Old description");
    EXPECT_EQ(QTP.UNIT.trimmed(), "EA");
    EXPECT_EQ(QTP.COST, 1.5);
    EXPECT_EQ(QTP.PRICE, 3.75);
    QTP.NUMBER = "P2";  // new: the columns left out blank
    store::getByKey(FileId::QTP);
    ASSERT_EQ(store::errCode(), 0);
    EXPECT_TRUE(QTP.DESC.blank());
    EXPECT_EQ(QTP.COST, 0);
    EXPECT_EQ(QTP.PRICE, 4);
    // P1 was changed in place and only P2 was added.
    EXPECT_EQ(store::keyCount(FileId::QTP), 2);
}

// Rows in any order into a file with records (sorted by key in runs that outgrow their memory,
// merged and written in key order) and into an empty one (written as new files) give the same
// records: each new one as its row has it, each replaced one changed in its row's columns only.
TEST_F(TransferTest, RowsInAnyOrderGiveTheSameRecordsIntoAFullOrAnEmptyFile) {
    constexpr int kRows = 100000;  // a few runs of the sort
    std::string csv = "desc,number,price\n";
    for (int i = 0; i < kRows; ++i) {
        // 37 and 100000 share no factor, so n takes each value from 0 to 99999 once, in a
        // scattered order: i = 1 gives 37, i = 2703 gives 100011 and so 11. The product stays
        // under 3.7 million and fits an int.
        const int n = (i * 37) % kRows;
        csv +=
            "row " + std::to_string(n) + ",P" + std::to_string(n) + "," + std::to_string(n) + "\n";
    }
    EXPECT_EQ(import("products", csv), 0) << err_->text();
    const auto loaded = images(FileId::QTP);
    ASSERT_EQ(loaded.size(), std::size_t{kRows});
    // Emptied and given two records, so the second import goes into a file with records; replace
    // is needed because P7 is among the rows.
    store::create(FileId::QTP);
    addProduct("P7", "kept", 1.5, 2.5);
    addProduct("A", "not in the file", 1, 1);
    EXPECT_EQ(import("products", csv, true), 0) << err_->text();
    auto after = images(FileId::QTP);
    ASSERT_EQ(after.size(), std::size_t{kRows} + 1);
    // A sorts before the P keys and so is the first image. With it gone, both lists hold the same
    // keys at the same index and can be compared pairwise.
    after.erase(after.begin());  // "A"
    blankBuffer(FileId::QTP);
    QTP.NUMBER = "P7";
    store::getByKey(FileId::QTP);
    EXPECT_EQ(QTP.DESC.trimmed(), "row 7");
    EXPECT_EQ(QTP.UNIT.trimmed(), "EA");  // as on file
    EXPECT_EQ(QTP.COST, 1.5);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < after.size(); ++i) differ += after[i] != loaded[i];
    EXPECT_EQ(differ, 1u);  // P7's unit and cost
    // The new records were added in key order: their record numbers rise with their keys.
    std::int32_t last = 0, outOfOrder = 0;
    store::setKey(FileId::QTP);
    for (store::next(FileId::QTP); store::errCode() == 0; store::next(FileId::QTP)) {
        const std::string n = QTP.NUMBER.trimmed();
        // These two were added by hand before the import, so their record numbers say nothing
        // about the order in which it wrote.
        if (n == "A" || n == "P7") continue;
        // Adds one for each record whose number is lower than that of the imported record before
        // it in key order.
        outOfOrder += store::pointer(FileId::QTP) < last;
        last = store::pointer(FileId::QTP);
    }
    EXPECT_EQ(outOfOrder, 0);
    store::closeAll();
    std::string report;
    EXPECT_EQ(store::checkFile(FileId::QTP, report), 0) << report;
}

TEST_F(TransferTest, ImportCreatesAMissingDataFileAndRefusesWhatIsNotAFile) {
    store::closeAll();
    for (const std::string& n : store::fileNames(FileId::QTP))
        std::remove((dir_ + "/" + n).c_str());
    // The price is at fault, so the import ends in the checking pass, before any data file is
    // made.
    EXPECT_EQ(import("products", "number,price\nP1,x\n"), 1);  // a failed one makes nothing
    for (const std::string& n : store::fileNames(FileId::QTP))
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + n)) << n;
    // Found good but not written (a write fails, the journal takes nothing): the file made
    // for the import goes again.
    const auto noFiles = [&] {
        for (const std::string& n : store::fileNames(FileId::QTP))
            EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + n)) << n;
    };
    // Covers a failed write of a row; the FullJournal below covers rows written that cannot be
    // made to last. Both must take the new files away again.
    store::testing::failNextWrite(FileId::QTP, 39);
    EXPECT_EQ(import("products", "number,price\nP1,2\n"), 1);
    noFiles();
    FullJournal io;
    store::setFileIo(&io);
    EXPECT_EQ(import("products", "number,price\nP1,2\n"), 1);
    store::setFileIo(nullptr);
    noFiles();
    // The same rows go in once the normal layer is back, so the failures above left nothing that
    // stands in the way.
    EXPECT_EQ(import("products", "number,price\nP1,2\n"), 0) << err_->text();
    EXPECT_EQ(store::keyCount(FileId::QTP), 1);

    Capture err;
    EXPECT_EQ(importTable("products", dir_ + "/missing.csv", false, err.file()), 1);
    EXPECT_EQ(err.text(),
              "tallivora: cannot open " + dir_ + "/missing.csv: No such file or directory\n");
    Capture err2;
    // Opening a directory for reading can succeed on POSIX, so it needs a refusal of its own
    // beside the one for a missing file.
    EXPECT_EQ(importTable("products", dir_, false, err2.file()), 1);
    EXPECT_EQ(err2.text(),
              "tallivora: " + dir_ + " is not a regular file (an import reads it twice)\n");
}

}  // namespace
}  // namespace tv
