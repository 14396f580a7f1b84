// What the services that work by file need of the records, and nothing of the records
// themselves: the five files by number, their field and file descriptions (written into file
// headers and checked against them), their key values, and the global record buffers as byte
// images.  data/records.h holds the records and defines all of this.
#pragma once

#include <cstdint>
#include <span>

namespace tv {

enum class FileId : std::uint8_t { QTP, QUO, QTN, CUS, CON };
constexpr int kFileCount = 5;

// Names a file's one key, as in SET(QTP.PRODNDX).
struct KeyRef {
    FileId file;
};

// ---- Layout descriptions, used to write and check the byte images -------------------------

enum class FieldType : std::uint8_t { String = 1, Short = 2, Long = 3, Real = 4, Decimal = 5 };

struct FieldDesc {
    const char* name;  // "QTP:NUMBER"
    FieldType type;
    std::uint16_t offset;
    std::uint16_t width;   // bytes
    std::uint16_t digits;  // decimals: d of DECIMAL(d); 0 otherwise
};

struct FileDesc {
    FileId id;
    const char* prefix;    // "QTP"
    const char* dataName;  // "QTPROD.DAT"
    const char* keyName;   // "QTPROD.K01"
    const char* keyLabel;  // "QTP:PRODNDX"
    std::uint16_t recordLength;
    std::span<const FieldDesc> fields;
    std::span<const std::uint8_t> keyFields;  // indexes into fields, in key order
    std::uint16_t keyLength;
};

const FileDesc& fileDesc(FileId id);

// Builds the key value of a record image: string components with a-z upper-cased, SHORT and
// LONG components high byte first with the sign bit inverted, laid end to end, so that key
// values compare byte by byte as unsigned characters.  `out` holds keyLength bytes.
void buildKey(const FileDesc& f, const std::uint8_t* image, std::uint8_t* out);
// True when the key value of the record image is `key` (what buildKey gives, compared byte for
// byte), string components eight bytes at a time.
bool hasKey(const FileDesc& f, const std::uint8_t* image, const std::uint8_t* key);

// The global buffer of a file as a byte image, and back; for services that work by FileId.
void encodeBuffer(FileId id, std::uint8_t* out);
void decodeBuffer(FileId id, const std::uint8_t* in);
void blankBuffer(FileId id);  // BLANKREC: every string blank, every number zero

}  // namespace tv
