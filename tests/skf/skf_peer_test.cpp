// Both SKF key families end to end: connected through the internal API to
// the SKF peer on the USB double, over HID reports (SKFCore, COS type 9)
// and WBF packets (SKFUKeyCore, COS type 169).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/key/SKFRecords.h"
#include "COSAPI/protocol/HIDKey.h"
#include "COSAPI/protocol/WBFKey.h"
#include "skfpeer/SkfPeer.h"
#include "skfpeer/SkfPeerRig.h"

namespace {

using skfpeer::Bytes;
using skfpeer::Misbehaviour;
using skfpeer::SkfPeer;
using skfpeer::Wire;

using skfpeer::KeyFamily;
using skfpeer::kHidKeyDevType;
using skfpeer::kWbfKeyDevType;
using skfpeer::U;
using Family = KeyFamily;

// Fixture for both key families. Each TEST_P body runs once per entry of the suite instantiated at
// the end, so its expectations must hold for HID and WBF alike or branch on GetParam().wire. Tests
// drive the host side through skf_ and dev_, then look at the other end through peer_.
class SkfOnPeer : public skfpeer::SkfPeerRig {
 protected:
  void SetUp() override {
    // A fatal assertion inside Connect returns from Connect alone. The wrapper makes SetUp stop
    // too, before ctx_ is dereferenced below.
    ASSERT_NO_FATAL_FAILURE(Connect(2000));
    dev_ = ctx_->holder->devAPI();
    ASSERT_NE(dev_, nullptr);
  }

  // Taken from ctx_->holder in SetUp; the fixture does not free it.
  DevAPI* dev_ = nullptr;
};

TEST_P(SkfOnPeer, FramingOfTheFamily) {
  // The connection set up the HID channel's named command lock.
  if (GetParam().wire == Wire::Hid) {
    // The cast proves which channel class was chosen for the wire and also gives access to
    // lockHandle.
    auto* hid = dynamic_cast<BaseAPIEx_HIDKey*>(ctx_->holder->channel());
    ASSERT_NE(hid, nullptr);
    EXPECT_NE(hid->lockHandle(), nullptr);
  } else {
    EXPECT_NE(dynamic_cast<BaseAPIEx_WBFKey*>(ctx_->holder->channel()), nullptr);
  }
  // No application has been opened yet, so the peer answers "file not found". The call serves as a
  // short command with known bytes, and 0x0102 makes the byte order of the identifier visible.
  ASSERT_EQ(skf_->clearSecureState(D(), &devCtx_, 0x0102), VESK_RET_FILE_NOT_FOUND);
  const Bytes first = peer_->FirstWrite();
  const Bytes apdu = {0x80, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02};
  // The last two header bytes are the command length, high byte first: 00 09 for the nine bytes of
  // apdu.
  Bytes expect = {'K', 'D', 'R', 'B', GetParam().wire == Wire::Hid ? uint8_t{0xD0} : uint8_t{0xC0}, 0x00, 0x09};
  expect.insert(expect.end(), apdu.begin(), apdu.end());
  // Header and command take 7 + 9 = 16 bytes, so the report carries 48 zeros after them. The WBF
  // packet is compared without padding.
  if (GetParam().wire == Wire::Hid) expect.resize(64, 0);  // one zero-filled report
  EXPECT_EQ(first, expect);
  ASSERT_FALSE(peer_->Log().empty());
  // The peer logs the command with the framing header and padding already removed.
  EXPECT_EQ(peer_->Log().back().raw, apdu);
}

TEST_P(SkfOnPeer, DeviceInformationAndLabel) {
  ASSERT_EQ(skf_->setLabel(D(), &devCtx_, U("my key"), 6), VESK_RET_OK);
  EXPECT_EQ(peer_->Label(), "my key");
  _COSAPI_SKF_DevInfo info{};
  ASSERT_EQ(skf_->getDevInfo(D(), &devCtx_, &info), VESK_RET_OK);
  // The length of 6 keeps the comparison independent of what follows the label in its field.
  EXPECT_EQ(std::string(info.label, 6), "my key");
  const Bytes record = peer_->DevInfoRecord();
  // The struct is compared as raw memory, so the layout of _COSAPI_SKF_DevInfo, padding included,
  // must match the peer's record byte for byte.
  EXPECT_EQ(0, std::memcmp(&info, record.data(), sizeof info));

  _COSAPI_DevInfo devInfo{};
  ASSERT_EQ(dev_->getDeviceInfo(D(), &devCtx_, 0x8 | 0x10, &devInfo), VESK_RET_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(devInfo.idBlock)), "SKF0000000000042");
  EXPECT_EQ(devInfo.cosVersion[0], 3);
  EXPECT_EQ(devInfo.cosVersion[1], 7);

