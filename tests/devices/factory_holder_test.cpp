// Family descriptors, the factory's holder assembly and the shared-channel
// rule.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <typeindex>

#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/cores/FPModuleCores.h"
#include "COSAPI/key/SKFCores.h"
#include "COSAPI/cores/SerialModuleCores.h"
#include "COSAPI/cores/KeyCores.h"
#include "COSAPI/cores/DiskLoaderCores.h"
#include "COSAPI/cores/WalletCores.h"
#include "support/DynamicType.h"

namespace {

// Checks which classes the COS factory puts together for each COS type, and who owns the resulting
// objects. Two tables give the expected core, DevAPI and channel classes by family; the first test
// walks the COS type range and compares the built descriptors and holders with them. Further tests
// cover constructor arguments, the optional API objects, the sharing of one channel and the life
// of a holder after its descriptor. The last part uses counting classes and a core that fails on
// demand to show that a half-built holder is taken apart again.
struct Built {
  std::type_index core;
  std::type_index dev;
  // True when the holder's channel must be a BaseAPIEx_HIDKey. False covers several channel
  // classes, which the test tells apart by family.
  bool hid;
};

// The families in this build and what their holders carry.
const std::map<COSFamily, Built>& BuiltFamilies() {
  using F = COSFamily;
  // Built once on first use and returned by reference. Entries can share a DevAPI class, as
  // WBFVESKMOH160FPModuleCore and WBFMOH160FPModuleCore do. Look families up with find: type_index
  // has no default constructor, so operator[] would not compile.
  static const std::map<COSFamily, Built> kBuilt = {
      {F::WBFVESKMOCFPModuleCore, {typeid(WBFVESKMOCFPModuleCore), typeid(DevAPI_WBFMOCFPModule), false}},
      {F::WBFVESKMOH160FPModuleCore, {typeid(WBFVESKMOH160FPModuleCore), typeid(DevAPI_WBFMOH160FPModule), false}},
      {F::WBFVESKMOH160FPModulePureCore,
       {typeid(WBFVESKMOH160FPModulePureCore), typeid(DevAPI_WBFMOH160FPModulePure), false}},
      {F::HIDVESKMOCFPModuleCore, {typeid(HIDVESKMOCFPModuleCore), typeid(DevAPI_HIDMOCFPModule), true}},
      {F::WBFMOCFPModuleCore, {typeid(WBFMOCFPModuleCore), typeid(DevAPI_WBFMOCFPModule), false}},
      {F::WBFMOCFPModulePureCore, {typeid(WBFMOCFPModulePureCore), typeid(DevAPI_WBFMOCFPModulePure), false}},
      {F::WBFMOH160FPModuleCore, {typeid(WBFMOH160FPModuleCore), typeid(DevAPI_WBFMOH160FPModule), false}},
      {F::WBFMOH160FPModulePureCore,
       {typeid(WBFMOH160FPModulePureCore), typeid(DevAPI_WBFMOH160FPModulePure), false}},
      {F::WBFMOH96FPModuleCore, {typeid(WBFMOH96FPModuleCore), typeid(DevAPI_WBFMOH96FPModule), false}},
      {F::WBFMOH96FPModulePureCore, {typeid(WBFMOH96FPModulePureCore), typeid(DevAPI_WBFMOH96FPModulePure), false}},
      {F::WBFMOHFPModuleCore, {typeid(WBFMOHFPModuleCore), typeid(DevAPI_WBFMOHFPModule), false}},
      {F::WBFMOHFPModulePureCore, {typeid(WBFMOHFPModulePureCore), typeid(DevAPI_WBFMOHFPModulePure), false}},
      {F::HIDMOCFPModuleCore, {typeid(HIDMOCFPModuleCore), typeid(DevAPI_HIDMOCFPModule), true}},
      {F::HIDFPModulePureCore, {typeid(HIDFPModulePureCore), typeid(DevAPI_HIDMOCFPModulePure), true}},
      {F::EWalletLoaderCore, {typeid(EWalletLoaderCore), typeid(DevAPI_EWalletLoader), true}},
      // SKF smart keys (they also carry an SKF command object).
      {F::SKFCore, {typeid(SKFCore), typeid(DevAPI_SKFKey), true}},
      {F::SKFUKeyCore, {typeid(SKFUKeyCore), typeid(DevAPI_SKFUKey), false}},
      {F::SKFMOSKeyCore, {typeid(SKFMOSKeyCore), typeid(DevAPI_SKFKey), true}},
      {F::WBFFPLoaderCore, {typeid(WBFFPLoaderCore), typeid(DevAPI_WBFFPLoader), false}},
      {F::USBEgisBootLoaderCore, {typeid(USBEgisBootLoaderCore), typeid(DevAPI_USBEgisBootLoader), false}},
      {F::WBFMOSFPModuleCore, {typeid(WBFMOSFPModuleCore), typeid(DevAPI_WBFMOSFPModule), false}},
      {F::WBFMOSFPModulePureCore, {typeid(WBFMOSFPModulePureCore), typeid(DevAPI_WBFMOSFPModulePure), false}},
      {F::MassKestrinK470Core, {typeid(MassKestrinK470Core), typeid(DevAPI_KestrinModule), false}},
      {F::MassKestrinK470PureCore, {typeid(MassKestrinK470PureCore), typeid(DevAPI_KestrinModulePure), false}},
      {F::USBMockSPICore, {typeid(USBMockSPICore), typeid(DevAPI_USBMockSPI), false}},
      // HID keys, module key, card reader (one COS type each)
      {F::TervaneCore, {typeid(TervaneCore), typeid(DevAPI_HIDKey), true}},
      {F::TervaneUKeyCore, {typeid(TervaneUKeyCore), typeid(DevAPI_HIDKey), true}},
      {F::HIDKeyboardCore, {typeid(HIDKeyboardCore), typeid(DevAPI_HIDKey), true}},
      {F::HIDLegacyKeyCore, {typeid(HIDLegacyKeyCore), typeid(DevAPI_HIDLegacyKey), true}},
      {F::HIDMultiCardCore, {typeid(HIDMultiCardCore), typeid(DevAPI_HIDMultiCard), true}},
      {F::FPModuleCore, {typeid(FPModuleKeyCore), typeid(DevAPI_ModuleKey), true}},
      // Fingerprint-disk boot loader and test firmware (one COS type each)
      {F::FPDiskLoaderCore, {typeid(FPDiskLoaderCore), typeid(DevAPI_FPDiskLoader), false}},
      {F::FPDiskTestCOSCore, {typeid(FPDiskTestCOSCore), typeid(DevAPI_FPDiskTestCOS), false}},
      // HID e-wallet (COS types 0 and 1; its own HID channel)
      {F::HIDEWalletCore, {typeid(HIDEWalletCore), typeid(DevAPI_HIDEWallet), false}},
  };
  return kBuilt;
}

// Families whose descriptors and holders their own test areas check.
bool CheckedElsewhere(COSFamily f) {
  using F = COSFamily;
  // A family listed here is skipped before it is counted, so moving one in or out changes the
  // totals at the end of the descriptor test.
  static const F kElsewhere[] = {
      // tests/channels
      F::BluetoothKeyboardCore, F::BluetoothPrinterCore, F::CCIDCommonCore, F::CCIDFPLoaderCore,
      // tests/disks
      F::FPDiskType1Core, F::FPDiskType2Core, F::FPDiskType3Core, F::FPDiskLumoCore, F::OrlenDiskCore,
      F::SafeDiskCore, F::Safe2DiskCore,
      // tests/zavoz
      F::ZAvozTFCore, F::ZAvozBlockDiskCore,
      // tests/disk_parts
      F::TaxDiskCore,
  };
  for (F other : kElsewhere) {
    if (f == other) return true;
  }
  return false;
}

// The serial families and the channel kind each holder carries.
struct SerialBuilt {
  std::type_index core;
  std::type_index dev;
  std::type_index channel;
};
const std::map<COSFamily, SerialBuilt>& SerialFamilies() {
  using F = COSFamily;
  // Seven of the ten serial families use this channel class; the lock, simple and K815 loader
  // families each bring their own.
  const std::type_index module = typeid(BaseAPIEx_SerialFPModule);
  static const std::map<COSFamily, SerialBuilt> kBuilt = {
      {F::SerialMOCFPModuleCore, {typeid(SerialMOCFPModuleCore), typeid(DevAPI_SerialMOCFPModule), module}},
      {F::SerialFPModulePureCore, {typeid(SerialFPModulePureCore), typeid(DevAPI_SerialMOCFPModulePure), module}},
      {F::SerialMOHFPModuleCore, {typeid(SerialMOHFPModuleCore), typeid(DevAPI_SerialMOHFPModule), module}},
      {F::SerialMOH80FPModuleCore, {typeid(SerialMOH80FPModuleCore), typeid(DevAPI_SerialMOH80FPModule), module}},
      {F::SerialMOSFPModuleCore, {typeid(SerialMOSFPModuleCore), typeid(DevAPI_SerialMOHFPModule), module}},
      {F::SerialBIOSFPModuleCore, {typeid(SerialBIOSFPModuleCore), typeid(DevAPI_SerialMOHFPModule), module}},
      {F::SerialFPLoaderCore, {typeid(SerialFPLoaderCore), typeid(DevAPI_SerialFPLoader), module}},
      {F::SerialLockFPModuleCore,
       {typeid(SerialLockFPModuleCore), typeid(DevAPI_SerialLockFPModule), typeid(BaseAPIEx_SerialLockFPModule)}},
      {F::SerialSimpleFPModuleCore,
       {typeid(SerialSimpleFPModuleCore), typeid(DevAPI_SerialSimple), typeid(BaseAPIEx_SerialSimple)}},
      {F::SerialK815LoaderCore,
       {typeid(SerialK815LoaderCore), typeid(DevAPI_SerialK815Loader), typeid(BaseAPIEx_SerialBrask)}},
  };
  return kBuilt;
}

// True (and checked) when the COS type's family is a serial one.
bool CheckSerialFamily(int cos, const COSFamilyRow& row) {
  // False means only that the family is not serial. Once it is found the answer is true even if a
  // check fails, so the caller counts the type and does not test it again as a different kind of
  // family.
  const auto it = SerialFamilies().find(row.family);
  if (it == SerialFamilies().end()) return false;
  CommonCore* core = nullptr;
  EXPECT_EQ(COSFactory::getCommonCore(cos, &core), VESK_RET_OK);
  // The failure is already recorded by the line above; leaving here avoids using a null pointer.
  if (core == nullptr) return true;
  // typeid needs the dereferenced object to give the class that was really built; on the pointer
  // it would give CommonCore.
  EXPECT_EQ(std::type_index(typeid(*core)), it->second.core);
  delete core;
  COSInstance* holder = nullptr;
  EXPECT_EQ(COSFactory::getCOSInstance(nullptr, cos, &holder), VESK_RET_OK);
  if (holder == nullptr) return true;
  EXPECT_EQ(std::type_index(vesktest::DynamicType(holder->channel())), it->second.channel);
  EXPECT_EQ(std::type_index(vesktest::DynamicType(holder->devAPI())), it->second.dev);
  EXPECT_EQ(COSFactory::releaseCOSInstance(holder), VESK_RET_OK);
  return true;
}

TEST(FactoryDescriptors, OnePerCOSTypeAndOpenRowsNotSupported) {
  int serial = 0;
  int built = 0;
  // Starts one below the first COS type and ends one above the last, so both out-of-range ends
  // take the path for types that are not supported.
  for (int cos = -1; cos <= COSAPI_COSTYPE_MAX + 1; ++cos) {
    SCOPED_TRACE(cos);
    COSFamilyRow row{};
    const bool hasFamily = COSFactory::familyOfCOSType(cos, &row) == VESK_RET_OK;
    if (hasFamily && CheckedElsewhere(row.family)) continue;
    // The order matters: serial families are absent from BuiltFamilies and would otherwise be
    // expected to be unsupported.
    if (hasFamily && CheckSerialFamily(cos, row)) {
      ++serial;
      continue;
    }
    // A COS type without a family and one whose family is not in the table both end up at end(),
    // so a single branch checks them.
    const auto it = hasFamily ? BuiltFamilies().find(row.family) : BuiltFamilies().end();
    // Non-null start values: if the factory left an output untouched on refusal, the null checks
    // below would fail.
    CommonCore* core = reinterpret_cast<CommonCore*>(1);
    COSInstance* holder = reinterpret_cast<COSInstance*>(1);
    if (it == BuiltFamilies().end()) {
      EXPECT_EQ(COSFactory::getCommonCore(cos, &core), VESK_RET_NOT_SUPPORTED);
      EXPECT_EQ(core, nullptr);
      EXPECT_EQ(COSFactory::getCOSInstance(nullptr, cos, &holder), VESK_RET_NOT_SUPPORTED);
      EXPECT_EQ(holder, nullptr);
      continue;
    }
    ++built;
    ASSERT_EQ(COSFactory::getCommonCore(cos, &core), VESK_RET_OK);
    EXPECT_EQ(std::type_index(typeid(*core)), it->second.core);
    // Many COS types share one core class, so the descriptor must also remember the number it was
    // made for.
    EXPECT_EQ(core->cosType(), cos);
    delete core;

    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, cos, &holder), VESK_RET_OK);
    ASSERT_NE(holder->channel(), nullptr);
    if (it->second.hid) {
      // A cast and not an exact type comparison, so a class derived from the HID channel passes as
      // well.
      EXPECT_NE(dynamic_cast<BaseAPIEx_HIDKey*>(holder->channel()), nullptr);
    } else if (row.family == COSFamily::MassKestrinK470Core || row.family == COSFamily::MassKestrinK470PureCore) {
      EXPECT_NE(dynamic_cast<BaseAPIEx_KestrinModule*>(holder->channel()), nullptr);
    } else if (row.family == COSFamily::HIDEWalletCore) {
      EXPECT_NE(dynamic_cast<BaseAPIEx_HIDEWallet*>(holder->channel()), nullptr);
    } else if (row.family == COSFamily::USBMockSPICore) {
      EXPECT_NE(dynamic_cast<BaseAPIEx_USBMockSPI*>(holder->channel()), nullptr);
    } else if (row.family == COSFamily::FPDiskLoaderCore) {
      EXPECT_NE(dynamic_cast<BaseAPIEx_SimpleDisk*>(holder->channel()), nullptr);
    } else if (row.family == COSFamily::FPDiskTestCOSCore) {
      EXPECT_NE(dynamic_cast<BaseAPIEx_OrlenMV*>(holder->channel()), nullptr);
    } else {
      // The remaining families all have to use a WBF channel. A new family that is neither HID nor
      // WBF needs its own branch above, or it fails here.
      EXPECT_NE(dynamic_cast<BaseAPIEx_WBFKey*>(holder->channel()), nullptr);
    }
    ASSERT_NE(holder->devAPI(), nullptr);
    EXPECT_EQ(std::type_index(vesktest::DynamicType(holder->devAPI())), it->second.dev);
    // Objects of other helpers' families are not in this build yet.
    EXPECT_EQ(holder->eWalletAPI(), nullptr);
    EXPECT_EQ(holder->authAPI(), nullptr);
    const bool skf = row.family == COSFamily::SKFCore || row.family == COSFamily::SKFUKeyCore ||
                     row.family == COSFamily::SKFMOSKeyCore;
    // Comparing two truth values checks both directions: the SKF object must be there for the
    // three SKF families and null for the others. The SPI check below works the same way.
    EXPECT_EQ(holder->skfAPI() != nullptr, skf);
    EXPECT_EQ(holder->diskAPI(), nullptr);
    EXPECT_EQ(holder->spiAPI() != nullptr, row.family == COSFamily::USBMockSPICore);
    EXPECT_EQ(COSFactory::releaseCOSInstance(holder), VESK_RET_OK);
  }
  // The sum is 120 and counts COS types, not families: the table has 34 families, several of them
  // used by more than one type. A COS type that changes its family can move this number although
  // the table stays as it is.
  EXPECT_EQ(built, 2 + 1 + 1 + 1 + 10 + 18 + 3 + 11 + 8 + 3 + 2 + 12 + 4 + 11 + 2 + 1 + 1 + 1 + 1 + 8 + 5 + 1 + 1 + 1 + 6 + 1 + 2 + 2);
  EXPECT_EQ(serial, 10);
  // 132 is a type the factory can build, as the loop has just shown, so the refusal is due to the
  // null output pointer.
  EXPECT_EQ(COSFactory::getCOSInstance(nullptr, 132, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(COSFactory::getCommonCore(132, nullptr), VESK_RET_ARGUMENTBAD);
  // Releasing null is allowed and reports success, so a caller need not test the pointer first.
  EXPECT_EQ(COSFactory::releaseCOSInstance(nullptr), VESK_RET_OK);
}

TEST(FactoryDescriptors, SecondArgumentsReachTheChannelAndOption) {
  struct Case {
    int cos;
    uint64_t delayMs;
  };
  // The three types all yield a WBF channel and differ in the delay it is given: 15 ms for 172,
  // none for 56 and 132.
  for (const Case& c : {Case{172, 15}, Case{56, 0}, Case{132, 0}}) {
    COSInstance* holder = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, c.cos, &holder), VESK_RET_OK);
    auto* wbf = dynamic_cast<BaseAPIEx_WBFKey*>(holder->channel());
    ASSERT_NE(wbf, nullptr);
    EXPECT_EQ(wbf->delayMs(), c.delayMs) << c.cos;
    COSFactory::releaseCOSInstance(holder);
  }
  // Types 25 and 37 use the same core class and are separated only by its option, 0 against 1.
  for (const auto& c : {std::make_pair(25, 0), std::make_pair(37, 1)}) {
    CommonCore* core = nullptr;
    ASSERT_EQ(COSFactory::getCommonCore(c.first, &core), VESK_RET_OK);
    // getCommonCore hands the descriptor over to the caller; the owner frees it even when a fatal
    // assertion leaves the test early.
    std::unique_ptr<CommonCore> owned(core);
    ASSERT_NE(dynamic_cast<WBFMOHFPModuleCore*>(core), nullptr);
    EXPECT_EQ(dynamic_cast<WBFMOHFPModuleCore*>(core)->option(), c.second);
  }
  CommonCore* core = nullptr;
  ASSERT_EQ(COSFactory::getCommonCore(136, &core), VESK_RET_OK);
  std::unique_ptr<CommonCore> owned(core);
  EXPECT_FALSE(dynamic_cast<HIDVESKMOCFPModuleCore*>(core)->hasChannelByte());
  // Built directly and not through the factory, as a counterpart to the descriptor of type 136,
  // which has no channel byte.
  HIDMOCFPModuleCore withByte(24, 0);
  EXPECT_TRUE(withByte.hasChannelByte());
}

