// The record files on a PostgreSQL server: the schema and its refusals, connection strings,
// several programs on one database (record versions, batches), key order, and faults of the
// server in the middle of the work.
#include "platform/pgstore/pgstore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "data/records.h"
#include "pg_server.h"
#include "platform/exit.h"
#include "platform/fatal.h"
#include "platform/store/backend.h"
#include "platform/store/files.h"

using namespace tv;
using tv::testing::PgServer;

namespace {

struct Halted {
    FatalReport report;
};

// A fresh database per test, the store on it; `server` and `url_` for a second program.
class PgStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TV_NEED_PG_SERVER(s);
        server = s;
        // The error log of the fatal path goes to a folder of the test's own.
        char tmpl[] = "/tmp/tvpgtestXXXXXX";
        dir_ = mkdtemp(tmpl);
        store::setDirectory(dir_);
        url_ = server->createDatabase();
        db_ = PgServer::dbName(url_);
        std::string why;
        auto b = pgstore::connect(url_, why);
        ASSERT_TRUE(b) << why;
        store::useBackend(std::move(b));
        setFatalReporter([](const FatalReport& r) { throw Halted{r}; });
    }
    void TearDown() override {
        setFatalReporter(nullptr);
        store::useBackend(nullptr);
        if (dir_.empty()) return;
        store::setDirectory(".");
        std::filesystem::remove_all(dir_);
    }
    // Another program on the same database.
    std::unique_ptr<store::Backend> other() {
        std::string why;
        auto b = pgstore::connect(url_, why);
        EXPECT_TRUE(b) << why;
        return b;
    }
    static void product(const char* number, double price) {
        BLANKREC(QTP);
        QTP.NUMBER = number;
        QTP.PRICE = price;
    }
    static void addProduct(const char* number, double price) {
        product(number, price);
        ADD(QTP);
        ASSERT_EQ(ERRCODE(), 0) << number;
    }
    static std::vector<std::uint8_t> image(const char* number, double price) {
        product(number, price);
        std::vector<std::uint8_t> img(fileDesc(FileId::QTP).recordLength);
        encodeBuffer(FileId::QTP, img.data());
        return img;
    }
    std::string sql(const std::string& q) { return server->exec(db_, q); }
    PgServer* server = nullptr;
    std::string url_, db_, dir_;
};

TEST_F(PgStoreTest, TheSchemaIsMadeOnceWithTypedColumnsAndAKeyIndex) {
    EXPECT_EQ(sql("SELECT value FROM tallivora.meta WHERE name = 'schema version'"), "1");
    EXPECT_EQ(sql("SELECT data_type || coalesce(character_maximum_length::text, '') FROM "
                  "information_schema.columns WHERE table_schema = 'tallivora' AND "
                  "table_name = 'qtprod' AND column_name = 'number'"),
              "character varying15");
    EXPECT_EQ(sql("SELECT data_type FROM information_schema.columns WHERE table_schema = "
                  "'tallivora' AND table_name = 'qtprod' AND column_name = 'price'"),
              "double precision");
    EXPECT_EQ(sql("SELECT indexdef LIKE '%UNIQUE%key_bytes%' FROM pg_indexes WHERE schemaname = "
                  "'tallivora' AND indexname = 'qtprod_key'"),
              "t");
    addProduct("\x82-1", 2.5);
    // A second start finds the schema as it left it, and the row readable by any SQL client.
    EXPECT_TRUE(other());
    EXPECT_EQ(sql("SELECT number || ' ' || price FROM tallivora.qtprod"), "é-1 2.5");
    EXPECT_EQ(sql("SELECT records FROM tallivora.counts WHERE file_name = 'qtprod'"), "1");
}

