// The files a run leaves half-made are removed however the run ends.
#include "platform/cleanup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class CleanupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tv_cleanup_" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string make(const std::string& name) {
        const fs::path p = dir_ / name;
        std::ofstream(p) << "half";
        return p.string();
    }
    fs::path dir_;
};

TEST_F(CleanupTest, RemovesWhatIsTrackedAndKeepsWhatWasPutInPlace) {
    const std::string kept = make("kept.pdf.part"), gone = make("gone.pdf.part");
    {
        tv::cleanup::Tracked k(kept);
        tv::cleanup::Tracked g(gone);
        k.release();  // put in place by its owner
        EXPECT_EQ(tv::cleanup::tracked(), 1);
        tv::cleanup::removeAll();
    }
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_EQ(tv::cleanup::tracked(), 0);
}

// A folder made for files of the run (tracked before them) goes once they are gone, but not
// while it holds something else.
TEST_F(CleanupTest, RemovesATrackedFolderAfterItsFiles) {
    const fs::path folder = dir_ / "check", other = dir_ / "other";
    fs::create_directory(folder);
    fs::create_directory(other);
    tv::cleanup::track(folder.string());
    tv::cleanup::track(other.string());
    tv::cleanup::track(make("check/QTPROD.DAT"));
    make("other/not-ours");
    tv::cleanup::removeAll();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(other / "not-ours"));
    EXPECT_EQ(tv::cleanup::tracked(), 0);
}

TEST_F(CleanupTest, SlotsRunOutWithoutHarmAndAreReused) {
    std::vector<int> handles;
    for (int i = 0; i < tv::cleanup::kSlots; ++i) handles.push_back(tv::cleanup::track(make("f")));
    EXPECT_EQ(tv::cleanup::track(make("one-too-many")), 0);
    EXPECT_EQ(tv::cleanup::track(std::string(5000, 'x')), 0);  // longer than a path may be
    for (int h : handles) tv::cleanup::untrack(h);
    EXPECT_EQ(tv::cleanup::tracked(), 0);
    EXPECT_NE(tv::cleanup::track(make("again")), 0);
    tv::cleanup::removeAll();
}

// A termination signal in a mode without a screen removes the files and ends the process as
// the signal would.
TEST_F(CleanupTest, EndSignalRemovesTheFilesAndEndsAsTheSignal) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        const std::string part = make("report.txt.part");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            tv::cleanup::installSignalHandlers();
            tv::cleanup::track(part);
            raise(sig);
            _exit(0);  // not reached
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << sig;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_FALSE(fs::exists(part)) << sig;
    }
}

}  // namespace
