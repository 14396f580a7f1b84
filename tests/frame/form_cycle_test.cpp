// The record form cycle as every record form runs it: the same cases over the four forms.
#include <ostream>
#include <string>

#include "app_fixture.h"
#include "data/dates.h"
#include "frame/procedures.h"
#include "platform/store/files.h"

namespace tv::testing {
namespace {

// A record on file with key value `k` that passes every check of its form.
void seedProduct(const char* k) {
    blankBuffer(FileId::QTP);
    QTP.NUMBER = k, QTP.DESC = "Widget", QTP.PRICE = 2.5;
    store::add(FileId::QTP);
}
void seedCustomer(const char* k) {
    blankBuffer(FileId::CUS);
    CUS.CUSNO = k, CUS.CUSNAM = "Acme", CUS.LABELS = "Y";
    store::add(FileId::CUS);
}
void seedCompany(const char* k) {
    blankBuffer(FileId::CON);
    CON.NUMBER = k, CON.NAME = "Quoting Co";
    store::add(FileId::CON);
}
void seedQuote(const char* k) {
    blankBuffer(FileId::QTN);
    QTN.QTNO = k, QTN.NAMDAT = dayNumber(12, 1, 2026), QTN.QTNAM = "Kitchen", QTN.CUSNO = "C1",
    QTN.COMPNO = "1";
    store::add(FileId::QTN);
}

struct FormCase {
    const char* name;
    void (*form)();
    FileId file;
    void (*seed)(const char*);
    const char* title;   // a text of the window, to find it on the screen
    int keyRow, keyCol;  // the key field, relative to the title
    int msgRow, msgCol;  // the message line, relative to the title
    // Keys after the key value that complete a new record and reach the write field.
    const char* rest;
    int cornerCol;  // the frame's top-left corner, relative to the title (one row above)
    // Colours: title, frame, message line, and the key field while it is worked on.
    std::uint8_t titleAttr, frameAttr, msgAttr, keySelected;
    friend void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }
};

const FormCase kForms[] = {
    {"UPDPROD", UPDPROD, FileId::QTP, seedProduct, "PRODUCT RECORD", 3, -5, 1, -8,
     "{Enter}Widget{Enter}EA{Enter}150{Enter}275{Enter}", -15, 0x4E, 0x40, 0x4B, 0x70},
    {"UPDCUST", UPDCUST, FileId::CUS, seedCustomer, "CUSTOMER RECORD", 3, -5, 1, -8, "{Enter*8}",
     -19, 0x61, 0x60, 0x63, 0x70},
    {"COMPFIL", COMPFIL, FileId::CON, seedCompany, "COMPANY NAME AND QUOTE DESCRIPTIONS", 3, -6, 1,
     3, "{Enter*15}", -22, 0x2E, 0x20, 0x2F, 0x07},
    {"UPDQTNAMS", UPDQTNAMS, FileId::QTN, seedQuote, "QUOTE DESCRIPTION RECORD", 3, 3, 1, -3,
     "{Enter}120126{Enter}Kitchen{Enter}C1{Enter}1{Enter}", -13, 0x1E, 0x13, 0x1B, 0x70},
};

class FormCycle : public AppTest, public ::testing::WithParamInterface<FormCase> {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        // The quote form looks its customer and company up.
        seedCustomer("C1");
        seedCompany("1");
        blankBuffer(FileId::CUS);
        blankBuffer(FileId::CON);
    }
    const FormCase& fc() const { return GetParam(); }
    int records() const {
        return count(fc().file) - (fc().file == FileId::CUS || fc().file == FileId::CON);
    }
    // Makes the record with key `k` the buffer's and the file's current one, as a table does.
    void select(const char* k) {
        blankBuffer(fc().file);
        fc().seed(k);
        store::getByPointer(fc().file, store::pointer(fc().file));
    }
    std::string keyShown(const screen::Shot& s, int width) const {
        auto [r, c] = find(s, fc().title);
        return s.rowText(r + fc().keyRow, c + fc().keyCol, width);
    }
    std::string message(const screen::Shot& s) const {
        auto [r, c] = find(s, fc().title);
        return s.rowText(r + fc().msgRow, c + fc().msgCol, 30);
    }
};

std::string centred30(const std::string& s) {
    const std::size_t left = (30 - s.size()) / 2;
    return std::string(left, ' ') + s + std::string(30 - left - s.size(), ' ');
}

TEST_P(FormCycle, AddsTheTypedRecordWithItsKeyInCapitals) {
    GLO.ACTION = 1;
    auto& hb = run(fc().form, std::string("{Snap}k1") + fc().rest);
    EXPECT_EQ(GLO.ACTION, 0);
    EXPECT_EQ(records(), 1);
    EXPECT_EQ(message(hb.snapshot(0)), centred30("Record will be Added"));
    const std::int32_t written = store::pointer(fc().file);
    blankBuffer(fc().file);
    fc().seed("K1");  // the same key once more
    EXPECT_EQ(store::errCode(), 40);
    EXPECT_GT(written, 0);
}

