// Runs the same work on the keyed-file store and on SQLite in one process and prints a table
// of times per operation.  Usage: store_bench [N] [--dir DIR] [--keep] [--store-only]
//
// N (default 1,000,000) product records are added with syncing off, N random GETs by key
// follow, then a full scan in key order, N/10 PUTs that change the key, N/10 DELETEs, and
// 1,000 ADDs with syncing on (fsync and fdatasync calls counted).  Last comes the record-number
// pass with BUFFER over an item file of N records, against a plain read() of the same file.
#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "data/records.h"
#include "platform/store/files.h"

// ---- fsync counting: every call from this process, SQLite's included, passes through here ----

namespace {
std::atomic<long> gSyncCalls{0};
}

extern "C" int fsync(int fd) {
    using Fn = int (*)(int);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
    ++gSyncCalls;
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    using Fn = int (*)(int);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fdatasync"));
    ++gSyncCalls;
    return real(fd);
}

namespace {

using namespace tv;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "store_bench: %s\n", what.c_str());
    std::exit(1);
}

long peakRssKiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Key numbers: an odd multiplier is a bijection on 32-bit numbers, so the numbers of 0..2^32-1
// are distinct and come in a scattered order.
std::uint32_t keyNumber(std::uint32_t i) {
    return i * 2654435761u + 0x9E3779B9u;
}

struct Rng {  // xorshift64*
    std::uint64_t s;
    explicit Rng(std::uint64_t seed) : s(seed | 1) {}
    std::uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ull;
    }
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
};

void fillProduct(ProductRec& r, std::uint32_t keyNum, std::uint32_t version) {
    char num[16];
    std::snprintf(num, sizeof num, "P%010u", keyNum);
    r.NUMBER = num;
    char desc[40];
    std::snprintf(desc, sizeof desc, "Product %u version %u", keyNum, version);
    r.DESC = desc;
    r.UNIT = "EA";
    r.COST = keyNum % 10000 / 100.0;
    r.PRICE = r.COST * 1.25 + version;
}

void fillItem(QuoteItemRec& r, std::uint32_t i) {
    char id[12];
    std::snprintf(id, sizeof id, "Q%07u", i / 16);
    r.QTID = id;
    r.QTITM = static_cast<std::int16_t>(i % 16 + 1);
    char prod[16];
    std::snprintf(prod, sizeof prod, "P%010u", keyNumber(i));
    r.QTPRODNO = prod;
    r.QTPROD = "Quoted product description";
    r.QTQTY = i % 7 + 1;
    r.QTUNIT = "EA";
    r.QTCOST = 1.5;
    r.QTPRICE = 2.25;
    r.FUTURE = " ";
}

// The index of the k-th record renamed (k < N/10) or deleted (N/10 <= k < 2N/10): distinct
// indexes spread over the whole file.
std::uint32_t pickIndex(std::uint32_t k, std::uint32_t n) {
    std::uint64_t step = 2654435761u % n;
    while (std::gcd(step, static_cast<std::uint64_t>(n)) != 1) ++step;
    return static_cast<std::uint32_t>((k * step + 7) % n);
}

struct Sizes {
    std::uint32_t n;        // records added, GETs
    std::uint32_t changes;  // PUTs and DELETEs each
    std::uint32_t durable;  // ADDs with syncing on
};

// ---- the store ------------------------------------------------------------------------------

void checkStore(const char* what) {
    if (store::errCode() != 0)
        die(std::string("store: ") + what + ": " + std::to_string(store::errCode()) + " " +
            store::errText());
}

struct OursTimes {
    double add, get, scan, put, del, durable, pass, plainRead;
    long syncs;
};

