// The exported operations that go through the ASM, against the scripted
// ASM: locking, the copy into the caller's buffers within their sizes, and
// the device identity, registration list and OTP data built here.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "VkFpFixture.h"
#include "client/ClientTestVectors.h"
#include "client/FakeAsm.h"
#include "uafcore/authenticator/FingerOpt.h"
#include "utils/Base64.h"

namespace vkfptest {
namespace {

using namespace vectors;

// A buffer of `size` zero bytes followed by a guard that must stay intact.
class Buffer {
 public:
  // The vector holds kGuard bytes more than the library is told about, so a short overrun lands in
  // the guard, where guardIntact() finds it, and not in foreign memory.
  explicit Buffer(size_t size) : size_(size), bytes_(size + kGuard, 0) {
    std::fill(bytes_.begin() + static_cast<long>(size), bytes_.end(), kGuardByte);
  }
  char* data() { return bytes_.data(); }
  // Stops at `size_`, so text written without its zero does not run on into the guard.
  std::string text() const { return std::string(bytes_.data(), strnlen(bytes_.data(), size_)); }
  bool zero() const { return std::all_of(bytes_.begin(), bytes_.begin() + static_cast<long>(size_), [](char c) { return c == 0; }); }
  bool guardIntact() const {
    return std::all_of(bytes_.begin() + static_cast<long>(size_), bytes_.end(), [](char c) { return c == kGuardByte; });
  }

