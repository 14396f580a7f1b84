// --copy-quote killed at every write call it makes: the copy is on file whole (its header and
// every item) or not at all, never items without their header or a header without its items.
#include "app/copy_quote.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app_fixture.h"
#include "data/records.h"
#include "platform/store/fileio.h"
#include "platform/store/files.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// Kills the process at its n-th call that changes the files: before the call, or, for a
// write, after half of its bytes.
class KillAt : public store::FileIo {
  public:
    KillAt(long at, bool torn) : at_(at), torn_(torn) {}
    int open(const char* path, int flags, mode_t mode) override {
        if (flags & O_CREAT) due();
        return FileIo::open(path, flags, mode);
    }
    ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t off) override {
        if (++calls_ == at_) {
            if (torn_) (void)FileIo::pwrite(fd, buf, n / 2 / 512 * 512, off);
            raise(SIGKILL);
        }
        return FileIo::pwrite(fd, buf, n, off);
    }
    int fdatasync(int fd) override { return due(), FileIo::fdatasync(fd); }
    int fsync(int fd) override { return due(), FileIo::fsync(fd); }
    int ftruncate(int fd, off_t n) override { return due(), FileIo::ftruncate(fd, n); }
    int rename(const char* from, const char* to) override {
        return due(), FileIo::rename(from, to);
    }
    int unlink(const char* path) override { return due(), FileIo::unlink(path); }

  private:
    void due() {
        if (++calls_ == at_) raise(SIGKILL);
    }
    long at_, calls_ = 0;
    bool torn_;
};

constexpr int kItems = 24;

class CopyQuoteCrash : public testing::AppTest {
  protected:
    // Quote Q1 and its items, and a copy of the files to start each round from.
    void SetUp() override {
        AppTest::SetUp();
        blankBuffer(FileId::QTN);
        QTN.QTNO = "Q1", QTN.QTNAM = "the original", QTN.CUSNO = "C1";
        store::add(FileId::QTN);
        for (int i = 1; i <= kItems; ++i) {
            blankBuffer(FileId::QUO);
            QUO.QTID = "Q1", QUO.QTITM = static_cast<std::int16_t>(i);
            QUO.QTPRODNO = "P" + std::to_string(i), QUO.QTQTY = i, QUO.QTPRICE = 2.5 * i;
            store::add(FileId::QUO);
        }
        ASSERT_EQ(store::errCode(), 0);
        store::closeAll();
        start_ = dir_ + ".start";
        fs::copy(dir_, start_);
    }
    void TearDown() override {
        AppTest::TearDown();
        fs::remove_all(start_);
    }
    void restart() {
        store::closeAll();
        for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
        for (const auto& e : fs::directory_iterator(start_))
            fs::copy_file(e.path(), dir_ + "/" + e.path().filename().string());
    }
    // Copies Q1 to Q2 in a child killed at its `at`-th call; whether the copy ran to its end.
    bool copyKilledAt(long at, bool torn, std::uint64_t spill) {
        pid_t pid = fork();
        if (pid == 0) {
            KillAt io(at, torn);
            store::setFileIo(&io);
            // (Syncing off: the order of the writes is the same, and the power-loss test of
            // the store looks after what reaches the disk.)
            store::setSync(false);
            store::testing::setBatchSpillBytes(spill);
            std::FILE* null = std::fopen("/dev/null", "w");
            const CopyQuote c{.from = "Q1", .to = "Q2", .name = "", .currentPrices = false};
            _exit(copyQuote(c, null, null));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return false;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        return true;
    }
    std::string start_;
};

TEST_F(CopyQuoteCrash, AKillAtAnyPointLeavesTheWholeCopyOrNone) {
    // The items in memory until the commit, and moved to the journal as they are written.
    for (std::uint64_t spill : {std::uint64_t{0}, std::uint64_t{8192}}) {
        for (bool torn : {false, true}) {
            int before = 0, after = 0;
            for (long at = 1;; ++at) {
                SCOPED_TRACE("killed at call " + std::to_string(at) + (torn ? ", torn" : "") +
                             ", batch memory " + std::to_string(spill));
                restart();
                bool finished = copyKilledAt(at, torn, spill);
                blankBuffer(FileId::QTN);
                QTN.QTNO = "Q2";
                store::getByKey(FileId::QTN);
                bool header = store::errCode() == 0;
                int items = 0;
                store::setKey(FileId::QUO);
                for (store::next(FileId::QUO); store::errCode() == 0; store::next(FileId::QUO))
                    items += QUO.QTID.trimmed() == "Q2";
                EXPECT_EQ(items, header ? kItems : 0) << (header ? "with" : "without") << " header";
                (header ? after : before)++;
                std::string report;
                for (FileId f : {FileId::QUO, FileId::QTN})
                    EXPECT_EQ(store::checkFile(f, report), 0) << report;
                if (finished || HasFailure()) break;
            }
            EXPECT_GT(before, 0);
            EXPECT_GT(after, 1);  // the copy lasts once its commit is on the disk
        }
    }
}

}  // namespace
}  // namespace tv
