#include "platform/store/files.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "platform/base/errcode.h"
#include "platform/base/shown.h"
#include "platform/datalock.h"
#include "platform/exit.h"
#include "platform/fatal.h"
#include "platform/folder/folder.h"
#include "platform/store/backend.h"
#include "platform/store/bulk_load.h"
#include "platform/store/engine.h"

namespace tv::store {

bool detail::nextAtHand[kFileCount] = {};

namespace {

enum class Op {
    Open,
    Create,
    Set,
    Next,
    Previous,
    Skip,
    Get,
    Add,
    Put,
    Delete,
    Pointer,
    Eof,
    Bof,
    Buffer,
    KeyCount
};

const char* opText(Op op) {
    switch (op) {
        case Op::Open:
            return "ERROR IN OPEN";
        case Op::Create:
            return "ERROR IN CREATE";
        case Op::Set:
            return "ERROR IN SET";
        case Op::Next:
            return "ERROR IN NEXT";
        case Op::Previous:
            return "ERROR IN PREVIOUS";
        case Op::Skip:
            return "ERROR IN SKIP";
        case Op::Get:
            return "ERROR FROM GET";
        case Op::Add:
            return "ERROR IN ADD";
        case Op::Put:
            return "ERROR IN PUT";
        case Op::Delete:
            return "ERROR IN DELETE";
        case Op::Pointer:
            return "ERROR IN POINTER";
        case Op::Eof:
            return "ERROR IN EOF";
        case Op::Bof:
            return "ERROR IN BOF";
        case Op::Buffer:
            return "ERROR IN BUFFER";
        case Op::KeyCount:
            return "ERROR IN KEYCOUNT";
    }
    return "ERROR";
}

struct State {
    std::string dir = ".";
    bool sync = true;
    std::unique_ptr<detail::Table> tables[kFileCount];
    std::unique_ptr<detail::Loader> loaders[kFileCount];  // the bulk loads under way
    int failNext[kFileCount] = {};
    std::uint8_t image[1024] = {};
    std::unique_ptr<Backend> backend;  // null: the files are in the data folder
};

State state;
inline State& S() {
    return state;
}

int idx(FileId f) {
    return static_cast<int>(f);
}

[[noreturn]] void fatal(FileId f, Op op, int code, int osErrno, bool keyFile) {
    detail::nextAtHand[idx(f)] = false;
    const bool journaled = S().tables[idx(f)] && S().tables[idx(f)]->changeJournaled();
    S().tables[idx(f)].reset();
    setErrorCode(code);
    const FileDesc& d = fileDesc(f);
    FatalReport r;
    r.operation = opText(op);
    r.fileName = keyFile ? d.keyName : d.dataName;
    r.code = code;
    r.codeText = errText(code);
    r.osErrno = osErrno;
    r.osText = osErrno ? std::strerror(osErrno) : "";
    r.appliedAtNextStart = journaled;
    fatalFailure(r);
}

// Opens the file; 0 or a listed error code, with the OS error behind it in `osErrno`.  Throws
// detail::Failure for fatal faults.
int openTable(FileId f, int& osErrno) {
    auto t = std::make_unique<detail::Table>(fileDesc(f), S().dir, S().sync);
    int c = t->open();
    osErrno = t->openErrno();
    if (c == 0) S().tables[idx(f)] = std::move(t);
    return c;
}

[[gnu::noinline]] void openOrHalt(FileId f, Op op) {
    int c, osErrno = 0;
    try {
        c = openTable(f, osErrno);
    } catch (const detail::Failure& e) {
        fatal(f, op, e.code, e.osErrno, e.keyFile);
    } catch (const std::bad_alloc&) {
        fatal(f, op, err::kNoMemory, ENOMEM, false);
    }
    if (c != 0) fatal(f, op, c, osErrno, c == err::kBadKeyFile || c == err::kNoKeyFile);
}

inline detail::Table& ensureOpen(FileId f, Op op) {
    auto& t = S().tables[idx(f)];
    if (!t) [[unlikely]]
        openOrHalt(f, op);
    return *t;
}

// Runs one operation on an open file, turning engine failures into the fatal path.  All but
// the questions that neither move the position nor change the file drop the record NEXT had
// at hand.
template <class Fn>
auto run(FileId f, Op op, Fn fn) {
    if (op != Op::Eof && op != Op::Bof && op != Op::Pointer && op != Op::KeyCount)
        detail::nextAtHand[idx(f)] = false;
    setErrorCode(0);
    detail::Table& t = ensureOpen(f, op);
    try {
        return fn(t);
    } catch (const detail::Failure& e) {
        fatal(f, op, e.code, e.osErrno, e.keyFile);
    } catch (const std::bad_alloc&) {
        fatal(f, op, err::kNoMemory, ENOMEM, false);
    }
}

void readResult(FileId f, int code) {
    if (code == 0)
        decodeBuffer(f, S().image);
    else
        setErrorCode(code);
}

// The other backend's failures take the fatal path as the engine's do, with the cause as the
// report's second line.
[[noreturn]] void backendFatal(FileId f, Op op, int code, const std::string& cause,
                               const std::string& where) {
    Backend& b = *S().backend;
    std::string file = where.empty() ? b.fileName(f) : where;
    try {
        b.closeAll();
    } catch (...) {
        // The connection is gone with the fault: nothing more to close.
    }
    setErrorCode(code);
    FatalReport r;
    r.operation = opText(op);
    r.fileName = file;
    r.code = code;
    r.codeText = errText(code);
    r.osText = cause;
    fatalFailure(r);
}

template <class Fn>
[[gnu::noinline]] auto viaBackend(FileId f, Op op, Fn fn) {
    setErrorCode(0);
    try {
        return fn(*S().backend);
    } catch (const BackendFault& e) {
        backendFatal(f, op, e.code, e.cause, e.where);
    } catch (const std::bad_alloc&) {
        backendFatal(f, op, err::kNoMemory, std::strerror(ENOMEM), "");
    }
}

inline bool other() {
    return S().backend != nullptr;
}

}  // namespace

void open(FileId f) {
    detail::nextAtHand[idx(f)] = false;
    if (other()) [[unlikely]] {
        setErrorCode(viaBackend(f, Op::Open, [f](Backend& b) { return b.open(f); }));
        return;
    }
    setErrorCode(0);
    if (S().tables[idx(f)]) return;
    try {
        int osErrno;
        setErrorCode(openTable(f, osErrno));
    } catch (const detail::Failure& e) {
        fatal(f, Op::Open, e.code, e.osErrno, e.keyFile);
    } catch (const std::bad_alloc&) {
        fatal(f, Op::Open, err::kNoMemory, ENOMEM, false);
    }
}

void create(FileId f) {
    detail::nextAtHand[idx(f)] = false;
    if (other()) [[unlikely]] {
        setErrorCode(viaBackend(f, Op::Create, [f](Backend& b) { return b.create(f); }));
        return;
    }
    setErrorCode(0);
    S().tables[idx(f)].reset();
    auto t = std::make_unique<detail::Table>(fileDesc(f), S().dir, S().sync);
    try {
        int c = t->create();
        if (c != 0) {
            setErrorCode(c);
            return;
        }
    } catch (const detail::Failure& e) {
        fatal(f, Op::Create, e.code, e.osErrno, e.keyFile);
    } catch (const std::bad_alloc&) {
        fatal(f, Op::Create, err::kNoMemory, ENOMEM, false);
    }
    S().tables[idx(f)] = std::move(t);
}

void setKey(FileId f) {
    if (other()) [[unlikely]]
        return viaBackend(f, Op::Set, [f](Backend& b) { b.setKey(f); });
    run(f, Op::Set, [](detail::Table& t) { t.setKey(); });
}

void setKeyAt(FileId f) {
    encodeBuffer(f, S().image);
    if (other()) [[unlikely]]
        return viaBackend(f, Op::Set, [f](Backend& b) { b.setKeyAt(f, S().image); });
    run(f, Op::Set, [](detail::Table& t) { t.setKeyAt(S().image); });
}

void setRecords(FileId f) {
    if (other()) [[unlikely]]
        return viaBackend(f, Op::Set, [f](Backend& b) { b.setRecords(f); });
    run(f, Op::Set, [](detail::Table& t) { t.setRecords(); });
}

namespace {
[[gnu::noinline]] void nextGeneral(FileId f) {
    const std::uint8_t* rec = nullptr;
    int c = other() ? viaBackend(f, Op::Next, [f, &rec](Backend& b) { return b.next(f, rec); })
                    : run(f, Op::Next, [f, &rec](detail::Table& t) {
                          int code = t.next(rec);
                          detail::nextAtHand[idx(f)] = code == 0 && t.liveAhead();
                          return code;
                      });
    if (c == 0)
        decodeBuffer(f, rec);
    else
        setErrorCode(c);
}
}  // namespace

void next(FileId f) {
    // The usual step of a pass in record-number order, before anything else.
    detail::Table* t = S().tables[idx(f)].get();
    const std::uint8_t* rec;
    if (t && !other() && t->nextInRun(rec)) [[likely]] {
        detail::nextAtHand[idx(f)] = t->liveAhead();
        setErrorCode(0);
        return decodeBuffer(f, rec);
    }
    nextGeneral(f);
}

void previous(FileId f) {
    const std::uint8_t* rec = nullptr;
    int c = other()
                ? viaBackend(f, Op::Previous, [f, &rec](Backend& b) { return b.previous(f, rec); })
                : run(f, Op::Previous, [&rec](detail::Table& t) { return t.previous(rec); });
    if (c == 0)
        decodeBuffer(f, rec);
    else
        setErrorCode(c);
}

void skip(FileId f, std::int32_t count) {
    if (other()) [[unlikely]]
        return viaBackend(f, Op::Skip, [f, count](Backend& b) { b.skip(f, count); });
    run(f, Op::Skip, [count](detail::Table& t) { t.skip(count); });
}

bool detail::eofAsked(FileId f) {
    if (other()) [[unlikely]]
        return viaBackend(f, Op::Eof, [f](Backend& b) { return b.eof(f); });
    return run(f, Op::Eof, [](detail::Table& t) { return t.eof(); });
}

bool bof(FileId f) {
    if (other()) [[unlikely]]
        return viaBackend(f, Op::Bof, [f](Backend& b) { return b.bof(f); });
    return run(f, Op::Bof, [](detail::Table& t) { return t.bof(); });
}

void getByKey(FileId f) {
    static std::uint8_t keyImage[1024];
    encodeBuffer(f, keyImage);
    if (other()) [[unlikely]]
        return readResult(f, viaBackend(f, Op::Get, [f](Backend& b) {
                              return b.getByKey(f, keyImage, S().image);
                          }));
    readResult(f,
               run(f, Op::Get, [](detail::Table& t) { return t.getByKey(keyImage, S().image); }));
}

void getByPointer(FileId f, std::int32_t recno) {
    if (other()) [[unlikely]]
        return readResult(f, viaBackend(f, Op::Get, [f, recno](Backend& b) {
                              return b.getByPointer(f, recno, S().image);
                          }));
    readResult(
        f, run(f, Op::Get, [recno](detail::Table& t) { return t.getByPointer(recno, S().image); }));
}

namespace {
template <class Fn, class Other>
void write(FileId f, Op op, Fn fn, Other viaOther) {
    detail::nextAtHand[idx(f)] = false;
    int& fail = S().failNext[idx(f)];
    if (fail != 0) {
        if (other())
            viaBackend(f, op, [f](Backend& b) { return b.open(f); });
        else
            ensureOpen(f, op);
        setErrorCode(fail);
        fail = 0;
        return;
    }
    encodeBuffer(f, S().image);
    int c = other() ? viaBackend(f, op, viaOther) : run(f, op, fn);
    setErrorCode(c);
}
}  // namespace

void add(FileId f) {
    write(
        f, Op::Add, [](detail::Table& t) { return t.add(S().image); },
        [f](Backend& b) { return b.add(f, S().image); });
}

void put(FileId f) {
    write(
        f, Op::Put, [](detail::Table& t) { return t.put(S().image); },
        [f](Backend& b) { return b.put(f, S().image); });
}

void del(FileId f) {
    write(
        f, Op::Delete, [](detail::Table& t) { return t.del(); },
        [f](Backend& b) { return b.del(f); });
}

std::uint64_t version(FileId f) {
    if (other()) [[unlikely]] {
        const int code = errorCode();  // (neither call changes the error code)
        const std::uint64_t v = viaBackend(f, Op::Get, [f](Backend& b) { return b.version(f); });
        setErrorCode(code);
        return v;
    }
    return 0;  // one program owns the data folder: no record changes behind its back
}

void expectVersion(FileId f, std::uint64_t v) {
    if (other()) [[unlikely]] {
        const int code = errorCode();
        viaBackend(f, Op::Put, [f, v](Backend& b) { b.expectVersion(f, v); });
        setErrorCode(code);
    }
}

void beginBatch(FileId f) {
    if (other()) [[unlikely]]
        return viaBackend(f, Op::Add, [f](Backend& b) { b.beginBatch(f); });
    run(f, Op::Add, [](detail::Table& t) { t.beginBatch(); });
}

bool commitBatch(FileId f) {
    int c = other() ? viaBackend(f, Op::Add, [f](Backend& b) { return b.commitBatch(f); })
                    : run(f, Op::Add, [](detail::Table& t) { return t.commitBatch(); });
    setErrorCode(c);
    return c == 0;
}

bool abortBatch(FileId f) {
    if (other()) [[unlikely]] {
        viaBackend(f, Op::Add, [f](Backend& b) { b.abortBatch(f); });
        return true;
    }
    run(f, Op::Add, [](detail::Table& t) { t.abortBatch(); });
    return true;
}

namespace {

std::uint64_t groupId = 0;  // of the batch of several files under way

std::uint32_t membersOf(std::initializer_list<FileId> files) {
    std::uint32_t m = 0;
    for (FileId f : files) m |= 1u << idx(f);
    return m;
}

template <class Fn>
void orHalt(FileId f, Fn fn) {
    try {
        fn();
    } catch (const detail::Failure& e) {
        fatal(f, Op::Add, e.code, e.osErrno, e.keyFile);
    }
}

}  // namespace

void beginBatch(std::initializer_list<FileId> files) {
    setErrorCode(0);
    if (files.size() == 0) return;
    if (other()) [[unlikely]] {  // (a database's batches are all one transaction)
        for (FileId f : files) beginBatch(f);
        return;
    }
    FileId first = *files.begin();
    // The record of an earlier batch of several files, left by an interruption, goes once each
    // of its files has been opened: an open applies the batch where its journal still holds it.
    std::uint64_t old = 0;
    std::uint32_t members = 0;
    bool named = false;
    orHalt(first, [&] { named = detail::readGroupRecord(S().dir, old, members); });
    for (int i = 0; named && i < kFileCount; ++i)
        if (members & (1u << i)) ensureOpen(static_cast<FileId>(i), Op::Add);
    orHalt(first, [&] { detail::removeGroupRecord(S().dir, S().sync); });
    groupId = detail::newGroupId();
    for (FileId f : files) run(f, Op::Add, [](detail::Table& t) { t.beginBatch(groupId); });
}

bool commitBatch(std::initializer_list<FileId> files) {
    setErrorCode(0);
    if (files.size() == 0) return true;
    if (other()) [[unlikely]] {  // the transaction commits with the last file's batch
        for (FileId f : files)
            if (!commitBatch(f)) return false;
        return true;
    }
    FileId first = *files.begin();
    // Each file's batch in its journal, on the disk; then the record that commits them all.
    for (FileId f : files) {
        int c = run(f, Op::Add, [](detail::Table& t) { return t.prepareGroup(); });
        if (c == 0) continue;
        abortBatch(files);
        setErrorCode(c);
        return false;
    }
    int c = 0;
    try {
        detail::writeGroupRecord(S().dir, groupId, membersOf(files), S().sync);
    } catch (const detail::Failure& e) {
        c = e.code;
    }
    if (c != 0) {
        abortBatch(files);
        setErrorCode(c);
        return false;
    }
    for (FileId f : files) run(f, Op::Add, [](detail::Table& t) { t.finishBatch(); });
    orHalt(first, [] { detail::removeGroupRecord(S().dir, S().sync); });
    groupId = 0;
    return true;
}

bool abortBatch(std::initializer_list<FileId> files) {
    if (other()) [[unlikely]] {
        for (FileId f : files) abortBatch(f);
        return true;
    }
    for (FileId f : files) run(f, Op::Add, [](detail::Table& t) { t.abortBatch(); });
    setErrorCode(0);
    groupId = 0;
    return true;
}

namespace {
// The records a bulk load keeps in memory before it writes them as a run: a run is sorted there.
constexpr std::size_t kLoadRunBytes = 16u << 20;
std::size_t loadRunBytes = kLoadRunBytes;

// Closes the file's table, writing everything back, or halts.
void closeTable(FileId f) {
    auto& t = S().tables[idx(f)];
    if (!t) return;
    try {
        t->close();
    } catch (const detail::Failure& e) {
        fatal(f, Op::Add, e.code, e.osErrno, e.keyFile);
    }
    t.reset();
}
}  // namespace

bool beginLoad(FileId f) {
    setErrorCode(0);
    if (other()) [[unlikely]]
        return false;  // a server's table takes its rows as ADDs in one transaction
    auto& load = S().loaders[idx(f)];
    load.reset();
    if (!S().tables[idx(f)]) {
        int c = 0, osErrno = 0;
        try {
            c = openTable(f, osErrno);
        } catch (const detail::Failure& e) {
            fatal(f, Op::Open, e.code, e.osErrno, e.keyFile);
        } catch (const std::bad_alloc&) {
            fatal(f, Op::Open, err::kNoMemory, ENOMEM, false);
        }
        if (c != 0 && c != err::kFileNotFound) {
            setErrorCode(c);
            return false;
        }
    }
    if (S().tables[idx(f)] && S().tables[idx(f)]->keyCount() != 0) return false;
    closeTable(f);
    try {
        load = std::make_unique<detail::Loader>(fileDesc(f), S().dir, S().sync, loadRunBytes);
    } catch (const detail::Failure& e) {
        setErrorCode(e.code);
        return false;
    } catch (const std::bad_alloc&) {
        setErrorCode(err::kNoMemory);
        return false;
    }
    return true;
}

void loadRecord(FileId f) {
    setErrorCode(0);
    auto& load = S().loaders[idx(f)];
    if (!load) {
        setErrorCode(err::kGeneralFailure);
        return;
    }
    if (int& fail = S().failNext[idx(f)]; fail != 0) {
        load.reset();
        setErrorCode(fail);
        fail = 0;
        return;
    }
    encodeBuffer(f, S().image);
    try {
        load->add(S().image);
    } catch (const detail::Failure& e) {
        load.reset();
        setErrorCode(e.code);
    } catch (const std::bad_alloc&) {
        load.reset();
        setErrorCode(err::kNoMemory);
    }
}

bool commitLoad(FileId f) {
    setErrorCode(0);
    auto& load = S().loaders[idx(f)];
    if (!load) {
        setErrorCode(err::kGeneralFailure);
        return false;
    }
    closeTable(f);  // (a read since beginLoad opened the old pair)
    int c = 0;
    try {
        c = load->finish();
    } catch (const detail::Failure& e) {
        // Once the new key file is in place the step is taken: the next open finishes it.
        if (load->placing()) {
            load.reset();
            fatal(f, Op::Add, e.code, e.osErrno, e.keyFile);
        }
        c = e.code;
    } catch (const std::bad_alloc&) {
        c = err::kNoMemory;
    }
    load.reset();
    setErrorCode(c);
    return c == 0;
}

void abortLoad(FileId f) {
    S().loaders[idx(f)].reset();
}

std::int32_t pointer(FileId f) {
    if (other()) [[unlikely]]
        return viaBackend(f, Op::Pointer, [f](Backend& b) { return b.pointer(f); });
    return run(f, Op::Pointer, [](detail::Table& t) { return t.pointer(); });
}

std::int32_t keyCount(FileId f) {
    if (other()) [[unlikely]]
        return viaBackend(f, Op::KeyCount, [f](Backend& b) { return b.keyCount(f); });
    return run(f, Op::KeyCount, [](detail::Table& t) { return t.keyCount(); });
}

void beginSnapshot() {
    if (other()) [[unlikely]]
        viaBackend(FileId::QTP, Op::Open, [](Backend& b) { b.beginSnapshot(); });
}

void endSnapshot() {
    if (other()) [[unlikely]]
        S().backend->endSnapshot();
}

void blankRec(FileId f) {
    setErrorCode(0);
    blankBuffer(f);
}

// A server's rows have no cache budget of the program's: BUFFER and UNBUFFER only open the file.
void buffer(FileId f, double fraction) {
    if (other()) [[unlikely]] {
        setErrorCode(viaBackend(f, Op::Buffer, [f](Backend& b) { return b.open(f); }));
        return;
    }
    run(f, Op::Buffer, [fraction](detail::Table& t) { t.buffer(fraction); });
}

void unbuffer(FileId f) {
    if (other()) [[unlikely]] {
        setErrorCode(viaBackend(f, Op::Buffer, [f](Backend& b) { return b.open(f); }));
        return;
    }
    run(f, Op::Buffer, [](detail::Table& t) { t.unbuffer(); });
}

std::string errText() {
    return errorText(errorCode());
}

std::string errText(int code) {
    return errorText(code);
}

void setDirectory(const std::string& path) {
    closeAll();
    S().dir = path.empty() ? "." : path;
    folder::hold(S().dir);
    setFatalLogDirectory(S().dir);
}

const std::string& directory() {
    return S().dir;
}

std::vector<std::string> fileNames(FileId f) {
    const FileDesc& d = fileDesc(f);
    return {d.dataName, d.keyName, detail::journalName(d)};
}

std::vector<std::string> ownedNames() {
    std::vector<std::string> names;
    for (int i = 0; i < kFileCount; ++i) {
        const FileDesc& d = fileDesc(static_cast<FileId>(i));
        for (const std::string& n : fileNames(static_cast<FileId>(i))) names.push_back(n);
        names.push_back(std::string(d.dataName) + ".NEW");
        names.push_back(std::string(d.keyName) + ".NEW");
        names.push_back(detail::droppedName(d));
    }
    names.emplace_back(detail::kGroupRecordName);
    names.emplace_back(datalock::kFileName);
    names.emplace_back(kFatalLogName);
    names.emplace_back(kDemoMarkerName);
    return names;
}

int refuseForeignEntries(std::FILE* err) {
    for (const std::string& name : ownedNames()) {
        struct stat st {};
        if (folder::statIn(S().dir, name.c_str(), &st) != 0) continue;  // none there: made new
        if (S_ISREG(st.st_mode)) continue;
        const char* what = S_ISLNK(st.st_mode)                          ? "a symbolic link"
                           : S_ISDIR(st.st_mode)                        ? "a directory"
                           : S_ISFIFO(st.st_mode)                       ? "a FIFO"
                           : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                           : S_ISSOCK(st.st_mode)                       ? "a socket"
                                                                        : "not a regular file";
        std::error_code ec;
        std::filesystem::path shownDir = std::filesystem::weakly_canonical(S().dir, ec);
        if (ec) shownDir = S().dir;
        std::fprintf(err,
                     "tallivora: %s is %s, not a file of tallivora's; nothing was changed "
                     "(move it out of the data folder)\n",
                     shown((shownDir / name).string()).c_str(), what);
        return kExitFailed;
    }
    return 0;
}

void setSync(bool on) {
    S().sync = on;
    for (auto& t : S().tables)
        if (t) t->setSync(on);
}

std::size_t setCacheBytes(std::size_t bytes) {
    return detail::setCacheBudget(bytes / detail::kPageSize) * detail::kPageSize;
}

bool syncOn() {
    return S().sync;
}

void closeAll() {
    for (bool& b : detail::nextAtHand) b = false;
    if (other()) [[unlikely]] {
        viaBackend(FileId::QTP, Op::Open, [](Backend& b) { b.closeAll(); });
        return;
    }
    for (int i = 0; i < kFileCount; ++i) {
        S().loaders[i].reset();
        auto& t = S().tables[i];
        if (!t) continue;
        try {
            t->close();
        } catch (const detail::Failure&) {
            // The journal still holds every write; the next open applies it.
        }
        t.reset();
    }
}

int checkFile(FileId f, std::string& out) {
    closeAll();
    if (other()) [[unlikely]]
        return viaBackend(f, Op::Open, [f, &out](Backend& b) { return b.check(f, out); });
    detail::Table t(fileDesc(f), S().dir, S().sync);
    return t.check(out);
}

bool rebuildFile(FileId f, std::string& out) {
    closeAll();
    if (other()) [[unlikely]] {
        // A server keeps its own indexes: there is no key file to write.
        out += std::string(S().backend->fileName(f)) + ": nothing to rebuild on a database\n";
        return false;
    }
    detail::Table t(fileDesc(f), S().dir, S().sync);
    return t.rebuild(out);
}

void useBackend(std::unique_ptr<Backend> b) {
    closeAll();
    S().backend = std::move(b);
}

Backend* backend() {
    return S().backend.get();
}

namespace testing {
std::uint64_t setBatchSpillBytes(std::uint64_t bytes) {
    return detail::setBatchSpillBytes(bytes);
}

std::size_t setLoadRunBytes(std::size_t bytes) {
    return std::exchange(loadRunBytes, bytes != 0 ? bytes : kLoadRunBytes);
}

void failNextWrite(FileId f, int code) {
    S().failNext[idx(f)] = code;
}
}  // namespace testing

}  // namespace tv::store
