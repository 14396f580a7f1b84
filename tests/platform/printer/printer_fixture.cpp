/*
 * Gives the printer tests their scratch folders, sample report pages and a way to read PDFs back
 * as text. PDF questions go through child processes: the output of pdfinfo or pdftotext is
 * captured whole, then parsed line by line. Reading a page's lines first takes its size, from that
 * a pitch, and from both a left margin measured on a probe page, so that column 1 of the form is
 * column 0 of the returned strings.
 */
#include "printer_fixture.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tv::printer::test {

TempDir::TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "tvprint-XXXXXX").string();
    if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    path = t;
}

TempDir::~TempDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets callers rely on positions, such as a run's .pdf
    // coming just before its .txt.
    std::sort(names.begin(), names.end());
    return names;
}

std::string run(const std::vector<std::string>& argv, int* status, bool withStderr,
                const std::string& cwd) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (withStderr) posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    std::string text;
    char buf[4096];
    // End of file comes only when no write end is open, so the parent's copy is closed first.
    // Reading to the end before waiting keeps a child with much output from blocking on a full
    // pipe.
    for (ssize_t n; rc == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int st = 0;
    if (rc == 0) ::waitpid(pid, &st, 0);
    // -1 means the program could not be started, 128 that it did not exit normally.
    if (status) *status = rc != 0 ? -1 : (WIFEXITED(st) ? WEXITSTATUS(st) : 128);
    return text;
}

std::string page(const std::vector<std::string>& lines, int linesPerPage) {
    std::string s;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // An empty line gets no CR: {"A", "", "B"} with 4 lines per page gives "A\n\n\rB\n\n".
        if (i > 0 && !lines[i].empty()) s += '\r';
        s += lines[i] + "\n";
    }
    for (int i = static_cast<int>(lines.size()); i < linesPerPage; ++i) s += "\n";
    return s;
}

PdfInfo pdfInfo(const std::string& path) {
    PdfInfo info;
    std::istringstream in(run({"pdfinfo", path}));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Pages:", 0) == 0) info.pages = std::stoi(line.substr(6));
        if (line.rfind("Page size:", 0) == 0)
            std::sscanf(line.c_str(), "Page size: %lf x %lf", &info.width, &info.height);
    }
    return info;
}

namespace {

std::vector<std::string> pdftotextLines(const std::string& path, int page, double pitch) {
    const std::string p = std::to_string(page);
    std::ostringstream fixed;
    fixed << pitch;
    std::istringstream in(
        run({"pdftotext", "-layout", "-fixed", fixed.str(), "-f", p, "-l", p, path, "-"}));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // pdftotext ends a page with a form feed, which getline leaves in the last line; without
        // this, that line would not count as empty below.
        if (!line.empty() && line.back() == '\f') line.pop_back();
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// The blank columns pdftotext puts left of a form's column 1 on this page: found from a page
// of the same size whose only character stands in column 1.
std::size_t marginColumns(const PdfInfo& info, int linesPerPage, double pitch) {
    TempDir dir;
    PdfPages pages(Paper{info.width, info.height}, linesPerPage);
    pages.feed("X\n");
    pages.finish();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // pdftotext opens it.
    std::ofstream(dir / "m.pdf", std::ios::binary) << pages.output();
    const std::vector<std::string> lines = pdftotextLines(dir / "m.pdf", 1, pitch);
    for (const std::string& l : lines)
        if (l.find('X') != std::string::npos) return l.find('X');
    return 0;
}

}  // namespace

std::vector<std::string> pdfLines(const std::string& path, int page, double pitch) {
    const PdfInfo info = pdfInfo(path);
    const int linesPerPage = info.width == 288 && info.height == 72 ? 6 : 66;
    if (pitch <= 0) pitch = pageLayout(Paper{info.width, info.height}, linesPerPage).pitch();
    const std::size_t margin = marginColumns(info, linesPerPage, pitch);
    std::vector<std::string> lines = pdftotextLines(path, page, pitch);
    for (std::string& l : lines) {
        // Only blanks are cut: with a margin of 3, text starting at column 2 loses 2 and text at
        // column 4 keeps one blank. An all-blank line gives npos, so the margin applies, limited
        // to the line's length.
        const std::size_t cut = std::min(l.find_first_not_of(' '), margin);
        l.erase(0, std::min(cut, l.size()));
    }
    return lines;
}

}  // namespace tv::printer::test
