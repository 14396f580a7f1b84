// libFuzzer target: fuzzed bytes become a data file and a key file, which are opened and put
// through a short sequence of operations chosen by the input.  Every operation must end with
// one of the codes it may give, or on the fatal path; anything else (a crash, a sanitizer
// report, a hang, an unlisted code) is a fault.
//
// Input: [file 1][data length u32][data][key length u32][key][journal length u32][journal]
// [operations...].  A length of 0xFFFFFFFF leaves that file missing.  With TV_FUZZ_SEEDS=DIR set,
// the program writes a seed corpus of well-formed files into DIR and exits.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "data/records.h"
#include "keys_only.h"
#include "platform/fatal.h"
#include "platform/store/files.h"

namespace {

using namespace tv;
namespace fs = std::filesystem;

fs::path gDir;

struct FatalEscape {};  // thrown out of the fatal reporter to leave the operation

[[noreturn]] void fault(const char* what, int code) {
    std::fprintf(stderr, "store_fuzz: %s gave code %d %s\n", what, code, store::errText().c_str());
    std::abort();
}

// Checks the code the last operation left against the codes it may give.
void allow(const char* what, std::initializer_list<int> codes) {
    int c = store::errCode();
    if (c == 0 || c == 8) return;
    for (int ok : codes)
        if (c == ok) return;
    fault(what, c);
}

struct Input {
    const std::uint8_t* p;
    std::size_t n;
    std::uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return v;
    }
};

void writeFile(const fs::path& path, Input& in) {
    std::uint32_t len = in.u32();
    if (len == 0xFFFFFFFFu) return;  // missing
    std::size_t take = len < in.n ? len : in.n;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(in.p), static_cast<std::streamsize>(take));
    in.p += take;
    in.n -= take;
}

// Fills the file's buffer from the input: a key value from a few bytes, the rest varied.
void fillBuffer(FileId f, Input& in) {
    const FileDesc& d = fileDesc(f);
    std::vector<std::uint8_t> img(d.recordLength, ' ');
    std::uint8_t len = in.byte() % 8;
    const FieldDesc& k = d.fields[d.keyFields[0]];
    for (std::uint8_t i = 0; i < len && i < k.width; ++i) img[k.offset + i] = in.byte();
    if (f == FileId::QUO) {  // the item number, second key component
        img[10] = in.byte();
        img[11] = in.byte();
    }
    decodeBuffer(f, img.data());
}

void runOps(FileId f, Input& in) {
    for (int step = 0; step < 64 && in.n > 0; ++step) {
        switch (in.byte() % 18) {
            case 0:
                store::setKey(f);
                allow("SET", {});
                break;
            case 1:
                fillBuffer(f, in);
                store::setKeyAt(f);
                allow("SET start", {});
                break;
            case 2:
                store::setRecords(f);
                allow("SET file", {});
                break;
            case 3:
                store::next(f);
                allow("NEXT", {33});
                break;
            case 4:
                store::previous(f);
                allow("PREVIOUS", {33});
                break;
            case 5:
                store::skip(f, static_cast<std::int8_t>(in.byte()));
                allow("SKIP", {});
                break;
            case 6:
                fillBuffer(f, in);
                store::getByKey(f);
                allow("GET key", {35});
                break;
            case 7:
                store::getByPointer(f, in.byte());
                allow("GET number", {35});
                break;
            case 8:
                fillBuffer(f, in);
                store::add(f);
                allow("ADD", {40});
                break;
            case 9:
                fillBuffer(f, in);
                store::put(f);
                allow("PUT", {33, 40});
                break;
            case 10:
                store::del(f);
                allow("DELETE", {33});
                break;
            case 11:
                if (store::keyCount(f) < 0) fault("KEYCOUNT below 0", 0);
                break;
            case 12:
                store::buffer(f, 0.25);
                allow("BUFFER", {});
                break;
            case 13:
                store::unbuffer(f);
                allow("UNBUFFER", {});
                break;
            case 14:
                if (store::pointer(f) < 0) fault("POINTER below 0", 0);
                break;
            case 15:
                (void)store::eof(f);
                (void)store::bof(f);
                break;
            case 16:
                for (int i = 0; i < 1000 && !store::eof(f); ++i) {
                    store::next(f);
                    allow("NEXT pass", {33});
                }
                break;
            case 17:
                store::closeAll();
                store::open(f);
                allow("OPEN again", {2, 3, 4, 5, 38, 41, 46});
                if (store::errCode() != 0) return;
                break;
        }
    }
}

