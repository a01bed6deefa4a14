// Base64 (RFC 4648 alphabet, "=" padding) and its URL-safe rewrite.
// Characters outside the alphabet are skipped when decoding.
#pragma once

#include <string>

class CBase64 {
 public:
  // Buffer form: *outLen holds the capacity, which must be at least
  // 4 * ceil(len / 3) + 1 (a terminating zero is written); on success it
  // holds the text length. 1 done, 0 refused (nothing written).
  static int Encode(const unsigned char* data, unsigned long len, unsigned char* out, unsigned long* outLen);
  static int Encode(const unsigned char* data, unsigned long len, std::string& out);
  static std::string Encode(std::string text);

  // *outLen holds the capacity; 0 when a group does not fit (the groups
  // before it stay written, *outLen unchanged), 1 done.
  static int Decode(const std::string& text, unsigned char* out, unsigned long* outLen);
  // Decoded bytes up to the first zero byte.
  static std::string Decode(std::string text);
  static int GetDecodeBufferLength(std::string text);

  static std::string replace_all(std::string& text, const std::string& from, const std::string& to);
  static std::string UrlEncode(std::string text);
  static std::string UrlDecode(std::string text);
};
