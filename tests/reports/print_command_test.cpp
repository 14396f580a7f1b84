// tallivora --print: each report by its name prints the characters the reports menu sends;
// a bad argument prints nothing and says so in one line.
#include "app/print_command.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/menus.h"
#include "frame/procedures.h"
#include "quote_fixture.h"

namespace tv::testing {
namespace {

// Prints each report twice into one capture device, first by keys typed at REPTMENU and then
// through reports::printByName, and expects the same characters and job name from both. The
// fixture fills the store with a company, a customer, a product and two quotes. Messages go to a
// temporary file that errors() reads back, so the failure tests can compare the exact text, the
// return value (2 for bad arguments, 1 for a missing data file) and the absence of jobs.
class PrintCommand : public QuotePrint {
  protected:
    void SetUp() override {
        QuotePrint::SetUp();
        company(0.0825, 0.1, 0.05);
        customer();
        // customer() leaves its record in the CUS buffer, so the one field it does not set can be
        // filled in here and the record rewritten.
        CUS.LABELS = "Y";
        store::put(FileId::CUS);
        blankBuffer(FileId::QTP);
        QTP.NUMBER = "P1", QTP.DESC = "Bracket", QTP.PRICE = 2;
        store::add(FileId::QTP);
        quote("Q1");
        quote("Q2", "Porch");
        item("Q1", 1, 2.5, 3.33, 1);
        item("Q2", 1, 1, 9, 4);
        err_ = std::tmpfile();
    }
    void TearDown() override {
        std::fclose(err_);
        QuotePrint::TearDown();
    }
    int printByName(std::vector<std::string> args) { return reports::printByName(args, err_); }
    std::string errors() {
        std::rewind(err_);
        std::string s;
        // The int keeps EOF distinct from a 0xFF byte, which a char could confuse with it.
        for (int c; (c = std::fgetc(err_)) != EOF;) s += static_cast<char>(c);
        return s;
    }
    std::FILE* err_ = nullptr;
};

TEST_F(PrintCommand, EveryReportPrintsWhatTheMenuSends) {
    const struct {
        std::vector<std::string> args;
        const char* keys;  // the same report from the reports menu
    } cases[] = {
        {{"quote", "Q2"}, "a{Enter}{Down}{Enter}{Enter}"},
        {{"quote", "q1"}, "a{Enter}{Enter}{Enter}"},  // a key value: any letter case
        {{"estimate", "Q2"}, "b{Enter}Q2{Enter}{Enter}"},
        {{"price-list"}, "c{Enter}"},
        {{"contacts"}, "d{Enter}"},
        {{"labels"}, "e{Enter}{Enter}"},
        {{"quote-names"}, "f{Enter}"},
        {{"products"}, "g{Enter}"},
        {{"customers"}, "h{Enter}"},
        {{"company-data"}, "i{Enter}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        dev.jobs.clear();
        GLO = Globals{};
        run(REPTMENU, c.keys);
        // Stops here on a failure, because the comparisons below index the job list.
        ASSERT_EQ(dev.jobs.size(), 1u);
        // Clears the records the menu run left behind, so the command has to load what it prints
        // by itself.
        blankBuffer(FileId::QTN), blankBuffer(FileId::CUS), blankBuffer(FileId::CON);
        GLO = Globals{};
        EXPECT_EQ(printByName(c.args), 0);
        ASSERT_EQ(dev.jobs.size(), 2u);
        EXPECT_EQ(dev.jobs[1], dev.jobs[0]);
        EXPECT_EQ(dev.names[1], dev.names[0]);
    }
    // The file is kept through the loop, so this one check covers every case.
    EXPECT_EQ(errors(), "");
}

TEST_F(PrintCommand, BadArgumentsPrintNothing) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "tallivora: --print needs a report name (quote, estimate, price-list, ...)\n"},
        {{"invoice"}, "tallivora: no report named invoice (see tallivora --help)\n"},
        {{"quote"}, "tallivora: --print quote needs a quote number\n"},
        {{"estimate", "Q9"}, "tallivora: no quote Q9\n"},
        {{"quote", "Q1234567890"}, "tallivora: no quote Q1234567890\n"},  // longer than a key
        {{"quote", "../Q1"}, "tallivora: no quote ../Q1\n"},
        {{"quote", "\x1b]0;x\x07"}, "tallivora: no quote ?]0;x?\n"},
        {{"quote", "Q1", "Q2"}, "tallivora: --print quote takes no second argument (Q2)\n"},
        {{"labels", "Q1"}, "tallivora: --print labels takes no quote argument (Q1)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A fresh file for each case keeps earlier messages out of errors(); TearDown closes the
        // last one.
        std::fclose(err_);
        err_ = std::tmpfile();
        EXPECT_EQ(printByName(c.args), 2);
        EXPECT_EQ(errors(), c.message);
    }
    // The loop never clears the jobs, so a print by any case would show here.
    EXPECT_TRUE(dev.jobs.empty());
}

TEST_F(PrintCommand, MissingDataFilesPrintNothing) {
    if (onDatabase()) GTEST_SKIP() << "removes a file of the data folder";
    // Closed first, so that the command has to open the files again and meets the missing one.
    store::closeAll();
    std::remove((dir_ + "/QTCUST.DAT").c_str());
    EXPECT_EQ(printByName({"price-list"}), 1);
    EXPECT_EQ(errors(), "tallivora: cannot open QTCUST.DAT in " + reports::dataFolderShown() +
                            ": FILE NOT FOUND\n");
    EXPECT_TRUE(dev.jobs.empty());
}

}  // namespace
}  // namespace tv::testing
