// Helpers for the printer tests: a temporary folder, files read whole, commands' output, and
// report-like pages built as byte streams.
#pragma once

#include <string>
#include <vector>

#include "platform/printer/pdf.h"

namespace tv::printer::test {

// A fresh folder under the system's temporary one, removed with everything in it.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

std::string readFile(const std::string& path);
// Names in a folder, sorted.
std::vector<std::string> listDir(const std::string& dir);
// Runs a program (no shell) and gives back its standard output, with `withStderr` its error
// output too, in the folder `cwd` when given; `status` its exit status.
std::string run(const std::vector<std::string>& argv, int* status = nullptr,
                bool withStderr = false, const std::string& cwd = {});

// One form as a report sends it: `lines` lines of text, each CR, text, LF (no CR before the
// first), padded with empty lines to `linesPerPage`.
std::string page(const std::vector<std::string>& lines, int linesPerPage = 66);

// A PDF's page count and first page size in points, from pdfinfo.
struct PdfInfo {
    int pages = 0;
    double width = 0, height = 0;
};
PdfInfo pdfInfo(const std::string& path);
// `pdftotext -layout -fixed PITCH` of one page (1-based), its lines without the blank columns
// left of the form's column 1 and without trailing blanks.  Without a pitch: the page's own
// (7.2 points times its scale).
std::vector<std::string> pdfLines(const std::string& path, int page, double pitch = 0);

}  // namespace tv::printer::test
