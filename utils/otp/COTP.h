// Time-based one-time passwords under a key agreed with the OTP server by
// Diffie-Hellman over a fixed 150-bit prime group. All state is static and
// process-wide; callers run these operations one at a time.
#pragma once

#include <string>

#include "utils/otp/SuperNumber.h"

class COTP {
 public:
  COTP();
  ~COTP();

  // Loads p and g.
  static void Init();
  // A random value 0 to 2147483646; 0 when the random source fails.
  static long getRandom();
  // Draws the private exponent uniformly from [2, p-2] and returns g^x mod p
  // in decimal; empty when Init has not run or no random value was had.
  static std::string genTokenB();
  // tokenA^x mod p as 48 uppercase hexadecimal digits, also kept in dhkey.
  // Empty (dhkey unchanged) when tokenA is not a decimal number in
  // [2, p-2] (every byte a digit: one after a NUL too) or no exponent has
  // been drawn.
  static std::string genHmacKey(std::string tokenA);
  static void setDhKey(std::string key);
  // Stores the server time and its offset from the local clock, and
  // rewrites the configuration files.
  static void UpdateTimeDiff(int serverTime);
  // Minute counter of server time, uppercase hexadecimal.
  static std::string GetUTCMsec();
  static std::string GetUTCPadding();
  // side 0 prepends "0", any other side appends, up to the width.
  static std::string DataPaddingZero(const std::string& text, int width, int side);
  // HMAC-SHA1 under a 16-byte key; *outLen becomes 20.
  static void SHA1_HMAC(const unsigned char* key, const unsigned char* data, int len, unsigned char* out,
                        int* outLen);
  // Dynamic truncation to 0 to 8 digits; empty for other digit counts, a
  // MAC over 260 bytes, or one too short for its offset.
  static std::string TransformOTP(const unsigned char* mac, int len, int digits);
  static std::string generateOTP(int digits, std::string text);
  // The daemon's variant over its stored device ID; the daemon defines it.
  static std::string generateOTP(int digits);
  static std::string genOTPTest(int unused);

  static SuperNumber p;
  static SuperNumber g;
  static SuperNumber bigA;
  // The private exponent of the last genTokenB (a full-size number).
  static SuperNumber randomNum;
  static std::string dhkey;
  static int DIGITS_POWER[9];
};
