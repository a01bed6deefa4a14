// Device objects of the HID keys, the legacy key, the module key and the
// card reader, connected through the internal API on the USB double.
#include <cstring>

#include "keydev/KeyFixture.h"

namespace keytest {
namespace {

using keypeer::Misbehaviour;
using keypeer::WithStatus;

// Checks what the device objects return for good, short and refused replies, and which commands
// the peer saw for it. Tests connect first and then clear the peer's command list, so that the
// list holds just the calls under test. Scripted answers are chosen by the four header bytes of a
// command and replace the peer's own reply. Many cases sit on both sides of a length limit, and
// several assert that a refused call sent nothing. The last two tests use no peer at all.
class HidKeyDevice : public KeyFixture {};

TEST_F(HidKeyDevice, SerialFromBytesNineToSixteen) {
  auto peer = FingerKey();
  peer->SetSerial({0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7});
  ASSERT_EQ(Connect(peer, kCosTervane), VESK_RET_OK);
  // Removes the commands sent while connecting, so the comparison below sees the serial read
  // alone.
  peer->ClearCommands();
  _COSAPI_DevInfo info;
  // Filled with a nonzero pattern, so the zeros expected after the serial prove that the call
  // clears the rest of the block.
  std::memset(&info, 0x5C, sizeof info);
  ASSERT_EQ(Dev()->getDeviceInfo(Handle(), &devCtx_, COSAPI_DEVINFO_IDBLOCK, &info), VESK_RET_OK);
  EXPECT_EQ(peer->Commands(), std::vector<Bytes>{keyvec::kReadSerialExt});
  EXPECT_EQ(Bytes(info.idBlock, info.idBlock + 8), Bytes({0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}));
  // The serial fills 8 of the 32 bytes, and the other 24 must be zero and not hold leftovers.
  EXPECT_EQ(Bytes(info.idBlock + 8, info.idBlock + 32), Bytes(24, 0));
}

TEST_F(HidKeyDevice, MaskRulesSendNothing) {
  auto peer = FingerKey();
  ASSERT_EQ(Connect(peer, kCosTervane), VESK_RET_OK);
  peer->ClearCommands();
  _COSAPI_DevInfo info{};
  uint32_t mask = 0;
  EXPECT_EQ(Dev()->getSupportedDevInfo(&mask), VESK_RET_OK);
  EXPECT_EQ(mask, COSAPI_DEVINFO_IDBLOCK);
  EXPECT_EQ(Dev()->getSupportedDevInfo(nullptr), VESK_RET_ARGUMENTBAD);
  // An empty mask is a valid request for nothing and succeeds.
  EXPECT_EQ(Dev()->getDeviceInfo(Handle(), &devCtx_, 0, &info), VESK_RET_OK);
  EXPECT_EQ(Dev()->getDeviceInfo(Handle(), &devCtx_, COSAPI_DEVINFO_COSVERSION, &info), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(Dev()->getDeviceInfo(Handle(), &devCtx_, COSAPI_DEVINFO_IDBLOCK, nullptr), VESK_RET_ARGUMENTBAD);
  // Covers all the calls above: the accepted empty mask, the unsupported bit and the null pointer
  // are settled without asking the key.
  EXPECT_TRUE(peer->Commands().empty());
}

// Reply lengths around the 17 bytes the serial needs (data, status apart).
TEST_F(HidKeyDevice, SerialReplyLengths) {
  struct Row {
    int cos;
    size_t dataLen;
    VeskRet expected;
  };
  // Counted from zero, serial bytes 9 to 16 end at offset 16, so 17 bytes are the least that will
  // do. The legacy key has the same limit but reports a short reply with a different code.
  const Row rows[] = {
      {kCosTervane, 17, VESK_RET_OK},     {kCosTervane, 16, VESK_RET_RECEIVE_DATA_INVALID},
      {kCosTervane, 0, VESK_RET_RECEIVE_DATA_INVALID},
      {kCosLegacy, 17, VESK_RET_OK},      {kCosLegacy, 16, VESK_RET_UNKOWN},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "cos " << row.cos << " len " << row.dataLen);
    if (ctx_ != nullptr) {
      ASSERT_EQ(COSAPI_DisConnect(ctx_, &devCtx_), VESK_RET_OK);
      // Set to null at once: if a later step of this row stops the test, TearDown must not
      // disconnect the old context again.
      ctx_ = nullptr;
    }
    // Unplugs the previous row's peer, so the enumeration cannot find it in place of the new one.
    usbdouble::ResetAll();
    auto peer = row.cos == kCosLegacy ? LegacyKey() : FingerKey();
    ASSERT_EQ(Connect(peer, row.cos), VESK_RET_OK);
    Bytes data(row.dataLen);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    // The same header serves both key types here, and the status word is added after the counted
    // data bytes.
    peer->SetAnswer({0x80, 0x30, 0, 0}, WithStatus(data, keypeer::kSwOk));
    _COSAPI_DevInfo info{};
    EXPECT_EQ(Dev()->getDeviceInfo(Handle(), &devCtx_, COSAPI_DEVINFO_IDBLOCK, &info), row.expected);
  }
}

TEST_F(HidKeyDevice, StatusWordOfSerialReadIsMapped) {
  auto peer = FingerKey();
  ASSERT_EQ(Connect(peer, kCosTervane), VESK_RET_OK);
  // Twenty data bytes would be enough for a serial, so the error can come only from the status
  // word 6A82.
  peer->SetAnswer({0x80, 0x30, 0, 0}, WithStatus(Bytes(20, 1), 0x6A82));
  _COSAPI_DevInfo info{};
  EXPECT_EQ(Dev()->getDeviceInfo(Handle(), &devCtx_, COSAPI_DEVINFO_IDBLOCK, &info), VESK_RET_FILE_NOT_FOUND);
}

TEST_F(HidKeyDevice, WriteSerialSendsShortApdu) {
  auto peer = FingerKey();
  ASSERT_EQ(Connect(peer, kCosTervane), VESK_RET_OK);
  peer->ClearCommands();
  const Bytes sn = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  ASSERT_EQ(Dev()->writeSN(Handle(), &devCtx_, sn.data(), sn.size()), VESK_RET_OK);
  EXPECT_EQ(peer->Commands(), std::vector<Bytes>{keyvec::WriteSerial(sn)});
  // Compares what the peer stored, in addition to the bytes that were sent.
  EXPECT_EQ(peer->WrittenSerial(), sn);
}

TEST_F(HidKeyDevice, WriteSerialRefusalsSendNothing) {
  auto peer = FingerKey();
  ASSERT_EQ(Connect(peer, kCosTervane), VESK_RET_OK);
  peer->ClearCommands();
  // One byte more than the 255 that the single length byte of a short APDU can express.
  const Bytes tooLong(256, 0x31);
  EXPECT_EQ(Dev()->writeSN(Handle(), &devCtx_, tooLong.data(), tooLong.size()), VESK_RET_DATA_LEN_ERROR);
  EXPECT_EQ(Dev()->writeSN(Handle(), &devCtx_, nullptr, 4), VESK_RET_ARGUMENTBAD);
  // Checked before the 255-byte write below, which is allowed and does reach the key.
  EXPECT_TRUE(peer->Commands().empty());
  const Bytes longest(255, 0x32);
  EXPECT_EQ(Dev()->writeSN(Handle(), &devCtx_, longest.data(), longest.size()), VESK_RET_OK);
  EXPECT_EQ(peer->WrittenSerial(), longest);
}

TEST_F(HidKeyDevice, ChallengeCopyOut) {
  auto peer = FingerKey();
  peer->SetChallenge({1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_EQ(Connect(peer, kCosTervane), VESK_RET_OK);
  peer->ClearCommands();
  uint8_t buf[8] = {};
  // One byte less than the challenge needs. The length stays 7 on failure, so it does not tell the
  // caller the size required.
  size_t len = 7;
  EXPECT_EQ(Dev()->getChallenge(Handle(), &devCtx_, buf, &len), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 7u);
  len = sizeof buf;
  ASSERT_EQ(Dev()->getChallenge(Handle(), &devCtx_, buf, &len), VESK_RET_OK);
  EXPECT_EQ(Bytes(buf, buf + len), Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
  // Two commands: the call with the short buffer had already asked the key before it failed, so a
  // retry fetches a new challenge.
  EXPECT_EQ(peer->Commands(), std::vector<Bytes>(2, keyvec::kChallenge));
  EXPECT_EQ(Dev()->getChallenge(Handle(), &devCtx_, nullptr, &len), VESK_RET_ARGUMENTBAD);
}

TEST_F(HidKeyDevice, PassThroughReturnsStatusWordAsData) {
  auto peer = FingerKey();
  ASSERT_EQ(Connect(peer, kCosTervane), VESK_RET_OK);
  peer->ClearCommands();
  const Bytes cmd = {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00};
  uint8_t reply[16];
  size_t len = sizeof reply;
  ASSERT_EQ(Dev()->sendCommand(Handle(), &devCtx_, cmd.data(), cmd.size(), reply, &len), VESK_RET_OK);
  // The key does not know this command and answers 6D00. The pass-through still returns
  // VESK_RET_OK and hands over the status word as data, so callers must check it themselves.
  EXPECT_EQ(Bytes(reply, reply + len), Bytes({0x6D, 0x00}));
  EXPECT_EQ(peer->Commands(), std::vector<Bytes>{cmd});
  // With a null reply buffer the call succeeds and reports the size needed, here the two status
  // bytes.
  size_t need = 0;
  EXPECT_EQ(Dev()->sendCommand(Handle(), &devCtx_, cmd.data(), cmd.size(), nullptr, &need), VESK_RET_OK);
  EXPECT_EQ(need, 2u);
  size_t small = 1;
  EXPECT_EQ(Dev()->sendCommand(Handle(), &devCtx_, cmd.data(), cmd.size(), reply, &small),
            VESK_RET_BUFFER_TOO_SMALL);
  // Unlike the query with a null buffer, a buffer that is too small leaves the length as it was.
  EXPECT_EQ(small, 1u);
  // A missing command or length pointer gives VESK_RET_BASEAPI_INVALID here, where getChallenge
  // and writeSN use VESK_RET_ARGUMENTBAD for a null buffer.
  EXPECT_EQ(Dev()->sendCommand(Handle(), &devCtx_, nullptr, 0, reply, &len), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(Dev()->sendCommand(Handle(), &devCtx_, cmd.data(), cmd.size(), reply, nullptr),
            VESK_RET_BASEAPI_INVALID);
}

TEST_F(HidKeyDevice, ShortAndGarbageReplies) {
  auto peer = FingerKey();
  ASSERT_EQ(Connect(peer, kCosTervane), VESK_RET_OK);
  _COSAPI_DevInfo info{};
  Misbehaviour one;
  one.truncate = 1;  // not even a status word
  peer->Misbehave(one);
  EXPECT_EQ(Dev()->getDeviceInfo(Handle(), &devCtx_, COSAPI_DEVINFO_IDBLOCK, &info), VESK_RET_RECEIVE_DATA_INVALID);
  Misbehaviour tag;
  tag.wrongTag = true;
  // Nothing takes this setting back, yet the last call succeeds: it spoils one reply and is then
  // used up.
  peer->Misbehave(tag);
  EXPECT_EQ(Dev()->getDeviceInfo(Handle(), &devCtx_, COSAPI_DEVINFO_IDBLOCK, &info), VESK_RET_NOT_SUPPORTED);
  // Afterwards the key answers normally again.
  EXPECT_EQ(Dev()->getDeviceInfo(Handle(), &devCtx_, COSAPI_DEVINFO_IDBLOCK, &info), VESK_RET_OK);
}

TEST_F(HidKeyDevice, LegacySerialAsUpperCaseHex) {
  auto peer = LegacyKey();
  peer->SetSerial({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF});
  ASSERT_EQ(Connect(peer, kCosLegacy), VESK_RET_OK);
  peer->ClearCommands();
  _COSAPI_DevInfo info{};
  ASSERT_EQ(Dev()->getDeviceInfo(Handle(), &devCtx_, COSAPI_DEVINFO_IDBLOCK, &info), VESK_RET_OK);
  // Eight bytes become sixteen digits. The structure starts zeroed, so the text is terminated
  // within the 32-byte block.
  EXPECT_STREQ(reinterpret_cast<const char*>(info.idBlock), "0123456789ABCDEF");
  // The legacy key is read with the short form of the command, while the finger key gets the
  // extended one.
  EXPECT_EQ(peer->Commands(), std::vector<Bytes>{keyvec::kReadSerialShort});
  // The legacy key has no challenge or serial writing.
  uint8_t buf[8];
  size_t len = sizeof buf;
  EXPECT_EQ(Dev()->getChallenge(Handle(), &devCtx_, buf, &len), VESK_RET_NOT_SUPPORTED);
}

TEST_F(HidKeyDevice, LegacyPassThroughCrossesReports) {
  auto peer = LegacyKey();
  ASSERT_EQ(Connect(peer, kCosLegacy), VESK_RET_OK);
  Bytes big(600);
  // The values wrap at 256 and neighbours differ by 3, so a lost, repeated or swapped report would
  // change the compared bytes.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 3);
  peer->SetAnswer({0x80, 0x50, 0, 0}, WithStatus(big, keypeer::kSwOk));
  peer->ClearCommands();
  Bytes cmd = {0x80, 0x50, 0x00, 0x00, 0xFF};
  // Five header bytes, the last of them the length 0xFF, and 255 data bytes make a command of 260
  // bytes.
  cmd.resize(cmd.size() + 255, 0x42);
  std::vector<uint8_t> reply(1024);
  size_t len = reply.size();
  ASSERT_EQ(Dev()->sendCommand(Handle(), &devCtx_, cmd.data(), cmd.size(), reply.data(), &len), VESK_RET_OK);
  // The reply is the 600 data bytes and the status word, 602 in all, so both directions carry long
  // messages.
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + static_cast<long>(len)), WithStatus(big, keypeer::kSwOk));
  EXPECT_EQ(peer->Commands(), std::vector<Bytes>{cmd});
}

TEST_F(HidKeyDevice, KeyboardKeyReadsNoTrailingReport) {
  // This peer sends no trailing report after a reply. The host must not wait for one with this COS
  // type.
  auto peer = FingerKey(keypeer::KdrbReports(0xC0, /*trailing=*/false));
  ASSERT_EQ(Connect(peer, kCosKeyboard), VESK_RET_OK);
  _COSAPI_DevInfo info{};
  // Repeated because a report left unread, or one read too many, would upset the next exchange and
  // not the current one.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Dev()->getDeviceInfo(Handle(), &devCtx_, COSAPI_DEVINFO_IDBLOCK, &info), VESK_RET_OK);
  }
  // The keyboard type has no fingerprint object, so Fp() may be null even after a successful
  // connect.
  EXPECT_EQ(Fp(), nullptr);
}

// ---- module key ----

class ModuleKeyDevice : public KeyFixture {};

TEST_F(ModuleKeyDevice, VersionSerialDescriptionInOrder) {
  auto peer = ModuleKey();
  peer->SetVersion({0x01, 0x02, 0x03, 0x04});
  peer->SetSerial({9, 8, 7, 6, 5, 4, 3, 2});
  peer->SetDescription("VESK module key");
  ASSERT_EQ(Connect(peer, kCosModuleKey), VESK_RET_OK);
  peer->ClearCommands();
  _COSAPI_DevInfo info{};
  // The serial bit is named first here, but the commands below start with the version: the object
  // sets the order, not the caller.
  const uint32_t all = COSAPI_DEVINFO_IDBLOCK | COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_DESCRIPTION;
  ASSERT_EQ(Dev()->getDeviceInfo(Handle(), &devCtx_, all, &info), VESK_RET_OK);
  EXPECT_EQ(peer->Commands(),
            (std::vector<Bytes>{keyvec::kModuleVersion, keyvec::kModuleSerial, keyvec::kModuleDescription}));
  EXPECT_EQ(Bytes(info.cosVersion, info.cosVersion + 4), Bytes({1, 2, 3, 4}));
  EXPECT_EQ(Bytes(info.idBlock, info.idBlock + 8), Bytes({9, 8, 7, 6, 5, 4, 3, 2}));
  EXPECT_STREQ(info.description, "VESK module key");
  EXPECT_EQ(Dev()->getDeviceInfo(Handle(), &devCtx_, COSAPI_DEVINFO_CAPACITY, &info), VESK_RET_NOT_SUPPORTED);
  uint8_t buf[4];
  size_t len = sizeof buf;
  // The module key offers no pass-through, in contrast to the HID keys above.
  EXPECT_EQ(Dev()->sendCommand(Handle(), &devCtx_, buf, 1, buf, &len), VESK_RET_NOT_SUPPORTED);
}

TEST_F(ModuleKeyDevice, ReplyLengthChecks) {
  struct Row {
    Bytes header;
    size_t dataLen;
    uint32_t mask;
    VeskRet expected;
    size_t commands;  // sent before stopping
  };
  // A version of 3 bytes is too short and ends the call after one command, so the serial is not
  // read; with 4 bytes both are sent. A serial of 7 bytes is too short, 32 is accepted and 33 is
  // one more than the block holds. A description may have 127 characters, and 128 is refused.
  const Row rows[] = {
      {{0x80, 0x3A, 0, 0}, 3, COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_IDBLOCK, VESK_RET_RECEIVE_DATA_INVALID, 1},
      {{0x80, 0x3A, 0, 0}, 4, COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_IDBLOCK, VESK_RET_OK, 2},
      {{0x80, 0x39, 0, 0}, 33, COSAPI_DEVINFO_IDBLOCK, VESK_RET_RECEIVE_DATA_INVALID, 1},
      {{0x80, 0x39, 0, 0}, 32, COSAPI_DEVINFO_IDBLOCK, VESK_RET_OK, 1},
      {{0x80, 0x39, 0, 0}, 7, COSAPI_DEVINFO_IDBLOCK, VESK_RET_RECEIVE_DATA_INVALID, 1},
      {{0xFE, 0x77, 0, 0}, 128, COSAPI_DEVINFO_DESCRIPTION, VESK_RET_RECEIVE_DATA_INVALID, 1},
      {{0xFE, 0x77, 0, 0}, 127, COSAPI_DEVINFO_DESCRIPTION, VESK_RET_OK, 1},
  };
  auto peer = ModuleKey();
  ASSERT_EQ(Connect(peer, kCosModuleKey), VESK_RET_OK);
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "ins " << int(row.header[1]) << " len " << row.dataLen);
    peer->SetAnswer(row.header, WithStatus(Bytes(row.dataLen, 0x41), keypeer::kSwOk));
    peer->ClearCommands();
    _COSAPI_DevInfo info{};
    EXPECT_EQ(Dev()->getDeviceInfo(Handle(), &devCtx_, row.mask, &info), row.expected);
    EXPECT_EQ(peer->Commands().size(), row.commands);
    if (row.header[1] == 0x77 && row.expected == VESK_RET_OK) {
      // All 127 characters arrive and are followed by a terminator.
      EXPECT_EQ(std::strlen(info.description), 127u);
    }
    // Puts an eight-byte answer back for this header. It is long enough for both version and
    // serial, so a bad length from this row cannot affect later ones.
    peer->SetAnswer(row.header, WithStatus(Bytes(8, 0x30), keypeer::kSwOk));
  }
}

// ---- card reader device object ----

class MultiCardDevice : public KeyFixture {};

TEST_F(MultiCardDevice, VersionZeroWithoutCommands) {
  auto peer = std::make_shared<keypeer::ReaderPeer>();
  ASSERT_EQ(Connect(peer, kCosMultiCard), VESK_RET_OK);
  peer->ClearCommands();
  _COSAPI_DevInfo info;
  // A nonzero fill, so a version of four zeros must have been written by the call.
  std::memset(&info, 0x77, sizeof info);
  ASSERT_EQ(Dev()->getDeviceInfo(Handle(), &devCtx_, COSAPI_DEVINFO_COSVERSION, &info), VESK_RET_OK);
  EXPECT_EQ(Bytes(info.cosVersion, info.cosVersion + 4), Bytes(4, 0));
  EXPECT_EQ(Dev()->getDeviceInfo(Handle(), &devCtx_, COSAPI_DEVINFO_IDBLOCK, &info), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(Dev()->getDeviceInfo(Handle(), &devCtx_, COSAPI_DEVINFO_COSVERSION, nullptr), VESK_RET_ARGUMENTBAD);
  // The successful version request is included: its zeros come from the object, not from the
  // reader.
  EXPECT_TRUE(peer->Commands().empty());
}

TEST(MultiCardFeature, VersionBlockOfAtLeastFourBytes) {
  COSFeature_USBMultiCard feature;
  const uint8_t block[4] = {1, 2, 3, 4};
  EXPECT_EQ(feature.setFeatures(block, 4, nullptr, 0), VESK_RET_OK);
  // Three bytes are one short of a version, so the block is refused.
  EXPECT_EQ(feature.setFeatures(block, 3, nullptr, 0), VESK_RET_ARGUMENTBAD);
  // The second block is valid, but it does not stand in for a missing first one.
  EXPECT_EQ(feature.setFeatures(nullptr, 4, block, 4), VESK_RET_ARGUMENTBAD);
  // The overload that takes a COS type is not supported, even for the reader's own type 21 and a
  // valid block.
  EXPECT_EQ(feature.setFeatures(21, block, 4, nullptr, 0), VESK_RET_NOT_SUPPORTED);
}

// Objects built without a channel refuse before anything else.
TEST(KeyObjectsWithoutChannel, Refuse) {
  DevAPI_HIDKey key(nullptr);
  DevAPI_ModuleKey module(nullptr);
  DevAPI_HIDMultiCard card(nullptr);
  _COSAPI_DevInfo info{};
  uint8_t b[4] = {};
  size_t n = sizeof b;
  // Handle and context are null as well, yet the result names the missing channel, so that check
  // comes first. The other arguments are valid, which leaves no other reason for the refusal.
  EXPECT_EQ(key.getDeviceInfo(nullptr, nullptr, COSAPI_DEVINFO_IDBLOCK, &info), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(key.initdevice(nullptr, nullptr, b, 1), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(key.writeSN(nullptr, nullptr, b, 1), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(key.getChallenge(nullptr, nullptr, b, &n), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(key.sendCommand(nullptr, nullptr, b, 1, b, &n), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(module.getDeviceInfo(nullptr, nullptr, COSAPI_DEVINFO_IDBLOCK, &info), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(card.getDeviceInfo(nullptr, nullptr, COSAPI_DEVINFO_COSVERSION, &info), VESK_RET_BASEAPI_INVALID);
  // The reader object follows the same rule for power and APDU calls, so a missing channel gives
  // one code across all these classes.
  ReaderAPI_HIDMultiCard reader(nullptr);
  EXPECT_EQ(reader.powerOn(nullptr, nullptr, 0, b, &n), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(reader.powerOff(nullptr, nullptr, 0), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(reader.sendAPDU(nullptr, nullptr, 0, b, 1, b, &n), VESK_RET_BASEAPI_INVALID);
}

}  // namespace
}  // namespace keytest
