#include "platform/base/shown.h"

#include <gtest/gtest.h>

namespace {

TEST(ShownTest, ControlCharactersBecomeQuestionMarks) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Q1004", "Q1004"},
        {"a\nb\tc\rd", "a?b?c?d"},
        {std::string("nul\0x", 5), "nul?x"},
        {"\x1b[2Jwiped", "?[2Jwiped"},  // ESC: a screen clear
        {"del\x7f", "del?"},
        {"\xc2\x9b"
         "31m",
         "?31m"},  // CSI as UTF-8
        {"\x9b"
         "31m",
         "?31m"},                                                  // CSI as one byte
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // é and € kept
        {"\xe2\x82\x90", "\xe2\x82\x90"},  // a character whose last byte is 0x90
        {"\xc3", "\xc3"},                  // a lone lead byte is no control
    };
    for (const Case& c : cases) EXPECT_EQ(tv::shown(c.in), c.out) << c.in;
}

}  // namespace
