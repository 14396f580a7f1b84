// The constants of the files on disk; FORMAT.md describes the bytes.
#pragma once

#include <cstdint>

namespace tv::store::detail {

constexpr std::uint32_t kPageSize = 4096;

constexpr char kDataMagic[8] = {'T', 'V', 'D', 'A', 'T', 'A', '0', '1'};
constexpr char kKeyMagic[8] = {'T', 'V', 'K', 'E', 'Y', 'F', '0', '1'};
constexpr char kLogMagic[8] = {'T', 'V', 'J', 'R', 'N', 'L', '0', '1'};
constexpr std::uint32_t kRecMagic = 0x4A524543;  // "CERJ"
constexpr std::uint32_t kLogHdr = 32;
constexpr std::uint64_t kCheckpointBytes = 4u << 20;
constexpr std::uint32_t kDataMut = 64;  // offset of the changing part of the data header
constexpr std::uint32_t kLayoutOff = 128;
constexpr std::uint32_t kMaxRecno = 0x7FFFFFF0u;

// Page layout of the key file (pages 1 and up).
constexpr std::uint8_t kLeaf = 1, kInternal = 2, kFree = 3;
constexpr std::uint32_t kPageHdr = 16;

}  // namespace tv::store::detail
