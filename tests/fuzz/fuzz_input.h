// What the fuzz targets share: reading the fuzzed bytes as values, a property check that stops
// the run with its reason, and the seed corpus a target writes when TV_FUZZ_SEEDS=DIR is set.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace tv::fuzz {

// The input, read front to back; past its end every read gives zeros.
struct Input {
    const std::uint8_t* p;
    std::size_t n;

    bool empty() const { return n == 0; }
    std::uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return v;
    }
    std::uint64_t u64() { return u32() | static_cast<std::uint64_t>(u32()) << 32; }
    double bits() {
        const std::uint64_t b = u64();
        double d;
        std::memcpy(&d, &b, sizeof d);
        return d;
    }
    // Up to `most` bytes.
    std::string text(std::size_t most) {
        const std::size_t k = most < n ? most : n;
        std::string s(reinterpret_cast<const char*>(p), k);
        p += k;
        n -= k;
        return s;
    }
};

// A property that does not hold: said on standard error, then the run stops as a crash does.
[[noreturn]] inline void fail(const char* target, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", target, what.c_str());
    std::abort();
}

// With TV_FUZZ_SEEDS=DIR: the seeds written to DIR, one file each, and the program ends.
inline void writeSeedsIfAsked(const std::vector<std::string>& seeds) {
    const char* dir = std::getenv("TV_FUZZ_SEEDS");
    if (!dir) return;
    std::filesystem::create_directories(dir);
    int i = 0;
    for (const std::string& s : seeds)
        std::ofstream(std::filesystem::path(dir) / ("seed" + std::to_string(i++)), std::ios::binary)
            << s;
    std::exit(0);
}

// Seed helpers: a value's bytes in the order Input reads them.
inline void putU32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
}
inline void putBits(std::string& s, double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    putU32(s, static_cast<std::uint32_t>(b));
    putU32(s, static_cast<std::uint32_t>(b >> 32));
}

}  // namespace tv::fuzz
