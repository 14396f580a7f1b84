// The writer half of the crash test: opens the product and company files of a directory with
// syncing on and runs a random mix of ADD, PUT (often changing the key) and DELETE until it is
// killed.  Some of its batches span both files, and every other writer keeps little of a
// batch in memory.  Every step is reported on standard output as one line written with one
// write():
//
//   G <file> <key hex> <0|1>        a GET by key and whether it found the record
//   I A <file> <image hex>          about to ADD this record
//   I P <file> <old key hex> <image hex>   about to PUT this record over the current one
//   I D <file> <key hex>            about to DELETE the current record
//   I B <file|*>                    a batch of the file, or of both files, begins; its writes
//                                   are announced with S and their results given with R
//   K <code>                        the operation announced last returned with this code
//
//   O <file> <calls>                the file is open, after this many write calls (see below)
//   X                               the writer kills itself now (see below)
//
// A "K" line is written only after the operation has returned, so everything acknowledged
// must survive the kill.  Usage: store_crash_writer DIR SEED [CALL MODE | fill]
//
// With "fill" the writer adds the starting records with syncing off and ends.
//
// With CALL > 0 the writer sends itself SIGKILL at the store's CALL-th pwrite, fdatasync, fsync
// or ftruncate (counted from the start, the opening included): before the call (MODE 0), after
// it (1), or, for pwrite, after writing only the first half of the bytes (2).  That puts kill
// points between every two steps of a write, which a kill from outside rarely hits.
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/records.h"
#include "platform/store/fileio.h"
#include "platform/store/files.h"

namespace {

std::atomic<long> gCalls{0};
long gKillAt = 0;
int gKillMode = 0;

void dieNow() {
    static const char x[] = "X\n";
    (void)!::write(1, x, 2);
    raise(SIGKILL);
}

// True when this call is the one to die at; for mode 1 the caller dies after the call.
bool killPoint() {
    return ++gCalls == gKillAt;
}

}  // namespace

// Counts the store's write calls and dies at the chosen one.  The calls may come from the
// store's write-behind thread too, so the kill points fall between the program's steps and
// that thread's writes in whatever order they came.
class KillingIo : public tv::store::FileIo {
  public:
    bool concurrent() const override { return true; }
    ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) override {
        if (!killPoint()) return FileIo::pwrite(fd, buf, n, off);
        if (gKillMode == 1) (void)FileIo::pwrite(fd, buf, n, off);
        if (gKillMode == 2) {
            // A direct write takes whole sectors only: half of its sectors.
            size_t half = n / 2;
            int flags = FileIo::fcntl(fd, F_GETFL, 0);
            if (flags >= 0 && (flags & O_DIRECT)) half = half / 512 * 512;
            (void)FileIo::pwrite(fd, buf, half, off);
        }
        dieNow();
        return -1;
    }
    int fdatasync(int fd) override {
        if (!killPoint()) return FileIo::fdatasync(fd);
        if (gKillMode != 0) (void)FileIo::fdatasync(fd);
        dieNow();
        return -1;
    }
    int fsync(int fd) override {
        if (!killPoint()) return FileIo::fsync(fd);
        if (gKillMode != 0) (void)FileIo::fsync(fd);
        dieNow();
        return -1;
    }
    int ftruncate(int fd, off_t len) override {
        if (!killPoint()) return FileIo::ftruncate(fd, len);
        if (gKillMode != 0) (void)FileIo::ftruncate(fd, len);
        dieNow();
        return -1;
    }
};

namespace {

using namespace tv;

struct Rng {  // xorshift64*
    std::uint64_t s;
    explicit Rng(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull | 1) {}
    std::uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ull;
    }
    unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
};