TEST_P(FormCycle, ScreenColours) {
    GLO.ACTION = 1;
    auto& hb = run(fc().form, "{Snap}{CtrlEsc}");
    const screen::Shot& s = hb.snapshot(0);
    auto [r, c] = find(s, fc().title);
    EXPECT_EQ(s.attrAt(r, c), fc().titleAttr);
    EXPECT_EQ(s.charAt(r - 1, c + fc().cornerCol), 0xC9);
    EXPECT_EQ(s.attrAt(r - 1, c + fc().cornerCol), fc().frameAttr);
    EXPECT_EQ(s.charAt(r, c + fc().cornerCol), 0xBA);
    EXPECT_EQ(s.attrAt(r + fc().msgRow, c + fc().msgCol + 10), fc().msgAttr);
    EXPECT_EQ(s.attrAt(r + fc().keyRow, c + fc().keyCol), fc().keySelected);
}

TEST_P(FormCycle, RefusesTheKeyOfAnotherRecordWhateverItsLetterCase) {
    fc().seed("k1");  // stored in small letters, typed in capitals
    GLO.ACTION = 1;
    blankBuffer(fc().file);
    auto& hb = run(fc().form, "K1{Enter}{Snap}{CtrlEsc}");
    EXPECT_EQ(message(hb.snapshot(0)), centred30("DUPLICATE NOT ALLOWED"));
    EXPECT_EQ(hb.beeps(), 1);
    EXPECT_EQ(GLO.ACTION, 1);
    EXPECT_EQ(records(), 1);
}

TEST_P(FormCycle, BlankKeyBeepsAndKeepsTheUserInTheKeyField) {
    GLO.ACTION = 1;
    auto& hb = run(fc().form, std::string("{Enter}{Snap}k1") + fc().rest);
    EXPECT_EQ(hb.snapshots(), 1u);
    EXPECT_GE(hb.beeps(), 1);
    EXPECT_EQ(GLO.ACTION, 0);  // the key typed next was taken: the user stayed in the field
    EXPECT_EQ(records(), 1);
}

TEST_P(FormCycle, CtrlEscInTheMiddleWritesNothing) {
    GLO.ACTION = 1;
    run(fc().form, "k1{Enter}{CtrlEsc}{Snap}");
    EXPECT_EQ(display().snapshots(), 0u);  // the form was left at once
    EXPECT_EQ(GLO.ACTION, 1);
    EXPECT_EQ(records(), 0);
}

TEST_P(FormCycle, ChangeKeepingTheKeyPassesTheDuplicateCheck) {
    select("K1");
    GLO.ACTION = 2;
    run(fc().form, "{CtrlEnter}");
    EXPECT_EQ(GLO.ACTION, 0);
    EXPECT_EQ(records(), 1);
}

TEST_P(FormCycle, ChangeToTheKeyOfAnotherRecordIsRefused) {
    fc().seed("K1");
    select("K2");
    GLO.ACTION = 2;
    auto& hb = run(fc().form, "K1{Enter}{Snap}{CtrlEsc}");
    EXPECT_EQ(message(hb.snapshot(0)), centred30("DUPLICATE NOT ALLOWED"));
    EXPECT_EQ(GLO.ACTION, 2);
    blankBuffer(fc().file);
    fc().seed("K2");
    EXPECT_EQ(store::errCode(), 40);  // K2 is still on file
}

TEST_P(FormCycle, EscRestoresTheFieldThenBacksOut) {
    select("K1");
    GLO.ACTION = 2;
    auto& hb = run(fc().form, "ZZ{Snap}{Esc}{Snap}{Esc}{Snap}");
    ASSERT_EQ(hb.snapshots(), 2u);  // the second Esc left the form
    EXPECT_EQ(keyShown(hb.snapshot(0), 2), "ZZ");
    EXPECT_EQ(keyShown(hb.snapshot(1), 2), "K1");
    EXPECT_EQ(GLO.ACTION, 2);
}

struct DeleteCase {
    const char* keys;
    bool deleted;
};

