// The daemon's own utility functions beside the utility classes it shares
// with libuafcore: a character-set converter, the GBK <-> UTF-8 text
// conversions and the one-time password over the stored device ID.
#pragma once

#include <cstddef>
#include <string>

// Converts inLen bytes from one character set to another (iconv names) into
// out, which holds outLen bytes. 0 when all input was converted; -1 when no
// converter exists or the conversion failed (invalid or incomplete input,
// output full).
int code_convert(const char* fromCharset, const char* toCharset, const char* in, size_t inLen, char* out,
                 size_t outLen);

// The zero-terminated text converted from "gbk" to "utf-8" (and back): a
// result of 2 * L + 2 bytes, the converted bytes followed by zero bytes.
// On failure a copy of the input text, unchanged.
std::string GBToUTF8(const char* text);
std::string UTF8ToGB(const char* text);

// Longest device ID the one-time-password flow stores.
constexpr size_t kMaxOtpDeviceId = 64;

// The one-time password of the given digit count over the shared key and a
// device ID; the daemon's COTP::generateOTP(int) passes the session's stored
// ID. "" for an ID longer than kMaxOtpDeviceId or a digit count outside 0..8.
std::string generateDeviceOTP(int digits, const std::string& deviceId);
