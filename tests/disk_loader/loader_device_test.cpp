// The fingerprint disks' boot loader and test firmware against the loader
// peer: byte-exact CDBs, whole downloads into the peer's flash, the update
// with its erase, and refusals that send nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/disk/DevAPI_FPDiskLoader.h"
#include "COSAPI/disk/DevAPI_FPDiskTestCOS.h"
#include "LoaderVectors.h"
#include "support/loaderpeer/LoaderPeer.h"

namespace {

using loaderpeer::LoaderPeer;
using namespace loadervec;

constexpr int kLoaderCos = 23;
constexpr int kTestCos = 26;

// An ASSERT macro needs a function returning void, so a failed lookup is only recorded here and
// the type falls back to 0.
int DevTypeOf(int cos) {
  _DEV_DEVTYPE t = 0;
  EXPECT_EQ(COSFactory::devTypeFromCOSType(cos, &t), VESK_RET_OK);
  return t;
}

// The COS type's objects over a transport connected to the loader peer.
class Rig {
 public:
  // The peer is built first because the connection finds it by name. Failures are recorded without
  // stopping, as a constructor cannot use ASSERT, so users of the rig check the objects they need.
  explicit Rig(int cos) : peer(DevTypeOf(cos)) {
    DeviceIo_DevRecord rec{};
    rec.devType = DevTypeOf(cos);
    std::snprintf(rec.name, sizeof rec.name, "%s", peer.name().c_str());
    EXPECT_EQ(DeviceIo_Connect_Ex(&rec, nullptr, &handle_), DEV_RET_OK);
    EXPECT_EQ(COSFactory::getCOSInstance(nullptr, cos, &holder_), VESK_RET_OK);
  }
  // The COS instance goes before the handle it worked over. The peer is a member, so it outlives
  // this body and is still there during the disconnect.
  ~Rig() {
    COSFactory::releaseCOSInstance(holder_);
    if (handle_ != nullptr) DeviceIo_DisConnect_Ex(handle_, nullptr);
  }
  DeviceIo_Handle* dev() { return handle_; }
  DevAPI* devApi() { return holder_->devAPI(); }
  BaseAPIEx* channel() { return holder_->channel(); }

  // Public so that tests can set faults and read the event log directly.
  LoaderPeer peer;

 private:
  DeviceIo_Handle* handle_ = nullptr;
  COSInstance* holder_ = nullptr;
};

class Loader : public ::testing::Test {
 protected:
  // The cast gives null if the COS type builds another device object. SetUp turns that into a
  // fatal failure, so no test body runs with a null loader.
  Loader() : rig(kLoaderCos), loader(dynamic_cast<DevAPI_FPDiskLoader*>(rig.devApi())) {}
  void SetUp() override { ASSERT_NE(loader, nullptr); }

  // Copies n bytes of the peer's flash. The range must lie inside the flash, because nothing
  // checks it here.
  Bytes Flash(uint64_t at, size_t n) const {
    return Bytes(rig.peer.flash.begin() + static_cast<long>(at), rig.peer.flash.begin() + static_cast<long>(at + n));
  }

