// Kills a writer process with SIGKILL at many points while it changes two files with syncing
// on, then reopens the files here and checks that they are consistent and hold exactly the
// operations the writer saw return (the one in flight may or may not have happened).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "data/records.h"
#include "keys_only.h"
#include "platform/fatal.h"
#include "platform/store/fileio.h"
#include "platform/store/files.h"

extern char** environ;

namespace {

using namespace tv;
namespace fs = std::filesystem;

using Bytes = std::string;                    // a key value or a record image
using Model = std::map<Bytes, Bytes>;         // key value -> record image
using Models = std::map<std::string, Model>;  // file prefix -> its records

const FileId kFiles[] = {FileId::QTP, FileId::CON};

FileId fileOf(const std::string& prefix) {
    return prefix == "QTP" ? FileId::QTP : FileId::CON;
}

Bytes unhex(const std::string& h) {
    Bytes b;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        b += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return b;
}

Bytes keyOf(FileId f, const Bytes& image) {
    std::uint8_t key[64];
    buildKey(fileDesc(f), reinterpret_cast<const std::uint8_t*>(image.data()), key);
    return Bytes(reinterpret_cast<const char*>(key), fileDesc(f).keyLength);
}

Bytes bufferImage(FileId f) {
    std::uint8_t img[1024];
    encodeBuffer(f, img);
    return Bytes(reinterpret_cast<const char*>(img), fileDesc(f).recordLength);
}

std::string printable(const Bytes& b) {
    std::string s;
    for (char c : b) s += (c >= 32 && c < 127) ? c : '.';
    return s;
}

// One announced write operation.
struct Op {
    char kind = 0;         // 'A', 'P', 'D', or 'B' for a batch
    std::string file;      // "*" for a batch of both files
    Bytes key;             // P: the key before; D: the key deleted
    Bytes image;           // A, P: the record written
    std::vector<Op> subs;  // B: the operations of the batch that succeeded
};

// The code the operation must return on a file holding `m`.
int expectedCode(const Op& op, const Model& m) {
    if (op.kind == 'P') {
        Bytes newKey = keyOf(fileOf(op.file), op.image);
        if (newKey != op.key && m.count(newKey)) return 40;
    }
    return 0;
}

// Applies the operation to the file's model; of a batch, the writes on file `only` when given.
void replay(const Op& op, Model& m, const std::string& only = "") {
    FileId f = fileOf(op.file);
    if (op.kind == 'B') {
        for (const Op& sub : op.subs)
            if (only.empty() || sub.file == only) replay(sub, m);
    } else if (op.kind == 'A') {
        m[keyOf(f, op.image)] = op.image;
    } else if (op.kind == 'P') {
        m.erase(op.key);
        m[keyOf(f, op.image)] = op.image;
    } else {
        m.erase(op.key);
    }
}

// What the files hold now, read in record-number order, after checking that the key order
// scan, KEYCOUNT and GET by key all agree with it.  Failures are recorded as test failures.
Model readBack(FileId f) {
    const char* name = fileDesc(f).prefix;
    Model byNumber;
    std::map<std::int32_t, Bytes> keyAt;
    store::setRecords(f);
    EXPECT_EQ(store::errCode(), 0) << name;
    while (!store::eof(f)) {
        store::next(f);
        if (store::errCode() != 0) {
            ADD_FAILURE() << name << ": NEXT in record order gave " << store::errCode();
            break;
        }
        Bytes img = bufferImage(f);
        Bytes key = keyOf(f, img);
        EXPECT_EQ(byNumber.count(key), 0u) << name << ": key twice: " << printable(key);
        byNumber[key] = img;
        keyAt[store::pointer(f)] = key;
    }
    EXPECT_EQ(store::keyCount(f), static_cast<long>(byNumber.size())) << name;

    std::vector<Bytes> inKeyOrder;
    store::setKey(f);
    while (!store::eof(f)) {
        store::next(f);
        if (store::errCode() != 0) {
            ADD_FAILURE() << name << ": NEXT in key order gave " << store::errCode();
            break;
        }
        Bytes img = bufferImage(f);
        inKeyOrder.push_back(keyOf(f, img));
        auto it = byNumber.find(inKeyOrder.back());
        EXPECT_TRUE(it != byNumber.end() && it->second == img)
            << name << ": key order scan shows a record the record scan lacks: " << printable(img);
    }
    std::vector<Bytes> sorted;
    for (auto& [k, v] : byNumber) sorted.push_back(k);
    EXPECT_EQ(inKeyOrder, sorted) << name << ": key order scan differs from the records";

    for (auto& [pos, key] : keyAt) {
        decodeBuffer(f, reinterpret_cast<const std::uint8_t*>(byNumber[key].data()));
        store::getByKey(f);
        EXPECT_EQ(store::errCode(), 0) << name << ": GET by key " << printable(key);
        EXPECT_EQ(store::pointer(f), pos) << name << ": GET by key " << printable(key);
        store::getByPointer(f, pos);
        EXPECT_EQ(store::errCode(), 0) << name << ": GET by record number " << pos;
        EXPECT_EQ(bufferImage(f), byNumber[key]) << name << ": GET by record number " << pos;
    }
    return byNumber;
}

std::string describe(const Model& want, const Model& got) {
    std::ostringstream o;
    for (auto& [k, v] : want) {
        auto it = got.find(k);
        if (it == got.end())
            o << "  missing " << printable(k) << "\n";
        else if (it->second != v)
            o << "  differs " << printable(k) << ": " << printable(it->second) << "\n";
    }
    for (auto& [k, v] : got)
        if (!want.count(k)) o << "  extra   " << printable(k) << "\n";
    return o.str();
}

struct Round {
    int acknowledged = 0;
    bool atCall = false;  // the writer killed itself at a write call
    int opened = 0;       // files the writer had open
    std::optional<Op> inFlight;
    bool writerFailed = false;
};

// How a round ends: after `acks` acknowledgements and `delayUs` more the writer is killed;
// with `call` > 0 it kills itself before that at its call-th write call (mode: see the writer).
struct KillPlan {
    int acks = 0, delayUs = 0;
    long call = 0;
    int mode = 0;
    bool fill = false;  // no kill: the writer adds the starting records and ends
};

// Starts the writer, kills it as planned and replays what it reported into `models`.  An
// operation announced but not acknowledged is returned as in flight.
Round runWriter(const fs::path& dir, std::uint64_t seed, const KillPlan& plan, Models& models) {
    const int acks = plan.acks, delayUs = plan.delayUs;
    Round r;
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << errno;
        r.writerFailed = true;
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    std::string exe = TV_CRASH_WRITER, d = dir.string(), s = std::to_string(seed),
                call = std::to_string(plan.call), mode = std::to_string(plan.mode);
    char* argv[] = {exe.data(), d.data(), s.data(), call.data(), mode.data(), nullptr};
    if (plan.fill) {
        mode = "fill";
        argv[3] = mode.data();
        argv[4] = nullptr;
    }
    pid_t pid = 0;
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << exe << ": " << rc;
        close(fds[0]);
        r.writerFailed = true;
        return r;
    }

