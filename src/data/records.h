// The five records, each followed by its layout table (data/layout.h: the fields in the order
// of the byte image, from which offsets, widths and the image itself follow), their keys, and
// the global variables that the procedures pass to one another.  A new field is a member of
// the record and a row of its table, at the place it takes in the image.  The files by number,
// their descriptions and the buffers as byte images are in data/file_desc.h, the global
// variables in data/globals.h: the services that work by file include only those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "data/file_desc.h"
#include "data/globals.h"
#include "data/layout.h"
#include "data/types.h"

namespace tv {

struct ProductRec {  // QTP, QTPROD.DAT
    Str<15> NUMBER;
    Str<30> DESC;
    Str<4> UNIT;
    double COST = 0;
    double PRICE = 0;
    static constexpr FileId id = FileId::QTP;
    static constexpr KeyRef PRODNDX{FileId::QTP};
};
inline constexpr Layout kProductLayout{
    col("QTP:NUMBER", &ProductRec::NUMBER), col("QTP:DESC", &ProductRec::DESC),
    col("QTP:UNIT", &ProductRec::UNIT),     col("QTP:COST", &ProductRec::COST),
    col("QTP:PRICE", &ProductRec::PRICE),
};

struct QuoteItemRec {  // QUO, QUOTES.DAT
    Str<10> QTID;
    std::int16_t QTITM = 0;
    Str<15> QTPRODNO;
    Str<30> QTPROD;
    double QTQTY = 0;
    Str<4> QTUNIT;
    double QTCOST = 0;
    double QTPRICE = 0;
    Str<1> FUTURE;
    static constexpr FileId id = FileId::QUO;
    static constexpr KeyRef QTNDX{FileId::QUO};
};
inline constexpr Layout kItemLayout{
    col("QUO:QTID", &QuoteItemRec::QTID),         col("QUO:QTITM", &QuoteItemRec::QTITM),
    col("QUO:QTPRODNO", &QuoteItemRec::QTPRODNO), col("QUO:QTPROD", &QuoteItemRec::QTPROD),
    col("QUO:QTQTY", &QuoteItemRec::QTQTY),       col("QUO:QTUNIT", &QuoteItemRec::QTUNIT),
    col("QUO:QTCOST", &QuoteItemRec::QTCOST),     col("QUO:QTPRICE", &QuoteItemRec::QTPRICE),
    col("QUO:FUTURE", &QuoteItemRec::FUTURE),
};

struct QuoteNameRec {  // QTN, QTNAMS.DAT
    Str<10> QTNO;
    std::int32_t NAMDAT = 0;
    Str<30> QTNAM;
    Str<10> CUSNO;
    Str<2> COMPNO;
    Str<1> FUTURE;
    static constexpr FileId id = FileId::QTN;
    static constexpr KeyRef QTNAMNDX{FileId::QTN};
};
inline constexpr Layout kNameLayout{
    col("QTN:QTNO", &QuoteNameRec::QTNO),     col("QTN:NAMDAT", &QuoteNameRec::NAMDAT),
    col("QTN:QTNAM", &QuoteNameRec::QTNAM),   col("QTN:CUSNO", &QuoteNameRec::CUSNO),
    col("QTN:COMPNO", &QuoteNameRec::COMPNO), col("QTN:FUTURE", &QuoteNameRec::FUTURE),
};

struct CustomerRec {  // CUS, QTCUST.DAT
    Str<10> CUSNO;
    Str<30> CUSNAM;
    Str<35> CUSADR1;
    Str<35> CUSADR2;
    Str<35> CUSCITY;
    Decimal<13> CUSPHON;
    Str<30> CUSCONTACT;
    Str<1> LABELS;
    Str<1> FUTURE;
    static constexpr FileId id = FileId::CUS;
    static constexpr KeyRef CUSNDX{FileId::CUS};
};
inline constexpr Layout kCustomerLayout{
    col("CUS:CUSNO", &CustomerRec::CUSNO),           col("CUS:CUSNAM", &CustomerRec::CUSNAM),
    col("CUS:CUSADR1", &CustomerRec::CUSADR1),       col("CUS:CUSADR2", &CustomerRec::CUSADR2),
    col("CUS:CUSCITY", &CustomerRec::CUSCITY),       col("CUS:CUSPHON", &CustomerRec::CUSPHON),
    col("CUS:CUSCONTACT", &CustomerRec::CUSCONTACT), col("CUS:LABELS", &CustomerRec::LABELS),
    col("CUS:FUTURE", &CustomerRec::FUTURE),
};

struct CompanyRec {  // CON, QTCONAM.DAT
    Str<2> NUMBER;
    Str<30> NAME;
    Str<30> ADDR1;
    Str<30> ADDR2;
    Str<35> CITY;
    Str<30> TOP1;
    Str<68> TOP2;
    Str<76> TOPSTR;
    Str<76> ITMDSC;
    Str<76> MIDSTR;
    Str<20> TAXLIN;
    double TAXPCNT = 0;
    Str<76> BOTSTR;
    Str<68> BOTTOM;
    double OVHD = 0;
    double PRCOHD = 0;
    Str<1> FUTURE;
    static constexpr FileId id = FileId::CON;
    static constexpr KeyRef COMPNDX{FileId::CON};
};
inline constexpr Layout kCompanyLayout{
    col("CON:NUMBER", &CompanyRec::NUMBER), col("CON:NAME", &CompanyRec::NAME),
    col("CON:ADDR1", &CompanyRec::ADDR1),   col("CON:ADDR2", &CompanyRec::ADDR2),
    col("CON:CITY", &CompanyRec::CITY),     col("CON:TOP1", &CompanyRec::TOP1),
    col("CON:TOP2", &CompanyRec::TOP2),     col("CON:TOPSTR", &CompanyRec::TOPSTR),
    col("CON:ITMDSC", &CompanyRec::ITMDSC), col("CON:MIDSTR", &CompanyRec::MIDSTR),
    col("CON:TAXLIN", &CompanyRec::TAXLIN), col("CON:TAXPCNT", &CompanyRec::TAXPCNT),
    col("CON:BOTSTR", &CompanyRec::BOTSTR), col("CON:BOTTOM", &CompanyRec::BOTTOM),
    col("CON:OVHD", &CompanyRec::OVHD),     col("CON:PRCOHD", &CompanyRec::PRCOHD),
    col("CON:FUTURE", &CompanyRec::FUTURE),
};

// The global record buffers, one per file, shared by every procedure.
extern ProductRec QTP;
extern QuoteItemRec QUO;
extern QuoteNameRec QTN;
extern CustomerRec CUS;
extern CompanyRec CON;

// A character of a string key component as the key holds it: a-z upper-cased, every other
// byte as it stands.
constexpr std::uint8_t keyByte(std::uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
}

// Compares two strings as key components compare: a-z letter case ignored, bytes as unsigned
// characters.  Returns <0, 0 or >0 in key order.
template <std::size_t N>
int keyOrder(const Str<N>& a, const Str<N>& b) {
    for (std::size_t i = 0; i < N; ++i) {
        const int x = keyByte(static_cast<std::uint8_t>(a[i]));
        const int y = keyByte(static_cast<std::uint8_t>(b[i]));
        if (x != y) return x - y;
    }
    return 0;
}

// True when the two strings make the same key value: an item is of a quote exactly when its
// QUO.QTID and the quote's number are the same key.
template <std::size_t N>
bool sameKey(const Str<N>& a, const Str<N>& b) {
    return keyOrder(a, b) == 0;
}

// Byte images of the record buffers (little-endian numbers, exact offsets).
void encode(const ProductRec& r, std::uint8_t* out);
void encode(const QuoteItemRec& r, std::uint8_t* out);
void encode(const QuoteNameRec& r, std::uint8_t* out);
void encode(const CustomerRec& r, std::uint8_t* out);
void encode(const CompanyRec& r, std::uint8_t* out);
void decode(ProductRec& r, const std::uint8_t* in);
void decode(QuoteItemRec& r, const std::uint8_t* in);
void decode(QuoteNameRec& r, const std::uint8_t* in);
void decode(CustomerRec& r, const std::uint8_t* in);
void decode(CompanyRec& r, const std::uint8_t* in);

}  // namespace tv
