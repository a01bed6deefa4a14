// The exported API end to end: the real ASM and authenticator command layer
// against the simulated mouse with its UAF authenticator.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/ClientTestVectors.h"
#include "support/uafmouse/UafMouseFixture.h"
#include "uafcore/authenticator/FingerOpt.h"
#include "uafcore/authenticator/LibGlobals.h"
#include "uafcore/client/VkFp.h"
#include "utils/Base64.h"

namespace vkfptest {
namespace {

constexpr uint16_t kGetInfo = 0x3401;
constexpr uint16_t kRegister = 0x3402;

class VkFpEndToEnd : public uafmouse::UafMouseTest {
 protected:
  void SetUp() override {
    UafMouseTest::SetUp();
    VkFpFuncInit();
  }
  void TearDown() override {
    VkFpFuncUnInit();
    UafMouseTest::TearDown();
  }

  int Count(uint16_t command) const {
    const auto log = uaf_->Log();
    return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const fpsim::UafLogEntry& e) {
      return e.command == command;
    }));
  }
  int Register(std::string* response) {
    sim_->Touch(kFinger);  // the user verification before the key is made
    std::vector<char> buffer(kVkFpResponseSize, 0);
    const int ret = VkFpCoreProcess(0, vectors::kRegAlice.c_str(), buffer.data());
    if (response != nullptr) *response = std::string(buffer.data());
    sim_->Lift();
    return ret;
  }
};

