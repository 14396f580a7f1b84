// The five record files as five tables of a PostgreSQL database, in schema `tallivora`: a
// backend of the store (platform/store/backend.h) that the program installs at start-up when it
// is given a database.
//
// Each table has a column per field, named after it ("QTP:NUMBER" is `number`, typed as the
// field is: varchar of the string's width, smallint, integer, double precision, numeric of the
// decimal's digits), the record number `recno`, the key value `key_bytes` as the file store
// builds it (its bytes compare as the key values do, under a unique index), and `row_version`,
// raised by each change.  `tallivora.counts` holds each table's number of records, changed in
// the same transaction as each add and delete; `tallivora.meta` the schema's version and each
// table's record layout.  The schema is made on first use; a schema `tallivora` that holds
// anything else, or another version or layout, is refused.
#pragma once

#include <memory>
#include <string>

#include "platform/store/backend.h"

namespace tv::pgstore {

inline constexpr const char* kSchema = "tallivora";
inline constexpr int kSchemaVersion = 1;

enum class UrlCheck { Ok, Unreadable, HasPassword };

// Whether a connection string (key = value pairs or a URI) can be read and holds no password:
// a password belongs in the password file, a service file or PGPASSWORD, where libpq reads it.
// `why` says what is wrong, without a word of the string itself.
UrlCheck checkUrl(const std::string& url, std::string& why);

// Connects, makes the schema in a database that has none and checks it in one that has; the
// backend, or null with `why` set to one line (the server's reason, or what is wrong with the
// schema).
std::unique_ptr<store::Backend> connect(const std::string& url, std::string& why);

}  // namespace tv::pgstore
