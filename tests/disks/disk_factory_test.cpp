// Descriptors and holders of the disk families.
#include <gtest/gtest.h>

#include <memory>
#include <typeindex>

#include "COSAPI/cores/DiskCores.h"
#include "DiskRig.h"
#include "support/DynamicType.h"

namespace {

using namespace disktest;

// Checks which concrete classes the factory builds for each COS type listed. For every row it asks
// for the descriptor and then for a full holder, and compares their dynamic types with the table.
// It also follows the device object down to its channel, to prove that both come from one shared
// instance.
TEST(DiskFactory, DescriptorChannelAndDeviceObjectPerCOSType) {
  struct Case {
    int cos;
    std::type_index core;
    std::type_index channel;
    std::type_index dev;
  };
  // Types of one family share a row pattern, but the Safe2Disk row has its own core over the
  // channel and device classes of the SafeDisk rows.
  const Case cases[] = {
      {kFPDisk1, typeid(FPDiskType1Core), typeid(BaseAPIEx_OrlenMV), typeid(DevAPI_FPDiskType1)},
      {kFPDisk2, typeid(FPDiskType2Core), typeid(BaseAPIEx_OrlenMV), typeid(DevAPI_FPDiskType2)},
      {kFPDisk3, typeid(FPDiskType3Core), typeid(BaseAPIEx_OrlenMV), typeid(DevAPI_FPDiskType3)},
      {kLumo, typeid(FPDiskLumoCore), typeid(BaseAPIEx_OrlenMV), typeid(DevAPI_FPDiskLumo)},
      {kOrlen13, typeid(OrlenDiskCore), typeid(BaseAPIEx_Orlen), typeid(DevAPI_OrlenDisk)},
      {kOrlen14, typeid(OrlenDiskCore), typeid(BaseAPIEx_Orlen), typeid(DevAPI_OrlenDisk)},
      {kOrlen15, typeid(OrlenDiskCore), typeid(BaseAPIEx_Orlen), typeid(DevAPI_OrlenDisk)},
      {kSafeDisk19, typeid(SafeDiskCore), typeid(BaseAPIEx_SafeDisk), typeid(DevAPI_SafeDisk)},
      {kSafeDisk50, typeid(SafeDiskCore), typeid(BaseAPIEx_SafeDisk), typeid(DevAPI_SafeDisk)},
      {kSafe2Disk, typeid(Safe2DiskCore), typeid(BaseAPIEx_SafeDisk), typeid(DevAPI_SafeDisk)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cos);
    CommonCore* core = nullptr;
    ASSERT_EQ(COSFactory::getCommonCore(c.cos, &core), VESK_RET_OK);
    // The caller owns the descriptor, so it is wrapped at once and freed however the iteration
    // ends.
    std::unique_ptr<CommonCore> owned(core);
    EXPECT_EQ(std::type_index(typeid(*core)), c.core);
    EXPECT_EQ(core->cosType(), c.cos);

    COSInstance* holder = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, c.cos, &holder), VESK_RET_OK);
    EXPECT_EQ(std::type_index(vesktest::DynamicType(holder->channel())), c.channel);
    EXPECT_EQ(std::type_index(vesktest::DynamicType(holder->devAPI())), c.dev);
    // One channel under every object.
    auto* dev = holder->devAPI();
    // The device classes are reached through three different casts. If none matches, this stays
    // null and the comparison below fails.
    const BaseAPIEx* under = nullptr;
    if (auto* fp = dynamic_cast<FPDiskDevice*>(dev)) under = fp->channel();
    if (auto* safe = dynamic_cast<DevAPI_SafeDisk*>(dev)) under = safe->channel();
    if (auto* orlen = dynamic_cast<DevAPI_OrlenDisk*>(dev)) under = orlen->channel();
    EXPECT_EQ(under, holder->channel());
    // A null here is the expected answer for an absent part, so callers must test before use.
    EXPECT_EQ(holder->skfAPI(), nullptr);
    EXPECT_EQ(holder->taxAPI(), nullptr);
    EXPECT_EQ(COSFactory::releaseCOSInstance(holder), VESK_RET_OK);
  }
}

// The loader and test-firmware families are checked in tests/disk_loader,
// the tax disk in tests/disk_parts.

}  // namespace
