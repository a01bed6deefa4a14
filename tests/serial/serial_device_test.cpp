// The serial module device classes through a connection: link start with
// line calibration, device information, the secured link, line speed,
// serial number, loader switch and erase, and the raw pass-through.
#include <gtest/gtest.h>

#include <typeinfo>

#include "COSAPI/fpmodule/DevAPI_SerialFPModule.h"
#include "COSAPI/fpmodule/DevAPI_SerialLoader.h"
#include "COSAPI/fpmodule/DevAPI_SerialLockFPModule.h"
#include "COSAPI/fpmodule/FPAPI_MOHFPModule.h"
#include "COSAPI/fpmodule/FPAPI_SerialMOCFPModule.h"
#include "SerialRig.h"
#include "support/DynamicType.h"

namespace serialtest {
namespace {

using serialpeer::ModuleCommand;
using serialpeer::Wire;

// Drives the serial device classes through COSAPI_Connect and checks which commands reach the
// peer, in which order, how long the writes may wait and how answers become results. Most tests
// script the link start, call Open, then change the peer's answers or faults and call one device
// method. That order matters because Open itself exchanges commands and would meet a fault set too
// early. Objects built with a null channel check the refusals that come before any traffic. The IV
// below is the peer's answer to B1 and later becomes part of the secured link.
const Bytes kIv = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                   0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
// A Tovik module of version 5 for customer '0': it takes a link key.
const Bytes kLinkVersion = {0x00, 0x01, 0x00, 0x05};
// A firmware line the feature decoding does not know: no link key.
const Bytes kPlainVersion = {0x0E, 0x01, 0x00, 0x05};

// Prepares the answers to A1 and B1 that a link start asks for; it has to run before Open. The
// calibration command A5 is not scripted here, so the peer answers it in its own way. The version
// decides whether the device class later accepts a link key.
void ScriptLinkStart(serialpeer::SerialPeer& peer, const Bytes& version = kLinkVersion) {
  peer.Script(0xA1, 0x00, DeviceInfoAnswer(version));
  peer.Script(0xB1, 0x00, kIv);
}

// Returns the wait passed with write i, counted from 0 and including the writes of the link start
// unless ClearSent was called. An index past the last write throws.
uint64_t WriteTimeout(Connection& c, size_t i) { return c.fake.sent().at(i).timeoutMs; }

TEST(SerialModuleFamilies, EveryCOSTypeBuildsItsObjects) {
  // One COS type with the exact dynamic types expected for it. A null fp means that the type has
  // no fingerprint object at all, and the test checks for that too.
  struct Row {
    int cos;
    const std::type_info& dev;
    const std::type_info* fp;
  };
  const Row rows[] = {
      {kCosMOC, typeid(DevAPI_SerialMOCFPModule), &typeid(FPAPI_SerialMOCFPModule)},
      {kCosPure, typeid(DevAPI_SerialMOCFPModulePure), nullptr},
      {kCosMOH, typeid(DevAPI_SerialMOHFPModule), &typeid(FPAPI_SerialMOHFPModule)},
      {kCosMOH80, typeid(DevAPI_SerialMOH80FPModule), &typeid(FPAPI_SerialMOH80FPModule)},
      {kCosMOS, typeid(DevAPI_SerialMOHFPModule), &typeid(FPAPI_SerialMOSFPModule)},
      {kCosBIOS, typeid(DevAPI_SerialMOHFPModule), &typeid(FPAPI_SerialBIOSFPModule)},
      {kCosLock, typeid(DevAPI_SerialLockFPModule), nullptr},
      {kCosSimple, typeid(DevAPI_SerialSimple), nullptr},
      {kCosFPLoader, typeid(DevAPI_SerialFPLoader), nullptr},
      {kCosK815, typeid(DevAPI_SerialK815Loader), nullptr},
  };
  for (const Row& r : rows) {
    _COSAPIContext* ctx = nullptr;
    // Builds the context from the COS type alone, without a device, so the table needs no peer.
    // Each context is freed before the next row.
    ASSERT_EQ(COSAPI_Inner_InitContext(&ctx, nullptr, r.cos), VESK_RET_OK) << r.cos;
    ASSERT_NE(ctx->holder->devAPI(), nullptr) << r.cos;
    EXPECT_EQ(vesktest::DynamicType(ctx->holder->devAPI()), r.dev) << r.cos;
    EXPECT_EQ(ctx->holder->fpAPI() != nullptr, r.fp != nullptr) << r.cos;
    if (r.fp != nullptr && ctx->holder->fpAPI() != nullptr) {
      EXPECT_EQ(vesktest::DynamicType(ctx->holder->fpAPI()), *r.fp) << r.cos;
    }
    COSAPI_Inner_FreeContext(ctx);
  }
}

TEST(SerialMOCModule, ConnectCalibratesReadsTheModuleAndStartsTheLink) {
  Connection c(Wire::Module, kCosMOC);
  ScriptLinkStart(c.peer);
  ASSERT_EQ(c.Open(), VESK_RET_OK);
  EXPECT_EQ(c.peer.commands(), (std::vector<uint8_t>{0xA5, 0xA1, 0xB1}));
  // The calibration: 0x55 0xAA a hundred times, 300 ms like the rest.
  const Bytes& pattern = c.peer.received()[0].data;
  ASSERT_EQ(pattern.size(), 200u);
  for (size_t i = 0; i < pattern.size(); i += 2) {
    EXPECT_EQ(pattern[i], 0x55);
    EXPECT_EQ(pattern[i + 1], 0xAA);
  }
  // Writes 0 to 2 are the calibration, the device information and the IV request.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(WriteTimeout(c, i), 300u) << i;
  // The IV waits for a key; frames stay plain.
  auto* channel = static_cast<BaseAPIEx_SerialFPModule*>(c.ctx->holder->channel());
  // Having an IV is not enough to encrypt: the active parameters stay null until a key is set,
  // although the IV is already stored.
  EXPECT_EQ(channel->activeCryptParam(), nullptr);
  ASSERT_EQ(channel->cryptParam().ivLen, 16u);
  EXPECT_EQ(Bytes(channel->cryptParam().iv.get(), channel->cryptParam().iv.get() + 16), kIv);
  ASSERT_NE(channel->feature(), nullptr);
  EXPECT_TRUE(channel->feature()->m_supportCommKey);
}

// Here the calibration is best effort: A5 gets no answer, yet A1 and B1 follow and the connect
// succeeds.
TEST(SerialMOCModule, ASilentCalibrationDoesNotStopTheMatchOnChipModule) {
  Connection moc(Wire::Module, kCosMOC);
  ScriptLinkStart(moc.peer);
  moc.peer.misbehave.ignore = {0xA5};
  EXPECT_EQ(moc.Open(), VESK_RET_OK);
  EXPECT_EQ(moc.peer.commands(), (std::vector<uint8_t>{0xA5, 0xA1, 0xB1}));
}

TEST(SerialMOHModule, ASilentCalibrationEndsTheMatchOnHostConnect) {
  Connection moh(Wire::Module, kCosMOH);
  ScriptLinkStart(moh.peer);
  moh.peer.misbehave.ignore = {0xA5};
  // For this class a failed calibration is final. The timeout is returned, A1 is never sent, and
  // Open itself closes the device, as the one disconnect counted before the destructor runs shows.
  EXPECT_EQ(moh.Open(), VESK_RET_DEV_TIMEOUT);
  EXPECT_EQ(moh.peer.commands(), std::vector<uint8_t>{0xA5});
  EXPECT_EQ(moh.fake.disconnects(), 1);
}

TEST(SerialMOCModule, NoiseBeforeEveryAnswerAndGarbageAfterwards) {
  Connection c(Wire::Module, kCosMOC);
  ScriptLinkStart(c.peer);
  c.peer.misbehave.noise = {0x00, 0xEF, 0x01, 0x13, 0xEF};
  ASSERT_EQ(c.Open(), VESK_RET_OK);
  _COSAPI_DevInfo info{};
  EXPECT_EQ(c.dev()->getDeviceInfo(c.handle(), nullptr, COSAPI_DEVINFO_COSVERSION, &info), VESK_RET_OK);
  // Answers that break inside the frame are refused, not read past.
  c.peer.misbehave.cutAnswerTo = 12;
  // The whole answer frame would be 4 + 4 + 39 + 2 = 49 bytes, so twelve bytes end inside it. The
  // error must reach the caller although an earlier query into the same info succeeded.
  EXPECT_EQ(c.dev()->getDeviceInfo(c.handle(), nullptr, COSAPI_DEVINFO_COSVERSION, &info),
            VESK_RET_RECEIVE_DATA_INVALID);
}

// The first command is A1: this class leaves out the A5 exchange that the other match-on-host
// module insists on.
TEST(SerialMOH80Module, ConnectsWithoutCalibration) {
  Connection c(Wire::Module, kCosMOH80);
  ScriptLinkStart(c.peer);
  ASSERT_EQ(c.Open(), VESK_RET_OK);
  EXPECT_EQ(c.peer.commands(), (std::vector<uint8_t>{0xA1, 0xB1}));
}

TEST(SerialMOCModule, DeviceInformation) {
  Connection c(Wire::Module, kCosMOC);
  ScriptLinkStart(c.peer);
  // Beyond the link start, a full query needs B7 and A9. The single byte from B7 fills both
  // counts, and the A9 bytes become the description.
  c.peer.Script(0xB7, 0x00, {0x07});
  c.peer.Script(0xA9, 0x00, {'s', 'e', 'r'});
  ASSERT_EQ(c.Open(), VESK_RET_OK);
  uint32_t mask = 0;
  ASSERT_EQ(c.dev()->getSupportedDevInfo(&mask), VESK_RET_OK);
  EXPECT_EQ(mask, 0x169818u);
  _COSAPI_DevInfo info{};
  ASSERT_EQ(c.dev()->getDeviceInfo(c.handle(), nullptr, mask, &info), VESK_RET_OK);
  // The scripted version starts with 00, so the stored value is 01. The other version bytes are
  // not checked here.
  EXPECT_EQ(info.cosVersion[0], 0x01);  // the module's byte plus one
  EXPECT_EQ(info.templateCapacity, 50u);
  EXPECT_EQ(info.moduleInfo, 0x21u);
  EXPECT_EQ(info.count1, 7u);
  EXPECT_EQ(info.count2, 7u);
  EXPECT_STREQ(info.description, "ser");
  EXPECT_EQ(info.idBlock[0], 0x40);
  // Bit 0x2 is not part of the supported mask, and asking for it is refused instead of being
  // ignored.
  EXPECT_EQ(c.dev()->getDeviceInfo(c.handle(), nullptr, 0x2, &info), VESK_RET_NOT_SUPPORTED);

  // A short 0xA1 answer is refused.
  c.peer.Script(0xA1, 0x00, Bytes(37, 0));
  EXPECT_EQ(c.dev()->getDeviceInfo(c.handle(), nullptr, COSAPI_DEVINFO_COSVERSION, &info),
            VESK_RET_RECEIVE_DATA_INVALID);
}

TEST(SerialMOCModule, AModuleBusyBeyondTheRepetitionsFails) {
  Connection c(Wire::Module, kCosMOC);
  ScriptLinkStart(c.peer);
  ASSERT_EQ(c.Open(), VESK_RET_OK);
  c.peer.misbehave.busyAnswers = 1000;
  // Drops the writes of the link start from the record, so the count below covers this query
  // alone.
  c.fake.ClearSent();
  _COSAPI_DevInfo info{};
  // The channel returns OK with status FF after its first attempt and ten repetitions. It is the
  // device class that turns this status into an error.
  EXPECT_EQ(c.dev()->getDeviceInfo(c.handle(), nullptr, COSAPI_DEVINFO_COSVERSION, &info), VESK_RET_DEV_STATUS_FAIL);
  EXPECT_EQ(c.fake.sent().size(), 11u);
}

// Checks values that these classes supply themselves. Code that needs the real number of stored
// templates cannot get it from these fields.
TEST(SerialMatchOnHostModules, CountsAreConstantsOfTheKind) {
  struct Row {
    int cos;
    uint32_t first, second;
  };
  for (const Row& r : {Row{kCosMOH, 16, 15}, Row{kCosMOS, 16, 15}, Row{kCosMOH80, 16, 16}}) {
    Connection c(Wire::Module, r.cos);
    ScriptLinkStart(c.peer);
    ASSERT_EQ(c.Open(), VESK_RET_OK) << r.cos;
    c.fake.ClearSent();
    _COSAPI_DevInfo info{};
    ASSERT_EQ(c.dev()->getDeviceInfo(c.handle(), nullptr, COSAPI_DEVINFO_COUNTS | COSAPI_DEVINFO_COUNTS2, &info),
              VESK_RET_OK);
    EXPECT_EQ(info.count1, r.first) << r.cos;
    EXPECT_EQ(info.count2, r.second) << r.cos;
    // Not a single write was made, so both counts come without asking the module.
    EXPECT_TRUE(c.fake.sent().empty()) << r.cos;
    ASSERT_EQ(c.dev()->getDeviceInfo(c.handle(), nullptr, COSAPI_DEVINFO_CAPACITY | COSAPI_DEVINFO_MODULEINFO, &info),
              VESK_RET_OK);
    // The peer's A1 answer says 50 and 0x21, but neither value appears: the capacity is a fixed
    // 1000 and the module information stays 0.
    EXPECT_EQ(info.templateCapacity, 1000u);
    EXPECT_EQ(info.moduleInfo, 0u);
  }
}

TEST(SerialMOCModule, LinkKeyThenEncryptedCommands) {
  Connection c(Wire::Module, kCosMOC);
  ScriptLinkStart(c.peer);
  ASSERT_EQ(c.Open(), VESK_RET_OK);
  const Bytes key(16, 0x6B);
  ASSERT_EQ(c.dev()->setCommCryptKey(c.handle(), nullptr, key.data(), key.size()), VESK_RET_OK);
  const auto& b5 = c.peer.received().back();
  EXPECT_EQ(b5.command, 0xB5);
  // The key exchange has to travel in a plain frame, because the two ends share no key yet.
  EXPECT_FALSE(b5.encrypted);
  EXPECT_GT(b5.data.size(), key.size());  // the SM2 ciphertext, never the key itself
  EXPECT_EQ(c.fake.sent().back().timeoutMs, 800u);

  // The test hands the peer the same key directly. From here both sides use this key with the IV
  // from B1.
  c.peer.linkKey = key;
  c.peer.linkIv = kIv;
  c.peer.Script(0xB4, 0x00, {0x30, 0x44});
  const uint8_t digest[] = {1, 2, 3};
  uint8_t sig[8];
  // On input the size of the buffer, on output the length of the signature: 8 goes in and 2 comes
  // back.
  size_t sigLen = sizeof sig;
  ASSERT_EQ(c.dev()->signWithSM2(c.handle(), nullptr, digest, sizeof digest, sig, &sigLen), VESK_RET_OK);
  EXPECT_EQ(Bytes(sig, sig + sigLen), (Bytes{0x30, 0x44}));
  EXPECT_TRUE(c.peer.received().back().encrypted);
  // The peer sees the original digest after decrypting, so the encryption changes the transport
  // and not the content of the command.
  EXPECT_EQ(c.peer.received().back().data, (Bytes{1, 2, 3}));

  // Switching the key off brings plain frames back.
  ASSERT_EQ(c.dev()->setCommCryptKey(c.handle(), nullptr, nullptr, 0), VESK_RET_OK);
  ASSERT_EQ(c.dev()->formatDevice(c.handle(), nullptr, 0, nullptr, 0), VESK_RET_OK);
  EXPECT_FALSE(c.peer.received().back().encrypted);
  EXPECT_EQ(c.fake.sent().back().timeoutMs, 1000u);
}

TEST(SerialMOCModule, AModuleWithoutTheSecuredLinkKeepsPlainFrames) {
  Connection c(Wire::Module, kCosMOC);
  ScriptLinkStart(c.peer, kPlainVersion);
  ASSERT_EQ(c.Open(), VESK_RET_OK);
  const size_t before = c.peer.received().size();
  const Bytes key(16, 0x6B);
  // The call returns OK although no key was set and nothing was sent. A caller cannot conclude
  // from OK that the link is encrypted; activeCryptParam tells.
  ASSERT_EQ(c.dev()->setCommCryptKey(c.handle(), nullptr, key.data(), key.size()), VESK_RET_OK);
  EXPECT_EQ(c.peer.received().size(), before);
  auto* channel = static_cast<BaseAPIEx_SerialFPModule*>(c.ctx->holder->channel());
  EXPECT_EQ(channel->activeCryptParam(), nullptr);
}

TEST(SerialModuleLine, SpeedIndexAndSerialNumber) {
  Connection c(Wire::Module, kCosMOC);
  ScriptLinkStart(c.peer);
  ASSERT_EQ(c.Open(), VESK_RET_OK);
  const struct {
    uint32_t rate;
    uint8_t index;
  } speeds[] = {{9600, 0}, {19200, 1}, {38400, 2}, {57600, 3}, {115200, 4}};
  for (const auto& s : speeds) {
    ASSERT_EQ(c.dev()->switchSerialParameter(c.handle(), nullptr, s.rate, 0, 0, 0, 0), VESK_RET_OK) << s.rate;
    EXPECT_EQ(c.peer.received().back().command, 0xA0);
    EXPECT_EQ(c.peer.received().back().data, Bytes{s.index}) << s.rate;
  }
  const size_t sent = c.fake.sent().size();
  // Only the exact rates of the table are taken: 9599 and 115201 miss by one, and nothing is
  // rounded to a neighbour. The unchanged write count shows that the check comes before any
  // traffic.
  for (uint32_t bad : {0u, 4800u, 9599u, 28800u, 115201u, 230400u}) {
    EXPECT_EQ(c.dev()->switchSerialParameter(c.handle(), nullptr, bad, 0, 0, 0, 0), VESK_RET_ARGUMENTBAD) << bad;
  }
  EXPECT_EQ(c.fake.sent().size(), sent);

  const uint8_t sn[] = {'S', 'N', '0', '1'};
  ASSERT_EQ(c.dev()->writeSN(c.handle(), nullptr, sn, sizeof sn), VESK_RET_OK);
  EXPECT_EQ(c.peer.received().back().command, 0xA2);
  EXPECT_EQ(c.peer.received().back().data, Bytes(sn, sn + sizeof sn));
  EXPECT_EQ(c.dev()->writeSN(c.handle(), nullptr, nullptr, 4), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(c.dev()->writeSN(c.handle(), nullptr, sn, 0), VESK_RET_ARGUMENTBAD);
  // A status other than 0 from the module must come back as a failure.
  c.peer.Script(0xA2, 0x01);
  EXPECT_NE(c.dev()->writeSN(c.handle(), nullptr, sn, sizeof sn), VESK_RET_OK);

  // The match-on-host 80 module has neither.
  DevAPI_SerialMOH80FPModule moh80(nullptr, 144);
  EXPECT_EQ(moh80.switchSerialParameter(nullptr, nullptr, 9600, 0, 0, 0, 0), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(moh80.writeSN(nullptr, nullptr, sn, sizeof sn), VESK_RET_NOT_SUPPORTED);
  DevAPI_SerialMOCFPModule noChannel(nullptr, 20);
  // The rate 1 would be invalid as well, but the missing channel is reported first.
  EXPECT_EQ(noChannel.switchSerialParameter(nullptr, nullptr, 1, 0, 0, 0, 0), VESK_RET_BASEAPI_INVALID);
}

TEST(SerialModuleFirmware, LoaderSwitchAndErase) {
  {
    Connection c(Wire::Module, kCosMOC);
    ScriptLinkStart(c.peer);
    ASSERT_EQ(c.Open(), VESK_RET_OK);
    // With 0 as the last argument the switch is refused; the calls below pass 1.
    EXPECT_EQ(c.dev()->toLoader(c.handle(), nullptr, 0, 0, 0), VESK_RET_ARGUMENTBAD);
    // Written only: the module restarts and answers nothing.
    c.peer.misbehave.silent = true;
    // The read count is taken just before the switch. If toLoader waited for an answer, the count
    // would grow and the silent peer would turn the call into a timeout.
    const int reads = c.peer.reads();
    ASSERT_EQ(c.dev()->toLoader(c.handle(), nullptr, 0, 0, 1), VESK_RET_OK);
    EXPECT_EQ(c.peer.received().back().command, 0xFD);
    EXPECT_EQ(c.peer.received().back().data.size(), 4u);
    EXPECT_EQ(c.peer.reads(), reads);
    c.peer.misbehave.silent = false;
    ASSERT_EQ(c.dev()->clearCOS(c.handle(), nullptr), VESK_RET_OK);
    EXPECT_EQ(c.peer.received().back().command, 0xFE);
    EXPECT_EQ(c.peer.received().back().data.size(), 128u);
  }
  Bytes sharedBlock;
  {
    Connection c(Wire::Module, kCosMOH);
    ScriptLinkStart(c.peer);
    ASSERT_EQ(c.Open(), VESK_RET_OK);
    ASSERT_EQ(c.dev()->clearCOS(c.handle(), nullptr), VESK_RET_OK);
    // Keeps the 128 bytes that this class sends with the erase command, to compare them with those
    // of the match-on-host 80 module below.
    sharedBlock = c.peer.received().back().data;
  }
  Connection c(Wire::Module, kCosMOH80);
  ScriptLinkStart(c.peer);
  ASSERT_EQ(c.Open(), VESK_RET_OK);
  c.peer.Script(0xFD, 0x00);
  EXPECT_EQ(c.dev()->toLoader(c.handle(), nullptr, 0, 0, 1), VESK_RET_OK);
  c.peer.misbehave.silent = true;
  // This class reads an answer to the switch, so silence is a timeout here, while the
  // match-on-chip module above reports OK without reading.
  EXPECT_EQ(c.dev()->toLoader(c.handle(), nullptr, 0, 0, 1), VESK_RET_DEV_TIMEOUT);
  c.peer.misbehave.silent = false;
  ASSERT_EQ(c.dev()->clearCOS(c.handle(), nullptr), VESK_RET_OK);
  EXPECT_EQ(c.peer.received().back().data.size(), 128u);
  // The size is the same but the content differs, so the erase data of one class cannot be used
  // for the other.
  EXPECT_NE(c.peer.received().back().data, sharedBlock);
}

TEST(SerialModulePure, PassThroughOnly) {
  Connection c(Wire::Module, kCosPure);
  ASSERT_EQ(c.Open(), VESK_RET_OK);
  EXPECT_TRUE(c.fake.sent().empty());  // no link start
  // Starts at 1 to show that the method writes 0 itself and does not just leave the variable
  // alone.
  uint32_t mask = 1;
  ASSERT_EQ(c.dev()->getSupportedDevInfo(&mask), VESK_RET_OK);
  EXPECT_EQ(mask, 0u);
  _COSAPI_DevInfo info{};
  EXPECT_EQ(c.dev()->getDeviceInfo(c.handle(), nullptr, 0x10, &info), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(c.dev()->clearCOS(c.handle(), nullptr), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(c.dev()->importCommCryptKey(c.handle(), nullptr, nullptr, 0), VESK_RET_NOT_SUPPORTED);

  // A ready frame body: the CRC is added, the reply comes back unread.
  c.peer.Script(0xA9, 0x03, {0x41});
  Bytes body = ModuleCommand(0xA9);
  body.resize(body.size() - 2);
  uint8_t out[64];
  size_t outLen = sizeof out;
  ASSERT_EQ(c.dev()->sendCommand(c.handle(), nullptr, body.data(), body.size(), out, &outLen), VESK_RET_OK);
  Bytes expected = ModuleCommand(0x03, {0x41});
  expected.resize(expected.size() - 2);
  EXPECT_EQ(Bytes(out, out + outLen), expected);
  size_t need = 0;
  // A null output buffer asks for the length: four sync bytes, four header bytes, the status and
  // one data byte make 10.
  ASSERT_EQ(c.dev()->sendCommand(c.handle(), nullptr, body.data(), body.size(), nullptr, &need), VESK_RET_OK);
  EXPECT_EQ(need, expected.size());

  // A byte stream goes out as it is.
  const Bytes frame = ModuleCommand(0xA9);
  outLen = sizeof out;
  ASSERT_EQ(c.dev()->sendCommandEx(c.handle(), nullptr, COSAPI_CMDSET_STREAM, frame.data(), frame.size(), out,
                                   &outLen),
            VESK_RET_OK);
  // The stream set adds no CRC, so the caller passes the full 11-byte frame with its own. Through
  // sendCommand the same frame without its last two bytes would do.
  EXPECT_EQ(c.fake.sent().back().bytes, frame);
  EXPECT_EQ(c.dev()->sendCommandEx(c.handle(), nullptr, static_cast<_COSAPI_CMDSET_TYPE>(3), frame.data(),
                                   frame.size(), out, &outLen),
            VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(c.dev()->sendCommand(c.handle(), nullptr, nullptr, 1, out, &outLen), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(c.dev()->sendCommand(c.handle(), nullptr, frame.data(), frame.size(), out, nullptr),
            VESK_RET_BASEAPI_INVALID);
}

// The object has no channel, so the order of the checks shows. Operations this class lacks return
// not supported, while those it has get as far as the missing channel and fail there, before the
// null info pointer is used.
TEST(SerialMOHModule, NoImportedKey) {
  DevAPI_SerialMOHFPModule moh(nullptr, 52);
  EXPECT_EQ(moh.importCommCryptKey(nullptr, nullptr, nullptr, 0), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(moh.formatDevice(nullptr, nullptr, 0, nullptr, 0), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(moh.getDeviceInfo(nullptr, nullptr, 0x10, nullptr), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(moh.calibrate_communication(nullptr, nullptr), VESK_RET_BASEAPI_INVALID);
}

}  // namespace
}  // namespace serialtest