OursTimes runOurs(const std::filesystem::path& dir, const Sizes& z) {
    OursTimes t{};
    store::setDirectory(dir.string());
    store::setSync(false);
    store::create(FileId::QTP);
    checkStore("CREATE");

    auto a = Clock::now();
    for (std::uint32_t i = 0; i < z.n; ++i) {
        fillProduct(QTP, keyNumber(i), 0);
        store::add(FileId::QTP);
        checkStore("ADD");
    }
    auto b = Clock::now();
    t.add = seconds(a, b) / z.n;
    if (store::keyCount(FileId::QTP) != static_cast<long>(z.n)) die("store: KEYCOUNT after ADDs");

    Rng rng(42);
    double sum = 0;
    a = Clock::now();
    for (std::uint32_t i = 0; i < z.n; ++i) {
        std::uint32_t k = keyNumber(rng.below(z.n));
        char num[16];
        std::snprintf(num, sizeof num, "P%010u", k);
        QTP.NUMBER = num;
        store::getByKey(FileId::QTP);
        checkStore("GET");
        sum += QTP.COST;
    }
    b = Clock::now();
    t.get = seconds(a, b) / z.n;

    a = Clock::now();
    std::uint32_t seen = 0;
    store::setKey(FileId::QTP);
    while (!store::eof(FileId::QTP)) {
        store::next(FileId::QTP);
        checkStore("NEXT");
        sum += QTP.PRICE;
        ++seen;
    }
    b = Clock::now();
    if (seen != z.n) die("store: scan read " + std::to_string(seen) + " records");
    t.scan = seconds(a, b) / z.n;

    a = Clock::now();
    for (std::uint32_t k = 0; k < z.changes; ++k) {
        std::uint32_t i = pickIndex(k, z.n);
        char num[16];
        std::snprintf(num, sizeof num, "P%010u", keyNumber(i));
        QTP.NUMBER = num;
        store::getByKey(FileId::QTP);
        checkStore("GET before PUT");
        fillProduct(QTP, keyNumber(z.n + i), 1);
        store::put(FileId::QTP);
        checkStore("PUT");
    }
    b = Clock::now();
    t.put = seconds(a, b) / z.changes;

    a = Clock::now();
    for (std::uint32_t k = z.changes; k < 2 * z.changes; ++k) {
        std::uint32_t i = pickIndex(k, z.n);
        char num[16];
        std::snprintf(num, sizeof num, "P%010u", keyNumber(i));
        QTP.NUMBER = num;
        store::getByKey(FileId::QTP);
        checkStore("GET before DELETE");
        store::del(FileId::QTP);
        checkStore("DELETE");
    }
    b = Clock::now();
    t.del = seconds(a, b) / z.changes;
    if (store::keyCount(FileId::QTP) != static_cast<long>(z.n - z.changes))
        die("store: KEYCOUNT after DELETEs");

    store::setSync(true);
    long syncs0 = gSyncCalls;
    a = Clock::now();
    for (std::uint32_t j = 0; j < z.durable; ++j) {
        fillProduct(QTP, keyNumber(3 * z.n + j), 2);
        store::add(FileId::QTP);
        checkStore("durable ADD");
    }
    b = Clock::now();
    t.syncs = gSyncCalls - syncs0;
    t.durable = seconds(a, b) / z.durable;
    store::setSync(false);

    // The item file for the record-number pass.
    store::create(FileId::QUO);
    checkStore("CREATE QUO");
    for (std::uint32_t i = 0; i < z.n; ++i) {
        fillItem(QUO, i);
        store::add(FileId::QUO);
        checkStore("ADD QUO");
    }
    store::closeAll();

    a = Clock::now();
    std::uint32_t items = 0;
    store::buffer(FileId::QUO, 0.25);
    store::setRecords(FileId::QUO);
    while (!store::eof(FileId::QUO)) {
        store::next(FileId::QUO);
        checkStore("NEXT QUO");
        sum += QUO.QTQTY;
        ++items;
    }
    store::unbuffer(FileId::QUO);
    b = Clock::now();
    if (items != z.n) die("store: record-number pass read " + std::to_string(items));
    t.pass = seconds(a, b) / z.n;

    // The physical limit: the whole data file read in large blocks.
    std::filesystem::path data = dir / fileDesc(FileId::QUO).dataName;
    std::vector<char> block(1 << 20);
    a = Clock::now();
    int fd = ::open(data.c_str(), O_RDONLY);
    if (fd < 0) die("cannot open " + data.string());
    long total = 0;
    for (;;) {
        ssize_t got = ::read(fd, block.data(), block.size());
        if (got <= 0) break;
        total += got;
        sum += block[0];
    }
    ::close(fd);
    b = Clock::now();
    t.plainRead = seconds(a, b) / z.n;
    if (total < static_cast<long>(z.n) * 86) die("item file shorter than its records");

    store::closeAll();
    if (sum == 0.123) std::puts("");  // keeps the reads from being optimised away
    return t;
}

// ---- SQLite -----------------------------------------------------------------------------------

struct Db {
    sqlite3* db = nullptr;
    void exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK)
            die(std::string("sqlite: ") + sql + ": " + (err ? err : "?"));
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
            die(std::string("sqlite: prepare ") + sql + ": " + sqlite3_errmsg(db));
        return s;
    }
    void step(sqlite3_stmt* s, int want) {
        int rc = sqlite3_step(s);
        if (rc != want) die(std::string("sqlite: step: ") + sqlite3_errmsg(db));
    }
};

// The record image and its key value, as the store would write them.
struct Image {
    std::uint8_t rec[65];
    std::uint8_t key[15];
    void of(const ProductRec& r) {
        encode(r, rec);
        buildKey(fileDesc(FileId::QTP), rec, key);
    }
};

void bindImage(sqlite3_stmt* s, const Image& im) {
    sqlite3_bind_blob(s, 1, im.key, sizeof im.key, SQLITE_STATIC);
    sqlite3_bind_blob(s, 2, im.rec, sizeof im.rec, SQLITE_STATIC);
}

