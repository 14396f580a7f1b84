// The keyed-file store against SQLite and LMDB on the same work, in one process.
//
//   store_bench [N] [--turns T] [--dir DIR] [--keep] [--durable-only] [--buffer-pass]
//
// Four engines hold the same product records (the same 65-byte record images under the same
// 15-byte keys): the store; SQLite at its best (a WITHOUT ROWID table keyed by the key,
// mmap_size 1 GiB, exclusive locking, write-ahead log); SQLite as it was first set up here (a
// rowid table with a unique index on the key, write-ahead log, 64 MiB cache), for reference;
// and LMDB.  Every write is its own transaction.  Each kind of work is cut into T chunks
// (default 5) and the engines take turns on them, the first engine of a turn changing from one
// turn to the next, so that a slow spell of the machine falls on all of them.  The ratios
// printed are another engine's time over the store's for the same chunk (above 1 the store is
// faster), as the median and the range over the turns.
//
// The work, N = 1,000,000 by default: N ADDs with syncing off; N GETs by key in a random order;
// a full scan in key order every turn; N/10 key-range reads (a SET at a random start and 16
// NEXT); N/10 GET + PUT changing the key; N/10 GET + DELETE; 1,000 ADDs with syncing on
// (fsync and fdatasync calls counted); then, cold (every engine's files closed, written out
// and dropped from the page cache with posix_fadvise(POSIX_FADV_DONTNEED) before each run),
// the full scan and 1,000 random GETs.  Latency is per operation (p50, p99 over all turns).
// Bytes written per operation come from /proc/self/io: "wchar" is what the engine handed to
// write system calls, "disk" (write_bytes) what reached the block layer while the chunk ran
// (meaningful where each operation syncs).
//
// After the durable ADDs, the store's durable ADD, GET + PUT and GET + DELETE take turns with a
// raw flush (512 bytes over the next 512 of a 64 MiB file of written zeros, then fdatasync): the
// physical cost of one forced write.  Each also shows its time per operation away from the
// disk: its time less what it spent in fdatasync and in direct writes.
//
// The store alone, last: the record-number pass with BUFFER over an item file of N records
// against a plain read() of the same file, interleaved, with the file in the system's cache as
// the store wrote it and as read() read it again; opening a file and answering KEYCOUNT
// on 1,000 and on N records; and the peak RSS of a separate process that fills all five files
// with N records each (the company file's two-character key allows 4,624) and reads them all.
//
// --durable-only runs the ADDs with syncing off (they fill the files) and the durable ADDs, and
// nothing else.  --buffer-pass runs the record-number pass against read() alone (with --keep
// and --dir, a second run reuses the item file).
#include <dlfcn.h>
#include <fcntl.h>
#include <lmdb.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "data/records.h"
#include "platform/store/files.h"

// ---- fsync counting: every call from this process, SQLite's and LMDB's included ----------

namespace {
std::atomic<long> gSyncCalls{0};
// The time spent waiting for the disk: in fdatasync, and in the writes to a file in direct mode
// (the store's forced journal entries).  The durable writes' own time, the disk's apart, follows
// from it.
std::atomic<long long> gDiskNanos{0};
constexpr int kFds = 4096;
std::atomic<bool> gDirect[kFds];  // by file descriptor, set by fcntl

long long nanosSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                t0)
        .count();
}
}  // namespace

extern "C" int fcntl(int fd, int cmd, ...) {
    using Fn = int (*)(int, int, ...);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fcntl"));
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);  // an int or a pointer, passed on as it came
    va_end(ap);
    const int r = real(fd, cmd, arg);
    if (cmd == F_SETFL && r == 0 && fd >= 0 && fd < kFds)
        gDirect[fd] = (static_cast<int>(reinterpret_cast<std::intptr_t>(arg)) & O_DIRECT) != 0;
    return r;
}

extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
    using Fn = ssize_t (*)(int, const void*, size_t, off_t);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pwrite"));
    if (fd < 0 || fd >= kFds || !gDirect[fd]) return real(fd, buf, n, off);
    const auto t0 = std::chrono::steady_clock::now();
    const ssize_t r = real(fd, buf, n, off);
    gDiskNanos += nanosSince(t0);
    return r;
}

extern "C" int close(int fd) {
    using Fn = int (*)(int);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "close"));
    if (fd >= 0 && fd < kFds) gDirect[fd] = false;
    return real(fd);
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
    const auto t0 = std::chrono::steady_clock::now();
    const int r = real(fd);
    gDiskNanos += nanosSince(t0);
    return r;
}

namespace {

using namespace tv;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "store_bench: %s\n", what.c_str());
    std::exit(1);
}

double sink = 0;  // keeps the reads from being optimised away

// Key numbers: an odd multiplier is a bijection on 32-bit numbers, so the numbers of
// 0..2^32-1 are distinct and come in a scattered order.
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

constexpr int kRec = 65, kKey = 15;

