// COS types, device types and the family behind each COS type.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "COSAPI/COSFactory.h"

namespace {

// Pins the lookup tables of COSFactory: device type to COS types, COS type back to device type,
// and COS type to family and core. CosTypesOf lets the factory fill an array of the documented
// maximum size and returns just the filled part, or an empty list on failure, with the code passed
// out through ret. The tests check chosen rows by value and then sweep whole ranges, comparing the
// two directions with each other, so a row changed in one table and not in the other is noticed.
std::vector<int> CosTypesOf(int devType, VeskRet* ret) {
  int list[COSFACTORY_MAX_COSTYPES_PER_DEVTYPE] = {};
  uint64_t count = 0;
  *ret = COSFactory::cosTypesFromDevType(devType, list, &count);
  if (*ret != VESK_RET_OK) return {};
  return std::vector<int>(list, list + count);
}

// The vectors are compared element by element, so order counts as well as content. Device type 20
// lists 20 before 18, and 35 lists 45 before 37; sorting the table would break this.
TEST(DevTypeToCOSTypes, ListsInEnumerationOrder) {
  struct Case {
    int devType;
    std::vector<int> cosTypes;
  } cases[] = {
      {5, {0}},
      {6, {1, 31}},
      {11, {7, 40, 41}},
      {20, {20, 18, 32, 34, 47, 52, 91, 102, 142, 144, 156, 157, 159}},
      {35, {36, 45, 37}},
      {54, {63, 62}},
      {64, {74, 123, 137}},
      {65, {75}},
      {89, {132, 133, 134}},
      {90, {135}},
      {91, {136}},
      {104, {164, 165, 166}},
      {107, {175}},
  };
  for (const Case& c : cases) {
    VeskRet ret;
    EXPECT_EQ(CosTypesOf(c.devType, &ret), c.cosTypes) << c.devType;
    EXPECT_EQ(ret, VESK_RET_OK);
  }
}

TEST(DevTypeToCOSTypes, CountOnlyAndUnmappedTypes) {
  // A null list asks for the count alone, which lets a caller size its array first. The count
  // pointer is required in either case.
  uint64_t count = 0;
  ASSERT_EQ(COSFactory::cosTypesFromDevType(20, nullptr, &count), VESK_RET_OK);
  EXPECT_EQ(count, 13u);
  EXPECT_EQ(COSFactory::cosTypesFromDevType(20, nullptr, nullptr), VESK_RET_ARGUMENTBAD);

  for (int devType : {-1, 0, 4, 25, 51, 102, 108, 1000}) {
    // Only the first element is -7 and the rest are zero, so the check below watches slot 0, the
    // first one a stray write would hit.
    int list[COSFACTORY_MAX_COSTYPES_PER_DEVTYPE] = {-7};
    count = 99;
    EXPECT_EQ(COSFactory::cosTypesFromDevType(devType, list, &count),
              VESK_RET_DEV_TYPE_UNSUPPORT)
        << devType;
    EXPECT_EQ(list[0], -7) << "nothing written";
  }

  // Every mapped device type fits the documented room.
  size_t mapped = 0;
  // The sweep runs past both ends of the mapped range, so a row added outside it changes the
  // total. From 5 to 107 there are 103 numbers, and the three gaps leave 100.
  for (int devType = 0; devType <= 110; ++devType) {
    if (COSFactory::cosTypesFromDevType(devType, nullptr, &count) != VESK_RET_OK) continue;
    ++mapped;
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, COSFACTORY_MAX_COSTYPES_PER_DEVTYPE);
  }
  EXPECT_EQ(mapped, 100u);  // 5..107 without 25, 51 and 102
}

