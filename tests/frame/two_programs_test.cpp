// Two programs on one database server at once, each in a tmux pane of its own, typed at as
// users would: both add products while the other is adding, every product either of them saw
// written is on file afterwards, and a change of a record the other has open in its form
// makes the other's write say "RECORD CHANGED BY ANOTHER USER".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../platform/pgstore/pg_server.h"
#include "tmux_session.h"

namespace {

namespace fs = std::filesystem;
using namespace tv::testing::tmux;
using tv::testing::PgServer;

class TwoPrograms : public ::testing::Test {
  protected:
    void SetUp() override {
        if (shell("tmux -V").find("tmux") == std::string::npos) GTEST_SKIP() << "no tmux";
        TV_NEED_PG_SERVER(s);
        server_ = s;
        char tmpl[] = "/tmp/tv-two-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // Each program's current folder: its error log.
        fs::create_directory(root_ / "a");
        fs::create_directory(root_ / "b");
        url_ = server_->createDatabase();
    }
    void TearDown() override {
        if (!root_.empty()) fs::remove_all(root_);
    }
    std::string options() const { return "--database " + quoted(url_); }

    // Title, Enter, "E", Enter: the product table (or its add form on an empty file).
    static void openProductFile(const Session& s) {
        ASSERT_TRUE(s.waitFor("Press ENTER to continue...")) << s.text();
        s.keys("Enter");
        ASSERT_TRUE(s.waitFor("MAIN MENU")) << s.text();
        s.type("e");
        s.keys("Enter");
        ASSERT_TRUE(s.waitFor("PRODUCT")) << s.text();
    }
    // Types a whole new product into the add form, without waiting for the write.
    static void typeProduct(const Session& s, const std::string& no) {
        s.type(no);
        s.keys("Enter");
        s.type("Item " + no);
        s.keys("Enter");
        s.type("EA");
        s.keys("Enter");
        s.type("1");
        s.keys("Enter");
        s.type("2");
        s.keys("Enter");
    }
    // The form written and gone, the table showing the new product.
    static void written(const Session& s, const std::string& no) {
        ASSERT_TRUE(s.waitGone("PRODUCT RECORD")) << s.text();
        ASSERT_TRUE(s.waitFor(no)) << s.text();
    }
    std::string sql(const std::string& q) { return server_->exec(PgServer::dbName(url_), q); }

    PgServer* server_ = nullptr;
    fs::path root_;
    std::string url_;
};

TEST_F(TwoPrograms, AddAndChangeProductsAtOnce) {
    Session a(root_ / "a", root_ / "exitA", options());
    Session b(root_ / "b", root_ / "exitB", options());
    // The file is empty: A's add form opens at once.
    openProductFile(a);
    ASSERT_TRUE(a.waitFor("Record will be Added")) << a.text();
    typeProduct(a, "A0");
    written(a, "A0");
    openProductFile(b);
    ASSERT_TRUE(b.waitFor("A0")) << b.text();

    // Both type their additions at once; each waits only for its own writes.
    for (int i = 1; i <= 5; ++i) {
        const std::string na = "A" + std::to_string(i), nb = "B" + std::to_string(i);
        a.keys("IC");
        b.keys("IC");
        typeProduct(a, na);
        typeProduct(b, nb);
        written(a, na);
        written(b, nb);
    }
    EXPECT_EQ(sql("SELECT string_agg(rtrim(number), ' ' ORDER BY key_bytes) FROM tallivora.qtprod"),
              "A0 A1 A2 A3 A4 A5 B1 B2 B3 B4 B5");
    EXPECT_EQ(sql("SELECT records FROM tallivora.counts WHERE file_name = 'qtprod'"), "11");

    // A opens A3 in its form; B changes A3 meanwhile; A's write is refused.
    for (const Session* s : {&a, &b}) {
        s->type("A3");
        s->keys("Enter");
        ASSERT_TRUE(s->waitFor("Record will be Changed")) << s->text();
    }
    b.keys("C-j");  // Ctrl-Enter: the checks, then the write
    ASSERT_TRUE(b.waitGone("PRODUCT RECORD")) << b.text();
    a.keys("C-j");
    ASSERT_TRUE(a.waitFor("RECORD CHANGED BY ANOTHER USER")) << a.text();
    ASSERT_TRUE(a.waitFor("Program Stop")) << a.text();
    // B's change is the only one: the record's version went up once.
    EXPECT_EQ(sql("SELECT row_version FROM tallivora.qtprod WHERE number = 'A3'"), "2");

    // Both leave as users do; nothing more was written.
    a.keys("Enter");
    ASSERT_TRUE(a.waitFor("Record will be Changed")) << a.text();
    a.keys("Escape");
    ASSERT_TRUE(a.waitGone("PRODUCT RECORD")) << a.text();
    for (const Session* s : {&a, &b}) {
        s->keys("Escape");
        ASSERT_TRUE(s->waitGone("PRODUCT FILE")) << s->text();
        s->keys("Escape");
    }
    ASSERT_TRUE(waitForFile(root_ / "exitA")) << a.text();
    ASSERT_TRUE(waitForFile(root_ / "exitB")) << b.text();
    EXPECT_EQ(readFile(root_ / "exitA"), "EXIT=0\n");
    EXPECT_EQ(readFile(root_ / "exitB"), "EXIT=0\n");
    EXPECT_EQ(sql("SELECT count(*) FROM tallivora.qtprod"), "11");
}

}  // namespace
