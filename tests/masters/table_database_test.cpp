// The product table on a database server that another program changes between two keys: the
// table shows the records as they are when it next fills a page, counts from the place a
// deleted record had, and never takes the fatal path.  The other program's changes are made
// through the server's own SQL.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../platform/pgstore/pg_server.h"
#include "data/records.h"
#include "frame/procedures.h"
#include "platform/fatal.h"
#include "platform/pgstore/pgstore.h"
#include "platform/screen/headless.h"
#include "platform/screen/screen.h"
#include "platform/store/files.h"

namespace tv {
namespace {

using screen::HeadlessBackend;
using screen::Shot;
using testing::PgServer;

struct Halted {
    FatalReport report;
};

// Runs `behind` just before the key after the first `at` keys is read: once the table has
// handled those keys.
class BehindBackend : public HeadlessBackend {
  public:
    BehindBackend(const std::string& script, int at, std::function<void()> behind)
        : HeadlessBackend(script), at_(at), behind_(std::move(behind)) {}
    int readKey() override {
        if (behind_ && keysRead() == at_) std::exchange(behind_, nullptr)();
        return HeadlessBackend::readKey();
    }

  private:
    int at_;
    std::function<void()> behind_;
};

std::string prod(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "P%03d", i);
    return b;
}

// The keys of runs of products: {{11, 8}, {31, 10}} is P011 to P018, then P031 to P040; blank
// rows up to 18.
std::vector<std::string> rows(std::initializer_list<std::pair<int, int>> runs) {
    std::vector<std::string> out;
    for (auto [first, n] : runs)
        for (int i = 0; i < n; ++i) out.push_back(prod(first + i));
    out.resize(18);
    return out;
}

// The product table's list: screen rows 6 to 23, the key from column 4, the bar from column 3.
std::vector<std::string> keysShown(const Shot& s) {
    std::vector<std::string> out;
    for (int i = 0; i < 18; ++i) {
        std::string k = s.rowText(6 + i, 4, 15);
        while (!k.empty() && k.back() == ' ') k.pop_back();
        out.push_back(k);
    }
    return out;
}
int barOn(const Shot& s) {
    for (int i = 0; i < 18; ++i)
        if (s.attrAt(6 + i, 3) == 0x07) return i + 1;
    return 0;
}

bool shows(const Shot& s, const std::string& text) {
    for (int r = 1; r <= 25; ++r)
        if (s.rowText(r).find(text) != std::string::npos) return true;
    return false;
}

class TableOnDatabase : public ::testing::Test {
  protected:
    void SetUp() override {
        TV_NEED_PG_SERVER(s);
        server_ = s;
        char tmpl[] = "/tmp/tv-tabledb-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        store::setDirectory(dir_);  // the error log of the fatal path
        setFatalReporter([](const FatalReport& r) { throw Halted{r}; });
    }
    void TearDown() override {
        setFatalReporter(nullptr);
        screen::setBackend(nullptr);
        store::useBackend(nullptr);
        if (dir_.empty()) return;
        store::setDirectory(".");
        std::filesystem::remove_all(dir_);
    }

    // A new database with products P001 to P040, added in reverse so that key order is not
    // record order.
    void freshProducts() {
        url_ = server_->createDatabase();
        std::string why;
        auto b = pgstore::connect(url_, why);
        ASSERT_TRUE(b) << why;
        store::useBackend(std::move(b));
        GLO = Globals{};
        for (int i = 40; i >= 1; --i) {
            store::blankRec(FileId::QTP);
            QTP.NUMBER = prod(i);
            QTP.DESC = "Product " + std::to_string(i);
            QTP.PRICE = i;
            store::add(FileId::QTP);
            ASSERT_EQ(store::errCode(), 0);
        }
        store::blankRec(FileId::QTP);
    }

    // Another program deletes products `first` to `last` (each in the count row too).
    void deleteBehind(int first, int last) {
        server_->exec(PgServer::dbName(url_),
                      "WITH d AS (DELETE FROM tallivora.qtprod WHERE rtrim(number) BETWEEN '" +
                          prod(first) + "' AND '" + prod(last) +
                          "' RETURNING 1) UPDATE tallivora.counts SET records = records - "
                          "(SELECT count(*) FROM d) WHERE file_name = 'qtprod'");
    }

    // Runs the product table: the keys of `before`, then the other program's change, then
    // `after`, a snapshot and Esc.
    Shot run(const std::string& before, std::function<void()> behind, const std::string& after) {
        const int at = static_cast<int>(screen::parseKeys(before).size());
        play(before + after + "{Snap}{Esc}", at, std::move(behind));
        EXPECT_EQ(hb_->snapshots(), 1u);
        return hb_->snapshots() ? hb_->snapshot(0) : Shot{};
    }

    // Runs the product table on `script`, with the other program's change before the key after
    // the first `at`; the fatal path is a failure.
    void play(const std::string& script, int at, std::function<void()> behind) {
        hb_ = std::make_unique<BehindBackend>(script, at, std::move(behind));
        screen::setBackend(hb_.get());
        try {
            PRODTABL();
        } catch (const Halted& h) {
            ADD_FAILURE() << "fatal path: " << h.report.operation << " " << h.report.code;
        }
    }

