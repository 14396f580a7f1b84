// Damaged, truncated and foreign files, the recovery of interrupted writes, and the check and
// rebuild of a file pair.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "keys_only.h"
#include "platform/fatal.h"
#include "platform/store/engine.h"
#include "platform/store/fileio.h"
#include "store_fixture.h"

using namespace tv;
using tv::testing::StoreTest;
using tv::testing::writeKeysOnlyFile;

namespace {

struct Halted {
    int code;
    std::string operation;
};

std::vector<char> slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
// Ends the process (exit status 0) part-way through the next write, once its journal entry is
// forced to the disk: before any change reaches the key or data file (stage 1), or when the key
// file has its changes and the data file not (stage 2).
class ExitPartWay : public store::FileIo {
  public:
    explicit ExitPartWay(int stage) : stage_(stage) {}
    ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t off) override {
        std::string p = pathOf(fd);
        if (journalSynced_ && !endsWith(p, ".JNL") && (stage_ == 1 || endsWith(p, ".DAT")))
            _exit(0);
        return FileIo::pwrite(fd, buf, n, off);
    }
    int fdatasync(int fd) override {
        int r = FileIo::fdatasync(fd);
        if (endsWith(pathOf(fd), ".JNL")) journalSynced_ = true;
        return r;
    }

  private:
    static std::string pathOf(int fd) {
        char buf[4096];
        ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
    }
    static bool endsWith(const std::string& s, const char* tail) {
        std::string t = tail;
        return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
    }
    int stage_;
    bool journalSynced_ = false;
};

void spill(const std::string& p, const std::vector<char>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Products P0..P(n-1) with price i, every fifth one deleted again.
std::map<std::string, double> fill(int n) {
    std::map<std::string, double> m;
    CREATE(QTP);
    for (int i = 0; i < n; ++i) {
        BLANKREC(QTP);
        QTP.NUMBER = "P" + std::to_string(i * 7919 % n);
        QTP.PRICE = i;
        ADD(QTP);
        m[QTP.NUMBER.trimmed()] = i;
    }
    for (int i = 0; i < n; i += 5) {
        QTP.NUMBER = "P" + std::to_string(i);
        GET(QTP.PRODNDX);
        DELETE(QTP);
        m.erase("P" + std::to_string(i));
    }
    store::closeAll();
    return m;
}

// Everything the files hold, read in both orders (record order also with BUFFER).  Halted is
// thrown on the fatal path.
std::map<std::string, double> readAll(bool consistent = true) {
    std::map<std::string, double> m;
    SET(QTP.PRODNDX);
    while (!EOF_(QTP)) {
        NEXT(QTP);
        m[QTP.NUMBER.trimmed()] = QTP.PRICE;
    }
    std::map<std::string, double> byNumber;
    SET(QTP);
    while (!EOF_(QTP)) {
        NEXT(QTP);
        byNumber[QTP.NUMBER.trimmed()] = QTP.PRICE;
    }
    // The same pass with the read-ahead, which checks its slots a window at a time.
    std::map<std::string, double> buffered;
    BUFFER(QTP, 0.25);
    SET(QTP);
    while (!EOF_(QTP)) {
        NEXT(QTP);
        buffered[QTP.NUMBER.trimmed()] = QTP.PRICE;
    }
    UNBUFFER(QTP);
    EXPECT_EQ(buffered, byNumber);
    if (consistent) {
        EXPECT_EQ(m, byNumber);
        EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), static_cast<std::int32_t>(m.size()));
    }
    return m;
}

class DamageTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        setFatalReporter([](const FatalReport& r) { throw Halted{r.code, r.operation}; });
        want_ = fill(700);  // two levels of key pages
        data_ = slurp(file("QTPROD.DAT"));
        key_ = slurp(file("QTPROD.K01"));
    }
    void TearDown() override {
        setFatalReporter(nullptr);
        StoreTest::TearDown();
    }
    void restore() {
        store::closeAll();
        spill(file("QTPROD.DAT"), data_);
        spill(file("QTPROD.K01"), key_);
    }
    // Opens and reads the damaged pair: returns the code of the failed OPEN, of the fatal
    // path, or 0 when every record read back as written.
    int outcome() {
        try {
            OPEN(QTP);
            if (ERRCODE() != 0) return ERRCODE();
            auto got = readAll();
            EXPECT_EQ(got, want_);
            return 0;
        } catch (const Halted& h) {
            return h.code;
        }
    }
    // Forges two faults into the data file: the last deleted slot becomes a copy of an earlier
    // live record (a repeated key), and another live slot gets a flipped byte (damaged, but it
    // still decodes).
    struct Forged {
        std::size_t deleted = 0, source = 0, damaged = 0;
        std::string sourceNumber, damagedNumber;
    };
    Forged forge() {
        restore();
        const std::size_t slot = fileDesc(FileId::QTP).recordLength + 5;
        auto at = [&](std::size_t r) { return 4096 + (r - 1) * slot; };
        auto number = [&](std::size_t r) {
            std::string n(data_.data() + at(r) + 1, 15);
            return n.substr(0, n.find(' '));
        };
        Forged f;
        for (std::size_t r = (data_.size() - 4096) / slot; r >= 1 && !f.deleted; --r)
            if (data_[at(r)] == 2) f.deleted = r;
        for (std::size_t r = 1; r < f.deleted && (!f.source || !f.damaged); ++r)
            if (data_[at(r)] == 1) (f.source ? f.damaged : f.source) = r;
        EXPECT_TRUE(f.deleted && f.source && f.damaged);
        auto bytes = data_;
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at(f.source)), slot,
                    bytes.begin() + static_cast<std::ptrdiff_t>(at(f.deleted)));
        bytes[at(f.damaged) + 20] = static_cast<char>(bytes[at(f.damaged) + 20] ^ 0x01);
        spill(file("QTPROD.DAT"), bytes);
        f.sourceNumber = number(f.source);
        f.damagedNumber = number(f.damaged);
        return f;
    }
    std::map<std::string, double> want_;
    std::vector<char> data_, key_;
};

}  // namespace

TEST_F(DamageTest, TruncatedFilesAreRefusedAtOpen) {
    for (std::size_t cut = 0; cut < data_.size(); cut += cut < 4200 ? 97 : 1201) {
        restore();
        ASSERT_EQ(truncate(file("QTPROD.DAT").c_str(), static_cast<off_t>(cut)), 0);
        EXPECT_EQ(outcome(), 41) << "data file cut at " << cut;
    }
    for (std::size_t cut = 0; cut < key_.size(); cut += 509) {
        restore();
        ASSERT_EQ(truncate(file("QTPROD.K01").c_str(), static_cast<off_t>(cut)), 0);
        EXPECT_EQ(outcome(), 38) << "key file cut at " << cut;
    }
}

TEST_F(DamageTest, FlippedBytesGiveAnErrorCodeOrNoChange) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        restore();
        bool inKey = round % 2 == 1;
        auto bytes = inKey ? key_ : data_;
        std::size_t at = rng() % bytes.size();
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << (rng() % 8)));
        spill(file(inKey ? "QTPROD.K01" : "QTPROD.DAT"), bytes);
        int c = outcome();
        EXPECT_TRUE(c == 0 || c == (inKey ? 38 : 41))
            << (inKey ? "key" : "data") << " byte " << at << " gave " << c;
    }
}

TEST_F(DamageTest, ForeignAndMissingFiles) {
    restore();
    std::vector<char> junk(9000, 'x');
    spill(file("QTPROD.DAT"), junk);
    EXPECT_EQ(outcome(), 41);
    restore();
    spill(file("QTPROD.K01"), junk);
    EXPECT_EQ(outcome(), 38);
    restore();
    std::remove(file("QTPROD.K01").c_str());
    EXPECT_EQ(outcome(), 46);
    // A key file of another data file with the same layout.
    restore();
    CREATE(QTP);
    store::closeAll();
    auto otherKey = slurp(file("QTPROD.K01"));
    restore();
    spill(file("QTPROD.K01"), otherKey);
    EXPECT_EQ(outcome(), 38);
}

