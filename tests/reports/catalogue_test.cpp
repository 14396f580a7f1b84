// The report catalogue that the reports menu, --print and --help read: a row added wrongly
// would make a report unreachable by its name or cut its menu text.
#include "reports/catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace tv::testing {
namespace {

TEST(ReportCatalogue, EveryRowIsReachableByItsNameAndFitsTheMenu) {
    std::set<std::string> names;
    for (const reports::ReportRow& r : reports::catalogue()) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(names.insert(r.name).second) << "two reports by one name";
        EXPECT_EQ(reports::reportNamed(r.name), &r);
        EXPECT_LE(std::strlen(r.menuText), static_cast<std::size_t>(reports::kMenuTextWidth));
        EXPECT_NE(r.choose, nullptr);
        EXPECT_NE(r.print, nullptr);
    }
    // A name is matched whole and as written.
    EXPECT_EQ(reports::reportNamed("quot"), nullptr);
    EXPECT_EQ(reports::reportNamed("Quote"), nullptr);
    EXPECT_EQ(reports::reportNamed(""), nullptr);
}

// --help lists the reports that take a quote first, then those that print at once, then the
// labels, whose menu item asks for the label stock first.
TEST(ReportCatalogue, HelpListsTheReportsByKind) {
    EXPECT_EQ(reports::namesText(reports::listed()),
              "quote QUOTE, estimate QUOTE, price-list, contacts, quote-names, products, "
              "customers, company-data or labels");
}

}  // namespace
}  // namespace tv::testing
