// The files of the data folder as a hostile or unlucky user leaves them: symbolic links and
// other entries in place of the program's own files, planted even between a check and a
// create.  Whatever is there, nothing is written through it; and a halt says what it knows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/datalock.h"
#include "platform/fatal.h"
#include "platform/store/fileio.h"
#include "platform/store/files.h"
#include "store_fixture.h"

namespace tv::testing {
namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Halted {
    FatalReport report;
};

bool isLink(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

class FolderTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        setFatalReporter([](const FatalReport& r) { throw Halted{r}; });
        char tmpl[] = "/tmp/tvvictimXXXXXX";
        outside_ = mkdtemp(tmpl);
        victim_ = outside_ + "/important.txt";
        std::ofstream(victim_) << "the user's own words\n";
    }
    void TearDown() override {
        store::setFileIo(nullptr);
        setFatalReporter(nullptr);
        StoreTest::TearDown();
        fs::remove_all(outside_);
    }
    // Products 1..n in QTPROD, closed.
    void fill(int n) {
        CREATE(QTP);
        for (int i = 1; i <= n; ++i) addProduct(("P" + std::to_string(i)).c_str(), i);
        store::closeAll();
    }
    void expectVictimUntouched() {
        EXPECT_EQ(slurp(victim_), "the user's own words\n");
        EXPECT_FALSE(fs::exists(outside_ + "/nowhere")) << "a dangling link was followed";
    }
    std::string outside_, victim_;
};

// What the store meets in place of one of its files, planted after the start-up check had
// passed: a link to a file outside, a link to nowhere, a FIFO (never waited on).
enum class Kind { Link, Dangling, Fifo };

// A file the program owns, and what the store does with it.
struct OwnedFile {
    const char* name;
    std::function<void(const std::string& dir)> use;  // runs the operation; may halt (Halted)
};

TEST_F(FolderTest, NoOwnedFileIsOpenedThroughALinkOrAFifo) {
    const std::vector<OwnedFile> files = {
        {"QTPROD.DAT", [](const std::string&) { OPEN(QTP); }},
        {"QTPROD.K01", [](const std::string&) { OPEN(QTP); }},
        {"QTPROD.JNL", [](const std::string&) { OPEN(QTP); }},
        {"QTPROD.K01.NEW",
         [](const std::string&) {
             std::string out;
             store::rebuildFile(FileId::QTP, out);
         }},
        {"QTPROD.DAT.NEW", [](const std::string&) { CREATE(QTP); }},
        {"QTPROD.DRP",
         [](const std::string& dir) {
             // A damaged record: the rebuild keeps what it can read of it in the side file.
             std::fstream data(dir + "/QTPROD.DAT",
                               std::ios::in | std::ios::out | std::ios::binary);
             data.seekp(4096 + 3);
             data.put('\x7f');
             data.close();
             std::string out;
             store::rebuildFile(FileId::QTP, out);
         }},
        {"TALLIVORA.ERR",
         [](const std::string&) {
             FatalReport r;
             r.operation = "ERROR IN ADD";
             r.fileName = "QTPROD.DAT";
             fatalFailure(r);
         }},
        {datalock::kFileName,
         [](const std::string& dir) {
             EXPECT_NE(datalock::take(dir).outcome, datalock::Outcome::Held);
         }},
    };
    for (const OwnedFile& f : files) {
        for (Kind kind : {Kind::Link, Kind::Dangling, Kind::Fifo}) {
            SCOPED_TRACE(std::string(f.name) + " as kind " +
                         std::to_string(static_cast<int>(kind)));
            fill(3);
            const std::string p = file(f.name);
            fs::remove(p);
            if (kind == Kind::Link) fs::create_symlink(victim_, p);
            if (kind == Kind::Dangling) fs::create_symlink(outside_ + "/nowhere", p);
            if (kind == Kind::Fifo) {
                ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
            }
            try {
                f.use(dir_);
            } catch (const Halted&) {
                // A halt is a sound outcome; the files are what matter.
            }
            store::closeAll();
            expectVictimUntouched();
            // A stale ".NEW" of any kind is the store's own to replace; every other entry stays.
            const bool replaced = std::string(f.name).ends_with(".NEW");
            if (!replaced) {
                EXPECT_EQ(isLink(p), kind != Kind::Fifo);
                if (kind == Kind::Fifo) {
                    EXPECT_TRUE(fs::is_fifo(p));
                }
            }
            fs::remove(p);
        }
    }
}

