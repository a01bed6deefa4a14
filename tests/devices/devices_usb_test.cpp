// WBF (4B7D:1008) and HID (4B7D:0F23) modules connected through the
// internal API, against the simulated fingerprint mouse on the USB double:
// secured link, device information, SM2 signature, plain modules.
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "fpsim/HostSide.h"
#include "support/fpsim/FpSim.h"
#include "vesk_module_constants.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the COSAPI calls against a simulated module attached to the USB double and compares both
// the returned values and the commands that reached the module. The suite is run once for a WBF
// and once for an HID module; Connect plugs in the simulator, enumerates, and opens the entry with
// the wanted COS type. The command log is the main witness: it shows the order of the requests and
// whether each was encrypted. The USB double is shared by the tests, so each one resets it before
// and after use.
struct Module {
  uint16_t productId;
  int cosType;
};

class DevicesOnSim : public ::testing::TestWithParam<Module> {
 protected:
  void SetUp() override {
    usbdouble::ResetAll();
    devCtx_.timeoutFlag = 1;
    devCtx_.timeoutMs = 3000;
  }
  void TearDown() override {
    // The context stays null when the test stopped before a connection was made. Disconnecting
    // comes before the reset, while the simulated device is still attached.
    if (ctx_ != nullptr) {
      EXPECT_EQ(COSAPI_DisConnect(ctx_, &devCtx_), VESK_RET_OK);
    }
    usbdouble::ResetAll();
  }

  // Plugs the simulator, enumerates and connects the wanted COS type.
  void Connect(const fpsim::ModuleInfo& info = fpsim::ModuleInfo()) {
    sim_ = std::make_shared<fpsim::Simulator>(GetParam().productId);
    // The information must be set before connecting, because the link start already asks the
    // module for it with 0xA1.
    sim_->SetInfo(info);
    fpsim::AttachToUsbDouble(sim_);
    uint64_t count = 0;
    // The first call passes no list and only yields the count; the second fills a list of that
    // size.
    ASSERT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), VESK_RET_OK);
    std::vector<_COSAPI_DevRecord> list(count);
    ASSERT_EQ(COSAPI_EnumDevice(nullptr, list.data(), &count), VESK_RET_OK);
    const _COSAPI_DevRecord* found = nullptr;
    for (const _COSAPI_DevRecord& r : list) {
      // One device can give several entries: the WBF module is listed as 132, 133 and 134, so the
      // entry is picked by COS type and not by position.
      if (r.cosType == GetParam().cosType) found = &r;
    }
    ASSERT_NE(found, nullptr) << "COS type " << GetParam().cosType << " not enumerated";
    ASSERT_EQ(COSAPI_Connect(found, &devCtx_, &ctx_), VESK_RET_OK);
  }

  VeskRet InstallRandomKey() {
    uint8_t key[16];
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_EQ(RAND_bytes(key, sizeof key), 1);
    return COSAPI_SetCommCryptKey(ctx_, &devCtx_, key, sizeof key);
  }

  // (command, encrypted) of every logged request from `from` on.
  std::vector<std::pair<int, bool>> Log(size_t from = 0) const {
    std::vector<std::pair<int, bool>> out;
    const auto log = sim_->CommandLog();
    for (size_t i = from; i < log.size(); ++i) out.emplace_back(log[i].command, log[i].encrypted);
    return out;
  }

  _cosDeviceContext devCtx_{};
  std::shared_ptr<fpsim::Simulator> sim_;
  _COSAPIContext* ctx_ = nullptr;
};