TEST_F(VkFpEndToEnd, RegistrationIsListedAndDeleted) {
  std::string response;
  ASSERT_EQ(Register(&response), 0);
  EXPECT_NE(response.find(R"("assertionScheme":"UAFV1TLV")"), std::string::npos);
  EXPECT_NE(response.find(R"("op":"Reg")"), std::string::npos);
  ASSERT_EQ(uaf_->Registrations().size(), 1u);

  std::vector<userinfo_list> list(kVkFpRegistrationCount);
  int count = 0;
  ASSERT_EQ(VkFpQuerryReg(0, list.data(), &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(list[0].appID, vectors::kAppID);
  ASSERT_EQ(list[0].keyCount, 1);
  EXPECT_EQ(list[0].userNames[0], "alice");

  ASSERT_EQ(VkFpDelReg(0, list[0].appID.c_str(), list[0].keyIDs[0].c_str()), 0);
  EXPECT_TRUE(uaf_->Registrations().empty());
  ASSERT_EQ(VkFpQuerryReg(0, list.data(), &count), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(VkFpEndToEnd, DeviceEventMakesTheNextOperationAskGetInfoAgain) {
  ASSERT_EQ(Register(nullptr), 0);
  EXPECT_EQ(Count(kGetInfo), 1);
  sim_->Unplug();
  sim_->Plug();
  VkFpDeviceEvent();
  ASSERT_EQ(Register(nullptr), 0);  // a re-registration of alice
  EXPECT_EQ(Count(kGetInfo), 2);
  EXPECT_EQ(Count(kRegister), 2);
}

TEST_F(VkFpEndToEnd, DeviceIdentityAndUuid) {
  char id[kVkFpDeviceIdSize] = {};
  char version[kVkFpVersionSize] = {};
  ASSERT_EQ(VkFpGetDeviceID(id, version), 0);
  EXPECT_EQ(std::string(id, 2), "pc");
  EXPECT_GT(std::strlen(id), 2u);
  EXPECT_EQ(std::count(version, version + std::strlen(version), '.'), 2);

  ASSERT_EQ(VkFpSetUUID("VVVJRA=="), 0);
  char uuid[kVkFpUuidSize] = {};
  ASSERT_EQ(VkFpGetUUID(uuid), 0);
  EXPECT_STRNE(uuid, "");
}

// The description the client keeps goes with the device: once the mouse
// has left (the device event of its departure) nothing is described, and a
// mouse plugged in later is described as itself.
TEST_F(VkFpEndToEnd, DeviceIdentityFollowsTheDevicePresent) {
  auto identity = [](const char* serial) {
    fpsim::ModuleInfo info;
    std::memcpy(info.id.data(), serial, 16);
    return info;
  };
  char id[kVkFpDeviceIdSize] = {};
  char version[kVkFpVersionSize] = {};
  sim_->Unplug();
  sim_->SetInfo(identity("SIM-MOUSE-FIRST1"));
  sim_->Plug();
  VkFpDeviceEvent();
  ASSERT_EQ(VkFpGetDeviceID(id, version), 0);
  EXPECT_STREQ(id, "pcSIM-MOUSE-FIRST1");
  ASSERT_EQ(VkFpGetDeviceID(id, version), 0);  // from the kept description
  EXPECT_EQ(Count(kGetInfo), 1);

  sim_->Unplug();
  VkFpDeviceEvent();  // the departure
  std::memset(id, 0, sizeof id);
  EXPECT_EQ(VkFpGetDeviceID(id, version), 5011);
  EXPECT_STREQ(id, "");

  sim_->SetInfo(identity("SIM-MOUSE-OTHER2"));
  sim_->Plug();
  VkFpDeviceEvent();  // the arrival
  ASSERT_EQ(VkFpGetDeviceID(id, version), 0);
  EXPECT_STREQ(id, "pcSIM-MOUSE-OTHER2");
  // What else the description serves is unchanged: a Reg right after it
  // asks no GetInfo of its own.
  const int getInfos = Count(kGetInfo);
  ASSERT_EQ(Register(nullptr), 0);
  EXPECT_EQ(Count(kGetInfo), getInfos);
}

TEST_F(VkFpEndToEnd, OtpKeysAuthenticationDataAndReset) {
  char publicKey[kVkFpOtpKeySize] = {};
  ASSERT_EQ(VkFpOtpGenKey("bob", publicKey, sizeof publicKey), 0);
  EXPECT_STRNE(publicKey, "");

  char dhKey[] = "00112233445566778899AABBCCDDEEFF0011223344556677";
  ASSERT_EQ(VkFpOtpDhKeyOpt(0, dhKey, sizeof dhKey), 0);
  char fetched[kVkFpOtpKeySize] = {};
  ASSERT_EQ(VkFpOtpDhKeyOpt(1, fetched, sizeof fetched), 0);
  EXPECT_STREQ(fetched, dhKey);

  char data[kVkFpOtpAuthDataSize] = {};
  sim_->Touch(kFinger);  // the authenticator signs the password after a match
  ASSERT_EQ(VkFpGetOtpAuthData(data), 0);
  sim_->Lift();
  unsigned char raw[300];
  unsigned long len = sizeof raw;
  ASSERT_EQ(CBase64::Decode(std::string(data), raw, &len), 1);
  ASSERT_GT(len, 6u + 64u);  // six digits, r||s and the key ID
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(raw[i] >= '0' && raw[i] <= '9');

  ASSERT_EQ(VkFpReset(), 0);
  char none[kVkFpOtpKeySize] = {};
  EXPECT_NE(VkFpOtpDhKeyOpt(1, none, sizeof none), 0);  // the key went with the reset
  EXPECT_STREQ(none, "");
}

TEST_F(VkFpEndToEnd, UnpluggedMouseAnswers5011) {
  sim_->Unplug();
  std::vector<char> buffer(kVkFpResponseSize, 0);
  EXPECT_EQ(VkFpCoreProcess(0, vectors::kRegAlice.c_str(), buffer.data()), 5011);
  EXPECT_EQ(buffer[0], 0);
  char uuid[kVkFpUuidSize] = {};
  EXPECT_EQ(VkFpGetUUID(uuid), 5011);
}

// A registration waits for the user's finger while the page polls its
// progress; after one wrong finger the poll shows the retry, a device
// arrival waits for the lock, and the page cancels. Also run under
// ThreadSanitizer.
TEST_F(VkFpEndToEnd, RegistrationWaitingForAFingerBesidePollsCancelAndADeviceEvent) {
  std::atomic<int> result{-1};
  const size_t before = sim_->CommandLog().size();
  std::thread page([&] {
    std::vector<char> buffer(kVkFpResponseSize, 0);
    result = VkFpCoreProcess(0, vectors::kRegAlice.c_str(), buffer.data());
  });
  ASSERT_TRUE(WaitFor([&] { return Polled(before); }));
  EXPECT_EQ(VkFpGetVerifystatus(nullptr), 5701);

  std::atomic<bool> stop{false};
  std::atomic<int> odd{0};
  std::thread poller([&] {
    while (!stop) {
      int retries = -1;
      const int process = VkFpGetVerifystatus(&retries);
      if ((process != 5701 && process != 5702) || retries < 0 || retries > 1) ++odd;
      VkFpEnrollStatus();
      std::this_thread::sleep_for(std::chrono::microseconds(200));  // paces the polls
    }
  });
  sim_->WrongFinger();
  sim_->Lift();
  int retries = 0;
  ASSERT_TRUE(WaitFor([&] { return VkFpGetVerifystatus(&retries) == 5702 && retries == 1; }));

  std::thread hotplug([] { VkFpDeviceEvent(); });
  VkFpCancel();
  page.join();
  hotplug.join();
  stop = true;
  poller.join();

  EXPECT_EQ(result.load(), 5002);  // cancelled by the user
  EXPECT_EQ(odd.load(), 0);
  EXPECT_TRUE(uaf_->Registrations().empty());

  ASSERT_EQ(Register(nullptr), 0);
  EXPECT_EQ(VkFpGetVerifystatus(nullptr), 5703);
  EXPECT_EQ(Count(kGetInfo), 2);  // the rebuilt client asked again
}

// The page cancels while the registration still talks to the authenticator
// (its first exchange is held until the cancel is posted), before the
// finger wait: the wait never starts and the answer is the cancel's. The
// cancel, left set, is dropped as the next operation starts.
TEST_F(VkFpEndToEnd, CancelBeforeTheFingerWaitEndsTheOperation) {
  std::atomic<bool> held{false};
  sim_->SetReplyOverride([&](uint8_t, const fpsim::Bytes&, uint8_t*, fpsim::Bytes*) {
    if (!held.exchange(true)) {
      OperationToken()->WaitFor(std::chrono::seconds(5));
    }
    return false;
  });
  const size_t before = sim_->CommandLog().size();
  std::atomic<int> result{-1};
  std::thread page([&] {
    std::vector<char> buffer(kVkFpResponseSize, 0);
    result = VkFpCoreProcess(0, vectors::kRegAlice.c_str(), buffer.data());
  });
  ASSERT_TRUE(WaitFor([&] { return held.load(); }));
  std::thread cancel([] { VkFpCancel(); });
  // Ends at once; a lost cancel would leave the wait running: end it then.
  const bool ended = WaitFor([&] { return result.load() != -1; });
  if (!ended) sim_->TimeOut();
  page.join();
  cancel.join();
  sim_->SetReplyOverride(nullptr);

  EXPECT_TRUE(ended);
  EXPECT_EQ(result.load(), 5002);  // cancelled by the user
  EXPECT_FALSE(Polled(before));  // the finger was never asked for
  EXPECT_EQ(Count(kRegister), 0);
  EXPECT_TRUE(uaf_->Registrations().empty());

  EXPECT_EQ(Register(nullptr), 0);
  EXPECT_EQ(uaf_->Registrations().size(), 1u);
}

}  // namespace
}  // namespace vkfptest
