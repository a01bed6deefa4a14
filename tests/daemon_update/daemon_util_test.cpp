// Character-set conversion and the device-ID one-time password.
#include <gtest/gtest.h>

#include "daemon/DaemonUtil.h"
#include "utils/otp/COTP.h"

namespace {

TEST(CodeConvert, ConvertsOrFailsWithMinusOne) {
  const char gbk[] = "\xD6\xD0\xCE\xC4";  // two Chinese characters in GBK
  char out[16] = {0};
  EXPECT_EQ(code_convert("gbk", "utf-8", gbk, 4, out, sizeof out), 0);
  EXPECT_EQ(std::string(out), "\xE4\xB8\xAD\xE6\x96\x87");
  // Output full, invalid input, incomplete input, unknown character set.
  EXPECT_EQ(code_convert("gbk", "utf-8", gbk, 4, out, 5), -1);
  EXPECT_EQ(code_convert("utf-8", "gbk", "\xFF\xFE", 2, out, sizeof out), -1);
  EXPECT_EQ(code_convert("utf-8", "gbk", "\xE4\xB8", 2, out, sizeof out), -1);
  EXPECT_EQ(code_convert("no-such-set", "utf-8", "a", 1, out, sizeof out), -1);
  EXPECT_EQ(code_convert("gbk", "utf-8", "", 0, out, sizeof out), 0);
}

TEST(GbUtf8, ResultKeepsTwiceTheLengthPlusTwo) {
  const std::string utf8 = GBToUTF8("\xD6\xD0");
  EXPECT_EQ(utf8, std::string("\xE4\xB8\xAD\0\0\0", 6));
  const std::string gb = UTF8ToGB("\xE4\xB8\xAD" "a");
  EXPECT_EQ(gb, std::string("\xD6\xD0" "a\0\0\0\0\0\0\0", 10));
  EXPECT_EQ(GBToUTF8(""), std::string("\0\0", 2));
}

TEST(GbUtf8, InvalidTextComesBackUnchanged) {
  EXPECT_EQ(UTF8ToGB("a\xFF" "b"), "a\xFF" "b");
  EXPECT_EQ(GBToUTF8("\x81"), "\x81");  // a lead byte without its trail byte
  EXPECT_EQ(GBToUTF8(nullptr), "");
}

// The library's generator over the same text, read twice around ours so a
// minute boundary in between shows and the round is repeated.
std::string SameMinute(int digits, const std::string& id, std::string* ours) {
  for (;;) {
    const std::string before = COTP::generateOTP(digits, id);
    *ours = generateDeviceOTP(digits, id);
    if (COTP::generateOTP(digits, id) == before) return before;
  }
}

TEST(DeviceOtp, MatchesTheLibraryGeneratorOverTheDeviceId) {
  COTP::setDhKey("00112233445566778899AABBCCDDEEFF0011223344556677");
  std::string ours;
  for (const std::string& id : {std::string(), std::string("dev-1"), std::string(kMaxOtpDeviceId, 'i')}) {
    SCOPED_TRACE(id);
    const std::string lib = SameMinute(6, id, &ours);
    EXPECT_EQ(ours, lib);
    EXPECT_EQ(ours.size(), 6u);
  }
  EXPECT_EQ(SameMinute(8, "dev-1", &ours), ours);
  COTP::setDhKey("");
}

TEST(DeviceOtp, OverlongDeviceIdIsRefusedNotCut) {
  COTP::setDhKey("00112233445566778899AABBCCDDEEFF0011223344556677");
  EXPECT_EQ(generateDeviceOTP(6, std::string(kMaxOtpDeviceId + 1, 'i')), "");
  EXPECT_EQ(generateDeviceOTP(9, "dev-1"), "");
  COTP::setDhKey("");
}

}  // namespace