// A product record image and its key value, as the store writes them.
struct Image {
    std::uint8_t rec[kRec];
    std::uint8_t key[kKey];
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

Image imageOf(std::uint32_t keyNum, std::uint32_t version) {
    ProductRec r;
    fillProduct(r, keyNum, version);
    Image im;
    encode(r, im.rec);
    buildKey(fileDesc(FileId::QTP), im.rec, im.key);
    return im;
}

// The index of the k-th record renamed (k < C) or deleted (C <= k < 2C): distinct indexes
// spread over the whole file.
std::uint32_t pickIndex(std::uint32_t k, std::uint32_t n) {
    std::uint64_t step = 2654435761u % n;
    while (std::gcd(step, static_cast<std::uint64_t>(n)) != 1) ++step;
    return static_cast<std::uint32_t>((k * step + 7) % n);
}

struct IoCounts {
    long wchar = 0, writeBytes = 0;
};

IoCounts ioNow() {
    std::ifstream in("/proc/self/io");
    IoCounts c;
    std::string name;
    long value = 0;
    while (in >> name >> value) {
        if (name == "wchar:") c.wchar = value;
        if (name == "write_bytes:") c.writeBytes = value;
    }
    return c;
}

// Writes a file's dirty pages out and drops all its pages from the page cache.
void dropPages(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDWR);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// ---- the engines -----------------------------------------------------------------------------

class Engine {
  public:
    virtual ~Engine() = default;
    virtual const char* name() const = 0;
    virtual void add(const Image& im) = 0;
    virtual void get(const Image& key) = 0;  // the record must be there
    virtual long scan() = 0;                 // every record in key order; gives the count
    virtual void range(const Image& start, int count) = 0;
    virtual void change(const Image& old, const Image& now) = 0;  // GET + PUT, new key
    virtual void remove(const Image& key) = 0;                    // GET + DELETE
    virtual void sync(bool on) = 0;
    virtual void close() = 0;  // the next operation reopens
    virtual void reopen() = 0;
    virtual fs::path dir() const = 0;
    // Closed, written out, dropped from the page cache, opened again.
    void dropCache() {
        close();
        for (const auto& e : fs::directory_iterator(dir())) dropPages(e.path());
        reopen();
    }
};

// -- the store

[[noreturn, gnu::noinline, gnu::cold]] void storeFailed(const char* what) {
    die(std::string("store: ") + what + ": " + std::to_string(store::errCode()) + " " +
        store::errText());
}

// After every store operation, as a program checks ERRCODE; the failure path is kept out of
// the loops it is in.
inline void checkStore(const char* what) {
    if (store::errCode() != 0) [[unlikely]]
        storeFailed(what);
}

class StoreEngine final : public Engine {
  public:
    explicit StoreEngine(fs::path d) : dir_(std::move(d)) {
        store::setDirectory(dir_.string());
        store::setSync(false);
        store::create(FileId::QTP);
        checkStore("CREATE");
    }
    const char* name() const override { return "store"; }
    fs::path dir() const override { return dir_; }
    void add(const Image& im) override {
        decode(QTP, im.rec);
        store::add(FileId::QTP);
        checkStore("ADD");
    }
    void setKey(const Image& k) {
        QTP.NUMBER = std::string_view(reinterpret_cast<const char*>(k.key), kKey);
    }
    void get(const Image& k) override {
        setKey(k);
        store::getByKey(FileId::QTP);
        checkStore("GET");
        sink += QTP.COST;
    }
    long scan() override {
        long seen = 0;
        store::setKey(FileId::QTP);
        while (!store::eof(FileId::QTP)) {
            store::next(FileId::QTP);
            checkStore("NEXT");
            sink += QTP.PRICE;
            ++seen;
        }
        return seen;
    }
    void range(const Image& start, int count) override {
        setKey(start);
        store::setKeyAt(FileId::QTP);
        for (int i = 0; i < count && !store::eof(FileId::QTP); ++i) {
            store::next(FileId::QTP);
            checkStore("NEXT after SET");
            sink += QTP.PRICE;
        }
    }
    void change(const Image& old, const Image& now) override {
        get(old);
        decode(QTP, now.rec);
        store::put(FileId::QTP);
        checkStore("PUT");
    }
    void remove(const Image& k) override {
        get(k);
        store::del(FileId::QTP);
        checkStore("DELETE");
    }
    void sync(bool on) override { store::setSync(on); }
    void close() override { store::closeAll(); }
    void reopen() override {
        store::open(FileId::QTP);
        checkStore("OPEN");
    }

