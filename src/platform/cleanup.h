// Files a run has made and not yet put in place: a print job's temporary and ".part" files,
// the ".NEW" parts of a rebuild, a print queue's spooled copy.  Whatever ends the run first -
// the shutdown routine, or a termination signal in a mode without a screen - removes them, so
// nothing half-made is left behind looking like a finished file.
//
// The list is kept so that a signal handler can walk it: fixed slots, no allocation, and
// unlink is the only call made on them.  Only the program's own thread changes the list.
#pragma once

#include <string>

namespace tv::cleanup {

// The most files tracked at one time.
inline constexpr int kSlots = 32;

// Tracks `path` (absolute, or relative to the working directory, which the program never
// changes).  Returns a handle for untrack, or 0 when the path is too long or every slot is
// taken (the file is then simply not removed on a signal).
int track(const std::string& path);
// The owner put the file in place or removed it itself.  A handle of 0 is ignored.
void untrack(int handle);
// Removes every tracked file and forgets it; a tracked folder goes last, when it is empty by
// then.  Async-signal-safe.
void removeAll();
// The number of files tracked now (for tests).
int tracked();

// For the modes without a terminal (--print, --demo, --check, --rebuild): SIGTERM, SIGHUP and
// SIGINT remove the tracked files and then end the process as the signal would (a shell sees
// 128 plus its number).  The interactive program takes those signals in its own loop instead.
void installSignalHandlers();

// Holds a tracked file for the life of a scope: tracks on construction, untracks on
// destruction or release().
class Tracked {
  public:
    Tracked() = default;
    explicit Tracked(const std::string& path) : handle_(track(path)) {}
    ~Tracked() { untrack(handle_); }
    Tracked(Tracked&& o) noexcept : handle_(o.handle_) { o.handle_ = 0; }
    Tracked& operator=(Tracked&& o) noexcept {
        if (this != &o) {
            untrack(handle_);
            handle_ = o.handle_;
            o.handle_ = 0;
        }
        return *this;
    }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
    void release() {
        untrack(handle_);
        handle_ = 0;
    }

  private:
    int handle_ = 0;
};

}  // namespace tv::cleanup
