// Power cuts at every point of a writer's run.  The writer's file-system calls are recorded
// through the store's file-I/O seam, with the points where each operation began and was
// acknowledged.  Each cut point of the log is then turned into disk states a power cut could
// leave under a strict model: only what fdatasync/fsync forced is certain; each 512-byte sector
// written since holds any one of its versions and the file any of its sizes; directory changes
// since the directory's last fsync may each be lost.  Every state must open and check clean,
// hold every acknowledged operation, and the one in flight whole or not at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "data/records.h"
#include "keys_only.h"
#include "platform/fatal.h"
#include "platform/store/engine.h"
#include "platform/store/fileio.h"
#include "platform/store/files.h"
#include "platform/store/pager.h"

using namespace tv;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSector = 512;

using Bytes = std::vector<std::uint8_t>;

struct Step {
    enum Kind { Create, Write, Truncate, Sync, DirSync, Rename, Unlink, Begin, Ack } kind;
    int inode = -1;           // Create, Write, Truncate, Sync
    std::string name, name2;  // Create, Rename (from, to), Unlink
    std::uint64_t off = 0;    // Write: offset; Truncate: length
    Bytes bytes;              // Write
};

// Passes every call on to the real file system and logs the ones that change it.  Files are
// told apart by inode, so that a rename moves a file's contents with it.
class Recorder : public store::FileIo {
  public:
    explicit Recorder(const std::string& dir) : dir_(dir) {
        for (const auto& e : fs::directory_iterator(dir)) {
            std::ifstream in(e.path(), std::ios::binary);
            Bytes b{std::istreambuf_iterator<char>(in), {}};
            names_[e.path().filename().string()] = static_cast<int>(initial.size());
            initial.push_back(std::move(b));
            initialNames.push_back(e.path().filename().string());
        }
        inodes_ = static_cast<int>(initial.size());
    }
    int open(const char* path, int flags, mode_t mode) override {
        if (flags & O_DIRECTORY) {
            int fd = FileIo::open(path, flags, mode);
            if (fd >= 0) dirFds_[fd] = true;
            return fd;
        }
        std::string name = nameOf(path);
        bool existed = names_.count(name) != 0;
        int fd = FileIo::open(path, flags, mode);
        if (fd < 0) return fd;
        if (!existed) {
            names_[name] = inodes_++;
            log.push_back({Step::Create, names_[name], name, "", 0, {}});
        } else if (flags & O_TRUNC) {
            log.push_back({Step::Truncate, names_[name], "", "", 0, {}});
        }
        fdInode_[fd] = names_[name];
        return fd;
    }
    int close(int fd) override {
        fdInode_.erase(fd);
        direct_.erase(fd);
        dirFds_.erase(fd);
        return FileIo::close(fd);
    }
    // The files live in memory, which takes any write: the recorder plays a disk of 512-byte
    // sectors that takes direct writes of whole sectors only.
    int statx(int fd, unsigned mask, struct statx* st) override {
        int r = FileIo::statx(fd, mask, st);
        if (r == 0 && (mask & STATX_DIOALIGN)) {
            st->stx_mask |= STATX_DIOALIGN;
            st->stx_dio_offset_align = st->stx_dio_mem_align = kSector;
        }
        return r;
    }
    int fcntl(int fd, int cmd, int arg) override {
        if (cmd == F_SETFL) {
            direct_[fd] = (arg & O_DIRECT) != 0;
            return FileIo::fcntl(fd, cmd, arg & ~O_DIRECT);
        }
        int r = FileIo::fcntl(fd, cmd, arg);
        return cmd == F_GETFL && r >= 0 && direct_[fd] ? r | O_DIRECT : r;
    }
    ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t off) override {
        if (direct_[fd]) {
            if (n % kSector != 0 || static_cast<std::size_t>(off) % kSector != 0 ||
                reinterpret_cast<std::uintptr_t>(buf) % kSector != 0) {
                ADD_FAILURE() << "a direct write of " << n << " bytes at " << off;
                errno = EINVAL;
                return -1;
            }
            ++directWrites;
        }
        ssize_t r = FileIo::pwrite(fd, buf, n, off);
        if (r > 0) {
            const auto* p = static_cast<const std::uint8_t*>(buf);
            log.push_back({Step::Write, fdInode_.at(fd), "", "", static_cast<std::uint64_t>(off),
                           Bytes(p, p + r)});
        }
        return r;
    }
    int fdatasync(int fd) override {
        int r = FileIo::fdatasync(fd);
        if (r == 0) log.push_back({Step::Sync, fdInode_.at(fd), "", "", 0, {}});
        return r;
    }
    int fsync(int fd) override {
        int r = FileIo::fsync(fd);
        if (r == 0 && dirFds_.count(fd)) log.push_back({Step::DirSync, -1, "", "", 0, {}});
        if (r == 0 && !dirFds_.count(fd))
            log.push_back({Step::Sync, fdInode_.at(fd), "", "", 0, {}});
        return r;
    }
    int ftruncate(int fd, off_t length) override {
        int r = FileIo::ftruncate(fd, length);
        if (r == 0)
            log.push_back(
                {Step::Truncate, fdInode_.at(fd), "", "", static_cast<std::uint64_t>(length), {}});
        return r;
    }
    int rename(const char* from, const char* to) override {
        int r = FileIo::rename(from, to);
        if (r == 0) {
            names_[nameOf(to)] = names_.at(nameOf(from));
            names_.erase(nameOf(from));
            log.push_back({Step::Rename, -1, nameOf(from), nameOf(to), 0, {}});
        }
        return r;
    }
    int unlink(const char* path) override {
        int r = FileIo::unlink(path);
        if (r == 0) {
            names_.erase(nameOf(path));
            log.push_back({Step::Unlink, -1, nameOf(path), "", 0, {}});
        }
        return r;
    }
    void mark(Step::Kind k) { log.push_back({k, -1, "", "", 0, {}}); }

    std::vector<Step> log;
    int directWrites = 0;
    std::vector<Bytes> initial;  // the files before the run, by inode
    std::vector<std::string> initialNames;

  private:
    std::string nameOf(const char* path) const {
        std::string p = path;
        EXPECT_EQ(p.rfind(dir_ + "/", 0), 0u) << p;
        return p.substr(dir_.size() + 1);
    }
    std::string dir_;
    std::map<std::string, int> names_;
    std::map<int, int> fdInode_;
    std::map<int, bool> dirFds_, direct_;
    int inodes_ = 0;
};