TEST_P(DevicesOnSim, SecuredLinkThenEncryptedInformationAndSignature) {
  Connect();
  // Link start: device information and IV, both plain.
  EXPECT_EQ(Log(), (std::vector<std::pair<int, bool>>{{0xA1, false}, {0xB1, false}}));
  ASSERT_EQ(InstallRandomKey(), VESK_RET_OK);
  EXPECT_TRUE(sim_->LinkEncrypted());

  _COSAPI_DevInfo info{};
  ASSERT_EQ(COSAPI_GetDeviceInfo(ctx_, &devCtx_, 0x169818 | 0x2, &info), VESK_RET_OK);
  // Skips the two entries of the link start. 0xB5, sent while the key is installed, still travels
  // plain; the four information requests after it are encrypted.
  EXPECT_EQ(Log(2), (std::vector<std::pair<int, bool>>{
                        {0xB5, false}, {0xA1, true}, {0xB7, true}, {0xA7, true}, {0xA9, true}}));
  const fpsim::ModuleInfo expect;
  // The unary plus turns a byte-sized field into an int, so a mismatch is printed as a number and
  // not as a character.
  EXPECT_EQ(+info.cosType, GetParam().cosType);
  // Only the first version byte is raised by one on the way to the caller; the next three arrive
  // unchanged.
  EXPECT_EQ(info.cosVersion[0], expect.version[0] + 1);
  EXPECT_EQ(Bytes(info.cosVersion + 1, info.cosVersion + 4), Bytes(expect.version.begin() + 1, expect.version.end()));
  EXPECT_EQ(Bytes(info.idBlock, info.idBlock + 32), Bytes(expect.id.begin(), expect.id.end()));
  EXPECT_EQ(+info.templateCapacity, expect.capacity);
  EXPECT_EQ(+info.moduleInfo, expect.infoByte);
  EXPECT_EQ(+info.count1, expect.counts);
  EXPECT_EQ(+info.count2, expect.counts);
  EXPECT_EQ(+info.customer, expect.customer);  // the module reports it (0xA7)
  EXPECT_EQ(std::string(info.description), expect.description);

  // SM2 signature by the module, checked against the sensor key.
  Bytes challenge(32);
  ASSERT_EQ(RAND_bytes(challenge.data(), 32), 1);
  // Size query first: with a null buffer the call reports the length, with a buffer it signs.
  size_t sigLen = 0;
  ASSERT_EQ(COSAPI_SignWithSM2(ctx_, &devCtx_, challenge.data(), challenge.size(), nullptr, &sigLen), VESK_RET_OK);
  Bytes sig(sigLen);
  ASSERT_EQ(COSAPI_SignWithSM2(ctx_, &devCtx_, challenge.data(), challenge.size(), sig.data(), &sigLen), VESK_RET_OK);
  ASSERT_EQ(sigLen, 64u);
  const auto log = sim_->CommandLog();
  EXPECT_EQ(log.back().command, 0xB4);
  EXPECT_TRUE(log.back().encrypted);
  EXPECT_EQ(log.back().data, challenge);
  const Bytes sensorKey(std::begin(vesk_module_constants::sensor_verify_public_key),
                        std::end(vesk_module_constants::sensor_verify_public_key));
  const Bytes linkKey(std::begin(vesk_module_constants::link_public_key),
                      std::end(vesk_module_constants::link_public_key));
  // The signature itself is checked only with the constant set whose first byte is 1; otherwise
  // the test stops at its length and the logged command. Refusal under the link key shows that the
  // two module keys are not interchangeable.
  if (vesk_module_constants::test_set[0] == 1) {
    EXPECT_TRUE(hostside::Sm2VerifyDigest(sensorKey, challenge, sig));
    EXPECT_FALSE(hostside::Sm2VerifyDigest(linkKey, challenge, sig));
  }

  // An empty key brings plain frames back.
  ASSERT_EQ(COSAPI_SetCommCryptKey(ctx_, &devCtx_, nullptr, 0), VESK_RET_OK);
  // Taken after the key was removed, so that the comparison below holds just the request made from
  // here on.
  const size_t before = sim_->CommandLog().size();
  ASSERT_EQ(COSAPI_GetDeviceInfo(ctx_, &devCtx_, 0x10, &info), VESK_RET_OK);
  EXPECT_EQ(Log(before), (std::vector<std::pair<int, bool>>{{0xA1, false}}));
}

TEST_P(DevicesOnSim, ModuleWithoutTheLinkKeepsPlainFrames) {
  Connect(fpsim::ModuleInfo::WithoutSecuredLink());
  // Installing a key succeeds although this module has no secured link; the call simply leaves the
  // frames plain.
  ASSERT_EQ(InstallRandomKey(), VESK_RET_OK);
  EXPECT_FALSE(sim_->LinkEncrypted());
  _COSAPI_DevInfo info{};
  // Three information bits are served by a single 0xA1 request, which is why the log holds three
  // entries here: two from the link start and this one.
  ASSERT_EQ(COSAPI_GetDeviceInfo(ctx_, &devCtx_, 0x8 | 0x10 | 0x40000, &info), VESK_RET_OK);
  EXPECT_EQ(+info.customer, 0u);  // derived from customer character '0', not asked
  const size_t sent = sim_->CommandLog().size();
  size_t sigLen = 64;
  Bytes sig(64);
  const Bytes data(20, 3);
  ASSERT_EQ(COSAPI_SignWithSM2(ctx_, &devCtx_, data.data(), data.size(), sig.data(), &sigLen), VESK_RET_OK);
  // There is no 0xB5 in the whole log, so the key was not sent to this module.
  EXPECT_EQ(Log(), (std::vector<std::pair<int, bool>>{{0xA1, false}, {0xB1, false}, {0xA1, false}, {0xB4, false}}));
  EXPECT_EQ(sent, 3u);
}

