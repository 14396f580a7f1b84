// The files a run makes: never one already there or reached through a symbolic link, tracked
// while they exist; and the names a run leaves: long PDF names, incomplete runs, destinations
// that are the user's own symbolic links.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include "platform/cleanup.h"
#include "platform/printer/destinations.h"
#include "platform/printer/sink.h"
#include "printer_fixture.h"

namespace tv::printer {
namespace {

using namespace test;
namespace fs = std::filesystem;

// A folder with one entry of each kind someone else might have put where a run makes a file,
// and the file a symbolic link points at.
struct HostileFolder {
    TempDir dir, outside;
    int fd = -1;
    const std::vector<std::string> names = {"to-file", "dangling", "folder", "fifo", "regular"};
    HostileFolder() {
        std::ofstream(outside / "victim") << "the user's own";
        fs::create_symlink(outside / "victim", dir / "to-file");
        fs::create_symlink(outside / "made-through-link", dir / "dangling");
        fs::create_directory(dir / "folder");
        ::mkfifo((dir / "fifo").c_str(), 0644);
        std::ofstream(dir / "regular") << "someone else's";
        fd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~HostileFolder() { ::close(fd); }
    // Nothing was changed: the victim, the regular file, and nothing made through the link.
    void expectUntouched() const {
        EXPECT_EQ(readFile(outside / "victim"), "the user's own");
        EXPECT_EQ(readFile(dir / "regular"), "someone else's");
        EXPECT_FALSE(fs::exists(outside / "made-through-link"));
        EXPECT_TRUE(fs::is_symlink(dir / "to-file"));
        EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    }
};

TEST(NewFile, NeverOpensANameAlreadyThereOfAnyKind) {
    HostileFolder h;
    for (const std::string& name : h.names) {
        NewFile f;
        int err = 0;
        EXPECT_FALSE(f.create(h.fd, h.dir.path, name, err)) << name;
        EXPECT_EQ(err, EEXIST) << name;
        EXPECT_FALSE(f.made());
    }
    h.expectUntouched();
}

TEST(NewFile, IsTrackedWhileItExistsAndRemovedUnlessPutInPlace) {
    TempDir dir;
    const int fd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int before = cleanup::tracked();
    int err = 0;
    {
        NewFile f;
        ASSERT_TRUE(f.create(fd, dir.path, "a.part", err)) << err;
        EXPECT_EQ(cleanup::tracked(), before + 1);
        EXPECT_EQ(f.path(), dir / "a.part");
    }
    EXPECT_EQ(cleanup::tracked(), before);
    EXPECT_TRUE(listDir(dir.path).empty());
    {
        NewFile f;
        ASSERT_TRUE(f.create(fd, dir.path, "b.part", err));
        ASSERT_TRUE(f.putInPlace("b", false, err)) << err;
        EXPECT_EQ(cleanup::tracked(), before);
    }
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"b"});
    // A termination signal's clean-up removes what is tracked.
    NewFile f;
    ASSERT_TRUE(f.createTemporary(dir.path, "t-XXXXXX", err));
    EXPECT_EQ(f.name().substr(0, 2), "t-");
    cleanup::removeAll();
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"b"});
    ::close(fd);
}

TEST(NewFile, PutInPlaceNeverLandsOnAFileThroughALink) {
    HostileFolder h;
    for (const std::string& name : h.names) {
        NewFile f;
        int err = 0;
        ASSERT_TRUE(f.create(h.fd, h.dir.path, "new.part", err));
        EXPECT_FALSE(f.putInPlace(name, false, err)) << name;  // a spool file's final name
        EXPECT_EQ(err, EEXIST) << name;
    }
    h.expectUntouched();
    EXPECT_FALSE(fs::exists(h.dir / "new.part"));  // each given up and removed
    // Replacing (a PDF written anew) replaces a link itself, never what it points at.
    NewFile f;
    int err = 0;
    ASSERT_TRUE(f.create(h.fd, h.dir.path, "new.part", err));
    ASSERT_TRUE(f.putInPlace("to-file", true, err));
    EXPECT_FALSE(fs::is_symlink(h.dir / "to-file"));
    EXPECT_EQ(readFile(h.outside / "victim"), "the user's own");
}

