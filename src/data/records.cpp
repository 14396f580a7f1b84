#include "data/records.h"

#include <bit>
#include <cstring>

namespace tv {

ProductRec QTP;
QuoteItemRec QUO;
QuoteNameRec QTN;
CustomerRec CUS;
CompanyRec CON;
Globals GLO;

namespace {

using FT = FieldType;

constexpr FieldDesc kProductFields[] = {
    {"QTP:NUMBER", FT::String, 0, 15, 0}, {"QTP:DESC", FT::String, 15, 30, 0},
    {"QTP:UNIT", FT::String, 45, 4, 0},   {"QTP:COST", FT::Real, 49, 8, 0},
    {"QTP:PRICE", FT::Real, 57, 8, 0},
};
constexpr std::uint8_t kProductKey[] = {0};

constexpr FieldDesc kItemFields[] = {
    {"QUO:QTID", FT::String, 0, 10, 0},      {"QUO:QTITM", FT::Short, 10, 2, 0},
    {"QUO:QTPRODNO", FT::String, 12, 15, 0}, {"QUO:QTPROD", FT::String, 27, 30, 0},
    {"QUO:QTQTY", FT::Real, 57, 8, 0},       {"QUO:QTUNIT", FT::String, 65, 4, 0},
    {"QUO:QTCOST", FT::Real, 69, 8, 0},      {"QUO:QTPRICE", FT::Real, 77, 8, 0},
    {"QUO:FUTURE", FT::String, 85, 1, 0},
};
constexpr std::uint8_t kItemKey[] = {0, 1};

constexpr FieldDesc kNameFields[] = {
    {"QTN:QTNO", FT::String, 0, 10, 0},   {"QTN:NAMDAT", FT::Long, 10, 4, 0},
    {"QTN:QTNAM", FT::String, 14, 30, 0}, {"QTN:CUSNO", FT::String, 44, 10, 0},
    {"QTN:COMPNO", FT::String, 54, 2, 0}, {"QTN:FUTURE", FT::String, 56, 1, 0},
};
constexpr std::uint8_t kNameKey[] = {0};

constexpr FieldDesc kCustomerFields[] = {
    {"CUS:CUSNO", FT::String, 0, 10, 0},        {"CUS:CUSNAM", FT::String, 10, 30, 0},
    {"CUS:CUSADR1", FT::String, 40, 35, 0},     {"CUS:CUSADR2", FT::String, 75, 35, 0},
    {"CUS:CUSCITY", FT::String, 110, 35, 0},    {"CUS:CUSPHON", FT::Decimal, 145, 7, 13},
    {"CUS:CUSCONTACT", FT::String, 152, 30, 0}, {"CUS:LABELS", FT::String, 182, 1, 0},
    {"CUS:FUTURE", FT::String, 183, 1, 0},
};
constexpr std::uint8_t kCustomerKey[] = {0};

constexpr FieldDesc kCompanyFields[] = {
    {"CON:NUMBER", FT::String, 0, 2, 0},    {"CON:NAME", FT::String, 2, 30, 0},
    {"CON:ADDR1", FT::String, 32, 30, 0},   {"CON:ADDR2", FT::String, 62, 30, 0},
    {"CON:CITY", FT::String, 92, 35, 0},    {"CON:TOP1", FT::String, 127, 30, 0},
    {"CON:TOP2", FT::String, 157, 68, 0},   {"CON:TOPSTR", FT::String, 225, 76, 0},
    {"CON:ITMDSC", FT::String, 301, 76, 0}, {"CON:MIDSTR", FT::String, 377, 76, 0},
    {"CON:TAXLIN", FT::String, 453, 20, 0}, {"CON:TAXPCNT", FT::Real, 473, 8, 0},
    {"CON:BOTSTR", FT::String, 481, 76, 0}, {"CON:BOTTOM", FT::String, 557, 68, 0},
    {"CON:OVHD", FT::Real, 625, 8, 0},      {"CON:PRCOHD", FT::Real, 633, 8, 0},
    {"CON:FUTURE", FT::String, 641, 1, 0},
};
constexpr std::uint8_t kCompanyKey[] = {0};

const FileDesc kFiles[kFileCount] = {
    {FileId::QTP, "QTP", "QTPROD.DAT", "QTPROD.K01", "QTP:PRODNDX", 65, kProductFields, kProductKey,
     15},
    {FileId::QUO, "QUO", "QUOTES.DAT", "QUOTES.K01", "QUO:QTNDX", 86, kItemFields, kItemKey, 12},
    {FileId::QTN, "QTN", "QTNAMS.DAT", "QTNAMS.K01", "QTN:QTNAMNDX", 57, kNameFields, kNameKey, 10},
    {FileId::CUS, "CUS", "QTCUST.DAT", "QTCUST.K01", "CUS:CUSNDX", 184, kCustomerFields,
     kCustomerKey, 10},
    {FileId::CON, "CON", "QTCONAM.DAT", "QTCONAM.K01", "CON:COMPNDX", 642, kCompanyFields,
     kCompanyKey, 2},
};

// Little-endian writers and readers at an offset of an image.
template <std::size_t N>
void put(std::uint8_t* out, std::size_t off, const Str<N>& s) {
    std::memcpy(out + off, s.data(), N);
}
void put(std::uint8_t* out, std::size_t off, std::int16_t v) {
    auto u = static_cast<std::uint16_t>(v);
    out[off] = static_cast<std::uint8_t>(u);
    out[off + 1] = static_cast<std::uint8_t>(u >> 8);
}
void put(std::uint8_t* out, std::size_t off, std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) out[off + i] = static_cast<std::uint8_t>(u >> (8 * i));
}
void put(std::uint8_t* out, std::size_t off, double v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out + off, &v, 8);
    } else {
        std::uint64_t u;
        std::memcpy(&u, &v, 8);
        for (int i = 0; i < 8; ++i) out[off + i] = static_cast<std::uint8_t>(u >> (8 * i));
    }
}
template <int D>
void put(std::uint8_t* out, std::size_t off, const Decimal<D>& v) {
    packDecimal(v.value, D, out + off);
}