// What the disk may hold of one file: the forced contents and size, and every version of each
// sector and every size since.
struct FileState {
    Bytes durable, current;
    std::map<std::size_t, std::vector<Bytes>> versions;  // by sector
    std::vector<std::size_t> sizes;

    void changed(std::size_t from, std::size_t to) {
        for (std::size_t s = from / kSector; s * kSector < to; ++s) {
            Bytes v(kSector, 0);
            for (std::size_t i = 0; i < kSector && s * kSector + i < current.size(); ++i)
                v[i] = current[s * kSector + i];
            versions[s].push_back(std::move(v));
        }
        sizes.push_back(current.size());
    }
    Bytes crashed(std::mt19937_64& rng, int mode) const {
        if (mode == 0) return durable;  // everything unforced lost
        if (mode == 1) return current;  // everything reached the disk
        std::size_t size = durable.size();
        if (!sizes.empty() && rng() % 4 != 0) size = sizes[rng() % sizes.size()];
        Bytes out = durable;
        out.resize(size, 0);
        for (const auto& [s, vs] : versions) {
            if (s * kSector >= size) continue;
            std::size_t pick = rng() % (vs.size() + 1);
            if (pick == 0) continue;  // the forced version
            for (std::size_t i = 0; i < kSector && s * kSector + i < size; ++i)
                out[s * kSector + i] = vs[pick - 1][i];
        }
        return out;
    }
};

