// Views of the pages of a key file.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/store/bytes.h"
#include "platform/store/format.h"

namespace tv::store::detail {

inline std::uint8_t ptype(const std::uint8_t* p) {
    return p[kPageTypeOff];
}
inline std::uint8_t plevel(const std::uint8_t* p) {
    return p[kPageLevelOff];
}
inline std::uint32_t pcount(const std::uint8_t* p) {
    return ld16(p + kPageCountOff);
}
inline std::uint32_t pnext(const std::uint8_t* p) {
    return ld32(p + kPageNextOff);
}
inline std::uint32_t pprev(const std::uint8_t* p) {
    return ld32(p + kPagePrevOff);
}

// a < b for key values of n bytes compared as unsigned bytes; eight bytes at a time.
inline bool keyLess(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n) {
    while (n >= 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y);
        a += 8, b += 8, n -= 8;
    }
    for (; n > 0; --n, ++a, ++b)
        if (*a != *b) return *a < *b;
    return false;
}

// The order of key values of n bytes compared as unsigned bytes (below 0, 0, above 0); eight
// bytes at a time, inline, for the searches within a page.
inline int keyCompare(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t n) {
    auto word = [](const std::uint8_t* p) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        return __builtin_bswap64(v);
    };
    std::uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x = word(a + i), y = word(b + i);
        if (x != y) return x < y ? -1 : 1;
    }
    if (i == n) return 0;
    if (n >= 8) {  // the last eight bytes, overlapping bytes already found equal
        std::uint64_t x = word(a + n - 8), y = word(b + n - 8);
        return x == y ? 0 : (x < y ? -1 : 1);
    }
    for (; i < n; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

struct Node {  // views of a tree page
    std::uint8_t* p;
    std::uint32_t kl, esz;
    std::uint8_t* lkey(std::uint32_t i) const { return p + kPageHdr + i * esz; }
    std::uint32_t lrec(std::uint32_t i) const { return ld32(lkey(i) + kl); }
    std::uint8_t* ient(std::uint32_t j) const { return p + kInternalEnt + j * esz; }
    std::uint32_t ichild(std::uint32_t i) const {
        return i == 0 ? ld32(p + kPageHdr) : ld32(ient(i - 1) + kl);
    }
    std::uint32_t count() const { return pcount(p); }
    void setCount(std::uint32_t n) const { st16(p + kPageCountOff, n); }
    // First leaf slot whose key is not below `key`.
    std::uint32_t lowerBound(const std::uint8_t* key) const {
        std::uint32_t lo = 0, hi = count();
        while (lo < hi) {
            std::uint32_t mid = (lo + hi) / 2;
            if (keyCompare(lkey(mid), key, kl) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
    // Number of separators not above `key`: the child to descend into.
    std::uint32_t childFor(const std::uint8_t* key) const {
        std::uint32_t lo = 0, hi = count();
        while (lo < hi) {
            std::uint32_t mid = (lo + hi) / 2;
            if (keyCompare(ient(mid), key, kl) <= 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
};

}  // namespace tv::store::detail