 private:
  static constexpr size_t kGuard = 16;
  static constexpr char kGuardByte = 0x5A;
  size_t size_;
  std::vector<char> bytes_;
};

// The GetInfo answer with another device identifier and authenticator version.
std::string GetInfoWith(const std::string& deviceID, int akVersion) {
  std::string answer = kAnswerGetInfo;
  // Both searches rely on these texts being in kAnswerGetInfo; if one were missing, replace would
  // throw. The version is written in decimal, so 0x0105 goes out as 261. The identifier may be of
  // another length than the 16 characters it replaces.
  answer.replace(answer.find("2587"), 4, std::to_string(akVersion));
  answer.replace(answer.find("ABC0123456789DEF"), 16, deviceID);
  return answer;
}

TEST_F(VkFpTest, CoreProcessCopiesTheResponse) {
  // The scripted answers are used up in order: the description, the registrations already there,
  // then the new registration.
  ScriptAsm({kAnswerGetInfo, kAnswerNoRegistrations, kAnswerRegistered});
  Buffer response(kVkFpResponseSize);
  ASSERT_EQ(VkFpCoreProcess(0, kRegAlice.c_str(), response.data()), 0);
  EXPECT_EQ(response.text(), kUafResponseRegAlice);
  EXPECT_TRUE(response.guardIntact());
  // The fixture starts the status at this value, and the finished operation must leave it there.
  EXPECT_EQ(fingerOpt::fingerProcessStatus.load(), PROCESS_VERIFYING);
}

TEST_F(VkFpTest, CoreProcessFailuresLeaveTheResponseEmpty) {
  Buffer response(kVkFpResponseSize);
  // Text that cannot be read as a message gives 5009, while an ASM that fails to initialise gives
  // 5011.
  EXPECT_EQ(VkFpCoreProcess(0, "not a UAF message", response.data()), 5009);
  EXPECT_TRUE(response.zero());
  fakeasm::state().misbehaviour.initFailsFrom = 0;
  EXPECT_EQ(VkFpCoreProcess(0, kRegAlice.c_str(), response.data()), 5011);
  EXPECT_TRUE(response.zero());
}

TEST_F(VkFpTest, TwoConcurrentCoreProcessCallsRunOneAfterTheOther) {
  // Five answers serve both calls: one GetInfo, then two for each call. If the calls overlapped,
  // one could take an answer meant for the other. Which thread goes first does not matter, since
  // both expect the same response.
  ScriptAsm({kAnswerGetInfo, kAnswerNoRegistrations, kAnswerRegistered, kAnswerNoRegistrations, kAnswerRegistered});
  Buffer first(kVkFpResponseSize);
  Buffer second(kVkFpResponseSize);
  std::atomic<int> r1{-1};
  std::atomic<int> r2{-1};
  std::thread a([&] { r1 = VkFpCoreProcess(0, kRegAlice.c_str(), first.data()); });
  std::thread b([&] { r2 = VkFpCoreProcess(0, kRegAlice.c_str(), second.data()); });
  a.join();
  b.join();
  EXPECT_EQ(r1.load(), 0);
  EXPECT_EQ(r2.load(), 0);
  EXPECT_EQ(first.text(), kUafResponseRegAlice);
  EXPECT_EQ(second.text(), kUafResponseRegAlice);
  // One GetInfo: the second call found the description the first cached.
  EXPECT_EQ(std::count(AsmRequests().begin(), AsmRequests().end(), kAsmGetInfo), 1);
}

TEST_F(VkFpTest, DeviceEventForgetsTheCachedDescription) {
  ScriptAsm({kAnswerGetInfo, kAnswerNoRegistrations, kAnswerRegistered});
  Buffer response(kVkFpResponseSize);
  ASSERT_EQ(VkFpCoreProcess(0, kRegAlice.c_str(), response.data()), 0);
  VkFpDeviceEvent();
  // Clears the recorded requests, so that entry 0 below is the first one sent after the device
  // event.
  fakeasm::reset();
  ScriptAsm({kAnswerGetInfo, kAnswerNoRegistrations, kAnswerRegistered});
  Buffer again(kVkFpResponseSize);
  ASSERT_EQ(VkFpCoreProcess(0, kRegAlice.c_str(), again.data()), 0);
  ASSERT_FALSE(AsmRequests().empty());
  EXPECT_EQ(AsmRequests()[0], kAsmGetInfo);
}

TEST_F(VkFpTest, DeviceIdentityAndVersion) {
  ScriptAsm({GetInfoWith("ABC", 0x0105)});
  Buffer id(kVkFpDeviceIdSize);
  Buffer version(kVkFpVersionSize);
  ASSERT_EQ(VkFpGetDeviceID(id.data(), version.data()), 0);
  // The identity is the device identifier with "pc" in front, and version 0x0105 reads as 1.0.5.
  EXPECT_EQ(id.text(), "pcABC");
  EXPECT_EQ(version.text(), "1.0.5");
  EXPECT_TRUE(id.guardIntact());
}

TEST_F(VkFpTest, DeviceIdentityFailures) {
  Buffer id(kVkFpDeviceIdSize);
  Buffer version(kVkFpVersionSize);
  ScriptAsm({AsmStatus(1)});
  EXPECT_EQ(VkFpGetDeviceID(id.data(), version.data()), 5009);
  fakeasm::reset();
  // The failed answer before this was not kept, so GetInfo is asked again without a device event.
  // This one succeeds and is kept despite its empty identifier, which is why an event is needed
  // before the next script.
  ScriptAsm({GetInfoWith("", 0x0105)});
  EXPECT_EQ(VkFpGetDeviceID(id.data(), version.data()), 5011);  // no identity
  VkFpDeviceEvent();  // forgets the description read above
  fakeasm::reset();
  // "pc" and 126 characters need 129 bytes with the zero.
  ScriptAsm({GetInfoWith(std::string(kVkFpDeviceIdSize - 2, 'D'), 0x0105)});
  EXPECT_EQ(VkFpGetDeviceID(id.data(), version.data()), 5001);
  // The version would have fitted, but neither buffer is written when one of the two results is
  // too long.
  EXPECT_TRUE(id.zero());
  EXPECT_TRUE(version.zero());
}

TEST_F(VkFpTest, UuidRoundTripAndItsSize) {
  // The stored text has three fields separated by '*'. Only the first is returned, encoded again:
  // "id" becomes "aWQ=".
  ScriptAsm({AsmAnswer("null"), AsmAnswer(R"({"UUID":")" + CBase64::Encode(std::string("id*name*pw")) + R"("})")});
  ASSERT_EQ(VkFpSetUUID("aWQ="), 0);
  Buffer uuid(kVkFpUuidSize);
  ASSERT_EQ(VkFpGetUUID(uuid.data()), 0);
  EXPECT_EQ(uuid.text(), "aWQ=");

  fakeasm::reset();
  const std::string big(kVkFpUuidSize, 'u');  // decodes to 192 bytes: 256 Base64 characters
  ScriptAsm({AsmAnswer(R"({"UUID":")" + CBase64::Encode(CBase64::Decode(big) + "*n*p") + R"("})")});
  Buffer small(kVkFpUuidSize);
  // The identity alone encodes to exactly the 256 characters of the buffer, which leaves no room
  // for the terminating zero.
  EXPECT_EQ(VkFpGetUUID(small.data()), 5001);
  EXPECT_TRUE(small.zero());
}

TEST_F(VkFpTest, TranslatedStatusesPassThrough) {
  // Each call uses one answer, in this order, so the pairs are 5 to 5012, 7 to 5008, 3 to 5002 and
  // 22 to 5019.
  ScriptAsm({AsmStatus(5), AsmStatus(7), AsmStatus(3), AsmStatus(22)});
  EXPECT_EQ(VkFpSetUUID("aWQ="), 5012);
  EXPECT_EQ(VkFpReset(), 5008);
  EXPECT_EQ(VkFpDelReg(0, "app", "key"), 5002);
  Buffer uuid(kVkFpUuidSize);
  EXPECT_EQ(VkFpGetUUID(uuid.data()), 5019);
  EXPECT_TRUE(uuid.zero());
}

// The registrations are copied within the list's limits: 6 applications,
// 30 key IDs each, the count saying how many were written.
TEST_F(VkFpTest, RegistrationListWithinItsLimits) {
  std::string apps;
  // Seven applications are one more than the list holds, and application 1 gets 31 keys, one more
  // than an entry holds, so both limits are crossed in a single answer.
  for (int a = 0; a < 7; ++a) {
    std::string keys;
    std::string names;
    const int n = a == 1 ? 31 : 1;
    for (int k = 0; k < n; ++k) {
      // Names carry their position: "k1-29" is key 29 of application 1, the last of the thirty
      // that are kept.
      keys += (k ? "," : "") + std::string("\"k") + std::to_string(a) + "-" + std::to_string(k) + "\"";
      names += (k ? "," : "") + std::string("\"u") + std::to_string(k) + "\"";
    }
    apps += (a ? "," : "") + std::string(R"({"appID":"app)") + std::to_string(a) + R"(","keyIDs":[)" + keys +
            R"(],"userNames":[)" + names + "]}";
  }
  ScriptAsm({kAnswerGetInfo, AsmAnswer(R"({"appRegs":[)" + apps + "]}")});
  // The extra entry at the end is a sentinel; a seventh application written past the limit would
  // replace its "untouched".
  std::vector<userinfo_list> list(kVkFpRegistrationCount + 1);
  list.back().appID = "untouched";
  int count = -1;
  ASSERT_EQ(VkFpQuerryReg(0, list.data(), &count), 0);
  EXPECT_EQ(count, static_cast<int>(kVkFpRegistrationCount));
  EXPECT_EQ(list[0].appID, "app0");
  EXPECT_EQ(list[0].keyCount, 1);
  EXPECT_EQ(list[1].keyCount, kUserInfoKeyCount);
  EXPECT_EQ(list[1].keyIDs[kUserInfoKeyCount - 1], "k1-29");
  EXPECT_EQ(list[1].userNames[kUserInfoKeyCount - 1], "u29");
  EXPECT_EQ(list[5].appID, "app5");
  EXPECT_EQ(list.back().appID, "untouched");

  fakeasm::reset();
  ScriptAsm({AsmStatus(2)});
  count = -1;
  EXPECT_EQ(VkFpQuerryReg(0, list.data(), &count), 5009);
  // On failure the caller's count keeps its old value, so it means something only after a return
  // of 0.
  EXPECT_EQ(count, -1);
}

TEST_F(VkFpTest, OtpKeyFitsOnlyWithItsZero) {
  // Two answers are needed because the ASM is asked even when its result then turns out not to
  // fit.
  ScriptAsm({AsmAnswer(R"({"OTP_PUBKEY":"PUBKEY"})"), AsmAnswer(R"({"OTP_PUBKEY":"PUBKEY"})")});
  // "PUBKEY" has six characters, so it takes a capacity of seven.
  Buffer exact(6);
  EXPECT_EQ(VkFpOtpGenKey("bob", exact.data(), 6), 5001);
  EXPECT_TRUE(exact.zero());
  Buffer roomy(7);
  ASSERT_EQ(VkFpOtpGenKey("bob", roomy.data(), 7), 0);
  EXPECT_EQ(roomy.text(), "PUBKEY");
  EXPECT_TRUE(roomy.guardIntact());
}

TEST_F(VkFpTest, DhKeyHandOverFetchAndUnknownOperation) {
  char key[] = "HANDED";
  ScriptAsm({AsmAnswer("null"), AsmAnswer(R"({"OTP_DhKey":"FETCHED"})"), AsmAnswer(R"({"OTP_DhKey":"FETCHED"})")});
  // Operation 0 hands the caller's key to the ASM and operation 1 fetches the stored one. The
  // handed-over buffer is only read and must come back unchanged.
  ASSERT_EQ(VkFpOtpDhKeyOpt(0, key, sizeof key), 0);
  ASSERT_EQ(AsmRequests().size(), 1u);
  EXPECT_NE(AsmRequests()[0].find(R"("OTP_DhKey":"HANDED")"), std::string::npos);
  EXPECT_STREQ(key, "HANDED");

  Buffer fetched(8);
  ASSERT_EQ(VkFpOtpDhKeyOpt(1, fetched.data(), 8), 0);
  EXPECT_EQ(fetched.text(), "FETCHED");
  // "FETCHED" has seven characters and needs eight bytes; with seven, nothing is written at all.
  Buffer tight(7);
  EXPECT_EQ(VkFpOtpDhKeyOpt(1, tight.data(), 7), 5001);
  EXPECT_TRUE(tight.zero());

  const size_t sent = AsmRequests().size();
  EXPECT_EQ(VkFpOtpDhKeyOpt(2, fetched.data(), 8), 5001);
  // An unknown operation is turned down before anything is sent to the ASM.
  EXPECT_EQ(AsmRequests().size(), sent);
}

TEST_F(VkFpTest, OtpAuthenticationData) {
  const std::string sig(64, '\x11');
  const std::string kid(32, '\x22');
  // Three requests are answered here: the device description, the shared key from which the
  // password is made, and the signature over that password.
  ScriptAsm({GetInfoWith("ABC", 0x0105), AsmAnswer(R"({"OTP_DhKey":"00112233445566778899AABBCCDDEEFF0011223344556677"})"),
             AsmAnswer(R"({"OTP_KEYID":")" + CBase64::Encode(kid) + R"(","OTP_SIGN":")" + CBase64::Encode(sig) + R"("})")});
  Buffer data(kVkFpOtpAuthDataSize);
  ASSERT_EQ(VkFpGetOtpAuthData(data.data()), 0);
  EXPECT_TRUE(data.guardIntact());
  unsigned char raw[300];
  // Goes in as the capacity of `raw` and comes back as the number of bytes decoded.
  unsigned long len = sizeof raw;
  ASSERT_EQ(CBase64::Decode(data.text(), raw, &len), 1);
  // The decoded data is the password, the signature and the key ID, one after the other with no
  // separators: 6 + 64 + 32 = 102 bytes.
  ASSERT_EQ(len, 6 + sig.size() + kid.size());
  // The password is stored as ASCII digits, not as a binary number.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(raw[i] >= '0' && raw[i] <= '9');
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw) + 6, sig.size()), sig);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw) + 6 + sig.size(), kid.size()), kid);
  // The password was signed as six digits.
  ASSERT_EQ(AsmRequests().size(), 3u);
  EXPECT_NE(AsmRequests()[2].find(R"("OTP_DATA":")" + std::string(reinterpret_cast<char*>(raw), 6) + "\""),
            std::string::npos);
}