  private:
    fs::path dir_;
};

// -- SQLite

class SqliteEngine final : public Engine {
  public:
    SqliteEngine(fs::path d, bool best) : dir_(std::move(d)), best_(best) {
        openDb();
        exec(best_ ? "CREATE TABLE qtp(k BLOB PRIMARY KEY, rec BLOB NOT NULL) WITHOUT ROWID"
                   : "CREATE TABLE qtp(k BLOB NOT NULL UNIQUE, rec BLOB NOT NULL)");
        prepareAll();
    }
    ~SqliteEngine() override { close(); }
    const char* name() const override { return best_ ? "SQLite best" : "SQLite first"; }
    fs::path dir() const override { return dir_; }
    void add(const Image& im) override {
        ensure();
        bind(ins_, 1, im.key, kKey);
        bind(ins_, 2, im.rec, kRec);
        done(ins_);
    }
    void get(const Image& k) override {
        ensure();
        bind(get_, 1, k.key, kKey);
        row(get_);
        take(get_);
        sqlite3_reset(get_);
    }
    long scan() override {
        ensure();
        long seen = 0;
        while (sqlite3_step(scan_) == SQLITE_ROW) {
            take(scan_);
            ++seen;
        }
        sqlite3_reset(scan_);
        return seen;
    }
    void range(const Image& start, int count) override {
        ensure();
        bind(range_, 1, start.key, kKey);
        sqlite3_bind_int(range_, 2, count);
        while (sqlite3_step(range_) == SQLITE_ROW) take(range_);
        sqlite3_reset(range_);
    }
    void change(const Image& old, const Image& now) override {
        get(old);
        bind(upd_, 1, now.key, kKey);
        bind(upd_, 2, now.rec, kRec);
        bind(upd_, 3, old.key, kKey);
        done(upd_);
        if (sqlite3_changes(db_) != 1) die("sqlite: UPDATE found no row");
    }
    void remove(const Image& k) override {
        get(k);
        bind(del_, 1, k.key, kKey);
        done(del_);
        if (sqlite3_changes(db_) != 1) die("sqlite: DELETE found no row");
    }
    void sync(bool on) override {
        ensure();
        exec(on ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
        syncOn_ = on;
    }
    void close() override {
        if (!db_) return;
        for (sqlite3_stmt* s : {ins_, get_, scan_, range_, upd_, del_}) sqlite3_finalize(s);
        sqlite3_close(db_);
        db_ = nullptr;
    }
    void reopen() override { ensure(); }

  private:
    void openDb() {
        const fs::path file = dir_ / "bench.sqlite";
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) die("sqlite: cannot open database");
        if (best_) {
            exec("PRAGMA locking_mode=EXCLUSIVE");
            exec("PRAGMA mmap_size=1073741824");
        }
        exec("PRAGMA journal_mode=WAL");
        exec(syncOn_ ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
        exec("PRAGMA cache_size=-65536");
    }
    void prepareAll() {
        ins_ = prepare("INSERT INTO qtp(k, rec) VALUES(?1, ?2)");
        get_ = prepare("SELECT rec FROM qtp WHERE k=?1");
        scan_ = prepare("SELECT rec FROM qtp ORDER BY k");
        range_ = prepare("SELECT rec FROM qtp WHERE k>=?1 ORDER BY k LIMIT ?2");
        upd_ = prepare("UPDATE qtp SET k=?1, rec=?2 WHERE k=?3");
        del_ = prepare("DELETE FROM qtp WHERE k=?1");
    }
    void ensure() {
        if (db_) return;
        openDb();
        prepareAll();
    }
    void exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK)
            die(std::string("sqlite: ") + sql + ": " + (err ? err : "?"));
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
            die(std::string("sqlite: prepare ") + sql + ": " + sqlite3_errmsg(db_));
        return s;
    }
    static void bind(sqlite3_stmt* s, int col, const std::uint8_t* p, int n) {
        sqlite3_bind_blob(s, col, p, n, SQLITE_STATIC);
    }
    void done(sqlite3_stmt* s) {
        if (sqlite3_step(s) != SQLITE_DONE) die(std::string("sqlite: ") + sqlite3_errmsg(db_));
        sqlite3_reset(s);
    }
    void row(sqlite3_stmt* s) {
        if (sqlite3_step(s) != SQLITE_ROW)
            die(std::string("sqlite: no row: ") + sqlite3_errmsg(db_));
    }
    static void take(sqlite3_stmt* s) {
        if (sqlite3_column_bytes(s, 0) != kRec) die("sqlite: record length");
        ProductRec r;
        decode(r, static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 0)));
        sink += r.PRICE;
    }

    fs::path dir_;
    bool best_;
    bool syncOn_ = false;
    sqlite3* db_ = nullptr;
    sqlite3_stmt *ins_ = nullptr, *get_ = nullptr, *scan_ = nullptr, *range_ = nullptr,
                 *upd_ = nullptr, *del_ = nullptr;
};

// -- LMDB

