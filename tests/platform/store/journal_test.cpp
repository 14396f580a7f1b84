// With syncing on the journal has its length ahead of its entries: a forced entry lands in
// place and never changes the file's length, which grows only with a checkpoint's new header.
#include <sys/stat.h>

#include <cerrno>
#include <random>
#include <set>
#include <string>

#include "platform/store/fileio.h"
#include "store_fixture.h"

using namespace tv;
using tv::testing::StoreTest;

namespace {

// Watches the journal's length at each time it is forced to the disk.
struct JournalWatch : store::FileIo {
    int fd = -1;
    bool headerWritten = false;  // a new generation's header since the last forcing
    long long lastLength = -1;   // at the last forcing
    int lengthChangedByAnEntry = 0, forced = 0;
    std::set<long long> lengths;  // at each forcing
    int open(const char* path, int flags, mode_t mode) override {
        int r = FileIo::open(path, flags, mode);
        if (std::string(path).ends_with(".JNL")) fd = r;
        return r;
    }
    ssize_t pwrite(int f, const void* buf, std::size_t n, off_t off) override {
        if (f == fd && off == 0) headerWritten = true;
        return FileIo::pwrite(f, buf, n, off);
    }
    int fdatasync(int f) override {
        int r = FileIo::fdatasync(f);
        if (f == fd) {
            struct stat st {};
            FileIo::fstat(f, &st);
            if (lastLength >= 0 && st.st_size != lastLength && !headerWritten)
                ++lengthChangedByAnEntry;
            lastLength = st.st_size;
            lengths.insert(st.st_size);
            headerWritten = false;
            ++forced;
        }
        return r;
    }
};

}  // namespace

TEST_F(StoreTest, WithSyncingOnAForcedEntryNeverChangesTheJournalsLength) {
    CREATE(QTP);
    store::closeAll();
    JournalWatch watch;
    store::setFileIo(&watch);
    store::setSync(true);
    OPEN(QTP);
    ASSERT_EQ(ERRCODE(), 0);
    // Random keys: each entry carries the shifted part of a leaf, and the journal passes
    // through several lengths.
    std::mt19937 rng(5);
    std::set<std::string> keys;
    while (keys.size() < 2500) keys.insert("K" + std::to_string(rng() % 1000000000));
    for (const std::string& k : keys) {
        addProduct(k.c_str(), 1);
        if (HasFatalFailure()) break;
    }
    store::closeAll();
    store::setFileIo(nullptr);
    EXPECT_EQ(watch.lengthChangedByAnEntry, 0);
    EXPECT_GE(watch.forced, 2500);
    EXPECT_GE(watch.lengths.size(), 2u);  // lengthened at a checkpoint
    const auto length = std::filesystem::file_size(file("QTPROD.JNL"));
    EXPECT_LE(length, 5u << 20);

    // Opened again, it keeps its length and its entries replay as any journal's.
    OPEN(QTP);
    ASSERT_EQ(ERRCODE(), 0);
    EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), static_cast<std::int32_t>(keys.size()));
    addProduct("AFTER", 2);
    EXPECT_EQ(std::filesystem::file_size(file("QTPROD.JNL")), length);
}

// A disk too full for the journal's length ahead fails no write that fits: the journal then
// grows with its entries, as with syncing off.
TEST_F(StoreTest, NoRoomForTheJournalsLengthAheadFailsNoWrite) {
    struct Full : store::FileIo {
        int fd = -1;
        int open(const char* path, int flags, mode_t mode) override {
            int r = FileIo::open(path, flags, mode);
            if (std::string(path).ends_with(".JNL")) fd = r;
            return r;
        }
        ssize_t pwrite(int f, const void* buf, std::size_t n, off_t off) override {
            if (f == fd && off + static_cast<off_t>(n) > (64 << 10)) {
                errno = ENOSPC;
                return -1;
            }
            return FileIo::pwrite(f, buf, n, off);
        }
    } full;
    CREATE(QTP);
    store::closeAll();
    store::setFileIo(&full);
    store::setSync(true);
    OPEN(QTP);
    EXPECT_EQ(ERRCODE(), 0);
    for (int i = 0; i < 20; ++i) addProduct(("P" + std::to_string(i)).c_str(), i);
    store::closeAll();
    store::setFileIo(nullptr);
    OPEN(QTP);
    EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), 20);
}
