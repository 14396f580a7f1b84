// PRCOSEST chooses the quote whose cost estimate prints; COSTESTM prints it: per item the unit
// cost and price with their extensions, then the cost and price totals, the direct costs, the
// company's factors on costs and on prices and the net, every amount as printed.  An amount
// that shows asterisks makes every amount computed from it show asterisks (the slots read it
// back as no number).
//
// Typeset (--typeset), the same run also fills the estimate's document from the same values,
// the figures as the slots show them, for a PDF destination to draw in place of the characters.
#include "data/records.h"
#include "frame/lookup.h"
#include "frame/procedures.h"
#include "frame/quote_items.h"
#include "platform/picture/picture.h"
#include "platform/printer/document.h"
#include "platform/report/run.h"
#include "platform/store/files.h"
#include "reports/quote_choice.h"
#include "reports/typeset.h"

namespace tv {

namespace {

using namespace report;

std::string equals78() {
    return std::string(78, '=');
}

Computed g_date{pic::kDate8};
Computed g_customerNo{10};
Computed g_costExtension{pic::kNumber13};
Computed g_priceExtension{pic::kNumber13};
Computed g_costTotal{pic::kNumber14};
Computed g_priceTotal{pic::kNumber14};
Computed g_directCosts{pic::kNumber14};
Computed g_costFactorAmount{pic::kNumber14};
Computed g_priceFactorAmount{pic::kNumber14};
Computed g_net{pic::kNumber14};

Report g_estimate{
    "COSTESTM", 54,
    Group{line(0), line(0),
          line(78)
              .text(1, "CO#")
              .field(5, 2, QTN.COMPNO)
              .text(26, "* * *  COST ESTIMATE  * * *")
              .slot(71, g_date),
          line(0),
          line(68)
              .text(1, "QUOTE:")
              .field(8, 10, QTN.QTNO)
              .text(49, "CUSTOMER:")
              .slot(59, g_customerNo),
          line(78).field(1, 30, QTN.QTNAM).field(49, 30, CUS.CUSNAM), line(78).text(1, equals78()),
          line(78)
              .text(1, "ITEM")
              .text(7, "PRODUCT")
              .text(32, "COST")
              .text(41, "EXTENSION")
              .text(60, "PRICE")
              .text(70, "EXTENSION"),
          line(55).text(7, "DESCRIPTION").text(42, "QUANTITY").text(52, "UNIT"),
          line(78).text(1, equals78())},
    Group{line(0), line(0)}};

const Group kItem{line(79)
                      .field(2, QUO.QTITM, pic::kNumber3)
                      .field(7, 15, QUO.QTPRODNO)
                      .field(27, QUO.QTCOST, pic::kNumber10)
                      .slot(38, g_costExtension)
                      .field(55, QUO.QTPRICE, pic::kNumber11)
                      .slot(67, g_priceExtension),
                  line(55)
                      .field(7, 30, QUO.QTPROD)
                      .field(40, QUO.QTQTY, pic::kQuantity11)
                      .field(52, 4, QUO.QTUNIT),
                  line(0)};

const Group kTotals{line(0),
                    line(79).text(22, "Totals").slot(37, g_costTotal).slot(66, g_priceTotal),
                    line(0),
                    line(79).text(22, "Direct Costs").slot(66, g_directCosts),
                    line(79)
                        .text(22, "Factor on Costs")
                        .field(44, CON.OVHD, pic::kFactor6)
                        .slot(66, g_costFactorAmount),
                    line(79)
                        .text(22, "Factor on Prices")
                        .field(44, CON.PRCOHD, pic::kFactor6)
                        .slot(66, g_priceFactorAmount),
                    line(0),
                    line(79).text(22, "NET").slot(66, g_net),
                    line(0)};

printer::Document g_document;
bool g_typeset = false;  // the run fills g_document

void startDocument() {
    printer::Document& d = g_document;
    d.clear();
    d.title = "Cost estimate";
    d.columns = {{"Item", true},           {"Product", false, 0.5}, {"Description", false, 1},
                 {"Quantity", true},       {"Unit", false, 0.15},   {"Unit cost", true},
                 {"Cost extension", true}, {"Unit price", true},    {"Price extension", true}};
    d.signature = "PREPARED WITH \"TALLIVORA\"";
}

void addRow() {
    using reports::fieldText;
    using reports::shownField;
    g_document.rows.push_back({shownField(QUO.QTITM, pic::kNumber3), fieldText(QUO.QTPRODNO),
                               fieldText(QUO.QTPROD), shownField(QUO.QTQTY, pic::kQuantity11),
                               fieldText(QUO.QTUNIT), shownField(QUO.QTCOST, pic::kNumber10),
                               g_costExtension.text(), shownField(QUO.QTPRICE, pic::kNumber11),
                               g_priceExtension.text()});
}

// The header's values (as the last page header showed them) and the totals.
void finishDocument() {
    using reports::fieldText;
    printer::Document& d = g_document;
    reports::readLogo(d, fieldText(QTN.COMPNO));
    d.firm = fieldText(CON.NAME);
    d.facts = {{"Quote no.", fieldText(QTN.QTNO)},
               {"Date", std::string(printer::trimmed(g_date.text()))},
               {"Company no.", fieldText(QTN.COMPNO)},
               {"Customer no.", std::string(printer::trimmed(g_customerNo.text()))}};
    d.partyLabel = "Quote and customer";
    d.party = {fieldText(QTN.QTNAM), fieldText(CUS.CUSNAM)};
    const auto factor = [](const VarRef& v) {
        return std::string(printer::trimmed(reports::shownField(v, pic::kFactor6)));
    };
    const bool loss = !g_net.overflowed() && g_net.number() < 0;
    d.totals = {{"Totals: costs", g_costTotal.text()},
                {"Totals: prices", g_priceTotal.text()},
                {"Direct costs", g_directCosts.text()},
                {"Factor on costs " + factor(CON.OVHD), g_costFactorAmount.text()},
                {"Factor on prices " + factor(CON.PRCOHD), g_priceFactorAmount.text()},
                {loss ? "Net (negative)" : "Net", g_net.text(), true, loss}};
}

void clearTotals() {
    g_costTotal = 0;
    g_priceTotal = 0;
}

// The header's customer, looked up again before every item.
void lookUpCustomer() {
    CUS.CUSNO = QTN.CUSNO;
    getOrBlank(CUS.CUSNDX);
    g_customerNo = CUS.CUSNO;
}

void extend() {
    g_costExtension = QUO.QTQTY * QUO.QTCOST;
    g_priceExtension = QUO.QTQTY * QUO.QTPRICE;
}

bool ofTheQuote() {
    return QUO.QTID.bytes == GLO.QUOTENO.bytes;  // the same characters, compared a block at once
}

// Only the quote's own run of keys is read.
void setAtTheQuote() {
    setAtQuote(GLO.QUOTENO);
}

bool pastTheQuote() {
    return pastQuote(GLO.QUOTENO);
}

void addExtensions() {
    g_costTotal = g_costTotal.number() + g_costExtension.number();
    g_priceTotal = g_priceTotal.number() + g_priceExtension.number();
    if (g_typeset) addRow();
}

void printTotals() {
    const double costs = g_costTotal.number();
    g_directCosts = costs;
    g_costFactorAmount = CON.OVHD * costs;
    g_priceFactorAmount = g_priceTotal.number() * CON.PRCOHD;
    g_net = g_priceTotal.number() -
            ((costs + g_costFactorAmount.number()) + g_priceFactorAmount.number());
    if (g_typeset) finishDocument();
    PRINT(g_estimate, kTotals);
}

}  // namespace

void COSTESTM() {
    g_typeset = printer::typesetting();
    if (g_typeset) startDocument();
    const printer::JobDocument typeset(g_typeset ? &g_document : nullptr);
    runReport({.report = g_estimate,
               .file = FileId::QUO,
               .detail = kItem,
               .date = &g_date,
               .headerValues = lookUpCustomer,
               .start = clearTotals,
               .perRecord = extend,
               .select = ofTheQuote,
               .afterDetail = addExtensions,
               .closing = printTotals,
               .position = setAtTheQuote,
               .past = pastTheQuote});
}

void PRCOSEST() {
    reports::runQuoteChoice(reports::QuoteChoice::Estimate);
}

}  // namespace tv
