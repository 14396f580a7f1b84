// Batches of writes: what reads see inside one, what a commit and an abort leave, a batch
// larger than the cache and larger than the memory it may hold (its pages and slots moved to
// the journal), and a commit that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "platform/store/engine.h"
#include "platform/store/fileio.h"
#include "platform/store/pager.h"
#include "store_fixture.h"

using namespace tv;

namespace {

using Contents = std::map<std::string, double>;  // product number -> price

class StoreBatch : public tv::testing::StoreTest {
  protected:
    // The file in key order, after checking the pair and reopening it.
    Contents onFile(bool reopen = true) {
        if (reopen) {
            store::closeAll();
            std::string report;
            EXPECT_EQ(store::checkFile(FileId::QTP, report), 0) << report;
        }
        Contents c;
        SET(QTP.PRODNDX);
        while (!EOF_(QTP)) {
            NEXT(QTP);
            EXPECT_EQ(ERRCODE(), 0);
            c[QTP.NUMBER.trimmed()] = QTP.PRICE;
        }
        EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), static_cast<std::int32_t>(c.size()));
        return c;
    }
    bool get(const std::string& number) {
        BLANKREC(QTP);
        QTP.NUMBER = number;
        GET(QTP.PRODNDX);
        return ERRCODE() == 0;
    }
    // Products P100000.. in a shuffled order, so that they land all over the tree.
    Contents addShuffled(int from, int count, Contents c = {}) {
        std::vector<int> order;
        for (int i = from; i < from + count; ++i) order.push_back(i);
        std::shuffle(order.begin(), order.end(), std::mt19937(count));
        for (int i : order) {
            std::string n = "P" + std::to_string(100000 + i);
            addProduct(n.c_str(), i);
            c[n] = i;
        }
        return c;
    }
};

TEST_F(StoreBatch, ReadsInABatchSeeItsWritesAndACommitKeepsThemAll) {
    CREATE(QTP);
    addProduct("A", 1);
    addProduct("B", 2);
    store::beginBatch(FileId::QTP);
    addProduct("C", 3);
    ASSERT_TRUE(get("c"));  // a key value ignores letter case
    EXPECT_EQ(QTP.PRICE, 3);
    ASSERT_TRUE(get("B"));
    QTP.PRICE = 20;
    PUT(QTP);
    ASSERT_TRUE(get("A"));
    DELETE(QTP);
    EXPECT_FALSE(get("A"));
    BLANKREC(QTP);
    QTP.NUMBER = "C";
    ADD(QTP);
    EXPECT_EQ(ERRCODE(), 40);  // the batch's own record is a duplicate too
    Contents want{{"B", 20}, {"C", 3}};
    EXPECT_EQ(onFile(false), want);
    Contents byNumber;  // in record-number order too, the added record past the file's end
    SET(QTP);
    while (!EOF_(QTP)) {
        NEXT(QTP);
        ASSERT_EQ(ERRCODE(), 0);
        byNumber[QTP.NUMBER.trimmed()] = QTP.PRICE;
    }
    EXPECT_EQ(byNumber, want);
    EXPECT_TRUE(store::commitBatch(FileId::QTP));
    EXPECT_EQ(ERRCODE(), 0);
    EXPECT_EQ(onFile(), want);
}

// Bounds on what a batch holds in memory: the usual one, and one so small that nearly every
// write moves the batch's pages and slots to the journal, to be read back from there.
const std::uint64_t kSpillBounds[] = {0, 16u << 10};

// A batch far larger than the cache, of adds, changes and deletes, dropped: the file is as
// before, and takes writes again.  The same batch committed holds every write.
TEST_F(StoreBatch, ABatchLargerThanTheCacheAbortsOrCommitsWhole) {
    std::size_t budget = store::detail::setCacheBudget(0);  // each file keeps its floor only
    for (std::uint64_t bound : kSpillBounds) {
        SCOPED_TRACE("held in memory up to " + std::to_string(bound));
        store::testing::setBatchSpillBytes(bound);
        CREATE(QTP);
        Contents before = addShuffled(0, 600);
        for (bool commit : {false, true}) {
            SCOPED_TRACE(commit ? "committed" : "aborted");
            store::beginBatch(FileId::QTP);
            Contents after = addShuffled(600, 8000, before);
            for (int i = 0; i < 8600; i += 7) {
                std::string n = "P" + std::to_string(100000 + i);
                ASSERT_TRUE(get(n)) << n;
                if (i % 2 == 0) {
                    QTP.PRICE = -i;
                    PUT(QTP);
                    after[n] = -i;
                } else {
                    DELETE(QTP);
                    after.erase(n);
                }
                ASSERT_EQ(ERRCODE(), 0);
            }
            Contents passed;  // a buffered pass in record-number order over the batch's slots
            store::buffer(FileId::QTP, 1);
            SET(QTP);
            while (!EOF_(QTP)) {
                NEXT(QTP);
                ASSERT_EQ(ERRCODE(), 0);
                passed[QTP.NUMBER.trimmed()] = QTP.PRICE;
            }
            store::unbuffer(FileId::QTP);
            EXPECT_EQ(passed, after);
            if (commit) {
                EXPECT_TRUE(store::commitBatch(FileId::QTP));
                EXPECT_EQ(onFile(), after);
            } else {
                EXPECT_TRUE(store::abortBatch(FileId::QTP));
                EXPECT_EQ(store::pointer(FileId::QTP), 0);
                EXPECT_EQ(onFile(false), before);
                addProduct("P099999", 5);
                before["P099999"] = 5;
                EXPECT_EQ(onFile(), before);
            }
        }
    }
    store::testing::setBatchSpillBytes(0);
    store::detail::setCacheBudget(budget);
}