    std::string pending;
    bool killed = false;
    std::optional<Op> sub;  // the operation of a batch announced last
    Models inBatch;         // the files as the batch in flight has left them so far
    auto kill9 = [&] {
        if (!killed) {
            if (delayUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            kill(pid, SIGKILL);
            killed = true;
        }
    };
    if (acks == 0) kill9();
    char buf[8192];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::istringstream line(pending.substr(0, nl));
            pending.erase(0, nl + 1);
            std::string tag;
            line >> tag;
            if (tag == "X") {
                r.atCall = true;
            } else if (tag == "O") {
                ++r.opened;
            } else if (tag == "G") {
                std::string file, key;
                int found = 0;
                line >> file >> key >> found;
                bool inModel = models[file].count(unhex(key)) > 0;
                if (r.inFlight && r.inFlight->kind == 'B') {
                    EXPECT_EQ(found != 0, inBatch[file].count(unhex(key)) > 0)
                        << file << ": the writer's GET of " << printable(unhex(key))
                        << " in a batch disagrees with the batch's writes";
                } else if (!r.inFlight) {
                    EXPECT_EQ(found != 0, inModel)
                        << file << ": the writer's GET of " << printable(unhex(key))
                        << " disagrees with the acknowledged operations";
                }
            } else if (tag == "I" || tag == "S") {
                Op op;
                std::string key, image;
                line >> op.kind >> op.file;
                if (op.kind == 'B') {
                    inBatch = models;
                } else if (op.kind == 'A') {
                    line >> image;
                } else if (op.kind == 'P') {
                    line >> key >> image;
                } else {
                    line >> key;
                }
                op.key = unhex(key);
                op.image = unhex(image);
                if (tag == "S")
                    sub = op;
                else
                    r.inFlight = op;
            } else if (tag == "R") {
                int code = -1;
                line >> code;
                if (!sub || !r.inFlight || r.inFlight->kind != 'B') {
                    ADD_FAILURE() << "a result without an operation of a batch";
                    continue;
                }
                EXPECT_EQ(code, expectedCode(*sub, inBatch[sub->file]))
                    << sub->file << " " << sub->kind << " in a batch";
                if (code == 0) {
                    replay(*sub, inBatch[sub->file]);
                    r.inFlight->subs.push_back(*sub);
                }
                sub.reset();
            } else if (tag == "Z") {  // the batch dropped: the file as before it
                r.inFlight.reset();
                if (++r.acknowledged >= acks) kill9();
            } else if (tag == "K") {
                int code = -1;
                line >> code;
                if (!r.inFlight) {
                    ADD_FAILURE() << "acknowledgement without an operation";
                    continue;
                }
                if (r.inFlight->kind == 'B') {  // each file takes its writes of the batch
                    EXPECT_EQ(code, 0) << r.inFlight->file << " batch";
                    if (code == 0)
                        for (FileId f : kFiles) {
                            std::string name = fileDesc(f).prefix;
                            replay(*r.inFlight, models[name], name);
                        }
                    r.inFlight.reset();
                    if (++r.acknowledged >= acks) kill9();
                    continue;
                }
                Model& m = models[r.inFlight->file];
                EXPECT_EQ(code, expectedCode(*r.inFlight, m))
                    << r.inFlight->file << " " << r.inFlight->kind << " "
                    << printable(r.inFlight->image.empty() ? r.inFlight->key : r.inFlight->image);
                if (code == 0) replay(*r.inFlight, m);
                r.inFlight.reset();
                if (++r.acknowledged >= acks) kill9();
            }
        }
    }
    close(fds[0]);
    if (!plan.fill) kill9();
    int status = 0;
    waitpid(pid, &status, 0);
    if (plan.fill ? !(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                  : !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
        ADD_FAILURE() << "the writer ended by itself, status " << status;
        r.writerFailed = true;
    }
    return r;
}

