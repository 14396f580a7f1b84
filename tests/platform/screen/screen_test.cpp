#include "platform/screen/screen.h"

#include <gtest/gtest.h>

#include "platform/screen/headless.h"

namespace tv::screen {
namespace {

TEST(ScreenDef, NumbersFields) {
    std::uint8_t bar = 1;
    ScreenDef def{header(23, 69, 0x39),
                  {
                      paint(5, 3, 18, 65, 0x70),
                      text(1, 1, frameLine(69, 0xC9, 0xCD, 0xBB), 0x30),
                      repeat(18, {text(5, 1, sideLine(69), 0x30)}),
                      strvar(2, 9, 15, 0x3F),
                      entry(2, 24),
                      entry(2, 24),
                      repeat(18, 1, 1, 1, bar, {point(5, 3, 1, 65).back(-1), strvar(5, 4, 15)}),
                  }};
    EXPECT_EQ(def.fieldCount(), 3);
}

}  // namespace
}  // namespace tv::screen
