/*
 * Pins down the byte form of the records: how strings pad and compare, where each field lies, and
 * how keys are derived from an encoded image. Data runs from a record through encode to an image,
 * then back through decode or on to buildKey and hasKey. The last test works on the global buffers
 * instead of records of its own, comparing each encoded buffer with bytes written out
 * independently. Because those buffers are shared, it blanks them before each change and again
 * when done with a file.
 */
#include "data/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace tv;

TEST(Str, AssignCutsAndPadsAndComparesPadded) {
    Str<4> s = "abcdef";
    EXPECT_EQ(s.view(), "abcd");
    s = "ab";
    EXPECT_EQ(s.view(), "ab  ");
    EXPECT_TRUE(s == "ab");
    EXPECT_TRUE(s == Str<10>("ab"));
    EXPECT_FALSE(s == "AB");  // case matters outside keys
    EXPECT_TRUE(Str<2>("a") < Str<3>("a!"));
    EXPECT_TRUE(Str<3>("a\x01") < Str<1>("a"));  // below the blank that pads the shorter
    EXPECT_TRUE(Str<3>().blank());
}

TEST(Records, LayoutsHaveTheRecordLengths) {
    // Indexed by the numeric value of FileId, so the entries must stay in enum order and number at
    // least kFileCount.
    const int lengths[] = {65, 86, 57, 184, 642};
    for (int i = 0; i < kFileCount; ++i) {
        const FileDesc& f = fileDesc(static_cast<FileId>(i));
        EXPECT_EQ(f.recordLength, lengths[i]) << f.prefix;
        const FieldDesc& last = f.fields.back();
        EXPECT_EQ(last.offset + last.width, f.recordLength) << f.prefix;
        for (std::size_t k = 1; k < f.fields.size(); ++k)
            EXPECT_EQ(f.fields[k].offset, f.fields[k - 1].offset + f.fields[k - 1].width)
                << f.fields[k].name;
    }
}

TEST(Records, PhoneOneIsSixZeroBytesAndOne) {
    CustomerRec c;
    c.CUSPHON.value = 1;
    std::vector<std::uint8_t> img(184);
    encode(c, img.data());
    const std::uint8_t want[7] = {0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(img.data() + 145, want, 7), 0);
    c.CUSPHON.value = -1;
    encode(c, img.data());
    // The sign is the top bit of the first byte; a two's complement -1 would begin with 0xFF.
    EXPECT_EQ(img[145], 0x80);
    // This exceeds 32 bits (the unsigned limit is 4294967295), so a narrower value would not
    // survive the round trip.
    c.CUSPHON.value = 6175551234;
    encode(c, img.data());
    CustomerRec back;
    decode(back, img.data());
    EXPECT_EQ(back.CUSPHON.value, 6175551234);
}

TEST(Records, ImagesRoundTripWithLittleEndianNumbers) {
    QuoteItemRec q;
    q.QTID = "Q1";
    q.QTITM = 0x0102;
    q.QTQTY = 1.5;
    std::vector<std::uint8_t> img(86);
    encode(q, img.data());
    EXPECT_EQ(img[10], 0x02);
    EXPECT_EQ(img[11], 0x01);
    QuoteItemRec back;
    decode(back, img.data());
    EXPECT_EQ(back.QTITM, 0x0102);
    EXPECT_EQ(back.QTQTY, 1.5);
    EXPECT_TRUE(back.QTID == "Q1");
}

TEST(Keys, StringsIgnoreCaseAndShortsOrderNumerically) {
    const FileDesc& f = fileDesc(FileId::QUO);
    // Goes through a full encoded image because buildKey reads the fields from there; the returned
    // byte vectors then compare lexicographically as unsigned bytes, which makes EXPECT_LT a test
    // of the key order itself.
    auto key = [&](const char* id, std::int16_t itm) {
        QuoteItemRec q;
        q.QTID = id;
        q.QTITM = itm;
        std::vector<std::uint8_t> img(86), k(f.keyLength);
        encode(q, img.data());
        buildKey(f, img.data(), k.data());
        return k;
    };
    EXPECT_EQ(key("abc", 1), key("ABC", 1));
    // Stored little-endian, -5 is FB FF and 2 is 02 00, so copying the bytes unchanged would put
    // -5 last; buildKey has to recode them.
    EXPECT_LT(key("Q1", -5), key("Q1", 2));
    EXPECT_LT(key("Q1", 2), key("Q1", 10));
    EXPECT_LT(key("Q1", 300), key("Q2", -300));
}

