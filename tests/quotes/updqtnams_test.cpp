// The quote header form: its checks, its customer and company lookups through the tables, and
// the deletion of a quote's items with its header.
#include <string>
#include <utility>
#include <vector>

#include "../platform/pgstore/pg_server.h"
#include "app_fixture.h"
#include "data/dates.h"
#include "frame/procedures.h"
#include "platform/store/files.h"

namespace tv::testing {
namespace {

class QuoteForm : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        for (const char* c : {"C1", "C3"}) {
            blankBuffer(FileId::CUS);
            CUS.CUSNO = c, CUS.LABELS = "Y";
            store::add(FileId::CUS);
        }
        for (const char* c : {"1", "3"}) {
            blankBuffer(FileId::CON);
            CON.NUMBER = c;
            store::add(FileId::CON);
        }
        blankBuffer(FileId::CUS);
        blankBuffer(FileId::CON);
    }
    screen::HeadlessBackend& add(const std::string& keys) {
        blankBuffer(FileId::QTN);
        GLO.ACTION = 1;
        return run(UPDQTNAMS, keys);
    }
    bool read(const char* qtno) {
        QTN.QTNO = qtno;
        store::getByKey(FileId::QTN);
        return store::errCode() == 0;
    }
};

TEST_F(QuoteForm, StoresTheHeaderWithNumbersInCapitals) {
    add("q1{Enter}120126{Enter}Kitchen{Enter}c1{Enter}3{Enter}");
    ASSERT_EQ(GLO.ACTION, 0);
    ASSERT_TRUE(read("Q1"));
    EXPECT_EQ(QTN.QTNO.trimmed(), "Q1");
    EXPECT_EQ(QTN.NAMDAT, dayNumber(12, 1, 2026));
    EXPECT_EQ(QTN.QTNAM.trimmed(), "Kitchen");
    EXPECT_EQ(QTN.CUSNO.trimmed(), "C1");
    EXPECT_EQ(QTN.COMPNO.trimmed(), "3");
}

