// tallivora --demo: a small, believable data set in a directory that holds no data files yet,
// so that every screen and report has something to show.
#pragma once

#include <cstdio>
#include <string>

namespace tv {

// Writes the five data files in the store's directory: two companies with letterheads, twelve
// customers (five marked for labels), thirty products and three quotes (one of 45 items, two
// printed pages).  When any data, key or journal file of the five (or one's leftover under its
// ".NEW" name) is already there, it says so in one line on `err`, changes nothing and returns 2;
// 1 with the cause on `err` when a file cannot be created or a record added, and then it
// removes every file it made; 0 when the set was written (a summary on `out`).
int writeDemoData(std::FILE* out, std::FILE* err);

}  // namespace tv