  // Raw pass-through: the status word is part of the reply.
  const Bytes unknown = {0x80, 0xEE, 0x00, 0x00};
  uint8_t reply[16];
  // len is the buffer's capacity on entry and the reply's length on return. It is 2 after the
  // first call, hence the reset before the second.
  size_t len = sizeof reply;
  ASSERT_EQ(dev_->sendCommand(D(), &devCtx_, unknown.data(), unknown.size(), reply, &len), VESK_RET_OK);
  EXPECT_EQ(Bytes(reply, reply + len), (Bytes{0x6D, 0x00}));
  len = sizeof reply;
  ASSERT_EQ(skf_->sendCommand(D(), &devCtx_, unknown.data(), unknown.size(), reply, &len), VESK_RET_OK);
  EXPECT_EQ(len, 2u);
}

TEST_P(SkfOnPeer, DeviceAuthenticationAndKeyChange) {
  const Bytes current = peer_->DevAuthKey();
  // A wrong key must give an error and also leave the peer's own state unauthenticated, which the
  // next line checks.
  EXPECT_EQ(DevAuth(Bytes(16, 0x99)), VESK_RET_DEV_NEED_PIN);
  EXPECT_FALSE(peer_->Authenticated());
  ASSERT_EQ(DevAuth(current), VESK_RET_OK);
  EXPECT_TRUE(peer_->Authenticated());

  const Bytes next(16, 0x5E);
  ASSERT_EQ(skf_->changeDevAuthKey(D(), &devCtx_, 0x401, current.data(), 16, next.data(), 16), VESK_RET_OK);
  EXPECT_EQ(peer_->DevAuthKey(), next);
  // A MAC under the wrong key is refused by the key.
  EXPECT_EQ(skf_->changeDevAuthKey(D(), &devCtx_, 0x401, current.data(), 16, current.data(), 16),
            VeskRetFromRaw(0x8000003Cu));  // 6988: bad MAC
  // This succeeds only if the refused change above left next in place.
  ASSERT_EQ(DevAuth(next), VESK_RET_OK);
  const Bytes plain(16, 0x77);
  ASSERT_EQ(skf_->changeDevAuthKey_Plain(D(), &devCtx_, plain.data(), 16), VESK_RET_OK);
  EXPECT_EQ(peer_->DevAuthKey(), plain);
}

TEST_P(SkfOnPeer, PinVerifyChangeUnlock) {
  const uint16_t app = OpenApp();
  ASSERT_EQ(skf_->verifyPin(D(), &devCtx_, 1, app, U("123456"), 6), VESK_RET_OK);
  EXPECT_TRUE(peer_->UserPinVerified("APP"));
  // One wrong try takes the count from 5 to 4, which getPinInfo reports below.
  EXPECT_EQ(skf_->verifyPin(D(), &devCtx_, 1, app, U("654321"), 6), VESK_RET_DEV_PIN_VERIFY_FAIL);
  _COSAPI_SKF_PinInfo info{};
  ASSERT_EQ(skf_->getPinInfo(D(), &devCtx_, 1, app, &info), VESK_RET_OK);
  EXPECT_EQ(info.maxRetryCount, 5);
  EXPECT_EQ(info.remainRetryCount, 4);

  ASSERT_EQ(skf_->changePin(D(), &devCtx_, 1, app, U("123456"), 6, U("a-new-pin"), 9), VESK_RET_OK);
  EXPECT_EQ(peer_->UserPin("APP"), "a-new-pin");
  // The old PIN must stop working once the change has gone through.
  EXPECT_EQ(skf_->changePin(D(), &devCtx_, 1, app, U("123456"), 6, U("other"), 5), VESK_RET_DEV_PIN_VERIFY_FAIL);
  ASSERT_EQ(skf_->verifyPin(D(), &devCtx_, 1, app, U("a-new-pin"), 9), VESK_RET_OK);

  // Block the user PIN, then unlock it with the administrator PIN.
  VeskRet ret = VESK_RET_OK;
  // Five wrong tries use up even a full count of 5. Just the last result is kept, because earlier
  // tries may still report a plain verification failure.
  for (int i = 0; i < 5; ++i) ret = skf_->verifyPin(D(), &devCtx_, 1, app, U("wrong"), 5);
  EXPECT_EQ(ret, VESK_RET_DEV_PIN_LOCKED);
  // Once locked, even the correct PIN is refused with the locked code.
  EXPECT_EQ(skf_->verifyPin(D(), &devCtx_, 1, app, U("a-new-pin"), 9), VESK_RET_DEV_PIN_LOCKED);
  ASSERT_EQ(skf_->unlockPin(D(), &devCtx_, app, U("admin"), 5, U("fresh"), 5), VESK_RET_OK);
  ASSERT_EQ(skf_->verifyPin(D(), &devCtx_, 1, app, U("fresh"), 5), VESK_RET_OK);
  // The verification just above set the verified state, so the check that follows shows it being
  // dropped.
  ASSERT_EQ(skf_->clearSecureState(D(), &devCtx_, app), VESK_RET_OK);
  EXPECT_FALSE(peer_->UserPinVerified("APP"));
}

