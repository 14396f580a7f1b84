/*
 * Turns a numeric error code into its message by indexing a fixed table. The function works only
 * on the code passed to it: it neither reads nor changes the process-wide value kept in errcode.h,
 * so a caller who wants the current message passes errorCode() itself.
 */
#include "platform/base/errcode.h"

namespace tv {

namespace {

// The position is the code, and the empty first entry keeps code 1 at index 1; code 35 thus reads
// "RECORD NOT FOUND". Inserting a line in the middle would renumber everything after it. Too many
// entries fail to compile, but too few would leave null pointers at the end, from which no string
// can be built. The trailing numbers are only comments and must be kept in step by hand.
const char* const kMessages[65] = {
    "",
    "INVALID FUNCTION",                // 1
    "FILE NOT FOUND",                  // 2
    "PATH NOT FOUND",                  // 3
    "TOO MANY OPEN FILES",             // 4
    "ACCESS DENIED",                   // 5
    "INVALID FILE HANDLE",             // 6
    "MEMORY DAMAGED",                  // 7
    "INSUFFICIENT MEMORY",             // 8
    "INVALID MEMORY BLOCK",            // 9
    "INVALID ENVIRONMENT",             // 10
    "INVALID FORMAT",                  // 11
    "INVALID ACCESS MODE",             // 12
    "INVALID DATA",                    // 13
    "INTERNAL ERROR",                  // 14
    "INVALID DRIVE",                   // 15
    "CANNOT REMOVE DIRECTORY",         // 16
    "NOT SAME DEVICE",                 // 17
    "NO MORE FILES",                   // 18
    "DISK WRITE PROTECTED",            // 19
    "UNKNOWN UNIT",                    // 20
    "DRIVE NOT READY",                 // 21
    "UNKNOWN COMMAND",                 // 22
    "DATA ERROR",                      // 23
    "BAD REQUEST LENGTH",              // 24
    "SEEK ERROR",                      // 25
    "UNKNOWN MEDIA TYPE",              // 26
    "SECTOR NOT FOUND",                // 27
    "OUT OF PAPER",                    // 28
    "WRITE FAULT",                     // 29
    "READ FAULT",                      // 30
    "GENERAL FAILURE",                 // 31
    "SHARING VIOLATION",               // 32
    "RECORD NOT AVAILABLE",            // 33
    "LOCK VIOLATION",                  // 34
    "RECORD NOT FOUND",                // 35
    "FILE NOT OPEN",                   // 36
    "FILE ALREADY OPEN",               // 37
    "INVALID KEY FILE",                // 38
    "DISK FULL",                       // 39
    "CREATES DUPLICATE KEY",           // 40
    "INVALID DATA FILE",               // 41
    "INVALID JOURNAL FILE",            // 42
    "RECORD TOO LONG",                 // 43
    "INVALID RECORD NUMBER",           // 44
    "NO SEQUENCE STARTED",             // 45
    "KEY FILE MUST BE REBUILT",        // 46
    "INVALID RECORD DECLARATION",      // 47
    "INVALID KEY DECLARATION",         // 48
    "FILE TOO LARGE",                  // 49
    "RECORD CHANGED BY ANOTHER USER",  // 50
    "INVALID PARAMETER",               // 51
    "FILE EXISTS",                     // 52
    "CANNOT MAKE DIRECTORY",           // 53
    "INVALID FILE NAME",               // 54
    "OPERATION INTERRUPTED",           // 55
    "DEVICE BUSY",                     // 56
    "BROKEN PIPE",                     // 57
    "TIMED OUT",                       // 58
    "INVALID SEEK",                    // 59
    "NO ROOM IN KEY",                  // 60
    "KEY TOO LONG",                    // 61
    "KEY TREE TOO DEEP",               // 62
    "FILE LOCKED",                     // 63
    "UNEXPECTED END OF FILE",          // 64
};

}  // namespace

std::string errorText(int code) {
    if (code == 0) return "";
    // Guards the index below, as codes outside the table can arrive here: -1 and 65 both stop at
    // this line, while 64 is the last to reach the table. The limit must move together with the
    // array size.
    if (code < 0 || code > 64) return "UNKNOWN ERROR";
    return kMessages[code];
}

}  // namespace tv
