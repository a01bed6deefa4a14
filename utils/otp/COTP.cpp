/*
 * Agrees a key by Diffie-Hellman and derives time-based one-time passwords from it. The steps
 * build on each other through static state: Init loads p and g, genTokenB draws the private
 * exponent into randomNum, and genHmacKey combines it with the peer's token into dhkey, which
 * setDhKey can also set directly. generateOTP hashes dhkey and a text into a MAC key, MACs the
 * minute counter with it and cuts the result down to digits. The counter follows the clock offset
 * stored by UpdateTimeDiff.
 */
#include "utils/otp/COTP.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <vector>

#include "utils/Cfg.h"
#include "utils/Helpers.h"
#include "utils/Json.h"
#include "utils/Platform.h"
#include "utils/Sha1.h"
#include "utils/Sha256.h"
#include "utils/otp/BigNum.h"

SuperNumber COTP::p;
SuperNumber COTP::g;
SuperNumber COTP::bigA;
SuperNumber COTP::randomNum;
// The priority has this string constructed before static objects of default priority, so their
// constructors can already use it.
std::string COTP::dhkey __attribute__((init_priority(200)));
int COTP::DIGITS_POWER[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

namespace {

constexpr char kPrime[] = "1347681044106189341515310569099429627889107199";
constexpr char kGenerator[] = "1156926133296184651111364238477660452818168247";
// A 150-bit value takes at most 38 hexadecimal digits, so 48 holds any shared value with leading
// zeros.
constexpr size_t kKeyDigits = 48;

// x uniform in [2, p-2] by rejection sampling over p's bit length.
bool DrawExponent(const BIGNUM* prime, bignum::Ptr* x) {
  const int bits = BN_num_bits(prime);
  const int bytes = (bits + 7) / 8;
  bignum::Ptr upper(BN_dup(prime));
  if (!upper || BN_sub_word(upper.get(), 2) != 1) return false;  // p - 2
  std::vector<unsigned char> buf(static_cast<size_t>(bytes));
  int failures = 0;
  for (int attempt = 0; attempt < 256; ++attempt) {
    if (!UtilSecureRandom(buf.data(), buf.size())) {
      // Failures are counted over the whole loop, not in a row; the sixth gives up.
      if (++failures >= 6) break;
      continue;
    }
    // Clears the bits above p's length: 150 bits take 19 bytes, and 150 % 8 = 6 leaves the mask
    // 0x3F. p is at least half of the remaining range, so about half the draws or more pass.
    if (bits % 8 != 0) buf[0] = static_cast<unsigned char>(buf[0] & ((1u << (bits % 8)) - 1));
    bignum::Ptr cand(BN_bin2bn(buf.data(), bytes, BN_secure_new()));
    if (!cand) break;
    // A value out of range is drawn again rather than reduced modulo p, which would make some
    // exponents likelier than others.
    if (BN_cmp(cand.get(), BN_value_one()) > 0 && BN_cmp(cand.get(), upper.get()) <= 0) {
      *x = std::move(cand);
      OPENSSL_cleanse(buf.data(), buf.size());
      return true;
    }
  }
  OPENSSL_cleanse(buf.data(), buf.size());
  return false;
}

// A decimal text of a number in [2, p-2], read whole: a NUL would end it
// early and leave part of the server's value.
bool ValidPeerValue(const std::string& text, const BIGNUM* prime, SuperNumber* out) {
  if (text.size() > 255 || !vesk::json::IsCText(text) || !out->setToStr(text.c_str())) return false;
  bignum::Ptr v = bignum::From(*out);
  bignum::Ptr upper(BN_dup(prime));
  // 0, 1 and p-1 are refused because their powers are only 0, 1 or p-1, whatever the exponent.
  return v && upper && BN_sub_word(upper.get(), 2) == 1 && BN_cmp(v.get(), BN_value_one()) > 0 &&
         BN_cmp(v.get(), upper.get()) <= 0;
}

std::string Decimal(const SuperNumber& n) { return n.isEmpty() ? std::string() : std::string(n.toString(10)); }

// Bytes of a hexadecimal text, two digits a byte.
std::vector<unsigned char> HexBytes(const std::string& text) {
  // The extra byte keeps the buffer non-empty for an empty text. A text that fails to convert
  // gives an empty vector.
  std::vector<unsigned char> out(text.size() / 2 + 1);
  int n = 0;
  if (text.size() > INT_MAX ||
      hextoascii(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()), out.data(), &n) !=
          0) {
    n = 0;
  }
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

COTP::COTP() = default;
COTP::~COTP() = default;

void COTP::Init() {
  p.setToStr(kPrime);
  g.setToStr(kGenerator);
}

long COTP::getRandom() {
  uint64_t v = 0;
  if (!UtilSecureRandom(&v, sizeof v)) return 0;
  // The remainder stays below 2147483647, so it fits a long of 32 bits too.
  return static_cast<long>(v % 2147483647u);
}

std::string COTP::genTokenB() {
  bignum::Ptr prime = bignum::From(p);
  bignum::Ptr x;
  // Before Init p is empty, converts to 0 and fails the bit count. An odd p of 3 bits or more is
  // at least 5, so [2, p-2] is not empty, and PowerMod needs it odd on its secret path.
  if (!prime || BN_num_bits(prime.get()) < 3 || !BN_is_odd(prime.get()) || !DrawExponent(prime.get(), &x)) {
    return std::string();
  }
  SuperNumber exponent;
  SuperNumber token;
  if (!bignum::To(x.get(), &exponent) || !bignum::PowerMod(g, x.get(), p, true, &token)) return std::string();
  // Stored only once the token is computed, so a failure keeps the earlier exponent.
  randomNum = exponent;
  OPENSSL_cleanse(&exponent, sizeof exponent);
  std::string tokenB = Decimal(token);
  printf("-------------------\n");
  printf("tokenB is %s \n", tokenB.c_str());
  printf("-------------------\n");
  return tokenB;
}

std::string COTP::genHmacKey(std::string tokenA) {
  bignum::Ptr prime = bignum::From(p);
  bignum::Ptr x = bignum::From(randomNum);
  SuperNumber peer;
  // An exponent that was never drawn is empty, converts to 0 and is refused here.
  if (!prime || !x || BN_cmp(x.get(), BN_value_one()) <= 0 || !ValidPeerValue(tokenA, prime.get(), &peer)) {
    return std::string();
  }
  SuperNumber shared;
  if (!bignum::PowerMod(peer, x.get(), p, true, &shared)) return std::string();
  bigA = peer;
  std::string key = shared.toString(16);
  OPENSSL_cleanse(&shared, sizeof shared);
  // Restores leading zeros, so a small shared value still gives a key of 24 bytes once read as
  // hexadecimal.
  key = DataPaddingZero(key, static_cast<int>(kKeyDigits), 0);
  dhkey = key;
  return key;
}

void COTP::setDhKey(std::string key) { dhkey = std::move(key); }

void COTP::UpdateTimeDiff(int serverTime) {
  // Server minus local time, which GetUTCMsec adds back to the local clock. The wide subtraction
  // and the clamp keep a far-off clock from wrapping the int.
  const long long diff = static_cast<long long>(serverTime) - static_cast<long long>(UtilNow());
  CCfg::cfgInfo.diffValue = static_cast<int>(diff < INT_MIN ? INT_MIN : (diff > INT_MAX ? INT_MAX : diff));
  CCfg::cfgInfo.serverTime = serverTime;
  CCfg::ModifyCfgFile();
}

std::string COTP::GetUTCMsec() {
  const long long minutes =
      (static_cast<long long>(UtilNow()) + static_cast<long long>(CCfg::cfgInfo.diffValue)) / 60;
  // The counter is a 32-bit number.
  char text[32];
  // A corrected time of 1700000000 seconds is minute 28333333, printed as 1B05515. Times before
  // zero count as minute 0.
  snprintf(text, sizeof text, "%" PRIX32, static_cast<uint32_t>(minutes < 0 ? 0 : minutes));
  return text;
}

// 16 digits make the 8-byte counter that generateOTP feeds to the MAC.
std::string COTP::GetUTCPadding() { return DataPaddingZero(GetUTCMsec(), 16, 0); }

std::string COTP::DataPaddingZero(const std::string& text, int width, int side) {
  std::string out = text;
  if (width > 0 && out.size() < static_cast<size_t>(width)) {
    const std::string zeros(static_cast<size_t>(width) - out.size(), '0');
    out = side == 0 ? zeros + out : out + zeros;
  }
  return out;
}

void COTP::SHA1_HMAC(const unsigned char* key, const unsigned char* data, int len, unsigned char* out,
                     int* outLen) {
  // Refused input leaves outLen unwritten, so generateOTP presets it to 0 and TransformOTP then
  // rejects the length.
  if (key == nullptr || out == nullptr || len < 0 || (data == nullptr && len > 0)) return;
  sha1_hmac(key, 16, data, static_cast<size_t>(len), out);
  if (outLen != nullptr) *outLen = 20;
}

std::string COTP::TransformOTP(const unsigned char* mac, int len, int digits) {
  if (mac == nullptr || len > 260 || len < 4 || digits < 0 || digits > 8) return std::string();
  // The low four bits give an offset of 0 to 15, so a 20-byte MAC has the four bytes needed at any
  // offset; shorter ones are checked below.
  const int offset = mac[len - 1] & 0x0F;
  if (offset + 4 > len) return std::string();
  // Masking the top bit leaves a 31-bit number.
  const uint32_t value = (static_cast<uint32_t>(mac[offset] & 0x7F) << 24) |
                         (static_cast<uint32_t>(mac[offset + 1]) << 16) |
                         (static_cast<uint32_t>(mac[offset + 2]) << 8) | static_cast<uint32_t>(mac[offset + 3]);
  const uint32_t otp = value % static_cast<uint32_t>(DIGITS_POWER[digits]);
  // Padding keeps the width fixed: 5000042 at 6 digits leaves 42 and gives "000042".
  return DataPaddingZero(std::to_string(otp), digits, 0);
}

std::string COTP::generateOTP(int digits, std::string text) {
  if (digits < 0 || digits > 8 || text.size() > UINT_MAX) return std::string();
  const std::vector<unsigned char> counter = HexBytes(GetUTCPadding());
  std::vector<unsigned char> key = HexBytes(dhkey);
  unsigned char digest[32], macKey[16], mac[20];
  VKSHA256state_st ctx;
  VK_SHA256_Init(&ctx);
  // The key bytes, decoded from hexadecimal, go in before the text; changing the order changes
  // every password.
  VK_SHA256_Update(&ctx, key.data(), static_cast<unsigned int>(key.size()));
  VK_SHA256_Update(&ctx, text.data(), static_cast<unsigned int>(text.size()));
  VK_SHA256_Final(&ctx, digest);
  // Folds the 32-byte digest into the 16-byte key that SHA1_HMAC reads.
  for (int i = 0; i < 16; ++i) macKey[i] = static_cast<unsigned char>(digest[i] ^ digest[i + 16]);
  int macLen = 0;
  SHA1_HMAC(macKey, counter.data(), static_cast<int>(counter.size()), mac, &macLen);
  std::string otp = TransformOTP(mac, macLen, digits);
  OPENSSL_cleanse(key.data(), key.size());
  OPENSSL_cleanse(digest, sizeof digest);
  OPENSSL_cleanse(macKey, sizeof macKey);
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return otp;
}

std::string COTP::genOTPTest(int /*unused*/) { return std::string(); }
