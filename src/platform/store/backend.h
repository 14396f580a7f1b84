// Another home for the five record files than the data folder (a database server), chosen at
// start-up.  The operations of files.h take the file store's own path when no backend is in
// use and make one virtual call into the backend when one is; the record buffers are encoded
// and decoded by files.cpp either way, so a backend sees only record images and the file
// descriptions (data/file_desc.h).
//
// A backend keeps files.h's rules: every listed error returned as its code, every sequence
// rule, every position after each operation.  A failure that is not listed (a lost
// connection, a timeout, a row that no record can hold) is thrown as BackendFault and takes
// the fatal path with its cause.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "data/file_desc.h"

namespace tv::store {

struct BackendFault {
    int code;           // the file service's code (29 write fault, 30 read fault, ...)
    std::string cause;  // one line: what the server or the row said
    std::string where;  // the table, as the report names the file
};

class Backend {
  public:
    virtual ~Backend() = default;

    // What the fatal report names as the file: "tallivora.qtprod".
    virtual std::string fileName(FileId f) const = 0;

    virtual int open(FileId f) = 0;    // 0 or a listed code
    virtual int create(FileId f) = 0;  // empties the file
    virtual void setKey(FileId f) = 0;
    virtual void setKeyAt(FileId f, const std::uint8_t* image) = 0;
    virtual void setRecords(FileId f) = 0;
    // On success `rec` points to the record image until the next operation on the file.
    virtual int next(FileId f, const std::uint8_t*& rec) = 0;
    virtual int previous(FileId f, const std::uint8_t*& rec) = 0;
    virtual void skip(FileId f, std::int32_t count) = 0;
    virtual bool eof(FileId f) = 0;
    virtual bool bof(FileId f) = 0;
    virtual int getByKey(FileId f, const std::uint8_t* keyImage, std::uint8_t* image) = 0;
    virtual int getByPointer(FileId f, std::int32_t recno, std::uint8_t* image) = 0;
    virtual int add(FileId f, const std::uint8_t* image) = 0;
    virtual int put(FileId f, const std::uint8_t* image) = 0;
    virtual int del(FileId f) = 0;
    // Adds records in bulk inside an open batch: `more` puts the next record's image in its
    // argument and returns false when there is none.  A key already on file is a fault.  Into
    // an empty file the records take the numbers 1, 2, ... in the order given.  The number of
    // records added; no position changes.
    virtual std::int64_t addAll(FileId f, const std::function<bool(std::uint8_t*)>& more) = 0;
    // Reads every record as one stream, handing each record number and image to `each` (valid
    // for the call only): in key order, or else in whatever order the records are kept (the
    // cheapest to read, and no order to rely on).  Once `each` returns false the rest goes
    // unread.  The number of records handed over; no position changes.
    virtual std::int64_t readAll(
        FileId f, bool keyOrder,
        const std::function<bool(std::int32_t recno, const std::uint8_t*)>& each) = 0;
    virtual std::int32_t pointer(FileId f) = 0;
    virtual std::uint64_t version(FileId f) = 0;
    virtual void expectVersion(FileId f, std::uint64_t v) = 0;
    virtual void beginBatch(FileId f) = 0;
    virtual int commitBatch(FileId f) = 0;
    virtual void abortBatch(FileId f) = 0;
    virtual std::int32_t keyCount(FileId f) = 0;
    // A read of every file as of one moment, writing nothing, from beginSnapshot to
    // endSnapshot; nested pairs make one, and inside a batch they do nothing.  endSnapshot
    // throws nothing: a read has nothing to lose.
    virtual void beginSnapshot() = 0;
    virtual void endSnapshot() noexcept = 0;
    virtual void closeAll() = 0;
    // Checks the file as --check does; the number of faults found.
    virtual int check(FileId f, std::string& out) = 0;
};

// Puts the five files in `b` from now on (closing every open file first); null gives them back
// to the data folder.
void useBackend(std::unique_ptr<Backend> b);
Backend* backend();

}  // namespace tv::store