// The files a power cut after the first `cut` steps of the log may leave (mode 0: nothing
// unforced survives, 1: everything does, 2: a random mix).
std::map<std::string, Bytes> crashState(const Recorder& rec, std::size_t cut, std::mt19937_64& rng,
                                        int mode) {
    std::vector<FileState> files(rec.initial.size());
    std::map<std::string, int> dir;
    for (std::size_t i = 0; i < rec.initial.size(); ++i) {
        files[i].durable = files[i].current = rec.initial[i];
        dir[rec.initialNames[i]] = static_cast<int>(i);
    }
    for (std::size_t k = 0; k < cut; ++k) {
        const Step& s = rec.log[k];
        switch (s.kind) {
            case Step::Create:
                if (files.size() <= static_cast<std::size_t>(s.inode)) files.resize(s.inode + 1);
                break;
            case Step::Write: {
                FileState& f = files[s.inode];
                if (f.current.size() < s.off + s.bytes.size())
                    f.current.resize(s.off + s.bytes.size());
                std::copy(s.bytes.begin(), s.bytes.end(),
                          f.current.begin() + static_cast<std::ptrdiff_t>(s.off));
                f.changed(s.off, s.off + s.bytes.size());
                break;
            }
            case Step::Truncate: {
                FileState& f = files[s.inode];
                std::size_t old = f.current.size();
                f.current.resize(s.off);
                f.changed(std::min<std::size_t>(old, s.off), std::max<std::size_t>(old, s.off));
                break;
            }
            case Step::Sync: {
                FileState& f = files[s.inode];
                f.durable = f.current;
                f.versions.clear();
                f.sizes.clear();
                break;
            }
            default:  // directory changes: below
                break;
        }
    }
    // The directory as forced holds every change before its last sync; each later one may be
    // lost.
    std::size_t lastSync = 0;
    for (std::size_t k = 0; k < cut; ++k)
        if (rec.log[k].kind == Step::DirSync) lastSync = k + 1;
    auto apply = [&](std::map<std::string, int>& d, const Step& s) {
        if (s.kind == Step::Create) d[s.name] = s.inode;
        if (s.kind == Step::Unlink) d.erase(s.name);
        if (s.kind == Step::Rename && d.count(s.name)) {
            d[s.name2] = d[s.name];
            d.erase(s.name);
        }
    };
    for (std::size_t k = 0; k < lastSync; ++k) apply(dir, rec.log[k]);
    for (std::size_t k = lastSync; k < cut; ++k) {
        const Step& s = rec.log[k];
        if (s.kind != Step::Create && s.kind != Step::Rename && s.kind != Step::Unlink) continue;
        if (mode == 1 || (mode == 2 && rng() % 2 == 0)) apply(dir, s);
    }
    std::map<std::string, Bytes> out;
    for (const auto& [name, inode] : dir) out[name] = files[inode].crashed(rng, mode);
    return out;
}

struct Halted {
    int code;
};

// product number -> record image; the companies' numbers after kCompanyKey
using Model = std::map<std::string, Bytes>;
const std::string kCompanyKey = "company ";

Bytes image() {
    Bytes b(fileDesc(FileId::QTP).recordLength);
    encodeBuffer(FileId::QTP, b.data());
    return b;
}

Bytes companyImage() {
    Bytes b(fileDesc(FileId::CON).recordLength);
    encodeBuffer(FileId::CON, b.data());
    return b;
}

void setCompany(int n) {
    BLANKREC(CON);
    const char number[] = {static_cast<char>('A' + n / 26 % 26), static_cast<char>('A' + n % 26),
                           0};
    CON.NUMBER = number;
    CON.NAME = "company " + std::to_string(n);
}

