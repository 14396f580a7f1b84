/*
 * Copies text a character at a time, with control characters replaced. shown asks utf8Length
 * whether a multi-byte character starts at the position and then handles it whole; any other byte
 * is judged alone.
 */
#include "platform/base/shown.h"

namespace tv {

namespace {

// The length of the well-formed UTF-8 character at s[i] (2 to 4), or 0 when none starts there.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // C0 and C1 could start only overlong forms, and F5 upwards lies beyond U+10FFFF, so none of
    // them counts as a first byte.
    const std::size_t n = c >= 0xC2 && c <= 0xDF   ? 2
                          : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4
                                                   : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}

}  // namespace

std::string shown(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (const std::size_t n = c >= 0x80 ? utf8Length(s, i) : 0; n > 0) {
            const bool c1 = c == 0xC2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F;
            if (c1)
                out += '?';
            else
                out.append(s.substr(i, n));
            i += n;
            continue;
        }
        // A byte from 0x80 to 0x9F gets here only outside a well-formed character: the 0x82 in E2
        // 82 AC was copied above.
        out += c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) ? '?' : s[i];
        ++i;
    }
    return out;
}

}  // namespace tv
