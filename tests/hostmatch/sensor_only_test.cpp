// The WBF sensor-only module's device objects against the simulated mouse:
// the authenticating start (link, random link key, signature over a fresh
// challenge checked with the build's verification key) and the Pure class
// that starts nothing.
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "COSAPI/fpmodule/DevAPI_WBFMOSFPModule.h"
#include "fpops/FpOpsFixture.h"

namespace fpops {
namespace {

constexpr _COSAPI_COSTYPE kMosCosType = 63;

// Plug() has to come before Start() or Log(): until it runs, sim_ is null and there is no handle
// to start on. The fixture owns the connection, while each test builds its own device object
// around channel_.
class SensorOnly : public ::testing::Test {
 protected:
  void SetUp() override { usbdouble::ResetAll(); }
  void TearDown() override {
    // The handle is still null when a test never connected, and null again when the test body has
    // closed the connection itself.
    if (handle_ != nullptr) DeviceIo_DisConnect_Ex(handle_, nullptr);
    usbdouble::ResetAll();
  }
  void Plug(const fpsim::ModuleInfo& info = fpsim::ModuleInfo()) {
    sim_ = std::make_shared<fpsim::Simulator>(fpsim::kBulkModule);
    sim_->SetInfo(info);
    handle_ = PlugAndConnect(sim_, DEVIO_TYPE_USBWBF_MOCH_ZR204, &name_);
    ASSERT_NE(handle_, nullptr);
  }
  // A template, so that the authenticating class and the Pure class go through the same call. The
  // name travels as bytes with its length, without the terminator.
  template <class Dev>
  VeskRet Start(Dev& dev) {
    return dev.initdevice(handle_, &ctx_, reinterpret_cast<const uint8_t*>(name_.c_str()), name_.size());
  }
  // Each entry is cut down to its command and whether it was encrypted, so one vector comparison
  // checks the order, the number and the protection of the commands together.
  std::vector<std::pair<int, bool>> Log() const {
    std::vector<std::pair<int, bool>> out;
    for (const fpsim::LogEntry& e : sim_->CommandLog()) out.emplace_back(e.command, e.encrypted);
    return out;
  }

