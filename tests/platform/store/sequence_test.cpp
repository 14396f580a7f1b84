#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/store/engine.h"
#include "platform/store/fileio.h"
#include "platform/store/page.h"
#include "store_fixture.h"

using namespace tv;
using tv::testing::StoreTest;

namespace {

std::string number() {
    return QTP.NUMBER.trimmed();
}

// Reads the whole key sequence with the loop the reports use.
std::vector<std::string> scan() {
    std::vector<std::string> out;
    SET(QTP.PRODNDX);
    while (!EOF_(QTP)) {
        NEXT(QTP);
        EXPECT_EQ(ERRCODE(), 0);
        out.push_back(number());
    }
    return out;
}

}  // namespace

TEST_F(StoreTest, StartWithoutFilesCreatesThemAndReopens) {
    for (int i = 0; i < kFileCount; ++i) {
        auto f = static_cast<FileId>(i);
        store::open(f);
        EXPECT_EQ(ERRCODE(), 2);
        EXPECT_EQ(ERRTEXT(), "FILE NOT FOUND");
        store::create(f);
        EXPECT_EQ(ERRCODE(), 0);
    }
    store::closeAll();
    for (int i = 0; i < kFileCount; ++i) {
        store::open(static_cast<FileId>(i));
        EXPECT_EQ(ERRCODE(), 0);
        EXPECT_EQ(store::keyCount(static_cast<FileId>(i)), 0);
    }
}

TEST_F(StoreTest, EmptyFile) {
    CREATE(QTP);
    SET(QTP.PRODNDX);
    EXPECT_TRUE(EOF_(QTP));
    EXPECT_TRUE(BOF_(QTP));
    EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), 0);
    NEXT(QTP);
    EXPECT_EQ(ERRCODE(), 33);
    EXPECT_EQ(ERRTEXT(), "RECORD NOT AVAILABLE");
    PREVIOUS(QTP);
    EXPECT_EQ(ERRCODE(), 33);
    SET(QTP);
    EXPECT_TRUE(EOF_(QTP));
    PUT(QTP);
    EXPECT_EQ(ERRCODE(), 33);
    DELETE(QTP);
    EXPECT_EQ(ERRCODE(), 33);
}

TEST_F(StoreTest, KeyOrderScanAndSkipFromTheEnd) {
    CREATE(QTP);
    addProduct("C");
    addProduct("A");
    addProduct("B");
    EXPECT_EQ(scan(), (std::vector<std::string>{"A", "B", "C"}));
    SET(QTP.PRODNDX);
    SKIP(QTP, -2);
    NEXT(QTP);
    EXPECT_EQ(number(), "B");
    SET(QTP.PRODNDX);
    PREVIOUS(QTP);
    EXPECT_EQ(number(), "C");
    EXPECT_TRUE(EOF_(QTP));  // nothing follows the last record
    SET(QTP.PRODNDX);
    SKIP(QTP, 2);  // the second record is current
    NEXT(QTP);
    EXPECT_EQ(number(), "C");
    EXPECT_TRUE(EOF_(QTP));
}

TEST_F(StoreTest, SetWithAStart) {
    CREATE(QTP);
    addProduct("A");
    addProduct("C");
    QTP.NUMBER = "B";
    SET(QTP.PRODNDX, QTP.PRODNDX);
    EXPECT_FALSE(EOF_(QTP));
    EXPECT_FALSE(BOF_(QTP));
    NEXT(QTP);
    EXPECT_EQ(number(), "C");
    QTP.NUMBER = "D";
    SET(QTP.PRODNDX, QTP.PRODNDX);
    EXPECT_TRUE(EOF_(QTP));
    PREVIOUS(QTP);
    EXPECT_EQ(number(), "C");
    QTP.NUMBER = "c";  // a start equal to a key, in other letter case
    SET(QTP.PRODNDX, QTP.PRODNDX);
    NEXT(QTP);
    EXPECT_EQ(number(), "C");
    QTP.NUMBER = "B";
    SET(QTP.PRODNDX, QTP.PRODNDX);
    PREVIOUS(QTP);
    EXPECT_EQ(number(), "A");
    EXPECT_TRUE(BOF_(QTP));
}

