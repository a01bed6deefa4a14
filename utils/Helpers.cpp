/*
 * Converts between bytes and hexadecimal text, draws random bytes, encrypts and pads blocks, and
 * adds small time and string helpers. The random text ties several of these together: GetRandomStr
 * makes it from GenerateRandom and hextoasc and keeps it in g_RandomStr, and CryptoDHkey hashes it
 * into its key. Data must therefore be opened under the same random text that sealed it. The
 * remaining helpers work on their arguments and keep nothing between calls.
 */
#include "utils/Helpers.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "utils/Platform.h"
#include "utils/Sm3.h"
#include "utils/Sm4.h"

// The early priority makes the string usable from ordinary static constructors. Renewing it also
// changes the key that CryptoDHkey derives.
std::string g_RandomStr __attribute__((init_priority(200)));

namespace {

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Value of the leading hexadecimal digits of a pair (0 when there is none).
unsigned char PairValue(unsigned char hi, unsigned char lo) {
  // The first character decides: "A7" gives 10 * 16 + 7 = 167, "7x" gives 7 and "x7" gives 0.
  const int h = HexValue(hi);
  if (h < 0) return 0;
  const int l = HexValue(lo);
  return static_cast<unsigned char>(l < 0 ? h : h * 16 + l);
}

}  // namespace

int hextoasc(const unsigned char* data, int len, unsigned char* out, int* outLen) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (len <= 0 || data == nullptr || out == nullptr || outLen == nullptr) return 0;
  if (len > 0x3FFFFFFF) return 0;  // twice the count must fit the length
  *outLen = len * 2;
  // The high half of a byte comes first, so 0x3C becomes "3C". The caller provides room for 2 *
  // len characters.
  for (int i = 0; i < len; ++i) {
    out[2 * i] = static_cast<unsigned char>(kDigits[data[i] >> 4]);
    out[2 * i + 1] = static_cast<unsigned char>(kDigits[data[i] & 15]);
  }
  return 1;
}

int asctohex(const unsigned char* text, int len, unsigned char* out, int* outLen) {
  // This return leaves *outLen unset, so a caller must look at the result before using the length.
  if (len == 0) return 1;
  if (text == nullptr || out == nullptr || outLen == nullptr) return 1;
  if (len < 0) {
    *outLen = 0;
    return 0;
  }
  *outLen = len / 2;
  // Malformed pairs are not reported; PairValue settles what they become. Writing never overtakes
  // reading, so out may be the same buffer as text.
  for (int i = 0; i + 1 < len; i += 2) out[i / 2] = PairValue(text[i], text[i + 1]);
  return 0;
}

int hextoascii(const unsigned char* text, int len, unsigned char* out, int* outLen) {
  return asctohex(text, len, out, outLen);
}

long GenerateRandom(int len, unsigned char* out) {
  if (len < 0 || len > 128 || (out == nullptr && len > 0)) return -1;
  if (len == 0) return 0;
  return UtilSecureRandom(out, static_cast<size_t>(len)) ? 0 : -1;
}

std::string GetRandomStr(bool renew) {
  if (renew) {
    unsigned char bytes[16];
    unsigned char text[32];
    int textLen = 0;
    if (GenerateRandom(16, bytes) == 0 && hextoasc(bytes, 16, text, &textLen) == 1) {
      g_RandomStr.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(textLen));
    } else {
      g_RandomStr.clear();  // never hand out a stale text as a fresh one
    }
    OPENSSL_cleanse(bytes, sizeof bytes);
  }
  return g_RandomStr;
}

long CryptoDHkey(int dir, const unsigned char* in, int len, unsigned char* out, int* outLen) {
  // The upper bound on len keeps the rounding below within an int.
  if ((dir != 0 && dir != 1) || len < 0 || len > 0x7FFFFFFF - 15 || (in == nullptr && len > 0) || (out == nullptr && len > 0) ||
      outLen == nullptr) {
    return -1;
  }
  unsigned char digest[32], key[16];
  sm3(reinterpret_cast<const unsigned char*>(g_RandomStr.data()), static_cast<int>(g_RandomStr.size()), digest);
  // Folds the 32-byte digest into the 16 bytes of an SM4 key by combining its two halves.
  for (int i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(digest[i] ^ digest[i + 16]);
  // out needs the rounded size, not len: for 20 bytes that is (20 + 15) / 16 * 16 = 32.
  if (len > 0) sm4_ecb_encrypt(in, out, static_cast<unsigned int>(len), key, static_cast<unsigned int>(dir));
  // What was written: a partial last block is sealed whole, and opening
  // needs all of it.
  *outLen = (len + 15) / 16 * 16;
  // A plain memset on buffers about to go out of scope could be optimised away; this call is not.
  OPENSSL_cleanse(digest, sizeof digest);
  OPENSSL_cleanse(key, sizeof key);
  return 0;
}

int PaddingData(int sizeOnly, const char* in, int len, char* out, int* outLen) {
  if (len <= 0 || outLen == nullptr || len > 0x7FFFFFFF - 16) return 1;
  // Padding is added even to whole blocks, so that it can be recognised later: 20 bytes become 32,
  // and 16 also become 32.
  const int padded = len - len % 16 + 16;
  // Lets a caller learn the size first, with in and out still null, and then call again with a
  // buffer.
  if (sizeOnly != 0) {
    *outLen = padded;
    return 0;
  }
  if (in == nullptr || out == nullptr) return 1;
  // memmove allows padding in place. For a len of 20, the 12 bytes after the data each hold the
  // value 12.
  std::memmove(out, in, static_cast<size_t>(len));
  std::memset(out + len, padded - len, static_cast<size_t>(padded - len));
  *outLen = padded;
  return 0;
}

int UnPaddingData(const char* in, int len, char* out, int* outLen) {
  if (len <= 0 || in == nullptr || out == nullptr || outLen == nullptr) return 1;
  // Without the unsigned cast, a byte such as 0xF0 could turn negative and pass the test below as
  // a small count.
  const int v = static_cast<unsigned char>(in[len - 1]);
  const bool padded = v <= 16 && v <= len;
  const int keep = padded ? len - v : len;
  std::memmove(out, in, static_cast<size_t>(keep));
  *outLen = keep;
  return padded ? 0 : 1;
}

long getCurrentTime() { return static_cast<long>(UtilNow()); }

// Reaching the limit is not yet a time-out: with limit 30 and start 100, 130 is still in time and
// 131 is not.
bool checkTimeOut(int limit, long now, long start) { return now - start > limit; }

// The size of fields is not passed in, so the caller must have a slot for each field the text can
// yield, and frees each copy afterwards.
int strsplit(const char* text, char** fields, const char* delims) {
  if (text == nullptr || fields == nullptr || delims == nullptr) return -1;
  // strtok_r writes terminators into the text it splits, so it works on a copy.
  char* copy = strdup(text);
  if (copy == nullptr) return -1;
  int count = 0;
  char* save = nullptr;
  for (char* tok = strtok_r(copy, delims, &save); tok != nullptr; tok = strtok_r(nullptr, delims, &save)) {
    fields[count] = strdup(tok);
    if (fields[count] == nullptr) {
      // Releases the fields made so far, so that a caller who gets -1 has nothing to free.
      while (count > 0) {
        --count;
        free(fields[count]);
        fields[count] = nullptr;
      }
      free(copy);
      return -1;
    }
    ++count;
  }
  free(copy);
  return count;
}