  std::shared_ptr<fpsim::Simulator> sim_;
  DeviceIo_Handle* handle_ = nullptr;
  std::string name_;
  _cosDeviceContext ctx_ = BoundedContext();
  // Device objects keep working through a pointer to this channel. As a fixture member it outlives
  // the ones declared inside a test body.
  BaseAPIEx_WBFKey channel_;
};

TEST_F(SensorOnly, GenuineModulePassesTheStartOverTheSecuredLink) {
  Plug();
  DevAPI_WBFMOSFPModule dev(&channel_, kMosCosType);
  ASSERT_EQ(Start(dev), VESK_RET_OK);
  // Three commands go out in clear and 0xB4 is the first encrypted one, so the link key is in use
  // by the time the challenge is sent.
  EXPECT_EQ(Log(), (std::vector<std::pair<int, bool>>{{0xA1, false}, {0xB1, false}, {0xB5, false}, {0xB4, true}}));
  EXPECT_TRUE(sim_->LinkEncrypted());
  // Taken as a copy, because the second start below adds to the log and back() then gives a newer
  // entry.
  const fpsim::LogEntry challenge = sim_->CommandLog().back();
  EXPECT_EQ(challenge.data.size(), 32u);
  // The channel and the device must refer to one and the same feature record after a start.
  EXPECT_EQ(channel_.feature(), dev.featureRecord());

  // A second start draws another challenge.
  ASSERT_EQ(Start(dev), VESK_RET_OK);
  EXPECT_NE(sim_->CommandLog().back().data, challenge.data);
}

TEST_F(SensorOnly, ModuleWithAnotherKeyFailsTheStart) {
  Plug();
  Bytes otherKey(32);
  ASSERT_EQ(RAND_bytes(otherKey.data(), 32), 1);
  // Clearing the top bit turns a first byte of 0xFF into 0x7F. A number at or above the order
  // would not be a valid private key.
  otherKey[0] &= 0x7F;  // below the curve order
  sim_->SetSignPrivateKey(otherKey);
  DevAPI_WBFMOSFPModule dev(&channel_, kMosCosType);
  EXPECT_EQ(Start(dev), COSCommon_CommUtilRetConvert(COMMUTIL_RET_CRYPTO_CALC_FAIL));
  // The log is the same as for a passing start: the module answers 0xB4 as usual, and the refusal
  // comes from checking its signature against the build's key.
  EXPECT_EQ(Log(), (std::vector<std::pair<int, bool>>{{0xA1, false}, {0xB1, false}, {0xB5, false}, {0xB4, true}}));
  // The link key stays installed.
  EXPECT_TRUE(sim_->LinkEncrypted());
}

TEST_F(SensorOnly, ModuleWithoutTheLinkStillProvesItsKey) {
  Plug(fpsim::ModuleInfo::WithoutSecuredLink());
  DevAPI_WBFMOSFPModule dev(&channel_, kMosCosType);
  ASSERT_EQ(Start(dev), VESK_RET_OK);
  // No 0xB5 is sent here and 0xB4 goes in clear. The signature is still demanded, so lacking the
  // link does not skip the proof.
  EXPECT_EQ(Log(), (std::vector<std::pair<int, bool>>{{0xA1, false}, {0xB1, false}, {0xB4, false}}));
  EXPECT_FALSE(sim_->LinkEncrypted());
}

TEST_F(SensorOnly, SignatureFailuresEndTheStart) {
  struct Case {
    const char* what;
    uint8_t status;
    Bytes signature;
    // VESK_RET_OK in this field means that no particular error code is required. It never means
    // that the start should pass.
    VeskRet expect;
  };
  // The lengths sit on both sides of the 64 bytes of a signature: 65 does not fit the buffer and
  // has its own code, while 63 fits but must still fail.
  const Case cases[] = {
      {"refused", fpsim::status::kFailed, {}, RecvParser_SModule::receiveData2COSRet(fpsim::status::kFailed)},
      {"signature longer than 64 bytes", fpsim::status::kOk, Bytes(65, 1), VESK_RET_BUFFER_TOO_SMALL},
      {"short signature", fpsim::status::kOk, Bytes(63, 1), VESK_RET_OK},  // any failure
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plug();
    // Returning false leaves a command to the simulator, so the start runs normally up to 0xB4 and
    // only that reply is forged. Capturing c by reference works because the case table outlives
    // every pass of the loop.
    sim_->SetReplyOverride([&c](uint8_t cmd, const Bytes&, uint8_t* st, Bytes* reply) {
      if (cmd != 0xB4) return false;
      *st = c.status;
      *reply = c.signature;
      return true;
    });
    // Each case gets a new channel, because a start can leave the channel referring to the feature
    // record of a device object that dies at the end of the pass.
    BaseAPIEx_WBFKey channel;
    DevAPI_WBFMOSFPModule dev(&channel, kMosCosType);
    const VeskRet ret =
        dev.initdevice(handle_, &ctx_, reinterpret_cast<const uint8_t*>(name_.c_str()), name_.size());
    EXPECT_NE(ret, VESK_RET_OK);
    if (c.expect != VESK_RET_OK) {
      EXPECT_EQ(ret, c.expect);
    }
    DeviceIo_DisConnect_Ex(handle_, nullptr);
    // Without this, TearDown would disconnect the last handle a second time.
    handle_ = nullptr;
    usbdouble::ResetAll();
  }
}

TEST_F(SensorOnly, SilentModuleTimesOut) {
  Plug();
  sim_->AddFault(fpsim::Fault::kNoReply);
  // Start() always passes ctx_, so the call is written out here to hand over the shorter wait.
  _cosDeviceContext shortWait = BoundedContext(200);
  DevAPI_WBFMOSFPModule dev(&channel_, kMosCosType);
  EXPECT_EQ(dev.initdevice(handle_, &shortWait, reinterpret_cast<const uint8_t*>(name_.c_str()), name_.size()),
            VESK_RET_DEV_TIMEOUT);
}

TEST_F(SensorOnly, PureClassStartsNothing) {
  Plug();
  DevAPI_WBFMOSFPModulePure dev(&channel_, kMosCosType);
  ASSERT_EQ(Start(dev), VESK_RET_OK);
  // Success with an empty log shows that the start returned without asking the module anything,
  // which is also why the customer below is still unset.
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(dev.featureRecord()->m_customer, COSFeature_FPModule::kNoCustomer);
  uint8_t key[16] = {1, 2, 3};
  EXPECT_EQ(dev.setCommCryptKey(handle_, &ctx_, key, sizeof key), VESK_RET_OK);
  // Setting a key is accepted too, yet it causes no traffic.
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(dev.cosType(), kMosCosType);

  // Device information in the form of the 160 kind.
  _COSAPI_DevInfo info{};
  ASSERT_EQ(dev.getDeviceInfo(handle_, &ctx_, 0x800 | 0x1000 | 0x20000 | 0x100000, &info), VESK_RET_OK);
  EXPECT_EQ(+info.templateCapacity, 1000u);
  EXPECT_EQ(+info.moduleInfo, 0u);
  EXPECT_EQ(+info.count1, 10u);
  EXPECT_EQ(+info.count2, 8u);
  // Signature, format, loader and erase are there without a start.
  Bytes sig(64);
  size_t sigLen = sig.size();
  const Bytes data(32, 7);
  EXPECT_EQ(dev.signWithSM2(handle_, &ctx_, data.data(), data.size(), sig.data(), &sigLen), VESK_RET_OK);
  EXPECT_EQ(dev.formatDevice(handle_, &ctx_, 0, nullptr, 0), VESK_RET_OK);
  EXPECT_EQ(dev.toLoader(handle_, &ctx_, 0, 0, 1), VESK_RET_OK);
  // Checked on the simulator's side, so the request is known to have arrived and not merely to
  // have returned OK.
  EXPECT_TRUE(sim_->LoaderRequested());
}

TEST_F(SensorOnly, PassThroughArgumentCodes) {
  Plug();
  DevAPI_WBFMOSFPModulePure dev(&channel_, kMosCosType);
  const Bytes body = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xB7};
  Bytes reply(64);
  size_t len = reply.size();
  EXPECT_EQ(dev.sendCommand(handle_, &ctx_, body.data(), body.size(), reply.data(), nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(dev.sendCommand(handle_, &ctx_, nullptr, 0, reply.data(), &len), VESK_RET_ARGUMENTBAD);
  // The same missing length pointer gives a different code here than through sendCommand above.
  // The code depends on the entry point and, as the next object shows, on the class.
  EXPECT_EQ(dev.sendCommandEx(handle_, &ctx_, COSAPI_CMDSET_MODULE_FRAME, body.data(), body.size(), reply.data(),
                              nullptr),
            VESK_RET_BASEAPI_INVALID);
  DevAPI_WBFMOCFPModulePure other(&channel_);
  EXPECT_EQ(other.sendCommand(handle_, &ctx_, body.data(), body.size(), reply.data(), nullptr),
            VESK_RET_BASEAPI_INVALID);
  DevAPI_WBFMOSFPModulePure orphan(nullptr, kMosCosType);
  // Body and length are missing as well, but the absent channel decides the code. With a channel,
  // a null body gave VESK_RET_ARGUMENTBAD above.
  EXPECT_EQ(orphan.sendCommand(handle_, &ctx_, nullptr, 0, reply.data(), nullptr), VESK_RET_BASEAPI_INVALID);
  // The same body passes once every argument is present, and no start was needed. The length goes
  // in as the room in the buffer and comes back as the size of the reply.
  ASSERT_EQ(dev.sendCommand(handle_, &ctx_, body.data(), body.size(), reply.data(), &len), VESK_RET_OK);
  EXPECT_EQ(len, 10u);
}

}  // namespace
}  // namespace fpops