TEST_F(StoreTest, KeysIgnoreLetterCase) {
    CREATE(QTP);
    addProduct("ABC", 5);
    BLANKREC(QTP);
    QTP.NUMBER = "abc";
    ADD(QTP);
    EXPECT_EQ(ERRCODE(), 40);
    EXPECT_EQ(ERRTEXT(), "CREATES DUPLICATE KEY");
    EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), 1);
    BLANKREC(QTP);
    QTP.NUMBER = "abc";
    GET(QTP.PRODNDX);
    EXPECT_EQ(ERRCODE(), 0);
    EXPECT_EQ(number(), "ABC");
    EXPECT_EQ(QTP.PRICE, 5);
}

TEST_F(StoreTest, ItemKeysOrderByQuoteThenItemNumber) {
    CREATE(QUO);
    const std::int16_t items[] = {2, 10, 1, -3};
    for (std::int16_t i : items) {
        BLANKREC(QUO);
        QUO.QTID = i == -3 ? "q0" : "Q1";
        QUO.QTITM = i;
        ADD(QUO);
        ASSERT_EQ(ERRCODE(), 0);
    }
    std::vector<std::pair<std::string, int>> got;
    SET(QUO.QTNDX);
    while (!EOF_(QUO)) {
        NEXT(QUO);
        got.emplace_back(QUO.QTID.trimmed(), QUO.QTITM);
    }
    EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{
                       {"q0", -3}, {"Q1", 1}, {"Q1", 2}, {"Q1", 10}}));
}

TEST_F(StoreTest, FailedReadsLeaveTheBuffer) {
    CREATE(QTP);
    addProduct("A", 1);
    BLANKREC(QTP);
    QTP.NUMBER = "zz";
    QTP.DESC = "typed";
    GET(QTP.PRODNDX);
    EXPECT_EQ(ERRCODE(), 35);
    EXPECT_EQ(ERRTEXT(), "RECORD NOT FOUND");
    EXPECT_EQ(QTP.NUMBER.trimmed(), "zz");
    EXPECT_EQ(QTP.DESC.trimmed(), "typed");
    for (std::int32_t r : {0, -1, 2, 1000000}) {
        GET(QTP, r);
        EXPECT_EQ(ERRCODE(), 35) << r;
        EXPECT_EQ(QTP.NUMBER.trimmed(), "zz");
    }
    SET(QTP.PRODNDX);
    NEXT(QTP);
    NEXT(QTP);
    EXPECT_EQ(ERRCODE(), 33);
    EXPECT_EQ(number(), "A");
}

TEST_F(StoreTest, DeleteThenNextReadsTheFollower) {
    CREATE(QTP);
    for (const char* n : {"A", "B", "C", "D"}) addProduct(n);
    SET(QTP.PRODNDX);
    NEXT(QTP);
    NEXT(QTP);
    DELETE(QTP);
    EXPECT_EQ(ERRCODE(), 0);
    EXPECT_EQ(POINTER(QTP), 0);
    PUT(QTP);
    EXPECT_EQ(ERRCODE(), 33);  // no current record after DELETE
    NEXT(QTP);
    EXPECT_EQ(number(), "C");
    DELETE(QTP);
    PREVIOUS(QTP);
    EXPECT_EQ(number(), "A");
    EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), 2);
    EXPECT_EQ(scan(), (std::vector<std::string>{"A", "D"}));
}