void bindKeyOf(sqlite3_stmt* s, int col, std::uint32_t keyNum, Image& scratch) {
    ProductRec r;
    char num[16];
    std::snprintf(num, sizeof num, "P%010u", keyNum);
    r.NUMBER = num;
    scratch.of(r);
    sqlite3_bind_blob(s, col, scratch.key, sizeof scratch.key, SQLITE_TRANSIENT);
}

struct SqliteTimes {
    double add, get, scan, put, del, durable, durableRollback;
    long syncs, syncsRollback;
};

double durableAdds(Db& d, std::uint32_t count, std::uint32_t base, long& syncs) {
    d.exec("PRAGMA synchronous=FULL");
    sqlite3_stmt* ins = d.prepare("INSERT INTO qtp(k, rec) VALUES(?1, ?2)");
    ProductRec r;
    Image im;
    long s0 = gSyncCalls;
    auto a = Clock::now();
    for (std::uint32_t j = 0; j < count; ++j) {
        fillProduct(r, keyNumber(base + j), 2);
        im.of(r);
        bindImage(ins, im);
        d.step(ins, SQLITE_DONE);
        sqlite3_reset(ins);
    }
    auto b = Clock::now();
    syncs = gSyncCalls - s0;
    sqlite3_finalize(ins);
    d.exec("PRAGMA synchronous=OFF");
    return seconds(a, b) / count;
}

SqliteTimes runSqlite(const std::filesystem::path& dir, const Sizes& z) {
    SqliteTimes t{};
    Db d;
    std::filesystem::path file = dir / "bench.sqlite";
    if (sqlite3_open(file.c_str(), &d.db) != SQLITE_OK) die("sqlite: cannot open database");
    // The strongest ordinary set-up: write-ahead log, a 64 MiB page cache.
    d.exec("PRAGMA journal_mode=WAL");
    d.exec("PRAGMA synchronous=OFF");
    d.exec("PRAGMA cache_size=-65536");
    d.exec("CREATE TABLE qtp(k BLOB NOT NULL UNIQUE, rec BLOB NOT NULL)");

    sqlite3_stmt* ins = d.prepare("INSERT INTO qtp(k, rec) VALUES(?1, ?2)");
    sqlite3_stmt* get = d.prepare("SELECT rec FROM qtp WHERE k=?1");
    sqlite3_stmt* upd = d.prepare("UPDATE qtp SET k=?1, rec=?2 WHERE k=?3");
    sqlite3_stmt* del = d.prepare("DELETE FROM qtp WHERE k=?1");
    sqlite3_stmt* scan = d.prepare("SELECT rec FROM qtp ORDER BY k");
    sqlite3_stmt* count = d.prepare("SELECT count(*) FROM qtp");

    ProductRec r;
    Image im, keyIm;
    auto a = Clock::now();
    for (std::uint32_t i = 0; i < z.n; ++i) {
        fillProduct(r, keyNumber(i), 0);
        im.of(r);
        bindImage(ins, im);
        d.step(ins, SQLITE_DONE);
        sqlite3_reset(ins);
    }
    auto b = Clock::now();
    t.add = seconds(a, b) / z.n;

    Rng rng(42);
    double sum = 0;
    a = Clock::now();
    for (std::uint32_t i = 0; i < z.n; ++i) {
        bindKeyOf(get, 1, keyNumber(rng.below(z.n)), keyIm);
        d.step(get, SQLITE_ROW);
        if (sqlite3_column_bytes(get, 0) != 65) die("sqlite: record length");
        decode(r, static_cast<const std::uint8_t*>(sqlite3_column_blob(get, 0)));
        sum += r.COST;
        sqlite3_reset(get);
    }
    b = Clock::now();
    t.get = seconds(a, b) / z.n;

    a = Clock::now();
    std::uint32_t seen = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) {
        decode(r, static_cast<const std::uint8_t*>(sqlite3_column_blob(scan, 0)));
        sum += r.PRICE;
        ++seen;
    }
    sqlite3_reset(scan);
    b = Clock::now();
    if (seen != z.n) die("sqlite: scan read " + std::to_string(seen) + " rows");
    t.scan = seconds(a, b) / z.n;

    a = Clock::now();
    for (std::uint32_t k = 0; k < z.changes; ++k) {
        std::uint32_t i = pickIndex(k, z.n);
        fillProduct(r, keyNumber(z.n + i), 1);
        im.of(r);
        bindImage(upd, im);
        bindKeyOf(upd, 3, keyNumber(i), keyIm);
        d.step(upd, SQLITE_DONE);
        if (sqlite3_changes(d.db) != 1) die("sqlite: UPDATE found no row");
        sqlite3_reset(upd);
    }
    b = Clock::now();
    t.put = seconds(a, b) / z.changes;

    a = Clock::now();
    for (std::uint32_t k = z.changes; k < 2 * z.changes; ++k) {
        bindKeyOf(del, 1, keyNumber(pickIndex(k, z.n)), keyIm);
        d.step(del, SQLITE_DONE);
        if (sqlite3_changes(d.db) != 1) die("sqlite: DELETE found no row");
        sqlite3_reset(del);
    }
    b = Clock::now();
    t.del = seconds(a, b) / z.changes;

    d.step(count, SQLITE_ROW);
    if (sqlite3_column_int64(count, 0) != z.n - z.changes) die("sqlite: count after DELETEs");
    sqlite3_reset(count);

    t.durable = durableAdds(d, z.durable, 3 * z.n, t.syncs);

    for (sqlite3_stmt* s : {ins, get, upd, del, scan, count}) sqlite3_finalize(s);
    d.exec("PRAGMA wal_checkpoint(TRUNCATE)");

    // For comparison only: the durable ADDs once more under the rollback journal.
    d.exec("PRAGMA journal_mode=DELETE");
    t.durableRollback = durableAdds(d, z.durable, 4 * z.n, t.syncsRollback);
    sqlite3_close(d.db);
    if (sum == 0.123) std::puts("");
    return t;
}