// Walks each COS type to its device type and expects that device type's list to name it again.
// Types 2, 28 and 49 have no device type at all.
TEST(COSTypeToDevType, InverseOfTheListsPlusTwoExtras) {
  const std::set<int> unmapped = {2, 28, 49};
  for (int cos = 0; cos <= COSAPI_COSTYPE_MAX; ++cos) {
    int dev = -5;
    const VeskRet ret = COSFactory::devTypeFromCOSType(cos, &dev);
    if (unmapped.count(cos)) {
      EXPECT_EQ(ret, VESK_RET_DEV_TYPE_UNSUPPORT) << cos;
      EXPECT_EQ(dev, -5) << "written only on success";
      continue;
    }
    ASSERT_EQ(ret, VESK_RET_OK) << cos;
    // 76 and 78 do map to a device type but are left out of the round trip; their targets, 65 and
    // 66, are checked by value below.
    if (cos == 76 || cos == 78) continue;
    VeskRet listRet;
    const std::vector<int> list = CosTypesOf(dev, &listRet);
    EXPECT_NE(std::find(list.begin(), list.end(), cos), list.end()) << cos;
  }

  int dev = 0;
  ASSERT_EQ(COSFactory::devTypeFromCOSType(76, &dev), VESK_RET_OK);
  EXPECT_EQ(dev, 65);
  VeskRet ret;
  EXPECT_EQ(CosTypesOf(65, &ret), std::vector<int>({75})) << "76 is never enumerated";
  ASSERT_EQ(COSFactory::devTypeFromCOSType(78, &dev), VESK_RET_OK);
  EXPECT_EQ(dev, 66);
  // 18 is the second entry in the list of device type 20, so the way back must work for later
  // entries too, not just the first.
  ASSERT_EQ(COSFactory::devTypeFromCOSType(18, &dev), VESK_RET_OK);
  EXPECT_EQ(dev, 20);

  // 176 is one past the highest COS type and -1 is below the lowest; both must be refused by a
  // range check before any table lookup.
  EXPECT_EQ(COSFactory::devTypeFromCOSType(176, &dev), VESK_RET_DEV_TYPE_UNSUPPORT);
  EXPECT_EQ(COSFactory::devTypeFromCOSType(-1, &dev), VESK_RET_DEV_TYPE_UNSUPPORT);
  EXPECT_EQ(COSFactory::devTypeFromCOSType(132, nullptr), VESK_RET_ARGUMENTBAD);
}

// hasArg tells an argument of 0 from no argument: type 56 has hasArg set with arg 0, while type 20
// has it clear with the same 0. Types that share a family can differ in the argument alone, as 25
// with 0 and 37 with 1 do, so comparing families is not enough to tell them apart.
TEST(COSFamilies, DescriptorAndSecondArgumentPerCOSType) {
  struct Case {
    int cosType;
    COSFamily family;
    bool hasArg;
    uint64_t arg;
  } cases[] = {
      {132, COSFamily::WBFVESKMOCFPModuleCore, false, 0},
      {165, COSFamily::WBFVESKMOCFPModuleCore, false, 0},
      {133, COSFamily::WBFVESKMOH160FPModuleCore, false, 0},
      {134, COSFamily::WBFVESKMOH160FPModulePureCore, false, 0},
      {136, COSFamily::HIDVESKMOCFPModuleCore, false, 0},
      {135, COSFamily::EWalletLoaderCore, false, 0},
      {56, COSFamily::WBFMOCFPModuleCore, true, 0},
      {150, COSFamily::WBFMOCFPModuleCore, true, 0},
      {172, COSFamily::WBFMOCFPModuleCore, true, 15},
      {25, COSFamily::WBFMOHFPModuleCore, true, 0},
      {37, COSFamily::WBFMOHFPModuleCore, true, 1},
      {166, COSFamily::WBFMOHFPModuleCore, true, 1},
      {164, COSFamily::WBFMOHFPModulePureCore, false, 0},
      {52, COSFamily::SerialMOHFPModuleCore, true, 0},
      {144, COSFamily::SerialMOH80FPModuleCore, true, 0},
      {20, COSFamily::SerialMOCFPModuleCore, false, 0},
      {0, COSFamily::HIDEWalletCore, false, 0},
      {1, COSFamily::HIDEWalletCore, false, 0},
      {141, COSFamily::USBMockSPICore, false, 0},
      {175, COSFamily::Safe2DiskCore, false, 0},
      {43, COSFamily::ZAvozTFCore, false, 0},
      {44, COSFamily::ZAvozBlockDiskCore, false, 0},
  };
  for (const Case& c : cases) {
    COSFamilyRow row{};
    ASSERT_EQ(COSFactory::familyOfCOSType(c.cosType, &row), VESK_RET_OK) << c.cosType;
    EXPECT_EQ(row.family, c.family) << c.cosType;
    EXPECT_EQ(row.hasArg, c.hasArg) << c.cosType;
    EXPECT_EQ(row.arg, c.arg) << c.cosType;
  }
}

