#include "platform/store/bulk_load.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <queue>
#include <random>

#include "platform/store/bytes.h"
#include "platform/store/crc.h"
#include "platform/store/engine.h"
#include "platform/store/errors.h"
#include "platform/store/fileio.h"

namespace tv::store::detail {

namespace {

constexpr std::size_t kSlotRun = 1u << 20;     // slots written a run at a time
constexpr std::size_t kReadBytes = 16u << 20;  // the merge's read buffers, all runs together
constexpr std::uint32_t kKeyRunPages = 64;     // key pages written a run at a time

std::uint64_t newIdentity() {
    std::random_device rd;
    std::uint64_t v = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    return v ? v : 1;
}

// The first eight bytes of a key value as a number that orders as the bytes do.
std::uint64_t leadOf(const std::uint8_t* key, std::uint32_t len) {
    std::uint64_t v = 0;
    for (std::uint32_t i = 0; i < 8; ++i) v = v << 8 | (i < len ? key[i] : 0);
    return v;
}

// The identity a data file's header block names; false when the block is not a whole, good
// header.
bool dataIdentity(const std::uint8_t* h, std::size_t got, std::uint64_t& uid) {
    if (got != kPageSize || std::memcmp(h, kDataMagic, sizeof kDataMagic) != 0) return false;
    std::uint32_t c = crc32c(h, kDataFixedSumOff);
    c = crc32c(h + kLayoutOff, kPageSize - kLayoutOff, c);
    if (c != ld32(h + kDataFixedSumOff)) return false;
    uid = ld64(h + kDataUidOff);
    return true;
}

bool keyIdentity(const std::uint8_t* h, std::size_t got, std::uint64_t& uid) {
    if (got < kKeyHdrLen || std::memcmp(h, kKeyMagic, sizeof kKeyMagic) != 0 ||
        crc32c(h, kKeySumOff) != ld32(h + kKeySumOff))
        return false;
    uid = ld64(h + kKeyUidOff);
    return true;
}

// Reads up to `n` bytes of the start of the file at `path`: the count read, or -1 when there
// is no such file.
long readStart(const std::string& path, std::uint8_t* buf, std::size_t n, bool keyFile) {
    int fd = fileIo().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        if (errno == ENOENT) return -1;
        fail(openCode(errno), errno, keyFile);
    }
    std::size_t got = 0;
    try {
        got = readAt(fd, buf, n, 0, keyFile);
    } catch (...) {
        fileIo().close(fd);
        throw;
    }
    fileIo().close(fd);
    return static_cast<long>(got);
}

void unlinkIfThere(const std::string& path, bool keyFile) {
    if (fileIo().unlink(path.c_str()) != 0 && errno != ENOENT)
        fail(ioCode(errno, true), errno, keyFile);
}

}  // namespace

Loader::Loader(const FileDesc& desc, std::string dir, bool sync, std::size_t runBytes)
    : desc_(desc),
      dir_(std::move(dir)),
      sync_(sync),
      keyLen_(desc.keyLength),
      recLen_(desc.recordLength),
      slotSize_(desc.recordLength + kSlotExtra),
      dataTmp_(dir_ + "/" + desc.dataName + ".NEW"),
      keyTmp_(dir_ + "/" + desc.keyName + ".NEW"),
      trackData_(dataTmp_),
      trackKey_(keyTmp_),
      uid_(newIdentity()) {
    perRun_ = static_cast<std::uint32_t>(
        std::max<std::size_t>(1, runBytes / (recLen_ + keyLen_ + sizeof(Held))));
    dataFd_ = createNew(dataTmp_);
    if (dataFd_ < 0) fail(openCode(errno), errno);
    keyFd_ = createNew(keyTmp_);
    if (keyFd_ < 0) {
        const int e = errno;
        fileIo().close(dataFd_);
        dataFd_ = -1;
        fileIo().unlink(dataTmp_.c_str());
        fail(openCode(e), e, true);
    }
    build_ = std::make_unique<KeyFileBuilder>(desc_, keyFd_, kKeyRunPages);
    images_.reserve(std::size_t{perRun_} * recLen_);
    keys_.reserve(std::size_t{perRun_} * keyLen_);
    run_.reserve(perRun_);
    slots_.reserve(kSlotRun + slotSize_);
}