template <std::size_t N>
void get(const std::uint8_t* in, std::size_t off, Str<N>& s) {
    std::memcpy(s.data(), in + off, N);
}
void get(const std::uint8_t* in, std::size_t off, std::int16_t& v) {
    v = static_cast<std::int16_t>(in[off] | (in[off + 1] << 8));
}
void get(const std::uint8_t* in, std::size_t off, std::int32_t& v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, in + off, 4);
    } else {
        std::uint32_t u = 0;
        for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(in[off + i]) << (8 * i);
        v = static_cast<std::int32_t>(u);
    }
}
void get(const std::uint8_t* in, std::size_t off, double& v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, in + off, 8);
    } else {
        std::uint64_t u = 0;
        for (int i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(in[off + i]) << (8 * i);
        std::memcpy(&v, &u, 8);
    }
}
template <int D>
void get(const std::uint8_t* in, std::size_t off, Decimal<D>& v) {
    v.value = unpackDecimal(in + off, D);
}

}  // namespace

const FileDesc& fileDesc(FileId id) {
    return kFiles[static_cast<int>(id)];
}

void buildKey(const FileDesc& f, const std::uint8_t* image, std::uint8_t* out) {
    for (std::uint8_t idx : f.keyFields) {
        const FieldDesc& fd = f.fields[idx];
        const std::uint8_t* p = image + fd.offset;
        switch (fd.type) {
            case FT::String:
                for (int i = 0; i < fd.width; ++i) *out++ = keyByte(p[i]);
                break;
            case FT::Short:
                *out++ = static_cast<std::uint8_t>(p[1] ^ 0x80);
                *out++ = p[0];
                break;
            case FT::Long:
                *out++ = static_cast<std::uint8_t>(p[3] ^ 0x80);
                *out++ = p[2];
                *out++ = p[1];
                *out++ = p[0];
                break;
            default:  // no key of the system has other component types
                for (int i = 0; i < fd.width; ++i) *out++ = p[i];
                break;
        }
    }
}