// The writer: a file of products changed by a random mix of ADD, PUT and DELETE, closed once
// part-way and its key file rebuilt once, then created anew over the open file and filled
// again.  Early in the run the file is closed, its key file replaced by one of the earlier
// layout (version 1) and opened again, which converts it; the run goes on on the new key file. With
// `crashFirst` the last 30 of 500 starting products are added by a process that ends without
// closing the file, and a shorter run begins with a rebuild, which replays their journal first.
// models[k] is the file after k acknowledged operations.
std::vector<Model> runWriter(const std::string& dir, std::unique_ptr<Recorder>& rec, bool sync,
                             bool crashFirst) {
    store::setDirectory(dir);
    store::setSync(false);
    std::mt19937_64 rng(7);
    Model m;
    CREATE(QTP);
    CREATE(CON);
    store::closeAll();
    auto setProduct = [&](int n) {
        BLANKREC(QTP);
        QTP.NUMBER = "P" + std::to_string(n);
        QTP.DESC = "product " + std::to_string(rng() % 100000);
        QTP.PRICE = static_cast<double>(rng() % 10000) / 100;
    };
    // Enough products that the key pages split and merge as the run goes.
    // With crashFirst, more of them: a tree of several leaves, laid out unlike a rebuilt one.
    const int count = crashFirst ? 500 : 230;
    pid_t pid = -1;
    for (int n = 0; n < count; ++n) {
        if (n == count - 30 && crashFirst) {
            store::closeAll();
            pid = fork();
        }
        // The crashed process's products go to the first leaves, which a rebuild lays out anew.
        setProduct(pid >= 0 ? (n - count + 30) * 2 + 1 : n * 2);
        if (pid <= 0) ADD(QTP);
        m[QTP.NUMBER.trimmed()] = image();
    }
    if (pid == 0) _exit(0);  // the journal holds the products
    if (pid > 0) waitpid(pid, nullptr, 0);
    store::closeAll();
    store::setSync(sync);
    rec = std::make_unique<Recorder>(dir);
    store::setFileIo(rec.get());
    std::vector<Model> models{m};
    auto operation = [&](auto fn) {
        rec->mark(Step::Begin);
        fn();
        rec->mark(Step::Ack);
        models.push_back(m);
    };
    auto rebuild = [] {
        std::string report;
        EXPECT_TRUE(store::rebuildFile(FileId::QTP, report)) << report;
    };
    if (crashFirst) operation(rebuild);
    for (int op = 0; op < (crashFirst ? 20 : 70); ++op) {
        if (op == 10) {  // a key file of the earlier layout, as that program left it, converted
            operation([] { store::closeAll(); });
            operation([&] { tv::testing::writeKeysOnlyFile(dir, FileId::QTP); });
            operation([] {
                OPEN(QTP);
                EXPECT_EQ(ERRCODE(), 0);
            });
            std::ifstream k(dir + "/QTPROD.K01", std::ios::binary);
            k.seekg(8);
            EXPECT_EQ(k.get(), 2) << "the key file was not converted";
            continue;
        }
        if (op == 35) {
            operation([] { store::closeAll(); });
            continue;
        }
        if (op == 50) {  // a new key file renamed into place
            operation(rebuild);
            continue;
        }
        int n = static_cast<int>(rng() % 480);
        BLANKREC(QTP);
        QTP.NUMBER = "P" + std::to_string(n);
        GET(QTP.PRODNDX);
        bool found = ERRCODE() == 0;
        if (!found) {
            setProduct(n);
            Bytes img = image();
            std::string key = QTP.NUMBER.trimmed();
            operation([&] {
                ADD(QTP);
                m[key] = img;
            });
        } else if (rng() % 3 != 0) {
            std::string old = QTP.NUMBER.trimmed();
            setProduct(rng() % 2 ? n : static_cast<int>(rng() % 480));  // often a new key
            std::string key = QTP.NUMBER.trimmed();
            if (key != old && m.count(key)) continue;  // would duplicate a key
            Bytes img = image();
            operation([&] {
                PUT(QTP);
                if (ERRCODE() == 0) {
                    m.erase(old);
                    m[key] = img;
                }
            });
        } else {
            std::string key = QTP.NUMBER.trimmed();
            operation([&] {
                DELETE(QTP);
                m.erase(key);
            });
        }
    }
    // A batch of adds, changes and deletes, some of them of records the batch added itself,
    // is one operation: before or after, never between.  Its pages outgrow a small cache; the
    // second time the batch keeps so little in memory that its writes go to the journal as it
    // goes.
    std::size_t budget = store::detail::setCacheBudget(0);
    for (std::uint64_t bound : {std::uint64_t{0}, std::uint64_t{16} << 10}) {
        store::testing::setBatchSpillBytes(bound);
        const bool inMemory = bound == 0;
        const int base = inMemory ? 5000 : 8000, rows = inMemory ? 150 : 60;
        operation([&] {
            store::beginBatch(FileId::QTP);
            for (int i = 0; i < rows; ++i) {
                setProduct(base + i);
                std::string key = QTP.NUMBER.trimmed();
                Bytes img = image();
                ADD(QTP);
                EXPECT_EQ(ERRCODE(), 0);
                m[key] = img;
            }
            for (int i = 0; i < rows; i += 3) {
                BLANKREC(QTP);
                QTP.NUMBER = "P" + std::to_string(base + i);
                GET(QTP.PRODNDX);
                EXPECT_EQ(ERRCODE(), 0);
                if (i % 2 != 0) {
                    DELETE(QTP);
                    m.erase(QTP.NUMBER.trimmed());
                } else {
                    QTP.DESC = "changed in the batch";
                    PUT(QTP);
                    m[QTP.NUMBER.trimmed()] = image();
                }
            }
            EXPECT_TRUE(store::commitBatch(FileId::QTP));
        });
        // A batch dropped leaves the file as it was.
        operation([&] {
            store::beginBatch(FileId::QTP);
            for (int i = 0; i < 60; ++i) {
                setProduct(base + 1000 + i);
                ADD(QTP);
            }
            EXPECT_TRUE(store::abortBatch(FileId::QTP));
        });
        // A batch of products and companies is in both files or in neither; dropped, in none.
        for (bool commit : {true, false}) {
            operation([&] {
                store::beginBatch({FileId::QTP, FileId::CON});
                Model after = m;
                for (int i = commit ? 0 : 100; i < (commit ? 20 : 120); ++i) {
                    setProduct(base + 2000 + i);
                    ADD(QTP);
                    EXPECT_EQ(ERRCODE(), 0);
                    after[QTP.NUMBER.trimmed()] = image();
                    setCompany(base + i);
                    ADD(CON);
                    EXPECT_EQ(ERRCODE(), 0);
                    after[kCompanyKey + CON.NUMBER.trimmed()] = companyImage();
                }
                if (!commit) {
                    EXPECT_TRUE(store::abortBatch({FileId::QTP, FileId::CON}));
                    return;
                }
                EXPECT_TRUE(store::commitBatch({FileId::QTP, FileId::CON}));
                m = after;
            });
        }
    }
    store::testing::setBatchSpillBytes(0);
    store::detail::setCacheBudget(budget);
    operation([&] {
        CREATE(QTP);
        std::erase_if(m, [](const auto& e) { return e.first.rfind(kCompanyKey, 0) != 0; });
    });
    for (int n = 0; n < 5; ++n) {
        setProduct(1000 + n);
        std::string key = QTP.NUMBER.trimmed();
        Bytes img = image();
        operation([&] {
            ADD(QTP);
            m[key] = img;
        });
    }
    store::closeAll();
    store::setFileIo(nullptr);
    return models;
}