TEST_F(PgStoreTest, ADatabaseThatIsNotTallivorasIsRefused) {
    struct Case {
        const char* change;
        const char* said;
    } cases[] = {
        {"CREATE TABLE tallivora.invoices (id int)", "another program (invoices)"},
        {"UPDATE tallivora.meta SET value = '2' WHERE name = 'schema version'", "version 2"},
        {"UPDATE tallivora.meta SET value = 'x' WHERE name = 'layout qtcust'",
         "another record layout"},
        {"DROP TABLE tallivora.qtconam", "lacks some"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        std::string url = server->createDatabase(), db = PgServer::dbName(url), why;
        ASSERT_TRUE(pgstore::connect(url, why)) << why;
        server->exec(db, c.change);
        EXPECT_FALSE(pgstore::connect(url, why));
        EXPECT_NE(why.find(c.said), std::string::npos) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos);
    }
    // Nor a database that cannot hold the text as UTF-8.
    server->exec("postgres", "CREATE DATABASE " + db_ +
                                 "_latin ENCODING 'LATIN1' LC_COLLATE 'C' "
                                 "LC_CTYPE 'C' TEMPLATE template0");
    std::string why;
    EXPECT_FALSE(pgstore::connect(server->url(db_ + "_latin"), why));
    EXPECT_NE(why.find("UTF8"), std::string::npos) << why;
    EXPECT_EQ(server->exec(db_ + "_latin",
                           "SELECT count(*) FROM pg_namespace WHERE nspname = "
                           "'tallivora'"),
              "0");
}

TEST(PgConnectionString, APasswordIsRefusedWithoutBeingRepeated) {
    struct Case {
        const char* url;
        pgstore::UrlCheck want;
    } cases[] = {
        {"host=/tmp/x dbname=q user=tv", pgstore::UrlCheck::Ok},
        {"postgresql://tv@db.example/q?sslmode=require", pgstore::UrlCheck::Ok},
        {"host=db dbname=q password=s3cr3t", pgstore::UrlCheck::HasPassword},
        {"postgresql://tv:s3cr3t@db.example/q", pgstore::UrlCheck::HasPassword},
        {"postgresql://tv@db.example/q?password=s3cr3t", pgstore::UrlCheck::HasPassword},
        {"host=db password = 's3cr3t", pgstore::UrlCheck::Unreadable},
        {"postgresql://tv:s3cr3t@[::1/q", pgstore::UrlCheck::Unreadable},
        {"host=db s3cr3t", pgstore::UrlCheck::Unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::string why;
        EXPECT_EQ(pgstore::checkUrl(c.url, why), c.want) << why;
        EXPECT_EQ(why.find("s3cr3t"), std::string::npos) << why;
    }
}

TEST_F(PgStoreTest, KeysKeepTheFileStoresByteOrderAndLetterCase) {
    // Code page 437 letters above 127 sort by their codes (é 0x82 before Ä 0x8E), lower case
    // of a-z only as upper case; UTF-8 or a collation would order them otherwise.
    const char* numbers[] = {"b", "\x8E", "a", "\x82", "B-2", "~", "A", "z"};
    auto fillAndRead = [&] {
        CREATE(QTP);
        for (const char* n : numbers) {
            product(n, 1);
            ADD(QTP);
            // "a" and "A" are one key value: the second is a duplicate on either store.
            EXPECT_TRUE(ERRCODE() == 0 || ERRCODE() == 40) << n;
        }
        std::vector<std::string> got;
        SET(QTP.PRODNDX);
        for (NEXT(QTP); ERRCODE() == 0; NEXT(QTP)) got.push_back(QTP.NUMBER.trimmed());
        return got;
    };
    const std::vector<std::string> onServer = fillAndRead();
    store::useBackend(nullptr);
    store::setSync(false);
    const std::vector<std::string> onFiles = fillAndRead();
    EXPECT_EQ(onServer, onFiles);
    EXPECT_EQ(onServer.size(), 7u);
}

TEST_F(PgStoreTest, AChangeOrDeleteOverAnotherProgramsChangeWritesNothing) {
    addProduct("P1", 1);
    addProduct("P2", 2);
    auto b = other();
    std::vector<std::uint8_t> buf(fileDesc(FileId::QTP).recordLength);

    QTP.NUMBER = "P1";
    GET(QTP.PRODNDX);
    const std::uint64_t v = store::version(FileId::QTP);
    const std::int32_t p1 = POINTER(QTP);
    ASSERT_NE(v, 0u);
    // The other program changes P1.
    ASSERT_EQ(b->getByPointer(FileId::QTP, p1, buf.data()), 0);
    ASSERT_EQ(b->put(FileId::QTP, image("P1", 10).data()), 0);
    // Our change of what we read is refused, and nothing of it written.
    QTP.NUMBER = "P1";
    QTP.PRICE = 5;
    store::expectVersion(FileId::QTP, v);
    PUT(QTP);
    EXPECT_EQ(ERRCODE(), 50);
    EXPECT_EQ(ERRTEXT(), "RECORD CHANGED BY ANOTHER USER");
    GET(QTP, p1);
    EXPECT_EQ(QTP.PRICE, 10);
    // Read again, it goes through, and raises the version.
    store::expectVersion(FileId::QTP, store::version(FileId::QTP));
    QTP.PRICE = 5;
    PUT(QTP);
    EXPECT_EQ(ERRCODE(), 0);
    EXPECT_GT(store::version(FileId::QTP), v + 1);
    // A DELETE over a stale version writes nothing either.
    store::expectVersion(FileId::QTP, v);
    DELETE(QTP);
    EXPECT_EQ(ERRCODE(), 50);
    EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), 2);

    // The other program deletes P2 under us: PUT and DELETE give 50, GET by pointer 35.
    QTP.NUMBER = "P2";
    GET(QTP.PRODNDX);
    const std::int32_t p2 = POINTER(QTP);
    ASSERT_EQ(b->getByPointer(FileId::QTP, p2, buf.data()), 0);
    ASSERT_EQ(b->del(FileId::QTP), 0);
    PUT(QTP);
    EXPECT_EQ(ERRCODE(), 50);
    DELETE(QTP);
    EXPECT_EQ(ERRCODE(), 50);
    GET(QTP, p2);
    EXPECT_EQ(ERRCODE(), 35);
    EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), 1);
    // An ADD of a key the other program took first is the duplicate key.
    ASSERT_EQ(b->add(FileId::QTP, image("p3", 3).data()), 0);
    product("P3", 30);
    ADD(QTP);
    EXPECT_EQ(ERRCODE(), 40);
    EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), 2);
}

