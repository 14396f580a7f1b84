// The record-number pass with BUFFER over a file of several windows: the window after the
// current one is read ahead, and every slot is still checked before it is handed out, writes
// made during the pass show, and damage or a cut met part-way is fatal.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/fatal.h"
#include "platform/store/crc.h"
#include "platform/store/engine.h"
#include "platform/store/format.h"
#include "store_fixture.h"

using namespace tv;
using tv::testing::StoreTest;

namespace {

struct Halted {
    int code;
};

// 6,000 products of 70-byte slots: BUFFER(0.25) gives windows of 1,500 slots, four in all.
constexpr int kRecords = 6000;
constexpr std::size_t kSlot = 65 + 5;

std::string name(int i) {
    return "P" + std::to_string(i);
}

class BufferPassTest : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        setFatalReporter([](const FatalReport& r) { throw Halted{r.code}; });
        // Two helper threads read ahead, whatever the machine: the windows they hold at a
        // given step are known.
        threads_ = store::detail::setReadAheadThreads(2);
        CREATE(QTP);
        for (int i = 0; i < kRecords; ++i) addProduct(name(i).c_str(), i);
        store::closeAll();
    }
    void TearDown() override {
        store::detail::setReadAheadThreads(threads_);
        setFatalReporter(nullptr);
        StoreTest::TearDown();
    }
    int threads_ = -1;
    using Seen = std::vector<std::pair<std::string, double>>;
    // NEXT until EOF; `step` runs after each read with the number of records read.
    template <class Step>
    Seen pass(Step step) {
        Seen seen;
        BUFFER(QTP, 0.25);
        SET(QTP);
        while (!EOF_(QTP)) {
            NEXT(QTP);
            EXPECT_EQ(ERRCODE(), 0);
            seen.emplace_back(QTP.NUMBER.trimmed(), QTP.PRICE);
            step(static_cast<int>(seen.size()));
        }
        UNBUFFER(QTP);
        return seen;
    }
    void flipByteOfSlot(std::uint32_t recno, std::size_t at) {
        std::fstream f(file("QTPROD.DAT"), std::ios::in | std::ios::out | std::ios::binary);
        auto off = static_cast<std::streamoff>(4096 + (recno - 1) * kSlot + at);
        char c = 0;
        f.seekg(off);
        f.get(c);
        f.seekp(off);
        f.put(static_cast<char>(c ^ 0x10));
    }
};

}  // namespace

TEST_F(BufferPassTest, WritesBetweenNextsShowInTheWindowsReadAhead) {
    // Each write goes to a record in a later window (being read ahead) or further on in the
    // current one, then the pass goes back to where it was (GET by record number keeps
    // record-number order).
    Seen seen = pass([this](int read) {
        auto touch = [read](std::int32_t recno, auto write) {
            GET(QTP, recno);
            ASSERT_EQ(ERRCODE(), 0);
            write();
            ASSERT_EQ(ERRCODE(), 0);
            GET(QTP, read);
        };
        if (read == 10)  // the second window is read ahead by now
            touch(1600, [] {
                QTP.PRICE = -1;
                PUT(QTP);
            });
        if (read == 20) touch(2500, [] { DELETE(QTP); });
        if (read == 1510) {  // in the second window
            touch(3100, [] {
                QTP.PRICE = -2;
                PUT(QTP);
            });
            touch(1520, [] {
                QTP.PRICE = -5;
                PUT(QTP);
            });
            addProduct("NEW1", -3);  // takes the deleted slot 2500
            addProduct("NEW2", -4);  // appended: the file grows past the last window
            GET(QTP, read);
        }
    });
    Seen want;
    for (int i = 0; i < kRecords; ++i) want.emplace_back(name(i), i);
    want[1519].second = -5;
    want[1599].second = -1;
    want[2499] = {"NEW1", -3};
    want[3099].second = -2;
    want.emplace_back("NEW2", -4);
    EXPECT_EQ(seen, want);
}

TEST_F(BufferPassTest, DamageInALaterWindowIsFatalWhenThePassComesToIt) {
    for (std::size_t at : {std::size_t{0}, std::size_t{30}, kSlot - 1}) {  // status, image, sum
        flipByteOfSlot(4321, at);
        int read = 0, code = 0;
        try {
            pass([&read](int n) { read = n; });
        } catch (const Halted& h) {
            code = h.code;
        }
        EXPECT_EQ(code, 41) << "byte " << at;
        // the whole window holding the slot is checked before any of it is handed out
        EXPECT_EQ(read, 3000) << "byte " << at;
        flipByteOfSlot(4321, at);  // mended
        EXPECT_EQ(pass([](int) {}).size(), static_cast<std::size_t>(kRecords));
    }
}

TEST_F(BufferPassTest, AFileCutDuringThePassIsFatal) {
    // The first three windows are read (or being read) when the file loses its last 1,000
    // slots; the fourth is read after the cut, and comes up short.
    int read = 0, code = 0;
    try {
        pass([&](int n) {
            read = n;
            if (n == 5) {
                ASSERT_EQ(truncate(file("QTPROD.DAT").c_str(), 4096 + 5000 * kSlot), 0);
            }
        });
    } catch (const Halted& h) {
        code = h.code;
    }
    EXPECT_EQ(code, 41);
    EXPECT_EQ(read, 4500);
}