TEST(IncompleteName, TheMarkGoesBeforeTheExtensionWithinTheFolderLimit) {
    struct Case {
        std::string name;
        std::size_t max;
        std::string want;
    } cases[] = {
        {"000003-PRICLIST-20261220-093512.txt", 255,
         "000003-PRICLIST-20261220-093512-INCOMPLETE.txt"},
        {"q1.pdf", 255, "q1-INCOMPLETE.pdf"},
        {"noext", 255, "noext-INCOMPLETE"},
        {".pdf", 255, ".pdf-INCOMPLETE"},
        {"abcdef.pdf", 20, "abcde-INCOMPLETE.pdf"},
        {"\xC3\xA9\xC3\xA9.pdf", 18, "\xC3\xA9-INCOMPLETE.pdf"},  // never half a character
    };
    for (const Case& c : cases) EXPECT_EQ(incompleteName(c.name, c.max), c.want) << c.name;
}

// Two runs through the job functions; the first one leaves its PDF.
void runTwice(Device& d) {
    setDevice(&d);
    for (const char* text : {"FIRST", "SECOND"}) {
        beginJob("PRICLIST", 66);
        EXPECT_EQ(write(page({text})), 0);
        endJob();
    }
    setDevice(nullptr);
}

TEST(PdfFile, ANameAsLongAsTheFolderTakesWorks) {
    TempDir dir;
    const std::string name = std::string(NAME_MAX - 4, 'n') + ".pdf";
    std::string error;
    auto d = openDestination(dir / name, dir.path, Paper::Letter, error);
    ASSERT_TRUE(d) << error;
    runTwice(*d);
    EXPECT_EQ(listDir(dir.path), std::vector<std::string>{name});
    EXPECT_EQ(pdfLines(dir / name, 1), std::vector<std::string>{"SECOND"});
    // One byte more is refused as the destination is opened.
    EXPECT_FALSE(openDestination(dir / ("n" + name), dir.path, Paper::Letter, error));
    EXPECT_NE(error.find("too long"), std::string::npos) << error;
}

TEST(Destinations, TheUsersOwnLinksToAFolderOrAPdfAreFollowed) {
    TempDir dir;
    fs::create_directory(dir / "real-spool");
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real-spool", dir / "spool");
    fs::create_symlink(dir / "real/out.pdf", dir / "out.pdf");  // not there yet
    std::string error;
    auto spool = openDestination(dir / "spool", dir.path, Paper::Letter, error);
    ASSERT_TRUE(spool) << error;
    runTwice(*spool);
    EXPECT_EQ(listDir(dir / "real-spool").size(), 4u);
    auto pdf = openDestination(dir / "out.pdf", dir.path, Paper::Letter, error);
    ASSERT_TRUE(pdf) << error;
    runTwice(*pdf);
    EXPECT_TRUE(fs::is_symlink(dir / "out.pdf"));
    EXPECT_EQ(pdfLines(dir / "real/out.pdf", 1), std::vector<std::string>{"SECOND"});
    EXPECT_EQ(listDir(dir / "real"), std::vector<std::string>{"out.pdf"});

    // The data folder's print/ may be a link too.
    TempDir data;
    fs::create_directory_symlink(dir / "real-spool", data / "print");
    auto byDefault = openDestination("", data.path, Paper::Letter, error);
    ASSERT_TRUE(byDefault) << error;
    runTwice(*byDefault);
    EXPECT_EQ(listDir(dir / "real-spool").size(), 8u);
}

TEST(Destinations, APathIsShownWithItsControlsAsQuestionMarks) {
    TempDir dir;
    std::string error;
    EXPECT_FALSE(openDestination(dir / "no\x1b[2Jsuch/out.txt", dir.path, Paper::Letter, error));
    EXPECT_EQ(error.find('\x1b'), std::string::npos) << error;
    EXPECT_NE(error.find("no?[2Jsuch"), std::string::npos) << error;
}

}  // namespace
}  // namespace tv::printer