TEST_F(PgStoreTest, ABatchIsOneTransaction) {
    auto b = other();
    store::beginBatch(FileId::QTP);
    addProduct("B1", 1);
    addProduct("B2", 2);
    // Our reads see the batch; the other program sees none of it until the commit.
    EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), 2);
    EXPECT_EQ(b->keyCount(FileId::QTP), 0);
    // A refused change inside the batch leaves the batch going.
    QTP.NUMBER = "B1";
    PUT(QTP);
    EXPECT_EQ(ERRCODE(), 40);
    ASSERT_TRUE(store::commitBatch(FileId::QTP));
    EXPECT_EQ(b->keyCount(FileId::QTP), 2);

    store::beginBatch(FileId::QTP);
    addProduct("B3", 3);
    store::abortBatch(FileId::QTP);
    EXPECT_EQ(POINTER(QTP), 0);
    EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), 2);
    EXPECT_EQ(b->keyCount(FileId::QTP), 2);
}

TEST_F(PgStoreTest, RecordsAddedInBulkReadBackImageForImage) {
    // Backslashes, code page 437 letters and control-code glyphs, and a trailing blank run.
    const char* descs[] = {"a\\b\\\\c", "\x82t\x8E \x01\x09\x0A", "tab\tnew\nline", ""};
    std::vector<std::vector<std::uint8_t>> want;
    for (int i = 0; i < 4; ++i) {
        want.push_back(image(("K" + std::to_string(i)).c_str(), i * 1.25 - 2));
        product(("K" + std::to_string(i)).c_str(), i * 1.25 - 2);
        QTP.DESC = descs[i];
        encodeBuffer(FileId::QTP, want.back().data());
    }
    std::size_t next = 0;
    store::beginBatch(FileId::QTP);
    EXPECT_EQ(store::backend()->addAll(FileId::QTP,
                                       [&](std::uint8_t* img) {
                                           if (next == want.size()) return false;
                                           std::memcpy(img, want[next++].data(), want[0].size());
                                           return true;
                                       }),
              4);
    ASSERT_TRUE(store::commitBatch(FileId::QTP));
    EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), 4);
    std::vector<std::uint8_t> got(want[0].size());
    SET(QTP.PRODNDX);
    for (const auto& w : want) {
        NEXT(QTP);
        ASSERT_EQ(ERRCODE(), 0);
        encodeBuffer(FileId::QTP, got.data());
        EXPECT_EQ(got, w);
    }
}

