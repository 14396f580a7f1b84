// The page and slot writes that follow a journal entry are made by a helper thread: a process
// that ends before they are made, a child process that inherits them, and a failure of one of
// them lose no acknowledged write.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/fatal.h"
#include "platform/store/engine.h"
#include "platform/store/fileio.h"
#include "store_fixture.h"

using namespace tv;
using tv::testing::StoreTest;

namespace {

struct Halted {
    int code;
};

class WriteBehindTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        setFatalReporter([](const FatalReport& r) { throw Halted{r.code}; });
        CREATE(QTP);
    }
    void TearDown() override {
        store::setFileIo(nullptr);
        setFatalReporter(nullptr);
        StoreTest::TearDown();
    }
    // Products P0.. with their prices, changed and deleted along the way; `want` follows.
    static void write(int from, int to, std::map<std::string, double>& want) {
        for (int i = from; i < to; ++i) {
            BLANKREC(QTP);
            QTP.NUMBER = "P" + std::to_string(i);
            QTP.PRICE = i;
            ADD(QTP);
            want[std::string(QTP.NUMBER.view())] = i;
            if (i % 3 == 0) {
                QTP.PRICE = i + 0.5;
                PUT(QTP);
                want[std::string(QTP.NUMBER.view())] = i + 0.5;
            }
            if (i % 5 == 0) {
                DELETE(QTP);
                want.erase(std::string(QTP.NUMBER.view()));
            }
        }
    }
    // The file holds exactly `want`, and its check finds no fault.
    void expectHolds(const std::map<std::string, double>& want) {
        store::closeAll();
        std::string report;
        EXPECT_EQ(store::checkFile(FileId::QTP, report), 0) << report;
        OPEN(QTP);
        ASSERT_EQ(ERRCODE(), 0);
        EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), static_cast<std::int32_t>(want.size()));
        for (const auto& [number, price] : want) {
            QTP.NUMBER = number;
            GET(QTP.PRODNDX);
            ASSERT_EQ(ERRCODE(), 0) << number;
            EXPECT_EQ(QTP.PRICE, price) << number;
        }
    }
    // Runs `child` in a child process and returns its exit status.
    template <class Fn>
    static int inChild(Fn child) {
        pid_t pid = fork();
        if (pid == 0) _exit(child());
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// The process ends the moment its last write returns: what the helper had not written yet
// comes back from the journal.
TEST_F(WriteBehindTest, AProcessEndedRightAfterItsWritesLosesNone) {
    std::map<std::string, double> want;
    ASSERT_EQ(inChild([] {
                  std::map<std::string, double> w;
                  write(0, 3000, w);
                  return ERRCODE() == 0 ? 0 : 1;
              }),
              0);
    write(0, 3000, want);  // the same writes, in this process, for the expected contents only
    store::closeAll();
    expectHolds(want);
}

// A child process inherits an open file whose helper thread has writes still to make; the
// thread is not in the child, which makes them itself and goes on writing in line.
TEST_F(WriteBehindTest, AChildTakesOverTheWritesItsParentQueued) {
    std::map<std::string, double> want;
    int status = inChild([] {
        std::map<std::string, double> w;
        write(0, 800, w);  // the helper thread of this process is busy with these
        int s = inChild([] {
            std::map<std::string, double> w2;
            write(800, 1600, w2);
            store::closeAll();
            return ERRCODE() == 0 ? 0 : 1;
        });
        return s;  // ends at once (_exit), leaving the files to the grandchild
    });
    ASSERT_EQ(status, 0);
    write(0, 1600, want);
    expectHolds(want);
}

// Fails the data file's writes with EIO once armed; the calls may come from any thread.
class FailingIo : public store::FileIo {
  public:
    bool concurrent() const override { return true; }
    ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t off) override {
        if (armed.load() && fd == dataFd.load()) {
            errno = EIO;
            return -1;
        }
        return FileIo::pwrite(fd, buf, n, off);
    }
    int open(const char* path, int flags, mode_t mode) override {
        int fd = FileIo::open(path, flags, mode);
        std::string p = path;
        if (fd >= 0 && p.size() > 4 && p.compare(p.size() - 4, 4, ".DAT") == 0) dataFd = fd;
        return fd;
    }
    std::atomic<bool> armed{false};
    std::atomic<int> dataFd{-1};
};

// A slot write that fails on the helper thread halts a later operation with the write fault;
// everything acknowledged before the halt is in the file once it can be written again (the
// operation halted may or may not be).
TEST_F(WriteBehindTest, AFailedWriteHaltsALaterOperationAndLosesNothingAcknowledged) {
    FailingIo io;
    store::closeAll();
    store::setFileIo(&io);
    OPEN(QTP);
    std::map<std::string, double> want;
    write(0, 100, want);
    io.armed = true;
    int code = 0;
    std::string inFlight;
    try {
        for (int i = 0; i < 100; ++i) {
            BLANKREC(QTP);
            QTP.NUMBER = inFlight = "Q" + std::to_string(i);
            ADD(QTP);
            want[inFlight] = 0;
        }
        inFlight.clear();
        SET(QTP);  // a pass by record number reads the data file: it waits for the writes
        NEXT(QTP);
    } catch (const Halted& h) {
        code = h.code;
    }
    EXPECT_EQ(code, 29);  // WRITE FAULT
    EXPECT_LT(want.size(), 200u) << "the failure showed only at the end";
    io.armed = false;
    store::setFileIo(nullptr);
    store::closeAll();
    OPEN(QTP);
    QTP.NUMBER = inFlight;
    if (!inFlight.empty()) GET(QTP.PRODNDX);
    if (!inFlight.empty() && ERRCODE() == 0) want[inFlight] = 0;
    expectHolds(want);
}