class LmdbEngine final : public Engine {
  public:
    explicit LmdbEngine(fs::path d) : dir_(std::move(d)) { ensure(); }
    ~LmdbEngine() override { close(); }
    const char* name() const override { return "LMDB"; }
    fs::path dir() const override { return dir_; }
    void add(const Image& im) override {
        MDB_txn* t = write();
        MDB_val k = val(im.key, kKey), v = val(im.rec, kRec);
        check(mdb_put(t, dbi_, &k, &v, MDB_NOOVERWRITE), "put");
        check(mdb_txn_commit(t), "commit");
    }
    void get(const Image& key) override {
        read();
        find(reader_, key);
        mdb_txn_reset(reader_);
    }
    long scan() override {
        read();
        MDB_cursor* c = nullptr;
        check(mdb_cursor_open(reader_, dbi_, &c), "cursor");
        MDB_val k, v;
        long seen = 0;
        for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0;
             rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
            take(v);
            ++seen;
        }
        mdb_cursor_close(c);
        mdb_txn_reset(reader_);
        return seen;
    }
    void range(const Image& start, int count) override {
        read();
        MDB_cursor* c = nullptr;
        check(mdb_cursor_open(reader_, dbi_, &c), "cursor");
        MDB_val k = val(start.key, kKey), v;
        int rc = mdb_cursor_get(c, &k, &v, MDB_SET_RANGE);
        for (int i = 0; i < count && rc == 0; ++i) {
            take(v);
            rc = mdb_cursor_get(c, &k, &v, MDB_NEXT);
        }
        mdb_cursor_close(c);
        mdb_txn_reset(reader_);
    }
    void change(const Image& old, const Image& now) override {
        MDB_txn* t = write();
        find(t, old);
        MDB_val ko = val(old.key, kKey), kn = val(now.key, kKey), v = val(now.rec, kRec);
        check(mdb_del(t, dbi_, &ko, nullptr), "del");
        check(mdb_put(t, dbi_, &kn, &v, MDB_NOOVERWRITE), "put");
        check(mdb_txn_commit(t), "commit");
    }
    void remove(const Image& key) override {
        MDB_txn* t = write();
        find(t, key);
        MDB_val k = val(key.key, kKey);
        check(mdb_del(t, dbi_, &k, nullptr), "del");
        check(mdb_txn_commit(t), "commit");
    }
    void sync(bool on) override {
        ensure();
        syncOn_ = on;
        check(mdb_env_set_flags(env_, MDB_NOSYNC, on ? 0 : 1), "set_flags");
    }
    void close() override {
        if (!env_) return;
        mdb_txn_abort(reader_);
        reader_ = nullptr;
        mdb_env_close(env_);
        env_ = nullptr;
    }
    void reopen() override { ensure(); }

  private:
    static MDB_val val(const std::uint8_t* p, std::size_t n) {
        return MDB_val{n, const_cast<std::uint8_t*>(p)};
    }
    static void check(int rc, const char* what) {
        if (rc != 0) die(std::string("lmdb: ") + what + ": " + mdb_strerror(rc));
    }
    static void take(const MDB_val& v) {
        if (v.mv_size != kRec) die("lmdb: record length");
        ProductRec r;
        decode(r, static_cast<const std::uint8_t*>(v.mv_data));
        sink += r.PRICE;
    }
    void find(MDB_txn* t, const Image& key) {
        MDB_val k = val(key.key, kKey), v;
        check(mdb_get(t, dbi_, &k, &v), "get");
        take(v);
    }
    void ensure() {
        if (env_) return;
        check(mdb_env_create(&env_), "env_create");
        check(mdb_env_set_mapsize(env_, std::size_t{16} << 30), "set_mapsize");
        check(mdb_env_open(env_, dir_.c_str(), syncOn_ ? 0 : MDB_NOSYNC, 0644), "env_open");
        MDB_txn* t = nullptr;
        check(mdb_txn_begin(env_, nullptr, 0, &t), "txn_begin");
        check(mdb_dbi_open(t, nullptr, 0, &dbi_), "dbi_open");
        check(mdb_txn_commit(t), "commit");
        check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &reader_), "reader");
        mdb_txn_reset(reader_);
    }
    MDB_txn* write() {
        ensure();
        MDB_txn* t = nullptr;
        check(mdb_txn_begin(env_, nullptr, 0, &t), "txn_begin");
        return t;
    }
    void read() {
        ensure();
        check(mdb_txn_renew(reader_), "txn_renew");
    }

    fs::path dir_;
    bool syncOn_ = false;
    MDB_env* env_ = nullptr;
    MDB_txn* reader_ = nullptr;
    MDB_dbi dbi_ = 0;
};

// ---- turns and figures -------------------------------------------------------------------

struct Figures {
    std::vector<double> chunkSeconds;  // per turn
    std::vector<double> latency;       // per operation, seconds
    long ops = 0, syncs = 0;
    IoCounts io;
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

struct Phase {
    std::string what;
    bool writes = false;
    double recordsPerOp = 1;  // the figures are per record
    std::vector<Figures> of;  // per engine
};

class Bench {
  public:
    std::vector<std::unique_ptr<Engine>> engines;
    int turns = 5;
    std::vector<Phase> phases;
    double recordsPerOp = 1;  // for the next run()

    // Runs `op(engine, i)` for i in each turn's chunk of [0, total) on every engine in turn.
    // `before(engine)` runs ahead of each chunk, off the clock.
    template <class Op, class Before = void (*)(Engine&)>
    void run(
        const std::string& what, bool writes, std::uint32_t total, Op op, bool perOpLatency = true,
        Before before = [](Engine&) {}) {
        Phase ph{what, writes, recordsPerOp, std::vector<Figures>(engines.size())};
        std::printf("  %s...\n", what.c_str());
        std::fflush(stdout);
        for (int t = 0; t < turns; ++t) {
            const std::uint32_t from = static_cast<std::uint32_t>(std::uint64_t{total} * t / turns);
            const std::uint32_t to =
                static_cast<std::uint32_t>(std::uint64_t{total} * (t + 1) / turns);
            for (std::size_t j = 0; j < engines.size(); ++j) {
                const std::size_t e = (j + static_cast<std::size_t>(t)) % engines.size();
                Figures& f = ph.of[e];
                Engine& eng = *engines[e];
                before(eng);
                const IoCounts io0 = ioNow();
                const long s0 = gSyncCalls;
                const auto a = Clock::now();
                for (std::uint32_t i = from; i < to; ++i) {
                    if (perOpLatency) {
                        const auto x = Clock::now();
                        op(eng, i);
                        f.latency.push_back(seconds(x, Clock::now()));
                    } else {
                        op(eng, i);
                    }
                }
                const auto b = Clock::now();
                const IoCounts io1 = ioNow();
                f.chunkSeconds.push_back(seconds(a, b) / std::max<std::uint32_t>(to - from, 1));
                f.ops += to - from;
                f.syncs += gSyncCalls - s0;
                f.io.wchar += io1.wchar - io0.wchar;
                f.io.writeBytes += io1.writeBytes - io0.writeBytes;
            }
        }
        phases.push_back(std::move(ph));
    }