TEST_P(DevicesOnSim, PassThroughLoaderAndErase) {
  Connect();
  // A ready module frame without its check value; the reply comes back whole.
  const Bytes body = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xB7};
  Bytes reply(64);
  // In and out value: the buffer size of 64 goes in, the reply length of 10 comes out.
  size_t len = reply.size();
  ASSERT_EQ(COSAPI_SendCommand(ctx_, &devCtx_, body.data(), body.size(), reply.data(), &len), VESK_RET_OK);
  reply.resize(len);
  // The length field 2 covers the last two bytes, status 0x00 and one data byte, so the reply
  // carries no check value either.
  EXPECT_EQ(reply, (Bytes{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02, 0x00, 10}));
  EXPECT_EQ(COSAPI_FPModule_ToLoader(ctx_, &devCtx_, 0, 0), VESK_RET_OK);
  EXPECT_TRUE(sim_->LoaderRequested());
  EXPECT_EQ(COSAPI_FPModule_ClearCOS(ctx_, &devCtx_), VESK_RET_OK);
  EXPECT_TRUE(sim_->FirmwareErased());
}

INSTANTIATE_TEST_SUITE_P(Modules, DevicesOnSim,
                         ::testing::Values(Module{fpsim::kBulkModule, 132}, Module{fpsim::kHidModule, 136}),
                         [](const ::testing::TestParamInfo<Module>& p) {
                           // The text becomes part of the test name, so the two parameters need
                           // different ones.
                           return p.param.productId == fpsim::kBulkModule ? std::string("WBF") : std::string("HID");
                         });

TEST(DevicesEnumeration, OneWbfDeviceGivesThreeEntriesWithOnePath) {
  usbdouble::ResetAll();
  auto sim = std::make_shared<fpsim::Simulator>(fpsim::kBulkModule);
  fpsim::AttachToUsbDouble(sim);
  uint64_t count = 0;
  ASSERT_EQ(COSAPI_EnumDevice(nullptr, nullptr, &count), VESK_RET_OK);
  ASSERT_EQ(count, 3u);
  std::vector<_COSAPI_DevRecord> list(3);
  // One entry too few: the call must refuse and still report the needed count of 3.
  uint64_t small = 2;
  EXPECT_EQ(COSAPI_EnumDevice(nullptr, list.data(), &small), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(small, 3u);
  ASSERT_EQ(COSAPI_EnumDevice(nullptr, list.data(), &count), VESK_RET_OK);
  EXPECT_EQ(list[0].cosType, 132);
  EXPECT_EQ(list[1].cosType, 133);
  EXPECT_EQ(list[2].cosType, 134);
  // The first and last entries name the same device; the COS type is what tells them apart.
  EXPECT_EQ(std::string(list[0].name), std::string(list[2].name));
  usbdouble::ResetAll();
}

TEST(DevicesConnect, FailedStartLeavesNothingOpen) {
  usbdouble::ResetAll();
  auto sim = std::make_shared<fpsim::Simulator>(fpsim::kBulkModule);
  fpsim::AttachToUsbDouble(sim);
  std::vector<_COSAPI_DevRecord> list(3);
  uint64_t count = 3;
  ASSERT_EQ(COSAPI_EnumDevice(nullptr, list.data(), &count), VESK_RET_OK);
  sim->AddFault(fpsim::Fault::kBusy);  // the 0xA1 of the link start
  // A non-null start value, so that the null check below proves Connect cleared the pointer
  // itself.
  _COSAPIContext* ctx = reinterpret_cast<_COSAPIContext*>(1);
  EXPECT_NE(COSAPI_Connect(&list[0], nullptr, &ctx), VESK_RET_OK);
  EXPECT_EQ(ctx, nullptr);
  // The transport was closed: a new connection opens.
  ASSERT_EQ(COSAPI_Connect(&list[0], nullptr, &ctx), VESK_RET_OK);
  // The fault was used up by the first attempt, so this second connection is an ordinary one and
  // has to be closed.
  EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), VESK_RET_OK);
  usbdouble::ResetAll();
}

}  // namespace