    PgServer* server_ = nullptr;
    std::string dir_, url_;
    std::unique_ptr<BehindBackend> hb_;
};

TEST_F(TableOnDatabase, RefillsFromTheNearestKeyAfterOthersDeleteRecords) {
    const struct {
        const char* name;
        const char* before;
        int first, last;  // deleted behind the table
        const char* after;
        std::vector<std::string> page;
        int bar;
    } cases[] = {
        // The page's bottom record is gone: the next page starts after where it was.
        {"bottom record, PgDn", "", 17, 18, "{PgDn}", rows({{19, 18}}), 1},
        // ... also when a form the user left had moved the file elsewhere.
        {"bottom record after a form, PgDn", "{Down*3}{CtrlEnter}{Esc}", 18, 18, "{PgDn}",
         rows({{19, 18}}), 4},
        {"bottom record, Down on the last row", "{Down*17}", 18, 18, "{Down}", rows({{2, 18}}), 18},
        // Row 1 moves down over the record before the page; the page's bottom had gone.
        {"bottom record and the one above the page, Up on row 1", "{PgDn}", 36, 36, "{Up}",
         rows({{18, 18}}), 1},
        {"the next page, PgDn", "", 19, 30, "{PgDn}", rows({{11, 8}, {31, 10}}), 1},
        {"the last page, Ctrl-PgDn", "", 35, 40, "{CtrlPgDn}", rows({{17, 18}}), 18},
        // The locator names a key that is gone: the page starts at the next one.
        {"the located key", "", 20, 22, "P021", rows({{23, 18}}), 1},
        // The file shrinks to less than a page: the next fill shows what is left, and PgDn
        // on it takes the bar to the last of those rows, not to a blank one.
        {"all but four, Ctrl-PgUp and PgDn", "", 5, 40, "{CtrlPgUp}{PgDn}", rows({{1, 4}}), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshProducts();
        if (HasFatalFailure()) return;
        const Shot s = run(
            c.before, [&] { deleteBehind(c.first, c.last); }, c.after);
        EXPECT_EQ(keysShown(s), c.page) << s.text();
        EXPECT_EQ(barOn(s), c.bar);
    }
}

// The pages above and below a record another program deleted and one it changed: Up and PgUp
// count from the place the bottom record had, and a changed record shows as it is now.
TEST_F(TableOnDatabase, PagingBackOverDeletedAndChangedRecords) {
    freshProducts();
    if (HasFatalFailure()) return;
    const Shot s = run(
        "{PgDn}",
        [&] {
            deleteBehind(36, 36);
            deleteBehind(10, 10);
            server_->exec(PgServer::dbName(url_),
                          "UPDATE tallivora.qtprod SET \"desc\" = 'Changed', "
                          "row_version = row_version + 1 WHERE number = 'P005'");
        },
        "{PgUp}");
    // From where P036 was, PgUp fills the page that ends 18 records before it.
    EXPECT_EQ(keysShown(s), rows({{1, 9}, {11, 9}})) << s.text();
    EXPECT_NE(s.rowText(10).find("Changed"), std::string::npos) << s.text();
}

// A change form on a record another program deleted: the write gives error 50, the stop box
// says so, and the form ends as a failed write does; the table goes on without the record.
TEST_F(TableOnDatabase, AFormOnARecordDeletedElsewhereEndsAfterTheStopBox) {
    freshProducts();
    if (HasFatalFailure()) return;
    play("{Down}{CtrlEnter}{CtrlEnter}{Snap}{Enter}{PgDn}{Snap}{Esc}", 2,
         [&] { deleteBehind(2, 2); });
    ASSERT_EQ(hb_->snapshots(), 2u);
    EXPECT_TRUE(shows(hb_->snapshot(0), "Program Stop")) << hb_->snapshot(0).text();
    EXPECT_TRUE(shows(hb_->snapshot(0), "RECORD CHANGED BY ANOTHER USER"));
    EXPECT_FALSE(shows(hb_->snapshot(1), "Program Stop"));
    EXPECT_EQ(keysShown(hb_->snapshot(1)), rows({{19, 18}}));
    // Nothing was written: P002 stays deleted.
    QTP.NUMBER = prod(2);
    store::getByKey(FileId::QTP);
    EXPECT_EQ(store::errCode(), 35);
    EXPECT_EQ(store::keyCount(FileId::QTP), 39);
}

// The highlighted record is gone when the user acts on it: no form opens on the record that
// now stands where it was; the page is shown again as it is now, the bar on the same row, and
// the next key acts on the record shown there.
TEST_F(TableOnDatabase, TheHighlightedRecordDeletedElsewhereOpensNoOtherRecord) {
    for (const char* key : {"{CtrlEnter}", "{Del}"}) {
        SCOPED_TRACE(key);
        freshProducts();
        if (HasFatalFailure()) return;
        play(std::string("{Down*2}") + key + "{Snap}{CtrlEnter}{Snap}{Esc}{Esc}", 2,
             [&] { deleteBehind(3, 3); });
        ASSERT_EQ(hb_->snapshots(), 2u);
        const Shot& table = hb_->snapshot(0);
        EXPECT_FALSE(shows(table, "Record will be")) << table.text();
        EXPECT_FALSE(shows(table, "Press Enter to Delete"));
        EXPECT_EQ(keysShown(table), rows({{1, 2}, {4, 16}})) << table.text();
        EXPECT_EQ(barOn(table), 3);
        // the record now on the bar's row
        EXPECT_TRUE(shows(hb_->snapshot(1), "Record will be Changed"));
        EXPECT_TRUE(shows(hb_->snapshot(1), "Product 4")) << hb_->snapshot(1).text();
        EXPECT_EQ(store::keyCount(FileId::QTP), 39);
        screen::setBackend(nullptr);
        store::useBackend(nullptr);
    }
}

}  // namespace
}  // namespace tv