TEST_F(PgStoreTest, ABulkAddKeepsKeysUniqueAndReadsBackAsOneStreamInKeyOrder) {
    auto* b = store::backend();
    auto addAll = [&](std::vector<std::vector<std::uint8_t>> imgs) {
        std::size_t next = 0;
        return b->addAll(FileId::QTP, [&](std::uint8_t* img) {
            if (next == imgs.size()) return false;
            std::memcpy(img, imgs[next++].data(), imgs[0].size());
            return true;
        });
    };
    // Added out of key order into an empty table, numbered in the order given, read back in
    // key order.
    store::beginBatch(FileId::QTP);
    EXPECT_EQ(addAll({image("K2", 2), image("K0", 0), image("K1", 1)}), 3);
    ASSERT_TRUE(store::commitBatch(FileId::QTP));
    std::vector<std::string> order;
    EXPECT_EQ(b->readAll(FileId::QTP, true,
                         [&](std::int32_t recno, const std::uint8_t* img) {
                             decodeBuffer(FileId::QTP, img);
                             order.push_back(QTP.NUMBER.trimmed() + ":" + std::to_string(recno));
                             return order.size() < 2;  // the rest goes unread
                         }),
              2);
    EXPECT_EQ(order, (std::vector<std::string>{"K0:2", "K1:3"}));
    // A key value changed behind the program's back, no longer the one its fields give.
    sql("UPDATE tallivora.qtprod SET key_bytes = set_byte(key_bytes, 0, 90) WHERE recno = 3");
    for (bool keyOrder : {true, false})
        EXPECT_THROW(b->readAll(FileId::QTP, keyOrder, [](std::int32_t, auto) { return true; }),
                     store::BackendFault);
    sql("UPDATE tallivora.qtprod SET key_bytes = set_byte(key_bytes, 0, 75) WHERE recno = 3");
    // Its two indexes are there again after the load: a key taken is a duplicate.
    EXPECT_EQ(sql("SELECT count(*) FROM pg_indexes WHERE schemaname = 'tallivora' AND "
                  "tablename = 'qtprod'"),
              "2");
    product("K1", 9);
    ADD(QTP);
    EXPECT_EQ(ERRCODE(), 40);  // a duplicate key
    // A key twice in one load into an empty table is a fault, and the batch keeps nothing.
    ASSERT_EQ(sql("DELETE FROM tallivora.qtprod"), "");
    sql("UPDATE tallivora.counts SET records = 0 WHERE file_name = 'qtprod'");
    store::beginBatch(FileId::QTP);
    EXPECT_THROW(addAll({image("D1", 1), image("D2", 2), image("D1", 3)}), store::BackendFault);
    store::abortBatch(FileId::QTP);
    EXPECT_EQ(sql("SELECT count(*) FROM tallivora.qtprod"), "0");
}

