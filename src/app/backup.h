// A copy of the data that can be trusted (tallivora --backup [FILE]) and putting it back
// (tallivora --restore ARCHIVE).
//
// A backup is one tar archive compressed with zstd.  Its first entry, MANIFEST.sha256, lists
// every file with its size and SHA-256 sum in the form sha256sum -c reads:
//     # tallivora backup 1
//     # QTPROD.DAT 123456            (a file's size, before its sum)
//     <64 hexadecimal digits>  QTPROD.DAT
// and the data, key and journal files of the five record files follow, as they stand after a
// checkpoint, each once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace tv {

// What a backup did, for the caller to tell the user and for the benchmark.
struct BackupReport {
    std::string file;          // the archive written
    int files = 0;             // data, key and journal files in it
    std::int64_t bytes = 0;    // their sizes together
    double writeSeconds = 0;   // the checkpoint, the sums and the archive written
    double verifySeconds = 0;  // the archive read back, its files checked
};

// The default name of a backup taken at `t` (local time), in the current folder.
std::string defaultBackupName(std::time_t t);

// Copies the data files of `dataDir` into the archive `file` (empty: defaultBackupName of now).
// Takes the data-folder lock if the run does not hold it yet: a folder another program holds
// is refused (exit status 3) before anything is read or written.  The files are checkpointed
// first; the archive is written under a temporary name made new beside `file`, read back and
// its files checked in a temporary folder as --check checks them, and only then given its
// name, which is never overwritten.  On any failure one line goes to `err`, nothing is left
// behind and the status is 1.  `progress`, when given, is where it shows how far it has come,
// in MiB of the files passed through (platform/base/progress.h: only when it is a terminal).
int backupData(const std::string& dataDir, const std::string& file, std::FILE* err,
               BackupReport* report = nullptr, std::FILE* progress = nullptr);

// Restores the archive `archive` into `dataDir`, which must hold none of the program's files
// (its lock and error log aside).  Takes the lock as backupData does.  Every entry is checked
// before it is written (a plain file with one of the program's names, of the size its
// manifest gives), every file against its sum, and the files are checked as --check checks
// them before the restore succeeds.  On any failure one line goes to `err`, nothing is left
// behind and the status is 1 (2 when no archive is named).  `progress` as for backupData.
int restoreData(const std::string& archive, const std::string& dataDir, std::FILE* err,
                std::FILE* progress = nullptr);

}  // namespace tv