// The loader: bulk loads of products into an empty file, one of records far from key order
// (several runs, merged), one in key order after the file was created anew, and one that
// fails on a repeated key and so changes nothing.  The companies' file stays empty.
std::vector<Model> runLoader(const std::string& dir, std::unique_ptr<Recorder>& rec, bool sync) {
    store::setDirectory(dir);
    store::setSync(false);
    CREATE(QTP);
    CREATE(CON);
    store::closeAll();
    store::setSync(sync);
    rec = std::make_unique<Recorder>(dir);
    store::setFileIo(rec.get());
    Model m;
    std::vector<Model> models{m};
    auto operation = [&](auto fn) {
        rec->mark(Step::Begin);
        fn();
        rec->mark(Step::Ack);
        models.push_back(m);
    };
    auto load = [&](const std::vector<int>& numbers, bool repeat) {
        Model after;
        EXPECT_TRUE(store::beginLoad(FileId::QTP));
        for (int n : numbers) {
            BLANKREC(QTP);
            QTP.NUMBER = "P" + std::to_string(n);
            QTP.DESC = "loaded " + std::to_string(n);
            QTP.PRICE = n;
            store::loadRecord(FileId::QTP);
            after[QTP.NUMBER.trimmed()] = image();
        }
        if (repeat) store::loadRecord(FileId::QTP);
        if (store::commitLoad(FileId::QTP)) {
            m = after;
        } else {
            EXPECT_TRUE(repeat) << ERRTEXT();
            store::abortLoad(FileId::QTP);
        }
    };
    std::vector<int> numbers;
    for (int n = 0; n < 400; ++n) numbers.push_back(n);
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(5));
    const std::size_t run = store::testing::setLoadRunBytes(4096);
    operation([&] { load(numbers, false); });
    store::testing::setLoadRunBytes(run);
    operation([&] {
        CREATE(QTP);
        m.clear();
    });
    std::sort(numbers.begin(), numbers.end());
    numbers.resize(150);
    operation([&] { load(numbers, false); });
    operation([&] {
        CREATE(QTP);
        m.clear();
    });
    operation([&] { load({7, 3, 9}, true); });
    store::closeAll();
    store::setFileIo(nullptr);
    return models;
}

