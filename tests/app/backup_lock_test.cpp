// While another program holds the data folder (the interactive program, say), a backup and a
// restore are refused by its lock before anything is read or written.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/backup.h"
#include "backup_fixture.h"
#include "platform/datalock.h"

namespace tv::testing {
namespace {

class BackupLock : public BackupFixture {};

TEST_F(BackupLock, AFolderInUseIsRefusedWithStatus3) {
    fill(5);
    store::closeAll();
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {  // the other program: holds the lock until told to end
        char c = datalock::take(data()).outcome == datalock::Outcome::Held ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    const auto before = namesIn(data());

    std::FILE* err = std::tmpfile();
    EXPECT_EQ(backupData(data(), at("copy.tar.zst"), err), datalock::kInUse);
    EXPECT_EQ(restoreData(at("copy.tar.zst"), data(), err), datalock::kInUse);
    std::rewind(err);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, err), nullptr);
    EXPECT_NE(std::string(line).find(std::to_string(holder)), std::string::npos) << line;
    std::fclose(err);
    EXPECT_FALSE(fs::exists(at("copy.tar.zst")));
    EXPECT_EQ(namesIn(top_), (std::set<std::string>{"data", "empty", "tmp"}));
    EXPECT_EQ(namesIn(data()), before);

    (void)!write(done[1], &c, 1);
    int status = 0;
    waitpid(holder, &status, 0);
}

// Another program's lock on the lock file an earlier run left (flock(1), say, which writes no
// process id): refused all the same, without naming the earlier run's process, which is gone.
TEST_F(BackupLock, AnotherProgramsLockIsRefusedWithoutNamingAGoneProcess) {
    fill(5);
    store::closeAll();
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string lockFile = data() + "/" + datalock::kFileName;
    std::ofstream(lockFile) << gone << "\n";
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
        char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');

    std::FILE* err = std::tmpfile();
    EXPECT_EQ(backupData(data(), at("copy.tar.zst"), err), datalock::kInUse);
    std::rewind(err);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, err), nullptr);
    std::fclose(err);
    EXPECT_NE(std::string(line).find("in use by another tallivora\n"), std::string::npos) << line;
    EXPECT_FALSE(fs::exists(at("copy.tar.zst")));

    (void)!write(done[1], &c, 1);
    waitpid(holder, nullptr, 0);
}

}  // namespace
}  // namespace tv::testing