// The journal beside the data file: its name with the extension JNL.
std::string journalName(FileId f) {
    std::string n = fileDesc(f).dataName;
    return n.substr(0, n.rfind('.')) + ".JNL";
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void putU32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
}

// Well-formed files of a few sizes, each followed by a mix of operations.
void writeSeeds(const fs::path& out) {
    fs::create_directories(out);
    const std::uint8_t ops[] = {0, 16, 2,   16,  6,   3,  'A', 9,    2, 'B', 10, 1,  1,  'Z', 4,
                                8, 3,  'Q', 'R', 'S', 11, 5,   0xFE, 3, 12,  2,  16, 13, 17,  16};
    int n = 0;
    for (FileId f : {FileId::QTP, FileId::QUO, FileId::CON}) {
        int many = f == FileId::CON ? 40 : 400;  // company records are long
        for (int records : {0, 3, many}) {
            fs::path dir = gDir / "seed";
            fs::remove_all(dir);
            fs::create_directories(dir);
            store::setDirectory(dir.string());
            store::create(f);
            for (int i = 0; i < records; ++i) {
                store::blankRec(f);
                std::uint8_t img[1024];
                encodeBuffer(f, img);
                std::snprintf(reinterpret_cast<char*>(img), 3, "%02d", i % 100);
                img[2] = static_cast<std::uint8_t>('A' + i / 100);
                decodeBuffer(f, img);
                store::add(f);
                if (i % 7 == 3) store::del(f);
            }
            // Taken while the file is open the journal still holds the writes; after closing
            // it is empty; last with a key file of the earlier layout, which OPEN converts.
            for (int stage : {0, 1, 2}) {
                if (stage == 1) store::closeAll();
                if (stage == 2) tv::testing::writeKeysOnlyFile(dir.string(), f, 0, 0);
                std::string seed(1, static_cast<char>(f));
                for (const std::string& name : {std::string(fileDesc(f).dataName),
                                                std::string(fileDesc(f).keyName), journalName(f)}) {
                    std::string bytes = readAll(dir / name);
                    putU32(seed, static_cast<std::uint32_t>(bytes.size()));
                    seed += bytes;
                }
                seed.append(reinterpret_cast<const char*>(ops), sizeof ops);
                std::ofstream(out / ("seed" + std::to_string(n++)), std::ios::binary) << seed;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gDir = fs::temp_directory_path() / ("tv_fuzz_" + std::to_string(getpid()));
    fs::create_directories(gDir);
    setFatalReporter([](const FatalReport&) { throw FatalEscape{}; });
    if (const char* seeds = std::getenv("TV_FUZZ_SEEDS")) {
        writeSeeds(seeds);
        fs::remove_all(gDir);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    FileId f = static_cast<FileId>(in.byte() % kFileCount);
    fs::path dir = gDir / "run";
    fs::remove_all(dir);
    fs::create_directories(dir);
    writeFile(dir / fileDesc(f).dataName, in);
    writeFile(dir / fileDesc(f).keyName, in);
    writeFile(dir / journalName(f), in);
    store::setDirectory(dir.string());
    store::setSync(false);
    try {
        store::open(f);
        allow("OPEN", {2, 3, 4, 5, 38, 41, 46});
        if (store::errCode() == 0) runOps(f, in);
    } catch (const FatalEscape&) {
    }
    store::closeAll();
    return 0;
}
