// The engine's file operations: reads and writes that retry and turn OS errors into codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tv::store::detail {

// The code of an OS error met while reading or writing, and while opening.
int ioCode(int e, bool writing);
int openCode(int e);
// Reads up to n bytes; returns the count read (less only at the end of the file).
std::size_t readAt(int fd, void* buf, std::size_t n, std::uint64_t off, bool keyFile);
void writeAt(int fd, const void* buf, std::size_t n, std::uint64_t off, bool keyFile);
void syncFd(int fd, bool keyFile);
std::uint64_t fileSize(int fd, bool keyFile);
void syncDir(const std::string& dir);
void closeFd(int& fd);

}  // namespace tv::store::detail