void emit(const std::string& line) {
    std::string l = line + "\n";
    const char* p = l.data();
    std::size_t left = l.size();
    while (left > 0) {
        ssize_t n = ::write(1, p, left);
        if (n <= 0) std::_Exit(4);
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

std::string hex(const std::uint8_t* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string imageHex(FileId f) {
    std::uint8_t img[1024];
    encodeBuffer(f, img);
    return hex(img, fileDesc(f).recordLength);
}

std::string keyHex(FileId f) {
    std::uint8_t img[1024], key[64];
    encodeBuffer(f, img);
    buildKey(fileDesc(f), img, key);
    return hex(key, fileDesc(f).keyLength);
}

const char* name(FileId f) {
    return fileDesc(f).prefix;
}

// Key values: 1000 products and 1296 companies, a space a few key pages wide, so that ADDs meet
// deleted keys again, key changes meet duplicates, and the key pages split and merge.  Letter
// case varies, which the key ignores.
constexpr unsigned kProducts = 1000, kCompanies = 36 * 36;

void setKey(FileId f, unsigned n, bool lower) {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    char k[8];
    if (f == FileId::QTP) {
        std::snprintf(k, sizeof k, "%c%03u", lower ? 'k' : 'K', n % kProducts);
        QTP.NUMBER = k;
    } else {
        n %= kCompanies;
        k[0] = digits[n / 36];
        k[1] = digits[n % 36];
        k[2] = 0;
        for (int i = 0; i < 2 && lower; ++i)
            if (k[i] >= 'A') k[i] = static_cast<char>(k[i] - 'A' + 'a');
        CON.NUMBER = k;
    }
}

void setKey(FileId f, Rng& r) {
    unsigned n = r.below(f == FileId::QTP ? kProducts : kCompanies);
    setKey(f, n, r.below(2) != 0);
}

// New contents for the non-key fields, different on every operation so that a torn or stale
// record shows.
void fillRest(FileId f, Rng& r, unsigned op) {
    char tag[48];
    std::snprintf(tag, sizeof tag, "op%u-%08x", op, static_cast<unsigned>(r.next()));
    std::string t = tag;
    if (f == FileId::QTP) {
        QTP.DESC = t + " product";
        QTP.UNIT = t.substr(t.size() - 4);
        QTP.COST = static_cast<double>(r.below(100000)) / 100;
        QTP.PRICE = QTP.COST * 1.5 + op;
    } else {
        std::string line;
        while (line.size() < 80) line += t + ' ';
        CON.NAME = line;
        CON.ADDR1 = line.substr(3);
        CON.ADDR2 = line.substr(5);
        CON.CITY = line;
        CON.TOP1 = line.substr(1);
        CON.TOP2 = line;
        CON.TOPSTR = line.substr(2);
        CON.ITMDSC = line;
        CON.MIDSTR = line.substr(4);
        CON.TAXLIN = t;
        CON.TAXPCNT = op % 100 / 10.0;
        CON.BOTSTR = line;
        CON.BOTTOM = line.substr(6);
        CON.OVHD = static_cast<double>(r.below(1000));
        CON.PRCOHD = static_cast<double>(op);
        CON.FUTURE = "x";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: store_crash_writer DIR SEED [CALL MODE | fill]\n");
        return 2;
    }
    bool fill = argc == 4 && std::string(argv[3]) == "fill";
    if (argc == 5) {
        gKillAt = std::atol(argv[3]);
        gKillMode = std::atoi(argv[4]);
    }
    static KillingIo io;
    store::setFileIo(&io);
    store::setDirectory(argv[1]);
    store::setSync(true);
    Rng rng(std::strtoull(argv[2], nullptr, 10));
    const FileId files[] = {FileId::QTP, FileId::CON};
    for (FileId f : files) {
        store::open(f);
        if (store::errCode() != 0) {
            std::fprintf(stderr, "OPEN %s: %d %s\n", name(f), store::errCode(),
                         store::errText().c_str());
            return 3;
        }
        emit(std::string("O ") + name(f) + " " + std::to_string(gCalls));
    }
    if (fill) {  // the starting records: every other product, two companies in three
        store::setSync(false);
        unsigned op = 0;
        for (FileId f : files) {
            unsigned count = f == FileId::QTP ? kProducts : kCompanies;
            for (unsigned n = 0; n < count; ++n) {
                if (f == FileId::QTP ? n % 2 != 0 : n % 3 == 0) continue;
                store::blankRec(f);
                setKey(f, n, false);
                fillRest(f, rng, op++);
                emit(std::string("I A ") + name(f) + " " + imageHex(f));
                store::add(f);
                emit("K " + std::to_string(store::errCode()));
            }
        }
        store::closeAll();
        return 0;
    }
    // Every other writer changes the files with syncing off: a kill must not lose an
    // acknowledged write either way (only a power cut may, with syncing off), and with it
    // off the key and data files are written by the store's write-behind thread.
    store::setSync(std::strtoull(argv[2], nullptr, 10) % 2 == 0);
    // Every other writer moves its batches to the journal after a few pages, so that kills
    // land among the parts of a batch too.
    if (std::strtoull(argv[2], nullptr, 10) / 2 % 2 == 0)
        store::testing::setBatchSpillBytes(128u << 10);
    // An operation: a GET that decides between ADD, PUT and DELETE.  In a batch ("I B"), each
    // is announced with "S" and its result given with "R"; the batch's own result comes with
    // "K" when it is committed, or "Z" when it is dropped.
    auto one = [&](FileId f, unsigned op, const char* announce, const char* result) {
        std::string file = name(f);
        store::blankRec(f);
        setKey(f, rng);
        store::getByKey(f);
        bool found = store::errCode() == 0;
        emit("G " + file + " " + keyHex(f) + " " + (found ? "1" : "0"));
        if (!found) {
            fillRest(f, rng, op);
            emit(std::string(announce) + " A " + file + " " + imageHex(f));
            store::add(f);
        } else if (rng.below(3) != 0) {
            std::string oldKey = keyHex(f);
            if (rng.below(2)) setKey(f, rng);
            fillRest(f, rng, op);
            emit(std::string(announce) + " P " + file + " " + oldKey + " " + imageHex(f));
            store::put(f);
        } else {
            emit(std::string(announce) + " D " + file + " " + keyHex(f));
            store::del(f);
        }
        emit(std::string(result) + " " + std::to_string(store::errCode()));
    };
    for (unsigned op = 0; op < 100000; ++op) {
        FileId f = files[rng.below(2)];
        if (rng.below(8) == 0) {
            // A batch of one file, or of both ("*"), its writes on either.
            bool both = rng.below(2) == 0;
            emit(std::string("I B ") + (both ? "*" : name(f)));
            if (both)
                store::beginBatch({files[0], files[1]});
            else
                store::beginBatch(f);
            for (unsigned n = 5 + rng.below(60); n > 0; --n)
                one(both ? files[rng.below(2)] : f, op, "S", "R");
            if (rng.below(5) == 0) {
                if (both)
                    store::abortBatch({files[0], files[1]});
                else
                    store::abortBatch(f);
                emit("Z");
            } else {
                if (both)
                    store::commitBatch({files[0], files[1]});
                else
                    store::commitBatch(f);
                emit("K " + std::to_string(store::errCode()));
            }
            continue;
        }
        std::string file = name(f);
        store::blankRec(f);
        setKey(f, rng);
        store::getByKey(f);
        bool found = store::errCode() == 0;
        emit("G " + file + " " + keyHex(f) + " " + (found ? "1" : "0"));
        if (!found) {
            fillRest(f, rng, op);
            emit("I A " + file + " " + imageHex(f));
            store::add(f);
        } else if (rng.below(3) != 0) {
            std::string oldKey = keyHex(f);
            if (rng.below(2)) setKey(f, rng);
            fillRest(f, rng, op);
            emit("I P " + file + " " + oldKey + " " + imageHex(f));
            store::put(f);
        } else {
            emit("I D " + file + " " + keyHex(f));
            store::del(f);
        }
        emit("K " + std::to_string(store::errCode()));
    }
    store::closeAll();
    return 0;
}