    void print() const {
        std::printf("\n%-14s %9s %9s %9s %10s %10s %8s   %s\n", "engine", "us/op", "p50 us",
                    "p99 us", "wchar B/op", "disk B/op", "syncs/op",
                    "ratio: its time / store's (median, range)");
        for (const Phase& ph : phases) {
            std::printf("\n%s\n", ph.what.c_str());
            const Figures& base = ph.of[0];
            for (std::size_t e = 0; e < engines.size(); ++e) {
                const Figures& f = ph.of[e];
                std::vector<double> lat = f.latency;
                const double ops = static_cast<double>(std::max<long>(f.ops, 1));
                std::printf("  %-12s %9.3f", engines[e]->name(),
                            median(f.chunkSeconds) * 1e6 / ph.recordsPerOp);
                if (lat.empty())
                    std::printf(" %9s %9s", "-", "-");
                else
                    std::printf(" %9.3f %9.3f", percentile(lat, 0.50) * 1e6,
                                percentile(lat, 0.99) * 1e6);
                if (ph.writes)
                    std::printf(" %10.0f %10.0f %8.3f", static_cast<double>(f.io.wchar) / ops,
                                static_cast<double>(f.io.writeBytes) / ops,
                                static_cast<double>(f.syncs) / ops);
                else
                    std::printf(" %10s %10s %8s", "", "", "");
                if (e > 0) {
                    std::vector<double> r;
                    for (std::size_t t = 0; t < f.chunkSeconds.size(); ++t)
                        r.push_back(f.chunkSeconds[t] / base.chunkSeconds[t]);
                    const auto [lo, hi] = std::minmax_element(r.begin(), r.end());
                    std::printf("   %6.2f  (%.2f - %.2f)", median(r), *lo, *hi);
                }
                std::printf("\n");
            }
        }
    }
};

// ---- the store alone ---------------------------------------------------------------------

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

void fillFile(FileId f, std::uint32_t count) {
    store::create(f);
    checkStore("CREATE");
    for (std::uint32_t i = 0; i < count; ++i) {
        char num[12];
        std::snprintf(num, sizeof num, "%010u", keyNumber(i));
        switch (f) {
            case FileId::QTP:
                decode(QTP, imageOf(keyNumber(i), 0).rec);
                break;
            case FileId::QUO:
                fillItem(QUO, i);
                break;
            case FileId::QTN:
                store::blankRec(f);
                QTN.QTNO = num;
                QTN.QTNAM = "Quote name";
                QTN.CUSNO = "C1";
                break;
            case FileId::CUS:
                store::blankRec(f);
                CUS.CUSNO = num;
                CUS.CUSNAM = "Customer name";
                CUS.CUSADR1 = "1 Main Street";
                CUS.CUSCITY = "Springfield";
                break;
            case FileId::CON: {
                // two characters of the 68 that stay distinct when letters are upper-cased
                static const std::string chars = [] {
                    std::string s;
                    for (int c = 0x21; c < 0x7F; ++c)
                        if (c < 'a' || c > 'z') s += static_cast<char>(c);
                    return s;
                }();
                store::blankRec(f);
                const char key[2] = {chars[i / chars.size()], chars[i % chars.size()]};
                CON.NUMBER = std::string_view(key, 2);
                CON.NAME = "Company name";
                break;
            }
        }
        store::add(f);
        checkStore("ADD");
    }
}

// The peak RSS of this process since it was started, in MiB.  VmHWM belongs to the process's
// own memory (getrusage's maxrss would also count the benchmark's pages the child had between
// fork and exec).
double peakRssMiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

// The child process of the peak RSS figure: five files of `n` records, each read in full.
int fiveFiles(const fs::path& dir, std::uint32_t n) {
    store::setDirectory(dir.string());
    store::setSync(false);
    const FileId all[] = {FileId::QTP, FileId::QUO, FileId::QTN, FileId::CUS, FileId::CON};
    for (FileId f : all) fillFile(f, f == FileId::CON ? std::min<std::uint32_t>(n, 68 * 68) : n);
    std::printf("  (the five-file process: peak RSS %.1f MiB after filling the files)\n",
                peakRssMiB());
    std::fflush(stdout);
    store::closeAll();
    for (FileId f : all) {
        store::open(f);
        checkStore("OPEN");
    }
    for (FileId f : all) {  // a key-order pass and a record-number pass over each, all open
        store::setKey(f);
        while (!store::eof(f)) store::next(f);
        store::setRecords(f);
        while (!store::eof(f)) store::next(f);
        checkStore("NEXT");
    }
    Rng rng(7);
    for (std::uint32_t i = 0; i < n / 10; ++i) {
        QTP.NUMBER = std::string_view(
            reinterpret_cast<const char*>(imageOf(keyNumber(rng.below(n)), 0).key), kKey);
        store::getByKey(FileId::QTP);
        checkStore("GET");
    }
    store::closeAll();
    std::ofstream(dir / "peak") << peakRssMiB() << "\n";
    return 0;
}

double peakRssOfFiveFiles(const fs::path& dir, std::uint32_t n) {
    fs::create_directories(dir);
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        const std::string count = std::to_string(n);
        execl("/proc/self/exe", "store_bench", "--five-files", dir.c_str(), count.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("the five-file process failed");
    double peak = 0;
    std::ifstream(dir / "peak") >> peak;
    fs::remove_all(dir);
    return peak;
}

// The record-number pass with BUFFER over the item file against a plain read() of it,
// interleaved, `turns` times in each of two states of the system's cache: after the filling's
// writes have gone out (sync), when the cache holds the file as the store wrote it, and after
// the file was dropped from the cache (POSIX_FADV_DONTNEED) and read once with read(), when the
// cache holds it as read() reads it.
void bufferPass(const fs::path& dir, std::uint32_t n, int turns) {
    const fs::path data = dir / fileDesc(FileId::QUO).dataName;
    std::vector<char> block(1 << 20);
    // processor time of the whole process, every thread's (the pass may have helpers)
    const auto cpuNow = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    };
    // processor time of the calling thread alone: the pass's own thread
    const auto threadCpuNow = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    };
    const auto readPlain = [&] {
        const int fd = ::open(data.c_str(), O_RDONLY);
        if (fd < 0) die("cannot open " + data.string());
        for (ssize_t got; (got = ::read(fd, block.data(), block.size())) > 0;) sink += block[0];
        ::close(fd);
    };
    // What the filling left dirty goes out first: the pass and read() are measured on a quiet
    // machine, not beside the system's writeback.
    ::sync();
    std::printf(
        "\nrecord-number pass with BUFFER over %u items against a plain read() of the data "
        "file, interleaved, %d turns:\n",
        n, turns);
    struct State {
        const char* what;
        bool dropped;
    };
    for (const State st :
         {State{"after sync", false}, State{"after POSIX_FADV_DONTNEED and one read()", true}}) {
        const char* state = st.what;
        if (st.dropped) {
            dropPages(data);
            readPlain();
        }
        std::vector<double> pass, plain, ratio, passCpu, ownCpu;
        for (int t = 0; t < turns; ++t) {
            const double cpu = cpuNow(), own = threadCpuNow();
            auto a = Clock::now();
            std::uint32_t items = 0;
            store::buffer(FileId::QUO, 0.25);
            store::setRecords(FileId::QUO);
            while (!store::eof(FileId::QUO)) {
                store::next(FileId::QUO);
                checkStore("NEXT QUO");
                sink += QUO.QTQTY;
                ++items;
            }
            store::unbuffer(FileId::QUO);
            auto b = Clock::now();
            passCpu.push_back(cpuNow() - cpu);
            ownCpu.push_back(threadCpuNow() - own);
            if (items != n) die("store: record-number pass read " + std::to_string(items));
            pass.push_back(seconds(a, b));

            a = Clock::now();
            readPlain();
            b = Clock::now();
            plain.push_back(seconds(a, b));
            ratio.push_back(pass.back() / plain.back());
        }
        const auto [lo, hi] = std::minmax_element(ratio.begin(), ratio.end());
        std::printf(
            "  %s: the pass %.3f us/record, read() %.3f us/record; ratio %.2f (%.2f - "
            "%.2f)\n    processor time of the pass, all threads: %.1f ms, its own thread: %.1f "
            "ms (elapsed %.1f ms)\n",
            state, median(pass) / n * 1e6, median(plain) / n * 1e6, median(ratio), *lo, *hi,
            median(passCpu) * 1e3, median(ownCpu) * 1e3, median(pass) * 1e3);
    }
}