TEST_F(VkFpTest, OtpAuthenticationDataThatDoesNotFit) {
  const std::string sig(128, '\x11');
  const std::string kid(128, '\x22');  // 6 + 256 bytes: more than 256
  ScriptAsm({GetInfoWith("ABC", 0x0105), AsmAnswer(R"({"OTP_DhKey":"00"})"),
             AsmAnswer(R"({"OTP_KEYID":")" + CBase64::Encode(kid) + R"(","OTP_SIGN":")" + CBase64::Encode(sig) + R"("})")});
  Buffer data(kVkFpOtpAuthDataSize);
  EXPECT_EQ(VkFpGetOtpAuthData(data.data()), 5001);
  EXPECT_TRUE(data.zero());

  VkFpDeviceEvent();  // forgets the description read above
  fakeasm::reset();
  ScriptAsm({AsmStatus(1)});
  EXPECT_EQ(VkFpGetOtpAuthData(data.data()), 5009);  // no identity: nothing more asked
  // The count starts from the reset above, so the single request is the failed GetInfo.
  EXPECT_EQ(AsmRequests().size(), 1u);
}

TEST_F(VkFpTest, PubRegisterAndDecryptWithinTheirCapacities) {
  ScriptAsm({AsmAnswer(R"({"assertion":"ASSERTION"})"), AsmAnswer(R"({"assertion":"ASSERTION"})"),
             AsmAnswer(R"({"PUB_FPDATA":"FEATURE"})"), AsmAnswer(R"({"PUB_FPDATA":"FEATURE"})")});
  Buffer assertion(kVkFpAssertionSize);
  // The buffer itself is much larger; the capacity argument is what must be obeyed. Nine bytes
  // hold "ASSERTION" but not its zero.
  EXPECT_EQ(VkFpPubRegister(1, "bob", "index", assertion.data(), 9), 5001);
  EXPECT_TRUE(assertion.zero());
  ASSERT_EQ(VkFpPubRegister(1, "bob", "index", assertion.data(), static_cast<int>(kVkFpAssertionSize)), 0);
  EXPECT_EQ(assertion.text(), "ASSERTION");
  // The first argument of VkFpPubRegister reaches the ASM as PUB_ISPRO.
  EXPECT_NE(AsmRequests()[0].find(R"("PUB_ISPRO":1)"), std::string::npos);

  Buffer feature(kVkFpFeatureSize);
  int length = 7;  // the capacity: no room for the zero
  EXPECT_EQ(VkFpPubDecData("bob", "ENC", feature.data(), &length), 5001);
  EXPECT_TRUE(feature.zero());
  // On failure `length` still holds the capacity passed in. On success it is replaced by the
  // length of the text without its zero, which for "FEATURE" happens to be 7 as well.
  EXPECT_EQ(length, 7);
  length = static_cast<int>(kVkFpFeatureSize);
  ASSERT_EQ(VkFpPubDecData("bob", "ENC", feature.data(), &length), 0);
  EXPECT_EQ(feature.text(), "FEATURE");
  EXPECT_EQ(length, 7);
  EXPECT_EQ(fingerOpt::fingerProcessStatus.load(), PROCESS_VERIFYING);
}