TEST_F(DamageTest, AnotherLayoutIsFatal) {
    restore();
    std::rename(file("QTPROD.DAT").c_str(), file("QTNAMS.DAT").c_str());
    std::rename(file("QTPROD.K01").c_str(), file("QTNAMS.K01").c_str());
    try {
        OPEN(QTN);
        FAIL() << "opened";
    } catch (const Halted& h) {
        EXPECT_EQ(h.code, 47);
        EXPECT_EQ(h.operation, "ERROR IN OPEN");
    }
    setFatalReporter(nullptr);
    EXPECT_EXIT(OPEN(QTN), ::testing::ExitedWithCode(255),
                "Program Halt\nERROR IN OPEN QTNAMS.DAT\nERROR CODE:47 INVALID RECORD "
                "DECLARATION\nDOS ERROR :0 \nPress any key to continue");
    auto log = slurp(file("TALLIVORA.ERR"));
    EXPECT_NE(std::string(log.begin(), log.end()).find("ERROR CODE:47 INVALID RECORD DECLARATION"),
              std::string::npos);
}

// A write interrupted after its journal entry, or half applied, is complete at the next open.
TEST_F(DamageTest, InterruptedWritesAreCompletedAtOpen) {
    for (int stage : {1, 2}) {
        for (int kind = 0; kind < 3; ++kind) {
            restore();
            std::map<std::string, double> want = want_;
            pid_t pid = fork();
            if (pid == 0) {
                store::setSync(true);
                BLANKREC(QTP);
                QTP.NUMBER = kind == 0 ? "NEW" : "P1";
                GET(QTP.PRODNDX);
                if (kind != 0) QTP.NUMBER = "MOVED";
                QTP.PRICE = 99;
                static ExitPartWay io(stage);
                store::setFileIo(&io);
                if (kind == 0) ADD(QTP);
                if (kind == 1) PUT(QTP);
                if (kind == 2) DELETE(QTP);
                _exit(3);  // the write returned: the hook did not fire
            }
            int status = 0;
            waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << stage << kind;
            if (kind == 0) want["NEW"] = 99;
            if (kind == 1) want["MOVED"] = 99, want.erase("P1");
            if (kind == 2) want.erase("P1");
            store::closeAll();
            OPEN(QTP);
            ASSERT_EQ(ERRCODE(), 0);
            EXPECT_EQ(readAll(), want) << "stage " << stage << " kind " << kind;
            std::string report;
            EXPECT_EQ(store::checkFile(FileId::QTP, report), 0) << report;
        }
    }
}

// A long journal left by a killed writer is applied in full; once a checkpoint covers its
// entries, opening reads only the head of the journal, however long the file stays.
TEST_F(DamageTest, OpenReadsTheJournalOnlyAsFarAsItsEntriesGo) {
    restore();
    pid_t pid = fork();
    if (pid == 0) {
        for (int i = 0; i < 400; ++i) {  // less than a checkpoint's worth
            BLANKREC(QTP);
            QTP.NUMBER = "J" + std::to_string(i);
            QTP.PRICE = i;
            ADD(QTP);
            if (ERRCODE() != 0) _exit(4);
        }
        _exit(0);  // killed in effect: no close, no checkpoint
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_GT(std::filesystem::file_size(file("QTPROD.JNL")), 128u << 10);
    struct CountJournalReads : store::FileIo {
        int logFd = -1;
        std::size_t bytes = 0;
        int open(const char* path, int flags, mode_t mode) override {
            int fd = FileIo::open(path, flags, mode);
            if (std::string(path).ends_with(".JNL")) logFd = fd;
            return fd;
        }
        ssize_t pread(int fd, void* buf, std::size_t n, off_t off) override {
            ssize_t r = FileIo::pread(fd, buf, n, off);
            if (fd == logFd && r > 0) bytes += static_cast<std::size_t>(r);
            return r;
        }
    } io;
    store::setFileIo(&io);
    OPEN(QTP);
    ASSERT_EQ(ERRCODE(), 0);
    EXPECT_GT(io.bytes, 128u << 10);  // every entry was read and applied
    std::map<std::string, double> want = want_;
    for (int i = 0; i < 400; ++i) want["J" + std::to_string(i)] = i;
    EXPECT_EQ(readAll(), want);
    store::closeAll();
    io.bytes = 0;
    OPEN(QTP);
    ASSERT_EQ(ERRCODE(), 0);
    EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), static_cast<std::int32_t>(want.size()));
    EXPECT_LT(io.bytes, 32u << 10);
    store::setFileIo(nullptr);
    EXPECT_EQ(readAll(), want);
}