// hasKey answers what building the key and comparing it would: for every file, on images of
// random bytes drawn around the letters' edges (@ a z { and their high-bit twins), against the
// image's own key and that key with one byte changed.
TEST(Keys, HasKeyAgreesWithBuildingTheKey) {
    const std::uint8_t edges[] = {0x40, 0x41, 0x5A, 0x5B, 0x60, 0x61, 0x7A, 0x7B,
                                  0xC0, 0xE0, 0xE1, 0xFA, 0xFB, 0x20, 0x00, 0xFF};
    std::uint32_t seed = 1;
    // A linear congruential generator with a fixed start, so a failing round can be repeated. The
    // upper 16 bits are returned because the low bits of such a generator cycle quickly; the first
    // draw is 1103527590 >> 16 = 16838.
    auto rnd = [&] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    for (FileId id : {FileId::QTP, FileId::QUO, FileId::QTN, FileId::CUS, FileId::CON}) {
        const FileDesc& f = fileDesc(id);
        std::vector<std::uint8_t> img(f.recordLength), k(f.keyLength);
        for (int round = 0; round < 2000; ++round) {
            for (auto& b : img)
                b = rnd() % 3 ? edges[rnd() % 16] : static_cast<std::uint8_t>(rnd());
            buildKey(f, img.data(), k.data());
            ASSERT_TRUE(hasKey(f, img.data(), k.data())) << f.prefix << " round " << round;
            auto other = k;
            std::size_t at = rnd() % k.size();
            // Flipping one bit guarantees a different byte. Bit 5 turns A (0x41) into a (0x61), so
            // hasKey must take the given key as it stands, without folding its case.
            other[at] = static_cast<std::uint8_t>(other[at] ^ (1u << (rnd() % 8)));
            ASSERT_FALSE(hasKey(f, img.data(), other.data())) << f.prefix << " byte " << at;
        }
    }
}

// Every field of every record lands at its layout's offset and fills its width: set one field
// at a time to a value of its type on a blank buffer, and the image differs from the blank one
// exactly there, in the bytes that value is written as.
namespace {

using Setter = std::function<void()>;
template <std::size_t N>
Setter sentinel(Str<N>& s) {
    // The setter holds a reference and writes nothing until called, which lets the test blank the
    // buffer first; the field must outlive it, as the globals do.
    return [&s] {
        std::string v;
        // Exactly N characters, none of them blank, so nothing is cut or padded and each byte
        // differs from an empty field. After 26 the letters start over: N = 28 ends in ZAB.
        for (std::size_t i = 0; i < N; ++i) v += static_cast<char>('A' + i % 26);
        s = v;
    };
}
Setter sentinel(std::int16_t& v) {
    return [&v] { v = 0x0102; };
}
Setter sentinel(std::int32_t& v) {
    return [&v] { v = 0x01020304; };
}
Setter sentinel(double& v) {
    return [&v] { v = 1234.5; };
}
template <int D>
Setter sentinel(Decimal<D>& v) {
    return [&v] { v.value = 1; };
}

// The bytes the sentinel of a field is written as.
std::vector<std::uint8_t> sentinelBytes(const FieldDesc& d) {
    std::vector<std::uint8_t> b;
    // The bytes are spelled out here instead of being taken from encode, so an encoder error
    // cannot confirm itself. A changed sentinel needs the same change here, and a type without a
    // case yields no bytes and fails the width check.
    switch (d.type) {
        case FieldType::String:
            for (int i = 0; i < d.width; ++i) b.push_back(static_cast<std::uint8_t>('A' + i % 26));
            break;
        case FieldType::Short:
            b = {0x02, 0x01};
            break;
        case FieldType::Long:
            b = {0x04, 0x03, 0x02, 0x01};
            break;
        case FieldType::Real: {
            const double v = 1234.5;
            b.resize(8);
            std::memcpy(b.data(), &v, 8);  // the machine is little-endian, as the files are
            break;
        }
        case FieldType::Decimal:
            b.assign(d.width, 0);
            b.back() = 1;
            break;
    }
    return b;
}

// Ties a layout name to the setter of the matching field; the name is checked against the layout,
// so rows must follow its order.
struct FieldRow {
    const char* name;
    Setter set;
};

}  // namespace