// Opens a crash state and compares it with what may be there; "" when it is one of them.
std::string checkState(const std::string& dir, const std::vector<const Model*>& allowed,
                       bool noneAllowed) {
    store::setDirectory(dir);
    try {
        OPEN(QTP);
        if (ERRCODE() == 2 && noneAllowed) return "";
        if (ERRCODE() != 0) return "OPEN gave " + std::to_string(ERRCODE());
        Model got;
        SET(QTP.PRODNDX);
        while (!EOF_(QTP)) {
            NEXT(QTP);
            if (ERRCODE() != 0) return "NEXT gave " + std::to_string(ERRCODE());
            got[QTP.NUMBER.trimmed()] = image();
        }
        OPEN(CON);
        if (ERRCODE() != 0) return "OPEN of the companies gave " + std::to_string(ERRCODE());
        SET(CON);
        while (!EOF_(CON)) {
            NEXT(CON);
            if (ERRCODE() != 0) return "NEXT gave " + std::to_string(ERRCODE());
            got[kCompanyKey + CON.NUMBER.trimmed()] = companyImage();
        }
        store::closeAll();
        std::string report;
        if (store::checkFile(FileId::QTP, report) != 0) return "check: " + report;
        if (store::checkFile(FileId::CON, report) != 0) return "check: " + report;
        for (const Model* m : allowed)
            if (got == *m) return "";
        std::string why = std::to_string(got.size()) + " records, expected";
        for (const Model* m : allowed) why += " " + std::to_string(m->size());
        return why + (allowed.size() > 1 ? " (or the one in flight)" : "");
    } catch (const Halted& h) {
        return "fatal " + std::to_string(h.code);
    }
}

struct Result {
    int states = 0, failures = 0, directWrites = 0;
    std::string first;
};

using Writer = std::function<std::vector<Model>(const std::string&, std::unique_ptr<Recorder>&)>;