TEST_F(DamageTest, CheckFindsFaultsAndRebuildMendsKeyFiles) {
    restore();
    std::string report;
    EXPECT_EQ(store::checkFile(FileId::QTP, report), 0) << report;
    EXPECT_NE(report.find("560 records, 140 deleted; 560 key entries in 2 levels: OK"),
              std::string::npos)
        << report;

    // Missing key file: 46, then rebuilt.
    std::remove(file("QTPROD.K01").c_str());
    report.clear();
    EXPECT_GT(store::checkFile(FileId::QTP, report), 0);
    EXPECT_TRUE(store::rebuildFile(FileId::QTP, report)) << report;
    EXPECT_EQ(outcome(), 0);

    // A damaged key page: the check names it, the rebuild mends it.
    restore();
    auto bytes = key_;
    bytes[4096 * 2 + 100] = static_cast<char>(bytes[4096 * 2 + 100] ^ 0x10);
    spill(file("QTPROD.K01"), bytes);
    report.clear();
    EXPECT_GT(store::checkFile(FileId::QTP, report), 0);
    EXPECT_NE(report.find("damaged page"), std::string::npos) << report;
    EXPECT_TRUE(store::rebuildFile(FileId::QTP, report)) << report;
    report.clear();
    EXPECT_EQ(store::checkFile(FileId::QTP, report), 0) << report;
    EXPECT_EQ(outcome(), 0);

    // A stale key file, from before a record was added: counts disagree, 38.
    restore();
    OPEN(QTP);
    BLANKREC(QTP);
    QTP.NUMBER = "LATE";
    ADD(QTP);
    store::closeAll();
    spill(file("QTPROD.K01"), key_);
    EXPECT_EQ(outcome(), 38);
    EXPECT_TRUE(store::rebuildFile(FileId::QTP, report)) << report;
    want_["LATE"] = 0;
    EXPECT_EQ(outcome(), 0);
    // The rebuilt file takes writes as before.
    for (int i = 0; i < 500; ++i) {
        BLANKREC(QTP);
        QTP.NUMBER = "R" + std::to_string(i);
        ADD(QTP);
        ASSERT_EQ(ERRCODE(), 0);
        want_[QTP.NUMBER.trimmed()] = 0;
    }
    EXPECT_EQ(readAll(), want_);
    report.clear();
    EXPECT_EQ(store::checkFile(FileId::QTP, report), 0) << report;
}

// A directory that cannot be forced to the disk is an I/O error like any other: the fatal path,
// before the operation that needs the directory entry returns.
TEST_F(DamageTest, FailedDirectorySyncIsFatal) {
    struct NoDirSync : store::FileIo {
        int fsync(int fd) override {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
                errno = EIO;
                return -1;
            }
            return FileIo::fsync(fd);
        }
    } io;
    store::setSync(true);
    struct Case {
        const char* operation;
        bool create;
    };
    for (Case c : {Case{"ERROR IN OPEN", false}, Case{"ERROR IN CREATE", true}}) {
        restore();
        std::remove(file("QTPROD.JNL").c_str());  // OPEN creates it again
        store::setFileIo(&io);
        try {
            if (c.create)
                CREATE(QTP);
            else
                OPEN(QTP);
            FAIL() << c.operation << " returned";
        } catch (const Halted& h) {
            EXPECT_EQ(h.code, 29) << c.operation;
            EXPECT_EQ(h.operation, c.operation);
        }
        store::setFileIo(nullptr);
        if (!c.create) {
            EXPECT_EQ(outcome(), 0);  // the failed OPEN changed no record
        }
    }
}