// What a reopened file shows of the operation in flight.
enum class Outcome { Before, After, Either };

// Reopens the file after a kill and checks it against the acknowledged operations; when it
// shows the operation in flight as done, the model takes it over.
Outcome verifyFile(FileId f, const std::optional<Op>& inFlight, Model& want) {
    const char* name = fileDesc(f).prefix;
    store::open(f);
    EXPECT_EQ(store::errCode(), 0) << name << ": " << store::errText();
    if (store::errCode() != 0) return Outcome::Either;
    std::string report;
    EXPECT_EQ(store::checkFile(f, report), 0) << name << ":\n" << report;
    Model got = readBack(f);
    Model after = want;
    if (inFlight && (inFlight->file == name || inFlight->file == "*") &&
        expectedCode(*inFlight, after) == 0)
        replay(*inFlight, after, name);
    if (after == want && got == want) return Outcome::Either;
    if (got == want) return Outcome::Before;
    if (got == after) {
        want = after;  // the operation in flight was completed
        return Outcome::After;
    }
    ADD_FAILURE() << name << " does not hold the acknowledged operations:\n" << describe(want, got);
    return Outcome::Either;
}

// About how many write calls opening `f` takes when it converts a key file of the earlier
// layout holding `n` records: the journal's new generation, the new key file's pages (leaves
// nine tenths full, the levels above them, the header), its fsync and the directory's.
long conversionCalls(FileId f, std::size_t n) {
    const FileDesc& d = fileDesc(f);
    std::size_t perLeaf = (4096 - 16) / (d.keyLength + 4 + d.recordLength) * 9 / 10;
    std::size_t leaves = std::max<std::size_t>(1, (n + perLeaf - 1) / perLeaf);
    return static_cast<long>(leaves + leaves / 50 + 2) + 4;
}

int rounds() {
    if (const char* n = std::getenv("TV_CRASH_ROUNDS")) return std::atoi(n);
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true" ? 240 : 40;
}