  Rig rig;
  // Borrowed from the rig, which frees it with the COS instance. It is declared after the rig
  // because its initializer reads from it.
  DevAPI_FPDiskLoader* loader;
};

TEST(LoaderFamilies, DescriptorsBuildTheirChannelAndDeviceObject) {
  COSInstance* holder = nullptr;
  ASSERT_EQ(COSFactory::getCOSInstance(nullptr, kLoaderCos, &holder), VESK_RET_OK);
  EXPECT_NE(dynamic_cast<BaseAPIEx_SimpleDisk*>(holder->channel()), nullptr);
  EXPECT_NE(dynamic_cast<DevAPI_FPDiskLoader*>(holder->devAPI()), nullptr);
  EXPECT_EQ(holder->fpAPI(), nullptr);
  // The holder variable is used again below, so the first instance has to be released before it is
  // overwritten.
  COSFactory::releaseCOSInstance(holder);
  ASSERT_EQ(COSFactory::getCOSInstance(nullptr, kTestCos, &holder), VESK_RET_OK);
  EXPECT_NE(dynamic_cast<BaseAPIEx_OrlenMV*>(holder->channel()), nullptr);
  EXPECT_NE(dynamic_cast<DevAPI_FPDiskTestCOS*>(holder->devAPI()), nullptr);
  EXPECT_EQ(holder->fpAPI(), nullptr);
  COSFactory::releaseCOSInstance(holder);
}

TEST_F(Loader, OpeningShakesHandsAndChecksTheModel) {
  const char name[] = "loader-peer-0";
  // The name is passed as 13 characters without its terminating zero.
  ASSERT_EQ(loader->initdevice(rig.dev(), nullptr, reinterpret_cast<const uint8_t*>(name), sizeof name - 1),
            VESK_RET_OK);
  // Opening costs one read and no write: the handshake CDB goes out and four bytes of model name
  // are asked for.
  ASSERT_EQ(rig.peer.events().size(), 1u);
  EXPECT_FALSE(rig.peer.events()[0].write);
  EXPECT_EQ(rig.peer.events()[0].cdb, kHandshakeCdb);
  EXPECT_EQ(rig.peer.events()[0].asked, 4u);

  // A reply of the right length with the wrong model and a correct but truncated model both end as
  // an authentication failure.
  const struct {
    const char* what;
    Bytes reply;
  } refused[] = {
      {"another model", {'K', 'V', '9', '9'}},
      {"a short reply", Bytes(rig.peer.model.begin(), rig.peer.model.begin() + 3)},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    rig.peer.faults.handshakeReply = c.reply;
    EXPECT_EQ(loader->handshake(rig.dev(), nullptr), VESK_RET_DEV_AUTH_FAIL);
  }
}

TEST_F(Loader, SerialNumberFromTheSerialRecord) {
  uint32_t mask = 0;
  ASSERT_EQ(loader->getSupportedDevInfo(&mask), VESK_RET_OK);
  EXPECT_EQ(mask, 0x8u);
  EXPECT_EQ(loader->getSupportedDevInfo(nullptr), VESK_RET_ARGUMENTBAD);

  _COSAPI_DevInfo info{};
  // The filler shows that the call itself writes the terminator and the last zero byte. With a
  // zeroed field those checks would pass anyway.
  std::memset(info.idBlock, 0xEE, sizeof info.idBlock);
  ASSERT_EQ(loader->getDeviceInfo(rig.dev(), nullptr, COSAPI_DEVINFO_IDBLOCK, &info), VESK_RET_OK);
  EXPECT_STREQ(reinterpret_cast<const char*>(info.idBlock), "LDR-0042");
  EXPECT_EQ(info.idBlock[sizeof info.idBlock - 1], 0);
  ASSERT_EQ(rig.peer.events().size(), 1u);
  EXPECT_EQ(rig.peer.events()[0].cdb, kSerialCdb);
  EXPECT_EQ(rig.peer.events()[0].asked, 32u);

  rig.peer.ClearEvents();
  // An empty mask succeeds without talking to the device. It and the two refusals after it leave
  // the event log empty.
  EXPECT_EQ(loader->getDeviceInfo(rig.dev(), nullptr, 0, &info), VESK_RET_OK);
  EXPECT_EQ(loader->getDeviceInfo(rig.dev(), nullptr, 0x10, &info), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(loader->getDeviceInfo(rig.dev(), nullptr, 0x8, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(rig.peer.events().empty());

  // A length that does not fit the field, and a record cut short.
  rig.peer.serialRecord[0] = 32;
  // The first byte of the record counts the serial characters. When the count does not fit, the
  // field is emptied, so the serial read earlier does not survive a failed call.
  EXPECT_EQ(loader->getDeviceInfo(rig.dev(), nullptr, 0x8, &info), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(info.idBlock[0], 0);
  // Eight is the true length of LDR-0042, so the shortened reply is the only fault left for the
  // next call.
  rig.peer.serialRecord[0] = 8;
  rig.peer.faults.shortSerial = true;
  EXPECT_EQ(loader->getDeviceInfo(rig.dev(), nullptr, 0x8, &info), VESK_RET_RECEIVE_DATA_INVALID);
}

TEST_F(Loader, ChunksAreWholeThirtyTwoKilobytesThenTheRest) {
  const uint64_t base = 0x10000;
  // For 0x8001 bytes at 0x10000 the first CDB carries length 0x8000 at 0x10000 and the second
  // carries length 1 at 0x18000. An exact multiple gets no empty trailing chunk, and an empty
  // image sends nothing yet succeeds.
  const struct {
    const char* what;
    size_t length;
    std::vector<Bytes> cdbs;
  } cases[] = {
      {"nothing", 0, {}},
      {"one whole chunk", 0x8000, {WriteCdb(0x8000, base)}},
      {"one more byte", 0x8001, {WriteCdb(0x8000, base), WriteCdb(1, base + 0x8000)}},
      {"a short image", 100, {WriteCdb(100, base)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rig.peer.ClearEvents();
    // Blanks the flash again, so that bytes left by an earlier case cannot make this one pass.
    std::fill(rig.peer.flash.begin(), rig.peer.flash.end(), 0xFF);
    const Bytes image = Pattern(c.length, 9);
    ASSERT_EQ(loader->downloadCOSFile(rig.dev(), nullptr, image.data(), image.size(), base), VESK_RET_OK);
    EXPECT_EQ(rig.peer.cdbs(), c.cdbs);
    EXPECT_EQ(Flash(base, c.length), image);
    if (c.length == 0x8001) {
      EXPECT_EQ(rig.peer.events()[0].data, Bytes(image.begin(), image.begin() + 0x8000));
      EXPECT_EQ(rig.peer.events()[1].data, Bytes{image.back()});
    }
  }
}

TEST_F(Loader, DownloadWritesThreeImagesIntoFlashThenSwitches) {
  // The sizes are chosen for their chunk counts: 65659 bytes need three chunks, 0x1234 need one
  // and 0x9000 need two. The target addresses are far enough apart that no image overwrites
  // another.
  const Bytes a = Pattern(0x8000 * 2 + 123, 1), b = Pattern(0x1234, 2), c = Pattern(0x9000, 3);
  const COSImagePart parts[] = {{a.data(), a.size(), 0x0}, {b.data(), b.size(), 0x20000}, {c.data(), c.size(), 0x40000}};
  ASSERT_EQ(loader->downloadCOSImages(rig.dev(), nullptr, parts, 3), VESK_RET_OK);
  EXPECT_EQ(Flash(0x0, a.size()), a);
  EXPECT_EQ(Flash(0x20000, b.size()), b);
  EXPECT_EQ(Flash(0x40000, c.size()), c);
  EXPECT_EQ(rig.peer.chunks.size(), 3u + 1u + 2u);
  EXPECT_EQ(rig.peer.switches, 1);
  // The switch must come last, after all three images are in flash. This path sends no erase,
  // unlike the update.
  EXPECT_EQ(rig.peer.cdbs().back(), kSwitchCdb);
  EXPECT_TRUE(rig.peer.erased.empty());
}

TEST_F(Loader, DownloadRefusalsSendNothing) {
  const Bytes img = Pattern(16);
  // The fault often sits in the third part, so the whole list has to be checked before the first
  // chunk goes out. Addresses travel in four bytes: 0xFFFFFFF8 fits by itself, but 16 bytes from
  // there end at 0x100000008.
  const struct {
    const char* what;
    std::vector<COSImagePart> parts;
  } cases[] = {
      {"a null third image", {{img.data(), 16, 0}, {img.data(), 16, 0x100}, {nullptr, 16, 0x200}}},
      {"two parts", {{img.data(), 16, 0}, {img.data(), 16, 0x100}}},
      {"four parts", {{img.data(), 16, 0}, {img.data(), 16, 0}, {img.data(), 16, 0}, {img.data(), 16, 0}}},
      {"addresses past 32 bits", {{img.data(), 16, 0}, {img.data(), 16, 0}, {img.data(), 16, 0xFFFFFFF8}}},
      {"an address past 32 bits", {{img.data(), 16, 0x100000000}, {img.data(), 16, 0}, {img.data(), 16, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(loader->downloadCOSImages(rig.dev(), nullptr, c.parts.data(), c.parts.size()), VESK_RET_ARGUMENTBAD);
  }
  EXPECT_EQ(loader->downloadCOSImages(rig.dev(), nullptr, nullptr, 3), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(loader->downloadCOSFile(rig.dev(), nullptr, nullptr, 16, 0), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(loader->eraseFlashData(rig.dev(), nullptr, 0x100000000), VESK_RET_ARGUMENTBAD);
  // The log is not cleared between cases, so this one check covers the table and the single calls
  // after it.
  EXPECT_TRUE(rig.peer.events().empty());
}

TEST_F(Loader, UpdateErasesThenWritesOverWhatWasThere) {
  std::fill(rig.peer.flash.begin(), rig.peer.flash.end(), 0x00);  // old firmware everywhere
  const Bytes cos = Pattern(0x18000 + 77, 5), config = Pattern(0x800, 6);
  const COSImagePart parts[] = {{cos.data(), cos.size(), 0x0}, {config.data(), config.size(), 0x7F000}};
  int calls = 0;
  const COSAPI_ProgressCallback count = [](void* user, unsigned long) { ++*static_cast<int*>(user); };
  ASSERT_EQ(loader->updateCOSImages(rig.dev(), nullptr, parts, 2, count, &calls, 2), VESK_RET_OK);

  std::vector<uint32_t> sectors = {0x7F000};
  // The configuration sector is erased first, then 33 sectors from 0 to 0x20000 inclusive. That
  // makes 34 erases at indexes 0 to 33, so the first write is command 34. The last sector ends at
  // 0x21000, which bounds the blank area checked below.
  for (uint32_t s = 0; s <= 0x20000; s += 0x1000) sectors.push_back(s);
  EXPECT_EQ(rig.peer.erased, sectors);
  // Fatal on purpose, since the lines below index the list up to 34.
  ASSERT_GE(rig.peer.cdbs().size(), 35u);
  EXPECT_EQ(rig.peer.cdbs()[0], EraseCdb(0x7F000));
  EXPECT_EQ(rig.peer.cdbs()[33], EraseCdb(0x20000));
  EXPECT_EQ(rig.peer.cdbs()[34], WriteCdb(0x8000, 0));
  EXPECT_EQ(rig.peer.cdbs().back(), kSwitchCdb);
  EXPECT_EQ(Flash(0x0, cos.size()), cos);
  EXPECT_EQ(Flash(0x7F000, config.size()), config);
  // Erased and not written: blank.
  EXPECT_EQ(Flash(cos.size(), 0x21000 - cos.size()), Bytes(0x21000 - cos.size(), 0xFF));
  // The callback is accepted but not called by this update, so a caller cannot rely on it for
  // progress.
  EXPECT_EQ(calls, 0);
}

TEST_F(Loader, UpdateRefusalsEraseNothing) {
  const Bytes img = Pattern(0x1000);
  const COSImagePart good{img.data(), img.size(), 0};
  // Images must fit in the erased ranges, 0 to 0x20FFF or 0x7F000 to 0x7FFFF. 0x1000 bytes at
  // 0x20800 end at 0x21800, past the first range, and 0x1001 bytes at 0x7F000 run one byte past
  // the second. Adding SIZE_MAX to 0x100 wraps to 0xFF, which would look like a valid end if only
  // the sum were tested.
  const struct {
    const char* what;
    std::vector<COSImagePart> parts;
    int kind;
  } cases[] = {
      {"kind 1", {good, good}, 1},
      {"a null image", {good, {nullptr, 16, 0x1000}}, 2},
      {"three parts", {good, good, good}, 2},
      {"past the last erased sector", {good, {img.data(), img.size(), 0x20800}}, 2},
      {"between the erased ranges", {good, {img.data(), 16, 0x40000}}, 2},
      {"past the configuration sector", {good, {img.data(), 0x1001, 0x7F000}}, 2},
      {"a length that wraps", {good, {img.data(), SIZE_MAX, 0x100}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(loader->updateCOSImages(rig.dev(), nullptr, c.parts.data(), c.parts.size(), nullptr, nullptr, c.kind),
              VESK_RET_ARGUMENTBAD);
  }
  EXPECT_TRUE(rig.peer.events().empty());
}

TEST_F(Loader, AFailingCommandStopsTheRest) {
  const Bytes img = Pattern(0x100);
  const COSImagePart parts[] = {{img.data(), img.size(), 0}, {img.data(), img.size(), 0x1000}};
  // The index is zero-based. Five erases succeed, the sixth is logged but fails, and nothing
  // follows it.
  rig.peer.faults.failWriteAt = 5;
  EXPECT_NE(loader->updateCOSImages(rig.dev(), nullptr, parts, 2, nullptr, nullptr, 2), VESK_RET_OK);
  EXPECT_EQ(rig.peer.events().size(), 6u);
  EXPECT_EQ(rig.peer.erased.size(), 5u);
  EXPECT_EQ(rig.peer.switches, 0);

  rig.peer.ClearEvents();
  // The peer's write count runs on across ClearEvents. The update used writes 0 to 5, so the first
  // chunk here is 6.
  rig.peer.faults.failWriteAt = 7;  // the second chunk of the first image
  const Bytes big = Pattern(0x8000 * 3);
  const COSImagePart three[] = {{big.data(), big.size(), 0}, {img.data(), 1, 0}, {img.data(), 1, 0}};
  EXPECT_NE(loader->downloadCOSImages(rig.dev(), nullptr, three, 3), VESK_RET_OK);
  // The failed chunk is logged too. The third chunk, the two other images and the switch are not
  // sent.
  EXPECT_EQ(rig.peer.events().size(), 2u);
}

TEST_F(Loader, ClearingTheUserFirmware) {
  ASSERT_EQ(loader->clearCOS(rig.dev(), nullptr), VESK_RET_OK);
  EXPECT_EQ(rig.peer.cdbs(), std::vector<Bytes>{kClearCdb});
  EXPECT_EQ(rig.peer.clears, 1);
  ASSERT_EQ(loader->switchToUserCOS(rig.dev(), nullptr), VESK_RET_OK);
  EXPECT_EQ(rig.peer.cdbs().back(), kSwitchCdb);
}

TEST(LoaderWithoutChannel, EveryOperationNamesTheMissingChannel) {
  // No device is needed either: the arguments are otherwise well formed, so the code returned can
  // be put down to the missing channel.
  DevAPI_FPDiskLoader loader(nullptr);
  const uint8_t b[4] = {};
  const COSImagePart parts[3] = {{b, 4, 0}, {b, 4, 0}, {b, 4, 0}};
  _COSAPI_DevInfo info{};
  EXPECT_EQ(loader.initdevice(nullptr, nullptr, b, 1), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(loader.getDeviceInfo(nullptr, nullptr, 8, &info), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(loader.handshake(nullptr, nullptr), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(loader.clearCOS(nullptr, nullptr), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(loader.switchToUserCOS(nullptr, nullptr), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(loader.eraseFlashData(nullptr, nullptr, 0), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(loader.downloadCOSFile(nullptr, nullptr, b, 4, 0), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(loader.downloadCOSImages(nullptr, nullptr, parts, 3), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(loader.updateCOSImages(nullptr, nullptr, parts, 2, nullptr, nullptr, 2), VESK_RET_BASEAPI_INVALID);
}

TEST(LoaderFiles, WholeFileByTheTwoCallRule) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  const Bytes content = Pattern(1000);
  // Leaves the stream positioned at its end. The calls below still see all 1000 bytes, so the
  // reader finds the size and the start for itself.
  ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
  size_t len = 0;
  EXPECT_EQ(DevAPI_FPDiskLoader::readFileData(f, nullptr, &len), VESK_RET_OK);
  EXPECT_EQ(len, 1000u);
  Bytes buf(999);
  len = buf.size();
  EXPECT_EQ(DevAPI_FPDiskLoader::readFileData(f, buf.data(), &len), VESK_RET_BUFFER_TOO_SMALL);
  // On a short buffer the length is raised to the size needed, so the caller can allocate and call
  // again.
  EXPECT_EQ(len, 1000u);
  buf.resize(1200);
  len = buf.size();
  ASSERT_EQ(DevAPI_FPDiskLoader::readFileData(f, buf.data(), &len), VESK_RET_OK);
  // The buffer holds 1200 bytes, and the length comes back as the 1000 actually read.
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(len)), content);
  EXPECT_EQ(DevAPI_FPDiskLoader::readFileData(nullptr, buf.data(), &len), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(DevAPI_FPDiskLoader::readFileData(f, buf.data(), nullptr), VESK_RET_ARGUMENTBAD);
  std::fclose(f);

  // A file that cannot be read back to its measured size is refused.
  char path[] = "/tmp/disk-loader-XXXXXX";
  // mkstemp replaces the X characters in place, which is why the path is a writable array.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // A stream opened only for writing can be measured but not read, which produces the mismatch
  // wanted here.
  FILE* w = fdopen(fd, "w");
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), w), content.size());
  len = buf.size();
  EXPECT_EQ(DevAPI_FPDiskLoader::readFileData(w, buf.data(), &len), VESK_RET_IN_DATA_INVALID);
  // Closing the stream also closes the descriptor from mkstemp.
  std::fclose(w);
  std::remove(path);
}

// The internal connect of one COS type on a loader peer.
struct Connected {
  // The reply has to be set before connecting, because the handshake runs inside the connect. Left
  // empty, it lets the peer answer with its own model. The outcome is kept in a member for the
  // test to assert on.
  explicit Connected(int cos, Bytes handshakeReply = {}) : peer(DevTypeOf(cos)) {
    peer.faults.handshakeReply = std::move(handshakeReply);
    _COSAPI_DevRecord rec{};
    rec.cosType = cos;
    std::snprintf(rec.name, sizeof rec.name, "%s", peer.name().c_str());
    result = COSAPI_Connect(&rec, nullptr, &ctx);
  }
  ~Connected() {
    // A refused connect leaves the context null, and then there is nothing to close.
    if (ctx != nullptr) COSAPI_DisConnect(ctx, nullptr);
  }
  LoaderPeer peer;
  _COSAPIContext* ctx = nullptr;
  VeskRet result = VESK_RET_UNKOWN;
};

TEST(LoaderConnected, ConnectShakesHandsAndAUserReadsTheSerialNumber) {
  {
    Connected loader(kLoaderCos);
    ASSERT_EQ(loader.result, VESK_RET_OK);
    EXPECT_EQ(loader.peer.cdbs(), std::vector<Bytes>{kHandshakeCdb});
    _COSAPI_DevInfo info{};
    ASSERT_EQ(COSAPI_GetDeviceInfo(loader.ctx, nullptr, COSAPI_DEVINFO_IDBLOCK, &info), VESK_RET_OK);
    EXPECT_STREQ(reinterpret_cast<const char*>(info.idBlock), "LDR-0042");
    ASSERT_EQ(COSAPI_FPModule_ClearCOS(loader.ctx, nullptr), VESK_RET_OK);
    EXPECT_EQ(loader.peer.clears, 1);
  }
  // Four bytes, so the length is right and only the model is wrong. The loader above was already
  // disconnected at the end of its block.
  Connected stranger(kLoaderCos, {'X', 'X', 'X', 'X'});
  EXPECT_EQ(stranger.result, VESK_RET_DEV_AUTH_FAIL);
  EXPECT_EQ(stranger.ctx, nullptr);
}

TEST(TestFirmwareConnected, AUserRestartsTheDisk) {
  Connected disk(kTestCos);
  ASSERT_EQ(disk.result, VESK_RET_OK);
  EXPECT_TRUE(disk.peer.events().empty());
  ASSERT_EQ(COSAPI_FPModule_ClearCOS(disk.ctx, nullptr), VESK_RET_OK);
  // On this COS type the clear call restarts the disk. The erase command that the loader sends for
  // the same call does not appear.
  EXPECT_EQ(disk.peer.cdbs(), std::vector<Bytes>{kRestartCdb});
}

// ---- test firmware ----------------------------------------------------------

TEST(TestFirmware, RestartGoesThroughItsOwnLoaderChannel) {
  Rig rig(kTestCos);
  auto* dev = dynamic_cast<DevAPI_FPDiskTestCOS*>(rig.devApi());
  ASSERT_NE(dev, nullptr);
  // The device object keeps a loader channel of its own, separate from the one its COS instance
  // exposes.
  EXPECT_NE(static_cast<BaseAPIEx*>(dev->loaderChannel()), rig.channel());
  const char name[] = "loader-peer-0";
  EXPECT_EQ(dev->initdevice(rig.dev(), nullptr, reinterpret_cast<const uint8_t*>(name), sizeof name - 1),
            VESK_RET_OK);
  EXPECT_TRUE(rig.peer.events().empty());
  ASSERT_EQ(dev->clearCOS(rig.dev(), nullptr), VESK_RET_OK);
  EXPECT_EQ(rig.peer.cdbs(), std::vector<Bytes>{kRestartCdb});
  // Restart and switch share code 0xC1 and differ in a single CDB byte, 01 against 00, so both
  // counters are checked.
  EXPECT_EQ(rig.peer.restarts, 1);
  EXPECT_EQ(rig.peer.switches, 0);

  // Starts non-zero, so the 0 expected below must have been written by the call.
  uint32_t mask = 1;
  ASSERT_EQ(dev->getSupportedDevInfo(&mask), VESK_RET_OK);
  EXPECT_EQ(mask, 0u);
  _COSAPI_DevInfo info{};
  // Even an empty mask is refused here, while the loader accepts it.
  for (uint32_t m : {0u, 0x8u, 0x10u}) EXPECT_EQ(dev->getDeviceInfo(rig.dev(), nullptr, m, &info), VESK_RET_NOT_SUPPORTED);
  // Still the restart from above: the refused queries send nothing.
  EXPECT_EQ(rig.peer.events().size(), 1u);

  DevAPI_FPDiskTestCOS orphan(nullptr);
  EXPECT_EQ(orphan.initdevice(nullptr, nullptr, nullptr, 0), VESK_RET_BASEAPI_INVALID);
}

}  // namespace
