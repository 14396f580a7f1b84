// Random operations on the product file, compared with a model that states the sequence rules
// by positions in a sorted list.
#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../pgstore/pg_server.h"
#include "platform/pgstore/pgstore.h"
#include "platform/store/backend.h"
#include "store_fixture.h"

using namespace tv;
using tv::testing::StoreTest;

namespace {

// Cut or padded to 15 characters and upper-cased, so "p12" and "P12" are one key and collide as
// duplicates.
std::string keyOf(const std::string& number) {
    std::string k = number;
    k.resize(15, ' ');
    for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return k;
}

// The position is kept as a value, a key or a record number, not as an index, so adding or
// deleting other records does not disturb it. Each question about it is answered by looking the
// value up again in a freshly built sequence.
struct Model {
    struct Rec {
        std::string number;
        double price;
        std::int32_t recno;
    };
    std::map<std::string, Rec> recs;  // by key value
    bool recordOrder = false;
    // All has no place yet: next is the first record and previous the last. Start lies before the
    // first record, Gap between records at the position value, and At on a record that must exist.
    enum Kind { All, Start, Gap, At } kind = All;
    std::string posKey;  // key order
    std::int32_t posRecno = 0;
    // Set by SET and cleared by a move; while it holds, bof() is false if there are records, even
    // when nothing precedes the position.
    bool setFresh = false;
    // Record number of the current record, 0 for none. It is separate from the position: SKIP and
    // SET move the position and leave this alone.
    std::int32_t current = 0;

    // The map already iterates in key order, so only record order needs a sort. The pointers lead
    // into the map and hold until their record is erased.
    std::vector<const Rec*> seq() const {
        std::vector<const Rec*> v;
        for (auto& [k, r] : recs) v.push_back(&r);
        if (recordOrder)
            std::sort(v.begin(), v.end(), [](auto a, auto b) { return a->recno < b->recno; });
        return v;
    }
    bool before(const Rec* r) const {  // r lies before the position value
        return recordOrder ? r->recno < posRecno : keyOf(r->number) < posKey;
    }
    bool atPos(const Rec* r) const {
        return recordOrder ? r->recno == posRecno : keyOf(r->number) == posKey;
    }
    // Index of the first record not before the position value, or the size if there is none. A
    // record equal to the value counts as after the gap.
    int lowerBound(const std::vector<const Rec*>& s) const {
        int i = 0;
        while (i < static_cast<int>(s.size()) && before(s[i])) ++i;
        return i;
    }
    // Reaching the end means that the model itself lost a record it stood on, so the test fails
    // there.
    int atIndex(const std::vector<const Rec*>& s) const {
        for (int i = 0; i < static_cast<int>(s.size()); ++i)
            if (atPos(s[i])) return i;
        ADD_FAILURE() << "position lost";
        return 0;
    }
    // May return the size of the sequence, which callers read as end of file; prevIndex() likewise
    // returns -1 for the beginning.
    int nextIndex(const std::vector<const Rec*>& s) const {
        switch (kind) {
            case All:
            case Start:
                return 0;
            case Gap:
                return lowerBound(s);
            case At:
                return atIndex(s) + 1;
        }
        return 0;
    }
    int prevIndex(const std::vector<const Rec*>& s) const {
        switch (kind) {
            case All:
                return static_cast<int>(s.size()) - 1;
            case Start:
                return -1;
            case Gap:
                return lowerBound(s) - 1;
            case At:
                return atIndex(s) - 1;
        }
        return -1;
    }
    void moveTo(const Rec* r) {
        kind = At;
        posKey = keyOf(r->number);
        posRecno = r->recno;
        setFresh = false;
    }
    void toStart() {
        kind = Start;
        setFresh = false;
    }
    // Forward stops on the last record: of 5 records, from index 1, skip(2) lands on 3 and
    // skip(10) on 4. Backward past the first goes to Start: from index 3, skip(-2) has p = 2 and t
    // = 1. A count of 0 changes nothing.
    void skip(int n) {
        auto s = seq();
        int count = static_cast<int>(s.size());
        if (n > 0) {
            int i = nextIndex(s);
            if (i >= count) return;
            moveTo(s[std::min(i + n - 1, count - 1)]);
        } else if (n < 0) {
            int t;
            // With no place yet, the count runs back from the last record: of 5 records, skip(-1)
            // lands on index 3, whereas a PREVIOUS would give index 4.
            if (kind == All) {
                if (count == 0) return;
                t = count - 1 + n;
            } else {
                int p = prevIndex(s);
                if (p < 0) return toStart();
                t = p + n + 1;
            }
            if (t < 0) return toStart();
            moveTo(s[t]);
        }
    }
    bool eof(const std::vector<const Rec*>& s) const {
        return nextIndex(s) >= static_cast<int>(s.size());
    }
    bool bof(const std::vector<const Rec*>& s) const {
        if (setFresh && !recs.empty()) return false;
        return prevIndex(s) < 0;
    }
    const Rec* byRecno(std::int32_t r) const {
        for (auto& [k, x] : recs)
            if (x.recno == r) return &x;
        return nullptr;
    }
};

// An ASSERT here leaves only this helper, not the test that called it.
void expectBuffer(const Model::Rec* r) {
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(QTP.NUMBER.trimmed(), r->number);
    EXPECT_EQ(QTP.PRICE, r->price);
}

// The same operations on the data folder and on a database.
class BothStores : public StoreTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        if (!GetParam()) return;
        TV_NEED_PG_SERVER(server);
        std::string why;
        auto b = pgstore::connect(server->createDatabase(), why);
        ASSERT_TRUE(b) << why;
        store::useBackend(std::move(b));
    }
    // Runs for both parameters, and also when SetUp() stopped at a failed assertion.
    void TearDown() override {
        store::useBackend(nullptr);
        StoreTest::TearDown();
    }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Store, BothStores, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Database" : "Files"; });