TEST(Records, EveryFieldSitsAtItsLayoutOffsetAndWidth) {
    const struct {
        FileId file;
        std::vector<FieldRow> fields;
    } files[] = {
        {FileId::QTP,
         {{"QTP:NUMBER", sentinel(QTP.NUMBER)},
          {"QTP:DESC", sentinel(QTP.DESC)},
          {"QTP:UNIT", sentinel(QTP.UNIT)},
          {"QTP:COST", sentinel(QTP.COST)},
          {"QTP:PRICE", sentinel(QTP.PRICE)}}},
        {FileId::QUO,
         {{"QUO:QTID", sentinel(QUO.QTID)},
          {"QUO:QTITM", sentinel(QUO.QTITM)},
          {"QUO:QTPRODNO", sentinel(QUO.QTPRODNO)},
          {"QUO:QTPROD", sentinel(QUO.QTPROD)},
          {"QUO:QTQTY", sentinel(QUO.QTQTY)},
          {"QUO:QTUNIT", sentinel(QUO.QTUNIT)},
          {"QUO:QTCOST", sentinel(QUO.QTCOST)},
          {"QUO:QTPRICE", sentinel(QUO.QTPRICE)},
          {"QUO:FUTURE", sentinel(QUO.FUTURE)}}},
        {FileId::QTN,
         {{"QTN:QTNO", sentinel(QTN.QTNO)},
          {"QTN:NAMDAT", sentinel(QTN.NAMDAT)},
          {"QTN:QTNAM", sentinel(QTN.QTNAM)},
          {"QTN:CUSNO", sentinel(QTN.CUSNO)},
          {"QTN:COMPNO", sentinel(QTN.COMPNO)},
          {"QTN:FUTURE", sentinel(QTN.FUTURE)}}},
        {FileId::CUS,
         {{"CUS:CUSNO", sentinel(CUS.CUSNO)},
          {"CUS:CUSNAM", sentinel(CUS.CUSNAM)},
          {"CUS:CUSADR1", sentinel(CUS.CUSADR1)},
          {"CUS:CUSADR2", sentinel(CUS.CUSADR2)},
          {"CUS:CUSCITY", sentinel(CUS.CUSCITY)},
          {"CUS:CUSPHON", sentinel(CUS.CUSPHON)},
          {"CUS:CUSCONTACT", sentinel(CUS.CUSCONTACT)},
          {"CUS:LABELS", sentinel(CUS.LABELS)},
          {"CUS:FUTURE", sentinel(CUS.FUTURE)}}},
        {FileId::CON,
         {{"CON:NUMBER", sentinel(CON.NUMBER)},
          {"CON:NAME", sentinel(CON.NAME)},
          {"CON:ADDR1", sentinel(CON.ADDR1)},
          {"CON:ADDR2", sentinel(CON.ADDR2)},
          {"CON:CITY", sentinel(CON.CITY)},
          {"CON:TOP1", sentinel(CON.TOP1)},
          {"CON:TOP2", sentinel(CON.TOP2)},
          {"CON:TOPSTR", sentinel(CON.TOPSTR)},
          {"CON:ITMDSC", sentinel(CON.ITMDSC)},
          {"CON:MIDSTR", sentinel(CON.MIDSTR)},
          {"CON:TAXLIN", sentinel(CON.TAXLIN)},
          {"CON:TAXPCNT", sentinel(CON.TAXPCNT)},
          {"CON:BOTSTR", sentinel(CON.BOTSTR)},
          {"CON:BOTTOM", sentinel(CON.BOTTOM)},
          {"CON:OVHD", sentinel(CON.OVHD)},
          {"CON:PRCOHD", sentinel(CON.PRCOHD)},
          {"CON:FUTURE", sentinel(CON.FUTURE)}}},
    };
    for (const auto& file : files) {
        const FileDesc& desc = fileDesc(file.file);
        // Stops before the loop indexes both lists in step, and catches a field added to a layout
        // but not to the table.
        ASSERT_EQ(file.fields.size(), desc.fields.size()) << desc.prefix;
        blankBuffer(file.file);
        std::vector<std::uint8_t> blank(desc.recordLength), image(desc.recordLength);
        encodeBuffer(file.file, blank.data());
        for (std::size_t i = 0; i < desc.fields.size(); ++i) {
            const FieldDesc& d = desc.fields[i];
            ASSERT_STREQ(file.fields[i].name, d.name);
            // Without this the previous field's sentinel would remain and show up as a second
            // difference.
            blankBuffer(file.file);
            file.fields[i].set();
            encodeBuffer(file.file, image.data());
            std::vector<std::uint8_t> want = blank;
            const std::vector<std::uint8_t> bytes = sentinelBytes(d);
            ASSERT_EQ(bytes.size(), d.width) << d.name;
            // For a short at offset 10 only bytes 10 and 11 change, to 02 01; a stray write
            // elsewhere fails the comparison. The size check above keeps the copy inside the
            // field.
            std::copy(bytes.begin(), bytes.end(), want.begin() + d.offset);
            EXPECT_EQ(image, want) << d.name;
            // and the image reads back to the same value
            decodeBuffer(file.file, image.data());
            std::vector<std::uint8_t> again(desc.recordLength);
            encodeBuffer(file.file, again.data());
            EXPECT_EQ(again, image) << d.name;
        }
        blankBuffer(file.file);
    }
}
