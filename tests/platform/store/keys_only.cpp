/*
 * Builds a B+tree key file image in memory, bottom up, from the data file's live slots, then puts
 * it on the disk in place of the key file. The slots are scanned in record number order, turned
 * into pairs of key and record number, sorted, cut into leaves, and grouped into levels of
 * internal pages until a single root is left. Page 0 is set aside first and filled last, because
 * the root, the height and the page count are known only then. The data file is read through a
 * plain stream, while writes and renames go through store::fileIo().
 */
#include "keys_only.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "platform/store/crc.h"
#include "platform/store/fileio.h"

namespace tv::testing {

namespace {

// Each tree page opens with kHdr bytes: checksum at 0, kind at 4, level at 5, entry count at 6,
// and in leaves the next and previous page at 8 and 12.
constexpr std::uint32_t kPage = 4096, kHdr = 16;

// Little-endian. The top byte is widened before its shift, since 128 or more shifted by 24 does
// not fit a signed int.
std::uint32_t get32(const std::uint8_t* b) {
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}
void put32(std::uint8_t* b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(std::uint8_t* b, std::uint32_t v) {
    b[0] = static_cast<std::uint8_t>(v);
    b[1] = static_cast<std::uint8_t>(v >> 8);
}

// Appends the system's error text only while errno is set, so a caller refusing for another reason
// must clear errno first.
[[noreturn]] void refuse(const std::string& what) {
    throw std::runtime_error(what + (errno ? std::string(": ") + std::strerror(errno) : ""));
}

struct Child {
    std::vector<std::uint8_t> first;  // the lowest key below it
    std::uint32_t page;
};

}  // namespace

std::uint32_t writeKeysOnlyFile(const std::string& dir, FileId id, std::uint32_t perLeaf,
                                std::uint32_t fan) {
    // A slot is a live byte, the record and 4 more bytes. With recLen 100 a slot is 105 bytes, and
    // record 3 starts at 4096 + 2 * 105 = 4306.
    const FileDesc& d = fileDesc(id);
    const std::uint32_t keyLen = d.keyLength, recLen = d.recordLength, slot = recLen + 5;
    const std::uint32_t esz = keyLen + 4;
    std::ifstream in(dir + "/" + d.dataName, std::ios::binary);
    std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in), {}};
    errno = 0;
    if (data.size() < kPage) refuse(std::string(d.dataName) + " has no header");
    // Every live slot's key value and record number, in key order.
    std::uint32_t maxRecno = get32(&data[64]);
    std::vector<std::pair<std::vector<std::uint8_t>, std::uint32_t>> entries;
    for (std::uint32_t r = 1; r <= maxRecno; ++r) {
        std::size_t at = kPage + std::size_t{r - 1} * slot;
        if (at + slot > data.size() || data[at] != 1) continue;
        std::vector<std::uint8_t> key(keyLen);
        buildKey(d, &data[at + 1], key.data());
        entries.emplace_back(std::move(key), r);
    }
    std::sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
        int c = std::memcmp(a.first.data(), b.first.data(), keyLen);
        return c != 0 ? c < 0 : a.second < b.second;
    });

    // With a 15 byte key an entry takes 19 bytes: 4080 / 19 gives 214 a leaf. An internal page
    // also holds 214 entries, but 215 children, as its first child has no key.
    const std::uint32_t leafCap = (kPage - kHdr) / esz, intCap = (kPage - kHdr - 4) / esz;
    perLeaf = perLeaf == 0 ? leafCap : std::min(perLeaf, leafCap);
    // A fan of 1 would never shrink a level and the loop below would not end, so anything under 2
    // means a full page.
    fan = fan < 2 ? intCap + 1 : std::min(fan, intCap + 1);
    std::vector<std::uint8_t> file(kPage, 0);  // page 0, the header, filled in last
    auto addPage = [&](std::vector<std::uint8_t>& p) {
        put32(p.data(), store::detail::pageSum(p.data()));
        file.insert(file.end(), p.begin(), p.end());
        return static_cast<std::uint32_t>(file.size() / kPage - 1);
    };
    std::vector<Child> level;
    // Rounded up: 10 entries at 4 a leaf give leaves of 4, 4 and 2. With no entries there is still
    // one empty leaf to serve as root.
    std::size_t nLeaves = std::max<std::size_t>(1, (entries.size() + perLeaf - 1) / perLeaf);
    for (std::size_t l = 0; l < nLeaves; ++l) {
        std::vector<std::uint8_t> p(kPage, 0);
        // Leaves are the first pages added after the header, so leaf l becomes page l + 1 and its
        // neighbours' numbers are known before they exist. A link of 0 means no neighbour.
        std::uint32_t self = static_cast<std::uint32_t>(l + 1);
        p[4] = 1;  // a leaf, level 0
        std::size_t from = l * perLeaf, n = std::min<std::size_t>(perLeaf, entries.size() - from);
        put16(&p[6], static_cast<std::uint32_t>(n));
        put32(&p[8], l + 1 < nLeaves ? self + 1 : 0);
        put32(&p[12], l > 0 ? self - 1 : 0);
        for (std::size_t i = 0; i < n; ++i) {
            std::memcpy(&p[kHdr + i * esz], entries[from + i].first.data(), keyLen);
            put32(&p[kHdr + i * esz + keyLen], entries[from + i].second);
        }
        level.push_back({n ? entries[from].first : std::vector<std::uint8_t>(keyLen), addPage(p)});
    }
    std::uint32_t height = 1;
    // Three leaves with a fan of 2 give two pages at level 1, the second with one child and no
    // keys, then a root at level 2, and height ends at 3.
    for (; level.size() > 1; ++height) {
        std::vector<Child> up;
        for (std::size_t i = 0; i < level.size(); i += fan) {
            std::size_t n = std::min<std::size_t>(fan, level.size() - i);
            std::vector<std::uint8_t> p(kPage, 0);
            p[4] = 2;  // internal
            p[5] = static_cast<std::uint8_t>(height);
            put16(&p[6], static_cast<std::uint32_t>(n - 1));
            put32(&p[kHdr], level[i].page);
            for (std::size_t j = 1; j < n; ++j) {
                std::uint8_t* e = &p[kHdr + 4 + (j - 1) * esz];
                std::memcpy(e, level[i + j].first.data(), keyLen);
                put32(e + keyLen, level[i + j].page);
            }
            up.push_back({level[i].first, addPage(p)});
        }
        level.swap(up);
    }
    std::uint8_t* h = file.data();
    std::memcpy(h, "TVKEYF01", 8);
    put32(h + 8, 1);  // the version
    put32(h + 12, keyLen);
    std::memcpy(h + 16, &data[24], 8);  // the data file's identity
    put32(h + 24, level[0].page);
    put32(h + 28, height);
    put32(h + 32, static_cast<std::uint32_t>(file.size() / kPage));
    put32(h + 40, static_cast<std::uint32_t>(entries.size()));
    // Covers the 44 bytes before it, so it must come after every other header field.
    put32(h + 44, store::detail::crc32c(h, 44));

    store::FileIo& io = store::fileIo();
    std::string keyPath = dir + "/" + d.keyName, tmp = keyPath + ".V1";
    int fd = io.open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) refuse("cannot create " + tmp);
    for (std::size_t at = 0; at < file.size(); at += kPage)
        if (io.pwrite(fd, &file[at], kPage, static_cast<off_t>(at)) !=
            static_cast<ssize_t>(kPage)) {
            io.close(fd);
            refuse("cannot write " + tmp);
        }
    // Forced before the rename, or a crash could leave the final name on a file whose pages never
    // reached the disk.
    if (io.fsync(fd) != 0) {
        io.close(fd);
        refuse("cannot force " + tmp + " to the disk");
    }
    io.close(fd);
    if (io.rename(tmp.c_str(), keyPath.c_str()) != 0) refuse("cannot rename " + tmp);
    int dfd = io.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    bool forced = dfd >= 0 && io.fsync(dfd) == 0;
    if (dfd >= 0) io.close(dfd);
    if (!forced) refuse("cannot force the directory " + dir);
    return static_cast<std::uint32_t>(entries.size());
}

}  // namespace tv::testing
