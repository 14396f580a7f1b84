// The constants of the files on disk, in the order docs/FORMAT.md describes the bytes.  All numbers
// are little-endian; checksums are CRC-32C.
#pragma once

#include <cstdint>

namespace tv::store::detail {

constexpr std::uint32_t kPageSize = 4096;  // the data header block and each key page
constexpr std::uint32_t kDataVersion = 1;  // of the data file
// Of the key file: 2 since leaf entries carry the record image; a key file of version 1 (key
// and record number only) is rebuilt from its data file when it is opened.
constexpr std::uint32_t kKeyVersion = 2, kKeyVersionKeysOnly = 1;

// ---- data file: header block ----
constexpr char kDataMagic[8] = {'T', 'V', 'D', 'A', 'T', 'A', '0', '1'};
constexpr std::uint32_t kDataVersionOff = 8;
constexpr std::uint32_t kDataRecLenOff = 12;
constexpr std::uint32_t kDataSlotSizeOff = 14;
constexpr std::uint32_t kDataFieldsOff = 16;
constexpr std::uint32_t kDataKeyLenOff = 18;
constexpr std::uint32_t kDataKeyPartsOff = 20;
constexpr std::uint32_t kDataUidOff = 24;
constexpr std::uint32_t kDataFixedSumOff = 32;  // of bytes 0-31 and kLayoutOff-4095
// The changing part: highest record number, live records, first deleted slot, deleted slots,
// then the checksum of those 16 bytes.
constexpr std::uint32_t kDataMut = 64;
constexpr std::uint32_t kDataMutLen = 20;
constexpr std::uint32_t kDataMutSumOff = 16;  // within the changing part
constexpr std::uint32_t kLayoutOff = 128;
constexpr std::uint32_t kFieldDescLen = 32;  // name (24), type, 0, offset (2), width (2), digits
constexpr std::uint32_t kFieldNameLen = 24;
constexpr std::uint32_t kMaxRecno = 0x7FFFFFF0u;

// ---- data file: record slots ----
constexpr std::uint8_t kSlotLive = 1, kSlotDeleted = 2;
constexpr std::uint32_t kSlotExtra = 5;  // status byte before the image, checksum after it

// ---- key file: header page ----
constexpr char kKeyMagic[8] = {'T', 'V', 'K', 'E', 'Y', 'F', '0', '1'};
constexpr std::uint32_t kKeyHdrLen = 48;
constexpr std::uint32_t kKeyVersionOff = 8;
constexpr std::uint32_t kKeyLenOff = 12;
constexpr std::uint32_t kKeyUidOff = 16;
constexpr std::uint32_t kKeyRootOff = 24;
constexpr std::uint32_t kKeyHeightOff = 28;
constexpr std::uint32_t kKeyPagesOff = 32;
constexpr std::uint32_t kKeyFreeOff = 36;
constexpr std::uint32_t kKeyEntriesOff = 40;
constexpr std::uint32_t kKeySumOff = 44;  // of bytes 0-43

// ---- key file: pages 1 and up ----
constexpr std::uint8_t kLeaf = 1, kInternal = 2, kFree = 3;
constexpr std::uint32_t kPageTypeOff = 4;
constexpr std::uint32_t kPageLevelOff = 5;
constexpr std::uint32_t kPageCountOff = 6;
constexpr std::uint32_t kPageNextOff = 8;
constexpr std::uint32_t kPagePrevOff = 12;
constexpr std::uint32_t kPageHdr = 16;
constexpr std::uint32_t kInternalEnt = kPageHdr + 4;  // separators after child 0
constexpr std::uint32_t kChildLen = 4;  // a page number in an internal page, a record number in
                                        // a leaf (the record image follows it there)

// ---- journal ----
constexpr char kLogMagic[8] = {'T', 'V', 'J', 'R', 'N', 'L', '0', '1'};
constexpr std::uint32_t kLogHdr = 32;
constexpr std::uint32_t kLogUidOff = 8;
constexpr std::uint32_t kLogGenOff = 16;
constexpr std::uint32_t kLogSumOff = 28;  // of bytes 0-27
// An entry: magic, generation, sequence, body length, the body, the checksum.
constexpr std::uint32_t kRecMagic = 0x4A524543;  // "CERJ"
// A part of a batch: its body starts with the batch's group (8 bytes, 0 for a batch of one
// file), then the changes.  It counts only once a committed entry follows it, or, for a group,
// once the group's commit record is in the data folder.
constexpr std::uint32_t kPartMagic = 0x4A525450;  // "PTRJ"
constexpr std::uint32_t kPartGroupLen = 8;
constexpr std::uint32_t kEntryHdr = 16;
constexpr std::uint32_t kEntryExtra = kEntryHdr + 4;
// A change in the body: target, 0, length (2), file offset (8), the new bytes.
constexpr std::uint32_t kChangeHdr = 12;
constexpr std::uint8_t kTargetData = 0, kTargetKey = 1;
constexpr std::uint64_t kCheckpointBytes = 4u << 20;  // a checkpoint when the journal passes it
constexpr std::uint32_t kMaxEntryBody = 16u << 20;    // a longer entry is not one of ours
constexpr std::uint64_t kJournalGrowMin = 64u << 10, kJournalGrowMax = 1u << 20;
// With syncing on, a journal has its length ahead of its entries: kJournalFirst at first, and a
// checkpoint doubles it, up to kJournalLength (a generation's entries up to the checkpoint and
// the last write's), when the generation it ends came within kJournalRoom of its end.
constexpr std::uint64_t kJournalFirst = 512u << 10, kJournalRoom = 64u << 10;
constexpr std::uint64_t kJournalLength = kCheckpointBytes + kJournalGrowMax;

}  // namespace tv::store::detail