Loader::~Loader() {
    if (dataFd_ >= 0) fileIo().close(dataFd_);
    if (keyFd_ >= 0) fileIo().close(keyFd_);
    if (!placing_) {
        fileIo().unlink(keyTmp_.c_str());
        fileIo().unlink(dataTmp_.c_str());
    }
}

void Loader::add(const std::uint8_t* image) {
    const auto at = static_cast<std::uint32_t>(run_.size());
    images_.insert(images_.end(), image, image + recLen_);
    keys_.resize(keys_.size() + keyLen_);
    std::uint8_t* key = keys_.data() + std::size_t{at} * keyLen_;
    buildKey(desc_, image, key);
    run_.push_back({leadOf(key, keyLen_), at});
    if (run_.size() >= perRun_) flushRun();
}

// The run in key order into the next slots; into the key file too while every run so far
// came after the one before it.
void Loader::flushRun() {
    if (run_.empty()) return;
    const auto keyOf = [&](const Held& h) { return keys_.data() + std::size_t{h.at} * keyLen_; };
    const auto before = [&](const Held& a, const Held& b) {
        if (a.lead != b.lead) return a.lead < b.lead;
        return std::memcmp(keyOf(a), keyOf(b), keyLen_) < 0;
    };
    if (!std::is_sorted(run_.begin(), run_.end(), before))
        std::sort(run_.begin(), run_.end(), before);
    if (inOrder_ && next_ > 1 && std::memcmp(keyOf(run_.front()), lastKey_.data(), keyLen_) <= 0) {
        // The runs overlap: the key file is written from them all at the end.
        inOrder_ = false;
        build_->restart();
    }
    const std::uint32_t first = next_;
    for (const Held& h : run_) {
        const std::uint8_t* image = images_.data() + std::size_t{h.at} * recLen_;
        if (inOrder_ && !build_->add(keyOf(h), next_, image)) repeated_ = true;
        writeSlot(image);
    }
    std::memcpy(lastKey_.data(), keyOf(run_.back()), keyLen_);
    runs_.emplace_back(first, next_ - first);
    run_.clear();
    images_.clear();
    keys_.clear();
}

void Loader::writeSlot(const std::uint8_t* image) {
    if (next_ > kMaxRecno) fail(err::kTooLarge);
    const std::size_t at = slots_.size();
    slots_.resize(at + slotSize_);
    std::uint8_t* s = slots_.data() + at;
    s[0] = kSlotLive;
    std::memcpy(s + 1, image, recLen_);
    st32(s + 1 + recLen_, crc32c(s, recLen_ + 1));
    ++next_;
    if (slots_.size() >= kSlotRun) flushSlots();
}

void Loader::flushSlots() {
    if (!slots_.empty())
        writeAt(dataFd_, slots_.data(), slots_.size(),
                kPageSize + std::uint64_t{slotsFrom_ - 1} * slotSize_, false);
    slots_.clear();
    slotsFrom_ = next_;
}

// The runs read back from the new data file, merged in key order into the key file.
int Loader::merge() {
    struct Source {
        std::uint32_t recno, end;  // the next record of the run, and the one after its last
        std::vector<std::uint8_t> buf;
        std::uint32_t pos = 0, held = 0;  // the next slot in buf, and the slots it holds
        std::array<std::uint8_t, kMaxKey> key{};
    };
    const std::size_t perSource = std::max<std::size_t>(
        slotSize_, std::min<std::size_t>(kSlotRun, kReadBytes / runs_.size()));
    const auto slotsPerRead = static_cast<std::uint32_t>(perSource / slotSize_);
    std::vector<Source> src(runs_.size());
    const auto refill = [&](Source& s) {
        s.held = std::min(slotsPerRead, s.end - s.recno);
        s.buf.resize(std::size_t{s.held} * slotSize_);
        const std::uint64_t off = kPageSize + std::uint64_t{s.recno - 1} * slotSize_;
        if (readAt(dataFd_, s.buf.data(), s.buf.size(), off, false) != s.buf.size()) badData();
        s.pos = 0;
    };
    const auto image = [&](const Source& s) {
        return s.buf.data() + std::size_t{s.pos} * slotSize_ + 1;
    };
    const auto after = [&](std::size_t a, std::size_t b) {
        return std::memcmp(src[a].key.data(), src[b].key.data(), keyLen_) > 0;
    };
    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(after)> heads(after);
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        src[i].recno = runs_[i].first;
        src[i].end = runs_[i].first + runs_[i].second;
        refill(src[i]);
        buildKey(desc_, image(src[i]), src[i].key.data());
        heads.push(i);
    }
    while (!heads.empty()) {
        const std::size_t i = heads.top();
        heads.pop();
        Source& s = src[i];
        if (!build_->add(s.key.data(), s.recno, image(s))) return err::kDuplicateKey;
        if (++s.recno == s.end) {
            s.buf = {};
            continue;
        }
        if (++s.pos == s.held) refill(s);
        buildKey(desc_, image(s), s.key.data());
        heads.push(i);
    }
    return 0;
}

