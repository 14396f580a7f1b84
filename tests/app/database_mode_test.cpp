// The program on a database (--database, TALLIVORA_DATABASE, --copy-to, --copy-from), run as
// users run it, against a private server: the same printed bytes and exports as on the data
// folder, copies up and back, and the refusals with their one line and status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../platform/pgstore/pg_server.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class DatabaseMode : public ::testing::Test {
  protected:
    void SetUp() override {
        TV_NEED_PG_SERVER(s);
        server = s;
        std::string tmpl = (fs::temp_directory_path() / "tv-db-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        fs::create_directory(dir_ / "a");
        fs::create_directory(dir_ / "b");
        url_ = server->createDatabase();
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    // Runs tallivora with `args` in folder `in` (a or b); `env` goes before it on the shell line.
    Outcome tallivora(const std::string& args, const char* in = "a", const std::string& env = "") {
        const std::string cmd = "cd '" + (dir_ / in).string() + "' && " + env +
                                " '" TV_BINARY "' " + args + " >'" + (dir_ / "out").string() +
                                "' 2>'" + (dir_ / "err").string() + "'";
        const int raw = std::system(cmd.c_str());
        Outcome o;
        o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        o.out = slurp(dir_ / "out");
        o.err = slurp(dir_ / "err");
        return o;
    }
    std::string db() const { return "--database '" + url_ + "'"; }
    tv::testing::PgServer* server = nullptr;
    fs::path dir_;
    std::string url_;
};

TEST_F(DatabaseMode, ReportsAndExportsAreTheFoldersByteForByte) {
    ASSERT_EQ(tallivora("--demo").status, 0);
    ASSERT_EQ(tallivora(db() + " --demo").status, 0);
    // A second demonstration set is refused: the tables hold records.
    EXPECT_EQ(tallivora(db() + " --demo").status, 2);
    for (const char* run :
         {"--print quote Q1002 --printer ./%s.txt", "--print estimate q1001 --printer ./%s.txt",
          "--print labels --printer ./%s.txt", "--export items ./%s.txt",
          "--export customers ./%s.txt"}) {
        SCOPED_TRACE(run);
        char onFiles[200], onServer[200];
        std::snprintf(onFiles, sizeof onFiles, run, "files");
        std::snprintf(onServer, sizeof onServer, run, "server");
        ASSERT_EQ(tallivora(onFiles).status, 0);
        ASSERT_EQ(tallivora(db() + " " + onServer).status, 0);
        EXPECT_EQ(slurp(dir_ / "a" / "server.txt"), slurp(dir_ / "a" / "files.txt"));
    }
    const Outcome check = tallivora(db() + " --check");
    EXPECT_EQ(check.status, 0) << check.out;
    // No folder lock and no data file on a database.
    EXPECT_FALSE(fs::exists(dir_ / "b" / "QTPROD.DAT"));
    EXPECT_EQ(tallivora(db() + " --export products -", "b").status, 0);
    EXPECT_TRUE(fs::is_empty(dir_ / "b"));
}

// A copy of a quote (items and header in one transaction) reads the same on both stores; the
// data folder TALLIVORA_DATA names plays no part with a database.
TEST_F(DatabaseMode, ACopiedQuoteIsTheFoldersAndTheDataFolderIsNotLookedAt) {
    ASSERT_EQ(tallivora("--demo").status, 0);
    ASSERT_EQ(tallivora(db() + " --demo").status, 0);
    const std::string nowhere = "TALLIVORA_DATA='" + (dir_ / "none").string() + "'";
    ASSERT_EQ(tallivora("--copy-quote Q1001 Q2001 --name 'Second kitchen'").status, 0);
    const Outcome copy =
        tallivora(db() + " --copy-quote Q1001 Q2001 --name 'Second kitchen'", "a", nowhere);
    ASSERT_EQ(copy.status, 0) << copy.err;
    EXPECT_EQ(tallivora(db() + " --copy-quote Q1001 Q2001").status, 2);  // Q2001 is there now
    for (const char* table : {"items", "quotes"}) {
        SCOPED_TRACE(table);
        ASSERT_EQ(tallivora(std::string("--export ") + table + " ../files.csv").status, 0);
        ASSERT_EQ(tallivora(db() + " --export " + table + " ../server.csv", "a", nowhere).status,
                  0);
        EXPECT_EQ(slurp(dir_ / "server.csv"), slurp(dir_ / "files.csv"));
    }
}

TEST_F(DatabaseMode, CopiesUpAndBackReadTheSame) {
    ASSERT_EQ(tallivora("--demo").status, 0);
    const Outcome up = tallivora("--copy-to '" + url_ + "'");
    ASSERT_EQ(up.status, 0) << up.err;
    EXPECT_NE(up.out.find("30 products, 61 items, 3 quotes"), std::string::npos) << up.out;
    // Not into a database that holds records, nor into a folder that holds data files.
    EXPECT_EQ(tallivora("--copy-to '" + url_ + "'").status, 2);
    EXPECT_EQ(server->exec(tv::testing::PgServer::dbName(url_),
                           "SELECT records FROM tallivora.counts WHERE file_name = 'qtprod'"),
              "30");
    EXPECT_EQ(tallivora("--copy-from '" + url_ + "'").status, 2);
    const Outcome back = tallivora("--copy-from '" + url_ + "'", "b");
    ASSERT_EQ(back.status, 0) << back.err;
    for (const char* table : {"products", "items", "quotes", "customers", "companies"}) {
        ASSERT_EQ(tallivora(std::string("--export ") + table + " ../" + table + ".a").status, 0);
        ASSERT_EQ(tallivora(std::string("--export ") + table + " ../" + table + ".b", "b").status,
                  0);
        EXPECT_EQ(slurp(dir_ / (std::string(table) + ".a")),
                  slurp(dir_ / (std::string(table) + ".b")))
            << table;
    }
    EXPECT_EQ(tallivora("--check", "b").status, 0);
}

// A copy that does not read back as the folder's records (here a trigger of the server alters
// a row as it goes in, where the copy's rows cross to the other store) keeps nothing.
TEST_F(DatabaseMode, ACopyThatDoesNotReadBackTheSameKeepsNothing) {
    ASSERT_EQ(tallivora("--demo").status, 0);
    ASSERT_EQ(tallivora(db() + " --check", "b").status, 0);  // the schema, made on first use
    const std::string name = tv::testing::PgServer::dbName(url_);
    server->exec(name,
                 "CREATE FUNCTION public.alter_one() RETURNS trigger LANGUAGE plpgsql AS $$ "
                 "BEGIN IF NEW.recno = 7 THEN NEW.price := NEW.price + 1; END IF; RETURN NEW; "
                 "END $$; CREATE TRIGGER alter_one BEFORE INSERT ON tallivora.qtprod FOR EACH "
                 "ROW EXECUTE FUNCTION public.alter_one()");
    const Outcome up = tallivora("--copy-to '" + url_ + "'");
    EXPECT_EQ(up.status, 1);
    EXPECT_NE(up.err.find("QTPROD.DAT: record"), std::string::npos) << up.err;
    EXPECT_NE(up.err.find("nothing copied"), std::string::npos) << up.err;
    for (const char* table : {"qtprod", "quotes", "qtnams", "qtcust", "qtconam"})
        EXPECT_EQ(server->exec(name, std::string("SELECT count(*) FROM tallivora.") + table), "0")
            << table;
    EXPECT_EQ(server->exec(name, "SELECT sum(records) FROM tallivora.counts"), "0");
}

TEST_F(DatabaseMode, RefusalsAreOneLineWithTheirStatus) {
    const std::string unreachable = "host=" + (dir_ / "nowhere").string() + " dbname=x";
    const struct {
        std::string args, env;
        int status;
        const char* said;
    } cases[] = {
        {db() + " --rebuild", "", 2, "--rebuild"},
        {db() + " --backup", "", 2, "--backup"},
        {db() + " --restore x.tar", "", 2, "--restore"},
        {db() + " --data .", "", 2, "--data"},
        {db() + " --no-lock --check", "", 2, "--no-lock"},
        {db() + " --no-sync --check", "", 2, "--no-sync"},
        {"--backup", "TALLIVORA_DATABASE='" + url_ + "'", 2, "TALLIVORA_DATABASE"},
        {db() + " --copy-to '" + url_ + "'", "", 2, "--copy-to"},
        {"--database 'host=db password=hunter2' --check", "", 2, "password"},
        {"--database postgresql://tv:hunter2@db/x --check", "", 2, "password"},
        {"--check", "TALLIVORA_DATABASE='host=db password=hunter2'", 2, "TALLIVORA_DATABASE"},
        {"--database \"host='hunter2\" --check", "", 2, "libpq"},
        {"--database '" + unreachable + "' --check", "", 6, "cannot connect"},
        // The command line wins over the environment.
        {"--database '" + unreachable + "' --check", "TALLIVORA_DATABASE='" + url_ + "'", 6,
         "cannot connect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env + " " + c.args);
        const Outcome o = tallivora(c.args, "a", c.env);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("hunter2"), std::string::npos) << o.err;
    }
    // TALLIVORA_DATABASE alone puts the run on the database.
    const Outcome o = tallivora("--check", "a", "TALLIVORA_DATABASE='" + url_ + "'");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("tallivora.qtprod"), std::string::npos) << o.out;
}

}  // namespace
