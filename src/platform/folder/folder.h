// The data folder, held open: the files the program owns in it are opened, renamed and removed
// relative to that one directory handle, and never through a symbolic link, so nothing the
// program writes there can land on a file elsewhere.  The folder itself may be the user's own
// symbolic link: it is followed once, when the folder is opened.
//
// Calls return what the OS call returns (below 0 with errno set).  They are made from the
// program's own thread only.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace tv::folder {

// Makes `dir` the data folder (default: the current directory).  The folder held before is let
// go; `dir` is opened now, or at the first call that needs it when it cannot be opened yet.
void hold(const std::string& dir);
// The name given to hold.
const std::string& path();
// The held folder's handle (O_PATH), opened now if need be; -1 with errno set when the folder
// cannot be opened.
int fd();

// Opens `name` in `dir` (its last part only, no slash): through the held folder when `dir` is
// its name, else through `dir` opened for the call.  O_NOFOLLOW and O_CLOEXEC are added, and
// anything that is not a regular file is refused: a symbolic link with ELOOP, a directory with
// EISDIR, a FIFO, a device or a socket with ENXIO (and without waiting for a FIFO's writer).
int openIn(const std::string& dir, const char* name, int flags, mode_t mode);
// renameat and unlinkat in `dir`; neither follows a symbolic link at the names.
int renameIn(const std::string& dir, const char* from, const char* to);
int unlinkIn(const std::string& dir, const char* name);
// fstatat in `dir` without following a symbolic link at `name`.
int statIn(const std::string& dir, const char* name, struct stat* st);

}  // namespace tv::folder
