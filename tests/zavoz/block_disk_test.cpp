// The ZAvoz block disk against a RAM disk behind a transport that reads
// the request from the context, and the two ZAvoz family descriptors.
#include <gtest/gtest.h>

#include <cstddef>

#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/cores/ZAvozCores.h"
#include "support/tfpeer/RamBlockDisk.h"

namespace {

using tfpeer::RamBlockDisk;
using Bytes = std::vector<uint8_t>;

// Runs the block disk object from the factory against a RAM disk and checks where the bytes land,
// what the transport saw and which calls are turned down early. The fixture owns the RAM disk and
// the holder; a test calls the disk API with the RAM disk's handle, then inspects ram.disk() for
// contents and ram.calls() for the recorded requests. Setting reportedSector or failWith changes
// how the transport answers from then on. The last test needs no transport and checks which
// objects the factory puts in each family's holder.
constexpr int32_t kDiskDevType = 235;
constexpr int kDiskCOSType = 44;

// The peer reads the records with its own layouts: they must agree.
static_assert(sizeof(RamBlockDisk::WriteRequest) == sizeof(_device_paramter_write_sd), "write record");
// Equal sizes alone would not show two fields that changed places, so a field's offset is compared
// as well.
static_assert(offsetof(RamBlockDisk::WriteRequest, byteCount) == offsetof(_device_paramter_write_sd, byteCount),
              "write record");
static_assert(offsetof(RamBlockDisk::ReadRequest, buffer) == offsetof(_device_paramter_read_sd, buffer),
              "read record");
static_assert(sizeof(RamBlockDisk::SizeRequest) == sizeof(_device_paramter_getsize_sd), "size record");

// Reproducible filler that wraps at 256: seed 5 starts 5, 18, 31.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + seed);
  return b;
}

class BlockDisk : public ::testing::Test {
 protected:
  // 64 blocks of 512 bytes, so block 63 is the last one a request can reach. The holder is checked
  // with EXPECT because gtest's ASSERT macros return from the function, which a constructor does
  // not allow.
  BlockDisk() : ram(kDiskDevType, 64) {
    EXPECT_EQ(COSFactory::getCOSInstance(nullptr, kDiskCOSType, &holder), VESK_RET_OK);
  }
  ~BlockDisk() override { COSFactory::releaseCOSInstance(holder); }

  DiskAPI* disk() { return holder->diskAPI(); }
  DeviceIo_Handle* handle() { return ram.handle(); }

  RamBlockDisk ram;
  COSInstance* holder = nullptr;
};

TEST_F(BlockDisk, WritesAndReadsLandOnTheRamDisk) {
  const Bytes data = Pattern(3 * 512, 5);
  ASSERT_EQ(disk()->writeBlockData(handle(), nullptr, 10, data.data(), 3), VESK_RET_OK);
  EXPECT_EQ(Bytes(ram.disk().begin() + 10 * 512, ram.disk().begin() + 13 * 512), data);
  // Blocks 10 to 12 cover bytes 5120 to 6655. The bytes on either side, 5119 and 6656, must still
  // be zero, which catches a write that starts early or runs long.
  EXPECT_EQ(ram.disk()[9 * 512 + 511], 0);
  EXPECT_EQ(ram.disk()[13 * 512], 0);

  Bytes back(2 * 512, 0xCC);
  ASSERT_EQ(disk()->readBlockData(handle(), nullptr, 11, back.data(), 2), VESK_RET_OK);
  EXPECT_EQ(back, Bytes(data.begin() + 512, data.end()));

  // Nothing travels through the call's buffers; the request is the context.
  for (const RamBlockDisk::Call& c : ram.calls()) EXPECT_FALSE(c.hadBuffers);
  // Fatal on purpose: the two lines below index the list.
  ASSERT_EQ(ram.calls().size(), 2u);
  EXPECT_EQ(ram.calls()[0].ctx.requestKind, ZAVOZ_REQUEST_WRITE_BLOCKS);
  EXPECT_EQ(ram.calls()[1].ctx.requestKind, ZAVOZ_REQUEST_READ_BLOCKS);
}

