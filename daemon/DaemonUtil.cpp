/*
 * Wraps iconv for text conversion and bounds the device ID fed to the one-time password. GBToUTF8
 * and UTF8ToGB both go through Convert, which sizes the buffer and falls back to the input. Each
 * conversion opens and closes its own iconv descriptor, so calls share no state.
 */
#include "daemon/DaemonUtil.h"

#include <iconv.h>

#include <cstring>

#include "utils/otp/COTP.h"

int code_convert(const char* fromCharset, const char* toCharset, const char* in, size_t inLen, char* out,
                 size_t outLen) {
  if (fromCharset == nullptr || toCharset == nullptr || (in == nullptr && inLen > 0) || out == nullptr) return -1;
  // iconv_open takes the target set first, the reverse of this function's parameters.
  iconv_t cd = iconv_open(toCharset, fromCharset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
  char* inPtr = const_cast<char*>(in);  // iconv's interface is not const-correct
  size_t inLeft = inLen;
  char* outPtr = out;
  size_t outLeft = outLen;
  size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  // Flush any shift state so a stateful target ends complete.
  if (rc != static_cast<size_t>(-1)) rc = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  iconv_close(cd);
  // A positive count from iconv reports irreversible conversions and still counts as success.
  return rc == static_cast<size_t>(-1) ? -1 : 0;
}

namespace {

std::string Convert(const char* text, const char* from, const char* to) {
  if (text == nullptr) return std::string();
  const size_t len = std::strlen(text);
  // Two GBK characters of three UTF-8 bytes each turn 4 bytes into 6, within the 10 given here.
  std::string result(2 * len + 2, '\0');
  if (code_convert(from, to, text, len, &result[0], result.size()) != 0) return std::string(text, len);
  return result;
}

}  // namespace

std::string GBToUTF8(const char* text) { return Convert(text, "gbk", "utf-8"); }

std::string UTF8ToGB(const char* text) { return Convert(text, "utf-8", "gbk"); }

std::string generateDeviceOTP(int digits, const std::string& deviceId) {
  // Exactly 64 bytes still pass.
  if (deviceId.size() > kMaxOtpDeviceId) return std::string();
  return COTP::generateOTP(digits, deviceId);
}
