// tallivora --demo: a small, believable data set in a directory that holds no data files yet,
// so that every screen and report has something to show.
#pragma once

#include <cstdio>
#include <string>

namespace tv {

// The marker of a set being written: made (in the data directory) before the first data file,
// removed once the last record is on the disk.  A directory holding it holds no whole set.
extern const char* const kDemoMarker;

// Writes the five data files in the store's directory: two companies with letterheads, twelve
// customers (five marked for labels), thirty products and three quotes (one of 45 items, two
// printed pages).  The marker is made first and removed last, so a run that is killed leaves
// it behind.  When any data, key or journal file of the five (or one's leftover under its
// ".NEW" name) is already there without the marker, it says so in one line on `err`, changes
// nothing and returns 2.  With the marker, the files an unfinished run left are removed and
// the set is written again (one line on `out` says so).  1 with the cause on `err` when a file
// cannot be created or a record added, and then it removes every file it made and the marker;
// also 1 when the marker's name is taken by something other than a regular file.  0 when the
// set was written (a summary on `out`).
int writeDemoData(std::FILE* out, std::FILE* err);

// For --check: when the marker is in the store's directory, a line on `out` saying the
// demonstration set there is unfinished, and 1 (a fault); else 0.
int checkDemoMarker(std::FILE* out);

}  // namespace tv