TEST_F(StoreTest, PointerStaysForTheRecordsLife) {
    CREATE(QTP);
    addProduct("A");
    std::int32_t a = POINTER(QTP);
    addProduct("B");
    std::int32_t b = POINTER(QTP);
    EXPECT_GT(a, 0);
    EXPECT_NE(a, b);
    GET(QTP, a);
    QTP.NUMBER = "Z";  // a key change keeps the record number
    PUT(QTP);
    EXPECT_EQ(ERRCODE(), 0);
    EXPECT_EQ(POINTER(QTP), a);
    QTP.NUMBER = "b";
    PUT(QTP);
    EXPECT_EQ(ERRCODE(), 40);
    GET(QTP, a);
    EXPECT_EQ(number(), "Z");
    store::closeAll();
    QTP.NUMBER = "z";
    GET(QTP.PRODNDX);
    EXPECT_EQ(POINTER(QTP), a);
    EXPECT_EQ(scan(), (std::vector<std::string>{"B", "Z"}));
}

TEST_F(StoreTest, RecordNumberOrder) {
    CREATE(QTP);
    for (const char* n : {"C", "A", "B"}) addProduct(n);
    std::vector<std::string> got;
    BUFFER(QTP, 0.25);
    SET(QTP);
    while (!EOF_(QTP)) {
        NEXT(QTP);
        got.push_back(number());
    }
    UNBUFFER(QTP);
    EXPECT_EQ(got, (std::vector<std::string>{"C", "A", "B"}));
    SET(QTP);
    SKIP(QTP, -1);
    NEXT(QTP);
    EXPECT_EQ(number(), "B");
}

TEST_F(StoreTest, FailedWriteHookWritesNothing) {
    CREATE(QTP);
    addProduct("A");
    store::testing::failNextWrite(FileId::QTP, 5);

    BLANKREC(QTP);
    QTP.NUMBER = "B";
    ADD(QTP);
    EXPECT_EQ(ERRCODE(), 5);
    EXPECT_EQ(ERRTEXT(), "ACCESS DENIED");
    EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), 1);
    ADD(QTP);
    EXPECT_EQ(ERRCODE(), 0);
    EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), 2);
}

TEST_F(StoreTest, ErrorTexts) {
    EXPECT_EQ(store::errText(0), "");
    EXPECT_EQ(store::errText(46), "KEY FILE MUST BE REBUILT");
    EXPECT_EQ(store::errText(47), "INVALID RECORD DECLARATION");
    EXPECT_EQ(store::errText(65), "UNKNOWN ERROR");
    for (int c = 1; c <= 64; ++c) EXPECT_FALSE(store::errText(c).empty()) << c;
}

TEST_F(StoreTest, OperationOnAClosedFileOpensIt) {
    CREATE(QTP);
    addProduct("A");
    store::closeAll();
    EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), 1);
    store::setDirectory(dir_ + "/missing");
    OPEN(QTP);
    EXPECT_EQ(ERRCODE(), 3);
    EXPECT_EXIT(SET(QTP.PRODNDX), ::testing::ExitedWithCode(255),
                "ERROR IN SET QTPROD.DAT\nERROR CODE:3 PATH NOT FOUND");
}

// Two files sharing a small cache budget take buffers from each other while they are read and
// written in turns; every read still returns what was written.
TEST_F(StoreTest, FilesSharingTheCacheBudgetReadBackWhatTheyHold) {
    std::size_t before = store::detail::setCacheBudget(160);
    CREATE(QTP);
    CREATE(QTN);
    constexpr int n = 20000;  // some hundred key pages each
    std::mt19937 rng(5);
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), rng);
    auto name = [](int i) { return "N" + std::to_string(100000 + i); };
    std::vector<int> price(order.begin(), order.end());
    std::sort(price.begin(), price.end());
    for (int i = 0; i < n; ++i) {  // in key order: a key-order pass fills the data blocks
        BLANKREC(QTN);
        QTN.QTNO = name(i);
        QTN.QTNAM = "quote " + std::to_string(i);
        ADD(QTN);
        ASSERT_EQ(ERRCODE(), 0);
    }
    SET(QTN.QTNAMNDX);
    while (!EOF_(QTN)) NEXT(QTN);
    for (int i : order) addProduct(name(i).c_str(), i);  // the products take buffers from it
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {  // reopened, the products take the budget in key pages first
            store::closeAll();
            for (int i : order) {
                QTP.NUMBER = name(i);
                GET(QTP.PRODNDX);
                ASSERT_EQ(ERRCODE(), 0);
            }
        }
        SET(QTP.PRODNDX);
        SET(QTN.QTNAMNDX);
        for (int i = 0; i < n; ++i) {  // both in key order, a step of each in turn
            NEXT(QTP);
            ASSERT_EQ(number(), name(i));
            ASSERT_EQ(QTP.PRICE, price[static_cast<std::size_t>(i)]);
            NEXT(QTN);
            ASSERT_EQ(QTN.QTNAM.trimmed(), "quote " + std::to_string(i));
        }
        for (int k = 0; k < 2000; ++k) {  // and at random, changing some
            int i = order[static_cast<std::size_t>(k)];
            QTP.NUMBER = name(i);
            GET(QTP.PRODNDX);
            ASSERT_EQ(ERRCODE(), 0);
            ASSERT_EQ(QTP.PRICE, price[static_cast<std::size_t>(i)]);
            QTP.PRICE = ++price[static_cast<std::size_t>(i)];
            PUT(QTP);
            QTN.QTNO = name(i);
            GET(QTN.QTNAMNDX);
            ASSERT_EQ(QTN.QTNAM.trimmed(), "quote " + std::to_string(i));
        }
    }
    store::detail::setCacheBudget(before);
}

