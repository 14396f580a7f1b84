// How the engine reports a failure that is not among an operation's listed errors.
#pragma once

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
    fail(38, 0, true);
}
[[noreturn]] inline void badData() {
    fail(41);
}

}  // namespace tv::store::detail
