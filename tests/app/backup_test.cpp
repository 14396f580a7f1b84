// Backup and restore: a round trip gives the same bytes, every hostile archive is refused with
// its reason and leaves nothing behind, and an archive's name is never overwritten.
#include "app/backup.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <vector>

#include "backup_fixture.h"
#include "platform/archive/archive.h"
#include "platform/cleanup.h"

namespace tv::testing {
namespace {

// What a test's call said on its error stream.
struct Said {
    int status = -1;
    std::string err;
};

// Runs `call` with a temporary file as its error stream, then reads the file back, so a test can
// check the return value and the text together. The file has no name to clean up and goes when it
// is closed.
template <class F>
Said capture(F&& call) {
    std::FILE* err = std::tmpfile();
    Said s;
    s.status = call(err);
    // The stream stands at its end after the call's writing; without this the loop below would
    // read nothing.
    std::rewind(err);
    // A line longer than the buffer comes in several reads, which the loop joins again, so `err`
    // holds the text as it was written.
    char line[4096];
    while (std::fgets(line, sizeof line, err)) s.err += line;
    std::fclose(err);
    return s;
}

// The SHA-256 of `bytes` in hex, the form `manifest` writes and `dataFiles` compares.
std::string sum(const std::string& bytes) {
    archive::Sha256 sha;
    sha.update(bytes.data(), bytes.size());
    return sha.hex();
}

// One entry of a hand-made archive.
struct Piece {
    std::string name;
    // A regular file's contents. For a symbolic or hard link it is the link's target instead, and
    // for other types it is not used.
    std::string bytes;
    unsigned type = AE_IFREG;  // or AE_IFLNK, AE_IFCHR, ...; 0: a hard link to bytes' name
};

// Writes a tar.zst holding `pieces` in order, the archive's bytes cut to `keep` when given.
void writeArchive(const std::string& path, const std::vector<Piece>& pieces,
                  std::size_t keep = std::string::npos) {
    // Goes to libarchive directly, so that a test can make entries such as links, devices and
    // paths outside the folder. The ASSERT_ macros below return from this function only, which is
    // why it returns void and the caller carries on after a failure.
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_zstd(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const Piece& p : pieces) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, p.name.c_str());
        archive_entry_set_perm(e, 0644);
        if (p.type == 0) {
            // A hard link in a tar is a regular entry that names an earlier one. Its size is 0
            // because no data follows the header.
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_hardlink(e, p.bytes.c_str());
            archive_entry_set_size(e, 0);
        } else if (p.type == AE_IFLNK) {
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, p.bytes.c_str());
        } else {
            // Only a regular file announces a size and gets data below. A device must say 0, or
            // the archive would promise bytes that never come.
            archive_entry_set_filetype(e, p.type);
            archive_entry_set_size(
                e, p.type == AE_IFREG ? static_cast<la_int64_t>(p.bytes.size()) : 0);
        }
        ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
        if (p.type == AE_IFREG && !p.bytes.empty())
            archive_write_data(a, p.bytes.data(), p.bytes.size());
        archive_entry_free(e);
    }
    // Closing writes out what the compressor still holds, so the cut below is made to a complete
    // archive, not to one still growing.
    archive_write_close(a);
    archive_write_free(a);
    if (keep != std::string::npos) fs::resize_file(path, keep);
}

// A manifest of the given files, each with its size and sum (overridden when asked).
std::string manifest(const std::vector<Piece>& files, std::int64_t sizeOf0 = -1,
                     std::string sumOf0 = "") {
    // Each file takes two lines after this one. A five-byte file A gives "# A 5", then its 64 hex
    // digits, two spaces and "A". The files' order is kept.
    std::string m = "# tallivora backup 1\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Piece& f = files[i];
        // Only the first file can be given a false size or sum, which is enough to make one entry
        // disagree with the manifest. A negative `sizeOf0` or an empty `sumOf0` means the real
        // value.
        const std::int64_t size =
            i == 0 && sizeOf0 >= 0 ? sizeOf0 : static_cast<std::int64_t>(f.bytes.size());
        m += "# " + f.name + " " + std::to_string(size) + "\n";
        m += (i == 0 && !sumOf0.empty() ? sumOf0 : sum(f.bytes)) + "  " + f.name + "\n";
    }
    return m;
}

