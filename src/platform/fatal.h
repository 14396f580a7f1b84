// The fatal-failure path of the file service: a failure that no procedure handles ends the
// program with a report in the error log, shown to the user by a replaceable reporter.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tv {

struct FatalReport {
    std::string operation;  // "ERROR IN OPEN", "ERROR FROM GET", ...
    std::string fileName;   // "QTPROD.DAT"
    int code = 0;           // the file service's error code
    std::string codeText;   // its message
    int osErrno = 0;        // the operating system's error number, 0 when none
    std::string osText;     // its message
    // The failed operation's change was already safe in the file's journal: the next open of
    // the file applies it.
    bool appliedAtNextStart = false;
};

// The report as the lines shown and logged: "Program Halt", the operation with the file name,
// "ERROR CODE:%d %s", "DOS ERROR :%d %s", a hint to rebuild the key files for codes 46 and 38,
// the line "The change is saved and will be applied at the next start" when it is, and
// "Press any key to continue".
std::vector<std::string> fatalLines(const FatalReport& r);

// Replaces the reporter (default: the lines written to standard error).  A reporter may also
// throw to abandon the failed operation instead of ending the program (tests and fuzzing do);
// the file service is left usable after closing its files.
void setFatalReporter(std::function<void(const FatalReport&)> reporter);

// The directory whose error log (TALLIVORA.ERR) receives the reports; default: the current one.
// The log is opened there as the data files are (platform/folder/folder.h): never through a
// symbolic link, and only when it is a regular file.
inline constexpr const char* kFatalLogName = "TALLIVORA.ERR";
void setFatalLogDirectory(const std::string& dir);
std::string fatalLogPath();

// Appends the report to the error log, calls the reporter, and ends the program (endProgram)
// with exit status 255.
[[noreturn]] void fatalFailure(const FatalReport& r);

}  // namespace tv
