// How the engine reports a failure that is not among an operation's listed errors.
#pragma once

namespace tv::store {

// The error codes the keyed files give (errText names them); the others come from the OS.
namespace err {
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kNoMemory = 8;
constexpr int kWriteFault = 29;
constexpr int kReadFault = 30;
constexpr int kGeneralFailure = 31;
constexpr int kNoRecord = 33;  // no record to read or to write: past an end, none current
constexpr int kNotFound = 35;
constexpr int kBadKeyFile = 38;
constexpr int kDiskFull = 39;
constexpr int kDuplicateKey = 40;
constexpr int kBadDataFile = 41;
constexpr int kNoKeyFile = 46;  // the key file is missing: it must be rebuilt
constexpr int kBadLayout = 47;  // the file was written under another record layout
constexpr int kTooLarge = 49;
}  // namespace err

}  // namespace tv::store

namespace tv::store::detail {

// Thrown inside the engine for failures that are not among an operation's listed errors
// (a damaged file, an I/O error); the service turns it into the fatal path.
struct Failure {
    int code;
    int osErrno;
    bool keyFile;  // the failure concerns the key file rather than the data file
};

[[noreturn]] inline void fail(int code, int osErrno = 0, bool keyFile = false) {
    throw Failure{code, osErrno, keyFile};
}
[[noreturn]] inline void badKey() {
    fail(err::kBadKeyFile, 0, true);
}
[[noreturn]] inline void badData() {
    fail(err::kBadDataFile);
}

}  // namespace tv::store::detail
