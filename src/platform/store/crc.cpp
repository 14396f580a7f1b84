/*
 * Computes CRC-32C sums for single ranges, for four equal ranges at once and for rows of data
 * slots. Each public function picks its route by crcHw: the SSE4.2 instructions where the
 * processor has them, lookup tables elsewhere. Both routes must give the same values, or a file
 * written on one machine would be refused on another. The inner single-range routines work on the
 * raw register; their callers invert it on the way in and out.
 */
#include "platform/store/crc.h"

#include <cstring>

#include "platform/store/bytes.h"
#include "platform/store/format.h"

namespace tv::store::detail {

namespace {

// Entry [t][i] is what byte i leaves in the register once t zero bytes have followed it, which
// lets crcSoft take eight bytes in one step.
std::uint32_t crcTable[8][256];
bool crcInit() {
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        // 0x82F63B78 is the Castagnoli polynomial with its bits reversed, because the register
        // shifts towards its low bit.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        crcTable[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i)
        for (int t = 1; t < 8; ++t)
            crcTable[t][i] = (crcTable[t - 1][i] >> 8) ^ crcTable[0][crcTable[t - 1][i] & 0xFF];
    return true;
}
// The table is filled as a side effect of this initializer, so crcSoft gives right sums once it
// has run.
const bool crcReady = crcInit();

std::uint32_t crcSoft(std::uint32_t c, const std::uint8_t* p, std::size_t n) {
    while (n >= 8) {
        // The register is folded into the first four bytes. Byte 0 still has seven bytes behind it
        // and so uses table 7; byte 7 has none and uses table 0.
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
// The target attribute admits SSE4.2 code into a build for older processors, so a call is valid
// only where crcHw is true.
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
    // The 64-bit form of the instruction leaves the upper half of its result zero, so this
    // narrowing loses nothing.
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
    // At most seven bytes remain here: one step of four, then up to three single ones. A lane of
    // 1023 bytes takes 127 steps of eight, one of four and three of one.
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
// The slot check of checkSlots, four slots at a time: the chains are independent, and each
// slot's bytes are taken 16 at a time so that the loop costs little beside the checksums.
__attribute__((target("sse4.2"))) std::size_t checkSlotsHard(const std::uint8_t* base,
                                                             std::size_t stride, std::size_t n,
                                                             std::size_t count) {
    // memcpy allows any alignment, and its native byte order is already little-endian on x86-64.
    // These two lambdas hide the functions of the same names; ld32 is still the shared one.
    auto ld64 = [](const std::uint8_t* q) {
        std::uint64_t v;
        std::memcpy(&v, q, 8);
        return v;
    };
    auto ld16 = [](const std::uint8_t* q) {
        std::uint16_t v;
        std::memcpy(&v, q, 2);
        return v;
    };
    auto status = [](const std::uint8_t* q) { return q[0] == kSlotLive || q[0] == kSlotDeleted; };
    std::size_t j = 0;
    // After the 16-byte steps each shorter step runs at most once, following the low bits of n: n
    // = 23 is 16 + 4 + 2 + 1, with the step of eight skipped.
    for (; j + 4 <= count; j += 4) {
        const std::uint8_t* p0 = base + j * stride;
        const std::uint8_t* p1 = p0 + stride;
        const std::uint8_t* p2 = p1 + stride;
        const std::uint8_t* p3 = p2 + stride;
        std::uint64_t c0 = 0xFFFFFFFFu, c1 = c0, c2 = c0, c3 = c0;
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            c0 = __builtin_ia32_crc32di(c0, ld64(p0 + i));
            c1 = __builtin_ia32_crc32di(c1, ld64(p1 + i));
            c2 = __builtin_ia32_crc32di(c2, ld64(p2 + i));
            c3 = __builtin_ia32_crc32di(c3, ld64(p3 + i));
            c0 = __builtin_ia32_crc32di(c0, ld64(p0 + i + 8));
            c1 = __builtin_ia32_crc32di(c1, ld64(p1 + i + 8));
            c2 = __builtin_ia32_crc32di(c2, ld64(p2 + i + 8));
            c3 = __builtin_ia32_crc32di(c3, ld64(p3 + i + 8));
        }
        if (i + 8 <= n) {
            c0 = __builtin_ia32_crc32di(c0, ld64(p0 + i));
            c1 = __builtin_ia32_crc32di(c1, ld64(p1 + i));
            c2 = __builtin_ia32_crc32di(c2, ld64(p2 + i));
            c3 = __builtin_ia32_crc32di(c3, ld64(p3 + i));
            i += 8;
        }
        auto d0 = static_cast<std::uint32_t>(c0), d1 = static_cast<std::uint32_t>(c1),
             d2 = static_cast<std::uint32_t>(c2), d3 = static_cast<std::uint32_t>(c3);
        if (i + 4 <= n) {
            d0 = __builtin_ia32_crc32si(d0, ld32(p0 + i));
            d1 = __builtin_ia32_crc32si(d1, ld32(p1 + i));
            d2 = __builtin_ia32_crc32si(d2, ld32(p2 + i));
            d3 = __builtin_ia32_crc32si(d3, ld32(p3 + i));
            i += 4;
        }
        if (i + 2 <= n) {
            d0 = __builtin_ia32_crc32hi(d0, ld16(p0 + i));
            d1 = __builtin_ia32_crc32hi(d1, ld16(p1 + i));
            d2 = __builtin_ia32_crc32hi(d2, ld16(p2 + i));
            d3 = __builtin_ia32_crc32hi(d3, ld16(p3 + i));
            i += 2;
        }
        if (i < n) {
            d0 = __builtin_ia32_crc32qi(d0, p0[i]);
            d1 = __builtin_ia32_crc32qi(d1, p1[i]);
            d2 = __builtin_ia32_crc32qi(d2, p2[i]);
            d3 = __builtin_ia32_crc32qi(d3, p3[i]);
        }
        // The tests are joined with & instead of &&, so a group of four is decided by one combined
        // result.
        bool sound = status(p0) & status(p1) & status(p2) & status(p3) & (~d0 == ld32(p0 + n)) &
                     (~d1 == ld32(p1 + n)) & (~d2 == ld32(p2 + n)) & (~d3 == ld32(p3 + n));
        // A failed group leaves j at its first slot, and the loop below finds the exact one. With
        // slot 5 bad, counting from 0, slots 0-3 pass, 4-7 fail together, 4 passes alone and 5 is
        // returned.
        if (!sound) break;
    }
    for (; j < count; ++j) {
        const std::uint8_t* q = base + j * stride;
        if (!status(q) || ~crcHard(0xFFFFFFFFu, q, n) != ld32(q + n)) break;
    }
    return j;
}
#endif

void crc4(const std::uint8_t* const* p, std::size_t n, std::uint32_t* out) {
#if defined(__x86_64__)
    if (crcHw) return crcHard4(p, n, out);
#endif
    for (int k = 0; k < 4; ++k) out[k] = ~crcSoft(0xFFFFFFFFu, p[k], n);
}

}  // namespace

// Inverting the seed restores the register of an earlier call, so crc32c(b, m, crc32c(a, n)) is
// the sum of a followed by b. With n = 0 the seed comes back unchanged.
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

// Reads n + 4 bytes of every slot it checks, so the stride has to be at least that much.
std::size_t checkSlots(const std::uint8_t* base, std::size_t stride, std::size_t n,
                       std::size_t count) {
#if defined(__x86_64__)
    if (crcHw) return checkSlotsHard(base, stride, n, count);
#endif
    std::size_t j = 0;
    for (; j < count; ++j) {
        const std::uint8_t* q = base + j * stride;
        if ((q[0] != kSlotLive && q[0] != kSlotDeleted) ||
            ~crcSoft(0xFFFFFFFFu, q, n) != ld32(q + n))
            break;
    }
    return j;
}

// Four CRC-32C lanes over bytes 4-4095 of a key page, quarter by quarter, combined.
std::uint32_t pageSum(const std::uint8_t* p) {
    // 4092 / 4 is 1023 with no remainder, so the four lanes cover the page to its last byte.
    constexpr std::size_t q = (kPageSize - 4) / 4;
    const std::uint8_t* lanes[4] = {p + 4, p + 4 + q, p + 4 + 2 * q, p + 4 + 3 * q};
    std::uint32_t c[4];
    crc32c4(lanes, q, c);
    auto rotl = [](std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); };
    // The rotations make the order of the lanes count: under a plain XOR two equal lanes would
    // cancel out and two swapped lanes would go unnoticed.
    return c[0] ^ rotl(c[1], 8) ^ rotl(c[2], 16) ^ rotl(c[3], 24);
}

}  // namespace tv::store::detail