int Loader::finish() {
    flushRun();
    flushSlots();
    images_ = {};
    keys_ = {};
    run_ = {};
    if (repeated_) return err::kDuplicateKey;
    if (!inOrder_) {
        if (const int c = merge(); c != 0) return c;
    }
    build_->finish(uid_);
    // The header last: the counts of a file of records 1 to n, none deleted.
    std::vector<std::uint8_t> h = DataFile::newHeader(desc_, uid_);
    encodeDataMut(h.data() + kDataMut, next_ - 1, next_ - 1, 0, 0);
    writeAt(dataFd_, h.data(), h.size(), 0, false);
    if (sync_) {
        syncFd(dataFd_, false);
        syncFd(keyFd_, true);
    }
    fileIo().close(dataFd_);
    dataFd_ = -1;
    fileIo().close(keyFd_);
    keyFd_ = -1;
    place();
    return 0;
}

void Loader::place() {
    const std::string keyPath = dir_ + "/" + desc_.keyName, dataPath = dir_ + "/" + desc_.dataName;
    // From here on an end signal leaves the new files for the next open to settle: removing
    // the data file after the key file is in place would leave neither pair.
    trackData_.release();
    // The new data file's name on the disk before the step that commits it: a power cut could
    // otherwise keep the key file's rename and lose the name it leads to.
    if (sync_) syncDir(dir_);
    if (fileIo().rename(keyTmp_.c_str(), keyPath.c_str()) != 0)
        fail(ioCode(errno, true), errno, true);
    placing_ = true;
    trackKey_.release();
    if (sync_) syncDir(dir_);
    if (fileIo().rename(dataTmp_.c_str(), dataPath.c_str()) != 0) fail(ioCode(errno, true), errno);
    if (sync_) syncDir(dir_);
    // The old pair's journal names the old identity: the new pair would only cut it back.
    unlinkIfThere(dir_ + "/" + journalName(desc_), false);
    if (sync_) syncDir(dir_);
    placed_ = true;
}

void settleNewPair(const FileDesc& desc, const std::string& dir, bool sync) {
    const std::string dataPath = dir + "/" + desc.dataName, keyPath = dir + "/" + desc.keyName;
    const std::string dataTmp = dataPath + ".NEW", keyTmp = keyPath + ".NEW";
    std::vector<std::uint8_t> h(kPageSize);
    const long got = readStart(dataTmp, h.data(), h.size(), false);
    if (got < 0) return;  // no new pair
    // The key file in place names the new data file only once the step was committed; its new
    // name still there means it was not.
    std::uint64_t newUid = 0, keyUid = 0;
    bool committed = dataIdentity(h.data(), static_cast<std::size_t>(got), newUid);
    if (committed) {
        std::uint8_t k[kKeyHdrLen];
        committed = readStart(keyTmp, k, sizeof k, true) < 0;
        const long kgot = committed ? readStart(keyPath, k, sizeof k, true) : -1;
        committed =
            kgot > 0 && keyIdentity(k, static_cast<std::size_t>(kgot), keyUid) && keyUid == newUid;
    }
    if (committed) {
        if (fileIo().rename(dataTmp.c_str(), dataPath.c_str()) != 0)
            fail(ioCode(errno, true), errno);
        if (sync) syncDir(dir);
        unlinkIfThere(dir + "/" + journalName(desc), false);
    } else {
        unlinkIfThere(keyTmp, true);
        unlinkIfThere(dataTmp, false);
    }
    if (sync) syncDir(dir);
}

}  // namespace tv::store::detail