TEST_P(SkfOnPeer, ApplicationsFilesContainersAndCertificates) {
  const uint16_t app = OpenApp();
  size_t len = 0;
  // A null buffer asks for the length alone; the second call then fills a list of exactly that
  // size.
  ASSERT_EQ(skf_->enumApplication(D(), &devCtx_, nullptr, &len), VESK_RET_OK);
  Bytes list(len);
  ASSERT_EQ(skf_->enumApplication(D(), &devCtx_, list.data(), &len), VESK_RET_OK);
  // Each name ends in a zero and one more zero ends the list: 3 + 1 + 1 = 5 bytes.
  EXPECT_EQ(list, (Bytes{'A', 'P', 'P', 0, 0}));

  ASSERT_EQ(skf_->verifyPin(D(), &devCtx_, 1, app, U("123456"), 6), VESK_RET_OK);
  _COSAPI_SKF_FileAttr attr{};
  // Four bytes are copied without a terminator; the zero-initialised struct supplies the zeros
  // after the name.
  std::memcpy(attr.fileName, "data", 4);
  attr.fileSize = 10000;
  attr.readRights = 0x10;
  attr.writeRights = 0x11;
  ASSERT_EQ(skf_->createFile(D(), &devCtx_, app, &attr), VESK_RET_OK);
  Bytes content(10000);
  // Since 31 is odd, the pattern runs through all 256 byte values before repeating. A block
  // written or read at an offset wrong by anything but a multiple of 256 therefore shows up as a
  // mismatch.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 31 + 7);
  ASSERT_EQ(skf_->writeFile(D(), &devCtx_, app, 0, U("data"), 4, content.data(), content.size()), VESK_RET_OK);
  EXPECT_EQ(peer_->FileContent("APP", "data"), content);
  Bytes back(10000);
  len = back.size();
  ASSERT_EQ(skf_->readFile(D(), &devCtx_, app, 0, back.size(), U("data"), 4, back.data(), &len), VESK_RET_OK);
  EXPECT_EQ(back, content);
  _COSAPI_SKF_FileInfo fileInfo{};
  ASSERT_EQ(skf_->getFileInfo(D(), &devCtx_, app, U("data"), 4, &fileInfo), VESK_RET_OK);
  EXPECT_EQ(fileInfo.fileSize, 10000u);
  EXPECT_EQ(fileInfo.writeRights, 0x11u);
  len = 0;
  ASSERT_EQ(skf_->enumFiles(D(), &devCtx_, app, nullptr, &len), VESK_RET_OK);
  // "data" with its zero and the closing zero of the list: 4 + 1 + 1.
  EXPECT_EQ(len, 6u);
  EXPECT_EQ(skf_->getFileInfo(D(), &devCtx_, app, U("none"), 4, &fileInfo), VESK_RET_FILE_NOT_FOUND);

  uint16_t container = 0;
  ASSERT_EQ(skf_->createContainer(D(), &devCtx_, app, U("keys"), 4, &container), VESK_RET_OK);
  uint16_t opened = 0;
  // Opening by name must give the same identifier that creation returned.
  ASSERT_EQ(skf_->openContainer(D(), &devCtx_, app, U("keys"), 4, &opened), VESK_RET_OK);
  EXPECT_EQ(opened, container);
  Bytes cert(1500);
  for (size_t i = 0; i < cert.size(); ++i) cert[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(skf_->importCertificate(D(), &devCtx_, app, container, 1, cert.data(), cert.size()), VESK_RET_OK);
  len = 0;
  ASSERT_EQ(skf_->exportCertificate(D(), &devCtx_, app, container, 1, nullptr, &len), VESK_RET_OK);
  ASSERT_EQ(len, cert.size());
  Bytes exported(len);
  ASSERT_EQ(skf_->exportCertificate(D(), &devCtx_, app, container, 1, exported.data(), &len), VESK_RET_OK);
  EXPECT_EQ(exported, cert);
  // The certificate was stored under selector 1, so selector 0 of the same container is still
  // empty.
  EXPECT_EQ(skf_->exportCertificate(D(), &devCtx_, app, container, 0, exported.data(), &len), VESK_RET_FILE_NOT_FOUND);
  _COSAPI_SKF_ContainerInfo cinfo{};
  ASSERT_EQ(skf_->getContainerInfo(D(), &devCtx_, app, U("keys"), 4, &cinfo), VESK_RET_OK);
  // 1500 is the size of the certificate imported above. The unary plus passes a plain value, so
  // EXPECT_EQ does not bind a reference to the struct member.
  EXPECT_EQ(+cinfo.infoWord1, 1500u);
  Bytes names(32);
  len = names.size();
  ASSERT_EQ(skf_->enumContainer(D(), &devCtx_, app, names.data(), &len), VESK_RET_OK);
  EXPECT_EQ(Bytes(names.begin(), names.begin() + static_cast<long>(len)), (Bytes{'k', 'e', 'y', 's', 0, 0}));
  ASSERT_EQ(skf_->closeContainer(D(), &devCtx_, app, container), VESK_RET_OK);
  ASSERT_EQ(skf_->deleteContainer(D(), &devCtx_, app, U("keys"), 4), VESK_RET_OK);
  // With its last container deleted, the application has nothing to list, and this call reports
  // that as invalid data instead of returning an empty list.
  EXPECT_EQ(skf_->enumContainer(D(), &devCtx_, app, names.data(), &len), VESK_RET_RECEIVE_DATA_INVALID);

  ASSERT_EQ(skf_->deleteFile(D(), &devCtx_, app, U("data"), 4), VESK_RET_OK);
  ASSERT_EQ(skf_->closeApplication(D(), &devCtx_, app), VESK_RET_OK);
  ASSERT_EQ(skf_->deleteApplication(D(), &devCtx_, U("APP"), 3), VESK_RET_OK);
  len = 8;
  ASSERT_EQ(skf_->enumApplication(D(), &devCtx_, list.data(), &len), VESK_RET_OK);
  EXPECT_EQ(len, 1u);
}

TEST_P(SkfOnPeer, ScriptedFaults) {
  // Error status word, short and long data, then silence; each call after
  // a fault works again.
  Misbehaviour notFound;
  // ins picks the command the fault applies to: 0x04 is the one getDevInfo sends, and 0x50 further
  // down belongs to genRandom.
  notFound.ins = 0x04;
  notFound.statusWord = 0x6A82;
  peer_->Inject(notFound);
  _COSAPI_SKF_DevInfo info{};
  EXPECT_EQ(skf_->getDevInfo(D(), &devCtx_, &info), VESK_RET_FILE_NOT_FOUND);
  Misbehaviour shortInfo;
  shortInfo.ins = 0x04;
  shortInfo.dataLength = 200;
  peer_->Inject(shortInfo);
  // The fill pattern makes a write visible: version[0] still being 0xA5 afterwards shows that the
  // refused reply did not reach that field.
  std::memset(&info, 0xA5, sizeof info);
  EXPECT_EQ(skf_->getDevInfo(D(), &devCtx_, &info), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(info.version[0], 0xA5);

  Misbehaviour longRandom;
  longRandom.ins = 0x50;
  // The reply carries 40 bytes for a request of 16. The call must still succeed, and the caller's
  // buffer has no room for the other 24.
  longRandom.dataLength = 40;
  peer_->Inject(longRandom);
  uint8_t random[16];
  ASSERT_EQ(skf_->genRandom(D(), &devCtx_, random, 16), VESK_RET_OK);

  Misbehaviour silent;
  silent.silent = true;
  peer_->Inject(silent);
  // The shorter timeout goes into a copy, so the silent call gives up after 200 ms while devCtx_
  // keeps its own value for the calls that follow.
  _cosDeviceContext quick = devCtx_;
  quick.timeoutMs = 200;
  // The test requires a failure without fixing which error code silence produces.
  EXPECT_NE(skf_->genRandom(D(), &quick, random, 16), VESK_RET_OK);
  ASSERT_EQ(skf_->genRandom(D(), &devCtx_, random, 16), VESK_RET_OK);
  ASSERT_EQ(skf_->getDevInfo(D(), &devCtx_, &info), VESK_RET_OK);
}

// The last argument turns the family name into the test suffix, as in
// Families/SkfOnPeer.ScriptedFaults/SKFCore. GoogleTest needs these names to be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Families, SkfOnPeer,
                         ::testing::Values(Family{Wire::Hid, 9, kHidKeyDevType, "SKFCore"},
                                           Family{Wire::Wbf, 169, kWbfKeyDevType, "SKFUKeyCore"}),
                         [](const ::testing::TestParamInfo<Family>& i) { return std::string(i.param.name); });

}  // namespace