class Backup : public BackupFixture {
  protected:
    // The sums of the data files, by name.
    std::map<std::string, std::string> dataFiles(const std::string& dir) {
        std::map<std::string, std::string> files;
        // The lock file is left out: it belongs to a run, not to the data, and would make two
        // equal folders compare as different.
        for (const std::string& n : namesIn(dir))
            if (n != "TALLIVORA.LCK") files[n] = sum(slurp(fs::path(dir) / n));
        return files;
    }
    Said backup(const std::string& file) {
        return capture([&](std::FILE* err) { return backupData(data(), file, err); });
    }
    Said restore(const std::string& archive, const std::string& dir) {
        return capture([&](std::FILE* err) { return restoreData(archive, dir, err); });
    }
};

TEST_F(Backup, RestoredIntoAnEmptyFolderGivesTheSameBytesAndTheLastWrite) {
    fill(300);  // the last products are still in the journal: the backup checkpoints first
    const std::string file = at("copy.tar.zst");
    BackupReport report;
    const Said b = capture([&](std::FILE* err) { return backupData(data(), file, err, &report); });
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.err, "");
    EXPECT_EQ(report.files, 15);
    EXPECT_EQ(namesIn(at("tmp")), std::set<std::string>{});  // the check's folder is gone
    EXPECT_EQ(cleanup::tracked(), 0);
    // Taken after the backup, not before: its checkpoint moves records out of the journal, so sums
    // from before it need not match what was archived.
    const auto before = dataFiles(data());

    const Said r = restore(file, empty());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(cleanup::tracked(), 0);
    EXPECT_EQ(dataFiles(empty()), before);

    // From here the store reads the restored folder. Without the switch the checks below would
    // pass on the source's files and prove nothing about the restore.
    store::setDirectory(empty());
    for (int i = 0; i < kFileCount; ++i) {
        std::string out;
        EXPECT_EQ(store::checkFile(static_cast<FileId>(i), out), 0) << out;
    }
    // The key goes into the record buffer and `getByKey` fills in the rest from the file. Number
    // 299 is the last of the 300 products, so it shows that the newest write came through.
    QTP.NUMBER = "P100299";
    store::getByKey(FileId::QTP);
    EXPECT_EQ(store::errCode(), 0);
    // "Product 299" is 11 characters long; whatever follows it in the field is left out of the
    // comparison.
    EXPECT_EQ(std::string(QTP.DESC.view()).substr(0, 11), "Product 299");
}

TEST_F(Backup, NeverOverwritesAFileAndLeavesNothingWhenRefused) {
    fill(5);
    const std::string file = at("copy.tar.zst");
    // The unnamed stream is closed at the end of this statement, so the bytes are in the file
    // before the backup runs.
    std::ofstream(file) << "mine";
    const Said b = backup(file);
    EXPECT_EQ(b.status, 1);
    EXPECT_NE(b.err.find("is there already"), std::string::npos) << b.err;
    EXPECT_EQ(slurp(file), "mine");
    EXPECT_EQ(namesIn(top_), (std::set<std::string>{"copy.tar.zst", "data", "empty", "tmp"}));
}

TEST_F(Backup, DataThatFailsTheCheckGivesNoBackup) {
    fill(50);
    store::closeAll();
    {  // a byte of the last record changed: its sum still matches, its check does not
        // Opening for both input and output keeps the file's contents; output alone would empty
        // it. The inner block closes the stream, so the changed byte is written before the backup
        // reads the file.
        std::fstream f(fs::path(data()) / "QTPROD.DAT",
                       std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(-3, std::ios::end);
        f.put('\x7f');
    }
    const Said b = backup(at("copy.tar.zst"));
    EXPECT_EQ(b.status, 1);
    EXPECT_NE(b.err.find("does not check clean"), std::string::npos) << b.err;
    EXPECT_EQ(std::count(b.err.begin(), b.err.end(), '\n'), 1) << b.err;
    EXPECT_EQ(namesIn(top_), (std::set<std::string>{"data", "empty", "tmp"}));
    EXPECT_EQ(namesIn(at("tmp")), std::set<std::string>{});
    EXPECT_EQ(cleanup::tracked(), 0);
}

TEST_F(Backup, AFolderWithoutDataFilesIsRefused) {
    const Said b =
        capture([&](std::FILE* err) { return backupData(empty(), at("c.tar.zst"), err); });
    EXPECT_EQ(b.status, 1);
    EXPECT_NE(b.err.find("no data files"), std::string::npos) << b.err;
    EXPECT_FALSE(fs::exists(at("c.tar.zst")));
}

// A write that fails half-way (past the file-size limit: EFBIG): the backup's half-written
// archive, and the files a restore had written, go again.
TEST_F(Backup, AWriteThatFailsHalfWayLeavesNothing) {
    // Enough records for an archive well over the 8192-byte limit set below. The size assertion
    // guards this: with a smaller archive, nothing would fail half-way.
    fill(3000);
    const std::string file = at("copy.tar.zst");
    ASSERT_EQ(backup(file).status, 0);  // the checkpoint made: the next one writes nothing
    store::closeAll();
    ASSERT_GT(fs::file_size(file), 16384u);
    const auto before = namesIn(data());
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    small.rlim_cur = 8192;
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write return EFBIG, which the code under test must handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const Said b = backup(at("second.tar.zst"));
    const Said r = restore(file, empty());
    // The limit and the handler are put back before anything is checked, since the limit holds for
    // the whole process, the test's own output files included. No ASSERT_ stands between the two
    // runs and this line, so it is not skipped.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(b.status, 1);
    EXPECT_EQ(std::count(b.err.begin(), b.err.end(), '\n'), 1) << b.err;
    EXPECT_NE(b.err.find("no backup was written"), std::string::npos) << b.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("File too large; nothing was restored"), std::string::npos) << r.err;
    EXPECT_EQ(namesIn(top_), (std::set<std::string>{"copy.tar.zst", "data", "empty", "tmp"}));
    EXPECT_EQ(namesIn(at("tmp")), std::set<std::string>{});
    EXPECT_EQ(namesIn(data()), before);
    std::set<std::string> left = namesIn(empty());
    left.erase("TALLIVORA.LCK");
    EXPECT_EQ(left, std::set<std::string>{});
    EXPECT_EQ(cleanup::tracked(), 0);
}

