/*
 * Answers every question about the reports from one constant table. The lookups scan it from the
 * top and compare names by their characters, case included. Lookups and the sorted list hand out
 * pointers into the table, which lasts for the whole run, so callers free nothing.
 */
#include "reports/catalogue.h"

#include <algorithm>

#include "data/records.h"
#include "frame/procedures.h"

namespace tv::reports {

namespace {

// The last member is an address, so a reader gets the number the buffer holds at that moment.
const ReportRow kRows[] = {
    // menu text, gap above, --print name, chooser, report, takes a quote, run's name, title,
    // quote number
    {"Print Quote", false, "quote", PRNTQTE2, PRNTQTE, true, "PRNTQTE", "Quote", &QTN.QTNO},
    {"Print Estimate", false, "estimate", PRCOSEST, COSTESTM, true, "COSTESTM", "Cost estimate",
     &GLO.QUOTENO},
    {"Price List", false, "price-list", PRICLIST, PRICLIST, false, "PRICLIST", "Price list",
     nullptr},
    {"Customer Contacts", false, "contacts", PRCONTACTS, PRCONTACTS, false, "PRCONTACTS",
     "Customer contacts", nullptr},
    {"Customer Labels", false, "labels", CUSLABLS, PRNTLABLS, false, "PRNTLABLS", "Customer labels",
     nullptr},
    {"Quote Names", true, "quote-names", PRQTNAMS, PRQTNAMS, false, "PRQTNAMS", "Quote names",
     nullptr},
    {"Products", false, "products", PRPRODS, PRPRODS, false, "PRPRODS", "Product listing", nullptr},
    {"Customers", false, "customers", PRCUSTS, PRCUSTS, false, "PRCUSTS", "Customer list", nullptr},
    {"Company Data", false, "company-data", PRCODATA, PRCODATA, false, "PRCODATA", "Company data",
     nullptr},
};

// The quote test comes first: both quote rows have a separate chooser and would otherwise rank 2.
int listedRank(const ReportRow& r) {
    if (r.takesQuote) return 0;
    return r.choose == r.print ? 1 : 2;
}

}  // namespace

std::span<const ReportRow> catalogue() {
    return kRows;
}

const ReportRow* reportNamed(std::string_view name) {
    for (const ReportRow& r : kRows)
        if (name == r.name) return &r;
    return nullptr;
}

const ReportRow* reportRunning(std::string_view report) {
    for (const ReportRow& r : kRows)
        if (report == r.report) return &r;
    return nullptr;
}

std::vector<const ReportRow*> listed() {
    std::vector<const ReportRow*> rows;
    for (const ReportRow& r : kRows) rows.push_back(&r);
    // Stable, so equal ranks keep the table's order; labels, the one row of rank 2, moves behind
    // company-data.
    std::stable_sort(rows.begin(), rows.end(), [](const ReportRow* a, const ReportRow* b) {
        return listedRank(*a) < listedRank(*b);
    });
    return rows;
}

std::string namesText(std::span<const ReportRow* const> rows) {
    std::string s;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Two quote rows give "quote QUOTE or estimate QUOTE"; one row gets no separator, and no
        // rows give an empty string.
        if (i > 0) s += i + 1 == rows.size() ? " or " : ", ";
        s += rows[i]->name;
        if (rows[i]->takesQuote) s += " QUOTE";
    }
    return s;
}

}  // namespace tv::reports
