// A number picture made from the fuzzed bytes, for the targets that format or edit numbers.
#pragma once

#include <stdexcept>
#include <string>

#include "fuzz_input.h"
#include "platform/picture/picture.h"

namespace tv::fuzz {

// A number pattern of the input's own (its length, then its characters from "zzz90.,-"), with
// a trailing sign when `sign`; false when the pattern is not one a number picture takes.
inline bool patternPicture(Input& in, bool sign, pic::Picture& p) {
    const int len = in.byte() % pic::Picture::kMaxPattern + 1;
    std::string pat;
    for (int i = 0; i < len; ++i) pat += "zzz90.,-"[in.byte() % 8];
    try {
        p = pic::Picture::number(pat, sign);
    } catch (const std::invalid_argument&) {
        return false;
    }
    return true;
}

}  // namespace tv::fuzz