TEST(StoreCrash, KilledWriterLosesNoAcknowledgedOperation) {
    std::uint64_t seed = 20261220;
    if (const char* s = std::getenv("TV_CRASH_SEED")) seed = std::strtoull(s, nullptr, 10);
    fs::path dir = fs::temp_directory_path() /
                   ("tv_crash_" + std::to_string(getpid()) + "_" + std::to_string(seed));
    fs::remove_all(dir);
    fs::create_directories(dir);
    setFatalReporter([](const FatalReport& fatal) { throw fatal; });
    store::setDirectory(dir.string());
    store::setSync(true);
    for (FileId f : kFiles) {
        store::create(f);
        ASSERT_EQ(store::errCode(), 0);
    }
    store::closeAll();

    Models models;
    std::mt19937_64 rng(seed);
    KillPlan fill;
    fill.fill = true;
    fill.acks = 1 << 30;
    Round start = runWriter(dir, rng(), fill, models);
    ASSERT_FALSE(start.writerFailed || HasFailure());
    int inFlightKills = 0, callKills = 0, done = 0, total = rounds();
    int conversions = 0, openingKills = 0, batchKills = 0, groupKills = 0;
    for (int round = 0; round < total; ++round) {
        // Every other round is killed from here after a few acknowledgements, at once or a
        // little later, so the signal lands anywhere inside an operation or the start-up
        // recovery; the others kill themselves at a write call, before, after or halfway
        // through it.
        KillPlan plan;
        if (round % 2 == 0) {
            plan.acks = static_cast<int>(rng() % 12);
            plan.delayUs = rng() % 3 == 0 ? 0 : static_cast<int>(rng() % 3000);
        } else {
            plan.acks = 500;
            plan.call = 1 + static_cast<long>(rng() % 48);
            plan.mode = static_cast<int>(rng() % 3);
        }
        // Every eighth round starts from key files of the earlier layout, which the writer's
        // OPEN converts; it is killed at a write call of the conversion of one of the files,
        // or of the first operations after it.
        bool convert = round % 8 == 3;
        if (convert) {
            for (FileId f : kFiles)
                EXPECT_EQ(tv::testing::writeKeysOnlyFile(dir.string(), f),
                          models[fileDesc(f).prefix].size());
            long products = conversionCalls(FileId::QTP, models["QTP"].size());
            long companies = conversionCalls(FileId::CON, models["CON"].size());
            auto below = [&](long n) {
                return static_cast<long>(rng() % static_cast<unsigned>(n));
            };
            switch (rng() % 5) {
                case 0:
                case 1:
                    plan.call = 1 + below(products);
                    break;
                case 2:
                case 3:
                    plan.call = products + 1 + below(companies);
                    break;
                default:  // in the first writes to the new key files
                    plan.call = products + companies + 1 + below(48);
            }
            ++conversions;
        }
        std::uint64_t writerSeed = rng();
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + " acks " +
                     std::to_string(plan.acks) + " delay " + std::to_string(plan.delayUs) +
                     "us call " + std::to_string(plan.call) + " mode " + std::to_string(plan.mode));
        Round r = runWriter(dir, writerSeed, plan, models);
        if (r.writerFailed || HasFailure()) break;
        if (r.inFlight) ++inFlightKills;
        if (r.inFlight && r.inFlight->kind == 'B') ++batchKills;
        if (r.atCall) ++callKills;
        if (convert && r.atCall && r.opened < 2) ++openingKills;
        ++done;

        store::setDirectory(dir.string());
        std::vector<Outcome> outcomes;
        for (FileId f : kFiles) {
            try {
                outcomes.push_back(verifyFile(f, r.inFlight, models[fileDesc(f).prefix]));
            } catch (const FatalReport& fatal) {
                std::string text;
                for (const std::string& l : fatalLines(fatal)) text += "  " + l + "\n";
                ADD_FAILURE() << "fatal failure on reopening:\n" << text;
            }
        }
        // A batch of both files happened in both or in neither.
        if (r.inFlight && r.inFlight->file == "*") {
            ++groupKills;
            bool before = std::count(outcomes.begin(), outcomes.end(), Outcome::Before) > 0;
            bool after = std::count(outcomes.begin(), outcomes.end(), Outcome::After) > 0;
            EXPECT_FALSE(before && after) << "a batch of both files is in one of them only";
        }
        store::closeAll();
        if (HasFailure()) break;
    }
    std::printf(
        "%d kills, %d inside an operation (%d inside a batch, %d of them of both files), %d at a "
        "write call, %d of %d while converting a key file; %zu products and %zu companies at the "
        "end\n",
        done, inFlightKills, batchKills, groupKills, callKills, openingKills, conversions,
        models["QTP"].size(), models["CON"].size());
    // The writer catches the store's pwrite, fdatasync, fsync and ftruncate calls; if the store
    // writes by other means, half of the kill points are no longer inside writes.
    EXPECT_TRUE(done < 2 || callKills > 0) << "no kill landed at a write call";
    EXPECT_TRUE(conversions < 2 || openingKills > 0) << "no kill landed in a conversion";
    if (!HasFailure()) fs::remove_all(dir);
}