// A record whose key repeats an earlier record's, and a live slot whose checksum no longer
// fits: the rebuild frees both slots, but only after writing what they held to the side file it
// names, field by field.
TEST_F(DamageTest, RebuildKeepsTheRecordsItDropsInASideFile) {
    Forged f = forge();
    std::string report;
    ASSERT_TRUE(store::rebuildFile(FileId::QTP, report)) << report;
    for (const std::string& line :
         {"record " + std::to_string(f.deleted) + " dropped: same key as record " +
              std::to_string(f.source),
          "record " + std::to_string(f.damaged) + " is damaged and was dropped",
          std::string("the dropped records are kept in QTPROD.DRP")})
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    auto side = slurp(file("QTPROD.DRP"));
    std::string text(side.begin(), side.end());
    for (const std::string& line :
         {"record " + std::to_string(f.deleted) + " (same key as record " +
              std::to_string(f.source) + ")\n  QTP:NUMBER \"" + f.sourceNumber + "\"",
          "record " + std::to_string(f.damaged) + " (damaged)\n  QTP:NUMBER \"" + f.damagedNumber +
              "\""})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

    want_.erase(f.damagedNumber);
    EXPECT_EQ(outcome(), 0);
    report.clear();
    EXPECT_EQ(store::checkFile(FileId::QTP, report), 0) << report;
    // A second rebuild drops nothing more and leaves the side file as it was.
    report.clear();
    ASSERT_TRUE(store::rebuildFile(FileId::QTP, report)) << report;
    EXPECT_EQ(report.find("dropped"), std::string::npos) << report;
    EXPECT_EQ(slurp(file("QTPROD.DRP")), side);
}

