// The daemon's logger: prints the message and "\r\n" to standard output and
// appends it to the same daily log file as libuafcore's WriteLog. Texts from
// outside go in as arguments ("%s"), never as the format.
#pragma once

#include <cstddef>
#include <string>

void uaf_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace uafhost {

// Size of the formatting buffer; a longer message is cut to one byte less.
constexpr size_t kLogBufferSize = 20480;

// The formatting step alone, for tests: the message as uaf_printf writes it.
std::string FormatLogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace uafhost
