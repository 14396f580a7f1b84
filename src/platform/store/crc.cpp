#include "platform/store/crc.h"

#include <cstring>

#include "platform/store/bytes.h"
#include "platform/store/format.h"

namespace tv::store::detail {

namespace {

std::uint32_t crcTable[8][256];
bool crcInit() {
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        crcTable[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i)
        for (int t = 1; t < 8; ++t)
            crcTable[t][i] = (crcTable[t - 1][i] >> 8) ^ crcTable[0][crcTable[t - 1][i] & 0xFF];
    return true;
}
const bool crcReady = crcInit();

std::uint32_t crcSoft(std::uint32_t c, const std::uint8_t* p, std::size_t n) {
    while (n >= 8) {
        std::uint32_t lo = ld32(p) ^ c, hi = ld32(p + 4);
        c = crcTable[7][lo & 0xFF] ^ crcTable[6][(lo >> 8) & 0xFF] ^
            crcTable[5][(lo >> 16) & 0xFF] ^ crcTable[4][lo >> 24] ^ crcTable[3][hi & 0xFF] ^
            crcTable[2][(hi >> 8) & 0xFF] ^ crcTable[1][(hi >> 16) & 0xFF] ^ crcTable[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) c = (c >> 8) ^ crcTable[0][(c ^ *p++) & 0xFF];
    return c;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) std::uint32_t crcHard(std::uint32_t c, const std::uint8_t* p,
                                                        std::size_t n) {
    std::uint64_t c64 = c;
    while (n >= 8) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        c64 = __builtin_ia32_crc32di(c64, v);
        p += 8;
        n -= 8;
    }
    c = static_cast<std::uint32_t>(c64);
    while (n--) c = __builtin_ia32_crc32qi(c, *p++);
    return c;
}
const bool crcHw = __builtin_cpu_supports("sse4.2");

// Four checksums at once: the chains are independent, so they run side by side.
__attribute__((target("sse4.2"))) void crcHard4(const std::uint8_t* const* p, std::size_t n,
                                                std::uint32_t* out) {
    std::uint64_t c0 = 0xFFFFFFFFu, c1 = c0, c2 = c0, c3 = c0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t v0, v1, v2, v3;
        std::memcpy(&v0, p[0] + i, 8);
        std::memcpy(&v1, p[1] + i, 8);
        std::memcpy(&v2, p[2] + i, 8);
        std::memcpy(&v3, p[3] + i, 8);
        c0 = __builtin_ia32_crc32di(c0, v0);
        c1 = __builtin_ia32_crc32di(c1, v1);
        c2 = __builtin_ia32_crc32di(c2, v2);
        c3 = __builtin_ia32_crc32di(c3, v3);
    }
    auto d0 = static_cast<std::uint32_t>(c0), d1 = static_cast<std::uint32_t>(c1),
         d2 = static_cast<std::uint32_t>(c2), d3 = static_cast<std::uint32_t>(c3);
    if (i + 4 <= n) {
        std::uint32_t w[4];
        for (int k = 0; k < 4; ++k) std::memcpy(&w[k], p[k] + i, 4);
        d0 = __builtin_ia32_crc32si(d0, w[0]);
        d1 = __builtin_ia32_crc32si(d1, w[1]);
        d2 = __builtin_ia32_crc32si(d2, w[2]);
        d3 = __builtin_ia32_crc32si(d3, w[3]);
        i += 4;
    }
    for (; i < n; ++i) {
        d0 = __builtin_ia32_crc32qi(d0, p[0][i]);
        d1 = __builtin_ia32_crc32qi(d1, p[1][i]);
        d2 = __builtin_ia32_crc32qi(d2, p[2][i]);
        d3 = __builtin_ia32_crc32qi(d3, p[3][i]);
    }
    out[0] = ~d0;
    out[1] = ~d1;
    out[2] = ~d2;
    out[3] = ~d3;
}
#endif

void crc4(const std::uint8_t* const* p, std::size_t n, std::uint32_t* out) {
#if defined(__x86_64__)
    if (crcHw) return crcHard4(p, n, out);
#endif
    for (int k = 0; k < 4; ++k) out[k] = ~crcSoft(0xFFFFFFFFu, p[k], n);
}

}  // namespace

std::uint32_t crc32c(const void* data, std::size_t n, std::uint32_t seed) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint32_t c = ~seed;
#if defined(__x86_64__)
    if (crcHw) return ~crcHard(c, p, n);
#endif
    return ~crcSoft(c, p, n);
}

void crc32c4(const std::uint8_t* const* p, std::size_t n, std::uint32_t* out) {
    crc4(p, n, out);
}

// Four CRC-32C lanes over bytes 4-4095 of a key page, quarter by quarter, combined.
std::uint32_t pageSum(const std::uint8_t* p) {
    constexpr std::size_t q = (kPageSize - 4) / 4;
    const std::uint8_t* lanes[4] = {p + 4, p + 4 + q, p + 4 + 2 * q, p + 4 + 3 * q};
    std::uint32_t c[4];
    crc32c4(lanes, q, c);
    auto rotl = [](std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); };
    return c[0] ^ rotl(c[1], 8) ^ rotl(c[2], 16) ^ rotl(c[3], 24);
}

}  // namespace tv::store::detail