bool hasKey(const FileDesc& f, const std::uint8_t* image, const std::uint8_t* key) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    for (std::uint8_t idx : f.keyFields) {
        const FieldDesc& fd = f.fields[idx];
        const std::uint8_t* p = image + fd.offset;
        if (fd.type == FT::String) {
            auto same = [&](int i) {
                std::uint64_t w, k;
                std::memcpy(&w, p + i, 8);
                std::memcpy(&k, key + i, 8);
                // Bytes 61-7A (a-z) lose 20; the high bit set means no letter.
                std::uint64_t low = w & ~kHigh;
                std::uint64_t lower =
                    (low + 0x1F1F1F1F1F1F1F1Full) & ~(low + 0x0505050505050505ull) & ~w & kHigh;
                return w - (lower >> 2) == k;
            };
            const int width = fd.width;
            if (width >= 8) {
                // Words from the start, the last one ending at the end (it may overlap).
                for (int i = 0; i + 8 < width; i += 8)
                    if (!same(i)) return false;
                if (!same(width - 8)) return false;
            } else {
                for (int i = 0; i < width; ++i)
                    if (keyByte(p[i]) != key[i]) return false;
            }
            key += width;
            continue;
        }
        std::uint8_t part[4];
        std::size_t n = 0;
        switch (fd.type) {
            case FT::Short:
                part[0] = static_cast<std::uint8_t>(p[1] ^ 0x80), part[1] = p[0], n = 2;
                break;
            case FT::Long:
                part[0] = static_cast<std::uint8_t>(p[3] ^ 0x80), part[1] = p[2], part[2] = p[1];
                part[3] = p[0], n = 4;
                break;
            default:
                if (std::memcmp(p, key, fd.width) != 0) return false;
                key += fd.width;
                continue;
        }
        if (std::memcmp(part, key, n) != 0) return false;
        key += n;
    }
    return true;
}

