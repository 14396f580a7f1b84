// Checking a file pair through and through, and rebuilding a key file from its data file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <utility>

#include "data/types.h"
#include "platform/store/bytes.h"
#include "platform/store/engine.h"
#include "platform/store/fileio.h"
#include "platform/store/files.h"

namespace tv::store::detail {

namespace {

using Entry = LiveEntry;

// The code and its message; with the OS's own words after them when they tell more (a file
// that is not there needs none).
std::string codeText(int code, int osErrno = 0) {
    return std::to_string(code) + " " + store::errText(code) +
           (osErrno && osErrno != ENOENT ? std::string(" (") + std::strerror(osErrno) + ")" : "");
}

std::string keyText(const std::uint8_t* k, std::uint32_t n) {
    std::string s;
    for (std::uint32_t i = 0; i < n; ++i)
        s += (k[i] >= 32 && k[i] < 127) ? static_cast<char>(k[i]) : '?';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return "\"" + s + "\"";
}

MaintainProgress g_progress = nullptr;

// The progress of a check or rebuild of `records` records in `steps` steps of about the same
// cost, `step` of them done.
void tell(std::uint32_t records, int step, int steps) {
    if (g_progress == nullptr) return;
    const std::uint64_t done =
        std::uint64_t{records} * static_cast<unsigned>(step) / static_cast<unsigned>(steps);
    g_progress(static_cast<std::int64_t>(done), records);
}

}  // namespace

int Table::check(std::string& out) {
    int faults = 0;
    auto fault = [&](const std::string& m) {
        if (++faults <= 40) out += "  FAULT: " + m + "\n";
    };
    out += std::string(desc_.dataName) + " / " + desc_.keyName + "\n";
    int c;
    int osErrno = 0;
    try {
        c = openDataAndJournal();
        osErrno = openErrno_;
    } catch (const Failure& f) {
        c = f.code;
        osErrno = f.osErrno;
    }
    if (c != 0) {
        fault(std::string(desc_.dataName) + ": " + codeText(c, osErrno));
        return faults;
    }
    const std::uint32_t maxRecno = data_.maxRecno(), liveCount = data_.liveCount();
    const std::uint32_t freeHead = data_.freeHead(), freeCount = data_.freeCount();
    std::vector<std::uint8_t> state;
    std::vector<std::uint32_t> next;
    std::vector<Entry> live;
    std::vector<std::uint8_t> images;
    // Three steps: the data file read, the key file walked, the two compared.
    tell(liveCount, 0, 3);
    data_.scan(state, next, live, images);
    tell(liveCount, 1, 3);
    std::uint32_t nLive = 0, nDeleted = 0;
    for (std::uint32_t r = 1; r <= maxRecno; ++r) {
        if (state[r] == 1) ++nLive;
        if (state[r] == 2) ++nDeleted;
        if (state[r] == 3) fault("record " + std::to_string(r) + " is damaged");
    }
    if (nLive != liveCount)
        fault(std::to_string(nLive) + " live records, the header counts " +
              std::to_string(liveCount));
    // The chain of deleted records must hold each of them once.
    std::vector<std::uint8_t> seen(maxRecno + 1, 0);
    std::uint32_t chained = 0;
    for (std::uint32_t r = freeHead; r != 0; r = next[r]) {
        if (r > maxRecno || state[r] != 2 || seen[r]) {
            fault("the chain of deleted records is broken at " + std::to_string(r));
            break;
        }
        seen[r] = 1;
        ++chained;
    }
    if (chained != nDeleted || nDeleted != freeCount)
        fault(std::to_string(nDeleted) + " deleted records, " + std::to_string(chained) +
              " chained, the header counts " + std::to_string(freeCount));

    std::sort(live.begin(), live.end(), [&](const Entry& a, const Entry& b) {
        int d = std::memcmp(a.key.data(), b.key.data(), keyLen_);
        return d != 0 ? d < 0 : a.recno < b.recno;
    });
    for (std::size_t i = 1; i < live.size(); ++i)
        if (std::memcmp(live[i - 1].key.data(), live[i].key.data(), keyLen_) == 0)
            fault("records " + std::to_string(live[i - 1].recno) + " and " +
                  std::to_string(live[i].recno) + " have the same key " +
                  keyText(live[i].key.data(), keyLen_));

    try {
        c = openKeyFile();
        osErrno = openErrno_;
    } catch (const Failure& f) {
        c = f.code;
        osErrno = f.osErrno;
    }
    if (c != 0) {
        fault(std::string(desc_.keyName) + ": " + codeText(c, osErrno));
        return faults;
    }
    std::vector<Entry> entries;
    std::vector<std::uint8_t> entryImages;
    try {
        tree_.walk(fault, entries, entryImages);
    } catch (const Failure& f) {
        fault(std::string(desc_.keyName) + ": damaged page (" + codeText(f.code) + ")");
        return faults;
    }
    tell(liveCount, 2, 3);
    if (entries.size() != tree_.entries())
        fault(std::to_string(entries.size()) + " key entries, the header counts " +
              std::to_string(tree_.entries()));
    // Every entry names a live record with its key value; every live record has one entry.
    std::vector<std::uint8_t> indexed(maxRecno + 1, 0);
    std::size_t li = 0;
    for (const Entry& e : entries) {
        while (li < live.size() && std::memcmp(live[li].key.data(), e.key.data(), keyLen_) < 0)
            ++li;
        const Entry* rec = nullptr;
        for (std::size_t j = li;
             j < live.size() && std::memcmp(live[j].key.data(), e.key.data(), keyLen_) == 0; ++j)
            if (live[j].recno == e.recno) rec = &live[j];
        if (!rec) {
            fault("key " + keyText(e.key.data(), keyLen_) + " points to record " +
                  std::to_string(e.recno) + ", which is not a live record with that key");
        } else if (indexed[e.recno]++) {
            fault("record " + std::to_string(e.recno) + " has more than one key entry");
        } else if (std::memcmp(entryImages.data() + std::size_t{e.image} * recLen_,
                               images.data() + std::size_t{rec->image} * recLen_, recLen_) != 0) {
            fault("key " + keyText(e.key.data(), keyLen_) + " holds another image than record " +
                  std::to_string(e.recno));
        }
    }
    for (const Entry& l : live)
        if (!indexed[l.recno]) fault("record " + std::to_string(l.recno) + " has no key entry");
    tell(liveCount, 3, 3);
    if (faults > 40) out += "  ... " + std::to_string(faults - 40) + " more\n";
    out += "  " + std::to_string(nLive) + " records, " + std::to_string(nDeleted) + " deleted; " +
           std::to_string(entries.size()) + " key entries in " + std::to_string(tree_.height()) +
           " levels: " + (faults ? "FAULTY" : "OK") + "\n";
    return faults;
}

// Appends the records the rebuild drops to the side file beside the data file, as text the
// user can read back: each field by name, and the whole image in hexadecimal.  The file is on
// the disk before the rebuild frees a slot.  Returns the side file's name ("" when no dropped
// slot could be read).
std::string Table::saveDropped(const std::vector<std::pair<std::uint32_t, std::string>>& recs) {
    std::string text;
    std::vector<std::uint8_t> s(recLen_ + kSlotExtra);
    for (const auto& [r, why] : recs) {
        if (!data_.readRaw(r, s.data())) continue;
        const std::uint8_t* img = s.data() + 1;
        if (std::all_of(img, img + recLen_, [](std::uint8_t b) { return b == 0; })) continue;
        text += "record " + std::to_string(r) + " (" + why + ")\n";
        for (const FieldDesc& fd : desc_.fields) {
            const std::uint8_t* p = img + fd.offset;
            std::string v;
            switch (fd.type) {
                case FieldType::String:
                    v = keyText(p, fd.width);
                    break;
                case FieldType::Short:
                    v = std::to_string(static_cast<std::int16_t>(ld16(p)));
                    break;
                case FieldType::Long:
                    v = std::to_string(static_cast<std::int32_t>(ld32(p)));
                    break;
                case FieldType::Real: {
                    std::uint64_t u = ld64(p);
                    double d;
                    std::memcpy(&d, &u, sizeof d);
                    char buf[40];
                    std::snprintf(buf, sizeof buf, "%.15g", d);
                    v = buf;
                    break;
                }
                case FieldType::Decimal:
                    v = std::to_string(unpackDecimal(p, fd.digits));
                    break;
            }
            text += std::string("  ") + fd.name + " " + v + "\n";
        }
        static const char digits[] = "0123456789abcdef";
        text += "  image ";
        for (std::uint32_t i = 0; i < recLen_; ++i) {
            text += digits[img[i] >> 4];
            text += digits[img[i] & 15];
        }
        text += "\n";
    }
    if (text.empty()) return "";
    std::string name = droppedName(desc_);
    std::string p = path(name.c_str());
    int fd = fileIo().open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw Failure{openCode(errno), errno, false};
    try {
        std::time_t now = std::time(nullptr);
        char when[40];
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
        text = std::string("Records dropped by the rebuild of ") + desc_.dataName + " on " + when +
               "\n" + text;
        writeAt(fd, text.data(), text.size(), fileSize(fd, false), false);
        if (fileIo().fsync(fd) != 0) throw Failure{ioCode(errno, true), errno, false};
        syncDir(dir_);
    } catch (...) {
        fileIo().close(fd);
        throw;
    }
    fileIo().close(fd);
    return name;
}

int Table::convertKeyFile() {
    const std::uint32_t liveCount = data_.liveCount();
    std::vector<std::uint8_t> state;
    std::vector<std::uint32_t> next;
    std::vector<Entry> live;
    std::vector<std::uint8_t> images;
    data_.scan(state, next, live, images);
    if (live.size() != liveCount || std::find(state.begin(), state.end(), 3) != state.end())
        return err::kBadKeyFile;
    std::sort(live.begin(), live.end(), [&](const Entry& a, const Entry& b) {
        return std::memcmp(a.key.data(), b.key.data(), keyLen_) < 0;
    });
    for (std::size_t i = 1; i < live.size(); ++i)
        if (std::memcmp(live[i - 1].key.data(), live[i].key.data(), keyLen_) == 0)
            return err::kBadKeyFile;
    writer_.stop();
    tree_.close();
    filesOpened();
    tree_.writeFile(dir_, data_.uid(), live, images);
    tree_.reopen(path(desc_.keyName));
    filesOpened();
    return 0;
}

bool Table::rebuild(std::string& out) {
    sync_ = true;  // a repair is forced to the disk whatever the program's setting
    out += std::string(desc_.keyName) + " from " + desc_.dataName + ": ";
    int c, osErrno = 0;
    try {
        c = openData();
        osErrno = openErrno_;
    } catch (const Failure& f) {
        c = f.code;
        osErrno = f.osErrno;
    }
    if (c != 0) {
        out += "cannot read the data file (" + codeText(c, osErrno) + ")\n";
        return false;
    }
    const std::uint32_t maxRecno = data_.maxRecno(), liveCount = data_.liveCount();
    const std::uint32_t freeHead = data_.freeHead(), freeCount = data_.freeCount();
    std::vector<std::uint8_t> state;
    std::vector<std::uint32_t> next;
    std::vector<Entry> live;
    std::vector<std::uint8_t> images;
    // Three steps: the data file read, its free slots chained when they need it, the key
    // file written.
    tell(liveCount, 0, 3);
    data_.scan(state, next, live, images);
    tell(liveCount, 1, 3);
    std::sort(live.begin(), live.end(), [&](const Entry& a, const Entry& b) {
        int d = std::memcmp(a.key.data(), b.key.data(), keyLen_);
        return d != 0 ? d < 0 : a.recno < b.recno;
    });
    // Damaged records and later records with an earlier record's key cannot be kept; what can
    // still be read of them goes to the side file first.
    bool repair = false;
    std::vector<Entry> keep;
    std::vector<std::pair<std::uint32_t, std::string>> dropped;  // record number, why
    keep.reserve(live.size());
    for (const Entry& e : live) {
        if (!keep.empty() && std::memcmp(keep.back().key.data(), e.key.data(), keyLen_) == 0) {
            dropped.emplace_back(e.recno,
                                 "same key as record " + std::to_string(keep.back().recno));
            state[e.recno] = 4;  // dropped for its key
            continue;
        }
        keep.push_back(e);
    }
    for (std::uint32_t r = 1; r <= maxRecno; ++r) {
        if (state[r] == 3) dropped.emplace_back(r, "damaged");
        if (state[r] == 4) state[r] = 3;
    }
    std::sort(dropped.begin(), dropped.end());
    std::uint32_t nDeleted = 0;
    {
        std::vector<std::uint8_t> seen(maxRecno + 1, 0);
        std::uint32_t chained = 0;
        for (std::uint32_t r = freeHead; r != 0 && r <= maxRecno && state[r] == 2 && !seen[r];
             r = next[r])
            seen[r] = 1, ++chained;
        for (std::uint32_t r = 1; r <= maxRecno; ++r) nDeleted += state[r] == 2;
        if (!dropped.empty() || chained != nDeleted || nDeleted != freeCount ||
            keep.size() != liveCount)
            repair = true;
    }
    try {
        if (!dropped.empty()) {
            std::string side = saveDropped(dropped);
            for (const auto& [r, why] : dropped)
                out += "\n  record " + std::to_string(r) +
                       (why == "damaged" ? " is damaged and was dropped" : " dropped: " + why);
            if (!side.empty()) out += "\n  the dropped records are kept in " + side;
        }
        if (repair) {
            // Chain every slot that holds no record, in record-number order, through the
            // journal: a crash part-way leaves whole slots, and the header changes with the
            // last part.  The parts stay well below the size a replay reads.
            std::uint32_t head = 0, count = 0;
            std::uint32_t perEntry = std::max<std::uint32_t>(
                1, static_cast<std::uint32_t>((1u << 20) / (recLen_ + kSlotExtra)));
            std::uint32_t inEntry = 0;
            begin();
            for (std::uint32_t r = maxRecno; r >= 1; --r) {
                if (state[r] == 1) continue;
                data_.writeDeleted(r, head);
                head = r;
                ++count;
                if (++inEntry == perEntry && r > 1) {
                    commit();
                    begin();
                    inEntry = 0;
                }
            }
            data_.setChain(head, count, static_cast<std::uint32_t>(keep.size()));
            commit();
            // The header in the data file and the journal empty on the disk before the key
            // file is replaced.
            checkpoint();
        }
        tell(liveCount, 2, 3);

        tree_.writeFile(dir_, data_.uid(), keep, images);
        tell(liveCount, 3, 3);
        out += (repair ? "\n  " : "") + std::to_string(keep.size()) + " keys written\n";
    } catch (const Failure& f) {
        out += "\n  failed: " + codeText(f.code) +
               (f.osErrno ? std::string(" ") + std::strerror(f.osErrno) : "") + "\n";
        return false;
    }
    return true;
}

}  // namespace tv::store::detail

namespace tv::store {

void setMaintainProgress(MaintainProgress call) {
    detail::g_progress = call;
}

}  // namespace tv::store