void printTable(const Sizes& z, const OursTimes& o, const SqliteTimes& s, long oursPeak,
                long totalPeak) {
    struct Line {
        std::string what;
        double ours, theirs;
        const char* against;
    };
    const std::vector<Line> lines = {
        {"ADD, syncing off", o.add, s.add, "SQLite"},
        {"GET by key, random", o.get, s.get, "SQLite"},
        {"SET+NEXT scan, key order", o.scan, s.scan, "SQLite"},
        {"GET+PUT changing the key", o.put, s.put, "SQLite"},
        {"GET+DELETE", o.del, s.del, "SQLite"},
        {"ADD, syncing on", o.durable, s.durable, "SQLite"},
        {"record-number pass, BUFFER", o.pass, o.plainRead, "read()"},
    };
    std::printf("\nN = %u records; %u PUTs, %u DELETEs, %u durable ADDs\n\n", z.n, z.changes,
                z.changes, z.durable);
    std::printf("%-30s %12s %12s %8s  %s\n", "operation", "store us/op", "other us/op", "ratio",
                "other");
    for (const Line& l : lines)
        std::printf("%-30s %12.3f %12.3f %8.2f  %s\n", l.what.c_str(), l.ours * 1e6, l.theirs * 1e6,
                    l.theirs / l.ours, l.against);
    std::printf("(ratio: the other's time over the store's; above 1 the store is faster)\n");
    std::printf("\nfsync+fdatasync per durable ADD: store %.2f, SQLite (WAL) %.2f",
                double(o.syncs) / z.durable, double(s.syncs) / z.durable);
    std::printf("; SQLite rollback journal: %.2f per ADD, %.3f us/op\n",
                double(s.syncsRollback) / z.durable, s.durableRollback * 1e6);
    std::printf("peak RSS: after the store's work %.1f MiB, whole run %.1f MiB\n",
                static_cast<double>(oursPeak) / 1024.0, static_cast<double>(totalPeak) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    Sizes z{1000000, 100000, 1000};
    std::filesystem::path dir;
    bool keep = false, storeOnly = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "--keep") {
            keep = true;
        } else if (a == "--store-only") {  // for profiling the store
            storeOnly = true;
        } else if (!a.empty() && a[0] >= '1' && a[0] <= '9') {
            z.n = static_cast<std::uint32_t>(std::strtoul(a.c_str(), nullptr, 10));
            z.changes = z.n / 10 ? z.n / 10 : 1;
            z.durable = z.n < 1000 ? z.n : 1000;
        } else {
            std::fprintf(stderr, "usage: store_bench [N] [--dir DIR] [--keep] [--store-only]\n");
            return 2;
        }
    }
    bool made = false;
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp ? tmp : "/var/tmp") + "/store_bench.XXXXXX";
        if (!mkdtemp(pattern.data())) die("cannot make a temporary directory");
        dir = pattern;
        made = true;
    }
    std::filesystem::create_directories(dir / "store");
    std::filesystem::create_directories(dir / "sqlite");
    std::printf("working in %s\n", dir.c_str());

    OursTimes o = runOurs(dir / "store", z);
    long oursPeak = peakRssKiB();
    SqliteTimes s = storeOnly ? SqliteTimes{} : runSqlite(dir / "sqlite", z);
    printTable(z, o, s, oursPeak, peakRssKiB());

    if (!keep) {
        std::filesystem::remove_all(dir / "store");
        std::filesystem::remove_all(dir / "sqlite");
        if (made) std::filesystem::remove(dir);
    }
    return 0;
}
