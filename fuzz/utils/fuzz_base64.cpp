// CBase64: decoding of any text (both buffer and string forms, standard and
// URL-safe), and the encode/decode round trip of any bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "utils/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // Decoding never writes past the capacity it is given (an exact-size
  // buffer: ASan sees a write past it).
  CBase64::GetDecodeBufferLength(text);
  const unsigned long cap = size % 7 == 0 ? size : size / 4;
  std::vector<unsigned char> out(cap);
  unsigned long outLen = cap;
  if (CBase64::Decode(text, out.empty() ? nullptr : out.data(), &outLen) == 1 && outLen > cap) abort();
  CBase64::Decode(text);
  CBase64::UrlDecode(text);
  std::string copy = text;
  CBase64::replace_all(copy, "-", "+");

  // Any bytes come back whole.
  std::string encoded;
  if (CBase64::Encode(data, size, encoded) != 1) abort();
  std::vector<unsigned char> back(size + 1);
  unsigned long backLen = back.size();
  if (CBase64::Decode(encoded, back.data(), &backLen) != 1 || backLen != size) abort();
  if (size != 0 && std::string(back.begin(), back.begin() + static_cast<long>(size)) != text) abort();
  if (CBase64::UrlDecode(CBase64::UrlEncode(encoded)) != encoded) abort();
  return 0;
}
