// Session state: the getters that ask libuafcore, the flags, the random
// helper.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "FakeVkFp.h"
#include "daemon/FidoUafFactory.h"
#include "daemon/Info.h"

namespace {

// Checks the process-wide state behind CInfo and the answer texts CFidoUafFactory builds from it,
// with the fingerprint library replaced by a double. A test sets what the double reports, calls
// the static getters or the answer builder, and compares the result. Reset clears the double
// before each test, but nothing here resets what CInfo holds, so a flag or random text set by one
// test can still be there in the next.
class InfoTest : public ::testing::Test {
 protected:
  void SetUp() override { fakevkfp::Reset(); }
};

TEST_F(InfoTest, StatusGettersReportWhatTheLibrarySays) {
  fakevkfp::SetVerifyStatus(5703, 0);
  // Differs from the library's 5703 on purpose: a getter that returned the stored value would give
  // 5701 and fail.
  CInfo::SetProcessStatus(5701);
  EXPECT_EQ(CInfo::GetProcessStatus(), 5703);
  fakevkfp::SetEnrollStatus(5113);
  EXPECT_EQ(CInfo::GetEnrollStatus(), 5113);
  EXPECT_EQ(fakevkfp::Calls("VkFpGetVerifystatus"), 1);
  EXPECT_EQ(fakevkfp::Calls("VkFpEnrollStatus"), 1);
}

TEST_F(InfoTest, TryCountComesFromTheLibrary) {
  fakevkfp::SetVerifyStatus(5702, 2);
  CInfo::SetFpTryCount(0);
  EXPECT_EQ(CInfo::GetFpTryCount(), 2);
}

TEST_F(InfoTest, RetryingAnswerCarriesTheTryCount) {
  fakevkfp::SetVerifyStatus(5702, 2);
  // The try count is fetched from the library while the answer is built, and 5702 carries it where
  // 5000 has no such field.
  EXPECT_EQ(CFidoUafFactory::jsSendServerResponse("", 5702),
            "{\"description\":\"Fingerprint matching failed, please press your finger again!\","
            "\"fpMatchErrCount\":2,\"statusCode\":5702,\"uafResponse\":\"\"}");
  EXPECT_EQ(CFidoUafFactory::jsSendServerResponse("a\nb", 5000),
            "{\"description\":\"Success!\",\"statusCode\":5000,\"uafResponse\":\"a\\nb\"}");
}

TEST_F(InfoTest, ResultTexts) {
  EXPECT_EQ(CFidoUafFactory::getResultErrEn(5000), "Success!");
  EXPECT_EQ(CFidoUafFactory::getResultErrEn(5099), "Parameter error!");
  EXPECT_EQ(CFidoUafFactory::getResultErrEn(5012), CFidoUafFactory::getResultErrEn(5102));
  EXPECT_EQ(CFidoUafFactory::getResultErrEn(5902), "Failed to read user data!");
  for (int unknown : {0, -1, 5017, 5031, 5310, 99999}) {
    EXPECT_EQ(CFidoUafFactory::getResultErrEn(unknown), "unknown error!") << unknown;
  }
}

TEST_F(InfoTest, EnrollFlagSeenAcrossThreads) {
  CInfo::SetEnrollStart(true);
  std::thread worker([] { CInfo::SetEnrollStart(false); });
  // The join orders the worker's write before the read below, so false is the only right result.
  worker.join();
  EXPECT_FALSE(CInfo::GetEnrollStart());
}

// No values are checked: two threads write while two read, and a data race shows up only under a
// tool such as ThreadSanitizer.
TEST_F(InfoTest, ConcurrentPollsAndSettersAreRaceFree) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        if (t % 2 == 0) {
          CInfo::SetEnrollStart(i % 2 == 0);
          CInfo::SetProcessStatus(5701 + i % 3);
        } else {
          (void)CInfo::GetEnrollStart();
          (void)CInfo::GetProcessStatus();
          (void)CInfo::GetFpTryCount();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  CInfo::SetEnrollStart(false);
}

TEST_F(InfoTest, RandomText) {
  // Passing false returns the last text made without making a new one, so this expects that none
  // was made earlier in the process.
  EXPECT_EQ(CInfo::GetRandomStr(false), "");
  const std::string first = CInfo::GetRandomStr(true);
  const std::string second = CInfo::GetRandomStr(true);
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9A-F]{32}"))) << first;
  EXPECT_NE(first, second);
  EXPECT_EQ(CInfo::GetRandomStr(false), second);
}

TEST_F(InfoTest, RandomBytesAreCappedAt128) {
  std::vector<unsigned char> out(200, 0xAA);
  EXPECT_EQ(CInfo::GetRandom(200, out.data()), 0);
  // Asking for 200 still returns 0, yet bytes 128 to 199 keep their 0xAA fill; a caller can't tell
  // the cut from the result.
  for (size_t i = 128; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAA) << i;
}

TEST_F(InfoTest, HexHelper) {
  const unsigned char bytes[] = {0x00, 0x9A, 0xFF};
  char out[8];
  int len = -1;
  EXPECT_EQ(CInfo::asciiToHex(bytes, 3, out, &len), 1);
  EXPECT_EQ(std::string(out, 6), "009AFF");
  EXPECT_EQ(len, 6);
  // A marker value: refused input must leave the length untouched.
  len = 7;
  EXPECT_EQ(CInfo::asciiToHex(bytes, 0, out, &len), 0);
  EXPECT_EQ(CInfo::asciiToHex(nullptr, 3, out, &len), 0);
  EXPECT_EQ(CInfo::asciiToHex(bytes, 3, out, nullptr), 0);
  EXPECT_EQ(len, 7);
}

TEST_F(InfoTest, FingerIdListKeepsFourBytes) {
  // One byte more than is kept: the fifth entry must read 0, not 5.
  const unsigned char ids[5] = {1, 2, 3, 4, 5};
  CInfo::SetUserFpIDList(ids);
  const unsigned char* list = CInfo::GetUserFpIDList();
  EXPECT_EQ(list[3], 4);
  EXPECT_EQ(list[4], 0);
}

}  // namespace