// The backstop behind the start-up check: a link planted in the moment between the removal
// of a stale ".NEW" and its create is not written through, and the old pair stays usable.
TEST_F(FolderTest, ALinkPlantedAtTheNewNameInTheRaceIsNotWrittenThrough) {
    struct PlantAfterUnlink : store::FileIo {
        std::string target;
        int planted = 0;
        int unlink(const char* path) override {
            const int r = FileIo::unlink(path);
            if (std::string(path).ends_with(".NEW") && !planted) {
                fs::create_symlink(target, path);
                planted = 1;
            }
            return r;
        }
    };
    fill(20);
    const std::string key = slurp(file("QTPROD.K01")), data = slurp(file("QTPROD.DAT"));
    for (const char* what : {"rebuild", "create"}) {
        SCOPED_TRACE(what);
        PlantAfterUnlink io;
        io.target = victim_;
        store::setFileIo(&io);
        try {
            if (std::string(what) == "rebuild") {
                std::string out;
                EXPECT_FALSE(store::rebuildFile(FileId::QTP, out)) << out;
            } else {
                CREATE(QTP);
                EXPECT_NE(ERRCODE(), 0);
            }
        } catch (const Halted&) {
        }
        store::setFileIo(nullptr);
        store::closeAll();
        EXPECT_EQ(io.planted, 1);
        expectVictimUntouched();
        EXPECT_FALSE(isLink(file("QTPROD.K01")));
        EXPECT_FALSE(isLink(file("QTPROD.DAT")));
        EXPECT_EQ(slurp(file("QTPROD.K01")), key);
        EXPECT_EQ(slurp(file("QTPROD.DAT")), data);
        for (const char* n : {"QTPROD.K01.NEW", "QTPROD.DAT.NEW"}) fs::remove(file(n));
        OPEN(QTP);
        EXPECT_EQ(ERRCODE(), 0);
        EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), 20);
        store::closeAll();
    }
}

// The start-up refusal: each kind of entry at an owned name is named with its folder, and a
// regular file or no file at all passes.
TEST_F(FolderTest, TheRefusalNamesTheEntryAndWhatItIs) {
    struct Case {
        std::function<void(const std::string&)> make;
        const char* said;  // empty: passes
    };
    const std::vector<Case> cases = {
        {[&](const std::string& p) { fs::create_symlink(victim_, p); }, "is a symbolic link"},
        {[&](const std::string& p) { fs::create_symlink(outside_ + "/nowhere", p); },
         "is a symbolic link"},
        {[](const std::string& p) { fs::create_directory(p); }, "is a directory"},
        {[](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "is a FIFO"},
        {[](const std::string& p) { std::ofstream(p) << "x"; }, ""},
    };
    const std::vector<std::string> names = store::ownedNames();
    EXPECT_EQ(names.size(), 5u * 6 + 4);  // five files of six names each, and four of the folder
    for (const std::string& name : names) {
        for (const Case& c : cases) {
            SCOPED_TRACE(name + " " + c.said);
            const std::string p = file(name.c_str());
            c.make(p);
            std::FILE* err = std::tmpfile();
            const int status = store::refuseForeignEntries(err);
            std::rewind(err);
            char line[4096] = {};
            const bool said = std::fgets(line, sizeof line, err) != nullptr;
            std::fclose(err);
            if (*c.said == 0) {
                EXPECT_EQ(status, 0);
                EXPECT_FALSE(said) << line;
            } else {
                EXPECT_EQ(status, 1);
                EXPECT_NE(std::string(line).find(fs::canonical(dir_).string() + "/" + name + " " +
                                                 c.said),
                          std::string::npos)
                    << line;
            }
            fs::remove(p);
            EXPECT_TRUE(fs::is_empty(dir_)) << "the check made a file";
            expectVictimUntouched();
        }
    }
}

// A lock that cannot be taken at all (here: in a folder that is not there) refuses the start
// with status 4, or starts with a warning under --no-lock.
TEST_F(FolderTest, ALockThatCannotBeTakenIsPassedOverOnlyWhenAsked) {
    const std::string missing = dir_ + "/missing";
    for (bool withoutLock : {false, true}) {
        std::FILE* err = std::tmpfile();
        const int status = datalock::takeOrRefuse(missing, withoutLock, err);
        std::rewind(err);
        char line[4096] = {};
        ASSERT_NE(std::fgets(line, sizeof line, err), nullptr);
        std::fclose(err);
        EXPECT_EQ(status, withoutLock ? 0 : datalock::kLockFailed);
        EXPECT_NE(std::string(line).find("cannot open " + fs::weakly_canonical(missing).string() +
                                         "/TALLIVORA.LCK: No such file or directory"),
                  std::string::npos)
            << line;
        EXPECT_NE(std::string(line).find(withoutLock ? "starting without the lock"
                                                     : "(--no-lock starts anyway)"),
                  std::string::npos)
            << line;
    }
    EXPECT_FALSE(fs::exists(missing));
}

// Fails the writes to one of the files with EIO from a given point on.
class FailWrites : public store::FileIo {
  public:
    FailWrites(const char* tail, int e) : tail_(tail), errno_(e) {}
    int open(const char* path, int flags, mode_t mode) override {
        const int fd = FileIo::open(path, flags, mode);
        if (fd >= 0 && std::string(path).ends_with(tail_)) target_ = fd;
        return fd;
    }
    ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t off) override {
        if (armed && fd == target_) {
            errno = errno_;
            return -1;
        }
        return FileIo::pwrite(fd, buf, n, off);
    }
    bool armed = false;

  private:
    std::string tail_;
    int errno_, target_ = -1;
};

