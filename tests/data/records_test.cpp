#include "data/records.h"

#include <gtest/gtest.h>

#include <cstring>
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
    EXPECT_EQ(img[145], 0x80);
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
    EXPECT_LT(key("Q1", -5), key("Q1", 2));
    EXPECT_LT(key("Q1", 2), key("Q1", 10));
    EXPECT_LT(key("Q1", 300), key("Q2", -300));
}
