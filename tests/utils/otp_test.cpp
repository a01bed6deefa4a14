/*
 * Checks the one-time password code against a Python reference, published HOTP values and fixed
 * numbers. COTP keeps its state in static members, so the order of calls matters: genTokenB draws
 * the exponent into randomNum, genHmacKey combines it with the peer's value and stores the result
 * in dhkey, and generateOTP works from that key, the clock and the configured time difference. The
 * fixture resets this state around its tests. The last test needs none of it and exercises the big
 * number subtraction directly.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "tests/utils/TestSupport.h"
#include "utils/Cfg.h"
#include "utils/Sha1.h"
#include "utils/otp/COTP.h"

using namespace utiltest;

namespace {

// The modulus p in decimal, 46 digits long, as the Python reference takes it and SuperNumber
// prints it.
const std::string kP = "1347681044106189341515310569099429627889107199";
const std::string kG = "1156926133296184651111364238477660452818168247";

// Runs the python reference once for several commands; a line for each.
std::vector<std::string> References(const std::vector<std::string>& commands) {
  std::string cmd = std::string("python3 ") + OTP_REFERENCE;
  // The commands are joined with " -- " and reach a shell unquoted, so an argument that is empty
  // or has special characters must bring its own quotes.
  for (size_t i = 0; i < commands.size(); ++i) cmd += (i > 0 ? " -- " : " ") + commands[i];
  std::vector<std::string> lines;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return lines;
  char buf[512];
  // A reply stays one entry only up to 510 characters plus its newline; fgets would hand over a
  // longer one in pieces and shift the lines after it.
  while (fgets(buf, sizeof buf, p) != nullptr) {
    std::string line = buf;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  pclose(p);
  // Gives one entry per command even if the script printed fewer lines, so that callers can index
  // the result; a missing reply becomes an empty string and fails its comparison.
  lines.resize(commands.size());
  return lines;
}

std::string Reference(const std::string& command) { return References({command})[0]; }

std::string Dec(const SuperNumber& n) { return n.toString(10); }

class OtpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These members are static and outlive a test. Clearing randomNum is what lets a test start
    // with no exponent drawn.
    COTP::Init();
    COTP::randomNum = SuperNumber();
    COTP::dhkey.clear();
    CCfg::cfgInfo.diffValue = 0;
  }
  void TearDown() override { CCfg::cfgInfo.diffValue = 0; }
};

TEST_F(OtpTest, ExchangeAgreesWithIndependentComputation) {
  EXPECT_EQ(Dec(COTP::p), kP);
  EXPECT_EQ(Dec(COTP::g), kG);
  for (int round = 0; round < 3; ++round) {
    const std::string tokenB = COTP::genTokenB();
    ASSERT_FALSE(tokenB.empty());
    // tokenB is a remainder modulo p, so it has no more digits than p's 46.
    EXPECT_LE(tokenB.size(), 46u);
    EXPECT_NE(tokenB[0], '0');
    const std::string x = Dec(COTP::randomNum);
    // The server's side: its own exponent y and tokenA = g^y.
    const std::string y = std::to_string(2 + Random(1)[0]) + std::to_string(Random(1)[0] * 1000003ul + 17);
    // ref[0] is g^x and must equal tokenB, ref[1] is g^y and serves as tokenA, and ref[2] is the
    // key computed from tokenB and y. Both sides must reach the same key because (g^x)^y equals
    // (g^y)^x modulo p.
    const auto ref = References({"pow " + kG + " " + x + " " + kP, "pow " + kG + " " + y + " " + kP,
                                 "key " + tokenB + " " + y + " " + kP});
    EXPECT_EQ(ref[0], tokenB);
    const std::string tokenA = ref[1];
    const std::string key = COTP::genHmacKey(tokenA);
    ASSERT_EQ(key.size(), 48u);
    EXPECT_EQ(key.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(key, Reference("key " + tokenA + " " + x + " " + kP));
    EXPECT_EQ(key, ref[2]);  // what the server derives
    // Besides returning the key, genHmacKey leaves it in dhkey and the peer's value in bigA.
    EXPECT_EQ(COTP::dhkey, key);
    EXPECT_EQ(Dec(COTP::bigA), tokenA);
  }
}

// The exponent is drawn from the whole range [2, p-2], not from 31 bits.
TEST_F(OtpTest, ExponentIsFullSize) {
  std::set<std::string> seen;
  bool large = false;
  for (int i = 0; i < 40; ++i) {
    ASSERT_FALSE(COTP::genTokenB().empty());
    const std::string x = Dec(COTP::randomNum);
    seen.insert(x);
    // A 31-bit number has at most 10 digits, while fewer than one in 100,000 values below p have
    // 40 digits or less, so forty full-range draws practically always include a longer one.
    large = large || x.size() > 40;
  }
  EXPECT_EQ(seen.size(), 40u);
  EXPECT_TRUE(large);
}

// Only the public value reaches the console: never the exponent or the key.
TEST_F(OtpTest, ConsoleCarriesNoSecret) {
  testing::internal::CaptureStdout();
  const std::string tokenB = COTP::genTokenB();
  const std::string key = COTP::genHmacKey("123456789");
  fflush(stdout);
  const std::string console = testing::internal::GetCapturedStdout();
  // Comparing the whole output also shows that genHmacKey printed nothing.
  EXPECT_EQ(console, "-------------------\ntokenB is " + tokenB + " \n-------------------\n");
  EXPECT_EQ(console.find(Dec(COTP::randomNum)), std::string::npos);
  // An empty key would be found at position 0, so this fails too if genHmacKey refused the value.
  EXPECT_EQ(console.find(key), std::string::npos);
}

TEST_F(OtpTest, PeerValueOutsideTheGroupIsRefused) {
  EXPECT_EQ(COTP::genHmacKey("12345"), "");  // no exponent drawn yet
  ASSERT_FALSE(COTP::genTokenB().empty());
  // A marker that shows whether a refused value touches the stored key.
  COTP::setDhKey("KEEP");
  const std::string pMinus1 = "1347681044106189341515310569099429627889107198";
  const std::string pMinus2 = "1347681044106189341515310569099429627889107197";
  // 0, 1 and p-1 have at most two different powers, whatever the exponent. The strings with an
  // embedded zero would look valid if read only up to that zero, so the full length has to count.
  for (const std::string& bad : {std::string(), std::string("0"), std::string("1"), pMinus1, kP, std::string("12a"),
                                std::string("-5"), std::string(" 5"), std::string("+5"), std::string(256, '9'),
                                kP + "0", std::string("2\0", 2), std::string("1234\0abc", 8), pMinus2 + '\0'}) {
    EXPECT_EQ(COTP::genHmacKey(bad), "") << bad;
    EXPECT_EQ(COTP::dhkey, "KEEP");
  }
  // The ends of the accepted range, 2 and p-2, and a value with leading zeros.
  EXPECT_EQ(COTP::genHmacKey("2").size(), 48u);
  EXPECT_EQ(COTP::genHmacKey(pMinus2).size(), 48u);
  EXPECT_EQ(COTP::genHmacKey("0002").size(), 48u);
}

TEST_F(OtpTest, PasswordsAgreeWithIndependentComputation) {
  struct Case {
    time_t now;
    int diff;
    int digits;
    const char* text;
  } cases[] = {
      {1709294400, 0, 6, "pcDEVICE0001"}, {1709294400, -120, 6, "pcDEVICE0001"}, {1709294459, 3600, 8, ""},
      {1700000000, -86400, 6, "pc0123456789abcdef"}, {1700000000, 0, 1, "x"}, {1700000000, 0, 0, "x"},
  };
  FixedClock clock(0);
  std::vector<std::string> got, commands;
  for (const auto& c : cases) {
    const std::string key = Hex(Random(24));
    std::string upper = key;
    for (auto& ch : upper) ch = static_cast<char>(toupper(ch));
    // Clock, time difference and key are shared state that generateOTP reads, so all three are set
    // before the call.
    FixedClock::Set(c.now);
    CCfg::cfgInfo.diffValue = c.diff;
    COTP::setDhKey(upper);
    got.push_back(COTP::generateOTP(c.digits, c.text));
    // Zero digits still give a password of one character.
    EXPECT_EQ(got.back().size(), static_cast<size_t>(c.digits == 0 ? 1 : c.digits));
    // Without the quotes the shell would drop the empty text and the later arguments would move up
    // one place.
    const std::string text = *c.text ? std::string(c.text) : std::string("''");
    commands.push_back("otp " + key + " " + text + " " + std::to_string(c.now) + " " + std::to_string(c.diff) + " " +
                       std::to_string(c.digits));
  }
  EXPECT_EQ(got, References(commands));
}

TEST_F(OtpTest, CounterFollowsServerClock) {
  FixedClock clock(1709294400);  // minute 28488240 = 0x1B2B230
  EXPECT_EQ(COTP::GetUTCMsec(), "1B2B230");
  EXPECT_EQ(COTP::GetUTCPadding(), "0000000001B2B230");
  CCfg::cfgInfo.diffValue = -120;
  // The difference is in seconds: -120 moves the counter back two minutes, from 1B2B230 to
  // 1B2B22E.
  EXPECT_EQ(COTP::GetUTCMsec(), "1B2B22E");
  // Same minute, same password; a key and text change it.
  COTP::setDhKey(std::string(48, 'A'));
  CCfg::cfgInfo.diffValue = 0;
  const std::string a = COTP::generateOTP(6, "pc1");
  // 59 seconds later is the last second of the same minute.
  FixedClock::Set(1709294459);
  EXPECT_EQ(COTP::generateOTP(6, "pc1"), a);
  EXPECT_EQ(COTP::generateOTP(9, "pc1"), "");
  EXPECT_EQ(COTP::generateOTP(-1, "pc1"), "");
}

// RFC 4226: the truncation example of section 5.4 and the HOTP values of
// appendix D.
TEST_F(OtpTest, TruncationMatchesRfc4226) {
  const Bytes mac = H("1f8698690e02ca16618550ef7f19da8e945b555a");
  // The last byte, 5a, gives offset 10; the four bytes there, 50ef7f19, are 1357872921, whose last
  // six digits are 872921.
  EXPECT_EQ(COTP::TransformOTP(mac.data(), 20, 6), "872921");
  EXPECT_EQ(COTP::TransformOTP(mac.data(), 20, 8), "57872921");
  const char* expected[] = {"755224", "287082", "359152", "969429", "338314",
                            "254676", "287922", "162583", "399871", "520489"};
  const Bytes secret = Str("12345678901234567890");
  for (int counter = 0; counter < 10; ++counter) {
    // The counter is a big-endian 64-bit number, so a value below 256 sits in the last byte.
    unsigned char msg[8] = {0, 0, 0, 0, 0, 0, 0, static_cast<unsigned char>(counter)};
    unsigned char out[20];
    sha1_hmac(secret.data(), secret.size(), msg, 8, out);
    EXPECT_EQ(COTP::TransformOTP(out, 20, 6), expected[counter]);
  }
  Bytes big(261, 0);
  EXPECT_EQ(COTP::TransformOTP(big.data(), 261, 6), "");
  EXPECT_EQ(COTP::TransformOTP(mac.data(), 20, 9), "");
  // The offset (low bits of the last byte) must leave four bytes to read.
  const Bytes shortMac = H("00000000000f");
  // The offset is 15 here, past the end of a six-byte code.
  EXPECT_EQ(COTP::TransformOTP(shortMac.data(), 6, 6), "");

  unsigned char out[20];
  int len = 0;
  const Bytes key16 = Random(16), data = Random(8);
  // SHA1_HMAC takes no key length; it matches sha1_hmac for a key of 16 bytes, so the caller's key
  // buffer must hold that many.
  COTP::SHA1_HMAC(key16.data(), data.data(), 8, out, &len);
  unsigned char ref[20];
  sha1_hmac(key16.data(), 16, data.data(), 8, ref);
  EXPECT_EQ(len, 20);
  EXPECT_EQ(Hex(out, 20), Hex(ref, 20));
}

TEST_F(OtpTest, PaddingAndBigNumberHelpers) {
  EXPECT_EQ(COTP::DataPaddingZero("1A", 4, 0), "001A");
  // The last argument picks the side: 0 pads in front, 1 behind. Text already longer than the
  // width comes back whole.
  EXPECT_EQ(COTP::DataPaddingZero("1A", 4, 1), "1A00");
  EXPECT_EQ(COTP::DataPaddingZero("12345", 4, 0), "12345");

  SuperNumber n;
  EXPECT_STREQ(n.toString(10), "0");
  ASSERT_TRUE(n.setToStr("000255"));
  EXPECT_STREQ(n.toString(16), "FF");
  EXPECT_STREQ(n.toString(2), "11111111");
  EXPECT_STREQ(n.toString(37), "");
  EXPECT_FALSE(n.setToStr("12x"));
  EXPECT_FALSE(n.setToStr(nullptr));
  // 255 decimal digits are the most a number accepts.
  EXPECT_FALSE(n.setToStr(std::string(256, '1').c_str()));
  ASSERT_TRUE(n.setToStr(std::string(255, '9').c_str()));
  EXPECT_STREQ(n.toString(2), "");  // 848 binary digits do not fit the text
  EXPECT_EQ(std::string(n.toString(10)), std::string(255, '9'));

  SuperNumber b, m;
  b.setToStr("4");
  m.setToStr("497");
  EXPECT_STREQ(b.power_mod(13, m).toString(10), "445");
  EXPECT_STREQ(b.power_mod(0, m).toString(10), "1");
  // A negative exponent is treated like zero.
  EXPECT_STREQ(b.power_mod(-3, m).toString(10), "1");
  SuperNumber one;
  one.setToStr("1");
  EXPECT_STREQ(b.power_mod(0, one).toString(10), "0");
  SuperNumber zero;
  // A zero modulus yields an empty number instead of a division by zero.
  EXPECT_TRUE(b.power_mod(3, zero).isEmpty());
  SuperNumber e;
  e.setToStr("13");
  EXPECT_STREQ(b.power_mod(e, m).toString(10), "445");
  EXPECT_EQ(COTP::genOTPTest(0), "");
}

// The subtraction step of the long division, alone and driving a whole
// division (checked against Python's integers).
TEST(SuperNumberSub, StepAndLongDivision) {
  struct Case {
    const char* a;
    const char* b;
    // `i` is the digit position, counted from 1 at the units, at which b is subtracted, and `high`
    // the top position looked at. The result is 1 if b was subtracted, 0 if it did not fit and -1
    // if `high` is out of range.
    int high, i, result;
    const char* after;
  };
  // In the first case i = 2 shifts 7 to 70, and 1000 - 70 leaves 930. In the second i = 4 makes it
  // 7000, which does not fit, so the number stays as it was.
  const Case cases[] = {
      {"1000", "7", 4, 2, 1, "930"},   {"1000", "7", 4, 4, 0, "1000"}, {"93", "93", 2, 1, 1, "0"},
      {"5", "7", 1, 1, 0, "5"},        {"5", "7", 0, 1, -1, "5"},      {"5", "7", 256, 1, -1, "5"},
      {"120", "15", 3, 1, 1, "105"},   {"120", "105", 2, 1, 0, "120"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " - " + c.b);
    SuperNumber a, b;
    ASSERT_TRUE(a.setToStr(c.a));
    ASSERT_TRUE(b.setToStr(c.b));
    EXPECT_EQ(a.sub(b, c.high, c.i), c.result);
    EXPECT_EQ(Dec(a), c.after);
  }
  struct Division {
    const char* divisor;
    const char* quotient;
    const char* remainder;
  };
  const char* p = "1347681044106189341515310569099429627889107199";
  for (const Division& d : {Division{"97", "13893619011404013830054748135045666266898012", "35"},
                            Division{"123456789012345678901", "10916216555506082675674095", "49652243327295337604"}}) {
    SuperNumber r, div;
    ASSERT_TRUE(r.setToStr(p));
    ASSERT_TRUE(div.setToStr(d.divisor));
    std::string quotient;
    // Taken once before the loop, because r shrinks as the subtractions go on.
    const int top = r.len;
    for (int i = top; i >= 1; --i) {
      // The quotient digit is the number of times the shifted divisor can be subtracted. For 97
      // the leading 134 gives 1 and leaves 37, then 377 gives 3 and leaves 86, so the quotient
      // starts with 13.
      int digit = 0;
      while (r.sub(div, top, i) == 1) ++digit;
      // Zeros are dropped until the first other digit, as the expected quotients have none in
      // front.
      if (!quotient.empty() || digit != 0) quotient += static_cast<char>('0' + digit);
    }
    EXPECT_EQ(quotient, d.quotient);
    EXPECT_EQ(Dec(r), d.remainder);
  }
}

}  // namespace
