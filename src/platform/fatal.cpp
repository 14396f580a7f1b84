#include "platform/fatal.h"

#include <cstdio>
#include <utility>

#include "platform/exit.h"

namespace tv {

namespace {

void defaultReporter(const FatalReport& r) {
    for (const std::string& line : fatalLines(r)) std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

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
    std::snprintf(buf, sizeof buf, "ERROR CODE:%d %s", r.code, r.codeText.c_str());
    lines.emplace_back(buf);
    std::snprintf(buf, sizeof buf, "DOS ERROR :%d %s", r.osErrno, r.osText.c_str());
    lines.emplace_back(buf);
    if (r.code == 46 || r.code == 38)
        lines.emplace_back("Run \"tallivora --rebuild\" to rebuild the key files");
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
    return logDirectory() + "/TALLIVORA.ERR";
}

void fatalFailure(const FatalReport& r) {
    if (std::FILE* f = std::fopen(fatalLogPath().c_str(), "a")) {
        for (const std::string& line : fatalLines(r)) std::fprintf(f, "%s\n", line.c_str());
        std::fprintf(f, "\n");
        std::fclose(f);
    }
    reporter()(r);
    endProgram(kExitFatal);
}

}  // namespace tv
