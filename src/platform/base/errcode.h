// The process-wide error code (ERRCODE) and its messages (ERRTEXT).  The keyed-file operations
// leave theirs here, the report service a failed printer write's; every layer above may read
// it.  Codes 1 to 64 have a message; a code of the operating system beyond them is "UNKNOWN
// ERROR".
#pragma once

#include <string>

namespace tv {

// Inline: every keyed-file operation sets it, a pass over a file once a record.
inline int errorCodeValue = 0;
inline int errorCode() {
    return errorCodeValue;
}
inline void setErrorCode(int code) {
    errorCodeValue = code;
}
std::string errorText(int code);  // "" for 0, "UNKNOWN ERROR" below 0 and above 64

}  // namespace tv