TEST_F(VkFpTest, PubSignWithoutUsableFeaturesSendsNothing) {
  auto features = std::make_unique<fpData_List>();
  std::memset(features.get(), 0, sizeof(fpData_List));
  Buffer assertion(kVkFpAssertionSize);
  // A count of zero and a negative count both mean that there is no feature to match, which gives
  // 5031.
  EXPECT_EQ(VkFpPubSign("CH", "bob", features.get(), assertion.data(), 8192), 5031);
  features->count = -2;
  EXPECT_EQ(VkFpPubSign("CH", "bob", features.get(), assertion.data(), 8192), 5031);
  // An entry without its terminating zero is never read past its field.
  features->count = 1;
  // Fills the whole field, so no zero is left to end the text; such an entry gives 5001.
  std::memset(features->feature[0], 'F', kFpDataFeatureSize);
  EXPECT_EQ(VkFpPubSign("CH", "bob", features.get(), assertion.data(), 8192), 5001);
  EXPECT_TRUE(AsmRequests().empty());
  EXPECT_TRUE(assertion.zero());
}

// No device to match the finger against: the match fails, nothing is signed.
TEST_F(VkFpTest, PubSignWithoutDeviceFailsBeforeTheAsm) {
  auto features = std::make_unique<fpData_List>();
  std::memset(features.get(), 0, sizeof(fpData_List));
  features->count = 5;  // only three entries exist
  // Fills the entries that exist, so that the count of 5 is the only thing wrong with the list and
  // the call gets as far as the match.
  for (int i = 0; i < kFpDataFeatureCount; ++i) std::strcpy(features->feature[i], "RkVBVFVSRQ==");
  Buffer assertion(kVkFpAssertionSize);
  // Only failure is required here, not a particular code. No ASM answer is scripted, because the
  // match has to come before any request to sign.
  EXPECT_NE(VkFpPubSign("CH", "bob", features.get(), assertion.data(), 8192), 0);
  EXPECT_TRUE(AsmRequests().empty());
  EXPECT_TRUE(assertion.zero());
}

}  // namespace
}  // namespace vkfptest
