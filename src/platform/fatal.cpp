/*
 * Turns an unhandled file failure into report lines, appends them to the error log, hands the
 * report to the reporter and ends the process. The wording comes from fatalLines alone: the log
 * and the default reporter both use it, so the two agree. The reporter and the log directory are
 * process-wide settings that hold until set again.
 */
#include "platform/fatal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/exit.h"
#include "platform/folder/folder.h"

namespace tv {

namespace {

void defaultReporter(const FatalReport& r) {
    for (const std::string& line : fatalLines(r)) std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Built at first use, so a setter called while another file's statics are being set up finds it
// ready.
std::function<void(const FatalReport&)>& reporter() {
    static std::function<void(const FatalReport&)> f = defaultReporter;
    return f;
}

std::string& logDirectory() {
    static std::string dir = ".";
    return dir;
}

}  // namespace

std::vector<std::string> fatalLines(const FatalReport& r) {
    std::vector<std::string> lines;
    lines.emplace_back("Program Halt");
    lines.push_back(r.operation + " " + r.fileName);
    char buf[256];
    // A message too long for the buffer is cut, the whole line keeping at most 255 characters.
    std::snprintf(buf, sizeof buf, "ERROR CODE:%d %s", r.code, r.codeText.c_str());
    lines.emplace_back(buf);
    std::snprintf(buf, sizeof buf, "DOS ERROR :%d %s", r.osErrno, r.osText.c_str());
    lines.emplace_back(buf);
    if (r.code == 46 || r.code == 38)
        lines.emplace_back("Run \"tallivora --rebuild\" to rebuild the key files");
    if (r.appliedAtNextStart)
        lines.emplace_back("The change is saved and will be applied at the next start");
    lines.emplace_back("Press any key to continue");
    return lines;
}

void setFatalReporter(std::function<void(const FatalReport&)> f) {
    reporter() = f ? std::move(f) : defaultReporter;
}

void setFatalLogDirectory(const std::string& dir) {
    logDirectory() = dir.empty() ? "." : dir;
}

std::string fatalLogPath() {
    return logDirectory() + "/" + kFatalLogName;
}

void fatalFailure(const FatalReport& r) {
    // Logging comes before the reporter, which may throw; when the log cannot be opened the report
    // is still shown.
    const int fd =
        folder::openIn(logDirectory(), kFatalLogName, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd >= 0) {
        std::string text;
        for (const std::string& line : fatalLines(r)) text += line + "\n";
        text += "\n";
        // The log is a help after the fact: a write that fails is not reported again.
        for (std::size_t done = 0; done < text.size();) {
            // A write may take only part: with 120 of 300 bytes taken, the next starts at offset
            // 120 for 180.
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    reporter()(r);
    endProgram(kExitFatal);
}

}  // namespace tv