// The fingerprint and vendor objects each family carries (null: none in
// this build).
TEST(FactoryDescriptors, FingerprintAndVendorObjectsPerFamily) {
  struct Case {
    int cos;
    // Pointers, because a null entry has to say that the holder must not carry that object. The
    // addresses of typeid results stay valid for the whole program.
    const std::type_info* fp;
    const std::type_info* vesk;
    const std::type_info* test;
  };
  // The self-test class follows the transport and not the individual family, so three names are
  // enough for the table.
  const std::type_info* const wbfTest = &typeid(TestAPI_WBFFPModule);
  const std::type_info* const hidTest = &typeid(TestAPI_HIDFPModule);
  const std::type_info* const serialTest = &typeid(TestAPI_SerialFPModule);
  // Rows with the same fingerprint class can still differ in the vendor object: 132 and 56 share
  // FPAPI_WBFMOCFPModule, but only 132 has a VESKAPI.
  const Case cases[] = {
      {132, &typeid(FPAPI_WBFMOCFPModule), &typeid(VESKAPI_WBFMOH160FPModule), wbfTest},
      {165, &typeid(FPAPI_WBFMOCFPModule), &typeid(VESKAPI_WBFMOH160FPModule), wbfTest},
      {133, &typeid(FPAPI_WBFMOH160FPModule), &typeid(VESKAPI_WBFMOH160FPModule), wbfTest},
      {134, nullptr, nullptr, wbfTest},
      {136, &typeid(FPAPI_HIDMOCFPModule), &typeid(VESKAPI_HIDMOCFPModule), hidTest},
      {56, &typeid(FPAPI_WBFMOCFPModule), nullptr, wbfTest},
      {172, &typeid(FPAPI_WBFMOCFPModule), nullptr, wbfTest},
      {24, &typeid(FPAPI_HIDMOCFPModule), nullptr, hidTest},
      {25, &typeid(FPAPI_WBFMOHFPModule), nullptr, wbfTest},
      {81, &typeid(FPAPI_WBFMOH160FPModule), nullptr, wbfTest},
      {106, &typeid(FPAPI_WBFMOH96FPModule), nullptr, wbfTest},
      {63, &typeid(FPAPI_WBFMOSFPModule), nullptr, wbfTest},
      {62, nullptr, nullptr, wbfTest},
      {45, nullptr, nullptr, nullptr},
      {135, nullptr, nullptr, nullptr},
      // SKF keys: the fingerprint group of the key, abort only on the
      // match-on-sensor key.
      {9, &typeid(FPAPI_SKFKey), nullptr, nullptr},
      {169, &typeid(FPAPI_SKFUKey), nullptr, nullptr},
      {140, &typeid(FPAPI_HIDMOSSKFModule), nullptr, nullptr},
      // Serial module families: the serial self-test on the module kinds,
      // none on the loader and the Pure kind.
      {20, &typeid(FPAPI_SerialMOCFPModule), nullptr, serialTest},
      {52, &typeid(FPAPI_SerialMOHFPModule), nullptr, serialTest},
      {144, &typeid(FPAPI_SerialMOH80FPModule), nullptr, serialTest},
      {91, &typeid(FPAPI_SerialMOSFPModule), nullptr, serialTest},
      {102, &typeid(FPAPI_SerialBIOSFPModule), nullptr, serialTest},
      {47, nullptr, nullptr, nullptr},
      {32, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cos);
    COSInstance* holder = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, c.cos, &holder), VESK_RET_OK);
    // An unexpected object is an error just as an absent one is, so null is checked and not
    // skipped.
    if (c.fp == nullptr) {
      EXPECT_EQ(holder->fpAPI(), nullptr);
    } else {
      ASSERT_NE(holder->fpAPI(), nullptr);
      EXPECT_EQ(std::type_index(vesktest::DynamicType(holder->fpAPI())), std::type_index(*c.fp));
    }
    if (c.vesk == nullptr) {
      EXPECT_EQ(holder->veskAPI(), nullptr);
    } else {
      ASSERT_NE(holder->veskAPI(), nullptr);
      EXPECT_EQ(std::type_index(vesktest::DynamicType(holder->veskAPI())), std::type_index(*c.vesk));
    }
    if (c.test == nullptr) {
      EXPECT_EQ(holder->testAPI(), nullptr);
    } else {
      ASSERT_NE(holder->testAPI(), nullptr);
      EXPECT_EQ(std::type_index(vesktest::DynamicType(holder->testAPI())), std::type_index(*c.test));
    }
    COSFactory::releaseCOSInstance(holder);
  }
}