// ---- Hostile archives ------------------------------------------------------------------------

struct Hostile {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    const char* says;  // part of the one line on the error stream
    // Builds the archive at `path` from a real set of files (`files`, in backup order).
    std::function<void(const std::string& path, const std::vector<Piece>& files)> make;
};

// Appends `more` to a copy of `pieces`. The order matters, as `writeArchive` keeps it: the
// manifest goes first in a proper archive, and one case puts it last on purpose.
std::vector<Piece> with(std::vector<Piece> pieces, const std::vector<Piece>& more) {
    pieces.insert(pieces.end(), more.begin(), more.end());
    return pieces;
}

const Hostile kHostile[] = {
    {"AbsolutePath", "/tmp/QTPROD.DAT, an absolute path",
     [](const std::string& p, const std::vector<Piece>& f) {
         // The manifest is right and the bytes are the real ones, so the entry's name is the only
         // thing to refuse.
         writeArchive(p, {{"MANIFEST.sha256", manifest(f)}, {"/tmp/QTPROD.DAT", f[0].bytes}});
     }},
    {"DotDot", "../QTPROD.DAT, a path outside the data folder",
     [](const std::string& p, const std::vector<Piece>& f) {
         writeArchive(p, {{"MANIFEST.sha256", manifest(f)}, {"../QTPROD.DAT", f[0].bytes}});
     }},
    {"Symlink", "QTPROD.DAT as a symbolic link, not a file",
     [](const std::string& p, const std::vector<Piece>& f) {
         writeArchive(p,
                      {{"MANIFEST.sha256", manifest(f)}, {"QTPROD.DAT", "/etc/passwd", AE_IFLNK}});
     }},
    {"HardLink", "QTPROD.K01 as a hard link, not a file",
     [](const std::string& p, const std::vector<Piece>& f) {
         // The real QTPROD.DAT goes in first, so the link has a target within the archive and is
         // refused for being a link, not for pointing nowhere.
         writeArchive(p, {{"MANIFEST.sha256", manifest(f)}, f[0], {"QTPROD.K01", "QTPROD.DAT", 0}});
     }},
    {"Device", "QTPROD.DAT as a device, not a file",
     [](const std::string& p, const std::vector<Piece>& f) {
         writeArchive(p, {{"MANIFEST.sha256", manifest(f)}, {"QTPROD.DAT", "", AE_IFCHR}});
     }},
    {"UnknownName", "NOTES.TXT, not a file of tallivora's",
     [](const std::string& p, const std::vector<Piece>& f) {
         // The stray file comes straight after the manifest, which does not list it; all the real
         // files follow.
         writeArchive(p, with({{"MANIFEST.sha256", manifest(f)}, {"NOTES.TXT", "hello"}}, f));
     }},
    {"WrongSum", "QTPROD.DAT, which does not match its sum in the manifest",
     [](const std::string& p, const std::vector<Piece>& f) {
         // The sum has the right length for SHA-256 but is not that of the bytes, and -1 keeps the
         // real size, so only the comparison of sums can fail.
         writeArchive(p, with({{"MANIFEST.sha256", manifest(f, -1, std::string(64, '0'))}}, f));
     }},
    {"LargerThanTheManifestSays", "bytes, its manifest says",
     [](const std::string& p, const std::vector<Piece>& f) {
         // The manifest gives one byte less than the entry holds: a file of 1000 bytes is listed
         // as 999.
         writeArchive(p, with({{"MANIFEST.sha256",
                                manifest(f, static_cast<std::int64_t>(f[0].bytes.size()) - 1)}},
                              f));
     }},
    {"Truncated", "is damaged or cut short",
     [](const std::string& p, const std::vector<Piece>& f) {
         writeArchive(p, with({{"MANIFEST.sha256", manifest(f)}}, f));
         // The first call writes the archive whole to learn its length; this one writes it again
         // and cuts it to half. The length is read before the call opens the file anew, as
         // arguments are evaluated first.
         writeArchive(p, with({{"MANIFEST.sha256", manifest(f)}}, f), fs::file_size(p) / 2);
     }},
    {"AListedFileMissing", "lacks QTPROD.JNL, which its manifest lists",
     [](const std::string& p, const std::vector<Piece>& f) {
         writeArchive(p, {{"MANIFEST.sha256", manifest(f)}, f[0], f[1]});
     }},
    {"NoManifestFirst", "is not a tallivora backup",
     [](const std::string& p, const std::vector<Piece>& f) {
         // The same entries as in a good archive, with the manifest moved to the end, so the order
         // alone is wrong.
         writeArchive(p, with(f, {{"MANIFEST.sha256", manifest(f)}}));
     }},
    {"NotAnArchive", "is damaged or cut short",
     [](const std::string& p, const std::vector<Piece>&) { std::ofstream(p) << "QTPROD.DAT\n"; }},
    {"SumsRightButTheFileDamaged", "QTPROD.DAT in ",
     [](const std::string& p, const std::vector<Piece>& f) {
         std::vector<Piece> bad = f;
         // XOR with a value other than 0 changes any byte, for example 0x00 to 0x55. The manifest
         // is then made from the changed bytes, so size and sum agree and only a check of the
         // file's own contents can find the damage.
         bad[0].bytes[bad[0].bytes.size() - 3] ^= 0x55;
         writeArchive(p, with({{"MANIFEST.sha256", manifest(bad)}}, bad));
     }},
};