TEST_F(QuoteForm, ZeroDateAndBlankDescriptionAreRefused) {
    const struct {
        const char* name;
        const char* keys;
        int beeps;
    } cases[] = {
        {"zero date", "Q1{Enter}{Enter}120126{Enter}Kitchen{Enter}C1{Enter}1{Enter}", 1},
        {"blank description", "Q1{Enter}120126{Enter}{Enter}Kitchen{Enter}C1{Enter}1{Enter}", 1},
        // Ctrl-Enter stops at the date, then at the description.
        {"Ctrl-Enter", "Q1{CtrlEnter}120126{CtrlEnter}Kitchen{Enter}C1{Enter}1{Enter}", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& hb = add(c.keys);
        EXPECT_EQ(hb.beeps(), c.beeps);
        ASSERT_EQ(GLO.ACTION, 0);
        ASSERT_TRUE(read("Q1"));
        EXPECT_EQ(QTN.NAMDAT, dayNumber(12, 1, 2026));
        EXPECT_EQ(QTN.QTNAM.trimmed(), "Kitchen");
        store::del(FileId::QTN);
    }
}

// Ctrl-Enter on a date that is not a valid one keeps the user in the date: the change is not
// written with the old date.
TEST_F(QuoteForm, CtrlEnterOnAnInvalidDateIsRefused) {
    add("Q1{Enter}120126{Enter}Kitchen{Enter}C1{Enter}1{Enter}");
    ASSERT_TRUE(read("Q1"));
    GLO.ACTION = 2;
    auto& hb = run(UPDQTNAMS, "{Enter}1330{CtrlEnter}{CtrlEsc}");
    EXPECT_EQ(hb.beeps(), 1);
    EXPECT_EQ(GLO.ACTION, 2);
    GLO.ACTION = 2;
    run(UPDQTNAMS, "{Enter}1330{CtrlEnter}{CtrlHome}030427{CtrlEnter}");
    EXPECT_EQ(GLO.ACTION, 0);
    ASSERT_TRUE(read("Q1"));
    EXPECT_EQ(QTN.NAMDAT, dayNumber(3, 4, 2027));
}

// A number that is not on file opens the table positioned at the first key after it; Enter
// there picks the highlighted record.
TEST_F(QuoteForm, NumbersNotOnFileArePickedFromTheTables) {
    // (A character typed right after Enter in a table would be taken for the locator.)
    auto& hb =
        add("Q1{Enter}120126{Enter}Kitchen{Enter}C2{Enter}{Snap}{Enter}{CtrlHome}2{Enter}{Snap}{"
            "Enter}");
    ASSERT_EQ(hb.snapshots(), 2u);
    EXPECT_NE(find(hb.snapshot(0), "CUSTOMER NAMES").first, 0);
    EXPECT_NE(find(hb.snapshot(1), "COMPANY NAMES").first, 0);
    ASSERT_EQ(GLO.ACTION, 0);
    ASSERT_TRUE(read("Q1"));
    EXPECT_EQ(QTN.CUSNO.trimmed(), "C3");
    EXPECT_EQ(QTN.COMPNO.trimmed(), "3");
}

TEST_F(QuoteForm, LeavingTheTableWithoutAPickReturnsToTheField) {
    // Esc leaves the customer table; the user is back on the customer number.
    add("Q1{Enter}120126{Enter}Kitchen{Enter}C2{Enter}{Esc}{CtrlHome}C1{Enter}1{Enter}");
    ASSERT_EQ(GLO.ACTION, 0);
    ASSERT_TRUE(read("Q1"));
    EXPECT_EQ(QTN.CUSNO.trimmed(), "C1");
    EXPECT_EQ(count(FileId::CUS), 2);
}

// A table left without a pick during a Ctrl-Enter pass ends the pass at its field, exactly as
// after Enter: nothing is written, and the next Ctrl-Enter goes on from there.
TEST_F(QuoteForm, CtrlEnterStopsAtAnUnpickedNumber) {
    const struct {
        const char* name;
        const char* upTo;  // the keys up to the unknown number, ended by Enter or Ctrl-Enter
        const char* label;
        const char* mended;              // typed over it afterwards, ended by Ctrl-Enter
        const char *customer, *company;  // then written
    } cases[] = {
        {"customer", "Q1{Enter}120126{Enter}Kitchen{Enter}C2", "Customer No.", "C3{Enter}1", "C3",
         "1"},
        {"company", "Q1{Enter}120126{Enter}Kitchen{Enter}C1{Enter}9", "Company No.", "3", "C1",
         "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string upTo = c.upTo;
        auto& byEnter = add(upTo + "{Enter}{Esc}{Snap}{CtrlEsc}");
        ASSERT_EQ(byEnter.snapshots(), 1u);
        const screen::Shot afterEnter = byEnter.snapshot(0);
        auto& hb = add(upTo + "{CtrlEnter}{Esc}{Snap}{CtrlEsc}");
        ASSERT_EQ(hb.snapshots(), 1u);
        const screen::Shot& s = hb.snapshot(0);
        EXPECT_EQ(count(FileId::QTN), 0);
        EXPECT_EQ(GLO.ACTION, 1);
        // On the field, as Enter leaves it: the same screen, the cursor at the same place.
        const auto [row, col] = find(s, c.label);
        EXPECT_EQ(s.cursorRow, row);
        EXPECT_EQ(s.cursorCol, col + 13);
        EXPECT_EQ(s.text(), afterEnter.text());
        EXPECT_EQ(s.cursorCol, afterEnter.cursorCol);
        EXPECT_EQ(s.cursorRow, afterEnter.cursorRow);
        EXPECT_EQ(find(s, "COMPANY NAMES").first, 0);

        add(upTo + "{CtrlEnter}{Esc}{CtrlHome}" + c.mended + "{CtrlEnter}");
        EXPECT_EQ(GLO.ACTION, 0);
        ASSERT_TRUE(read("Q1"));
        EXPECT_EQ(QTN.CUSNO.trimmed(), c.customer);
        EXPECT_EQ(QTN.COMPNO.trimmed(), c.company);
        store::del(FileId::QTN);
    }
}

class QuoteDeletion : public QuoteForm {
  protected:
    void SetUp() override {
        QuoteForm::SetUp();
        const std::pair<const char*, int> items[] = {{"A", 1}, {"A", 2}, {"B", 1}, {"B", 2},
                                                     {"B", 3}, {"C", 1}, {"C", 2}};
        for (auto [q, n] : items) {
            blankBuffer(FileId::QUO);
            QUO.QTID = q, QUO.QTITM = static_cast<std::int16_t>(n);
            store::add(FileId::QUO);
        }
        for (const char* q : {"A", "B", "C", "D"}) {
            blankBuffer(FileId::QTN);
            QTN.QTNO = q, QTN.NAMDAT = dayNumber(12, 1, 2026), QTN.QTNAM = "Quote";
            store::add(FileId::QTN);
        }
    }
    // The items on file in key order, as "A1 A2 ...".
    static std::string items() {
        std::string out;
        store::setKey(FileId::QUO);
        while (!store::eof(FileId::QUO)) {
            store::next(FileId::QUO);
            out += (out.empty() ? "" : " ") + QUO.QTID.trimmed() + std::to_string(QUO.QTITM);
        }
        return out;
    }
    void remove(const char* qtno, const char* keys) {
        ASSERT_TRUE(read(qtno));
        GLO.ACTION = 3;
        run(UPDQTNAMS, keys);
    }
};

TEST_F(QuoteDeletion, DeletingAQuoteRemovesExactlyItsItems) {
    remove("B", "{Enter}");
    EXPECT_EQ(GLO.ACTION, 0);
    EXPECT_EQ(items(), "A1 A2 C1 C2");
    EXPECT_FALSE(read("B"));
    EXPECT_TRUE(read("A"));
    EXPECT_TRUE(read("C"));
}

// An item whose quote number is stored in small letters has the quote's key but is not the
// quote's item; first in key order, it does not end the pass before the quote's own items.
TEST_F(QuoteDeletion, AnItemNumberedInSmallLettersDoesNotEndThePass) {
    blankBuffer(FileId::QUO);
    QUO.QTID = "b", QUO.QTITM = 0;
    store::add(FileId::QUO);
    remove("B", "{Enter}");
    EXPECT_EQ(items(), "A1 A2 b0 C1 C2");
}

// The quote's run of keys starts at its lowest possible item number, and numbers that sort
// just beside the quote's are other quotes.
TEST_F(QuoteDeletion, EveryItemNumberGoesAndTheNeighboursStay) {
    const std::pair<const char*, int> odd[] = {
        {"B", -32768}, {"B", -1}, {"B", 0}, {"B", 32767}, {"B\x01", 1}, {"B!", 1}, {"BA", 1},
    };
    for (auto [q, n] : odd) {
        blankBuffer(FileId::QUO);
        QUO.QTID = q, QUO.QTITM = static_cast<std::int16_t>(n);
        store::add(FileId::QUO);
    }
    remove("B", "{Enter}");
    EXPECT_EQ(items(),
              "A1 A2 B\x01"
              "1 B!1 BA1 C1 C2");
}

TEST_F(QuoteDeletion, FirstAndLastQuotesAndAQuoteWithoutItems) {
    remove("A", "{Enter}");
    EXPECT_EQ(items(), "B1 B2 B3 C1 C2");
    remove("C", "{Enter}");
    EXPECT_EQ(items(), "B1 B2 B3");
    remove("D", "{Enter}");
    EXPECT_EQ(items(), "B1 B2 B3");
    EXPECT_FALSE(read("D"));
    EXPECT_EQ(count(FileId::QTN), 1);
}

TEST_F(QuoteDeletion, EscOrUpAtTheConfirmationDeletesNothing) {
    remove("B", "{Esc}");
    EXPECT_EQ(GLO.ACTION, 3);
    remove("B", "{Up}{CtrlEsc}");
    EXPECT_EQ(GLO.ACTION, 3);
    EXPECT_EQ(items(), "A1 A2 B1 B2 B3 C1 C2");
    EXPECT_EQ(count(FileId::QTN), 4);
}

// Another program changes or deletes the header while its deletion form is open: the header's
// deletion is refused, and the quote's items stay with it.
TEST_F(QuoteDeletion, AHeaderChangedElsewhereKeepsItsItems) {
    if (!onDatabase()) GTEST_SKIP() << "one program at a time on a data folder";
    TV_NEED_PG_SERVER(server);
    const std::string db = PgServer::dbName(server->programDatabase());
    const struct {
        const char* name;
        const char* behind;
    } cases[] = {
        {"changed",
         "UPDATE tallivora.qtnams SET qtnam = 'Elsewhere', "
         "row_version = row_version + 1 WHERE rtrim(qtno) = 'B'"},
        {"deleted",
         "WITH d AS (DELETE FROM tallivora.qtnams WHERE rtrim(qtno) = 'B' RETURNING 1) "
         "UPDATE tallivora.counts SET records = records - (SELECT count(*) FROM d) "
         "WHERE file_name = 'qtnams'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(read("B"));
        server->exec(db, c.behind);
        GLO.ACTION = 3;
        auto& hb = run(UPDQTNAMS, "{Enter}{Snap}{Enter}{Esc}");
        ASSERT_EQ(hb.snapshots(), 1u);
        EXPECT_NE(find(hb.snapshot(0), "RECORD CHANGED BY ANOTHER USER").first, 0)
            << hb.snapshot(0).text();
        EXPECT_EQ(items(), "A1 A2 B1 B2 B3 C1 C2");
    }
    EXPECT_FALSE(read("B"));
}

// Another program changes the header after the form has read it again, while its items are
// being deleted (a trigger on the item table stands in for it): the header's deletion is
// refused, and the items' deletions go with it.
TEST_F(QuoteDeletion, AHeaderChangedWhileItsItemsGoKeepsThem) {
    if (!onDatabase()) GTEST_SKIP() << "one program at a time on a data folder";
    TV_NEED_PG_SERVER(server);
    const std::string db = PgServer::dbName(server->programDatabase());
    server->exec(db,
                 "CREATE FUNCTION tallivora.behind() RETURNS trigger LANGUAGE plpgsql AS $$ "
                 "BEGIN UPDATE tallivora.qtnams SET row_version = row_version + 1 "
                 "WHERE rtrim(qtno) = 'B'; RETURN NULL; END $$; "
                 "CREATE TRIGGER behind AFTER DELETE ON tallivora.quotes "
                 "FOR EACH STATEMENT EXECUTE FUNCTION tallivora.behind()");
    ASSERT_TRUE(read("B"));
    GLO.ACTION = 3;
    auto& hb = run(UPDQTNAMS, "{Enter}{Snap}{Enter}{Esc}");
    server->exec(db, "DROP TRIGGER behind ON tallivora.quotes; DROP FUNCTION tallivora.behind()");
    ASSERT_EQ(hb.snapshots(), 1u);
    EXPECT_NE(find(hb.snapshot(0), "RECORD CHANGED BY ANOTHER USER").first, 0)
        << hb.snapshot(0).text();
    EXPECT_EQ(items(), "A1 A2 B1 B2 B3 C1 C2");
    EXPECT_TRUE(read("B"));
    EXPECT_EQ(count(FileId::QUO), 7);
}

}  // namespace
}  // namespace tv::testing