Result powerCuts(const Writer& writer, int randomPerCut) {
    // Thousands of small files come and go: in memory where the machine allows.
    std::string tmp = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string tmpl = tmp + "/tvpowerXXXXXX";
    std::string base = mkdtemp(tmpl.data());
    std::string runDir = base + "/run", stateDir = base + "/state";
    fs::create_directory(runDir);
    std::unique_ptr<Recorder> rec;
    std::vector<Model> models = writer(runDir, rec);
    setFatalReporter([](const FatalReport& r) { throw Halted{r.code}; });
    store::setSync(false);  // the checks need no forced writes of their own
    std::mt19937_64 rng(11);
    Result res;
    res.directWrites = rec->directWrites;
    int acked = 0;
    bool inFlight = false;
    for (std::size_t cut = 0; cut <= rec->log.size(); ++cut) {
        if (cut > 0) {
            const Step& s = rec->log[cut - 1];
            if (s.kind == Step::Begin) inFlight = true;
            if (s.kind == Step::Ack) ++acked, inFlight = false;
            if (s.kind == Step::Begin || s.kind == Step::Ack) continue;
        }
        std::vector<const Model*> allowed{&models[static_cast<std::size_t>(acked)]};
        if (inFlight) allowed.push_back(&models[static_cast<std::size_t>(acked) + 1]);
        // Only a CREATE in flight may leave no data file of products at all.
        auto products = [](const Model& m) {
            return std::count_if(m.begin(), m.end(),
                                 [](const auto& e) { return e.first.rfind(kCompanyKey, 0) != 0; });
        };
        bool createInFlight = inFlight &&
                              products(models[static_cast<std::size_t>(acked) + 1]) == 0 &&
                              products(models[static_cast<std::size_t>(acked)]) != 0;
        for (int k = 0; k < 2 + randomPerCut; ++k) {
            auto files = crashState(*rec, cut, rng, std::min(k, 2));
            store::closeAll();
            fs::remove_all(stateDir);
            fs::create_directory(stateDir);
            for (const auto& [name, bytes] : files) {
                std::ofstream out(stateDir + "/" + name, std::ios::binary);
                out.write(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<std::streamsize>(bytes.size()));
            }
            std::string why = checkState(stateDir, allowed, createInFlight);
            ++res.states;
            if (!why.empty() && res.failures++ == 0)
                res.first = "cut " + std::to_string(cut) + " of " +
                            std::to_string(rec->log.size()) + " after " + std::to_string(acked) +
                            " acknowledged operations: " + why;
        }
    }
    setFatalReporter(nullptr);
    store::closeAll();
    store::setDirectory(".");
    store::setSync(true);
    fs::remove_all(base);
    return res;
}

Result powerCuts(bool sync, bool crashFirst, int randomPerCut) {
    return powerCuts(
        [&](const std::string& dir, std::unique_ptr<Recorder>& rec) {
            return runWriter(dir, rec, sync, crashFirst);
        },
        randomPerCut);
}

int randomStatesPerCut() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true" ? 8 : 1;
}

}  // namespace

TEST(StorePowerLoss, NoAcknowledgedOperationIsLostAtAnyCut) {
    Result r = powerCuts(true, false, randomStatesPerCut());
    std::printf("%d power-cut states checked, %d failed\n", r.states, r.failures);
    EXPECT_EQ(r.failures, 0) << r.first;
    // Forced journal entries go to the disk by direct writes of whole sectors.
    EXPECT_GT(r.directWrites, 0);
}

// A rebuild after a crash replays the journal, then replaces the key file: the replayed
// entries must not come back onto the new key file.
TEST(StorePowerLoss, RebuildAfterACrashLosesNothingAtAnyCut) {
    Result r = powerCuts(true, true, randomStatesPerCut());
    std::printf("%d power-cut states checked, %d failed\n", r.states, r.failures);
    EXPECT_EQ(r.failures, 0) << r.first;
}

// A bulk load puts a new pair in place of the old one: at any cut the file is as before the
// load or as after it.
TEST(StorePowerLoss, ABulkLoadIsWholeOrAbsentAtAnyCut) {
    Result r = powerCuts([](const std::string& dir,
                            std::unique_ptr<Recorder>& rec) { return runLoader(dir, rec, true); },
                         randomStatesPerCut());
    std::printf("%d power-cut states checked, %d failed\n", r.states, r.failures);
    EXPECT_EQ(r.failures, 0) << r.first;
}

// The same run with syncing off must lose acknowledged writes: the test sees power cuts.
TEST(StorePowerLoss, WithoutSyncingAPowerCutLosesAcknowledgedOperations) {
    Result r = powerCuts(false, false, 1);
    std::printf("%d power-cut states checked, %d failed; the first: %s\n", r.states, r.failures,
                r.first.c_str());
    EXPECT_GT(r.failures, 0);
}
