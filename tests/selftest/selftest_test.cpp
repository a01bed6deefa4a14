// The self-test objects of the HID and WBF modules against the simulated
// mouse: the bytes each test sends (as the simulator's own frame reader
// decodes them), pass and fail answers, the validity gate, the link, and
// the descriptors that hand the objects out.
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <memory>
#include <type_traits>

#include "COSAPI/COSFactory.h"
#include "COSAPI/CommonCore.h"
#include "COSAPI/fpmodule/DevAPI_FPModule.h"
#include "COSAPI/fpmodule/DevAPI_SerialFPModule.h"
#include "COSAPI/fpmodule/KestrinModuleAPI.h"
#include "COSAPI/fpmodule/TestAPI_FPModule.h"
#include "fpops/FpOpsFixture.h"

namespace fpops {
namespace {

// Left undefined, so a family without a specialisation below fails to compile instead of running
// against the wrong classes.
template <typename F>
struct SelfTestOf;
template <>
struct SelfTestOf<WbfFamily> {
  using Test = TestAPI_WBFFPModule;
  using Dev = DevAPI_WBFMOCFPModule;
  static constexpr int kCosType = 132;
};
template <>
struct SelfTestOf<HidFamily> {
  using Test = TestAPI_HIDFPModule;
  using Dev = DevAPI_HIDMOCFPModule;
  static constexpr int kCosType = 136;
};

// The base depends on F, so its members are not found by plain name lookup; this is why the code
// below writes this-> throughout.
template <typename F>
class SelfTest : public FamilyTest<F> {
 protected:
  using Test = typename SelfTestOf<F>::Test;

  // The last logged request: command byte, data, encrypted.
  fpsim::LogEntry Last() const {
    const auto log = this->sim_->CommandLog();
    // An empty entry makes the comparisons fail cleanly, whereas back() on an empty log would be
    // undefined.
    return log.empty() ? fpsim::LogEntry{} : log.back();
  }
  // Answers `command` with `status` and `data` in place of the module.
  void Answer(uint8_t command, uint8_t status, Bytes data = {}) {
    // The lambda captures by value, so status and data stay valid after Answer has returned and
    // the override runs later.
    this->sim_->SetReplyOverride([=](uint8_t cmd, const Bytes&, uint8_t* st, Bytes* reply) {
      // Returning false leaves any other command to the simulator's own handling.
      if (cmd != command) return false;
      *st = status;
      *reply = data;
      return true;
    });
  }