// Having a device type does not imply having a family: 18 maps to device type 20 but is in this
// set. The sweep from -2 to 180 also covers values outside the table, which get the same
// VESK_RET_NOT_SUPPORTED as a known type without a family.
TEST(COSFamilies, TypesWithoutAFamily) {
  const std::set<int> none = {2,   3,   4,   5,   6,   8,   10,  11,  12,  18,  28,
                              49,  57,  73,  143, 146, 147, 152, 153, 154, 155, 156,
                              157, 158, 167, 168, 173, 174};
  std::set<COSFamily> seen;
  for (int cos = -2; cos <= 180; ++cos) {
    COSFamilyRow row{};
    const VeskRet ret = COSFactory::familyOfCOSType(cos, &row);
    const bool hasFamily = cos >= 0 && cos <= COSAPI_COSTYPE_MAX && !none.count(cos);
    EXPECT_EQ(ret, hasFamily ? VESK_RET_OK : VESK_RET_NOT_SUPPORTED) << cos;
    if (hasFamily) seen.insert(row.family);
  }
  // Every descriptor but the two VESK Pure ones is reached by some COS type.
  EXPECT_EQ(seen.size(), static_cast<size_t>(COSFamily::Count) - 3);
  // These two families exist in the enumeration, but no COS type leads to them, so familyOfCOSType
  // never returns them.
  EXPECT_FALSE(seen.count(COSFamily::WBFVESKMOCFPModulePureCore));
  EXPECT_FALSE(seen.count(COSFamily::HIDVESKMOCFPModulePureCore));
  EXPECT_EQ(COSFactory::familyOfCOSType(132, nullptr), VESK_RET_ARGUMENTBAD);
}

TEST(COSFamilies, GetCommonCore) {
  // A non-null marker that is never dereferenced. Finding null afterwards proves that a failed
  // call clears the output, unlike devTypeFromCOSType, which leaves it as it was.
  CommonCore* core = reinterpret_cast<CommonCore*>(0x1);
  EXPECT_EQ(COSFactory::getCommonCore(176, &core), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(core, nullptr);
  EXPECT_EQ(COSFactory::getCommonCore(2, &core), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(COSFactory::getCommonCore(-1, &core), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(COSFactory::getCommonCore(132, nullptr), VESK_RET_ARGUMENTBAD);
  // Rows whose descriptor is not in this build answer from the builder table.
  for (int cos = 0; cos <= COSAPI_COSTYPE_MAX; ++cos) {
    COSFamilyRow row{};
    if (COSFactory::familyOfCOSType(cos, &row) != VESK_RET_OK) continue;
    // Families with a builder are skipped, so how many types get past this line depends on what is
    // linked in. Those that do must fail cleanly even though their family row exists.
    if (COSFactory_FamilyBuilder(row.family) != nullptr) continue;
    // Set again on each pass, because the previous call has already cleared it.
    core = reinterpret_cast<CommonCore*>(0x1);
    EXPECT_EQ(COSFactory::getCommonCore(cos, &core), VESK_RET_NOT_SUPPORTED) << cos;
    EXPECT_EQ(core, nullptr);
  }
}

}  // namespace