TEST_F(PgStoreTest, ABulkLoadKeepsEveryNumberAndNumbersItsRowsOnFromOne) {
    // Whole numbers across base-10000 digit boundaries, both signs, the largest of 13 digits;
    // the server's own reading of them as well as ours.
    const std::int64_t phones[] = {
        0, 1, -1, 9999, 10000, -10000, 100000000, 1234567890123, -9999999999999};
    const auto cus = [](int i, std::int64_t phone) {
        BLANKREC(CUS);
        CUS.CUSNO = "C" + std::to_string(i);
        CUS.CUSNAM = "Name \\t " + std::to_string(i);
        CUS.CUSPHON.value = phone;
    };
    std::vector<std::vector<std::uint8_t>> want;
    for (int i = 0; i < static_cast<int>(std::size(phones)); ++i) {
        cus(i, phones[i]);
        want.emplace_back(fileDesc(FileId::CUS).recordLength);
        encodeBuffer(FileId::CUS, want.back().data());
    }
    auto* b = store::backend();
    std::size_t next = 0;
    store::beginBatch(FileId::CUS);
    ASSERT_EQ(b->addAll(FileId::CUS,
                        [&](std::uint8_t* img) {
                            if (next == want.size()) return false;
                            std::memcpy(img, want[next++].data(), want[0].size());
                            return true;
                        }),
              static_cast<std::int64_t>(want.size()));
    ASSERT_TRUE(store::commitBatch(FileId::CUS));
    EXPECT_EQ(sql("SELECT string_agg(cusphon::text, ' ' ORDER BY recno) FROM tallivora.qtcust"),
              "0 1 -1 9999 10000 -10000 100000000 1234567890123 -9999999999999");
    // Record numbers 1, 2, ... in the order given, each with its record.
    for (int i = 0; i < static_cast<int>(want.size()); ++i) {
        std::vector<std::uint8_t> got(want[0].size());
        GET(CUS, i + 1);
        ASSERT_EQ(ERRCODE(), 0);
        encodeBuffer(FileId::CUS, got.data());
        EXPECT_EQ(got, want[static_cast<std::size_t>(i)]) << i;
    }
    // Read back in the order the rows are kept: each number once, with its record.
    std::vector<std::int32_t> numbers;
    EXPECT_EQ(b->readAll(FileId::CUS, false,
                         [&](std::int32_t recno, const std::uint8_t* img) {
                             const auto i = static_cast<std::size_t>(recno) - 1;
                             EXPECT_TRUE(i < want.size() &&
                                         std::memcmp(img, want[i].data(), want[0].size()) == 0)
                                 << recno;
                             numbers.push_back(recno);
                             return true;
                         }),
              static_cast<std::int64_t>(want.size()));
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // The next record added takes the number after them.
    cus(99, 5);
    ADD(CUS);
    ASSERT_EQ(ERRCODE(), 0);
    EXPECT_EQ(POINTER(CUS), static_cast<std::int32_t>(want.size()) + 1);
    EXPECT_EQ(KEYCOUNT(CUS.CUSNDX), static_cast<std::int32_t>(want.size()) + 1);
}

TEST_F(PgStoreTest, AReadOfOneMomentSeesNoLaterChange) {
    addProduct("S1", 1);
    auto b = other();
    store::beginSnapshot();
    store::beginSnapshot();  // nested: one read
    EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), 1);
    ASSERT_EQ(b->add(FileId::QTP, image("S0", 0).data()), 0);
    ASSERT_EQ(b->add(FileId::QTP, image("S2", 2).data()), 0);
    store::endSnapshot();
    SET(QTP.PRODNDX);
    NEXT(QTP);
    EXPECT_EQ(QTP.NUMBER.trimmed(), "S1");
    EXPECT_TRUE(EOF_(QTP));
    EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), 1);
    store::endSnapshot();
    EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), 3);
    SET(QTP.PRODNDX);
    NEXT(QTP);
    EXPECT_EQ(QTP.NUMBER.trimmed(), "S0");
}