TEST_F(BlockDisk, WriteRequestRecordAndCallerContext) {
  const Bytes data = Pattern(3 * 512, 1);
  _cosDeviceContext ctx{};
  ctx.transferMode = 7;
  ctx.timeoutFlag = 1;
  ctx.timeoutMs = 1234;
  // 100 % 61 is 39, so the three blocks 39 to 41 fit on the 64-block disk.
  ASSERT_EQ(disk()->writeBlockData(handle(), &ctx, 100 % 61, data.data(), 3), VESK_RET_OK);
  // The transport sees the caller's transfer mode and timeout together with the request, while the
  // caller's own context stays without one. The request therefore has to be put into a separate
  // context that takes over these settings.
  const _deviceContext& seen = ram.calls().back().ctx;
  EXPECT_EQ(seen.transferMode, 7);
  EXPECT_EQ(seen.timeoutMs, 1234u);
  EXPECT_EQ(ctx.requestKind, 0);  // the caller's context is left alone
  EXPECT_EQ(ctx.requestParams, nullptr);

  // The record itself, as a transport that only records it sees it.
  _cosDeviceContext local{};
  _device_paramter_write_sd record{};
  // The context keeps the address of the record, and the record the address of the data, so both
  // must outlive the transport call. The length is in bytes, 1536 for three blocks, while the
  // position is a block number. Block 100 lies beyond the RAM disk, which does not matter as
  // nothing is sent here.
  ASSERT_EQ(DiskAPI_ZAvozBlockDisk::init_write_sd_context(&local, &record, 100, data.data(), 1536), VESK_RET_OK);
  EXPECT_EQ(local.requestKind, 3);
  EXPECT_EQ(local.requestParams, &record);
  EXPECT_EQ(record.firstBlock, 100u);
  EXPECT_EQ(record.data, data.data());
  EXPECT_EQ(record.byteCount, 1536u);
  _device_paramter_read_sd readRecord{};
  // A null buffer with length 0 is accepted at this level; the helpers refuse a missing context or
  // record, as the last three checks show.
  ASSERT_EQ(DiskAPI_ZAvozBlockDisk::init_read_sd_context(&local, &readRecord, 4, nullptr, 0), VESK_RET_OK);
  EXPECT_EQ(local.requestKind, 4);
  _device_paramter_getsize_sd sizeRecord{};
  ASSERT_EQ(DiskAPI_ZAvozBlockDisk::init_getsize_sd_context(&local, &sizeRecord), VESK_RET_OK);
  EXPECT_EQ(local.requestKind, 2);
  EXPECT_EQ(DiskAPI_ZAvozBlockDisk::init_getsize_sd_context(nullptr, &sizeRecord), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(DiskAPI_ZAvozBlockDisk::init_write_sd_context(&local, nullptr, 0, nullptr, 0), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(DiskAPI_ZAvozBlockDisk::init_read_sd_context(nullptr, &readRecord, 0, nullptr, 0), VESK_RET_ARGUMENTBAD);
}

TEST_F(BlockDisk, SectorSizeComesFromTheTransport) {
  size_t size = 0;
  ASSERT_EQ(disk()->getSectorSize(handle(), nullptr, &size), VESK_RET_OK);
  EXPECT_EQ(size, 512u);
  ram.reportedSector = 4096;
  ASSERT_EQ(disk()->getSectorSize(handle(), nullptr, &size), VESK_RET_OK);
  EXPECT_EQ(size, 4096u);
  // Block counts keep the 512-byte blocks whatever the transport reports.
  const Bytes data = Pattern(512, 9);
  // Block 63 must land in the last 512 bytes of the disk, at offset 32256. Scaled by the reported
  // 4096 it would be at 258048, far past the end of the 32768 bytes.
  ASSERT_EQ(disk()->writeBlockData(handle(), nullptr, 63, data.data(), 1), VESK_RET_OK);
  EXPECT_EQ(Bytes(ram.disk().end() - 512, ram.disk().end()), data);
  EXPECT_EQ(disk()->getSectorSize(handle(), nullptr, nullptr), VESK_RET_ARGUMENTBAD);
}

TEST_F(BlockDisk, RefusedRequestsReachNoTransport) {
  uint8_t block[512];
  EXPECT_EQ(disk()->readBlockData(handle(), nullptr, 0, nullptr, 1), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(disk()->writeBlockData(handle(), nullptr, 0, nullptr, 2), VESK_RET_ARGUMENTBAD);
  // A count whose byte size does not fit 64 bits.
  const size_t huge = SIZE_MAX / 256;
  EXPECT_EQ(disk()->readBlockData(handle(), nullptr, 0, block, huge), VESK_RET_DATA_LEN_ERROR);
  EXPECT_EQ(disk()->writeBlockData(handle(), nullptr, 0, block, huge), VESK_RET_DATA_LEN_ERROR);
  // Has to come before the empty read below, which does reach the transport and is counted as the
  // one call.
  EXPECT_TRUE(ram.calls().empty());
  // No blocks with no buffer is a request like any other.
  EXPECT_EQ(disk()->readBlockData(handle(), nullptr, 0, nullptr, 0), VESK_RET_OK);
  EXPECT_EQ(ram.calls().size(), 1u);
}

TEST_F(BlockDisk, TransportFailuresAndOperationsTheDiskLacks) {
  uint8_t block[512] = {};
  // Past the end of the RAM disk: the transport refuses.
  EXPECT_EQ(disk()->readBlockData(handle(), nullptr, 64, block, 1), COSCommon_DeviceIoRetConvert(DEV_RET_ARGUMENTBAD));
  ram.failWith = DEV_RET_TIMEOUT;
  // A value no answer would give: finding it again shows that a failed query leaves the output
  // alone.
  size_t size = 77;
  EXPECT_EQ(disk()->getSectorSize(handle(), nullptr, &size), COSCommon_DeviceIoRetConvert(DEV_RET_TIMEOUT));
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(disk()->lockDisk(handle(), nullptr, 0), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(disk()->unlockDisk(handle(), nullptr, 0), VESK_RET_NOT_SUPPORTED);
  size_t count = 0;
  uint8_t status = 0;
  EXPECT_EQ(disk()->getPartitionInfo(handle(), nullptr, nullptr, &count), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(disk()->setPartitionInfo(handle(), nullptr, nullptr, 0), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(disk()->getLockStatus(handle(), nullptr, 0, &status), VESK_RET_NOT_SUPPORTED);
  // Built by hand without a channel. The arguments are otherwise valid, so the missing channel is
  // what the call reports.
  DiskAPI_ZAvozBlockDisk orphan(nullptr);
  EXPECT_EQ(orphan.readBlockData(handle(), nullptr, 0, block, 1), VESK_RET_BASEAPI_INVALID);
}

TEST_F(BlockDisk, DeviceObjectReportsNoInformation) {
  DevAPI* dev = holder->devAPI();
  // Starts at 1, so the 0 expected below must have been written by the call.
  uint32_t mask = 1;
  ASSERT_EQ(dev->getSupportedDevInfo(&mask), VESK_RET_OK);
  EXPECT_EQ(mask, 0u);
  _COSAPI_DevInfo info{};
  // Asking for no items succeeds even though the device offers none; naming a single item is
  // refused.
  EXPECT_EQ(dev->getDeviceInfo(handle(), nullptr, 0, &info), VESK_RET_OK);
  EXPECT_EQ(dev->getDeviceInfo(handle(), nullptr, COSAPI_DEVINFO_IDBLOCK, &info), VESK_RET_NOT_SUPPORTED);
  const uint8_t name[] = "ram-disk-0";
  EXPECT_EQ(dev->initdevice(handle(), nullptr, name, sizeof name), VESK_RET_OK);
  EXPECT_TRUE(ram.calls().empty());
}

// Both descriptors and what their holders carry.
TEST(ZAvozFamilies, DescriptorsBuildTheirObjectsOverOneChannel) {
  // Both numbers lead to the same core class, and cosType() tells the two apart.
  for (int cos : {39, 43}) {
    SCOPED_TRACE(cos);
    CommonCore* core = nullptr;
    ASSERT_EQ(COSFactory::getCommonCore(cos, &core), VESK_RET_OK);
    EXPECT_NE(dynamic_cast<ZAvozTFCore*>(core), nullptr);
    EXPECT_EQ(core->cosType(), cos);
    // A core obtained directly belongs to the caller and is deleted, whereas a holder goes back
    // through releaseCOSInstance.
    delete core;
    COSInstance* h = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, cos, &h), VESK_RET_OK);
    EXPECT_NE(dynamic_cast<BaseAPIEx_ZAvoz*>(h->channel()), nullptr);
    EXPECT_NE(dynamic_cast<DevAPI_ZAvozTF*>(h->devAPI()), nullptr);
    EXPECT_NE(dynamic_cast<AuthAPI_ZAvozTF*>(h->authAPI()), nullptr);
    EXPECT_NE(dynamic_cast<HalbroAPI_ZAvozTF*>(h->halbroAPI()), nullptr);
    // An API the family lacks shows up as a null pointer in the holder, so callers have to test
    // for it.
    EXPECT_EQ(h->diskAPI(), nullptr);
    EXPECT_EQ(h->fpAPI(), nullptr);
    COSFactory::releaseCOSInstance(h);
  }
  COSInstance* h = nullptr;
  ASSERT_EQ(COSFactory::getCOSInstance(nullptr, kDiskCOSType, &h), VESK_RET_OK);
  EXPECT_NE(dynamic_cast<BaseAPIEx_ZAvozCryptStore*>(h->channel()), nullptr);
  EXPECT_NE(dynamic_cast<DevAPI_ZAvozBlockDisk*>(h->devAPI()), nullptr);
  EXPECT_NE(dynamic_cast<DiskAPI_ZAvozBlockDisk*>(h->diskAPI()), nullptr);
  EXPECT_EQ(h->authAPI(), nullptr);
  EXPECT_EQ(h->halbroAPI(), nullptr);
  COSFactory::releaseCOSInstance(h);

  ZAvozTFCore tf(39);
  EXPECT_EQ(tf.getHalbroAPI(nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(tf.getUserBaseAPI(nullptr), VESK_RET_ARGUMENTBAD);
  // A non-null marker that is never dereferenced. The call succeeds and must overwrite it with
  // null, which is how a core says it has no such API.
  SKFAPI* none = reinterpret_cast<SKFAPI*>(1);
  EXPECT_EQ(tf.getSKFAPI(&none), VESK_RET_OK);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
