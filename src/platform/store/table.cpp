#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <utility>

#include "platform/cleanup.h"
#include "platform/store/bulk_load.h"
#include "platform/store/bytes.h"
#include "platform/store/crc.h"
#include "platform/store/engine.h"
#include "platform/store/errors.h"
#include "platform/store/fileio.h"

namespace tv::store::detail {

namespace {

std::uint64_t newUid() {
    std::random_device rd;
    std::uint64_t v = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    v ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return v ? v : 1;
}

}  // namespace

Table::Table(const FileDesc& desc, std::string dir, bool sync)
    : desc_(desc), dir_(std::move(dir)), sync_(sync) {
    recLen_ = desc.recordLength;
    keyLen_ = desc.keyLength;
}

Table::~Table() {
    writer_.stop();
    data_.close();
    tree_.close();
    journal_.close();
}

std::string Table::path(const char* name) const {
    return dir_ + "/" + name;
}

std::string journalName(const FileDesc& d) {
    std::string n = d.dataName;
    auto dot = n.rfind('.');
    return n.substr(0, dot) + ".JNL";
}

std::string droppedName(const FileDesc& d) {
    std::string n = d.dataName;
    auto dot = n.rfind('.');
    return n.substr(0, dot) + ".DRP";
}

void Table::close() {
    if (batch_) abortBatch();
    data_.stopReadAhead();
    if (data_.fd() >= 0 && journal_.isOpen()) checkpoint();
    writer_.stop();
    data_.close();
    tree_.close();
    journal_.close();
}

int Table::openFailed(int e) {
    openErrno_ = e;
    return openCode(e);
}

int Table::openDataAndJournal() {
    openErrno_ = 0;
    // A new pair left by an interrupted bulk load or create: in place, or gone.
    settleNewPair(desc_, dir_, sync_);
    int c = data_.open(path(desc_.dataName));
    if (c < 0) {
        int e = errno;
        struct stat st {};
        if (e == ENOENT && ::stat(dir_.c_str(), &st) != 0) {
            openErrno_ = e;
            return err::kPathNotFound;  // no such directory
        }
        return openFailed(e);
    }
    if (c != 0) return c;

    if (tree_.openFile(path(desc_.keyName)) < 0) return openFailed(errno);
    bool created;
    int j = journal_.open(path(journalName(desc_).c_str()), created);
    // A write acknowledged through the journal needs the journal's name on the disk too.
    if (created) syncDirectory();
    if (j < 0) return openFailed(errno);
    filesOpened();
    int targets[2] = {};
    targets[kTargetData] = data_.fd();
    targets[kTargetKey] = tree_.fd();
    journal_.replay(data_.uid(), targets,
                    [this](std::uint64_t group) { return groupCommitted(dir_, group); });
    // With syncing on the journal has its length before the first write: a forced entry then
    // never changes it.
    if (sync_) journal_.reserve();
    data_.readHeader();
    return 0;
}

int Table::openKeyFile() {
    bool earlier;
    int c = tree_.load(data_.uid(), data_.liveCount(), earlier);
    if (c != 0 || !earlier) return c;
    // Written before leaves carried the records: made anew from the data file, once.
    c = convertKeyFile();
    return c != 0 ? c : openKeyFile();
}

int Table::open() {
    int c = openData();
    if (c == 0) c = openKeyFile();
    if (c != 0) closeFiles();
    return c;
}

int Table::openData() {
    int c = openDataAndJournal();
    if (c != 0) closeFiles();
    return c;
}

void Table::closeFiles() {
    writer_.stop();
    data_.close();
    tree_.close();
    journal_.close();
}

void Table::syncDirectory() {
    if (sync_) syncDir(dir_);
}

// Writes a fresh data file and key file under temporary names and puts them in place of the
// old pair so that an interruption, a power cut included, leaves the old pair, no data file or
// the new pair: the old data file goes first, then the key file and last the data file come
// in, each change of the directory forced to the disk before the next.
int Table::create() {
    std::string dataPath = path(desc_.dataName), keyPath = path(desc_.keyName);
    std::string dataTmp = dataPath + ".NEW", keyTmp = keyPath + ".NEW";
    std::uint64_t uid = newUid();
    std::vector<std::uint8_t> h = DataFile::newHeader(desc_, uid);

    std::vector<std::uint8_t> k = KeyTree::newFile(desc_, uid);

    // Until they are in place, a termination signal removes the new parts.
    cleanup::Tracked trackKey(keyTmp), trackData(dataTmp);
    auto writeFile = [&](const std::string& p, const std::vector<std::uint8_t>& bytes,
                         bool keyFile) -> int {
        int fd = createNew(p);
        if (fd < 0) return openFailed(errno);
        try {
            writeAt(fd, bytes.data(), bytes.size(), 0, keyFile);
            if (sync_) syncFd(fd, keyFile);
        } catch (...) {
            fileIo().close(fd);
            fileIo().unlink(p.c_str());
            throw;
        }
        fileIo().close(fd);
        return 0;
    };
    int e = writeFile(keyTmp, k, true);
    if (e == 0) e = writeFile(dataTmp, h, false);
    if (e != 0) {
        int osErr = openErrno_;
        fileIo().unlink(keyTmp.c_str());
        if (e == err::kTooManyFiles || e == err::kAccessDenied) return e;
        fail(e, osErr);
    }
    if (fileIo().unlink(dataPath.c_str()) != 0 && errno != ENOENT) fail(openCode(errno), errno);
    syncDirectory();
    if (fileIo().rename(keyTmp.c_str(), keyPath.c_str()) != 0) fail(openCode(errno), errno, true);
    trackKey.release();
    syncDirectory();
    if (fileIo().rename(dataTmp.c_str(), dataPath.c_str()) != 0) fail(openCode(errno), errno);
    trackData.release();
    syncDirectory();
    // The old pair's journal stays until here: until the new data file is in place, the old
    // pair may still need it.  It names the old pair's identity, so the new pair would only cut
    // it back.
    fileIo().unlink(path(journalName(desc_).c_str()).c_str());
    int r = open();
    if (r != 0) fail(r, 0, r == err::kBadKeyFile || r == err::kNoKeyFile);
    return 0;
}

void Table::checkpoint() {
    writer_.settleAll();
    if (journal_.empty()) return;
    if (headersPending_) {
        tree_.writeHeader();
        data_.writeHeader();
        headersPending_ = false;
    }
    if (sync_) {
        data_.sync();
        tree_.sync();
    }
    resetJournal();
}

namespace {
std::uint64_t spillBytes = 0;  // 0: as the cache allows
}  // namespace

std::uint64_t batchSpillBytes() {
    return spillBytes;
}

std::uint64_t setBatchSpillBytes(std::uint64_t bytes) {
    return std::exchange(spillBytes, bytes);
}

// The group record: magic, the group, the member files (a set of bits the caller gives), and
// the checksum of the 20 bytes before it.
namespace {
constexpr char kGroupMagic[8] = {'T', 'V', 'G', 'R', 'O', 'U', 'P', '1'};
constexpr std::uint32_t kGroupRecordLen = 24;
}  // namespace

bool readGroupRecord(const std::string& dir, std::uint64_t& group, std::uint32_t& members) {
    std::string p = dir + "/" + kGroupRecordName;
    int fd = fileIo().open(p.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        fail(openCode(errno), errno);
    }
    std::uint8_t r[kGroupRecordLen + 1];
    std::size_t got;
    try {
        got = readAt(fd, r, sizeof r, 0, false);
    } catch (...) {
        fileIo().close(fd);
        throw;
    }
    fileIo().close(fd);
    if (got != kGroupRecordLen || std::memcmp(r, kGroupMagic, sizeof kGroupMagic) != 0 ||
        crc32c(r, 20) != ld32(r + 20))
        return false;
    group = ld64(r + 8);
    members = ld32(r + 16);
    return true;
}

bool groupCommitted(const std::string& dir, std::uint64_t group) {
    std::uint64_t g = 0;
    std::uint32_t members = 0;
    return readGroupRecord(dir, g, members) && g == group;
}

void writeGroupRecord(const std::string& dir, std::uint64_t group, std::uint32_t members,
                      bool sync) {
    std::string p = dir + "/" + kGroupRecordName;
    std::uint8_t r[kGroupRecordLen];
    std::memcpy(r, kGroupMagic, sizeof kGroupMagic);
    st64(r + 8, group);
    st32(r + 16, members);
    st32(r + 20, crc32c(r, 20));
    int fd = fileIo().open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail(openCode(errno), errno);
    try {
        writeAt(fd, r, sizeof r, 0, false);
        if (sync) syncFd(fd, false);
    } catch (...) {
        fileIo().close(fd);
        fileIo().unlink(p.c_str());
        throw;
    }
    fileIo().close(fd);
    if (sync) syncDir(dir);
}

void removeGroupRecord(const std::string& dir, bool sync) {
    std::string p = dir + "/" + kGroupRecordName;
    if (fileIo().unlink(p.c_str()) != 0 && errno != ENOENT) fail(openCode(errno), errno);
    if (sync) syncDir(dir);
}

std::uint64_t newGroupId() {
    return newUid();
}

void Table::resetJournal() {
    journal_.reset(journal_.bytes() > 2 * kCheckpointBytes);
    // The new generation on the disk before any entry of it: an old header under a new entry
    // would replay old entries, whose headers are older than the files.
    if (sync_) journal_.sync();
}

void Table::beginBatch(std::uint64_t group) {
    if (batch_) return;
    writer_.check();
    // The batch has a generation of the journal to itself: the one that dropping it starts next
    // loses nothing else.
    checkpoint();
    partsLeft_ = false;
    pager_.beginBatch();
    data_.beginBatch();
    batch_ = true;
    group_ = group;
    spilled_ = false;
}

void Table::makeBatchRoom() {
    if (!batch_) return;
    // The changed pages are the cache's own: they may take most of it.  The slots are held
    // besides it.
    std::uint64_t pages = spillBytes != 0 ? spillBytes : cacheBudget() * kPageSize * 3 / 4;
    std::uint64_t slots = spillBytes != 0 ? spillBytes : kBatchSpillBytes;
    std::uint64_t held = pager_.batchPages() * (kChangeHdr + kPageSize) +
                         data_.batchSlots() * (kChangeHdr + desc_.recordLength + 5u);
    if (held >= std::max(pages, slots) ||
        data_.batchSlots() * (kChangeHdr + desc_.recordLength + 5u) >= slots)
        spill(false);
}

// The batch's pages and slots in memory go to the journal as part entries of up to
// kPartBytes each, not forced to the disk: the entry that commits the batch is forced, and with
// it every part before it (a part torn by a power cut ends the replay before that entry).
void Table::spill(bool headers) {
    journal_.beginPart(group_);
    auto to = [this](std::uint8_t target) {
        return [this, target](std::uint64_t off, const std::uint8_t* src, std::uint32_t len) {
            if (journal_.entryBytes() + kChangeHdr + len > kPartBytes) {
                journal_.write(false);
                journal_.beginPart(group_);
            }
            return journal_.change(target, off, src, len);
        };
    };
    pager_.spillBatchPages(to(kTargetKey));
    data_.spillBatchSlots(to(kTargetData));
    if (headers) {
        batchKeyHdrChanged_ = tree_.headerChange(batchKeyHdr_);
        batchDataHdrChanged_ = data_.headerChange(batchDataHdr_);
        if (batchKeyHdrChanged_) journal_.change(kTargetKey, 0, batchKeyHdr_, kKeyHdrLen);
        if (batchDataHdrChanged_)
            journal_.change(kTargetData, kDataMut, batchDataHdr_, kDataMutLen);
    }
    journal_.write(false);
    spilled_ = true;
}

void Table::writeBatchEntry() {
    // The committed entry stays small: what is more goes to parts first.
    if (pager_.batchPages() * (kChangeHdr + kPageSize) +
            data_.batchSlots() * (kChangeHdr + desc_.recordLength + 5u) >
        kPartBytes)
        spill(false);
    batchKeyHdrChanged_ = tree_.headerChange(batchKeyHdr_);
    batchDataHdrChanged_ = data_.headerChange(batchDataHdr_);
    if (!spilled_ && pager_.batchPages() == 0 && data_.batchSlots() == 0 && !batchKeyHdrChanged_ &&
        !batchDataHdrChanged_)
        return;
    journal_.begin();
    auto entry = [&](std::uint8_t target, std::uint64_t off, const std::uint8_t* src,
                     std::uint32_t len) { journal_.change(target, off, src, len); };
    pager_.forEachBatchPage([&](std::uint64_t off, const std::uint8_t* src, std::uint32_t len) {
        entry(kTargetKey, off, src, len);
    });
    if (batchKeyHdrChanged_) entry(kTargetKey, 0, batchKeyHdr_, kKeyHdrLen);
    if (batchDataHdrChanged_) entry(kTargetData, kDataMut, batchDataHdr_, kDataMutLen);
    data_.forEachBatchSlot([&](std::uint64_t off, const std::uint8_t* src, std::uint32_t len) {
        entry(kTargetData, off, src, len);
    });
    journal_.write(sync_);
}

// The rest of the batch as one committed entry after its parts: the pages and slots still in
// memory, whole, and both headers; then the files, as after any write.
int Table::commitBatch() {
    if (!batch_) return 0;
    if (group_ != 0) fail(err::kGeneralFailure);  // a group commits through its record
    try {
        writeBatchEntry();
    } catch (const Failure& f) {
        // Nothing of the batch reached the files; a part of its entry in the journal fails its
        // checksum and ends a replay, until the next entry takes its place.
        abortBatch();
        return f.code;
    }
    finishBatch();
    return 0;
}

int Table::prepareGroup() {
    if (!batch_) return 0;
    try {
        spill(true);
        if (sync_) journal_.sync();
    } catch (const Failure& f) {
        abortBatch();
        return f.code;
    }
    return 0;
}

void Table::finishBatch() {
    if (!batch_) return;
    journaled_ = true;
    batch_ = false;
    // What the parts hold first, the latest image of each page and slot, in line: nothing
    // else is queued for the files since the checkpoint the batch began with.  The headers
    // reach the files at the checkpoint below.
    if (spilled_) {
        writer_.settleAll();
        pager_.writeSpilledPages();
        data_.writeSpilledSlots();
    }
    if (sync_) {
        if (writer_.behind()) {
            writer_.settleAll();
            writer_.stop();
        }
    } else {
        writer_.goBehind();
    }
    pager_.batchWriteBack();
    if (batchKeyHdrChanged_) tree_.headerWritten(batchKeyHdr_);
    if (batchDataHdrChanged_) data_.headerWritten(batchDataHdr_);
    headersPending_ = headersPending_ || batchKeyHdrChanged_ || batchDataHdrChanged_;
    data_.batchWriteBack();
    std::uint64_t mark = writer_.publish();
    data_.endBatch(mark);
    pager_.endBatch(mark);
    tree_.committed();
    // The batch's entries may be large: the files take them now, and the journal starts again.
    checkpoint();
    journaled_ = false;
    group_ = 0;
    spilled_ = false;
}

void Table::abortBatch() {
    if (!batch_) return;
    batch_ = false;
    pager_.abortBatch();
    data_.abortBatch();
    tree_.restoreHeader();
    current_ = 0;
    kind_ = PosKind::All;
    ++posSerial_;
    nextStamp_ = ~0ull;
    // Its parts must never replay, even under a committed entry written after them: a new
    // generation starts now, or, when it cannot be written, before the next entry.
    try {
        checkpoint();
    } catch (const Failure&) {
        partsLeft_ = true;
    }
    group_ = 0;
    spilled_ = false;
}

void Table::begin() {
    // A failed write of the helper thread stops the program before anything else is written.
    writer_.check();
    if (partsLeft_) {
        checkpoint();
        partsLeft_ = false;
    }
    pager_.beginWrite();
    data_.beginWrite();
    tree_.beginWrite();
}

// Journals the write as one checksummed entry (forced to the disk when syncing), then
// applies it to the files, through the write-behind thread where there is one.  A crash
// before the entry is complete loses the write; after, the next open applies it again.
void Table::commit() {
    pager_.seal();
    if (batch_) {
        // The write stays in memory with the batch's others until the batch ends.
        data_.writeBack();
        data_.committed(0);
        pager_.committed(0);
        tree_.committed();
        return;
    }
    std::uint8_t khdr[kKeyHdrLen], dmut[kDataMutLen];
    bool keyHdrChanged = tree_.headerChange(khdr);
    bool dataHdrChanged = data_.headerChange(dmut);

    // Syncing turned on since the file opened: the journal takes its length first.
    if (sync_) journal_.reserve();
    journal_.begin();
    auto entry = [&](std::uint8_t target, std::uint64_t off, const std::uint8_t* src,
                     std::uint32_t len) { journal_.change(target, off, src, len); };
    pager_.forEachChange([&](std::uint64_t off, const std::uint8_t* src, std::uint32_t len) {
        entry(kTargetKey, off, src, len);
    });
    if (keyHdrChanged) entry(kTargetKey, 0, khdr, kKeyHdrLen);
    if (dataHdrChanged) entry(kTargetData, kDataMut, dmut, kDataMutLen);
    data_.forEachChange([&](std::uint64_t off, const std::uint8_t* src, std::uint32_t len) {
        entry(kTargetData, off, src, len);
    });
    journal_.write(sync_);
    journaled_ = true;

    // With syncing on, a write waits for the disk anyway and its file writes are a small part of
    // it: they are made in line, after those queued before.
    if (sync_) {
        if (writer_.behind()) {
            writer_.settleAll();  // a failed one stops this write here
            writer_.stop();
        }
    } else {
        writer_.goBehind();
    }
    pager_.writeBack();
    // The two headers change with nearly every write; the journal holds them, and they reach
    // the files at the next checkpoint.
    if (keyHdrChanged) tree_.headerWritten(khdr);
    if (dataHdrChanged) data_.headerWritten(dmut);
    headersPending_ = headersPending_ || keyHdrChanged || dataHdrChanged;
    data_.writeBack();
    std::uint64_t mark = writer_.publish();
    data_.committed(mark);
    pager_.committed(mark);
    tree_.committed();
    // With syncing on, a journal near the end of its length is checkpointed, which lengthens it
    // ahead of the next entries.
    if (journal_.bytes() > kCheckpointBytes || (sync_ && journal_.crowded())) checkpoint();
    journaled_ = false;
}

}  // namespace tv::store::detail
