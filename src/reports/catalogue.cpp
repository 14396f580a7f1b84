#include "reports/catalogue.h"

#include <algorithm>

#include "frame/procedures.h"

namespace tv::reports {

namespace {

const ReportRow kRows[] = {
    // menu text, gap above, --print name, chooser, report, takes a quote
    {"Print Quote", false, "quote", PRNTQTE2, PRNTQTE, true},
    {"Print Estimate", false, "estimate", PRCOSEST, COSTESTM, true},
    {"Price List", false, "price-list", PRICLIST, PRICLIST, false},
    {"Customer Contacts", false, "contacts", PRCONTACTS, PRCONTACTS, false},
    {"Customer Labels", false, "labels", CUSLABLS, PRNTLABLS, false},
    {"Quote Names", true, "quote-names", PRQTNAMS, PRQTNAMS, false},
    {"Products", false, "products", PRPRODS, PRPRODS, false},
    {"Customers", false, "customers", PRCUSTS, PRCUSTS, false},
    {"Company Data", false, "company-data", PRCODATA, PRCODATA, false},
};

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

std::vector<const ReportRow*> listed() {
    std::vector<const ReportRow*> rows;
    for (const ReportRow& r : kRows) rows.push_back(&r);
    std::stable_sort(rows.begin(), rows.end(), [](const ReportRow* a, const ReportRow* b) {
        return listedRank(*a) < listedRank(*b);
    });
    return rows;
}

std::string namesText(std::span<const ReportRow* const> rows) {
    std::string s;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) s += i + 1 == rows.size() ? " or " : ", ";
        s += rows[i]->name;
        if (rows[i]->takesQuote) s += " QUOTE";
    }
    return s;
}

}  // namespace tv::reports