void storeAlone(const fs::path& dir, std::uint32_t n, int turns) {
    store::setDirectory(dir.string());
    store::setSync(false);
    fillFile(FileId::QUO, n);
    fillFile(FileId::QTN, 1000);
    store::closeAll();
    bufferPass(dir, n, turns);

    // OPEN + KEYCOUNT, after closing, on 1,000 records and on the product file (N records
    // after the changes, its journal holding everything written to it).
    std::vector<double> small, large;
    for (int t = 0; t < turns; ++t) {
        store::closeAll();
        auto a = Clock::now();
        const long k1 = store::keyCount(FileId::QTN);
        auto b = Clock::now();
        small.push_back(seconds(a, b));
        store::closeAll();
        a = Clock::now();
        const long k2 = store::keyCount(FileId::QTP);
        b = Clock::now();
        large.push_back(seconds(a, b));
        if (k1 != 1000 || k2 <= 0) die("KEYCOUNT");
    }
    store::closeAll();
    std::printf(
        "OPEN + KEYCOUNT: %.3f ms on 1,000 records, %.3f ms on the product file of %u; "
        "ratio %.2f\n",
        median(small) * 1e3, median(large) * 1e3, n, median(large) / median(small));
}

// Durable writes of the store against the physical reference: a raw flush, that is 512 bytes
// written over the next 512 of a 64 MiB file of written zeros, then fdatasync.  The file's zeros
// are written a page per write, so that the page cache holds it in single pages (as the store's
// journal) and a flush sends one page.  Chunks of raw flushes and of the store's ADD, PUT (the
// same key, the rest of the record new) and DELETE take turns; a ratio is the store's time over
// the raw flush's of the same turn.  `st` has syncing on; the `n` keys from index `first` on
// are not in its file.
void durableAgainstFlush(const fs::path& dir, Engine& st, std::uint32_t first, std::uint32_t n,
                         int turns) {
    const fs::path ref = dir / "flush.ref";
    constexpr std::size_t kRef = std::size_t{64} << 20, kStep = 512;
    const int fd = ::open(ref.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) die("cannot create " + ref.string());
    std::vector<char> zeros(4096, 0);
    for (std::size_t at = 0; at < kRef; at += zeros.size())
        if (::pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(at)) !=
            static_cast<ssize_t>(zeros.size()))
            die("cannot write " + ref.string());
    if (::fdatasync(fd) != 0) die("cannot flush " + ref.string());
    ::sync();  // nothing left dirty from before
    std::size_t pos = 0;
    char bytes[kStep];
    std::memset(bytes, 0x5A, sizeof bytes);
    const auto flush = [&] {
        if (::pwrite(fd, bytes, kStep, static_cast<off_t>(pos)) != static_cast<ssize_t>(kStep) ||
            ::fdatasync(fd) != 0)
            die("raw flush failed");
        pos = (pos + kStep) % kRef;
    };
    std::vector<Image> fresh(n), changed(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        fresh[i] = imageOf(keyNumber(first + i), 2);
        changed[i] = imageOf(keyNumber(first + i), 3);
    }
    struct Kind {
        const char* what;
        std::function<void(std::uint32_t)> op;
    };
    struct Times {
        std::vector<double> store, raw, ratio, storeLatency, rawLatency;
        double storeOutside = 0, rawOutside = 0;  // seconds away from the disk, all turns
    };
    Times times[3];
    const Kind kinds[] = {{"durable ADD", [&](std::uint32_t i) { st.add(fresh[i]); }},
                          {"durable GET + PUT, the same key",
                           [&](std::uint32_t i) { st.change(fresh[i], changed[i]); }},
                          {"durable GET + DELETE", [&](std::uint32_t i) { st.remove(fresh[i]); }}};
    // Within a turn the two take turns every few operations, so that a slow spell of the disk
    // falls on both.
    constexpr std::uint32_t kBurst = 10;
    long syncs = 0;
    for (std::size_t kind = 0; kind < 3; ++kind)
        for (int t = 0; t < turns; ++t) {
            const Kind& k = kinds[kind];
            Times& m = times[kind];
            const std::uint32_t from = static_cast<std::uint32_t>(std::uint64_t{n} * t / turns);
            const std::uint32_t to = static_cast<std::uint32_t>(std::uint64_t{n} * (t + 1) / turns);
            double storeSec = 0, rawSec = 0;
            const auto outside = [](Clock::time_point x, long long nanos0) {
                return seconds(x, Clock::now()) - static_cast<double>(gDiskNanos - nanos0) * 1e-9;
            };
            for (std::uint32_t at = from; at < to; at += kBurst) {
                const std::uint32_t end = std::min(to, at + kBurst);
                for (int half = 0; half < 2; ++half) {
                    const long long nanos0 = gDiskNanos;
                    const auto x0 = Clock::now();
                    if ((half == 0) == ((at / kBurst) % 2 == 0)) {
                        for (std::uint32_t i = at; i < end; ++i) {
                            const auto x = Clock::now();
                            flush();
                            const double d = seconds(x, Clock::now());
                            rawSec += d;
                            m.rawLatency.push_back(d);
                        }
                        m.rawOutside += outside(x0, nanos0);
                    } else {
                        const long s0 = gSyncCalls;
                        for (std::uint32_t i = at; i < end; ++i) {
                            const auto x = Clock::now();
                            k.op(i);
                            const double d = seconds(x, Clock::now());
                            storeSec += d;
                            m.storeLatency.push_back(d);
                        }
                        m.storeOutside += outside(x0, nanos0);
                        syncs += gSyncCalls - s0;
                    }
                }
            }
            const double ops = std::max<std::uint32_t>(to - from, 1);
            m.store.push_back(storeSec / ops);
            m.raw.push_back(rawSec / ops);
            m.ratio.push_back(storeSec / rawSec);
        }
    ::close(fd);
    fs::remove(ref);
    std::printf(
        "\ndurable writes against a raw flush (512 bytes over the next 512 of a 64 MiB file "
        "of written zeros, then fdatasync), %u of each, %d turns:\n",
        n, turns);
    std::printf("  %-32s %9s %9s %9s %9s   %s\n", "", "store us", "p50", "raw us", "p50",
                "ratio: store's time / raw flush's (median, range; of the p50s)");
    for (std::size_t kind = 0; kind < 3; ++kind) {
        Times& m = times[kind];
        const auto [lo, hi] = std::minmax_element(m.ratio.begin(), m.ratio.end());
        const double sp = percentile(m.storeLatency, 0.5), rp = percentile(m.rawLatency, 0.5);
        std::printf("  %-32s %9.1f %9.1f %9.1f %9.1f   %6.2f  (%.2f - %.2f; %.2f)\n",
                    kinds[kind].what, median(m.store) * 1e6, sp * 1e6, median(m.raw) * 1e6,
                    rp * 1e6, median(m.ratio), *lo, *hi, sp / rp);
    }
    std::printf("  fsync + fdatasync calls per store write: %.3f\n",
                static_cast<double>(syncs) / (3.0 * n));
    // What each spends on its own, waits for the disk apart (fdatasync and the store's direct
    // writes): the part of the gap the store's code makes.
    std::printf("  us per operation away from the disk:");
    for (std::size_t kind = 0; kind < 3; ++kind)
        std::printf(" %s %.1f;", kinds[kind].what + 8, times[kind].storeOutside * 1e6 / n);
    std::printf(
        " raw flush %.1f\n",
        (times[0].rawOutside + times[1].rawOutside + times[2].rawOutside) * 1e6 / (3.0 * n));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--five-files")
        return fiveFiles(argv[2], static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)));

    std::uint32_t n = 1000000;
    int turns = 5;
    fs::path dir;
    bool keep = false, durableOnly = false, passOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (a == "--turns" && i + 1 < argc) {
            turns = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--keep") {
            keep = true;
        } else if (a == "--durable-only") {
            durableOnly = true;
        } else if (a == "--buffer-pass") {
            passOnly = true;
        } else if (!a.empty() && a[0] >= '1' && a[0] <= '9') {
            n = static_cast<std::uint32_t>(std::strtoul(a.c_str(), nullptr, 10));
        } else {
            std::fprintf(stderr,
                         "usage: store_bench [N] [--turns T] [--dir DIR] [--keep] "
                         "[--durable-only] [--buffer-pass]\n");
            return 2;
        }
    }
    if (n < static_cast<std::uint32_t>(10 * turns)) n = static_cast<std::uint32_t>(10 * turns);
    const std::uint32_t changes = n / 10, durable = std::min<std::uint32_t>(n, 1000);
    const std::uint32_t ranges = n / 10, coldGets = std::min<std::uint32_t>(n, 1000);

    bool made = false;
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp ? tmp : "/var/tmp") + "/store_bench.XXXXXX";
        if (!mkdtemp(pattern.data())) die("cannot make a temporary directory");
        dir = pattern;
        made = true;
    }
    for (const char* sub : {"store", "sqlite-best", "sqlite-first", "lmdb"})
        fs::create_directories(dir / sub);
    std::printf("working in %s; N = %u, %d turns\n", dir.c_str(), n, turns);
    if (passOnly) {
        store::setDirectory((dir / "store").string());
        store::setSync(false);
        if (!fs::exists(dir / "store" / fileDesc(FileId::QUO).dataName) || !keep)
            fillFile(FileId::QUO, n);
        store::closeAll();
        bufferPass(dir / "store", n, turns);
        store::closeAll();
        if (!keep) {
            for (const char* sub : {"store", "sqlite-best", "sqlite-first", "lmdb"})
                fs::remove_all(dir / sub);
            if (made) fs::remove(dir);
        }
        return 0;
    }

    Bench b;
    b.turns = turns;
    b.engines.push_back(std::make_unique<StoreEngine>(dir / "store"));
    b.engines.push_back(std::make_unique<SqliteEngine>(dir / "sqlite-best", true));
    b.engines.push_back(std::make_unique<SqliteEngine>(dir / "sqlite-first", false));
    b.engines.push_back(std::make_unique<LmdbEngine>(dir / "lmdb"));

    // The same images and keys for every engine, made before the clock starts.
    std::vector<Image> base(n);
    for (std::uint32_t i = 0; i < n; ++i) base[i] = imageOf(keyNumber(i), 0);
    std::vector<std::uint32_t> getOrder(n), rangeOrder(ranges), coldOrder(coldGets);
    Rng rng(42);
    for (auto& g : getOrder) g = rng.below(n);
    for (auto& g : rangeOrder) g = rng.below(n);
    for (auto& g : coldOrder) g = rng.below(n);
    std::vector<Image> renamed(changes);
    for (std::uint32_t k = 0; k < changes; ++k)
        renamed[k] = imageOf(keyNumber(n + pickIndex(k, n)), 1);
    std::vector<Image> later(durable);
    for (std::uint32_t j = 0; j < durable; ++j) later[j] = imageOf(keyNumber(3 * n + j), 2);

    b.run("ADD, syncing off", true, n, [&](Engine& e, std::uint32_t i) { e.add(base[i]); });
    if (!durableOnly) {
        b.run("GET by key, random", false, n,
              [&](Engine& e, std::uint32_t i) { e.get(base[getOrder[i]]); });
        b.recordsPerOp = n;
        b.run(
            "full key-order scan (SET + NEXT), one per turn, us per record", false,
            static_cast<std::uint32_t>(turns),
            [&](Engine& e, std::uint32_t) {
                if (e.scan() != n) die(std::string(e.name()) + ": the scan missed records");
            },
            false);
        b.recordsPerOp = 1;
        b.run("SET with a start + 16 NEXT", false, ranges,
              [&](Engine& e, std::uint32_t i) { e.range(base[rangeOrder[i]], 16); });
        b.run("GET + PUT changing the key", true, changes,
              [&](Engine& e, std::uint32_t k) { e.change(base[pickIndex(k, n)], renamed[k]); });
        b.run("GET + DELETE", true, changes,
              [&](Engine& e, std::uint32_t k) { e.remove(base[pickIndex(changes + k, n)]); });
    }
    // what the writes before left dirty goes out first, so that the durable ADDs write only
    // their own
    ::sync();
    for (auto& e : b.engines) e->sync(true);
    b.run("durable ADD (syncing on)", true, durable,
          [&](Engine& e, std::uint32_t j) { e.add(later[j]); });
    durableAgainstFlush(dir, *b.engines[0], 4 * n, durable, turns);
    for (auto& e : b.engines) e->sync(false);

    if (!durableOnly) {
        // Cold: the keys still there are those neither renamed nor deleted.
        std::vector<bool> gone(n, false);
        for (std::uint32_t k = 0; k < 2 * changes; ++k) gone[pickIndex(k, n)] = true;
        for (auto& c : coldOrder)
            while (gone[c]) c = (c + 1) % n;
        const long remaining = static_cast<long>(n - changes + durable);
        const auto drop = [](Engine& e) { e.dropCache(); };
        b.recordsPerOp = static_cast<double>(remaining);
        b.run(
            "cold: full key-order scan, one per turn, us per record", false,
            static_cast<std::uint32_t>(turns),
            [&](Engine& e, std::uint32_t) {
                if (e.scan() != remaining) die(std::string(e.name()) + ": the cold scan missed");
            },
            false, drop);
        b.recordsPerOp = 1;
        b.run(
            "cold: GET by key, random", false, coldGets,
            [&](Engine& e, std::uint32_t i) { e.get(base[coldOrder[i]]); }, true, drop);
    }
    b.print();

    for (auto& e : b.engines) e->close();
    b.engines.clear();
    base.clear();
    base.shrink_to_fit();

    if (!durableOnly) {
        storeAlone(dir / "store", n, turns);
        std::printf(
            "peak RSS of a process with all five files of %u records open and read: %.1f MiB\n", n,
            peakRssOfFiveFiles(dir / "five", n));
    }
    if (sink == 0.123) std::puts("");

    if (!keep) {
        for (const char* sub : {"store", "sqlite-best", "sqlite-first", "lmdb", "five"})
            fs::remove_all(dir / sub);
        if (made) fs::remove(dir);
    }
    return 0;
}
