// CRC-32C, the checksum of every part of the files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tv::store::detail {

// CRC-32C of a byte range; four at once; the checksum of a key page.
std::uint32_t crc32c(const void* data, std::size_t n, std::uint32_t seed = 0);
void crc32c4(const std::uint8_t* const* p, std::size_t n, std::uint32_t* out);
std::uint32_t pageSum(const std::uint8_t* page);
// Data slots `stride` bytes apart from `base`: how many of the first `count` in a row are sound
// (status live or deleted, and the checksum of their first n bytes equal to the 4 after them).
std::size_t checkSlots(const std::uint8_t* base, std::size_t stride, std::size_t n,
                       std::size_t count);

}  // namespace tv::store::detail