// Ends the process with SIGKILL at its `call`-th write call (pwrite, fdatasync, fsync, rename,
// unlink), before it (`after` false) or once it went through.
class KillAtCall : public store::FileIo {
  public:
    KillAtCall(long call, bool after) : left_(call), after_(after) {}
    template <class Call>
    auto at(Call call) {
        const bool now = --left_ == 0;
        if (now && !after_) raise(SIGKILL);
        auto r = call();
        if (now) raise(SIGKILL);
        return r;
    }
    ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t off) override {
        return at([&] { return FileIo::pwrite(fd, buf, n, off); });
    }
    int fdatasync(int fd) override {
        return at([&] { return FileIo::fdatasync(fd); });
    }
    int fsync(int fd) override {
        return at([&] { return FileIo::fsync(fd); });
    }
    int rename(const char* from, const char* to) override {
        return at([&] { return FileIo::rename(from, to); });
    }
    int unlink(const char* path) override {
        return at([&] { return FileIo::unlink(path); });
    }
    bool concurrent() const override { return false; }

  private:
    long left_;
    bool after_;
};

// A bulk load into an empty file, killed at each of its write calls in turn (and at a few
// moments in between): the file opens as it was, empty, or holding every record of the load,
// and checks clean.
TEST(StoreCrash, AKilledBulkLoadLeavesTheFileAsBeforeOrAsAfter) {
    fs::path dir = fs::temp_directory_path() / ("tv_crash_load_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    setFatalReporter([](const FatalReport& fatal) { throw fatal; });
    store::setSync(true);
    // Products far from key order, in runs of about 40 records: the key file is written from
    // the runs merged.
    std::vector<Bytes> images;
    std::vector<int> order(3000);
    for (int i = 0; i < 3000; ++i) order[static_cast<std::size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    Model after;
    for (int n : order) {
        store::blankRec(FileId::QTP);
        QTP.NUMBER = "L" + std::to_string(n);
        QTP.DESC = "loaded product " + std::to_string(n);
        QTP.PRICE = n;
        images.push_back(bufferImage(FileId::QTP));
        after[keyOf(FileId::QTP, images.back())] = images.back();
    }
    int killed = 0, completed = 0;
    for (long call = 1;; ++call) {
        for (bool atCallEnd : {false, true}) {
            SCOPED_TRACE("killed at write call " + std::to_string(call) +
                         (atCallEnd ? ", after it" : ", before it"));
            store::setDirectory(dir.string());
            store::create(FileId::QTP);
            ASSERT_EQ(store::errCode(), 0);
            store::closeAll();
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                KillAtCall io(call, atCallEnd);
                store::setFileIo(&io);
                store::testing::setLoadRunBytes(4096);
                if (!store::beginLoad(FileId::QTP)) _exit(3);
                std::uint8_t img[1024];
                for (const Bytes& b : images) {
                    std::memcpy(img, b.data(), b.size());
                    decodeBuffer(FileId::QTP, img);
                    store::loadRecord(FileId::QTP);
                }
                _exit(store::commitLoad(FileId::QTP) ? 0 : 4);
            }
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            const bool wasKilled = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            ASSERT_TRUE(wasKilled || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
                << "the loader ended with status " << status;
            try {
                store::setDirectory(dir.string());
                Model got = readBack(FileId::QTP);
                EXPECT_TRUE(got.empty() || got == after)
                    << got.size() << " of " << after.size() << " records";
                EXPECT_TRUE(wasKilled || got == after);
                store::closeAll();
                std::string report;
                EXPECT_EQ(store::checkFile(FileId::QTP, report), 0) << report;
                for (const auto& e : fs::directory_iterator(dir))
                    EXPECT_NE(e.path().extension(), ".NEW") << e.path();
            } catch (const FatalReport& fatal) {
                ADD_FAILURE() << "fatal failure on reopening: " << fatal.code;
            }
            store::closeAll();
            if (HasFailure()) break;
            killed += wasKilled;
            completed += !wasKilled;
            if (!wasKilled) break;
        }
        if (HasFailure() || completed > 0) break;
    }
    std::printf("a bulk load killed at %d points before it completed\n", killed);
    EXPECT_GT(killed, 10);
    setFatalReporter(nullptr);
    if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
