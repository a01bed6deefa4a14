/*
 * Collects small stateless helpers for byte buffers, hexadecimal text and time. The hex converters
 * check the caller's buffer through CommUtil_CheckCapacity before they write, and return its
 * result at once when it sets done. On success they store the length last.
 */
#include "COSAPI/DeviceIo/CommUtility/CommUtilData.h"

#include <sys/time.h>

#include <cstring>
#include <ctime>

int CommUtil_IsLittleEndian() {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return 1;
#else
  return 0;
#endif
}

void CommUtil_ReverseData(uint8_t* data, uint64_t len) {
  // The length test also keeps len - 1 from wrapping round when len is 0.
  if (data == nullptr || len < 2) return;
  for (uint64_t i = 0, j = len - 1; i < j; ++i, --j) {
    const uint8_t t = data[i];
    data[i] = data[j];
    data[j] = t;
  }
}

CommUtilRet CommUtil_XorData(const uint8_t* a, uint64_t aLen, const uint8_t* b, uint64_t bLen,
                             uint8_t* out, uint64_t* outLen) {
  if (a == nullptr || b == nullptr || out == nullptr || outLen == nullptr) return COMMUTIL_RET_ARGUMENTBAD;
  if (aLen != bLen || *outLen < aLen) return COMMUTIL_RET_ARGUMENTBAD;
  // Each byte is read before its place is written, so out may be the same buffer as a or b.
  for (uint64_t i = 0; i < aLen; ++i) out[i] = a[i] ^ b[i];
  *outLen = aLen;
  return COMMUTIL_RET_OK;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

// Two digits make one byte, so "1aF0" gives 0x1A 0xF0. An odd number of digits is refused.
CommUtilRet CommUtil_String2Hex(const char* text, uint8_t* out, uint64_t* outLen) {
  if (text == nullptr || outLen == nullptr) return COMMUTIL_RET_ARGUMENTBAD;
  const size_t textLen = std::strlen(text);
  if (textLen == 0 || textLen % 2 != 0) return COMMUTIL_RET_ARGUMENTBAD;
  const uint64_t n = textLen / 2;
  bool done = false;
  const CommUtilRet fits = CommUtil_CheckCapacity(out, outLen, n, false, &done);  // hex keeps the length
  if (done) return fits;
  for (uint64_t i = 0; i < n; ++i) {
    const int hi = HexValue(text[2 * i]);
    const int lo = HexValue(text[2 * i + 1]);
    // Digits are checked as they are converted, so a bad one leaves the earlier bytes in out,
    // while *outLen is not updated.
    if (hi < 0 || lo < 0) return COMMUTIL_RET_ARGUMENTBAD;
    out[i] = static_cast<uint8_t>((hi << 4) | lo);
  }
  *outLen = n;
  return COMMUTIL_RET_OK;
}

CommUtilRet CommUtil_Hex2String(const uint8_t* data, uint64_t len, char* out, uint64_t* outLen,
                                int upperCase) {
  if (data == nullptr || outLen == nullptr || len == 0) return COMMUTIL_RET_ARGUMENTBAD;
  // Keeps len * 2 + 1 from overflowing.
  if (len > (UINT64_MAX - 1) / 2) return COMMUTIL_RET_ARGUMENTBAD;
  // Two digits a byte plus the NUL: 3 bytes need 7.
  const uint64_t need = len * 2 + 1;
  bool done = false;
  const CommUtilRet fits = CommUtil_CheckCapacity(out, outLen, need, false, &done);  // hex keeps the length
  if (done) return fits;
  static const char kUpper[] = "0123456789ABCDEF";
  static const char kLower[] = "0123456789abcdef";
  // Only the low byte of the flag counts, and it must be exactly 1 for upper case; 2 gives lower
  // case.
  const char* digits = (upperCase & 0xFF) == 1 ? kUpper : kLower;
  for (uint64_t i = 0; i < len; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 0x0F];
  }
  out[2 * len] = '\0';
  *outLen = need;
  return COMMUTIL_RET_OK;
}

// Removes every space, inner ones too, so " a b " becomes "ab"; tabs stay. The write position
// never passes the read position, which makes the in-place copy work.
CommUtilRet CommUtil_TrimString(char* text) {
  if (text == nullptr || text[0] == '\0') return COMMUTIL_RET_ARGUMENTBAD;
  char* w = text;
  for (const char* r = text; *r != '\0'; ++r) {
    if (*r != ' ') *w++ = *r;
  }
  *w = '\0';
  return COMMUTIL_RET_OK;
}

int CommUtil_Sleep(int32_t ms) {
  if (ms <= 0) return 0;
  timespec ts{};
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // When a signal interrupts the sleep, nanosleep stores the remaining time in ts, so the next
  // turn waits only for the rest.
  while (nanosleep(&ts, &ts) != 0) {
  }
  return 0;
}

// Milliseconds since the Unix epoch, taken from the wall clock, so setting the system time shifts
// the value.
uint64_t CommUtil_GetTickCount() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
}

// Tests its arguments only; p is never dereferenced.
CommUtilRet CommUtil_Inner_EntryStub(const void* p, int flag) {
  return (p != nullptr && flag != 0) ? COMMUTIL_RET_OK : COMMUTIL_RET_ARGUMENTBAD;
}

CommUtilRet CommUtil_Inner_ExitStub(const void* p, int flag) {
  return (p != nullptr && flag != 0) ? COMMUTIL_RET_OK : COMMUTIL_RET_ARGUMENTBAD;
}
