#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

#include "platform/cleanup.h"
#include "platform/store/bytes.h"
#include "platform/store/engine.h"
#include "platform/store/errors.h"
#include "platform/store/fileio.h"
#include "platform/store/page.h"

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
    slotSize_ = recLen_ + kSlotExtra;
    keyLen_ = desc.keyLength;
    esz_ = keyLen_ + kChildLen;
    lesz_ = esz_ + recLen_;
    leafCap_ = (kPageSize - kPageHdr) / lesz_;
    intCap_ = (kPageSize - kPageHdr - kChildLen) / esz_;
    scratch_.resize(3 * kPageSize);
    slotBuf_.resize(slotSize_);
    slotOut_.resize(slotSize_);
    winCap_ = std::max<std::uint32_t>(1, 16384 / slotSize_);
}

Table::~Table() {
    writer_.stop();
    stopReadAhead();
    closeFd(dataFd_);
    closeFd(keyFd_);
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
    stopReadAhead();
    if (dataFd_ >= 0 && journal_.isOpen()) checkpoint();
    writer_.stop();
    winCount_ = 0;
    closeFd(dataFd_);
    closeFd(keyFd_);
    journal_.close();
}

int Table::openFailed(int e) {
    openErrno_ = e;
    return openCode(e);
}

int Table::createNew(const std::string& name) {
    // O_EXCL: should another name take the place of the one just removed, the create fails
    // instead of writing through it.
    if (fileIo().unlink(name.c_str()) != 0 && errno != ENOENT) return -1;
    return fileIo().open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

void Table::readDataHeader() {
    std::uint8_t m[kDataMutLen];
    if (readAt(dataFd_, m, sizeof m, kDataMut, false) != sizeof m) badData();
    if (crc32c(m, kDataMutSumOff) != ld32(m + kDataMutSumOff)) badData();
    maxRecno_ = ld32(m);
    liveCount_ = ld32(m + 4);
    freeHead_ = ld32(m + 8);
    freeCount_ = ld32(m + 12);
    std::memcpy(dataMutImg_, m, sizeof m);
    std::uint64_t size = fileSize(dataFd_, false);
    if (maxRecno_ > kMaxRecno || static_cast<std::uint64_t>(liveCount_) + freeCount_ != maxRecno_ ||
        freeHead_ > maxRecno_ || (freeHead_ == 0) != (freeCount_ == 0) ||
        kPageSize + static_cast<std::uint64_t>(maxRecno_) * slotSize_ > size)
        badData();
}

void encodeDataMut(std::uint8_t* m, std::uint32_t maxRecno, std::uint32_t live,
                   std::uint32_t freeHead, std::uint32_t freeCount) {
    st32(m, maxRecno);
    st32(m + 4, live);
    st32(m + 8, freeHead);
    st32(m + 12, freeCount);
    st32(m + kDataMutSumOff, crc32c(m, kDataMutSumOff));
}

void encodeKeyHdr(std::uint8_t* h, std::uint32_t keyLen, std::uint64_t uid, std::uint32_t root,
                  std::uint32_t height, std::uint32_t pages, std::uint32_t freePages,
                  std::uint32_t entries) {
    std::memset(h, 0, kKeyHdrLen);
    std::memcpy(h, kKeyMagic, sizeof kKeyMagic);
    st32(h + kKeyVersionOff, kKeyVersion);
    st32(h + kKeyLenOff, keyLen);
    st64(h + kKeyUidOff, uid);
    st32(h + kKeyRootOff, root);
    st32(h + kKeyHeightOff, height);
    st32(h + kKeyPagesOff, pages);
    st32(h + kKeyFreeOff, freePages);
    st32(h + kKeyEntriesOff, entries);
    st32(h + kKeySumOff, crc32c(h, kKeySumOff));
}

int Table::openDataAndJournal() {
    openErrno_ = 0;
    // No access-time updates on every read where the owner allows it.
    dataFd_ = fileIo().open(path(desc_.dataName).c_str(), O_RDWR | O_CLOEXEC | O_NOATIME, 0);
    if (dataFd_ < 0 && errno == EPERM)
        dataFd_ = fileIo().open(path(desc_.dataName).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (dataFd_ < 0) {
        int e = errno;
        struct stat st {};
        if (e == ENOENT && ::stat(dir_.c_str(), &st) != 0) {
            openErrno_ = e;
            return err::kPathNotFound;  // no such directory
        }
        return openFailed(e);
    }
    std::vector<std::uint8_t> h(kPageSize);
    if (readAt(dataFd_, h.data(), kPageSize, 0, false) != kPageSize) return err::kBadDataFile;
    if (std::memcmp(h.data(), kDataMagic, sizeof kDataMagic) != 0 ||
        ld32(h.data() + kDataVersionOff) != kDataVersion)
        return err::kBadDataFile;
    std::uint32_t stored = ld32(h.data() + kDataFixedSumOff);
    std::uint32_t c = crc32c(h.data(), kDataFixedSumOff);
    c = crc32c(h.data() + kLayoutOff, kPageSize - kLayoutOff, c);
    if (c != stored) return err::kBadDataFile;
    // The layout the file was written under must be the one declared.
    if (ld16(h.data() + kDataRecLenOff) != desc_.recordLength ||
        ld16(h.data() + kDataFieldsOff) != desc_.fields.size() ||
        ld16(h.data() + kDataKeyLenOff) != desc_.keyLength)
        fail(err::kBadLayout);
    if (ld16(h.data() + kDataSlotSizeOff) != slotSize_) return err::kBadDataFile;
    uid_ = ld64(h.data() + kDataUidOff);

    keyFd_ = fileIo().open(path(desc_.keyName).c_str(), O_RDWR | O_CLOEXEC | O_NOATIME, 0);
    if (keyFd_ < 0 && errno == EPERM)
        keyFd_ = fileIo().open(path(desc_.keyName).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (keyFd_ < 0 && errno != ENOENT) return openFailed(errno);
    bool created;
    int j = journal_.open(path(journalName(desc_).c_str()), created);
    // A write acknowledged through the journal needs the journal's name on the disk too.
    if (created) syncDirectory();
    if (j < 0) return openFailed(errno);
    filesOpened();
    int targets[2] = {};
    targets[kTargetData] = dataFd_;
    targets[kTargetKey] = keyFd_;
    journal_.replay(uid_, targets);
    readDataHeader();
    return 0;
}

int Table::openKeyFile() {
    if (keyFd_ < 0) return err::kNoKeyFile;
    std::uint8_t h[kKeyHdrLen];
    std::uint64_t size = fileSize(keyFd_, true);
    if (readAt(keyFd_, h, kKeyHdrLen, 0, true) != kKeyHdrLen) return err::kBadKeyFile;
    if (std::memcmp(h, kKeyMagic, sizeof kKeyMagic) != 0 ||
        crc32c(h, kKeySumOff) != ld32(h + kKeySumOff) || ld32(h + kKeyLenOff) != keyLen_ ||
        ld64(h + kKeyUidOff) != uid_)
        return err::kBadKeyFile;
    if (ld32(h + kKeyVersionOff) == kKeyVersionKeysOnly) {
        // Written before leaves carried the records: made anew from the data file, once.
        int c = convertKeyFile();
        return c != 0 ? c : openKeyFile();
    }
    if (ld32(h + kKeyVersionOff) != kKeyVersion) return err::kBadKeyFile;
    root_ = ld32(h + kKeyRootOff);
    height_ = ld32(h + kKeyHeightOff);
    std::uint32_t pageCount = ld32(h + kKeyPagesOff);
    freePages_ = ld32(h + kKeyFreeOff);
    entryCount_ = ld32(h + kKeyEntriesOff);
    if (pageCount < 2 || static_cast<std::uint64_t>(pageCount) * kPageSize > size || root_ == 0 ||
        root_ >= pageCount || height_ < 1 || height_ > kMaxHeight || freePages_ >= pageCount ||
        entryCount_ != liveCount_)
        return err::kBadKeyFile;
    std::memcpy(keyHdrImg_, h, kKeyHdrLen);
    pager_.setPages(pageCount);
    try {
        expect(root_, static_cast<int>(height_) - 1);
    } catch (const Failure& f) {
        if (f.code == err::kBadKeyFile) return err::kBadKeyFile;
        throw;
    }
    return 0;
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
    stopReadAhead();
    closeFd(dataFd_);
    closeFd(keyFd_);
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
    uid_ = newUid();

    std::vector<std::uint8_t> h(kPageSize, 0);
    std::memcpy(h.data(), kDataMagic, sizeof kDataMagic);
    st32(h.data() + kDataVersionOff, kDataVersion);
    st16(h.data() + kDataRecLenOff, recLen_);
    st16(h.data() + kDataSlotSizeOff, slotSize_);
    st16(h.data() + kDataFieldsOff, static_cast<std::uint32_t>(desc_.fields.size()));
    st16(h.data() + kDataKeyLenOff, keyLen_);
    st16(h.data() + kDataKeyPartsOff, static_cast<std::uint32_t>(desc_.keyFields.size()));
    st64(h.data() + kDataUidOff, uid_);
    std::uint8_t* l = h.data() + kLayoutOff;
    for (const FieldDesc& fd : desc_.fields) {
        std::strncpy(reinterpret_cast<char*>(l), fd.name, kFieldNameLen - 1);
        l[kFieldNameLen] = static_cast<std::uint8_t>(fd.type);
        st16(l + kFieldNameLen + 2, fd.offset);
        st16(l + kFieldNameLen + 4, fd.width);
        st16(l + kFieldNameLen + 6, fd.digits);
        l += kFieldDescLen;
    }
    for (std::uint8_t k : desc_.keyFields) *l++ = k;
    std::uint32_t c = crc32c(h.data(), kDataFixedSumOff);
    st32(h.data() + kDataFixedSumOff, crc32c(h.data() + kLayoutOff, kPageSize - kLayoutOff, c));
    encodeDataMut(h.data() + kDataMut, 0, 0, 0, 0);

    std::vector<std::uint8_t> k(2 * kPageSize, 0);
    encodeKeyHdr(k.data(), keyLen_, uid_, 1, 1, 2, 0, 0);
    std::uint8_t* leaf = k.data() + kPageSize;
    leaf[kPageTypeOff] = kLeaf;
    st32(leaf, pageSum(leaf));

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

void Table::notePendingSlot(std::uint32_t recno, std::uint64_t mark) {
    PendingSlot& p = pendingSlots_[recno % kPendingSlots];
    if (p.recno != recno && p.recno != 0) writer_.settle(p.mark);
    p = {recno, mark};
}

void Table::checkpoint() {
    writer_.settleAll();
    if (journal_.empty()) return;
    if (headersPending_) {
        if (keyFd_ >= 0 && keyTree()) writeAt(keyFd_, keyHdrImg_, kKeyHdrLen, 0, true);
        writeAt(dataFd_, dataMutImg_, kDataMutLen, kDataMut, false);
        headersPending_ = false;
    }
    if (sync_) {
        syncFd(dataFd_, false);
        syncFd(keyFd_, true);
    }
    journal_.reset(false);
    // The new generation on the disk before any entry of it: an old header under a new entry
    // would replay old entries, whose headers are older than the files.
    if (sync_) journal_.sync();
}

void Table::begin() {
    // A failed write of the helper thread stops the program before anything else is written.
    writer_.check();
    pager_.beginWrite();
    dataRanges_.clear();
    dataBytes_.clear();
    ++treeVersion_;
    ++dataVersion_;
}

void Table::dataWrite(std::uint64_t off, const std::uint8_t* src, std::uint32_t len) {
    dataRanges_.push_back({off, len, static_cast<std::uint32_t>(dataBytes_.size())});
    dataBytes_.insert(dataBytes_.end(), src, src + len);
}

// Journals the write as one checksummed entry (forced to the disk when syncing), then
// applies it to the files, through the write-behind thread where there is one.  A crash
// before the entry is complete loses the write; after, the next open applies it again.
void Table::commit() {
    pager_.seal();
    std::uint8_t khdr[kKeyHdrLen], dmut[kDataMutLen];
    encodeKeyHdr(khdr, keyLen_, uid_, root_, height_, pager_.pageCount(), freePages_, entryCount_);
    encodeDataMut(dmut, maxRecno_, liveCount_, freeHead_, freeCount_);
    bool keyHdrChanged = keyTree() && std::memcmp(khdr, keyHdrImg_, kKeyHdrLen) != 0;
    bool dataHdrChanged = std::memcmp(dmut, dataMutImg_, kDataMutLen) != 0;

    journal_.begin();
    auto entry = [&](std::uint8_t target, std::uint64_t off, const std::uint8_t* src,
                     std::uint32_t len) { journal_.change(target, off, src, len); };
    pager_.forEachChange([&](std::uint64_t off, const std::uint8_t* src, std::uint32_t len) {
        entry(kTargetKey, off, src, len);
    });
    if (keyHdrChanged) entry(kTargetKey, 0, khdr, kKeyHdrLen);
    if (dataHdrChanged) entry(kTargetData, kDataMut, dmut, kDataMutLen);
    for (const DataRange& d : dataRanges_)
        entry(kTargetData, d.off, dataBytes_.data() + d.at, d.len);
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
    if (keyHdrChanged) std::memcpy(keyHdrImg_, khdr, kKeyHdrLen);
    if (dataHdrChanged) {
        pager_.patchBlocks(kDataMut, dmut, kDataMutLen);
        std::memcpy(dataMutImg_, dmut, kDataMutLen);
    }
    headersPending_ = headersPending_ || keyHdrChanged || dataHdrChanged;
    for (const DataRange& d : dataRanges_) {
        writer_.write(false, dataBytes_.data() + d.at, d.len, d.off);
        pager_.patchBlocks(d.off, dataBytes_.data() + d.at, d.len);
    }
    std::uint64_t mark = writer_.publish();
    if (writer_.behind()) {
        if (!dataRanges_.empty()) dataMark_ = mark;
        for (const DataRange& d : dataRanges_)
            if (d.off >= kPageSize)
                notePendingSlot(static_cast<std::uint32_t>((d.off - kPageSize) / slotSize_) + 1,
                                mark);
    }
    pager_.committed(mark);
    ++treeVersion_;
    ++dataVersion_;
    if (journal_.bytes() > kCheckpointBytes) checkpoint();
    journaled_ = false;
}

}  // namespace tv::store::detail
