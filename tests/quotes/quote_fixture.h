// Set-up shared by the quote tests: a customer, a company, products and quote headers on file,
// and items written straight to the item file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "data/dates.h"
#include "platform/store/files.h"

namespace tv::testing {

class QuoteTest : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        blankBuffer(FileId::CUS);
        CUS.CUSNO = "C1", CUS.CUSNAM = "Acme Builders", CUS.LABELS = "Y";
        store::add(FileId::CUS);
        blankBuffer(FileId::CON);
        CON.NUMBER = "1", CON.NAME = "Quoting Co";
        store::add(FileId::CON);
        product("P1", "Widget", "EA", 1.236, 2.499);
        product("P2", "Gadget", "BOX", 1.10, 1.98);
        header("Q1", "Kitchen");
        header("Q2", "Garage");
        for (FileId f : {FileId::QTP, FileId::QUO, FileId::CUS, FileId::CON}) blankBuffer(f);
        select("Q1");
    }

    static void product(const char* no, const char* desc, const char* unit, double cost,
                        double price) {
        blankBuffer(FileId::QTP);
        QTP.NUMBER = no, QTP.DESC = desc, QTP.UNIT = unit, QTP.COST = cost, QTP.PRICE = price;
        store::add(FileId::QTP);
    }
    static void header(const char* no, const char* name) {
        blankBuffer(FileId::QTN);
        QTN.QTNO = no, QTN.NAMDAT = dayNumber(12, 1, 2026), QTN.QTNAM = name, QTN.CUSNO = "C1",
        QTN.COMPNO = "1";
        store::add(FileId::QTN);
    }
    // The quote header `no` into the QTN buffer, as the selection window leaves it.
    static void select(const char* no) {
        QTN.QTNO = no;
        store::getByKey(FileId::QTN);
    }
    // Writes an item; returns its record number.
    static std::int32_t item(const char* quote, int no, double qty = 1, double price = 2,
                             double cost = 1, const char* desc = "Thing") {
        blankBuffer(FileId::QUO);
        QUO.QTID = quote, QUO.QTITM = static_cast<std::int16_t>(no), QUO.QTPRODNO = "P1";
        QUO.QTPROD = desc, QUO.QTQTY = qty, QUO.QTUNIT = "EA", QUO.QTCOST = cost;
        QUO.QTPRICE = price;
        store::add(FileId::QUO);
        EXPECT_EQ(store::errCode(), 0);
        const std::int32_t recno = store::pointer(FileId::QUO);
        blankBuffer(FileId::QUO);
        return recno;
    }
    // Reads item `no` of `quote` from file into QUO.
    static bool read(const char* quote, int no) {
        QUO.QTID = quote, QUO.QTITM = static_cast<std::int16_t>(no);
        store::getByKey(FileId::QUO);
        return store::errCode() == 0;
    }
    // The items of a quote on file in key order: their item numbers.
    static std::vector<int> items(const char* quote) {
        std::vector<int> out;
        store::setKey(FileId::QUO);
        while (!store::eof(FileId::QUO)) {
            store::next(FileId::QUO);
            if (QUO.QTID == quote) out.push_back(QUO.QTITM);
        }
        return out;
    }
};

}  // namespace tv::testing