// An import-sized batch, many times what it may hold in memory: its writes go to the journal
// as the batch goes on, reads find them there, and the commit keeps them all; dropped, none of
// them comes back, not even at the next open.
TEST_F(StoreBatch, ABatchFarBeyondItsMemoryBoundGoesThroughTheJournal) {
    store::testing::setBatchSpillBytes(256u << 10);
    constexpr int kRows = 200000;
    auto number = [](int i) { return "N" + std::to_string(100000 + i); };
    CREATE(QTP);
    addProduct("A", 1);
    for (bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "aborted");
        store::beginBatch(FileId::QTP);
        for (int i = 0; i < kRows; ++i) {
            BLANKREC(QTP);
            QTP.NUMBER = number(i);
            QTP.PRICE = i;
            ADD(QTP);
            ASSERT_EQ(ERRCODE(), 0) << i;
        }
        struct stat st {};
        ASSERT_EQ(::stat(file("QTPROD.JNL").c_str(), &st), 0);
        EXPECT_GT(st.st_size, 16 << 20);  // the batch is in the journal, not in memory
        // Early rows, long gone from memory, read back by key and by record number and changed.
        for (int i : {0, 1, 4711, kRows / 2}) {
            ASSERT_TRUE(get(number(i))) << i;
            EXPECT_EQ(QTP.PRICE, i);
            std::int32_t at = store::pointer(FileId::QTP);
            GET(QTP, at);
            ASSERT_EQ(ERRCODE(), 0);
            EXPECT_EQ(QTP.NUMBER.trimmed(), number(i));
            QTP.PRICE = -i;
            PUT(QTP);
            ASSERT_EQ(ERRCODE(), 0);
        }
        ASSERT_TRUE(get(number(7)));
        DELETE(QTP);
        EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), kRows);
        if (!commit) {
            EXPECT_TRUE(store::abortBatch(FileId::QTP));
            EXPECT_EQ(onFile(), (Contents{{"A", 1}}));
            continue;
        }
        EXPECT_TRUE(store::commitBatch(FileId::QTP));
        Contents got = onFile();
        EXPECT_EQ(got.size(), kRows);
        EXPECT_EQ(got.count(number(7)), 0u);
        EXPECT_EQ(got[number(4711)], -4711);
        EXPECT_EQ(got[number(4712)], 4712);
        EXPECT_EQ(got[number(kRows - 1)], kRows - 1);
    }
    store::testing::setBatchSpillBytes(0);
}

// With syncing on, the journal a large batch lengthened is cut back to the length it is given
// ahead, not to its header: the writes after the batch land in place at once.
TEST_F(StoreBatch, AJournalCutBackAfterABatchKeepsItsLengthAhead) {
    store::setSync(true);
    store::testing::setBatchSpillBytes(256u << 10);
    CREATE(QTP);
    addProduct("A", 1);
    const auto ahead = std::filesystem::file_size(file("QTPROD.JNL"));
    store::beginBatch(FileId::QTP);
    addShuffled(0, 40000);
    EXPECT_GT(std::filesystem::file_size(file("QTPROD.JNL")), 8u << 20);
    EXPECT_TRUE(store::commitBatch(FileId::QTP));
    EXPECT_EQ(std::filesystem::file_size(file("QTPROD.JNL")), ahead);
    addProduct("B", 2);
    EXPECT_EQ(std::filesystem::file_size(file("QTPROD.JNL")), ahead);
    store::testing::setBatchSpillBytes(0);
    store::setSync(false);
}

// Every write fails for want of space while the batch goes to the journal.
class FullDisk : public store::FileIo {
  public:
    bool full = false;
    ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t off) override {
        if (!full) return FileIo::pwrite(fd, buf, n, off);
        errno = ENOSPC;
        return -1;
    }
};

TEST_F(StoreBatch, ACommitThatCannotBeWrittenLeavesTheFileAsBefore) {
    FullDisk io;
    store::setFileIo(&io);
    for (std::uint64_t bound : kSpillBounds) {
        SCOPED_TRACE("held in memory up to " + std::to_string(bound));
        store::testing::setBatchSpillBytes(bound);
        CREATE(QTP);
        Contents before = addShuffled(0, 300);
        store::beginBatch(FileId::QTP);
        addShuffled(300, 400);
        io.full = true;
        EXPECT_FALSE(store::commitBatch(FileId::QTP));
        EXPECT_EQ(ERRCODE(), 39);
        io.full = false;
        EXPECT_EQ(onFile(false), before);
        EXPECT_EQ(onFile(), before);
    }
    store::testing::setBatchSpillBytes(0);
    store::setFileIo(nullptr);
}

}  // namespace