void encode(const ProductRec& r, std::uint8_t* o) {
    put(o, 0, r.NUMBER), put(o, 15, r.DESC), put(o, 45, r.UNIT), put(o, 49, r.COST),
        put(o, 57, r.PRICE);
}
void decode(ProductRec& r, const std::uint8_t* i) {
    get(i, 0, r.NUMBER), get(i, 15, r.DESC), get(i, 45, r.UNIT), get(i, 49, r.COST),
        get(i, 57, r.PRICE);
}
void encode(const QuoteItemRec& r, std::uint8_t* o) {
    put(o, 0, r.QTID), put(o, 10, r.QTITM), put(o, 12, r.QTPRODNO), put(o, 27, r.QTPROD);
    put(o, 57, r.QTQTY), put(o, 65, r.QTUNIT), put(o, 69, r.QTCOST), put(o, 77, r.QTPRICE);
    put(o, 85, r.FUTURE);
}
void decode(QuoteItemRec& r, const std::uint8_t* i) {
    get(i, 0, r.QTID), get(i, 10, r.QTITM), get(i, 12, r.QTPRODNO), get(i, 27, r.QTPROD);
    get(i, 57, r.QTQTY), get(i, 65, r.QTUNIT), get(i, 69, r.QTCOST), get(i, 77, r.QTPRICE);
    get(i, 85, r.FUTURE);
}
void encode(const QuoteNameRec& r, std::uint8_t* o) {
    put(o, 0, r.QTNO), put(o, 10, r.NAMDAT), put(o, 14, r.QTNAM), put(o, 44, r.CUSNO);
    put(o, 54, r.COMPNO), put(o, 56, r.FUTURE);
}
void decode(QuoteNameRec& r, const std::uint8_t* i) {
    get(i, 0, r.QTNO), get(i, 10, r.NAMDAT), get(i, 14, r.QTNAM), get(i, 44, r.CUSNO);
    get(i, 54, r.COMPNO), get(i, 56, r.FUTURE);
}
void encode(const CustomerRec& r, std::uint8_t* o) {
    put(o, 0, r.CUSNO), put(o, 10, r.CUSNAM), put(o, 40, r.CUSADR1), put(o, 75, r.CUSADR2);
    put(o, 110, r.CUSCITY), put(o, 145, r.CUSPHON), put(o, 152, r.CUSCONTACT);
    put(o, 182, r.LABELS), put(o, 183, r.FUTURE);
}
void decode(CustomerRec& r, const std::uint8_t* i) {
    get(i, 0, r.CUSNO), get(i, 10, r.CUSNAM), get(i, 40, r.CUSADR1), get(i, 75, r.CUSADR2);
    get(i, 110, r.CUSCITY), get(i, 145, r.CUSPHON), get(i, 152, r.CUSCONTACT);
    get(i, 182, r.LABELS), get(i, 183, r.FUTURE);
}
void encode(const CompanyRec& r, std::uint8_t* o) {
    put(o, 0, r.NUMBER), put(o, 2, r.NAME), put(o, 32, r.ADDR1), put(o, 62, r.ADDR2);
    put(o, 92, r.CITY), put(o, 127, r.TOP1), put(o, 157, r.TOP2), put(o, 225, r.TOPSTR);
    put(o, 301, r.ITMDSC), put(o, 377, r.MIDSTR), put(o, 453, r.TAXLIN), put(o, 473, r.TAXPCNT);
    put(o, 481, r.BOTSTR), put(o, 557, r.BOTTOM), put(o, 625, r.OVHD), put(o, 633, r.PRCOHD);
    put(o, 641, r.FUTURE);
}
void decode(CompanyRec& r, const std::uint8_t* i) {
    get(i, 0, r.NUMBER), get(i, 2, r.NAME), get(i, 32, r.ADDR1), get(i, 62, r.ADDR2);
    get(i, 92, r.CITY), get(i, 127, r.TOP1), get(i, 157, r.TOP2), get(i, 225, r.TOPSTR);
    get(i, 301, r.ITMDSC), get(i, 377, r.MIDSTR), get(i, 453, r.TAXLIN), get(i, 473, r.TAXPCNT);
    get(i, 481, r.BOTSTR), get(i, 557, r.BOTTOM), get(i, 625, r.OVHD), get(i, 633, r.PRCOHD);
    get(i, 641, r.FUTURE);
}

void encodeBuffer(FileId id, std::uint8_t* out) {
    switch (id) {
        case FileId::QTP:
            encode(QTP, out);
            break;
        case FileId::QUO:
            encode(QUO, out);
            break;
        case FileId::QTN:
            encode(QTN, out);
            break;
        case FileId::CUS:
            encode(CUS, out);
            break;
        case FileId::CON:
            encode(CON, out);
            break;
    }
}
void decodeBuffer(FileId id, const std::uint8_t* in) {
    switch (id) {
        case FileId::QTP:
            decode(QTP, in);
            break;
        case FileId::QUO:
            decode(QUO, in);
            break;
        case FileId::QTN:
            decode(QTN, in);
            break;
        case FileId::CUS:
            decode(CUS, in);
            break;
        case FileId::CON:
            decode(CON, in);
            break;
    }
}
void blankBuffer(FileId id) {
    switch (id) {
        case FileId::QTP:
            QTP = ProductRec{};
            break;
        case FileId::QUO:
            QUO = QuoteItemRec{};
            break;
        case FileId::QTN:
            QTN = QuoteNameRec{};
            break;
        case FileId::CUS:
            CUS = CustomerRec{};
            break;
        case FileId::CON:
            CON = CompanyRec{};
            break;
    }
}

}  // namespace tv
