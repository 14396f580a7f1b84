// One program at a time on a data directory: an exclusive advisory lock on a lock file in the
// directory, taken before any data file is opened and held until the process ends (the kernel
// drops it however the process ends, so a crash never leaves a stale lock).  The holder writes
// its process id into the file so that a refused start can name it.
//
// A lock file is only as good as its name: after taking the lock a start checks that the name
// is still the file it locked, and tries again when not.  So the lock file may be removed by
// its holder (release) without ever letting two programs hold one directory.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tv::datalock {

inline constexpr const char* kFileName = "TALLIVORA.LCK";

// Exit statuses of a start that did not get the lock.
inline constexpr int kInUse = 3;       // another program holds the directory
inline constexpr int kLockFailed = 4;  // the lock could not be taken at all

enum class Outcome { Held, InUse, Failed };

struct Result {
    Outcome outcome = Outcome::Failed;
    long holder = 0;    // InUse: the holder's process id, 0 when it cannot be known
    std::string error;  // Failed: what went wrong
};

// Takes the lock of `directory` for the rest of the process, or until release.  Nothing is
// written unless the lock is held.  Taking it again once held is a no-op.
Result take(const std::string& directory);

// Lets the lock go, as the end of the process would.  When this process made the lock file
// and none of `others` (names in the directory; the lock file's own is passed over) is there,
// the lock file is removed first, while still held and only when its name is still the file
// held: a run that leaves nothing else in the directory leaves no lock file either.  A no-op
// when the lock is not held.
void release(const std::vector<std::string>& others);

// Takes the lock and tells the user on `err` (one line) when it cannot.  Returns 0 when the
// program may go on, otherwise the exit status.  A failed lock call (a file system without
// working locks) is passed over with a warning when `startWithoutLock` is set; a directory in
// use by another program is always refused.
int takeOrRefuse(const std::string& directory, bool startWithoutLock, std::FILE* err);

namespace testing {
// Called by take between opening the lock file and locking it (null: nothing), where another
// program may remove or replace the file.
void setBeforeLock(std::function<void()> call);
}  // namespace testing

}  // namespace tv::datalock