class HostileArchive : public Backup, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileArchive, IsRefusedWithItsReasonAndLeavesNothing) {
    fill(40);
    // Closed first, so that the bytes read below are those on disk and the store has no files open
    // while they are copied.
    store::closeAll();
    std::vector<Piece> files;
    for (const std::string& n : store::fileNames(FileId::QTP))
        files.push_back({n, slurp(fs::path(data()) / n)});
    const std::string path = at("hostile.tar.zst");
    GetParam().make(path, files);
    const auto before = namesIn(empty());
    const Said r = restore(path, empty());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // line begins with the program's name.
    EXPECT_EQ(r.err.rfind("tallivora: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    std::set<std::string> left = namesIn(empty());
    left.erase("TALLIVORA.LCK");  // this run's lock, if it took the folder's
    EXPECT_EQ(left, before);
    EXPECT_EQ(cleanup::tracked(), 0);
    EXPECT_FALSE(fs::exists(fs::path(top_) / "tmp" / "QTPROD.DAT"));
}

// Makes one test for each row of the table, named after the row, so a failure shows which archive
// was let through or refused with another reason.
INSTANTIATE_TEST_SUITE_P(Table, HostileArchive, ::testing::ValuesIn(kHostile),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(Backup, RestoreRefusesAFolderThatHoldsData) {
    fill(10);
    const std::string file = at("copy.tar.zst");
    ASSERT_EQ(backup(file).status, 0);
    // One file under a data file's name is enough for the refusal. Its single byte is checked
    // again below, to show that the restore did not touch it.
    std::ofstream(fs::path(empty()) / "QTCUST.K01") << "x";
    const Said r = restore(file, empty());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("holds QTCUST.K01 already"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(fs::path(empty()) / "QTCUST.K01"), "x");
    std::set<std::string> left = namesIn(empty());
    left.erase("TALLIVORA.LCK");
    EXPECT_EQ(left, std::set<std::string>{"QTCUST.K01"});

    // Status 2 marks wrong usage, apart from the 1 of a restore that was refused or failed.
    const Said usage = restore("", empty());
    EXPECT_EQ(usage.status, 2);
    // Restores into another folder than the one above, which still holds QTCUST.K01, so that the
    // archive that cannot be opened is the only reason to fail.
    const Said missing = restore(at("no-such.tar.zst"), at("tmp"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace tv::testing