TEST_F(PgStoreTest, AStatementTimeoutTakesTheFatalPathWithItsCause) {
    addProduct("T1", 1);
    // This program's statements may wait a second at most; another connection holds the table.
    std::string why;
    store::useBackend(pgstore::connect(url_ + " options='-c statement_timeout=1000'", why));
    ASSERT_TRUE(store::backend()) << why;
    PGconn* locker = PQconnectdb(url_.c_str());
    PQclear(PQexec(locker, "BEGIN; LOCK TABLE tallivora.qtprod IN ACCESS EXCLUSIVE MODE"));
    try {
        SET(QTP.PRODNDX);
        NEXT(QTP);
        ADD_FAILURE() << "no fault";
    } catch (const Halted& h) {
        EXPECT_EQ(h.report.fileName, "tallivora.qtprod");
        EXPECT_NE(h.report.osText.find("statement timeout"), std::string::npos) << h.report.osText;
    }
    PQclear(PQexec(locker, "ROLLBACK"));
    PQfinish(locker);
    // The store goes on after the fault.
    SET(QTP.PRODNDX);
    NEXT(QTP);
    EXPECT_EQ(ERRCODE(), 0);
    EXPECT_EQ(QTP.NUMBER.trimmed(), "T1");
}

// The server ends the program's session between two operations (as an administrator's
// pg_terminate_backend does): outside a transaction the next operation, a read or a write not
// yet sent, runs on a new session; inside a transaction it takes the fatal path, and the
// transaction's work is gone.
TEST_F(PgStoreTest, ASessionEndedBetweenOperationsIsMadeAgainOutsideATransaction) {
    addProduct("N1", 1);
    const auto cut = [&] {
        sql("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE datname = '" +
            db_ + "' AND pid <> pg_backend_pid()");
    };
    const struct {
        const char* name;
        std::function<void()> op;
    } cases[] = {
        {"GET by key",
         [] {
             BLANKREC(QTP);
             QTP.NUMBER = "N1";
             GET(QTP.PRODNDX);
             EXPECT_EQ(ERRCODE(), 0);
             EXPECT_EQ(QTP.PRICE, 1);
         }},
        {"SET and NEXT",
         [] {
             SET(QTP.PRODNDX);
             NEXT(QTP);
             EXPECT_EQ(ERRCODE(), 0);
             EXPECT_EQ(QTP.NUMBER.trimmed(), "N1");
         }},
        {"KEYCOUNT", [] { EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), 1); }},
        {"ADD",
         [] {
             product("N2", 2);
             ADD(QTP);
             EXPECT_EQ(ERRCODE(), 0);
             EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), 2);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cut();
        try {
            c.op();
        } catch (const Halted& h) {
            ADD_FAILURE() << "fatal path: " << h.report.operation << " " << h.report.osText;
        }
    }
    // Inside a batch, and inside a read of one moment.
    store::beginBatch(FileId::QTP);
    addProduct("B1", 1);
    cut();
    EXPECT_THROW(addProduct("B2", 2), Halted);
    store::abortBatch(FileId::QTP);
    EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), 2);
    EXPECT_EQ(sql("SELECT count(*) FROM tallivora.qtprod"), "2");
    store::beginSnapshot();
    cut();
    EXPECT_THROW(KEYCOUNT(QTP.PRODNDX), Halted);
    store::endSnapshot();
}

// The session ends while a statement waits on another connection's lock: a read is read again
// on a new session, a write (which may or may not have been done) takes the fatal path and
// leaves nothing of itself.
TEST_F(PgStoreTest, ASessionLostInFlightRetriesAReadButNotAWrite) {
    addProduct("F1", 1);
    const auto underLock = [&](const std::function<void()>& op) {
        PGconn* locker = PQconnectdb(url_.c_str());
        PQclear(PQexec(locker, "BEGIN; LOCK TABLE tallivora.qtprod IN ACCESS EXCLUSIVE MODE"));
        std::thread cutter([&] {
            // Once the program's statement waits on the lock, its session is ended, then the
            // lock let go.
            for (int i = 0; i < 1000; ++i) {
                if (sql("SELECT count(pg_terminate_backend(pid, 10000)) FROM pg_stat_activity "
                        "WHERE datname = '" +
                        db_ + "' AND wait_event_type = 'Lock'") == "1")
                    break;
                usleep(10000);
            }
            PQclear(PQexec(locker, "ROLLBACK"));
        });
        try {
            op();
        } catch (...) {
            cutter.join();
            PQfinish(locker);
            throw;
        }
        cutter.join();
        PQfinish(locker);
    };
    underLock([] {
        SET(QTP.PRODNDX);
        NEXT(QTP);
        EXPECT_EQ(ERRCODE(), 0);
        EXPECT_EQ(QTP.NUMBER.trimmed(), "F1");
    });
    try {
        underLock([] { addProduct("F2", 2); });
        ADD_FAILURE() << "no fault";
    } catch (const Halted& h) {
        EXPECT_EQ(h.report.fileName, "tallivora.qtprod");
        EXPECT_NE(h.report.osText.find("connection"), std::string::npos) << h.report.osText;
    }
    EXPECT_EQ(sql("SELECT count(*) FROM tallivora.qtprod"), "1");
    EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), 1);
}

