// libFuzzer target: the archive reader and the restore behind it.  The input is the bytes of
// an archive: [0][tar.zst bytes] as they are, or [1][tar bytes] compressed here first, so that
// mutations reach the entries and the manifest and not only the compressed stream.  It is read
// entry by entry from memory (no entry, however it describes itself, may stop the reader), then
// restored into an empty data folder: the restore succeeds or refuses (status 1), and a refused one
// leaves the folder as it was; a restored one holds only the program's own files.
//
// The seeds are real backups of small data folders.
#include <unistd.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/backup.h"
#include "data/records.h"
#include "fuzz_input.h"
#include "platform/archive/archive.h"
#include "platform/fatal.h"
#include "platform/store/files.h"

namespace {

namespace fs = std::filesystem;
using namespace tv;

constexpr const char* kTarget = "archive_fuzz";

struct FatalEscape {};

fs::path gDir;

void check(bool ok, const std::string& what) {
    if (!ok) fuzz::fail(kTarget, what);
}

std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string compressed(const std::uint8_t* p, std::size_t n) {
    std::string out(ZSTD_compressBound(n), '\0');
    const std::size_t k = ZSTD_compress(out.data(), out.size(), p, n, 1);
    if (ZSTD_isError(k)) fuzz::fail(kTarget, "cannot compress");
    out.resize(k);
    return out;
}

std::string decompressed(const std::string& in) {
    ZSTD_DStream* z = ZSTD_createDStream();
    ZSTD_inBuffer src{in.data(), in.size(), 0};
    std::string out;
    char buf[1 << 16];
    while (src.pos < src.size) {
        ZSTD_outBuffer dst{buf, sizeof buf, 0};
        if (ZSTD_isError(ZSTD_decompressStream(z, &dst, &src))) fuzz::fail(kTarget, "bad seed");
        out.append(buf, dst.pos);
    }
    ZSTD_freeDStream(z);
    return out;
}

// Backups of a folder of `n` products, taken with the files closed.
std::vector<std::string> seeds() {
    std::vector<std::string> out;
    for (int n : {0, 3, 40}) {
        const fs::path dir = gDir / ("seed" + std::to_string(n));
        fs::create_directories(dir);
        store::setDirectory(dir.string());
        store::setSync(false);
        store::create(FileId::QTP);
        store::create(FileId::QTN);
        for (int i = 0; i < n; ++i) {
            store::blankRec(FileId::QTP);
            QTP.NUMBER = "P" + std::to_string(i);
            QTP.DESC = "Product";
            store::add(FileId::QTP);
        }
        store::closeAll();
        const fs::path file = gDir / ("seed" + std::to_string(n) + ".tar.zst");
        if (backupData(dir.string(), file.string(), stderr) != 0)
            fuzz::fail(kTarget, "seed backup failed");
        const std::string bytes = readAll(file);
        out.push_back(std::string(1, '\0') + bytes);
        out.push_back(std::string(1, '\1') + decompressed(bytes));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gDir = fs::temp_directory_path() / ("tv_archive_fuzz_" + std::to_string(getpid()));
    fs::create_directories(gDir / "data");
    setenv("TMPDIR", gDir.c_str(), 1);
    setFatalReporter([](const FatalReport&) { throw FatalEscape{}; });
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(gDir, ec);
    });
    if (std::getenv("TV_FUZZ_SEEDS")) {
        const auto s = seeds();
        fs::remove_all(gDir);
        fuzz::writeSeedsIfAsked(s);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* in, std::size_t n) {
    if (n == 0) return 0;
    std::string bytes = (in[0] & 1) ? compressed(in + 1, n - 1)
                                    : std::string(reinterpret_cast<const char*>(in) + 1, n - 1);
    const char* data = bytes.data();
    const std::size_t size = bytes.size();
    {  // every entry and its bytes, as the reader hands them over
        tv::archive::Reader reader;
        if (reader.openMemory(data, size)) {
            tv::archive::Entry e;
            char buf[4096];
            while (reader.next(e) == tv::archive::Reader::Next::Entry)
                while (reader.read(buf, sizeof buf) > 0) {
                }
        }
    }
    const fs::path dir = gDir / "data", file = gDir / "in.tar.zst";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(data, static_cast<std::streamsize>(size));
    // The lock stays: this process took it at its first restore.
    std::set<std::string> before = namesIn(dir);
    std::FILE* err = std::fopen("/dev/null", "w");
    int status = -1;
    try {
        status = restoreData(file.string(), dir.string(), err);
    } catch (const FatalEscape&) {
        status = -2;  // the check of a copy met a fault the store treats as fatal
    }
    std::fclose(err);
    std::set<std::string> after = namesIn(dir);
    after.erase("TALLIVORA.LCK");
    before.erase("TALLIVORA.LCK");
    if (status == 0) {
        const auto owned = store::ownedNames();
        for (const std::string& n : after)
            check(std::find(owned.begin(), owned.end(), n) != owned.end(),
                  "restored a foreign name " + n);
    } else {
        check(status == 1 || status == -2, "a restore's status is " + std::to_string(status));
        after.erase(kFatalLogName);
        check(after == before, "a refused restore left files behind");
    }
    check(namesIn(gDir) == std::set<std::string>{"data", "in.tar.zst"}, "a check folder was left");
    // The next input starts from an empty folder again.
    for (const std::string& n : namesIn(dir))
        if (n != "TALLIVORA.LCK") fs::remove(dir / n);
    return 0;
}
