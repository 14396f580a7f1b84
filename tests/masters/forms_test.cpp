// What the product, customer and company forms check and store beyond the common cycle.
#include <string>

#include "app_fixture.h"
#include "frame/procedures.h"
#include "platform/store/files.h"

namespace tv::testing {
namespace {

class ProductForm : public AppTest {
  protected:
    // The form of a new product with the given keys.
    screen::HeadlessBackend& add(const std::string& keys) {
        blankBuffer(FileId::QTP);
        GLO.ACTION = 1;
        return run(UPDPROD, keys);
    }
    // The product with this number as it is on file.
    bool read(const char* number) {
        QTP.NUMBER = number;
        store::getByKey(FileId::QTP);
        return store::errCode() == 0;
    }
};

TEST_F(ProductForm, StoresWhatWasTyped) {
    add("p-1{Enter}  Widget{Enter}EA{Enter}150{Enter}275{Enter}");
    ASSERT_EQ(GLO.ACTION, 0);
    ASSERT_TRUE(read("P-1"));
    EXPECT_EQ(QTP.DESC.trimmed(), "Widget");  // leading blanks removed
    EXPECT_EQ(QTP.UNIT.trimmed(), "EA");
    EXPECT_EQ(QTP.COST, 150);
    EXPECT_EQ(QTP.PRICE, 275);
}

// Each case is refused once (one beep, the user back in the checked field) and then written
// with what was typed after the refusal.
TEST_F(ProductForm, ChecksKeepTheUserInTheFieldUntilFixed) {
    const struct {
        const char* name;
        const char* keys;
        const char* desc;
        double price;
        int beeps;
    } cases[] = {
        {"blank description", "P1{Enter}{Enter}Desc{Enter}{Enter}{Enter}5{Enter}", "Desc", 5, 1},
        {"zero price, zero cost accepted", "P1{Enter}D{Enter}{Enter}{Enter}{Enter}7{Enter}", "D", 7,
         1},
        // Ctrl-Enter runs the remaining checks: the blank description stops it at field 3,
        // the zero price at field 6, and with all passing the record is written at once.
        {"Ctrl-Enter", "P1{CtrlEnter}D{CtrlEnter}9{CtrlEnter}", "D", 9, 2},
        // Up discards what was typed in the field.
        {"Up", "P1{Enter}Junk{Up}{Enter}{CtrlHome}Desc{Enter}{Enter}{Enter}3{Enter}", "Desc", 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& hb = add(c.keys);
        EXPECT_EQ(hb.beeps(), c.beeps);
        EXPECT_EQ(GLO.ACTION, 0);
        ASSERT_TRUE(read("P1"));
        EXPECT_EQ(QTP.DESC.trimmed(), c.desc);
        EXPECT_EQ(QTP.PRICE, c.price);
        EXPECT_EQ(QTP.COST, 0);
        store::del(FileId::QTP);
    }
}

TEST_F(ProductForm, UpDiscardsTheTypedText) {
    auto& hb = add("P1{Enter}Junk{Up}{Enter}{Snap}{CtrlEsc}");
    auto [r, c] = find(hb.snapshot(0), "Desc");
    EXPECT_EQ(hb.snapshot(0).rowText(r, c + 7, 30), std::string(30, ' '));
    EXPECT_EQ(count(FileId::QTP), 0);
}

class CustomerForm : public AppTest {
  protected:
    screen::HeadlessBackend& add(const std::string& keys) {
        blankBuffer(FileId::CUS);
        GLO.ACTION = 1;
        return run(UPDCUST, keys);
    }
};

TEST_F(CustomerForm, LabelsChoiceMustBeMade) {
    const struct {
        const char* keys;  // on the Labels field
        const char* labels;
        int beeps;
    } cases[] = {
        {"{Enter}", "Y", 0},   // a new customer starts on Y
        {"n{Enter}", "N", 0},  // a letter moves to its item
        {"{Right}{Enter}", "N", 0},
        {"{Right}{Left}{Enter}", "Y", 0},
        {"{Down}{Enter}", "Y", 1},  // leaving without a choice: back with a beep
        {"{Tab}{Tab}{Enter}", "Y", 1},
        {"{Up}{Enter}{Enter}", "Y", 0},  // Up goes back to the contact, Enter returns
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        auto& hb = add(std::string("C2{Enter*7}") + c.keys);
        EXPECT_EQ(hb.beeps(), c.beeps);
        ASSERT_EQ(GLO.ACTION, 0);
        EXPECT_EQ(CUS.LABELS.trimmed(), c.labels);
        store::del(FileId::CUS);
    }
}

TEST_F(CustomerForm, TelephoneIsStoredAsItsDigits) {
    auto& hb = add("C2{Enter*5}5551234567{Enter}{Enter}{Enter}{Snap}");
    ASSERT_EQ(GLO.ACTION, 0);
    EXPECT_EQ(CUS.CUSPHON.value, 5551234567);
    CUS.CUSPHON.value = 1234567;
    store::put(FileId::CUS);
    GLO.ACTION = 2;
    auto& again = run(UPDCUST, "{Snap}{CtrlEsc}");
    auto [r, c] = find(again.snapshot(0), "Phone");
    EXPECT_EQ(again.snapshot(0).rowText(r, c + 11, 13), "(000)123-4567");
    (void)hb;
}

class CompanyForm : public AppTest {};

TEST_F(CompanyForm, KeepsLeadingBlanksAndTheFieldsNotOnTheForm) {
    CON.NUMBER = "1", CON.BOTTOM = "kept as it is";
    store::add(FileId::CON);
    GLO.ACTION = 2;
    run(COMPFIL, "{Enter*6}   Indented{CtrlEnter}");
    ASSERT_EQ(GLO.ACTION, 0);
    blankBuffer(FileId::CON);
    CON.NUMBER = "1";
    store::getByKey(FileId::CON);
    EXPECT_EQ(CON.TOP2.trimmed(), "   Indented");
    EXPECT_EQ(CON.BOTTOM.trimmed(), "kept as it is");
}

TEST_F(CompanyForm, RatesThatDoNotFitShowAsterisks) {
    CON.NUMBER = "1", CON.TAXPCNT = 1.5, CON.OVHD = 12, CON.PRCOHD = 1.25;
    store::add(FileId::CON);
    GLO.ACTION = 2;
    auto& hb = run(COMPFIL, "{Snap}{CtrlEsc}");
    const screen::Shot& s = hb.snapshot(0);
    auto [r, c] = find(s, "Percent:");
    EXPECT_EQ(s.rowText(r, c + 9, 5), "*****");
    auto [fr, fc] = find(s, "Factor on Cost:");
    EXPECT_EQ(s.rowText(fr, fc + 18, 6), "******");
    EXPECT_EQ(s.rowText(fr + 1, fc + 18, 6), "1.2500");
}

}  // namespace
}  // namespace tv::testing