TEST_P(FormCycle, DeletionWaitsForEnter) {
    const DeleteCase cases[] = {
        {"{Enter}", true},      // Enter deletes
        {"{Esc}", false},       // Esc leaves without deleting
        {"{Up}{Enter}", true},  // Up asks again
        {"x{CtrlEsc}", false},  // any other key beeps and waits
        {"{CtrlEnter}", true},
    };
    for (const DeleteCase& c : cases) {
        SCOPED_TRACE(c.keys);
        select("K1");
        GLO.ACTION = 3;
        auto& hb = run(fc().form, std::string("{Snap}") + c.keys);
        EXPECT_EQ(message(hb.snapshot(0)), centred30("Press Enter to Delete"));
        EXPECT_EQ(keyShown(hb.snapshot(0), 2), "K1");
        EXPECT_EQ(GLO.ACTION, c.deleted ? 0 : 3);
        EXPECT_EQ(records(), c.deleted ? 0 : 1);
        if (!c.deleted) {
            store::getByKey(fc().file);
            store::del(fc().file);
        }
    }
}

// A write that fails shows the stop box; continuing with Enter leaves the form as if the user
// had left it: GLO.ACTION keeps its value, so the caller does not take the record as written.
TEST_P(FormCycle, FailedWriteIsNotReportedAsWritten) {
    struct {
        int action;
        std::string keys;
    } cases[] = {
        {1, std::string("k1") + fc().rest},
        {2, "{CtrlEnter}"},
        {3, "{Enter}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        if (c.action == 1) {
            blankBuffer(fc().file);
        } else {
            select(c.action == 2 ? "K8" : "K9");
        }
        const int before = records();
        store::testing::failNextWrite(fc().file, 5);
        GLO.ACTION = static_cast<std::int16_t>(c.action);
        auto& hb = run(fc().form, c.keys + "{Snap}{Enter}{Snap}");
        ASSERT_EQ(hb.snapshots(), 1u);  // the form returned after the box
        EXPECT_NE(find(hb.snapshot(0), "Program Stop").first, 0);
        EXPECT_NE(find(hb.snapshot(0), "ACCESS DENIED").first, 0);
        EXPECT_EQ(GLO.ACTION, c.action);
        EXPECT_EQ(records(), before);
    }
}

// A change or deletion refused because another program changed the record since the form
// read it: after the stop box the form shows the record as the file has it and the user
// starts again from it (here the file still has the record as it was, so the typed key is
// gone); the next write goes through.
TEST_P(FormCycle, ARecordChangedElsewhereIsShownAgainAfterTheStopBox) {
    const struct {
        int action;
        const char* key;   // of the record on file
        const char* keys;  // up to the refused write
        const char* message;
    } cases[] = {
        {2, "K8", "K7{CtrlEnter}", "Record will be Changed"},
        {3, "K9", "{Enter}", "Press Enter to Delete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        select(c.key);
        store::testing::failNextWrite(fc().file, 50);
        GLO.ACTION = static_cast<std::int16_t>(c.action);
        auto& hb = run(fc().form, std::string(c.keys) + "{Snap}{Enter}{Snap}{CtrlEnter}");
        ASSERT_EQ(hb.snapshots(), 2u);
        EXPECT_NE(find(hb.snapshot(0), "Program Stop").first, 0);
        EXPECT_NE(find(hb.snapshot(0), "RECORD CHANGED BY ANOTHER USER").first, 0);
        EXPECT_EQ(find(hb.snapshot(1), "Program Stop").first, 0);
        EXPECT_EQ(keyShown(hb.snapshot(1), 2), c.key);
        EXPECT_EQ(message(hb.snapshot(1)), centred30(c.message));
        EXPECT_EQ(GLO.ACTION, 0);
        // The record is there after the change and gone after the deletion; no K7 was written.
        for (const char* k : {c.key, "K7"}) {
            blankBuffer(fc().file);
            fc().seed(k);
            const bool onFile = store::errCode() == 40;
            EXPECT_EQ(onFile, c.action == 2 && std::string(k) == c.key) << k;
            if (!onFile) store::del(fc().file);
        }
    }
}

// When the record cannot be read again (another program deleted it), the form ends as any
// failed write ends it.
TEST_P(FormCycle, ARecordGoneElsewhereEndsTheFormAfterTheStopBox) {
    select("K8");
    GLO.ACTION = 2;
    store::del(fc().file);  // no current record to read again
    store::testing::failNextWrite(fc().file, 50);
    auto& hb = run(fc().form, "{CtrlEnter}{Snap}{Enter}{Snap}");
    ASSERT_EQ(hb.snapshots(), 1u);  // the form returned after the box
    EXPECT_NE(find(hb.snapshot(0), "RECORD CHANGED BY ANOTHER USER").first, 0);
    EXPECT_EQ(GLO.ACTION, 2);
    EXPECT_EQ(records(), 0);
}

std::string formName(const ::testing::TestParamInfo<FormCase>& p) {
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(Forms, FormCycle, ::testing::ValuesIn(kForms), formName);

}  // namespace
}  // namespace tv::testing
