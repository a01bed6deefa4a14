// Small helpers of the utility library: hexadecimal text, random bytes and
// the random text, the sealing of the one-time-password key, block padding,
// time-outs and a string splitter.
#pragma once

#include <string>

// The library's random text: empty, or 32 uppercase hexadecimal digits.
extern std::string g_RandomStr;

// Two uppercase digits a byte, no terminator. 1 done, 0 refused.
int hextoasc(const unsigned char* data, int len, unsigned char* out, int* outLen);
// Hexadecimal text (either case) to bytes; a final odd character is
// ignored. 0 done, 1 for an empty text.
int asctohex(const unsigned char* text, int len, unsigned char* out, int* outLen);
int hextoascii(const unsigned char* text, int len, unsigned char* out, int* outLen);

// Up to 128 secure random bytes. 0 done; -1 refused (bad arguments, more
// than 128 bytes) or the random source failed.
long GenerateRandom(int len, unsigned char* out);
// With renew, 16 fresh random bytes as 32 uppercase digits become the
// library's random text (empty when the random source fails). Returns it.
std::string GetRandomStr(bool renew);

// SM4-ECB under a key derived from the random text; dir 1 seals, 0 opens.
// The output holds the length rounded up to 16. 0 done, -1 bad arguments.
long CryptoDHkey(int dir, const unsigned char* in, int len, unsigned char* out, int* outLen);

// PKCS#7 to 16 bytes. 0 done, 1 refused.
int PaddingData(int sizeOnly, const char* in, int len, char* out, int* outLen);
// 0 padding removed, 1 none found (the bytes are copied unchanged).
int UnPaddingData(const char* in, int len, char* out, int* outLen);

long getCurrentTime();
bool checkTimeOut(int limit, long now, long start);

// Fields separated by runs of delimiter characters, each a new malloc'ed
// copy in fields[]. Returns the count, -1 on allocation failure or null
// arguments.
int strsplit(const char* text, char** fields, const char* delims);