  Test test_{&this->channel_};
};

TYPED_TEST_SUITE(SelfTest, Families, FamilyNames);

TYPED_TEST(SelfTest, Sm4ModeByteChoosesTheTest) {
  struct Case {
    uint8_t mode;
    uint8_t sent;
  };
  // The mode is not passed through as it stands: zero sends 0x02, and the nonzero values tried, 1
  // and 0xFF, both send 0x01.
  for (const Case c : {Case{0x00, 0x02}, Case{0x01, 0x01}, Case{0xFF, 0x01}}) {
    // The unary plus promotes the byte to int, so the trace shows a number and not a character.
    SCOPED_TRACE(+c.mode);
    ASSERT_EQ(this->test_.testSM4(this->dev(), &this->ctx_, c.mode), VESK_RET_OK);
    const fpsim::LogEntry e = this->Last();
    EXPECT_EQ(e.command, 0xFE);
    EXPECT_EQ(e.data, Bytes{c.sent});
    EXPECT_FALSE(e.encrypted);
  }
}

TYPED_TEST(SelfTest, Sm2ByTheTwoCallRule) {
  size_t len = 0;
  ASSERT_EQ(this->test_.testSM2(this->dev(), &this->ctx_, nullptr, &len), VESK_RET_OK);
  EXPECT_EQ(len, 64u);  // the simulator answers a 64-byte signature
  // Asking for the length is not free of traffic: the command goes to the module, and the length
  // is that of its answer.
  EXPECT_EQ(this->Last().data, Bytes{0x00});

  Bytes out(len - 1);
  size_t shortLen = out.size();
  EXPECT_EQ(this->test_.testSM2(this->dev(), &this->ctx_, out.data(), &shortLen),
            VESK_RET_BUFFER_TOO_SMALL);
  // A buffer one byte too small is refused and the length stays as the caller gave it; the needed
  // 64 is not written back, so it has to come from a call with a null buffer.
  EXPECT_EQ(shortLen, 63u);

  const Bytes answer(64, 0x5C);
  this->Answer(0xFE, fpsim::status::kOk, answer);
  // The buffer is larger than the answer, so the length must shrink from 80 to 64; after the
  // resize the comparison covers size and content together.
  out.assign(80, 0);
  size_t full = out.size();
  ASSERT_EQ(this->test_.testSM2(this->dev(), &this->ctx_, out.data(), &full), VESK_RET_OK);
  out.resize(full);
  EXPECT_EQ(out, answer);

  EXPECT_EQ(this->test_.testSM2(this->dev(), &this->ctx_, out.data(), nullptr), VESK_RET_ARGUMENTBAD);
}

TYPED_TEST(SelfTest, FailedSelfTestsGiveTheModuleStatus) {
  this->Answer(0xFE, fpsim::status::kFailed);
  // The expected code is taken from the parser, so this test checks that the status is passed
  // through it, not which number it maps to.
  EXPECT_EQ(this->test_.testSM4(this->dev(), &this->ctx_, 1),
            RecvParser_SModule::receiveData2COSRet(fpsim::status::kFailed));
  size_t len = 64;
  Bytes out(64);
  EXPECT_EQ(this->test_.testSM2(this->dev(), &this->ctx_, out.data(), &len),
            RecvParser_SModule::receiveData2COSRet(fpsim::status::kFailed));
  // A failed test leaves the caller's length alone.
  EXPECT_EQ(len, 64u);
  this->Answer(0x08, fpsim::status::kBadCommand);
  // Without the flag checkDeviceValid returns VESK_RET_OK without sending, and the bad status
  // would never be seen.
  this->feature_.m_supportCheckValid = 1;
  EXPECT_EQ(this->test_.checkDeviceValid(this->dev(), &this->ctx_),
            RecvParser_SModule::receiveData2COSRet(fpsim::status::kBadCommand));
}

TYPED_TEST(SelfTest, ValidityCheckWaitsForTheFeatureFlag) {
  this->feature_.m_supportCheckValid = 0;
  // The log size is the evidence here: the call succeeds in the skipped case too, so its result
  // alone cannot show whether the module was asked.
  const size_t before = this->sim_->CommandLog().size();
  EXPECT_EQ(this->test_.checkDeviceValid(this->dev(), &this->ctx_), VESK_RET_OK);
  EXPECT_EQ(this->sim_->CommandLog().size(), before);

  this->channel_.setFeature(nullptr);  // before initdevice: no record at all
  EXPECT_EQ(this->test_.checkDeviceValid(this->dev(), &this->ctx_), VESK_RET_OK);
  EXPECT_EQ(this->sim_->CommandLog().size(), before);

  // The record has to be attached again before the flag can count; with none on the channel the
  // check would simply be skipped once more.
  this->channel_.setFeature(&this->feature_);
  this->feature_.m_supportCheckValid = 1;
  EXPECT_EQ(this->test_.checkDeviceValid(this->dev(), &this->ctx_), VESK_RET_OK);
  EXPECT_EQ(this->Last().command, 0x08);
  EXPECT_TRUE(this->Last().data.empty());
}

TYPED_TEST(SelfTest, SilentModuleEndsInATimeOut) {
  this->sim_->AddFault(fpsim::Fault::kNoReply);
  // The simulator will not answer, so the context bounds the wait to 200 ms.
  _cosDeviceContext shortWait = BoundedContext(200);
  const VeskRet ret = this->test_.testSM4(this->dev(), &shortWait, 0);
  EXPECT_NE(ret, VESK_RET_OK);
  EXPECT_EQ(ret, VESK_RET_DEV_TIMEOUT);
}

TYPED_TEST(SelfTest, MissingChannelOrParser) {
  typename SelfTest<TypeParam>::Test orphan(nullptr);
  size_t len = 0;
  EXPECT_EQ(orphan.testSM4(this->dev(), &this->ctx_, 0), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(orphan.testSM2(this->dev(), &this->ctx_, nullptr, &len), VESK_RET_BASEAPI_INVALID);
  // A missing channel is an error even for the validity check, unlike a missing feature record,
  // which counts as a pass.
  EXPECT_EQ(orphan.checkDeviceValid(this->dev(), &this->ctx_), VESK_RET_BASEAPI_INVALID);
}

// With the secured link up (the device object's start and a link key on
// the same channel) the self-tests go out encrypted, and the gate reads
// the feature record the start decoded.
TYPED_TEST(SelfTest, AfterTheLinkKeyEverythingIsEncrypted) {
  // Built on the same channel as test_, so the link this object sets up also applies to the
  // self-tests sent later.
  typename SelfTestOf<TypeParam>::Dev device(&this->channel_, SelfTestOf<TypeParam>::kCosType);
  ASSERT_EQ(device.initdevice(this->dev(), &this->ctx_, reinterpret_cast<const uint8_t*>(this->name_.c_str()),
                              this->name_.size()),
            VESK_RET_OK);
  // The start replaces the fixture's record with the device object's own, so the gate now follows
  // what was read from the module and no longer feature_.
  ASSERT_EQ(this->channel_.feature(), device.featureRecord());
  ASSERT_EQ(device.featureRecord()->m_supportCheckValid, 1);
  uint8_t key[16];
  ASSERT_EQ(RAND_bytes(key, sizeof key), 1);
  ASSERT_EQ(device.setCommCryptKey(this->dev(), &this->ctx_, key, sizeof key), VESK_RET_OK);
  // Asked of the simulator, which shows that both ends switched over and not just the host.
  ASSERT_TRUE(this->sim_->LinkEncrypted());

  // Counted after the link is up, so its set-up commands stay out. Exactly three more entries
  // means one command for each call, and it keeps the indexing below within the log.
  const size_t before = this->sim_->CommandLog().size();
  ASSERT_EQ(this->test_.testSM4(this->dev(), &this->ctx_, 0), VESK_RET_OK);
  size_t len = 0;
  ASSERT_EQ(this->test_.testSM2(this->dev(), &this->ctx_, nullptr, &len), VESK_RET_OK);
  ASSERT_EQ(this->test_.checkDeviceValid(this->dev(), &this->ctx_), VESK_RET_OK);
  const auto log = this->sim_->CommandLog();
  ASSERT_EQ(log.size(), before + 3);
  const int commands[] = {0xFE, 0xFE, 0x08};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(log[before + i].command, commands[i]);
    EXPECT_TRUE(log[before + i].encrypted);
  }
  // Mode 0 still becomes 0x02 and the SM2 request still carries 0x00, so encryption changes the
  // transport of the data and not its content.
  EXPECT_EQ(log[before].data, Bytes{0x02});
  EXPECT_EQ(log[before + 1].data, Bytes{0x00});
}

// Every module descriptor hands out its channel's self-test object; the
// loaders and the plain HID family have none.
TEST(SelfTestDescriptors, ModuleFamiliesCarryTheirSelfTest) {
  struct Case {
    int cosType;
    bool wbf;
    bool hid;
    bool kestrin;
  };
  // COS types of the WBF and HID module families of the build, and of the
  // families without a self-test object.
  const Case cases[] = {{132, true, false, false}, {136, false, true, false}, {63, true, false, false},
                        {33, false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cosType);
    CommonCore* core = nullptr;
    ASSERT_EQ(COSFactory::getCommonCore(static_cast<_COSAPI_COSTYPE>(c.cosType), &core), VESK_RET_OK);
    // The caller owns the core, the self-test object and the channel it takes. Each goes into a
    // unique_ptr before a later assertion can leave the function early.
    std::unique_ptr<CommonCore> owner(core);
    TestAPI* api = nullptr;
    ASSERT_EQ(core->getTestAPI(&api), VESK_RET_OK);
    std::unique_ptr<TestAPI> apiOwner(api);
    std::unique_ptr<BaseAPIEx> channel = core->takeBaseAPI();
    ASSERT_NE(api, nullptr);
    // Each row sets one flag, so the three casts show both that the object has the right type and
    // that it is neither of the others.
    EXPECT_EQ(dynamic_cast<TestAPI_WBFFPModule*>(api) != nullptr, c.wbf);
    EXPECT_EQ(dynamic_cast<TestAPI_HIDFPModule*>(api) != nullptr, c.hid);
    EXPECT_EQ(dynamic_cast<TestAPI_KestrinModule*>(api) != nullptr, c.kestrin);
  }
}

TEST(SelfTestDescriptors, EveryBuiltModuleFamilyFillsTheSlot) {
  int withTest = 0;
  for (int cosType = 0; cosType <= 175; ++cosType) {
    COSFamilyRow row{};
    // Numbers with no family, or whose core cannot be made, are passed over, so the sweep adapts
    // to what is built.
    if (COSFactory::familyOfCOSType(static_cast<_COSAPI_COSTYPE>(cosType), &row) != VESK_RET_OK) continue;
    CommonCore* core = nullptr;
    if (COSFactory::getCommonCore(static_cast<_COSAPI_COSTYPE>(cosType), &core) != VESK_RET_OK) continue;
    std::unique_ptr<CommonCore> owner(core);
    DevAPI* devApi = nullptr;
    ASSERT_EQ(core->getDevAPI(&devApi), VESK_RET_OK);
    std::unique_ptr<DevAPI> devOwner(devApi);
    // The null start value matters: a successful call may leave the pointer unset, and that is how
    // a family without a self-test shows itself.
    TestAPI* api = nullptr;
    ASSERT_EQ(core->getTestAPI(&api), VESK_RET_OK);
    std::unique_ptr<TestAPI> apiOwner(api);
    std::unique_ptr<BaseAPIEx> channel = core->takeBaseAPI();
    // A module device object (the kind that starts a link or reads module
    // information) always comes with a self-test object.
    const bool module = dynamic_cast<FPModuleDevice_WBF*>(devApi) != nullptr ||
                        (dynamic_cast<FPModuleDevice_HID*>(devApi) != nullptr &&
                         row.family != COSFamily::HIDFPModulePureCore) ||
                        (dynamic_cast<FPModuleDevice_Kestrin*>(devApi) != nullptr &&
                         row.family != COSFamily::MassKestrinK470PureCore) ||
                        (dynamic_cast<SerialFPModuleDevice*>(devApi) != nullptr &&
                         row.family != COSFamily::SerialFPModulePureCore);
    SCOPED_TRACE(cosType);
    // An equality checks both directions: a module without a self-test fails, and so does a
    // self-test on a family that should have none. The PureCore families named above use the same
    // device classes, so they are excluded by family.
    EXPECT_EQ(api != nullptr, module);
    if (api != nullptr) ++withTest;
  }
  // Guards against a sweep that skipped every number or found no self-test at all, which would
  // otherwise pass unnoticed.
  EXPECT_GT(withTest, 0);
}

}  // namespace
}  // namespace fpops