// A key-order pass over a key file that is not in the system's cache reads the file through in
// large blocks before it walks the leaves, and reads every record in order.
TEST_F(StoreTest, AFullPassOverAnUncachedKeyFileReadsItThroughFirst) {
    struct CountBlocks : store::FileIo {
        std::atomic<int> blocks{0};  // (a pass's helper thread reads leaves too)
        ssize_t pread(int fd, void* buf, std::size_t n, off_t off) override {
            blocks += n >= (1u << 20);
            return FileIo::pread(fd, buf, n, off);
        }
    } io;
    CREATE(QTP);
    constexpr int n = 30000;  // a key file of some MiB
    for (int i = 0; i < n; ++i) addProduct(("P" + std::to_string(100000 + i * 7 % n)).c_str(), i);
    store::closeAll();
    const std::string key = file("QTPROD.K01");
    int fd = ::open(key.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    bool dropped = !store::FileIo().inMemory(fd, 4096 * 100);
    ::close(fd);
    store::setFileIo(&io);
    SET(QTP.PRODNDX);
    int seen = 0;
    while (!EOF_(QTP)) {
        NEXT(QTP);
        ASSERT_EQ(QTP.NUMBER.trimmed(), "P" + std::to_string(100000 + seen));
        ++seen;
    }
    store::setFileIo(nullptr);
    EXPECT_EQ(seen, n);
    if (dropped) {  // (where the system could drop the pages)
        EXPECT_GT(io.blocks.load(), 0);
    }
    // Cached now: the next pass leaves the reading ahead to the system.
    io.blocks = 0;
    store::setFileIo(&io);
    SET(QTP.PRODNDX);
    while (!EOF_(QTP)) NEXT(QTP);
    store::setFileIo(nullptr);
    EXPECT_EQ(io.blocks.load(), 0);
}

// The in-page searches compare key values a word at a time: the same order as bytewise,
// for every key length, with differences in every position (bytes above 0x7F included).
// A pass from leaf to leaf has the next leaf read ahead on a helper thread.  Writes made after
// that read (ADDs that land in the leaves ahead and a PUT there, on a cache small enough that
// they leave it again before the pass comes to them) must show in the rest of the pass, exactly
// as with every leaf read in line.
TEST_F(StoreTest, APassSeesTheWritesMadeToTheLeavesAheadOfIt) {
    // Counts the reads made off the test's thread; with `inLine`, none may be.
    struct Watch : store::FileIo {
        bool inLine = false;
        std::thread::id self = std::this_thread::get_id();
        std::atomic<int> offThread{0};
        ssize_t pread(int fd, void* buf, std::size_t n, off_t off) override {
            ssize_t r = FileIo::pread(fd, buf, n, off);
            if (std::this_thread::get_id() != self) ++offThread;
            return r;
        }
        bool concurrent() const override { return !inLine; }
    };
    const std::size_t before = store::detail::setCacheBudget(80);
    auto run = [&](bool ahead) {
        Watch watch;
        watch.inLine = !ahead;
        store::setFileIo(&watch);
        CREATE(QTP);
        for (int i = 0; i < 12000; i += 2)
            addProduct(("P" + std::to_string(100000 + i)).c_str(), i);
        std::vector<std::string> seen;
        SET(QTP.PRODNDX);
        for (int k = 0; !EOF_(QTP); ++k) {
            NEXT(QTP);
            EXPECT_EQ(ERRCODE(), 0);
            seen.push_back(number() + "/" + std::to_string(static_cast<int>(QTP.PRICE)));
            if (k % 500 != 499) continue;
            // The read of the next leaf under way given time to be made first (only a weaker
            // test when it is not), then odd keys over the next leaves and a price changed there.
            if (ahead) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const int at = std::stoi(number().substr(1)) - 100000;
            for (int j = at + 1; j < at + 300; j += 4)
                addProduct(("P" + std::to_string(100000 + j)).c_str(), -j);
            QTP.NUMBER = "P" + std::to_string(100000 + at + 200);
            GET(QTP.PRODNDX);
            QTP.PRICE = 7;
            PUT(QTP);
            EXPECT_EQ(ERRCODE(), 0);
            for (int j = 0; j < 12000; j += 40) {  // reads all over: the changed leaves leave
                QTP.NUMBER = "P" + std::to_string(100000 + j);
                GET(QTP.PRODNDX);
            }
            QTP.NUMBER = "P" + std::to_string(100000 + at);
            SET(QTP.PRODNDX, QTP.PRODNDX);  // on from where the pass was
            NEXT(QTP);
        }
        store::closeAll();
        store::setFileIo(nullptr);
        EXPECT_EQ(watch.offThread > 0, ahead);
        return seen;
    };
    const std::vector<std::string> inLine = run(false), ahead = run(true);
    store::detail::setCacheBudget(before);
    EXPECT_GT(inLine.size(), 6000u);
    EXPECT_EQ(ahead, inLine);
}

// A child process that inherits a pass with a leaf being read ahead by the parent's helper
// thread (which it does not have) finishes the pass on its own, and so does the parent.
TEST_F(StoreTest, AChildProcessFinishesAPassWhoseNextLeafWasBeingReadAhead) {
    const std::size_t before = store::detail::setCacheBudget(80);
    CREATE(QTP);
    constexpr int n = 6000;
    for (int i = 0; i < n; ++i) addProduct(("P" + std::to_string(100000 + i)).c_str(), i);
    store::closeAll();
    SET(QTP.PRODNDX);
    int seen = 0;
    for (; seen < n / 2; ++seen) NEXT(QTP);
    auto rest = [&] {
        int k = seen;
        while (!EOF_(QTP)) {
            NEXT(QTP);
            if (ERRCODE() != 0 || number() != "P" + std::to_string(100000 + k)) return -1;
            ++k;
        }
        return k;
    };
    pid_t pid = fork();
    if (pid == 0) _exit(rest() == n ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(rest(), n);
    store::detail::setCacheBudget(before);
}

TEST(KeyCompare, OrdersAsUnsignedBytes) {
    std::mt19937 rng(11);
    for (std::uint32_t n = 1; n <= 16; ++n) {
        for (int k = 0; k < 2000; ++k) {
            std::uint8_t a[16], b[16];
            for (std::uint32_t i = 0; i < n; ++i) a[i] = b[i] = static_cast<std::uint8_t>(rng());
            std::uint32_t at = static_cast<std::uint32_t>(rng()) % (n + 1);  // n: equal
            if (at < n) b[at] = static_cast<std::uint8_t>(rng());
            int want = std::memcmp(a, b, n);
            int got = store::detail::keyCompare(a, b, n);
            ASSERT_EQ((got > 0) - (got < 0), (want > 0) - (want < 0)) << n << " " << at;
        }
    }
}