// A write halted after its journal entry was safe says that the change is applied at the next
// start, and it is; one halted before says nothing of the kind.
TEST_F(FolderTest, AHaltAfterTheJournalEntrySaysTheChangeIsAppliedAtTheNextStart) {
    for (const char* failing : {".DAT", ".JNL"}) {
        SCOPED_TRACE(failing);
        fill(5);
        store::setSync(true);  // written in line, after the entry is forced
        FailWrites io(failing, EIO);
        store::setFileIo(&io);
        OPEN(QTP);
        io.armed = true;
        FatalReport halt;
        try {
            addProduct("NEW");
            ADD_FAILURE() << "the write went through";
        } catch (const Halted& h) {
            halt = h.report;
        }
        store::setFileIo(nullptr);
        store::setSync(false);
        const bool journaled = std::string(failing) == ".DAT";
        EXPECT_EQ(halt.appliedAtNextStart, journaled);
        const std::vector<std::string> lines = fatalLines(halt);
        const std::string said = "The change is saved and will be applied at the next start";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), said), journaled ? 1 : 0);
        EXPECT_EQ(lines.back(), "Press any key to continue");
        EXPECT_EQ(halt.osErrno, EIO);

        OPEN(QTP);
        EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), journaled ? 6 : 5);
        std::string out;
        EXPECT_EQ(store::checkFile(FileId::QTP, out), 0) << out;
        store::closeAll();
    }
}

// A data folder that cannot be written: the halt names the OS's reason, not "0".
TEST_F(FolderTest, AnOpenThatIsRefusedNamesTheOsReason) {
    struct ReadOnly : store::FileIo {
        int open(const char* path, int flags, mode_t mode) override {
            if (!(flags & O_DIRECTORY) && (flags & (O_RDWR | O_WRONLY | O_CREAT))) {
                errno = EROFS;
                return -1;
            }
            return FileIo::open(path, flags, mode);
        }
    };
    fill(2);
    ReadOnly io;
    store::setFileIo(&io);
    FatalReport halt;
    try {
        SET(QTP.PRODNDX);  // opens the file first
        ADD_FAILURE() << "the file opened";
    } catch (const Halted& h) {
        halt = h.report;
    }
    std::string out;
    store::checkFile(FileId::QTP, out);
    store::setFileIo(nullptr);
    EXPECT_EQ(halt.code, 5);
    EXPECT_EQ(halt.osErrno, EROFS);
    EXPECT_EQ(fatalLines(halt)[3], "DOS ERROR :30 Read-only file system");
    EXPECT_NE(out.find("QTPROD.DAT: 5 ACCESS DENIED (Read-only file system)"), std::string::npos)
        << out;
}

}  // namespace
}  // namespace tv::testing