// Slows the writes to one of the two files, so that the helper thread falls behind the program.
class SlowIo : public store::FileIo {
  public:
    explicit SlowIo(std::string suffix) : suffix_(std::move(suffix)) {}
    bool concurrent() const override { return true; }
    ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t off) override {
        if (fd == slowFd.load()) usleep(50);
        return FileIo::pwrite(fd, buf, n, off);
    }
    int open(const char* path, int flags, mode_t mode) override {
        int fd = FileIo::open(path, flags, mode);
        std::string p = path;
        if (fd >= 0 && p.size() > 4 && p.compare(p.size() - 4, 4, suffix_) == 0) slowFd = fd;
        return fd;
    }
    std::atomic<int> slowFd{-1};

  private:
    std::string suffix_;
};

// With a cache far smaller than the key file and the helper thread well behind, changed pages
// leave the cache and are read again soon after: each must be in the file by then.
TEST_F(WriteBehindTest, AChangedPageLeavingTheCacheIsInTheFileBeforeItIsReadAgain) {
    SlowIo io(".K01");
    store::closeAll();
    store::setFileIo(&io);
    std::size_t budget = store::detail::setCacheBudget(0);  // each file keeps its floor only
    OPEN(QTP);
    std::vector<int> order(6000);
    for (int i = 0; i < 6000; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    std::map<std::string, double> want;
    for (int i : order) {
        BLANKREC(QTP);
        QTP.NUMBER = "P" + std::to_string(i);
        QTP.PRICE = i;
        ADD(QTP);
        ASSERT_EQ(ERRCODE(), 0);
        want[std::string(QTP.NUMBER.view())] = i;
    }
    store::closeAll();
    store::setFileIo(nullptr);
    store::detail::setCacheBudget(budget);
    expectHolds(want);
}

// The process ends right after a checkpoint emptied the journal, with the helper thread well
// behind: the checkpoint waited for the file writes of the entries it dropped.
TEST_F(WriteBehindTest, AProcessEndedRightAfterACheckpointLosesNone) {
    store::closeAll();
    std::string journal = file("QTPROD.JNL");
    ASSERT_EQ(inChild([&journal] {
                  SlowIo io(".DAT");
                  store::setFileIo(&io);
                  OPEN(QTP);
                  int fd = ::open(journal.c_str(), O_RDONLY);
                  char first[32] = {}, now[32] = {};
                  if (fd < 0 || pread(fd, first, sizeof first, 0) != 32) return 2;
                  for (int i = 0; i < 20000; ++i) {
                      BLANKREC(QTP);
                      QTP.NUMBER = "P" + std::to_string(i);
                      QTP.PRICE = i;
                      ADD(QTP);
                      if (ERRCODE() != 0) return 1;
                      // A new journal header: the checkpoint is done.
                      if (pread(fd, now, sizeof now, 0) == 32 && std::memcmp(first, now, 32) != 0)
                          return i > 100 ? 0 : 3;
                  }
                  return 4;
              }),
              0);
    std::map<std::string, double> want;
    OPEN(QTP);
    for (int i = 0; i < KEYCOUNT(QTP.PRODNDX); ++i) want["P" + std::to_string(i)] = i;
    expectHolds(want);
}

// A deleted slot is read again at once by the ADD that takes it back, and a record just
// changed is read by its number: each read waits for the slot's own write.
TEST_F(WriteBehindTest, ASlotReadJustAfterItsWriteFindsIt) {
    SlowIo io(".DAT");
    store::closeAll();
    store::setFileIo(&io);
    OPEN(QTP);
    std::map<std::string, double> want;
    write(1, 201, want);  // 1..200, every fifth deleted: free slots to take back
    for (int i = 201; i < 400; ++i) {
        BLANKREC(QTP);
        QTP.NUMBER = "P" + std::to_string(i);
        QTP.PRICE = i;
        ADD(QTP);
        ASSERT_EQ(ERRCODE(), 0) << i;
        std::int32_t at = POINTER(QTP);
        QTP.PRICE = i + 0.25;
        PUT(QTP);
        GET(QTP, at);
        ASSERT_EQ(ERRCODE(), 0) << i;
        EXPECT_EQ(QTP.PRICE, i + 0.25) << i;
        want[std::string(QTP.NUMBER.view())] = i + 0.25;
        if (i % 2 == 0) {
            DELETE(QTP);
            want.erase(std::string(QTP.NUMBER.view()));
        }
    }
    store::closeAll();
    store::setFileIo(nullptr);
    expectHolds(want);
}

}  // namespace
