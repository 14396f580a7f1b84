// The keyed-file service: five fixed-length record files, each with one unique key kept in a
// B+tree key file, reached through the global record buffers of data/records.h (this header
// needs only their descriptions, data/file_desc.h).
//
// Every operation first sets the error code to 0.  A failure listed for the operation sets the
// code (ERRCODE/ERRTEXT) and returns, leaving the record buffer as it was; any other failure
// is fatal (platform/fatal.h).  An operation on a file that is not open opens it first, and a
// failure of that open is fatal.
//
// Sequences.  SET starts a sequence in key order (or, on the file, in record-number order).
// The position is either "all" (after SET without a start: NEXT reads the first record,
// PREVIOUS the last, SKIP -n makes NEXT read the n-th record from the end), a gap before a key
// value (after SET with a start and after DELETE: NEXT reads the first record at or after it,
// PREVIOUS the last one before it), or on a record (after a read or a write).  SKIP moves by
// records without reading; past the end it stops on the last record, before the start it
// stops before the first.  EOF is true when NEXT has nothing to read, BOF when PREVIOUS has
// nothing to read (except right after a SET on a file that is not empty).
#pragma once

#include <concepts>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "data/file_desc.h"
#include "platform/base/errcode.h"

namespace tv {

namespace store {

void open(FileId f);        // errors 2, 3, 4, 5, 38, 46; another layout is fatal (47)
void create(FileId f);      // errors 4, 5; replaces any existing files and leaves the file open
void setKey(FileId f);      // SET(key): key order, no start
void setKeyAt(FileId f);    // SET(key, key): key order, start = the key value in the buffer
void setRecords(FileId f);  // SET(file): record-number order
void next(FileId f);        // error 33 past the end
void previous(FileId f);    // error 33 before the start
void skip(FileId f, std::int32_t count);
bool eof(FileId f);  // (inline, below)
bool bof(FileId f);
void getByKey(FileId f);                          // error 35
void getByPointer(FileId f, std::int32_t recno);  // error 35
void add(FileId f);                               // error 40
void put(FileId f);                               // errors 33, 40, 50
void del(FileId f);                               // errors 33, 50
std::int32_t pointer(FileId f);                   // 0 when there is no current record
// Record versions, for several programs sharing the records: the version of the file's
// current record as it was last read (by a GET, NEXT or PREVIOUS, or written by an ADD or
// PUT), and a condition on the next PUT or DELETE of the file, which then writes only when the
// record still has version `v`: otherwise it gives error 50 and writes nothing.  A data folder
// has one program at a time, so there every version is 0 and the condition always holds.
// Neither call sets the error code.
std::uint64_t version(FileId f);
void expectVersion(FileId f, std::uint64_t v);
// A batch: every ADD, PUT and DELETE on the file from beginBatch to commitBatch goes to the
// disk as one step, so that a crash or power cut leaves the file as before the batch or as
// after it.  Reads of the file see the batch's writes, which are not forced to the disk one by
// one.  A batch keeps the key pages it changes in the cache and a few MiB of records besides,
// and moves them to the file's journal when they fill it, so its size is bounded by the disk
// only.  commitBatch
// returns false, with the error code set, when the batch could not be written (nothing of it
// is then on file); abortBatch drops every write since beginBatch and leaves no current
// record.  Closing the file drops an open batch.
//
// A batch of several files (a list of different files) is one step across all of them: a
// crash or power cut leaves every one as before the batch, or every one as after it.  Its
// commit is a small record in the data folder, which the next open of any of the files
// consults.  A file takes part in one batch at a time.
void beginBatch(FileId f);
bool commitBatch(FileId f);
bool abortBatch(FileId f);
void beginBatch(std::initializer_list<FileId> files);
bool commitBatch(std::initializer_list<FileId> files);
bool abortBatch(std::initializer_list<FileId> files);
// A bulk load: the records of a file that holds none (or is not there), written as a new data
// file and key file and put in place of the old pair as one step when the load commits, so
// that a crash or power cut leaves the file as before the load or as after it.  beginLoad
// returns false, and nothing is begun, when the file holds records or its records are on a
// database server (ADD them instead; the error code is then 0), or with the error code set
// when the file cannot be opened or the new files cannot be made.  loadRecord takes the
// record buffer as ADD does, in any key order; the file itself does not change and should not
// be read or written until the load ends.  commitLoad returns false with error 40 when two
// records have one key, or another code when the files could not be written: nothing of the
// load is then on file.  abortLoad drops the load.  Memory stays bounded whatever the number
// of records; the time is about that of writing the files once (twice for records far from
// key order).
bool beginLoad(FileId f);
void loadRecord(FileId f);
bool commitLoad(FileId f);
void abortLoad(FileId f);
std::int32_t keyCount(FileId f);
// A read of the files as of one moment (a report): on a database server one read-only
// transaction from beginSnapshot to endSnapshot, so that the run never reads a record twice or
// half of another program's change; on the file store, where no one else writes, nothing.
// Nested pairs make one; inside a batch they do nothing.  endSnapshot never fails.
void beginSnapshot();
void endSnapshot();
void blankRec(FileId f);
void buffer(FileId f, double fraction);
void unbuffer(FileId f);
// The process-wide error code (platform/base/errcode.h), which every operation sets, and its
// message.
inline int errCode() {
    return errorCode();
}
std::string errText();
std::string errText(int code);  // the message of any code: "" for 0, "UNKNOWN ERROR" above 64

// The directory that holds the data files and the error log (default: the current one).
// Closes every open file first.
void setDirectory(const std::string& path);
const std::string& directory();
// The names of a file's parts in the directory: its data file, key file and journal.  A create
// or a rebuild writes each part first under the name with ".NEW" after it.
std::vector<std::string> fileNames(FileId f);
// Every name the program owns in the directory: the parts of the five files, their ".NEW"
// names, the side files of records a rebuild drops, the record of a batch of several files,
// the lock file, the error log and the mark of a demonstration set being written.
inline constexpr const char* kDemoMarkerName = "TALLIVORA.DEMO";
std::vector<std::string> ownedNames();
// Before any file of the directory is opened: refuses a directory where one of the owned names
// is a symbolic link (one that leads nowhere too) or anything but a regular file, which the
// program would otherwise write through or into.  Says so in one line on `err`, naming the
// entry, and returns the exit status 1; returns 0 when the program may go on.  Nothing is
// opened or created either way.
int refuseForeignEntries(std::FILE* err);
// Whether ADD, PUT and DELETE force their journal entry to the disk before returning
// (default on).  Off, the files still survive the process being killed, but not a power cut.
void setSync(bool on);
bool syncOn();
// The memory the open files share for their cached key pages and data blocks, in bytes
// (default 52 MiB); returns the setting it replaces.  A bulk load that needs a small footprint
// takes less: a batch then moves its pages to the journal sooner.
std::size_t setCacheBytes(std::size_t bytes);
// Closes every open file; the next operation on a file opens it again.
void closeAll();

// Maintenance of the files in the current directory (tallivora --check / --rebuild).  Both
// close the file first and report to `out`; check returns the number of faults found, rebuild
// whether the key file was written.
int checkFile(FileId f, std::string& out);
bool rebuildFile(FileId f, std::string& out);
// Where a check or a rebuild tells how far it has come, for a long one: called now and then
// with the records done of the file's total (as its header counts them), from the thread that
// called checkFile or rebuildFile.  Null (the default): not told.
using MaintainProgress = void (*)(std::int64_t done, std::int64_t total);
void setMaintainProgress(MaintainProgress call);

namespace detail {
// True while a NEXT in record-number order has the record after it at hand (in the read
// window of the data folder's file): EOF then answers without a call.  NEXT sets it; every
// operation that may move the file's position or change the file clears it.
extern bool nextAtHand[kFileCount];
bool eofAsked(FileId f);
}  // namespace detail

inline bool eof(FileId f) {
    if (detail::nextAtHand[static_cast<int>(f)]) [[likely]] {
        setErrorCode(0);
        return false;
    }
    return detail::eofAsked(f);
}

namespace testing {
// The next ADD, PUT, DELETE or record of a bulk load on the file fails with `code`
// (non-fatally) and writes nothing (a load then ends, as if dropped).
void failNextWrite(FileId f, int code);
// How many bytes of changed pages and records a batch keeps in memory before it moves them to
// the journal (0: as much as the cache allows); returns the bound it replaces.
std::uint64_t setBatchSpillBytes(std::uint64_t bytes);
// How many bytes of records a bulk load sorts in memory as one run (0: the usual 16 MiB);
// returns the bound it replaces.
std::size_t setLoadRunBytes(std::size_t bytes);
}  // namespace testing

}  // namespace store

// ---- The operations as the procedures write them: OPEN(QTP), SET(QTP.PRODNDX), ... --------

template <class R>
concept RecordBuffer = requires {
    { R::id } -> std::convertible_to<FileId>;
};

template <RecordBuffer R>
void OPEN(R&) {
    store::open(R::id);
}
template <RecordBuffer R>
void CREATE(R&) {
    store::create(R::id);
}
inline void SET(KeyRef k) {
    store::setKey(k.file);
}
inline void SET(KeyRef k, KeyRef /*start: the key itself*/) {
    store::setKeyAt(k.file);
}
template <RecordBuffer R>
void SET(R&) {
    store::setRecords(R::id);
}
template <RecordBuffer R>
void NEXT(R&) {
    store::next(R::id);
}
template <RecordBuffer R>
void PREVIOUS(R&) {
    store::previous(R::id);
}
template <RecordBuffer R>
void SKIP(R&, std::int32_t count) {
    store::skip(R::id, count);
}
template <RecordBuffer R>
bool EOF_(R&) {
    return store::eof(R::id);
}
template <RecordBuffer R>
bool BOF_(R&) {
    return store::bof(R::id);
}
inline void GET(KeyRef k) {
    store::getByKey(k.file);
}
template <RecordBuffer R>
void GET(R&, std::int32_t recno) {
    store::getByPointer(R::id, recno);
}
template <RecordBuffer R>
void ADD(R&) {
    store::add(R::id);
}
template <RecordBuffer R>
void PUT(R&) {
    store::put(R::id);
}
template <RecordBuffer R>
void DELETE(R&) {
    store::del(R::id);
}
template <RecordBuffer R>
std::int32_t POINTER(R&) {
    return store::pointer(R::id);
}
inline std::int32_t KEYCOUNT(KeyRef k) {
    return store::keyCount(k.file);
}
template <RecordBuffer R>
void BLANKREC(R&) {
    store::blankRec(R::id);
}
template <RecordBuffer R>
void BUFFER(R&, double fraction) {
    store::buffer(R::id, fraction);
}
template <RecordBuffer R>
void UNBUFFER(R&) {
    store::unbuffer(R::id);
}
inline int ERRCODE() {
    return store::errCode();
}
inline std::string ERRTEXT() {
    return store::errText();
}
// Whether the last file operation went through: its error text is blank.
inline bool errorTextBlank() {
    return store::errText().find_first_not_of(' ') == std::string::npos;
}

}  // namespace tv
