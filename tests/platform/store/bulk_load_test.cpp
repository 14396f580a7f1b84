// Bulk loads: records in any order give the pair that ADDs would (checked clean, every record
// read back by key and in key order, the tree usable for further writes), in one run or in
// several merged; a load that fails, on a repeated key or a write fault, leaves the file as it
// was and no new files behind; a file that holds records is not loaded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/store/fileio.h"
#include "store_fixture.h"

using namespace tv;
namespace fs = std::filesystem;

namespace {

using Contents = std::map<std::string, double>;  // product number -> price

class StoreLoad : public tv::testing::StoreTest {
  protected:
    void TearDown() override {
        store::testing::setLoadRunBytes(0);
        StoreTest::TearDown();
    }
    // The file checked, reopened, and read in key order; every record found by key too.
    Contents onFile() {
        store::closeAll();
        std::string report;
        EXPECT_EQ(store::checkFile(FileId::QTP, report), 0) << report;
        Contents c;
        SET(QTP.PRODNDX);
        while (!EOF_(QTP)) {
            NEXT(QTP);
            EXPECT_EQ(ERRCODE(), 0);
            c[QTP.NUMBER.trimmed()] = QTP.PRICE;
        }
        EXPECT_EQ(KEYCOUNT(QTP.PRODNDX), static_cast<std::int32_t>(c.size()));
        for (const auto& [number, price] : c) {
            BLANKREC(QTP);
            QTP.NUMBER = number;
            GET(QTP.PRODNDX);
            EXPECT_EQ(ERRCODE(), 0) << number;
            EXPECT_EQ(QTP.PRICE, price) << number;
        }
        return c;
    }
    // Loads products numbered from `numbers` (price = the number), returning what they hold.
    Contents load(const std::vector<int>& numbers) {
        Contents c;
        EXPECT_TRUE(store::beginLoad(FileId::QTP)) << ERRTEXT();
        for (int i : numbers) {
            BLANKREC(QTP);
            QTP.NUMBER = "P" + std::to_string(100000 + i);
            QTP.DESC = "product " + std::to_string(i);
            QTP.PRICE = i;
            store::loadRecord(FileId::QTP);
            EXPECT_EQ(ERRCODE(), 0);
            c[QTP.NUMBER.trimmed()] = i;
        }
        return c;
    }
    void fresh() {
        store::closeAll();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        store::setDirectory(dir_);
    }
    std::vector<std::string> newFiles() const {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().extension() == ".NEW") found.push_back(e.path().filename().string());
        return found;
    }
};

std::vector<int> numbers(int count, const std::string& order) {
    std::vector<int> v(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) v[static_cast<std::size_t>(i)] = i;
    if (order == "descending") std::reverse(v.begin(), v.end());
    if (order == "shuffled") std::shuffle(v.begin(), v.end(), std::mt19937(count));
    // Runs that each follow the one before: the key file is written as they come.
    if (order == "ascending runs") std::sort(v.begin(), v.end());
    return v;
}

TEST_F(StoreLoad, RecordsInAnyOrderMakeTheSamePairAsAdds) {
    struct Case {
        const char* order;
        int count;
        std::size_t runBytes;  // 0: the usual bound, one run here
    };
    // 9,000 products take three levels of the tree; 2 KiB runs hold about 20 records.
    const Case cases[] = {{"ascending", 300, 0},         {"shuffled", 300, 0},
                          {"descending", 300, 2048},     {"shuffled", 9000, 2048},
                          {"ascending runs", 500, 2048}, {"shuffled", 1, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.order) + " " + std::to_string(k.count));
        fresh();
        store::testing::setLoadRunBytes(k.runBytes);
        Contents want = load(numbers(k.count, k.order));
        ASSERT_TRUE(store::commitLoad(FileId::QTP)) << ERRTEXT();
        EXPECT_EQ(onFile(), want);
        EXPECT_TRUE(newFiles().empty());
        // The loaded tree takes further writes like any other.
        addProduct("A1", 1);
        want["A1"] = 1;
        BLANKREC(QTP);
        QTP.NUMBER = "P100000";
        GET(QTP.PRODNDX);
        DELETE(QTP);
        EXPECT_EQ(ERRCODE(), 0);
        want.erase("P100000");
        EXPECT_EQ(onFile(), want);
    }
}

TEST_F(StoreLoad, AnEmptyLoadMakesAnEmptyFileAndAFileWithRecordsIsNotLoaded) {
    ASSERT_TRUE(store::beginLoad(FileId::QTP));
    ASSERT_TRUE(store::commitLoad(FileId::QTP));
    EXPECT_TRUE(onFile().empty());
    addProduct("A1", 1);
    EXPECT_FALSE(store::beginLoad(FileId::QTP));
    EXPECT_EQ(ERRCODE(), 0);
    EXPECT_EQ(onFile(), (Contents{{"A1", 1}}));
    // Emptied again, it is loaded anew.
    BLANKREC(QTP);
    QTP.NUMBER = "A1";
    GET(QTP.PRODNDX);
    DELETE(QTP);
    Contents want = load(numbers(50, "shuffled"));
    ASSERT_TRUE(store::commitLoad(FileId::QTP));
    EXPECT_EQ(onFile(), want);
}

// Fails the writes to the new files once `after` of them went through.
class FailNewWrites : public store::FileIo {
  public:
    explicit FailNewWrites(int after) : after_(after) {}
    ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t off) override {
        char link[64], path[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t len = readlink(link, path, sizeof path - 1);
        const bool isNew =
            len > 4 && std::string(path, static_cast<std::size_t>(len)).ends_with(".NEW");
        if (isNew && after_-- <= 0) {
            errno = ENOSPC;
            return -1;
        }
        return FileIo::pwrite(fd, buf, n, off);
    }

  private:
    int after_;
};

TEST_F(StoreLoad, AFailedLoadLeavesTheFileAsItWas) {
    struct Case {
        const char* what;
        bool fileThere;
        int writesBeforeFault;  // -1: none fails; the load repeats a key instead
        std::size_t runBytes;
        int code;
    };
    const Case cases[] = {
        {"a key repeated within a run", true, -1, 0, 40},
        {"a key repeated across runs", false, -1, 2048, 40},
        {"the disk full at the first write", true, 0, 2048, 39},
        {"the disk full part-way", false, 2, 2048, 39},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fresh();
        if (k.fileThere) {
            CREATE(QTP);
            ASSERT_EQ(ERRCODE(), 0);
        }
        store::testing::setLoadRunBytes(k.runBytes);
        FailNewWrites io(k.writesBeforeFault < 0 ? 1 << 30 : k.writesBeforeFault);
        store::FileIo* was = store::setFileIo(&io);
        std::vector<int> rows = numbers(200, "shuffled");
        if (k.writesBeforeFault < 0) rows.push_back(k.runBytes == 0 ? rows[3] : rows[150]);
        load(rows);
        bool committed = store::commitLoad(FileId::QTP);
        const int code = ERRCODE();
        if (!committed) store::abortLoad(FileId::QTP);
        store::setFileIo(was);
        EXPECT_FALSE(committed);
        EXPECT_EQ(code, k.code);
        EXPECT_TRUE(newFiles().empty());
        store::closeAll();
        OPEN(QTP);
        if (k.fileThere) {
            EXPECT_EQ(ERRCODE(), 0);
            EXPECT_TRUE(onFile().empty());
        } else {
            EXPECT_EQ(ERRCODE(), 2);
        }
    }
}

}  // namespace
