#include "app/copy_store.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <vector>

#include "data/records.h"
#include "platform/cleanup.h"
#include "platform/exit.h"
#include "platform/folder/folder.h"
#include "platform/pgstore/pgstore.h"
#include "platform/store/backend.h"
#include "platform/store/errors.h"
#include "platform/store/files.h"

namespace tv {

namespace {

const char* const kWhat[kFileCount] = {"products", "items", "quotes", "customers", "companies"};

std::unique_ptr<store::Backend> reach(const std::string& url, std::FILE* err, int& status) {
    std::string why;
    if (pgstore::checkUrl(url, why) != pgstore::UrlCheck::Ok) {
        std::fprintf(err, "tallivora: %s\n", why.c_str());
        status = kExitUsage;
        return nullptr;
    }
    auto db = pgstore::connect(url, why);
    if (!db) {
        std::fprintf(err, "tallivora: %s\n", why.c_str());
        status = kExitDatabase;
    }
    return db;
}

// Whether the folder's file and the database's table hold the same records, image for image
// in key order (the table read back as one stream); says where they differ.
bool sameRecords(store::Backend& db, FileId f, std::FILE* err) {
    const FileDesc& d = fileDesc(f);
    std::vector<std::uint8_t> img(d.recordLength);
    store::setKey(f);
    std::int64_t n = 0;
    int fileCode = 0;
    bool same = true;
    db.readAll(f, true, [&](std::int32_t, const std::uint8_t* rec) {
        store::next(f);
        fileCode = store::errCode();
        if (fileCode != 0) return same = false;
        ++n;
        encodeBuffer(f, img.data());
        if (std::memcmp(img.data(), rec, d.recordLength) != 0) {
            std::fprintf(err,
                         "tallivora: %s: record %lld in key order does not read back the same\n",
                         d.dataName, static_cast<long long>(n));
            return same = false;
        }
        return true;
    });
    if (same) {  // the table at its end: so must the file be
        store::next(f);
        fileCode = store::errCode();
        if (fileCode == 0) fileCode = -1;
        if (fileCode == store::err::kNoRecord) fileCode = 0;
    }
    if (fileCode != 0) {
        std::fprintf(
            err, "tallivora: %s: the copy does not read back as the original (%s)\n", d.dataName,
            fileCode != store::err::kNoRecord && fileCode > 0 ? store::errText(fileCode).c_str()
                                                              : "records missing");
        return false;
    }
    if (!same) return false;
    if (store::keyCount(f) != db.keyCount(f)) {
        std::fprintf(err, "tallivora: %s: the record counts differ\n", d.dataName);
        return false;
    }
    return true;
}

// Whether the table holds the folder's records image for image, each under the number the
// load gave it (`loaded[i]` is the folder's record number of the table's record i + 1), and no
// other; the table read back as one stream in the order the server keeps its rows, which is
// cheaper for it than key order.  Says where they differ.
bool sameAsLoaded(store::Backend& db, FileId f, const std::vector<std::int32_t>& loaded,
                  std::FILE* err) {
    const FileDesc& d = fileDesc(f);
    std::vector<std::uint8_t> img(d.recordLength);
    std::vector<bool> seen(loaded.size());
    std::size_t n = 0;
    const char* fault = nullptr;
    db.readAll(f, false, [&](std::int32_t recno, const std::uint8_t* rec) {
        const auto i = static_cast<std::size_t>(recno) - 1;
        if (recno < 1 || i >= loaded.size() || seen[i]) {
            fault = "a record it did not write";
            return false;
        }
        seen[i] = true;
        ++n;
        store::getByPointer(f, loaded[i]);
        if (store::errCode() != 0) {
            fault = "a record of the folder could not be read again";
            return false;
        }
        encodeBuffer(f, img.data());
        if (std::memcmp(img.data(), rec, d.recordLength) != 0) {
            std::fprintf(err, "tallivora: %s: record %lld does not read back the same\n",
                         d.dataName, static_cast<long long>(loaded[i]));
            fault = "";
            return false;
        }
        return true;
    });
    if (!fault && n != loaded.size()) fault = "records missing";
    if (fault && *fault)
        std::fprintf(err, "tallivora: %s: the copy does not read back as the original (%s)\n",
                     d.dataName, fault);
    if (fault) return false;
    if (store::keyCount(f) != db.keyCount(f)) {
        std::fprintf(err, "tallivora: %s: the record counts differ\n", d.dataName);
        return false;
    }
    return true;
}

std::string counted(const std::int32_t (&n)[kFileCount]) {
    std::string s;
    for (int i = 0; i < kFileCount; ++i)
        s += (i ? ", " : "") + std::to_string(n[i]) + " " + kWhat[i];
    return s;
}

}  // namespace

int copyToDatabase(const std::string& url, std::FILE* out, std::FILE* err) {
    int status = 0;
    auto db = reach(url, err, status);
    if (!db) return status;
    try {
        std::int32_t n[kFileCount] = {};
        for (int i = 0; i < kFileCount; ++i) {
            const auto f = static_cast<FileId>(i);
            store::open(f);
            if (store::errCode() != 0) {
                std::fprintf(err, "tallivora: cannot open %s: %s\n", fileDesc(f).dataName,
                             store::errText().c_str());
                return kExitFailed;
            }
            if (db->keyCount(f) != 0) {
                std::fprintf(err,
                             "tallivora: the database's %s holds records: --copy-to only writes "
                             "into an empty database\n",
                             db->fileName(f).c_str());
                return kExitUsage;
            }
        }
        // One transaction: the copy is all there when it commits, and none of it before.
        db->beginBatch(FileId::QTP);
        std::vector<std::int32_t> loaded[kFileCount];  // the folder's record numbers, in order
        for (int i = 0; i < kFileCount; ++i) {
            const auto f = static_cast<FileId>(i);
            store::setRecords(f);
            // In bulk (COPY), in record-number order.
            n[i] = static_cast<std::int32_t>(db->addAll(f, [f, &l = loaded[i]](std::uint8_t* img) {
                store::next(f);
                if (store::errCode() != 0) return false;
                l.push_back(store::pointer(f));
                encodeBuffer(f, img);
                return true;
            }));
        }
        for (int i = 0; i < kFileCount; ++i)
            if (!sameAsLoaded(*db, static_cast<FileId>(i), loaded[i], err)) {
                db->abortBatch(FileId::QTP);
                std::fputs("tallivora: nothing copied\n", err);
                return kExitFailed;
            }
        if (db->commitBatch(FileId::QTP) != 0) {
            std::fputs("tallivora: the database did not take the copy; nothing copied\n", err);
            return kExitFailed;
        }
        store::closeAll();
        std::fprintf(out, "copied to the database and read back: %s\n", counted(n).c_str());
        return kExitOk;
    } catch (const store::BackendFault& e) {
        // The transaction dies with the connection: nothing of the copy is kept.
        std::fprintf(err, "tallivora: %s: %s; nothing copied\n", e.where.c_str(), e.cause.c_str());
        return kExitFailed;
    }
}

int copyFromDatabase(const std::string& url, std::FILE* out, std::FILE* err) {
    // Only into a folder without data files: nothing of the folder is ever written over.
    for (int i = 0; i < kFileCount; ++i)
        for (const std::string& name : store::fileNames(static_cast<FileId>(i))) {
            struct stat st {};
            if (folder::statIn(store::directory(), name.c_str(), &st) == 0) {
                std::fprintf(err,
                             "tallivora: %s is already here: --copy-from only writes into a "
                             "folder without data files\n",
                             name.c_str());
                return kExitUsage;
            }
        }
    int status = 0;
    auto db = reach(url, err, status);
    if (!db) return status;
    // The files made so far, removed when the copy is not kept (or a signal ends it).
    std::vector<cleanup::Tracked> made;
    auto dropMade = [&] {
        store::closeAll();
        for (int i = 0; i < kFileCount; ++i)
            for (const std::string& name : store::fileNames(static_cast<FileId>(i)))
                folder::unlinkIn(store::directory(), name.c_str());
        made.clear();
    };
    try {
        std::int32_t n[kFileCount] = {};
        const bool sync = store::syncOn();
        store::setSync(false);  // forced to the disk once, at the end
        db->beginSnapshot();    // every table as of one moment
        for (int i = 0; i < kFileCount; ++i) {
            const auto f = static_cast<FileId>(i);
            for (const std::string& name : store::fileNames(f))
                made.emplace_back(store::directory() + "/" + name);
            store::create(f);
            if (store::errCode() != 0) {
                std::fprintf(err, "tallivora: cannot create %s: %s\n", fileDesc(f).dataName,
                             store::errText().c_str());
                dropMade();
                return kExitFailed;
            }
            // The table as one stream in key order.
            bool written = true;
            db->readAll(f, true, [&](std::int32_t, const std::uint8_t* rec) {
                decodeBuffer(f, rec);
                store::add(f);
                if (store::errCode() != 0) return written = false;
                ++n[i];
                return true;
            });
            if (!written) {
                std::fprintf(err, "tallivora: cannot write %s: %s; nothing copied\n",
                             fileDesc(f).dataName, store::errText().c_str());
                dropMade();
                return kExitFailed;
            }
        }
        for (int i = 0; i < kFileCount; ++i)
            if (!sameRecords(*db, static_cast<FileId>(i), err)) {
                std::fputs("tallivora: nothing copied\n", err);
                dropMade();
                return kExitFailed;
            }
        db->endSnapshot();
        store::setSync(sync);
        store::closeAll();  // written back, and forced to the disk when syncing
        made.clear();       // kept
        std::fprintf(out, "copied from the database and read back: %s\n", counted(n).c_str());
        return kExitOk;
    } catch (const store::BackendFault& e) {
        std::fprintf(err, "tallivora: %s: %s; nothing copied\n", e.where.c_str(), e.cause.c_str());
        dropMade();
        return kExitFailed;
    }
}

}  // namespace tv
