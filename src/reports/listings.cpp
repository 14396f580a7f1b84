// The six listings: PRICLIST, PRCONTACTS, PRQTNAMS, PRPRODS, PRCUSTS and PRCODATA.  Each
// prints one file from its first record to its last in key order, every record selected, on
// 66-line pages under a title with today's date.
#include <string>

#include "frame/lookup.h"
#include "frame/procedures.h"
#include "platform/picture/picture.h"
#include "platform/report/run.h"
#include "platform/store/files.h"

namespace tv {

namespace {

using namespace report;

// "- - - ... -": `count` characters `c`, each followed by `gap` blanks except the last.
std::string spaced(char c, int count, int gap) {
    // The result is count + (count - 1) * gap characters long, with no trailing blanks, so callers
    // can size their line from it. For example, spaced('-', 40, 1) gives 79 characters, and
    // spaced('-', 23, 2) gives 23 + 44 = 67, which from column 7 ends at column 73.
    std::string s;
    for (int i = 0; i < count; ++i) {
        if (i > 0) s.append(static_cast<std::size_t>(gap), ' ');
        s += c;
    }
    return s;
}

// Choose n so that the rule ends at the line's width: 77 signs from column 2 and 76 from column 3
// both end at column 78.
std::string equals(int n) {
    return std::string(static_cast<std::size_t>(n), '=');
}

// Two empty lines at the bottom of every page.
Group footer() {
    return Group{line(0), line(0)};
}

// ---- PRICLIST -----------------------------------------------------------------------------

Computed g_priceDate{pic::kDate8};
// The number after the name is the page's room for detail lines. Header, detail and footer must
// add up to 66: here 6 + 58 + 2. A line added to the header has to be taken off that number. The
// date slot is defined above the report because objects in one source file are initialized in
// order of definition, and the header group refers to it.
Report g_priceList{
    "PRICLIST", 58,
    Group{line(0), line(0), line(78).text(33, "* * *  PRICE LIST  * * *").slot(71, g_priceDate),
          line(0),
          line(78).text(11, "NUMBER").text(29, "DESCRIPTION").text(62, "UNIT").text(74, "PRICE"),
          line(78).text(2, equals(77))},
    footer()};
// An 11-character price starting at column 69 ends at column 79, which is why this line is one
// wider than the headings above it.
const Group kPriceDetail{line(79)
                             .field(11, 15, QTP.NUMBER)
                             .field(29, 30, QTP.DESC)
                             .field(62, 4, QTP.UNIT)
                             .field(69, QTP.PRICE, pic::kNumber11)};

// ---- PRCONTACTS ---------------------------------------------------------------------------

Computed g_contactsDate{pic::kDate8};
// Six header lines again leave 58 for detail: 6 + 58 + 2 = 66.
Report g_contacts{
    "PRCONTACTS", 58,
    Group{line(0), line(0),
          line(70).text(26, "* * *  CUSTOMER CONTACTS  * * *").slot(63, g_contactsDate), line(0),
          line(55).text(2, "CUSTOMER").text(39, "PHONE").text(49, "CONTACT"),
          line(78).text(2, equals(77))},
    footer()};
// The phone picture takes columns 34 to 46, so a longer one would run towards the contact at
// column 49.
const Group kContactsDetail{line(78)
                                .field(2, 30, CUS.CUSNAM)
                                .field(34, CUS.CUSPHON, pic::kPhone13)
                                .field(49, 30, CUS.CUSCONTACT)};

// ---- PRQTNAMS -----------------------------------------------------------------------------

Computed g_quotesDate{pic::kDate8};
Computed g_quoteCustomer{10};  // the customer number as found, blank when not on file
// The second heading line makes the header 7 lines, so detail gets 57: 7 + 57 + 2 = 66. Each quote
// takes three lines, so 57 / 3 = 19 quotes fill a page exactly.
Report g_quoteNames{
    "PRQTNAMS", 57,
    Group{line(0), line(0),
          line(78).text(25, "* * *  QUOTE NAMES LISTING  * * *").slot(71, g_quotesDate), line(0),
          line(52).text(3, "DATE").text(13, "QUOTE").text(45, "CUSTOMER"),
          line(78).text(13, "DESCRIPTION").text(45, "NAME").text(76, "CO#"),
          line(78).text(3, equals(76))},
    footer()};
// The first line shows the customer number through the slot that lookUpCustomer sets, while the
// second takes the name straight from the CUS buffer. Both therefore depend on that lookup having
// run for the current quote.
const Group kQuoteDetail{line(78)
                             .field(3, QTN.NAMDAT, pic::kDate8)
                             .field(13, 10, QTN.QTNO)
                             .slot(45, g_quoteCustomer)
                             .field(77, 2, QTN.COMPNO),
                         line(74).field(13, 30, QTN.QTNAM).field(45, 30, CUS.CUSNAM), line(0)};

// The quote's customer, or a blank customer when it is not on file.
void lookUpCustomer() {
    // The key field goes into the CUS buffer first, because the lookup on the next line searches
    // with what the buffer holds.
    CUS.CUSNO = QTN.CUSNO;
    getOrBlank(CUS.CUSNDX);
    // Copied only after the lookup. Taken earlier, it would show the quote's own customer number
    // even when no such customer is on file, instead of blanks.
    g_quoteCustomer = CUS.CUSNO;
}

// ---- PRPRODS ------------------------------------------------------------------------------

Computed g_productsDate{pic::kDate8};
// Six header lines, 58 detail lines and 2 footer lines make 66.
Report g_products{
    "PRPRODS", 58,
    Group{line(0), line(0),
          line(78).text(27, "* * *  PRODUCT LISTING  * * *").slot(71, g_productsDate), line(0),
          line(78)
              .text(2, "NUMBER")
              .text(19, "DESCRIPTION")
              .text(51, "UNIT")
              .text(62, "COST")
              .text(74, "PRICE"),
          line(78).text(2, equals(77))},
    footer()};
// Cost fills columns 57 to 66 and price 69 to 79, which leaves two blank columns between the
// amounts even when both are at full width.
const Group kProductDetail{line(79)
                               .field(2, 15, QTP.NUMBER)
                               .field(19, 30, QTP.DESC)
                               .field(51, 4, QTP.UNIT)
                               .field(57, QTP.COST, pic::kNumber10)
                               .field(69, QTP.PRICE, pic::kNumber11)};

// ---- PRCUSTS ------------------------------------------------------------------------------

Computed g_customersDate{pic::kDate8};
// Two heading lines and a full-width rule make a 7-line header, hence 57 detail lines: 7 + 57 + 2
// = 66.
Report g_customers{
    "PRCUSTS", 57,
    Group{line(0), line(0),
          line(79).text(28, "* * *  CUSTOMER LIST  * * *").slot(72, g_customersDate), line(0),
          line(16).text(1, "NUMBER").text(13, "NAME"),
          line(51).text(13, "CONTACT").text(45, "ADDRESS"), line(79).text(1, equals(79))},
    footer()};
// Four lines for each customer, the last one empty as a separator. The three address parts run
// down column 45 under the ADDRESS heading, each 35 wide and so ending at column 79.
const Group kCustomerDetail{
    line(79).field(1, 10, CUS.CUSNO).field(13, 30, CUS.CUSNAM).field(45, 35, CUS.CUSADR1),
    line(79).field(13, 30, CUS.CUSCONTACT).field(45, 35, CUS.CUSADR2),
    line(79)
        .text(13, "PHONE")
        .field(19, CUS.CUSPHON, pic::kPhone13)
        .text(34, "LABELS:")
        .field(42, 1, CUS.LABELS)
        .field(45, 35, CUS.CUSCITY),
    line(0)};

// ---- PRCODATA -----------------------------------------------------------------------------

Computed g_companiesDate{pic::kDate8};
// The date has a line of its own below the title, in columns 37 to 44, and there are no column
// headings. That makes 5 header lines and leaves 59 for detail: 5 + 59 + 2 = 66.
Report g_companies{"PRCODATA", 59,
                   Group{line(0), line(0), line(53).text(28, "* * *  COMPANY DATA  * * *"),
                         line(44).slot(37, g_companiesDate), line(79).text(1, spaced('-', 40, 1))},
                   footer()};
// One company takes 18 lines, so three of them use 54 of the page's 59 detail lines. The dashed
// line at the end separates it from the next company.
const Group kCompanyDetail{
    line(55).text(3, "No.").field(7, 2, CON.NUMBER).field(26, 30, CON.NAME),
    line(55).field(26, 30, CON.ADDR1),
    line(55).field(26, 30, CON.ADDR2),
    line(57).field(23, 35, CON.CITY),
    line(55).field(26, 30, CON.TOP1),
    line(0),
    line(74).field(7, 68, CON.TOP2),
    line(0),
    line(78).field(3, 76, CON.TOPSTR),
    line(78).field(3, 76, CON.ITMDSC),
    line(78).field(3, 76, CON.MIDSTR),
    line(0),
    line(77)
        .field(4, 20, CON.TAXLIN)
        .field(26, CON.TAXPCNT, pic::kRate5)  // the stored rate (.0825), not a percentage
        .text(34, "FACTOR(COSTS)")
        .field(48, CON.OVHD, pic::kFactor6)
        .text(57, "FACTOR(PRICES)")
        .field(72, CON.PRCOHD, pic::kFactor6),
    line(0),
    line(78).field(3, 76, CON.BOTSTR),
    line(0),
    line(0),
    line(73).text(7, spaced('-', 23, 2))};

}  // namespace

// The date member must point at the same slot that the report's header shows; the other listings
// pair theirs in the same way.
void PRICLIST() {
    runReport(
        {.report = g_priceList, .file = FileId::QTP, .detail = kPriceDetail, .date = &g_priceDate});
}

void PRCONTACTS() {
    runReport({.report = g_contacts,
               .file = FileId::CUS,
               .detail = kContactsDetail,
               .date = &g_contactsDate});
}

// The only listing that needs a second file: lookUpCustomer has to run for each quote before its
// detail lines are filled, or they would show the customer of an earlier quote.
void PRQTNAMS() {
    runReport({.report = g_quoteNames,
               .file = FileId::QTN,
               .detail = kQuoteDetail,
               .date = &g_quotesDate,
               .perRecord = lookUpCustomer});
}

void PRPRODS() {
    runReport({.report = g_products,
               .file = FileId::QTP,
               .detail = kProductDetail,
               .date = &g_productsDate});
}

void PRCUSTS() {
    runReport({.report = g_customers,
               .file = FileId::CUS,
               .detail = kCustomerDetail,
               .date = &g_customersDate});
}

// Unlike the other listings this one reads CON, and its detail group carries its own labels
// because the header has none.
void PRCODATA() {
    runReport({.report = g_companies,
               .file = FileId::CON,
               .detail = kCompanyDetail,
               .date = &g_companiesDate});
}

}  // namespace tv
