/*
 * Holds the global record buffers, converts records to and from byte images, and builds and
 * compares key values. The layout tables of records.h drive the conversion: the file descriptions
 * in kFiles come from them at compile time, and encodeAs and decodeAs go through the same tables,
 * so descriptions and images agree. A caller that has only a FileId reaches the typed encode or
 * decode through withBuffer, which picks the buffer. Keys are taken from images, not from records,
 * so a record must be encoded before buildKey or hasKey can work on it.
 */
#include "data/records.h"

#include <array>
#include <bit>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tv {

// There is one buffer a file, so decodeBuffer and blankBuffer replace whatever record another
// procedure left in it.
ProductRec QTP;
QuoteItemRec QUO;
QuoteNameRec QTN;
CustomerRec CUS;
CompanyRec CON;
Globals GLO;

namespace {

using FT = FieldType;

// The field descriptions of a layout, kept for the file descriptions to point at.
template <const auto& L>
constexpr auto kFields = L.fields();

// The key of a file: its components by member, in key order, as indexes into the layout.
template <const auto& L, auto... Part>
constexpr std::array<std::uint8_t, sizeof...(Part)> kKeyFields{L.indexOf(Part)...};

// A file description from a layout and the members that make its key.  Every field name is
// the file's prefix, a colon and the member's name.
template <const auto& L, auto... Part>
consteval FileDesc describe(FileId id, const char* prefix, const char* dataName,
                            const char* keyName, const char* keyLabel) {
    // The function runs only at compile time, so reaching a throw stops the build instead of
    // raising an exception.
    for (const FieldDesc& d : kFields<L>) {
        std::size_t i = 0;
        // A name shorter than the prefix differs at its terminating zero, so the loop does not
        // read past it. For "QTP:NUMBER" it ends with i at 3, where the colon must be.
        for (; prefix[i] != 0; ++i)
            if (d.name[i] != prefix[i]) throw "a field name without the file's prefix";
        if (d.name[i] != ':') throw "a field name without the file's prefix";
    }
    // The key is as long as its components laid end to end: for items, 10 bytes of QTID and 2 of
    // QTITM make 12.
    std::uint16_t keyLength = 0;
    for (std::uint8_t k : kKeyFields<L, Part...>)
        keyLength = static_cast<std::uint16_t>(keyLength + kFields<L>[k].width);
    return {.id = id,
            .prefix = prefix,
            .dataName = dataName,
            .keyName = keyName,
            .keyLabel = keyLabel,
            .recordLength = L.length,
            .fields = kFields<L>,
            .keyFields = kKeyFields<L, Part...>,
            .keyLength = keyLength};
}

// The order of the member arguments is the order of the key components. Items name QTID before
// QTITM, so the items of one quote lie together in key order, sorted by item number.
constexpr FileDesc kFiles[kFileCount] = {
    describe<kProductLayout, &ProductRec::NUMBER>(FileId::QTP, "QTP", "QTPROD.DAT", "QTPROD.K01",
                                                  "QTP:PRODNDX"),
    describe<kItemLayout, &QuoteItemRec::QTID, &QuoteItemRec::QTITM>(
        FileId::QUO, "QUO", "QUOTES.DAT", "QUOTES.K01", "QUO:QTNDX"),
    describe<kNameLayout, &QuoteNameRec::QTNO>(FileId::QTN, "QTN", "QTNAMS.DAT", "QTNAMS.K01",
                                               "QTN:QTNAMNDX"),
    describe<kCustomerLayout, &CustomerRec::CUSNO>(FileId::CUS, "CUS", "QTCUST.DAT", "QTCUST.K01",
                                                   "CUS:CUSNDX"),
    describe<kCompanyLayout, &CompanyRec::NUMBER>(FileId::CON, "CON", "QTCONAM.DAT", "QTCONAM.K01",
                                                  "CON:COMPNDX"),
};
// fileDesc finds a file's description at its FileId.
static_assert([] {
    for (int i = 0; i < kFileCount; ++i)
        if (kFiles[i].id != static_cast<FileId>(i)) return false;
    return true;
}());

// Little-endian writers and readers at an offset of an image.
template <std::size_t N>
void put(std::uint8_t* out, std::size_t off, const Str<N>& s) {
    // Text fills its whole width in the image, with no length or terminator stored.
    std::memcpy(out + off, s.data(), N);
}
void put(std::uint8_t* out, std::size_t off, std::int16_t v) {
    // Going through unsigned gives the two's complement bytes: -2 is FFFE and is stored as FE FF.
    auto u = static_cast<std::uint16_t>(v);
    out[off] = static_cast<std::uint8_t>(u);
    out[off + 1] = static_cast<std::uint8_t>(u >> 8);
}
void put(std::uint8_t* out, std::size_t off, std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) out[off + i] = static_cast<std::uint8_t>(u >> (8 * i));
}
void put(std::uint8_t* out, std::size_t off, double v) {
    // The image is little-endian on every machine, so the plain copy is right only where the
    // processor's own order is the same; elsewhere the bytes are placed one by one.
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
    // The two bytes are joined as an int and the cast brings back the sign: FE FF gives 65534,
    // which becomes -2.
    v = static_cast<std::int16_t>(in[off] | (in[off + 1] << 8));
}
void get(const std::uint8_t* in, std::size_t off, std::int32_t& v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, in + off, 4);
    } else {
        std::uint32_t u = 0;
        // The cast comes before the shift because a byte of 80 or more moved up 24 bits would not
        // fit a signed int.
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

// A record as its layout lays it out: every field written (or read) at its offset.  Member
// and offset are constants of each step, so the steps compile to plain moves.
template <const auto& L, std::size_t I, class Rec>
void putField(const Rec& r, std::uint8_t* out) {
    // The member's type selects the put overload, so a field of a type without one does not
    // compile.
    constexpr auto member = std::get<I>(L.columns).member;
    put(out, L.offsets[I], r.*member);
}
template <const auto& L, std::size_t I, class Rec>
void getField(Rec& r, const std::uint8_t* in) {
    constexpr auto member = std::get<I>(L.columns).member;
    get(in, L.offsets[I], r.*member);
}
// Writes exactly L.length bytes, since the fields lie end to end without gaps; `out` must have
// room for them all.
template <const auto& L>
void encodeAs(const typename std::remove_cvref_t<decltype(L)>::Record& r, std::uint8_t* out) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (putField<L, I>(r, out), ...);
    }
    (std::make_index_sequence<L.count>{});
}
template <const auto& L>
void decodeAs(typename std::remove_cvref_t<decltype(L)>::Record& r, const std::uint8_t* in) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (getField<L, I>(r, in), ...);
    }
    (std::make_index_sequence<L.count>{});
}

