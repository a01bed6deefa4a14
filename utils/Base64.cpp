/*
 * Turns bytes into Base64 text and back, and rewrites that text for use in URLs. Both directions
 * rest on one alphabet: the encoder indexes it directly, while the decoder looks characters up in
 * a table built from it at compile time. The Encode forms share one length formula and one loop
 * and differ in who provides the output. The string form of Decode sizes a buffer and hands it to
 * the buffer form. The URL functions rewrite characters without coding anything, so UrlEncode
 * belongs after Encode and UrlDecode before Decode.
 */
#include "utils/Base64.h"

#include <cstring>
#include <vector>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr signed char kSkip = -1;
constexpr signed char kPad = -2;

// Holds an entry for all 256 byte values, so a lookup by unsigned char needs no range check. The
// skip mark is filled in first because the alphabet and "=" then overwrite their own entries.
struct DecodeTable {
  signed char v[256];
  constexpr DecodeTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = kSkip;
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    v[static_cast<unsigned char>('=')] = kPad;
  }
};
constexpr DecodeTable kDecode;

// Rounds up to whole groups without adding to len, which could wrap: 4 bytes give (1 + 1) * 4 = 8
// characters.
unsigned long EncodedLength(unsigned long len) { return (len / 3 + (len % 3 != 0 ? 1 : 0)) * 4; }

void EncodeInto(const unsigned char* in, unsigned long len, char* out) {
  unsigned long o = 0, i = 0;
  for (; len - i >= 3; i += 3) {
    out[o++] = kAlphabet[in[i] >> 2];
    out[o++] = kAlphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
    out[o++] = kAlphabet[((in[i + 1] & 15) << 2) | (in[i + 2] >> 6)];
    out[o++] = kAlphabet[in[i + 2] & 63];
  }
  if (len - i == 1) {
    out[o++] = kAlphabet[in[i] >> 2];
    out[o++] = kAlphabet[(in[i] & 3) << 4];
    out[o++] = '=';
    out[o++] = '=';
  } else if (len - i == 2) {
    out[o++] = kAlphabet[in[i] >> 2];
    out[o++] = kAlphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
    out[o++] = kAlphabet[(in[i + 1] & 15) << 2];
    out[o++] = '=';
  }
}

}  // namespace

int CBase64::Encode(const unsigned char* data, unsigned long len, unsigned char* out, unsigned long* outLen) {
  if (out == nullptr || outLen == nullptr || (data == nullptr && len > 0)) return 0;
  // Bounds the number of groups so that neither the length nor the extra byte for the terminator
  // can wrap around.
  if (len / 3 >= (~0UL - 1) / 4 - 1) return 0;
  const unsigned long need = EncodedLength(len);
  if (*outLen == 0 || *outLen < need + 1) return 0;
  EncodeInto(data, len, reinterpret_cast<char*>(out));
  out[need] = 0;
  *outLen = need;
  return 1;
}

int CBase64::Encode(const unsigned char* data, unsigned long len, std::string& out) {
  // Null data counts as empty input whatever len says, and the result is an empty string.
  if (data == nullptr) len = 0;
  out.assign(EncodedLength(len), '\0');
  if (len > 0) EncodeInto(data, len, &out[0]);
  return 1;
}

std::string CBase64::Encode(std::string text) {
  std::string out;
  Encode(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);
  return out;
}

int CBase64::Decode(const std::string& text, unsigned char* out, unsigned long* outLen) {
  if (outLen == nullptr) return 0;
  if (text.empty()) {
    *outLen = 0;
    return 1;
  }
  // With a null out the capacity is 0, so the first complete group is refused before anything is
  // written.
  const unsigned long capacity = out != nullptr ? *outLen : 0;
  unsigned long written = 0;
  int count = 3;  // bytes the current group yields; every "=" drops it
  int kept = 0;
  unsigned long group = 0;
  for (unsigned char ch : text) {
    signed char v = kDecode.v[ch];
    if (v == kSkip) continue;
    if (v == kPad) {
      --count;
      v = 0;
    }
    // Four 6-bit values make 24 bits. "TWE=" gives 19, 22, 4 and 0, so group is 0x4D6100; with
    // count at 2, the bytes 0x4D and 0x61 are written.
    group = (group << 6) | static_cast<unsigned long>(v);
    if (++kept < 4) continue;
    // Three or more "=" would leave no byte to write; the top byte is still
    // written, so it is counted here to keep within the capacity.
    const unsigned long n = count >= 1 ? static_cast<unsigned long>(count) : 1;
    if (capacity < written + n) return 0;
    out[written++] = static_cast<unsigned char>(group >> 16);
    if (count >= 2) out[written++] = static_cast<unsigned char>(group >> 8);
    if (count >= 3) out[written++] = static_cast<unsigned char>(group);
    kept = 0;
    group = 0;
  }
  *outLen = written;
  return 1;
}

std::string CBase64::Decode(std::string text) {
  // Four characters yield at most three bytes and skipped ones yield none, so the call below
  // cannot run out of room.
  const unsigned long capacity = text.size() / 4 * 3;
  std::vector<unsigned char> buf(capacity + 1, 0);  // one more: always terminated
  unsigned long len = capacity;
  Decode(text, buf.data(), &len);
  return std::string(reinterpret_cast<const char*>(buf.data()), strnlen(reinterpret_cast<const char*>(buf.data()), capacity));
}

int CBase64::GetDecodeBufferLength(std::string text) { return static_cast<int>(text.size() / 4 * 3) - 2; }

std::string CBase64::replace_all(std::string& text, const std::string& from, const std::string& to) {
  // An empty search text would match at each position and the loop would not end.
  if (!from.empty()) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again.
    for (std::string::size_type pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size())) {
      text.replace(pos, from.size(), to);
    }
  }
  return text;
}

std::string CBase64::UrlEncode(std::string text) {
  replace_all(text, "+", "-");
  replace_all(text, "/", "_");
  replace_all(text, "=", "");
  return text;
}

std::string CBase64::UrlDecode(std::string text) {
  replace_all(text, "-", "+");
  replace_all(text, "_", "/");
  // Decode writes complete groups of four only, so the dropped "=" must come back: "TQ" becomes
  // "TQ==".
  if (text.size() % 4 == 2) {
    text += "==";
  } else if (text.size() % 4 == 3) {
    text += "=";
  }
  return text;
}