// A rebuild killed while its repair reaches the data file: the journal completes the repair,
// and a second rebuild finds nothing more to drop and writes the key file.
TEST_F(DamageTest, RebuildInterruptedInItsRepairIsFinishedByTheNext) {
    Forged f = forge();
    pid_t pid = fork();
    if (pid == 0) {
        static ExitPartWay io(1);  // before the repair's first slot reaches the data file
        store::setFileIo(&io);
        std::string report;
        store::rebuildFile(FileId::QTP, report);
        _exit(3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    auto side = slurp(file("QTPROD.DRP"));
    EXPECT_NE(std::string(side.begin(), side.end()).find("QTP:NUMBER \"" + f.damagedNumber + "\""),
              std::string::npos);

    std::string report;
    ASSERT_TRUE(store::rebuildFile(FileId::QTP, report)) << report;
    EXPECT_EQ(report.find("dropped"), std::string::npos) << report;
    want_.erase(f.damagedNumber);
    EXPECT_EQ(outcome(), 0);
    report.clear();
    EXPECT_EQ(store::checkFile(FileId::QTP, report), 0) << report;
}

// Writes still in the journal (the process ended without closing), then damage to the journal:
// whatever is read back, nothing crashes, and a failure is reported by an error code.
TEST_F(DamageTest, DamagedJournalGivesAnErrorCodeOrUsableFiles) {
    restore();
    pid_t pid = fork();
    if (pid == 0) {
        for (int i = 0; i < 300; ++i) {
            BLANKREC(QTP);
            QTP.NUMBER = "J" + std::to_string(i);
            ADD(QTP);
            if (i % 3 == 0) DELETE(QTP);
        }
        _exit(0);  // no close: the journal keeps the writes
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto data = slurp(file("QTPROD.DAT")), key = slurp(file("QTPROD.K01")),
         journal = slurp(file("QTPROD.JNL"));
    ASSERT_GT(journal.size(), 1000u);
    std::mt19937 rng(11);
    for (int round = 0; round < 120; ++round) {
        store::closeAll();
        spill(file("QTPROD.DAT"), data);
        spill(file("QTPROD.K01"), key);
        auto j = journal;
        if (round % 3 == 0)
            j.resize(rng() % j.size());
        else
            for (int k = 0; k < 1 + round % 4; ++k)
                j[rng() % j.size()] ^= static_cast<char>(1 + rng() % 255);
        spill(file("QTPROD.JNL"), j);
        try {
            OPEN(QTP);
            if (ERRCODE() == 0) readAll();
        } catch (const Halted& h) {
            EXPECT_TRUE(h.code == 38 || h.code == 41) << h.code;
        }
    }
    // The undamaged journal brings every write back.
    store::closeAll();
    spill(file("QTPROD.DAT"), data);
    spill(file("QTPROD.K01"), key);
    spill(file("QTPROD.JNL"), journal);
    for (int i = 0; i < 300; ++i)
        if (i % 3 != 0) want_["J" + std::to_string(i)] = 0;
    EXPECT_EQ(outcome(), 0);
}

// Damage that keeps the checksums right (as a deliberate forgery would): the structural checks
// must still stop every wrong page number, count or order.  The outcome may be any error code,
// never a crash, a hang or a read out of bounds (the sanitizer build watches).
TEST_F(DamageTest, ForgedPagesAndSlotsAreCaughtByTheStructureChecks) {
    using store::detail::pageSum;
    std::mt19937 rng(5);
    auto put32 = [](std::vector<char>& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
    };
    const std::size_t pages = key_.size() / 4096, slotSize = 70;
    for (int round = 0; round < 400; ++round) {
        restore();
        auto key = key_;
        auto data = data_;
        int what = round % 3;
        if (what == 0) {  // a key page, checksum recomputed
            std::size_t pg = 1 + rng() % (pages - 1);
            auto* p = reinterpret_cast<std::uint8_t*>(key.data() + pg * 4096);
            for (int k = 0; k < 1 + round % 3; ++k) {
                std::size_t at = 4 + rng() % (round % 2 ? 16 : 4092);  // often the page header
                p[at] = static_cast<std::uint8_t>(rng());
            }
            put32(key, pg * 4096, pageSum(p));
        } else if (what == 1) {  // the key file header, checksum recomputed
            auto* h = reinterpret_cast<std::uint8_t*>(key.data());
            h[24 + rng() % 20] = static_cast<std::uint8_t>(rng());
            put32(key, 44, store::detail::crc32c(h, 44));
        } else {  // a data slot or the changing part of the data header, checksums recomputed
            auto* d = reinterpret_cast<std::uint8_t*>(data.data());
            if (round % 2) {
                d[64 + rng() % 16] = static_cast<std::uint8_t>(rng());
                put32(data, 80, store::detail::crc32c(d + 64, 16));
            } else {
                std::size_t slots = (data.size() - 4096) / slotSize;
                std::uint8_t* s = d + 4096 + (rng() % slots) * slotSize;
                s[rng() % 5] = static_cast<std::uint8_t>(rng());  // status or a free-chain link
                put32(data, static_cast<std::size_t>(s - d) + 66, store::detail::crc32c(s, 66));
            }
        }
        spill(file("QTPROD.K01"), key);
        spill(file("QTPROD.DAT"), data);
        int c;
        try {
            OPEN(QTP);
            c = ERRCODE();
            if (c == 0) {
                readAll(false);
                // Writes over forged structures stop with an error code as well.
                for (int i = 0; i < 40; ++i) {
                    BLANKREC(QTP);
                    QTP.NUMBER = "W" + std::to_string(i);
                    ADD(QTP);
                }
                QTP.NUMBER = "P7";
                GET(QTP.PRODNDX);
                if (ERRCODE() == 0) DELETE(QTP);
            }
        } catch (const Halted& h) {
            c = h.code;
        }
        EXPECT_TRUE(c == 0 || c == 38 || c == 41 || c == 35) << "round " << round << " gave " << c;
    }
}

// A write that the file system refuses (here: a file size limit, as a full disk would) takes
// the fatal path, and the next open finds every acknowledged write and nothing half-written.
TEST_F(DamageTest, RefusedWriteIsFatalAndLeavesTheFilesConsistent) {
    for (long extra : {3000L, 20000L, 70000L, 150000L}) {
        restore();
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            ::close(fds[0]);
            signal(SIGXFSZ, SIG_IGN);
            setFatalReporter(nullptr);
            if (!std::freopen("/dev/null", "w", stderr)) _exit(5);
            OPEN(QTP);
            struct stat st {};
            long biggest = 0;
            for (const char* n : {"QTPROD.DAT", "QTPROD.K01", "QTPROD.JNL"})
                if (::stat(file(n).c_str(), &st) == 0)
                    biggest = std::max<long>(biggest, st.st_size);
            struct rlimit rl {};
            rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(biggest + extra);
            setrlimit(RLIMIT_FSIZE, &rl);
            for (int i = 0;; ++i) {
                BLANKREC(QTP);
                QTP.NUMBER = "F" + std::to_string(i);
                QTP.PRICE = i;
                ADD(QTP);
                if (::write(fds[1], &i, sizeof i) != sizeof i) _exit(4);
            }
        }
        ::close(fds[1]);
        int last = -1, i;
        while (::read(fds[0], &i, sizeof i) == sizeof i) last = i;
        ::close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << extra;
        ASSERT_GE(last, 0) << extra;
        store::closeAll();
        OPEN(QTP);
        ASSERT_EQ(ERRCODE(), 0);
        auto got = readAll();
        auto want = want_;
        for (int k = 0; k <= last; ++k) want["F" + std::to_string(k)] = k;
        std::string next = "F" + std::to_string(last + 1);
        if (got.count(next)) want[next] = last + 1;  // journalled before the refusal
        EXPECT_EQ(got, want) << extra;
        std::string report;
        EXPECT_EQ(store::checkFile(FileId::QTP, report), 0) << report;
    }
}

// Key files written before leaves carried the records hold a key value and a record number per
// entry.  One is made anew from the data file when it is opened; a data file that needs repair
// leaves it alone and refuses with 38 until a rebuild.
TEST_F(DamageTest, AKeyFileOfTheEarlierLayoutIsMadeAnewAtOpen) {
    restore();
    // The fixture's 560 products in three levels: ten leaves, three internal pages, a root.
    ASSERT_EQ(writeKeysOnlyFile(dir_, FileId::QTP, 60, 4), want_.size());
    auto v1 = slurp(file("QTPROD.K01"));
    ASSERT_EQ(v1.size(), 15 * 4096u);
    EXPECT_EQ(outcome(), 0);
    store::closeAll();
    auto now = slurp(file("QTPROD.K01"));
    EXPECT_EQ(now[8], 2);  // the version
    EXPECT_FALSE(std::filesystem::exists(file("QTPROD.K01.NEW")));
    std::string report;
    EXPECT_EQ(store::checkFile(FileId::QTP, report), 0) << report;

    // A data file that needs repair is not converted: 38 and the old key file as it was, until
    // the rebuild mends the pair.
    const std::size_t slot = fileDesc(FileId::QTP).recordLength + 5;
    auto at = [&](std::size_t r) { return 4096 + (r - 1) * slot; };
    std::size_t live = 21, deleted = (data_.size() - 4096) / slot;
    while (data_[at(live)] != 1) ++live;
    while (data_[at(deleted)] != 2) --deleted;
    // Moves one record from the deleted to the live count of the header.
    auto recount = [](std::vector<char>& d) {
        auto* m = reinterpret_cast<std::uint8_t*>(d.data() + 64);
        auto add = [&](int off, int by) {
            std::uint32_t v;
            std::memcpy(&v, m + off, 4);
            v += static_cast<std::uint32_t>(by);
            std::memcpy(m + off, &v, 4);
        };
        add(4, 1);
        add(12, -1);
        std::uint32_t sum = store::detail::crc32c(m, 16);
        std::memcpy(m + 16, &sum, 4);
    };
    enum Fault { DamagedSlot, RepeatedKey, WrongCounts };
    struct Case {
        Fault fault;
        const char* what;
        std::size_t recordsAfterRebuild;
    };
    for (const Case& c : {Case{DamagedSlot, "a damaged slot", want_.size() - 1},
                          Case{RepeatedKey, "a repeated key", want_.size()},
                          Case{WrongCounts, "counts that disagree", want_.size()}}) {
        SCOPED_TRACE(c.what);
        restore();
        auto bad = data_;
        if (c.fault == DamagedSlot) {
            bad[at(live) + 10] ^= 0x40;
        } else {
            if (c.fault == RepeatedKey)  // a live copy of a record in the last deleted slot
                std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at(live)), slot,
                            bad.begin() + static_cast<std::ptrdiff_t>(at(deleted)));
            recount(bad);
        }
        spill(file("QTPROD.DAT"), bad);
        spill(file("QTPROD.K01"), v1);
        EXPECT_EQ(outcome(), 38);
        EXPECT_EQ(slurp(file("QTPROD.K01")), v1);
        report.clear();
        EXPECT_TRUE(store::rebuildFile(FileId::QTP, report)) << report;
        OPEN(QTP);
        ASSERT_EQ(ERRCODE(), 0);
        EXPECT_EQ(readAll().size(), c.recordsAfterRebuild);
        store::closeAll();
        report.clear();
        EXPECT_EQ(store::checkFile(FileId::QTP, report), 0) << report;
    }
}

