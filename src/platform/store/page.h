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

// Asks the processor for the lines of the entries that a search of the entries [0, n) of `esz`
// bytes from `base` compares in its first three steps (the middle, the middles of either half,
// then of each quarter), so that they come in together instead of one after another.  Only a
// hint: the search reads what it reads either way.
inline void prefetchFirstSteps(const std::uint8_t* base, std::uint32_t esz, std::uint32_t kl,
                               std::uint32_t n) {
    auto ask = [&](std::uint32_t lo, std::uint32_t hi) {
        if (lo >= hi) return;
        const std::uint8_t* e = base + (lo + hi) / 2 * esz;
        __builtin_prefetch(e);
        __builtin_prefetch(e + kl - 1);
    };
    std::uint32_t m = n / 2, a = m / 2, b = (m + 1 + n) / 2;
    ask(0, n);
    ask(0, m);
    ask(m + 1, n);
    ask(0, a);
    ask(a + 1, m);
    ask(m + 1, b);
    ask(b + 1, n);
}

// The bytes of the entries [lo, hi), asked for at once.
inline void prefetchRange(const std::uint8_t* base, std::uint32_t esz, std::uint32_t kl,
                          std::uint32_t lo, std::uint32_t hi) {
    if (lo >= hi) return;
    const auto from = reinterpret_cast<std::uintptr_t>(base + lo * esz) & ~std::uintptr_t{63};
    const auto to = reinterpret_cast<std::uintptr_t>(base + (hi - 1) * esz + kl - 1);
    for (std::uintptr_t at = from; at <= to; at += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(at));
}

// The first of the entries [0, n) of `esz` bytes from `base` for which `right` (true: the
// answer lies after this entry) is false, by halving.  A page of the cache is most often not in
// the processor's caches: the entries of the first three steps are asked for together, then the
// few left between the bounds they give, so that the search waits for memory twice rather than
// at every step.
template <class Right>
inline std::uint32_t searchPage(const std::uint8_t* base, std::uint32_t esz, std::uint32_t kl,
                                std::uint32_t n, const Right& right) {
    constexpr int kFirstSteps = 3;
    std::uint32_t lo = 0, hi = n;
    prefetchFirstSteps(base, esz, kl, n);
    for (int step = 0; lo < hi; ++step) {
        if (step == kFirstSteps) prefetchRange(base, esz, kl, lo, hi);
        std::uint32_t mid = (lo + hi) / 2;
        if (right(base + mid * esz))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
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
        return searchPage(lkey(0), esz, kl, count(),
                          [&](const std::uint8_t* e) { return keyCompare(e, key, kl) < 0; });
    }
    // Number of separators not above `key`: the child to descend into.
    std::uint32_t childFor(const std::uint8_t* key) const {
        return searchPage(ient(0), esz, kl, count(),
                          [&](const std::uint8_t* e) { return keyCompare(e, key, kl) <= 0; });
    }
};

}  // namespace tv::store::detail