// Calls `f` with the global buffer of file `id`.
template <class F>
void withBuffer(FileId id, F&& f) {
    // Each case passes a different record type, so `f` has to accept all five; the callers give a
    // generic lambda and overload resolution finds the matching encode or decode. An id outside
    // the five calls nothing.
    switch (id) {
        case FileId::QTP:
            return f(QTP);
        case FileId::QUO:
            return f(QUO);
        case FileId::QTN:
            return f(QTN);
        case FileId::CUS:
            return f(CUS);
        case FileId::CON:
            return f(CON);
    }
}

}  // namespace

const FileDesc& fileDesc(FileId id) {
    // The id is used directly as an index, so it must be one of the five enumerators.
    return kFiles[static_cast<int>(id)];
}

// For example, an item with QTID "ab12" and QTITM 5 gives "AB12", six blanks, then 80 05. Item -1
// would end in 7F FF, which sorts below 80 05 as it should; without the inverted sign bit it would
// sort after every positive number.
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

// Transforms each component as buildKey does, but compares it in place and stops at the first
// difference, so no key has to be built. The two functions must change together, or records would
// no longer match their own keys.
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
                // Each byte is tested on its own, as 7F + 1F cannot carry into the next. For "b"
                // (62) the first sum is 81 and the second 67, so its high bit is flagged; "{" (7B)
                // gives 9A and 80 and is not.
                std::uint64_t lower =
                    (low + 0x1F1F1F1F1F1F1F1Full) & ~(low + 0x0505050505050505ull) & ~w & kHigh;
                // The flag 80 moved down two bits is the 20 to take off, so 62 becomes 42. A
                // flagged byte is at least 61, so nothing is borrowed from its neighbour.
                return w - (lower >> 2) == k;
            };
            const int width = fd.width;
            // Shorter components go byte by byte, because an eight-byte read would run past their
            // end.
            if (width >= 8) {
                // Words from the start, the last one ending at the end (it may overlap).
                for (int i = 0; i + 8 < width; i += 8)
                    if (!same(i)) return false;
                // For a width of 10 the loop compares bytes 0-7 and this call bytes 2-9; for a
                // width of 8 the loop does nothing and this call does it all.
                if (!same(width - 8)) return false;
            } else {
                for (int i = 0; i < width; ++i)
                    if (keyByte(p[i]) != key[i]) return false;
            }
            key += width;
            continue;
        }
        // Four bytes suffice, as only SHORT and LONG are rearranged here.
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
                // Other types stand in the key as they lie in the image, so they are compared
                // directly and the key is moved on before the next component.
                if (std::memcmp(p, key, fd.width) != 0) return false;
                key += fd.width;
                continue;
        }
        if (std::memcmp(part, key, n) != 0) return false;
        key += n;
    }
    return true;
}

// These overloads tie each record type to its layout, so that callers need not name one.
void encode(const ProductRec& r, std::uint8_t* out) {
    encodeAs<kProductLayout>(r, out);
}
void encode(const QuoteItemRec& r, std::uint8_t* out) {
    encodeAs<kItemLayout>(r, out);
}
void encode(const QuoteNameRec& r, std::uint8_t* out) {
    encodeAs<kNameLayout>(r, out);
}
void encode(const CustomerRec& r, std::uint8_t* out) {
    encodeAs<kCustomerLayout>(r, out);
}
void encode(const CompanyRec& r, std::uint8_t* out) {
    encodeAs<kCompanyLayout>(r, out);
}
void decode(ProductRec& r, const std::uint8_t* in) {
    decodeAs<kProductLayout>(r, in);
}
void decode(QuoteItemRec& r, const std::uint8_t* in) {
    decodeAs<kItemLayout>(r, in);
}
void decode(QuoteNameRec& r, const std::uint8_t* in) {
    decodeAs<kNameLayout>(r, in);
}
void decode(CustomerRec& r, const std::uint8_t* in) {
    decodeAs<kCustomerLayout>(r, in);
}
void decode(CompanyRec& r, const std::uint8_t* in) {
    decodeAs<kCompanyLayout>(r, in);
}

// `out` must hold the file's recordLength bytes: for a product 15 + 30 + 4 + 8 + 8 = 65.
void encodeBuffer(FileId id, std::uint8_t* out) {
    withBuffer(id, [out](const auto& r) { encode(r, out); });
}
void decodeBuffer(FileId id, const std::uint8_t* in) {
    withBuffer(id, [in](auto& r) { decode(r, in); });
}
void blankBuffer(FileId id) {
    // The blank record is a freshly made one, so the member defaults in records.h decide the value
    // of its numbers.
    withBuffer(id, [](auto& r) { r = std::remove_reference_t<decltype(r)>{}; });
}

}  // namespace tv