// A leaf's copy of a record that differs from its slot is a fault the check names.
TEST_F(DamageTest, CheckComparesTheLeafCopiesWithTheSlots) {
    using store::detail::pageSum;
    restore();
    auto key = key_;
    // The first leaf entry's price (key 15, record number 4, price at 57 in the image).
    auto* leaf = reinterpret_cast<std::uint8_t*>(key.data() + 4096);
    ASSERT_EQ(leaf[4], 1);  // page 1 is a leaf
    leaf[16 + 19 + 60] ^= 0x01;
    std::uint32_t sum = pageSum(leaf);
    std::memcpy(leaf, &sum, 4);
    spill(file("QTPROD.K01"), key);
    std::string report;
    EXPECT_GT(store::checkFile(FileId::QTP, report), 0);
    EXPECT_NE(report.find("holds another image than record"), std::string::npos) << report;
    EXPECT_TRUE(store::rebuildFile(FileId::QTP, report)) << report;
    report.clear();
    EXPECT_EQ(store::checkFile(FileId::QTP, report), 0) << report;
}

// A key entry whose slot is not live (a pair that only damage makes, each file sound on its
// own): DELETE through that entry chains the slot a second time, and the ADD that would take
// it once more, over the record an earlier ADD put there, stops on the fatal path instead.
TEST_F(DamageTest, ASlotChainedTwiceIsNeverHandedOutTwice) {
    using store::detail::crc32c;
    store::closeAll();
    CREATE(QTP);
    addProduct("A", 1);
    addProduct("B", 2);  // record 2
    store::closeAll();
    auto data = slurp(file("QTPROD.DAT"));
    auto* d = reinterpret_cast<std::uint8_t*>(data.data());
    auto put32 = [](std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); };
    std::uint8_t* s = d + 4096 + 70;  // slot 2: deleted, the end of the chain
    std::memset(s, 0, 70);
    s[0] = 2;
    put32(s + 66, crc32c(s, 66));
    put32(d + 64 + 4, 1);   // live records
    put32(d + 64 + 8, 2);   // first deleted slot
    put32(d + 64 + 12, 1);  // deleted slots
    put32(d + 80, crc32c(d + 64, 16));
    spill(file("QTPROD.DAT"), data);
    // The key file keeps both entries and counts one, as the data file does.
    auto key = slurp(file("QTPROD.K01"));
    auto* k = reinterpret_cast<std::uint8_t*>(key.data());
    put32(k + 40, 1);
    put32(k + 44, crc32c(k, 44));
    spill(file("QTPROD.K01"), key);

    std::vector<std::string> added;
    int halted = 0;
    try {
        QTP.NUMBER = "B";
        GET(QTP.PRODNDX);
        ASSERT_EQ(ERRCODE(), 0);
        DELETE(QTP);
        for (const char* n : {"C", "D", "E"}) {
            addProduct(n);
            added.push_back(n);
        }
    } catch (const Halted& h) {
        halted = h.code;
    }
    EXPECT_EQ(halted, 41);
    EXPECT_LT(added.size(), 3u);
    store::closeAll();
    setFatalReporter(nullptr);
    std::string report;
    EXPECT_TRUE(store::rebuildFile(FileId::QTP, report)) << report;
    for (const std::string& n : added) {
        QTP.NUMBER = n;
        GET(QTP.PRODNDX);
        EXPECT_EQ(ERRCODE(), 0) << n << " was acknowledged and is gone";
    }
}
