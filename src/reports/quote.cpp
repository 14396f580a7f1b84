// PRNTQTE2 chooses the quote to print through the quote name table; PRNTQTE prints it: the
// company's letterhead on every page, one line per item of the quote, and the totals block
// with subtotal, tax and total, every amount as printed.  An extension or total that shows
// asterisks makes every total after it show asterisks (the slots read it back as no number).
//
// Typeset (--typeset), the same run also fills the quote's document from the same values, the
// figures as the slots show them, for a PDF destination to draw in place of the characters.
#include "data/records.h"
#include "frame/procedures.h"
#include "frame/quote_items.h"
#include "platform/picture/picture.h"
#include "platform/printer/document.h"
#include "platform/report/run.h"
#include "reports/quote_choice.h"
#include "reports/typeset.h"

namespace tv {

namespace {

using namespace report;

Computed g_extension{pic::kNumber12};
Computed g_subtotal{pic::kNumber13};
Computed g_taxPercentage{pic::kPercentage5};
Computed g_tax{pic::kTaxAmount12};
Computed g_total{pic::kNumber13};

Report g_quote{
    "PRNTQTE", 39,
    Group{line(0),
          line(0),
          line(0),
          line(0),
          line(55).field(26, 30, CON.NAME),
          line(55).field(26, 30, CON.ADDR1),
          line(55).field(26, 30, CON.ADDR2),
          line(58).field(24, 35, CON.CITY),
          line(55).field(26, 30, CON.TOP1),
          line(0),
          line(74).field(7, 68, CON.TOP2),
          line(0),
          line(74).text(7, "RE:").field(12, 30, QTN.QTNAM).field(67, QTN.NAMDAT, pic::kDate8),
          line(0),
          line(41).text(7, "TO:").field(12, 30, CUS.CUSNAM),
          line(46).field(12, 35, CUS.CUSADR1),
          line(46).field(12, 35, CUS.CUSADR2),
          line(46).field(12, 35, CUS.CUSCITY),
          line(0),
          line(78).field(3, 76, CON.TOPSTR),
          line(78).field(3, 76, CON.ITMDSC),
          line(78).field(3, 76, CON.MIDSTR)},
    Group{line(0), line(78).field(3, 76, CON.BOTSTR),
          line(52).text(28, "PREPARED WITH \"TALLIVORA\""), line(0), line(0)}};

const Group kItem{line(79)
                      .field(3, QUO.QTITM, pic::kNumber3)
                      .field(8, 30, QUO.QTPROD)
                      .field(39, QUO.QTQTY, pic::kQuantity11)
                      .field(51, 4, QUO.QTUNIT)
                      .field(56, QUO.QTPRICE, pic::kNumber11)
                      .slot(68, g_extension)};

const Group kTotals{
    line(0), line(79).slot(67, g_subtotal),
    line(0), line(79).field(34, 20, CON.TAXLIN).slot(55, g_taxPercentage).slot(68, g_tax),
    line(0), line(79).text(34, "TOTAL").slot(67, g_total),
    line(0)};

printer::Document g_document;
bool g_typeset = false;  // the run fills g_document

void clearSubtotal() {
    g_subtotal = 0;
}

// The letterhead, the title block, the customer and the free lines; the column guide
// CON:ITMDSC gives way to the table's own headings.
void startDocument() {
    using reports::fieldText;
    printer::Document& d = g_document;
    d.clear();
    d.title = "Quote";
    reports::readLogo(d, fieldText(QTN.COMPNO));
    d.firm = fieldText(CON.NAME);
    d.firmLines = {fieldText(CON.ADDR1), fieldText(CON.ADDR2), fieldText(CON.CITY),
                   fieldText(CON.TOP1), fieldText(CON.TOP2)};
    d.facts = {
        {"Quote no.", fieldText(QTN.QTNO)},
        {"Date", std::string(printer::trimmed(reports::shownField(QTN.NAMDAT, pic::kDate8)))},
        {"Re", fieldText(QTN.QTNAM)}};
    d.partyLabel = "To";
    d.party = {fieldText(CUS.CUSNAM), fieldText(CUS.CUSADR1), fieldText(CUS.CUSADR2),
               fieldText(CUS.CUSCITY)};
    d.before = {fieldText(CON.TOPSTR), fieldText(CON.MIDSTR)};
    d.columns = {{"Item", true},       {"Description", false, 1}, {"Quantity", true},
                 {"Unit", false, 0.2}, {"Unit price", true},      {"Amount", true}};
    d.after = {fieldText(CON.BOTSTR)};
    d.signature = "PREPARED WITH \"TALLIVORA\"";
}

void addRow() {
    using reports::shownField;
    g_document.rows.push_back({shownField(QUO.QTITM, pic::kNumber3), reports::fieldText(QUO.QTPROD),
                               shownField(QUO.QTQTY, pic::kQuantity11),
                               reports::fieldText(QUO.QTUNIT),
                               shownField(QUO.QTPRICE, pic::kNumber11), g_extension.text()});
}

void addTotals() {
    // The tax line's per cent as its slot shows it (asterisks when it did not fit).
    const std::string percentage = printer::grouped(g_taxPercentage.text());
    std::string taxLabel = reports::fieldText(CON.TAXLIN);
    if (!percentage.empty())
        taxLabel += (taxLabel.empty() ? "" : " ") + percentage +
                    (percentage.find('*') == std::string::npos ? "%" : "");
    g_document.totals = {{"Subtotal", g_subtotal.text()},
                         {taxLabel.empty() ? std::string("Tax") : taxLabel, g_tax.text()},
                         {"Total", g_total.text(), true}};
}

void extend() {
    g_extension = QUO.QTQTY * QUO.QTPRICE;
}

bool ofTheQuote() {
    return QUO.QTID.bytes == QTN.QTNO.bytes;  // the same characters, compared a block at once
}

// Only the quote's own run of keys is read.
void setAtTheQuote() {
    setAtQuote(QTN.QTNO);
}

bool pastTheQuote() {
    return pastQuote(QTN.QTNO);
}

void addExtension() {
    g_subtotal = g_subtotal.number() + g_extension.number();
    if (g_typeset) addRow();
}

void printTotals() {
    g_taxPercentage = CON.TAXPCNT * 100;
    g_tax = g_subtotal.number() * CON.TAXPCNT;
    g_total = g_subtotal.number() + g_tax.number();
    if (g_typeset) addTotals();
    PRINT(g_quote, kTotals);
}

}  // namespace

void PRNTQTE() {
    g_typeset = printer::typesetting();
    if (g_typeset) startDocument();
    const printer::JobDocument typeset(g_typeset ? &g_document : nullptr);
    runReport({.report = g_quote,
               .file = FileId::QUO,
               .detail = kItem,
               .start = clearSubtotal,
               .perRecord = extend,
               .select = ofTheQuote,
               .afterDetail = addExtension,
               .closing = printTotals,
               .position = setAtTheQuote,
               .past = pastTheQuote});
}

void PRNTQTE2() {
    reports::runQuoteChoice(reports::QuoteChoice::Print);
}

}  // namespace tv
