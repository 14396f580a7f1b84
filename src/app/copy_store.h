// Moving the records between the data folder and a database: tallivora --copy-to URL writes
// the folder's five files into an empty database, --copy-from URL the database's five tables
// into a folder without data files.  Each copy is read back and compared with what it was made
// from, record image by record image in key order, before it is kept; otherwise nothing of it
// is left (the database's transaction is rolled back, the files made are removed).
#pragma once

#include <cstdio>
#include <string>

namespace tv {

// 0 with one line on `out` naming what was copied; 2 (one line on `err`) for a URL that cannot
// be read or holds a password, or a target that is not empty; 6 when the database cannot be
// reached or is not tallivora's; 1 when a file cannot be read or written, a copy does not read
// back the same, or the server fails on the way.  Nothing is written but on 0.
int copyToDatabase(const std::string& url, std::FILE* out, std::FILE* err);
int copyFromDatabase(const std::string& url, std::FILE* out, std::FILE* err);

}  // namespace tv