// Each pass does one random operation on the store and on the model, then compares the ends, the
// count and the current record. The seed is fixed, so a failure comes back at the same operation
// number.
TEST_P(BothStores, RandomOperationsMatchTheModel) {
    CREATE(QTP);
    Model m;
    std::mt19937 rng(12345);
    auto rnd = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Each operation is a round trip or more to a database server: a shorter run there, over
    // fewer keys, that still grows and shrinks the file.
    const bool onServer = GetParam();
    int keySpace = onServer ? 600 : 2500;
    // A third of the numbers start with a small letter, which changes the stored text but not the
    // key.
    auto randomNumber = [&]() {
        std::string s = "P" + std::to_string(rnd(keySpace));
        if (rnd(3) == 0) s[0] = 'p';
        return s;
    };
    // Raised for every write attempted, so no two records share a price and a stale buffer shows
    // up in expectBuffer().
    double priceSeq = 0;
    const int kOps = onServer ? 8000 : 32000;
    for (int op = 0; op < kOps; ++op) {
        // Grow, shrink to nearly nothing, grow again: leaves split, empty and leave the tree.
        int phase = (op / (kOps / 4)) % 2;
        // Out of 100, ADD gets 30 and DELETE 8 in a growing phase, against 5 and 35 in a shrinking
        // one. A draw of 98 or 99 does nothing but the closing comparisons.
        int r = rnd(100);
        SCOPED_TRACE("op " + std::to_string(op));
        if (r < (phase == 0 ? 30 : 5)) {  // ADD
            std::string n = randomNumber();
            BLANKREC(QTP);
            QTP.NUMBER = n;
            QTP.PRICE = ++priceSeq;
            ADD(QTP);
            auto k = keyOf(n);
            // A refused duplicate leaves the model's records, position and current record as they
            // were.
            if (m.recs.count(k)) {
                ASSERT_EQ(ERRCODE(), 40);
            } else {
                ASSERT_EQ(ERRCODE(), 0);
                std::int32_t p = POINTER(QTP);
                // The store chooses the record number and the model adopts it, requiring only that
                // no live record has it.
                ASSERT_EQ(m.byRecno(p), nullptr);
                m.recs[k] = {n, priceSeq, p};
                m.current = p;
                m.moveTo(&m.recs[k]);
            }
        } else if (r < (phase == 0 ? 38 : 40)) {  // DELETE the current record
            DELETE(QTP);
            if (m.current == 0) {
                ASSERT_EQ(ERRCODE(), 33);
            } else {
                ASSERT_EQ(ERRCODE(), 0);
                const Model::Rec* c = m.byRecno(m.current);
                // Copied out before the erase, which destroys the record c points to.
                std::string k = keyOf(c->number);
                std::int32_t rn = c->recno;
                m.recs.erase(k);
                // The position stays where the record was: after deleting B from A, B, C,
                // lowerBound() gives C for next and the index before it gives A.
                m.kind = Model::Gap;
                m.posKey = k;
                m.posRecno = rn;
                m.setFresh = false;
                m.current = 0;
            }
        } else if (r < 46) {  // PUT, sometimes with a new key
            if (m.current == 0) {
                PUT(QTP);
                ASSERT_EQ(ERRCODE(), 33);
                continue;
            }
            // The position may have moved away from the current record, so it is read again to
            // fill the buffer and bring the position back to it.
            GET(QTP, m.current);
            ASSERT_EQ(ERRCODE(), 0);
            const Model::Rec* c = m.byRecno(m.current);
            std::string n = rnd(2) ? randomNumber() : c->number;
            QTP.NUMBER = n;
            QTP.PRICE = ++priceSeq;
            PUT(QTP);
            auto k = keyOf(n);
            auto oldKey = keyOf(c->number);
            // Changing only the case, as from "P7" to "p7", keeps the key and is no duplicate of
            // itself.
            if (k != oldKey && m.recs.count(k)) {
                ASSERT_EQ(ERRCODE(), 40);
                m.moveTo(c);  // the GET above
            } else {
                ASSERT_EQ(ERRCODE(), 0);
                // Built before the erase, after which c no longer points to a record. A changed
                // key keeps its record number.
                Model::Rec nr{n, priceSeq, m.current};
                m.recs.erase(oldKey);
                m.recs[k] = nr;
                m.moveTo(&m.recs[k]);
            }
        } else if (r < 52) {  // SET, with or without a start, or on the file
            int how = rnd(3);
            m.recordOrder = how == 2;
            m.setFresh = true;
            if (how == 0) {
                SET(QTP.PRODNDX);
                m.kind = Model::All;
            } else if (how == 1) {
                QTP.NUMBER = randomNumber();
                SET(QTP.PRODNDX, QTP.PRODNDX);
                // As a Gap, a record whose key equals the start value is the one NEXT returns, not
                // the one after it. posRecno is left alone, since key order never reads it.
                m.kind = Model::Gap;
                m.posKey = keyOf(QTP.NUMBER.trimmed());
            } else {
                SET(QTP);
                m.kind = Model::All;
            }
        } else if (r < 72) {  // NEXT
            auto s = m.seq();
            int i = m.nextIndex(s);
            NEXT(QTP);
            // At the end NEXT fails, and both the position and the current record stay as they
            // were.
            if (i >= static_cast<int>(s.size())) {
                ASSERT_EQ(ERRCODE(), 33);
            } else {
                ASSERT_EQ(ERRCODE(), 0);
                expectBuffer(s[i]);
                m.current = s[i]->recno;
                m.moveTo(s[i]);
            }
        } else if (r < 80) {  // PREVIOUS
            auto s = m.seq();
            int i = m.prevIndex(s);
            PREVIOUS(QTP);
            if (i < 0) {
                ASSERT_EQ(ERRCODE(), 33);
            } else {
                ASSERT_EQ(ERRCODE(), 0);
                expectBuffer(s[i]);
                m.current = s[i]->recno;
                m.moveTo(s[i]);
            }
        } else if (r < 88) {  // SKIP
            // From -20 to 20, with 0 included.
            int n = rnd(41) - 20;
            SKIP(QTP, n);
            m.skip(n);
        } else if (r < 94) {  // GET by key
            std::string n = randomNumber();
            BLANKREC(QTP);
            QTP.NUMBER = n;
            GET(QTP.PRODNDX);
            auto it = m.recs.find(keyOf(n));
            if (it == m.recs.end()) {
                ASSERT_EQ(ERRCODE(), 35);
                // A failed lookup leaves the number asked for in the buffer, and the position does
                // not move.
                ASSERT_EQ(QTP.NUMBER.trimmed(), n);
            } else {
                ASSERT_EQ(ERRCODE(), 0);
                expectBuffer(&it->second);
                m.current = it->second.recno;
                m.moveTo(&it->second);
            }
        } else if (r < 97) {  // GET by record number
            // Runs from 0 to the count plus 4, so it also tries 0 and numbers that no live record
            // has.
            std::int32_t rn = rnd(static_cast<int>(m.recs.size()) + 5);
            GET(QTP, rn);
            const Model::Rec* x = m.byRecno(rn);
            if (!x) {
                ASSERT_EQ(ERRCODE(), 35);
            } else {
                ASSERT_EQ(ERRCODE(), 0);
                expectBuffer(x);
                m.current = rn;
                m.moveTo(x);
            }
        } else if (r < 98) {  // close and reopen: the position is lost, the records stay
            store::closeAll();
            SET(QTP.PRODNDX);
            m.recordOrder = false;
            m.kind = Model::All;
            m.setFresh = true;
            // With no current record, a DELETE or PUT that follows must fail with 33.
            m.current = 0;
        }
        auto s = m.seq();
        ASSERT_EQ(EOF_(QTP), m.eof(s));
        ASSERT_EQ(BOF_(QTP), m.bof(s));
        ASSERT_EQ(KEYCOUNT(QTP.PRODNDX), static_cast<std::int32_t>(m.recs.size()));
        // Without a current record the model makes no claim about POINTER.
        if (m.current != 0) {
            ASSERT_EQ(POINTER(QTP), m.current);
        }
    }
    // A full pass in each order at the end.
    std::vector<std::string> got, want;
    SET(QTP.PRODNDX);
    while (!EOF_(QTP)) {
        NEXT(QTP);
        got.push_back(QTP.NUMBER.trimmed());
    }
    // Compares the numbers as they were written, so a wrong case shows as well as a wrong order or
    // a missing record.
    for (auto& [k, x] : m.recs) want.push_back(x.number);
    EXPECT_EQ(got, want);
}
