// Containers and certificates, and the SKF device objects' information and
// pass-through.
#include <gtest/gtest.h>

#include <cstring>

#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "skf/ScriptedSkf.h"
#include "skf/SkfVectors.h"

namespace {

using skftest::Bytes;
using skftest::ScriptedDev;
using skftest::ScriptedSkf;

// Gives the bytes of a literal without a length. The tests pass the length separately, so the
// terminating zero is not part of a name.
const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// Replies are queued before the call that consumes them. The close and delete calls queue none and
// run on the link's default answer 90 00, as they need no reply data.
TEST(SkfContainers, CommandsAsTheTableGives) {
  ScriptedSkf skf;
  uint16_t handle = 0;
  skf.link_.Reply({0x0A, 0x0B});
  ASSERT_EQ(skf.createContainer(nullptr, nullptr, skfvec::kApp, U("c1"), 2, &handle), VESK_RET_OK);
  EXPECT_EQ(skf.link_.sent_.back(), skfvec::kCreateContainer);
  EXPECT_EQ(handle, 0x0A0B);
  // The handle is the first two bytes, high byte first: 0C 0D gives 0x0C0D. The third byte FF
  // shows that a longer reply is accepted and its rest ignored.
  skf.link_.Reply({0x0C, 0x0D, 0xFF});
  ASSERT_EQ(skf.openContainer(nullptr, nullptr, skfvec::kApp, U("c1"), 2, &handle), VESK_RET_OK);
  EXPECT_EQ(skf.link_.sent_.back(), skfvec::kOpenContainer);
  EXPECT_EQ(handle, 0x0C0D);
  ASSERT_EQ(skf.closeContainer(nullptr, nullptr, skfvec::kApp, skfvec::kContainer), VESK_RET_OK);
  EXPECT_EQ(skf.link_.sent_.back(), skfvec::kCloseContainer);
  ASSERT_EQ(skf.deleteContainer(nullptr, nullptr, skfvec::kApp, U("c1"), 2), VESK_RET_OK);
  EXPECT_EQ(skf.link_.sent_.back(), skfvec::kDeleteContainer);

  // One byte cannot hold a handle. The call fails in spite of the good status word, and the
  // caller's variable keeps 0x7777.
  skf.link_.Reply({0x0A});
  handle = 0x7777;
  EXPECT_EQ(skf.createContainer(nullptr, nullptr, 1, U("c1"), 2, &handle), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(handle, 0x7777);
}

TEST(SkfContainers, NamesOfOneTo64Bytes) {
  ScriptedSkf skf;
  const Bytes name(65, 'c');
  uint16_t handle = 0;
  _COSAPI_SKF_ContainerInfo info{};
  // The lengths just outside the range, 0 and 65, are refused by all four calls that take a name.
  // The limit of 64 itself is tried at the end.
  for (size_t len : {0u, 65u}) {
    EXPECT_EQ(skf.createContainer(nullptr, nullptr, 1, name.data(), len, &handle), VESK_RET_ARGUMENTBAD);
    EXPECT_EQ(skf.openContainer(nullptr, nullptr, 1, name.data(), len, &handle), VESK_RET_ARGUMENTBAD);
    EXPECT_EQ(skf.deleteContainer(nullptr, nullptr, 1, name.data(), len), VESK_RET_ARGUMENTBAD);
    EXPECT_EQ(skf.getContainerInfo(nullptr, nullptr, 1, name.data(), len, &info), VESK_RET_ARGUMENTBAD);
  }
  EXPECT_EQ(skf.createContainer(nullptr, nullptr, 1, nullptr, 2, &handle), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.createContainer(nullptr, nullptr, 1, name.data(), 2, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.getContainerInfo(nullptr, nullptr, 1, name.data(), 2, nullptr), VESK_RET_ARGUMENTBAD);
  // None of the refusals above reached the link, so arguments are checked before a command is
  // built.
  EXPECT_TRUE(skf.link_.sent_.empty());
  ASSERT_EQ(skf.deleteContainer(nullptr, nullptr, 1, name.data(), 64), VESK_RET_OK);
  // 7 header bytes, 2 for the application handle and 64 for the name make 73, with no
  // expected-length field behind them.
  EXPECT_EQ(skf.link_.sent_.back().size(), 7u + 2u + 64u);
}

// Each call takes one reply from the queue, so the list is queued again every time. A null buffer
// yields the size 4; a buffer of 3 is refused and its length stays 3 rather than being raised to
// the needed 4.
TEST(SkfContainers, EnumerationSizeRule) {
  ScriptedSkf skf;
  // A good status word without data counts as an invalid reply here, not as an empty list.
  skf.link_.Reply({});
  size_t len = 10;
  Bytes out(10);
  EXPECT_EQ(skf.enumContainer(nullptr, nullptr, skfvec::kApp, out.data(), &len), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(skf.link_.sent_.back(), skfvec::kEnumContainer);
  const Bytes list = {'c', '1', 0, 0};
  skf.link_.Reply(list);
  ASSERT_EQ(skf.enumContainer(nullptr, nullptr, 1, nullptr, &len), VESK_RET_OK);
  EXPECT_EQ(len, 4u);
  skf.link_.Reply(list);
  len = 3;
  EXPECT_EQ(skf.enumContainer(nullptr, nullptr, 1, out.data(), &len), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 3u);
  skf.link_.Reply(list);
  len = 10;
  ASSERT_EQ(skf.enumContainer(nullptr, nullptr, 1, out.data(), &len), VESK_RET_OK);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), list);
  EXPECT_EQ(skf.enumContainer(nullptr, nullptr, 1, out.data(), nullptr), VESK_RET_ARGUMENTBAD);
}

TEST(SkfContainers, InfoFromTheFirstElevenBytes) {
  ScriptedSkf skf;
  skf.link_.Reply(skfvec::kContainerInfoReply);
  _COSAPI_SKF_ContainerInfo info{};
  ASSERT_EQ(skf.getContainerInfo(nullptr, nullptr, skfvec::kApp, U("c1"), 2, &info), VESK_RET_OK);
  EXPECT_EQ(skf.link_.sent_.back(), skfvec::kGetContainerInfo);
  EXPECT_EQ(info.infoByte0, 9);
  // The reply is read as one byte, two four-byte words with the high byte first, and two more
  // bytes, which makes 11. The twelfth byte FF is ignored. The unary plus hands the macro a value
  // instead of a reference to the member.
  EXPECT_EQ(+info.infoWord1, 0x01020304u);
  EXPECT_EQ(+info.infoWord5, 0x05060708u);
  EXPECT_EQ(info.infoByte9, 0x0A);
  EXPECT_EQ(info.infoByte10, 0x0B);
  // Ten bytes lack just the last field. The record must stay untouched, including infoByte0, whose
  // byte was there.
  skf.link_.Reply(Bytes(skfvec::kContainerInfoReply.begin(), skfvec::kContainerInfoReply.begin() + 10));
  _COSAPI_SKF_ContainerInfo kept{};
  kept.infoByte0 = 0x33;
  EXPECT_EQ(skf.getContainerInfo(nullptr, nullptr, 1, U("c1"), 2, &kept), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(kept.infoByte0, 0x33);
}

TEST(SkfCertificates, ImportInOneCommand) {
  ScriptedSkf skf;
  // Two handles of 2 bytes, the kind, a four-byte length and 3 certificate bytes make the 0C in
  // the expected command. An empty or null certificate is refused without a second command.
  const Bytes cert = {0xAA, 0xBB, 0xCC};
  ASSERT_EQ(skf.importCertificate(nullptr, nullptr, skfvec::kApp, skfvec::kContainer, 1, cert.data(), 3), VESK_RET_OK);
  EXPECT_EQ(skf.link_.sent_.back(), skfvec::kImportCertificate);
  EXPECT_EQ(skf.importCertificate(nullptr, nullptr, 1, 1, 1, cert.data(), 0), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.importCertificate(nullptr, nullptr, 1, 1, 1, nullptr, 3), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(skf.link_.sent_.size(), 1u);
}

// The reply starts with a four-byte length, and that number, not the size of the reply, is what
// the caller gets: 3 for a reply of 7 data bytes.
TEST(SkfCertificates, ExportByTheStatedLength) {
  ScriptedSkf skf;
  skf.link_.Reply(skfvec::kCertificateReply);
  size_t len = 0;
  ASSERT_EQ(skf.exportCertificate(nullptr, nullptr, skfvec::kApp, skfvec::kContainer, 1, nullptr, &len), VESK_RET_OK);
  EXPECT_EQ(skf.link_.sent_.back(), skfvec::kExportCertificate);
  EXPECT_EQ(len, 3u);
  Bytes out(8, 0xEE);
  skf.link_.Reply(skfvec::kCertificateReply);
  len = 2;
  EXPECT_EQ(skf.exportCertificate(nullptr, nullptr, 1, 1, 1, out.data(), &len), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 2u);
  skf.link_.Reply(skfvec::kCertificateReply);
  len = 8;
  ASSERT_EQ(skf.exportCertificate(nullptr, nullptr, 1, 1, 0, out.data(), &len), VESK_RET_OK);
  EXPECT_EQ(skf.link_.sent_.back()[2], 0x00);  // kind 0 as P1
  EXPECT_EQ(len, 3u);
  // The fourth byte still holds its filling, so the copy ended after the stated 3 bytes although
  // the buffer had room for 8.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0xAA, 0xBB, 0xCC, 0xEE}));

  // Stated length 0: nothing copied, length 0.
  skf.link_.Reply({0, 0, 0, 0});
  len = 8;
  ASSERT_EQ(skf.exportCertificate(nullptr, nullptr, 1, 1, 1, out.data(), &len), VESK_RET_OK);
  EXPECT_EQ(len, 0u);
  // Replies shorter than their header or their stated length are refused.
  for (const Bytes& bad : {Bytes{0, 0, 3}, Bytes{0, 0, 0, 4, 1, 2, 3}, Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1}}) {
    skf.link_.Reply(bad);
    std::fill(out.begin(), out.end(), 0xEE);
    len = 8;
    EXPECT_EQ(skf.exportCertificate(nullptr, nullptr, 1, 1, 1, out.data(), &len), VESK_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(len, 8u);
    EXPECT_EQ(out[0], 0xEE);
  }
  EXPECT_EQ(skf.exportCertificate(nullptr, nullptr, 1, 1, 1, out.data(), nullptr), VESK_RET_ARGUMENTBAD);
}

// ---- the device objects -----------------------------------------------------

TEST(SkfDeviceObject, InformationFromTheSkfRecord) {
  ScriptedDev dev;
  uint32_t mask = 0;
  ASSERT_EQ(dev.getSupportedDevInfo(&mask), VESK_RET_OK);
  EXPECT_EQ(mask, 0x121818u);
  EXPECT_EQ(dev.getSupportedDevInfo(nullptr), VESK_RET_ARGUMENTBAD);

  // The identification is 32 bytes from offset 164 and the version two bytes at 198. Running
  // letters make a shifted copy visible. The remaining bytes are zero, so the 10 and 8 expected
  // below are not copied from the record.
  Bytes record(234, 0);
  for (size_t i = 0; i < 32; ++i) record[164 + i] = static_cast<uint8_t>('A' + i % 26);
  record[198] = 3, record[199] = 7;
  dev.link_.Reply(record);
  _COSAPI_DevInfo info{};
  ASSERT_EQ(dev.getDeviceInfo(nullptr, nullptr, 0x121818, &info), VESK_RET_OK);
  EXPECT_EQ(dev.link_.sent_.back(), skfvec::kGetDevInfo);
  EXPECT_EQ(Bytes(info.idBlock, info.idBlock + 32), Bytes(record.begin() + 164, record.begin() + 196));
  EXPECT_EQ(Bytes(info.cosVersion, info.cosVersion + 4), (Bytes{3, 7, 0, 0}));
  EXPECT_EQ(info.templateCapacity, 10u);
  EXPECT_EQ(info.moduleInfo, 0u);
  EXPECT_EQ(info.count1, 10u);
  EXPECT_EQ(info.count2, 8u);

  // Mask 0 still sends the command and writes nothing.
  dev.link_.Reply(record);
  _COSAPI_DevInfo untouched{};
  ASSERT_EQ(dev.getDeviceInfo(nullptr, nullptr, 0, &untouched), VESK_RET_OK);
  EXPECT_EQ(dev.link_.sent_.size(), 2u);
  EXPECT_EQ(untouched.templateCapacity, 0u);
  // Bit 0x2 is not in the supported mask 0x121818, while 0x8 is, so the next call fails for its
  // null record and not for its mask.
  EXPECT_EQ(dev.getDeviceInfo(nullptr, nullptr, 0x2, &info), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(dev.getDeviceInfo(nullptr, nullptr, 0x8, nullptr), VESK_RET_ARGUMENTBAD);
  // 199 bytes end just before offset 199, where the second version byte lies, so the record is
  // refused.
  dev.link_.Reply(Bytes(199, 1));
  EXPECT_EQ(dev.getDeviceInfo(nullptr, nullptr, 0x8, &info), VESK_RET_RECEIVE_DATA_INVALID);
  // Takes away the object's parser to reach the error for a missing one.
  dev.DropMarker();
  EXPECT_EQ(dev.getDeviceInfo(nullptr, nullptr, 0x8, &info), VESK_RET_PARSER_INVALID);
}

TEST(SkfDeviceObject, RawPassThrough) {
  ScriptedDev dev;
  const Bytes cmd = {0x80, 0x04, 0x00, 0x00};
  // The pass-through does not judge the status word: 6A82 still returns VESK_RET_OK, and the
  // caller finds data and status together as 01 6A 82.
  dev.link_.Reply({0x01}, 0x6A82);
  Bytes out(8);
  size_t len = out.size();
  ASSERT_EQ(dev.sendCommand(nullptr, nullptr, cmd.data(), cmd.size(), out.data(), &len), VESK_RET_OK);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{0x01, 0x6A, 0x82}));
  // Null pointers give VESK_RET_BASEAPI_INVALID here, unlike the VESK_RET_ARGUMENTBAD of the other
  // calls in these tests.
  EXPECT_EQ(dev.sendCommand(nullptr, nullptr, nullptr, 4, out.data(), &len), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(dev.sendCommand(nullptr, nullptr, cmd.data(), 4, out.data(), nullptr), VESK_RET_BASEAPI_INVALID);
  // Built without a channel, this object refuses initdevice, whereas the WBF family's object in
  // the factory test below accepts it with no device.
  DevAPI_SKFKey hid(nullptr);
  EXPECT_EQ(hid.initdevice(nullptr, nullptr, U("x"), 1), VESK_RET_BASEAPI_INVALID);
}

}  // namespace

namespace {

// The factory builds both families with their device and SKF objects.
TEST(SkfFamilies, FactoryBuildsTheObjects) {
  struct Row {
    int cosType;
    bool hid;
  };
  // Type 9 is the HID family and 169 the WBF one. The casts check the concrete classes, because a
  // wrong pairing of SKF object, device object and channel would still fit the holder's general
  // pointers.
  for (const Row& r : {Row{9, true}, Row{169, false}}) {
    COSInstance* holder = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, r.cosType, &holder), VESK_RET_OK) << r.cosType;
    ASSERT_NE(holder, nullptr);
    if (r.hid) {
      EXPECT_NE(dynamic_cast<SKFAPI_SKFKey*>(holder->skfAPI()), nullptr);
      EXPECT_NE(dynamic_cast<DevAPI_SKFKey*>(holder->devAPI()), nullptr);
      EXPECT_NE(dynamic_cast<BaseAPIEx_HIDKey*>(holder->channel()), nullptr);
    } else {
      EXPECT_NE(dynamic_cast<SKFAPI_SKFUKey*>(holder->skfAPI()), nullptr);
      EXPECT_NE(dynamic_cast<DevAPI_SKFUKey*>(holder->devAPI()), nullptr);
      EXPECT_NE(dynamic_cast<BaseAPIEx_WBFKey*>(holder->channel()), nullptr);
    }
    // An initialised WBF key has no command lock to set up.
    if (!r.hid) {
      EXPECT_EQ(holder->devAPI()->initdevice(nullptr, nullptr, reinterpret_cast<const uint8_t*>("k"), 1), VESK_RET_OK);
    }
    // Key-pair operations go to the channel (which refuses the missing device).
    size_t len = 0;
    EXPECT_EQ(holder->skfAPI()->genECCKeyPair(nullptr, nullptr, 1, 1, 0x20100, nullptr, &len), VESK_RET_ARGUMENTBAD);
    // The test owns the instance it got from the factory and gives it back in each round.
    EXPECT_EQ(COSFactory::releaseCOSInstance(holder), VESK_RET_OK);
  }
}

}  // namespace
