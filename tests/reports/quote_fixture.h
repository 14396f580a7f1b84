// A quote on the real store, printed to a capture device with a fixed date: the company,
// customer, quote header and items the quote and estimate tests print.
#pragma once

#include <string>

#include "app_fixture.h"
#include "data/dates.h"
#include "platform/printer/printer.h"
#include "platform/report/report.h"
#include "platform/store/files.h"
#include "printed.h"

namespace tv::testing {

inline std::int32_t december20() {
    return dayNumber(12, 20, 2026);
}

class QuotePrint : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        printer::setDevice(&dev);
        report::setClock(december20);
    }
    void TearDown() override {
        report::setClock(nullptr);
        printer::setDevice(nullptr);
        AppTest::TearDown();
    }

    // Company 1 with its letterhead, its tax rate and its factors.
    static void company(double rate, double ovhd = 0, double prcohd = 0) {
        blankBuffer(FileId::CON);
        CON.NUMBER = "1", CON.NAME = "Tallow & Vine Ltd", CON.ADDR1 = "1 Mill Lane";
        CON.ADDR2 = "Unit 4", CON.CITY = "Dayton, OH 45402", CON.TOP1 = "Estimates free";
        CON.TOP2 = "We are pleased to quote as follows:", CON.TOPSTR = "Dear customer,";
        CON.ITMDSC = "ITEM  DESCRIPTION", CON.MIDSTR = "Prices valid 30 days";
        CON.TAXLIN = "Sales tax", CON.TAXPCNT = rate, CON.BOTSTR = "Thank you";
        CON.BOTTOM = "never printed", CON.OVHD = ovhd, CON.PRCOHD = prcohd;
        store::add(FileId::CON);
    }
    static void customer() {
        blankBuffer(FileId::CUS);
        CUS.CUSNO = "C1", CUS.CUSNAM = "Acme Supply", CUS.CUSADR1 = "12 Harbour Road";
        CUS.CUSADR2 = "Suite 2", CUS.CUSCITY = "Springfield, IL 62701";
        store::add(FileId::CUS);
    }
    static void quote(const char* no, const char* name = "Kitchen refit") {
        blankBuffer(FileId::QTN);
        QTN.QTNO = no, QTN.QTNAM = name, QTN.CUSNO = "C1", QTN.COMPNO = "1";
        QTN.NAMDAT = dayNumber(1, 5, 2026);
        store::add(FileId::QTN);
    }
    static void item(const char* qtid, int itm, double qty, double price, double cost = 0,
                     const char* prod = nullptr) {
        blankBuffer(FileId::QUO);
        QUO.QTID = qtid, QUO.QTITM = static_cast<std::int16_t>(itm);
        QUO.QTPRODNO = "P" + std::to_string(itm);
        QUO.QTPROD = prod ? std::string(prod) : "Product " + std::to_string(itm);
        QUO.QTQTY = qty, QUO.QTUNIT = "EA", QUO.QTCOST = cost, QUO.QTPRICE = price;
        store::add(FileId::QUO);
    }
    // The quote `no` in the buffers, with its customer and company (or blanks), as the
    // selection screens leave them.
    static void choose(const char* no) {
        blankBuffer(FileId::QTN);
        QTN.QTNO = no;
        store::getByKey(FileId::QTN);
        GLO.QUOTENO = QTN.QTNO;
        CUS.CUSNO = QTN.CUSNO;
        store::getByKey(FileId::CUS);
        if (store::errCode() != 0) blankBuffer(FileId::CUS);
        CON.NUMBER = QTN.COMPNO;
        store::getByKey(FileId::CON);
        if (store::errCode() != 0) blankBuffer(FileId::CON);
    }
    // Runs a report procedure; it must be one job of whole 66-line pages.
    std::string print(void (*proc)(), const char* name) {
        const std::size_t before = dev.jobs.size();
        proc();
        EXPECT_EQ(dev.jobs.size(), before + 1);
        if (dev.jobs.size() != before + 1) return {};
        EXPECT_EQ(dev.names.back(), name);
        EXPECT_EQ(dev.linesPerPage.back(), 66);
        EXPECT_EQ(lineFeeds(dev.jobs.back()) % 66, 0);
        return dev.jobs.back();
    }

    printer::CaptureDevice dev;
};

}  // namespace tv::testing
