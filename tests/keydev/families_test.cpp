// Every key family row: enumerated under its device type, connected
// through the internal API on the USB double, with the objects its
// descriptor gives.
#include "COSAPI/COSFactory.h"
#include "COSAPI/key/FPAPI_Key.h"
#include "COSAPI/key/FPAPI_ModuleKey.h"
#include "keydev/KeyFixture.h"

namespace keytest {
namespace {

// The fp and reader flags say whether Fp() and Reader() must be non-null once the row's device is
// connected. A row with both false, such as Legacy, must still connect and answer device info.
struct Family {
  const char* name;
  int cosType;
  int devType;
  bool fp;
  bool reader;
};

// Three rows share device type 11, so the device type alone does not identify a family. The test
// therefore looks up from cosType to devType and never the other way.
const Family kFamilies[] = {
    {"Tervane", kCosTervane, 11, true, false},     {"TervaneUKey", kCosTervaneUKey, 11, true, false},
    {"Keyboard", kCosKeyboard, 11, false, false},  {"Legacy", kCosLegacy, 45, false, false},
    {"ModuleKey", kCosModuleKey, 22, true, false}, {"MultiCard", kCosMultiCard, 26, false, true},
};

class KeyFamilies : public KeyFixture, public ::testing::WithParamInterface<Family> {};

// The default branch serves both Tervane rows. A new row without its own case would also be tested
// against the plain finger key.
std::shared_ptr<keypeer::KeyPeer> PeerFor(int cosType) {
  switch (cosType) {
    case kCosLegacy: return LegacyKey();
    case kCosModuleKey: return ModuleKey();
    case kCosMultiCard: return std::make_shared<keypeer::ReaderPeer>();
    case kCosKeyboard: return FingerKey(keypeer::KdrbReports(0xC0, false));
    default: return FingerKey();
  }
}

TEST_P(KeyFamilies, ConnectsWithItsObjects) {
  const Family& f = GetParam();
  _DEV_DEVTYPE devType = 0;
  ASSERT_EQ(COSFactory::devTypeFromCOSType(f.cosType, &devType), VESK_RET_OK);
  EXPECT_EQ(devType, f.devType);
  ASSERT_EQ(Connect(PeerFor(f.cosType), f.cosType), VESK_RET_OK);
  ASSERT_NE(Dev(), nullptr);
  EXPECT_EQ(Fp() != nullptr, f.fp);
  EXPECT_EQ(Reader() != nullptr, f.reader);
  // The connection's command lock is set up at initialisation.
  auto* channel = dynamic_cast<BaseAPIEx_HIDKey*>(ctx_->holder->channel());
  // The dynamic_cast gives null if the connection uses another channel class, so this has to stop
  // the test before the lock handle is read.
  ASSERT_NE(channel, nullptr);
  EXPECT_NE(channel->lockHandle(), nullptr);
  uint32_t mask = 0;
  // The mask returned here is passed on to COSAPI_GetDeviceInfo, so each family is asked only for
  // the fields it reports as supported.
  ASSERT_EQ(Dev()->getSupportedDevInfo(&mask), VESK_RET_OK);
  _COSAPI_DevInfo info{};
  EXPECT_EQ(COSAPI_GetDeviceInfo(ctx_, &devCtx_, mask, &info), VESK_RET_OK);
}

// The row name becomes part of the test name. GoogleTest accepts only letters, digits and
// underscores there and needs the names to be unique.
INSTANTIATE_TEST_SUITE_P(Rows, KeyFamilies, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& i) { return std::string(i.param.name); });

TEST(KeyFamilyObjects, KindsPerRow) {
  CommonCore* core = nullptr;
  ASSERT_EQ(COSFactory::getCommonCore(kCosModuleKey, &core), VESK_RET_OK);
  std::unique_ptr<CommonCore> owner(core);
  FPAPI* fp = nullptr;
  ASSERT_EQ(core->getFPAPI(&fp), VESK_RET_OK);
  // The core and its FPAPI are two separate objects, each deleted by its own unique_ptr.
  std::unique_ptr<FPAPI> fpOwner(fp);
  EXPECT_NE(dynamic_cast<FPAPI_ModuleKey*>(fp), nullptr);
  ASSERT_EQ(COSFactory::getCommonCore(kCosTervaneUKey, &core), VESK_RET_OK);
  owner.reset(core);
  ASSERT_EQ(core->getFPAPI(&fp), VESK_RET_OK);
  fpOwner.reset(fp);
  EXPECT_NE(dynamic_cast<FPAPI_Key*>(fp), nullptr);
}

// Key devices stay out of the exported fingerprint-device list.
TEST_F(KeyFixture, KeysAreNotFingerprintDevices) {
  // The key is plugged in but not connected, so the zero count comes from enumeration leaving it
  // out, not from an empty bus.
  auto peer = FingerKey();
  peer->Plug(peer);
  uint64_t count = 0;
  EXPECT_EQ(VESK_FingerDev_EnumDevice(nullptr, nullptr, &count), VESK_RET_OK);
  EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace keytest