TEST(FactoryDescriptors, ObjectsOfOneDescriptorShareOneChannel) {
  WBFVESKMOCFPModuleCore core(132);
  BaseAPIEx* first = nullptr;
  BaseAPIEx* again = nullptr;
  ASSERT_EQ(core.getBaseAPI(&first), VESK_RET_OK);
  ASSERT_EQ(core.getBaseAPI(&again), VESK_RET_OK);
  // The descriptor keeps its channel and returns the same one each time, while getDevAPI below
  // makes a new object per call.
  EXPECT_EQ(first, again);
  DevAPI* a = nullptr;
  DevAPI* b = nullptr;
  ASSERT_EQ(core.getDevAPI(&a), VESK_RET_OK);
  ASSERT_EQ(core.getDevAPI(&b), VESK_RET_OK);
  // The caller owns the DevAPI objects but not the channel, which the test leaves alone. Declared
  // after the core, they are also destroyed before it.
  std::unique_ptr<DevAPI> ownA(a), ownB(b);
  EXPECT_NE(a, b);
  // Both objects talk through the channel obtained earlier, so separate APIs of one descriptor
  // work on one connection.
  EXPECT_EQ(static_cast<DevAPI_WBFMOCFPModule*>(a)->channel(), first);
  EXPECT_EQ(static_cast<DevAPI_WBFMOCFPModule*>(b)->channel(), first);
  // Kinds the family lacks: null and 0.
  AuthAPI* auth = reinterpret_cast<AuthAPI*>(1);
  // A kind the family lacks is no error: the call succeeds and writes null over the marker value.
  // Only a null output pointer is refused.
  EXPECT_EQ(core.getAuthAPI(&auth), VESK_RET_OK);
  EXPECT_EQ(auth, nullptr);
  EXPECT_EQ(core.getAuthAPI(nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(core.getDevAPI(nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(core.getBaseAPI(nullptr), VESK_RET_ARGUMENTBAD);
}

TEST(FactoryDescriptors, HolderOutlivesItsDescriptor) {
  COSInstance* holder = nullptr;
  // The descriptor is handed over as a temporary and the test keeps no pointer to it; what is used
  // from here on belongs to the holder.
  ASSERT_EQ(COSFactory::assembleCOSInstance(std::make_unique<HIDVESKMOCFPModuleCore>(136), &holder), VESK_RET_OK);
  auto* dev = dynamic_cast<DevAPI_HIDMOCFPModule*>(holder->devAPI());
  ASSERT_NE(dev, nullptr);
  // The channel the DevAPI was built with must be the one the holder carries, or the two would not
  // live equally long.
  EXPECT_EQ(dev->channel(), holder->channel());
  uint32_t mask = 0;
  // Calls into the object after assembly, to show that it does not depend on the descriptor still
  // being there.
  EXPECT_EQ(dev->getSupportedDevInfo(&mask), VESK_RET_OK);
  EXPECT_EQ(dev->cosType(), 136);
  COSFactory::releaseCOSInstance(holder);
}

// ---- rollback -------------------------------------------------------------------

int g_liveChannels = 0;
// Counts CountedDev and CountedTest together. Channels have a counter of their own, so a leak
// shows which kind was left behind.
int g_liveObjects = 0;

// The constructor adds one and the destructor takes one off, so the counter is the number of
// channels alive. The override on the destructor makes the compiler confirm that the base
// destructor is virtual, which deletion through a base pointer needs.
struct CountedChannel : BaseAPIEx_WBFKey {
  CountedChannel() { ++g_liveChannels; }
  ~CountedChannel() override { --g_liveChannels; }
};
// Built on the channel that the descriptor supplies, so it can exist only after the channel step
// has succeeded.
struct CountedDev : DevAPI_WBFMOCFPModulePure {
  explicit CountedDev(BaseAPIEx_WBFKey* ch) : DevAPI_WBFMOCFPModulePure(ch) { ++g_liveObjects; }
  ~CountedDev() override { --g_liveObjects; }
};
struct CountedTest : TestAPI {
  CountedTest() { ++g_liveObjects; }
  ~CountedTest() override { --g_liveObjects; }
};

// A family whose getter `failAt` fails after the getters before it built
// their objects.
class FailingCore : public CommonCore {
 public:
  // Names the getter that should fail. With kTest or kVesk a channel already exists and must be
  // cleaned up; kNone lets the assembly finish.
  enum Step { kNone, kChannel, kTest, kVesk };
  explicit FailingCore(Step failAt) : CommonCore(132), m_failAt(failAt) {}
  VeskRet getUserBaseAPI(BaseAPIEx** out) override {
    // Fails before anything is created and leaves the output untouched.
    if (m_failAt == kChannel) return VESK_RET_HOST_MEMORY;
    *out = new CountedChannel;
    return VESK_RET_OK;
  }
  // Has no failure switch: this object is the one to be cleaned up when a different getter fails.
  VeskRet getDevAPI(DevAPI** out) override { return makeAPI<CountedDev, BaseAPIEx_WBFKey>(out); }
  VeskRet getTestAPI(TestAPI** out) override {
    if (m_failAt == kTest) return VESK_RET_HOST_MEMORY;
    return makeObject<CountedTest>(out);
  }
  VeskRet getVESKAPI(VESKAPI** out) override {
    *out = nullptr;
    // Null with success means that the family has no such object, which is the outcome for kNone.
    // The failure uses a different code from the other two steps, so the test can see that the
    // getter's own code reaches the caller.
    return m_failAt == kVesk ? VESK_RET_CRYPTO_FAIL : VESK_RET_OK;
  }

 private:
  Step m_failAt;
};

TEST(FactoryHolder, AssemblyRolledBackWhenAGetterFails) {
  struct Case {
    FailingCore::Step step;
    VeskRet expect;
  };
  for (const Case& c : {Case{FailingCore::kChannel, VESK_RET_HOST_MEMORY}, Case{FailingCore::kTest, VESK_RET_HOST_MEMORY},
                        Case{FailingCore::kVesk, VESK_RET_CRYPTO_FAIL}}) {
    // A non-null marker again: after a failed assembly the output must have been set to null.
    COSInstance* holder = reinterpret_cast<COSInstance*>(1);
    EXPECT_EQ(COSFactory::assembleCOSInstance(std::make_unique<FailingCore>(c.step), &holder), c.expect);
    EXPECT_EQ(holder, nullptr);
    // Both counters must be back at zero after each case; anything left would also spoil the
    // counts of the next one.
    EXPECT_EQ(g_liveChannels, 0);
    EXPECT_EQ(g_liveObjects, 0);
  }
  COSInstance* holder = nullptr;
  ASSERT_EQ(COSFactory::assembleCOSInstance(std::make_unique<FailingCore>(FailingCore::kNone), &holder), VESK_RET_OK);
  EXPECT_EQ(g_liveChannels, 1);
  // The DevAPI and the TestAPI; the VESKAPI getter returned null and adds nothing.
  EXPECT_EQ(g_liveObjects, 2);
  EXPECT_NE(holder->testAPI(), nullptr);
  // Releasing the holder destroys the channel along with the objects built on it, so both counters
  // return to zero.
  COSFactory::releaseCOSInstance(holder);
  EXPECT_EQ(g_liveChannels, 0);
  EXPECT_EQ(g_liveObjects, 0);
  // Without a descriptor there is nothing to assemble, and the call is refused as a bad argument.
  EXPECT_EQ(COSFactory::assembleCOSInstance(nullptr, &holder), VESK_RET_ARGUMENTBAD);
}

}  // namespace
