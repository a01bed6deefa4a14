// Internal: the clock and the secure random source of the utilities, and
// whole-buffer file writes.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

// Seconds since 1970. Tests may replace the source; nullptr restores time().
time_t UtilNow();
void UtilSetClockForTest(time_t (*clock)());

// Bytes from the kernel's CSPRNG (getrandom); false when it fails.
bool UtilSecureRandom(void* out, size_t len);

// Writes all bytes to the descriptor; false on any error.
bool UtilWriteAll(int fd, const char* data, size_t len);
// Replaces the file's content through a temporary file in the same
// directory and a rename, so readers never see a partial file; the new
// file keeps the old one's mode and owner. Where the directory takes no
// new file (or the owner cannot be kept) an existing file is rewritten in
// place. 0 done, else the errno value of the failure, which is logged.
int UtilReplaceFile(const std::string& path, const std::string& content);