TEST_F(BufferPassTest, DeletedSlotsAtWindowEdgesAndMovesMidPassKeepTheOrder) {
    // Deleted slots where a step through a window meets its end: a run across the first
    // window's end (1,500), the last slot of one window and the first of the next, and the
    // file's last slots, so that EOF turns true inside the last window.
    std::vector<bool> gone(kRecords + 1, false);
    auto drop = [&](int from, int to) {
        for (int r = from; r <= to; ++r) {
            GET(QTP, r);
            ASSERT_EQ(ERRCODE(), 0);
            DELETE(QTP);
            ASSERT_EQ(ERRCODE(), 0);
            gone[r] = true;
        }
    };
    drop(2, 2);
    drop(1495, 1510);
    drop(3000, 3001);
    drop(5990, kRecords);
    store::closeAll();
    auto previousLive = [&](int r) {
        while (gone[--r]) {
        }
        return r;
    };
    // With BUFFER (windows of 1,500 slots) and without (the small window of a plain pass).
    for (bool buffered : {true, false}) {
        std::vector<bool> left = gone;
        std::vector<int> seen;
        if (buffered) BUFFER(QTP, 0.25);
        SET(QTP);
        while (!EOF_(QTP)) {
            NEXT(QTP);
            ASSERT_EQ(ERRCODE(), 0);
            const int r = POINTER(QTP);
            ASSERT_EQ(QTP.NUMBER.trimmed(), name(r - 1)) << r;
            seen.push_back(r);
            if (r == 1511) {  // back over the deleted run and on again
                PREVIOUS(QTP);
                EXPECT_EQ(POINTER(QTP), previousLive(1511));
                NEXT(QTP);
                EXPECT_EQ(POINTER(QTP), 1511);
            }
            if (r == 100) {  // the record after the current one goes while it is at hand
                GET(QTP, 101);
                DELETE(QTP);
                ASSERT_EQ(ERRCODE(), 0);
                left[101] = true;
                GET(QTP, 100);
            }
            if (r == 2999) {  // the current record goes: the pass goes on after it
                DELETE(QTP);
                ASSERT_EQ(ERRCODE(), 0);
                left[2999] = true;
            }
        }
        NEXT(QTP);
        EXPECT_EQ(ERRCODE(), 33);
        if (buffered) UNBUFFER(QTP);
        std::vector<int> want;
        for (int r = 1; r <= kRecords; ++r)
            if (!gone[r] && !(r == 101 && left[101])) want.push_back(r);
        EXPECT_EQ(seen, want) << (buffered ? "BUFFER" : "plain");
        // Put back what the pass deleted, for the next one (an ADD takes the slot deleted
        // last first).
        for (int r : {2999, 101}) {
            addProduct(name(r - 1).c_str(), r - 1);
            ASSERT_EQ(POINTER(QTP), r);
        }
        store::closeAll();
    }
    // An ADD moves the position to the record it adds: here the deleted slot at the file's end,
    // after which EOF holds at once.
    BUFFER(QTP, 0.25);
    SET(QTP);
    NEXT(QTP);
    NEXT(QTP);
    EXPECT_FALSE(EOF_(QTP));
    addProduct("LAST");
    EXPECT_EQ(POINTER(QTP), kRecords);
    EXPECT_TRUE(EOF_(QTP));
    UNBUFFER(QTP);
}

// The window check against a plain checksum of each slot: every length of the tail, every
// lane of four, and each kind of damage.
TEST(CheckSlots, CountsTheSoundSlotsInARow) {
    using store::detail::checkSlots;
    using store::detail::crc32c;
    for (std::size_t n : {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 23, 24, 31, 58, 66, 87, 185, 643}) {
        const std::size_t stride = n + 4 + n % 3;  // slots need not be packed
        for (std::size_t count : {0, 1, 3, 4, 5, 8, 11}) {
            std::vector<std::uint8_t> win(count * stride + 1);
            for (std::size_t j = 0; j < count; ++j) {
                std::uint8_t* s = win.data() + j * stride;
                for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::uint8_t>(j * 31 + i);
                s[0] = j % 3 == 2 ? store::detail::kSlotDeleted : store::detail::kSlotLive;
                std::uint32_t c = crc32c(s, n);
                std::memcpy(s + n, &c, 4);
            }
            EXPECT_EQ(checkSlots(win.data(), stride, n, count), count) << n << " " << count;
            for (std::size_t bad = 0; bad < count; ++bad) {
                std::uint8_t* s = win.data() + bad * stride;
                const std::vector<std::uint8_t> keep(s, s + n + 4);
                // a flipped byte of the status, the image or the checksum, and a status that
                // is neither live nor deleted under a checksum that matches it
                for (std::size_t at : {std::size_t{0}, n / 2, n - 1, n + 3, n + 4}) {
                    if (at <= n + 3) {
                        s[at] ^= 0x40;
                    } else {
                        s[0] = 0;
                        std::uint32_t c = crc32c(s, n);
                        std::memcpy(s + n, &c, 4);
                    }
                    EXPECT_EQ(checkSlots(win.data(), stride, n, count), bad)
                        << "length " << n << ", " << count << " slots, slot " << bad << " case "
                        << at;
                    std::copy(keep.begin(), keep.end(), s);
                }
            }
        }
    }
}
