// Shared by the formatting and the digit editor.
#pragma once

#include <cstdint>
#include <string>

#include "platform/picture/picture.h"

namespace tv::pic::detail {

// Shows digits (one per position, 0 off the digit positions) through a digit pattern: 'z'
// positions blank while every digit up to them is zero, a comma only after a shown digit, the
// sign position "-" for a negative non-zero value, blank when zero when the picture says so.
std::string renderDigits(const Picture& p, const std::uint8_t* digits, bool negative);
// The same, `p.width` characters written at `out`.
void renderDigitsTo(const Picture& p, const std::uint8_t* digits, bool negative, char* out);

// formatNumber by way of the value's decimal text (to_chars): the route taken for values
// outside the range of the others, and the standard they are checked against.
std::string formatNumberReference(const Picture& p, double v);

}  // namespace tv::pic::detail