TEST_F(PgStoreTest, ARowNoRecordCanHoldIsAFaultNamingIt) {
    addProduct("R1", 1);
    sql("UPDATE tallivora.qtprod SET \"desc\" = 'snow ☃ man'");
    try {
        SET(QTP.PRODNDX);
        NEXT(QTP);
        ADD_FAILURE() << "no fault";
    } catch (const Halted& h) {
        EXPECT_NE(h.report.osText.find("desc"), std::string::npos) << h.report.osText;
    }
    std::string out;
    EXPECT_GT(store::checkFile(FileId::QTP, out), 0);
    EXPECT_NE(out.find("FAULT"), std::string::npos) << out;
}

// A writer in a child process adds records, alone and in batches of ten, and says each one
// the store acknowledged; the server is killed in the middle.  Afterwards every acknowledged
// record is there whole, every batch is all there or not at all, and the count row agrees.
TEST_F(PgStoreTest, AServerKilledMidWriteLeavesEachOperationWholeOrAbsent) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        setFatalReporter([](const FatalReport&) { _exit(kExitFatal); });
        for (int i = 0;; ++i) {
            const bool batch = i % 3 == 0;
            if (batch) store::beginBatch(FileId::QTP);
            for (int k = 0; k < (batch ? 10 : 1); ++k) {
                std::string n = "W" + std::to_string(i) + "-" + std::to_string(k);
                product(n.c_str(), i * 100 + k);
                ADD(QTP);
                if (ERRCODE() != 0) _exit(3);
            }
            if (batch && !store::commitBatch(FileId::QTP)) _exit(4);
            std::string ack = std::to_string(i) + "\n";
            if (write(fds[1], ack.data(), ack.size()) < 0) _exit(5);
        }
    }
    close(fds[1]);
    std::string acks;
    char buf[256];
    while (std::count(acks.begin(), acks.end(), '\n') < 300) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        ASSERT_GT(n, 0);
        acks.append(buf, static_cast<std::size_t>(n));
    }
    server->crash();
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        acks.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(child, &status, 0);
    close(fds[0]);
    ASSERT_TRUE(server->restart());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kExitFatal) << status;

    std::set<int> acked;
    for (std::size_t at = 0, nl; (nl = acks.find('\n', at)) != std::string::npos; at = nl + 1)
        acked.insert(std::stoi(acks.substr(at, nl - at)));
    std::string why;
    store::useBackend(pgstore::connect(url_, why));
    ASSERT_TRUE(store::backend()) << why;
    std::map<int, int> found;  // operation: records of it on file
    int records = 0;
    SET(QTP.PRODNDX);
    for (NEXT(QTP); ERRCODE() == 0; NEXT(QTP)) {
        ++records;
        std::string n = QTP.NUMBER.trimmed();
        int i = std::stoi(n.substr(1)), k = std::stoi(n.substr(n.find('-') + 1));
        EXPECT_EQ(QTP.PRICE, i * 100 + k) << n;
        ++found[i];
    }
    EXPECT_EQ(ERRCODE(), 33);
    for (int i : acked)
        EXPECT_EQ(found.count(i) ? found[i] : 0, i % 3 == 0 ? 10 : 1) << "operation " << i;
    for (auto [i, n] : found) EXPECT_EQ(n, i % 3 == 0 ? 10 : 1) << "operation " << i;
    EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), records);
}

}  // namespace
