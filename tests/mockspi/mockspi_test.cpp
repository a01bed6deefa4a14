// The USB-to-SPI bridge: command bytes, answers, the SPI operations against
// a simulated bridge, and the descriptor.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/fpmodule/SPIAPI_WBFFPModule.h"
#include "COSAPI/protocol/CmdSet_SModule.h"
#include "spibridge/SpiBridgeSim.h"
#include "support/ConnectFirst.h"

namespace {

using spibridge::Bytes;

// Checks the bridge support from the bytes upwards: how commands serialize and answers are split,
// what the SPI calls send and return, and which objects the factory builds. Serialized calls
// serialize twice, first with a null buffer to learn the length and then to fill a buffer of that
// size. The Bridge fixture plugs a simulator, registers a device type for it and connects, after
// which spi_ sends its requests through channel_. Cases then compare the last raw request and the
// simulator's pin and data state with what the caller asked for.
Bytes Serialized(const CmdSet_Simplest& cmd) {
  uint64_t len = 0;
  EXPECT_EQ(cmd.serialize(nullptr, &len), VESK_RET_OK);
  Bytes out(len);
  EXPECT_EQ(cmd.serialize(out.data(), &len), VESK_RET_OK);
  return out;
}

// A command is its code byte, optionally followed by a 16-bit big-endian number, optionally
// followed by data. The number 256 becomes 01 00; for data the number is the length, so two bytes
// give 00 02 and then the bytes themselves.
TEST(MockSpiCodec, CommandForms) {
  CmdSet_Simplest cmd;
  ASSERT_EQ(cmd.compose(0xA2, uint64_t{256}), VESK_RET_OK);
  EXPECT_EQ(Serialized(cmd), (Bytes{0xA2, 0x01, 0x00}));
  const uint8_t d[] = {0xD1, 0xD2};
  ASSERT_EQ(cmd.compose(0xA1, d, 2), VESK_RET_OK);
  EXPECT_EQ(Serialized(cmd), (Bytes{0xA1, 0x00, 0x02, 0xD1, 0xD2}));
  // A null pointer with length 0 is a valid empty payload and still writes the length field,
  // unlike the form with a code alone, which is a single byte.
  ASSERT_EQ(cmd.compose(0xA1, nullptr, 0), VESK_RET_OK);
  EXPECT_EQ(Serialized(cmd), (Bytes{0xA1, 0x00, 0x00}));
  ASSERT_EQ(cmd.compose(0x92), VESK_RET_OK);
  EXPECT_EQ(Serialized(cmd), Bytes{0x92});
  // Pointer and length have to agree: a pointer with length 0 is refused just like a null pointer
  // with length 3.
  EXPECT_EQ(cmd.compose(0xA1, d, 0), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(cmd.compose(0xA1, nullptr, 3), VESK_RET_ARGUMENTBAD);
  // A value the 16-bit field cannot hold is refused, not cut.
  ASSERT_EQ(cmd.compose(0xA2, uint64_t{0x10000}), VESK_RET_OK);
  // compose has accepted 0x10000; the error comes from serialize, even when it is asked for the
  // length alone. Callers therefore have to check both results.
  uint64_t len = 0;
  EXPECT_EQ(cmd.serialize(nullptr, &len), VESK_RET_DATA_LEN_ERROR);
}

// The first byte of an answer is the status and the rest is data, so a single byte is a complete
// answer with no data, while zero bytes are invalid. A nonzero status such as 0x02 does not make
// unwrapCmd fail; it is stored in the reply for the caller to judge.
TEST(MockSpiCodec, Answers) {
  CmdProtocal_USBMockSPI codec;
  CmdSet_Simplest reply;
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  const uint8_t statusOnly[] = {0x00};
  ASSERT_EQ(codec.unwrapCmd(nullptr, nullptr, statusOnly, 1, &reply), VESK_RET_OK);
  EXPECT_EQ(reply.status, 0x00);
  EXPECT_EQ(reply.replyLength(), 0u);
  const uint8_t withData[] = {0x02, 0x10, 0x20};
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  ASSERT_EQ(codec.unwrapCmd(nullptr, nullptr, withData, 3, &reply), VESK_RET_OK);
  EXPECT_EQ(reply.status, 0x02);
  EXPECT_EQ(Bytes(reply.replyBuffer(), reply.replyBuffer() + reply.replyLength()), (Bytes{0x10, 0x20}));
  EXPECT_EQ(codec.unwrapCmd(nullptr, nullptr, withData, 0, &reply), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(codec.unwrapCmd(nullptr, nullptr, nullptr, 1, &reply), VESK_RET_ARGUMENTBAD);
  // The codec takes the simple command set and reports another type as unsupported. The channel's
  // sendCommand reports the same mismatch with a different code, VESK_RET_NOT_SUPPORTED.
  CmdSet_SModule other;
  uint64_t len = 16;
  uint8_t out[16];
  EXPECT_EQ(codec.wrapCmd(nullptr, nullptr, &other, out, &len), VESK_RET_CMDSET_UNSUPPORTED);
  EXPECT_EQ(codec.wrapCmd(nullptr, nullptr, nullptr, out, &len), VESK_RET_ARGUMENTBAD);
  BaseAPIEx_USBMockSPI channel;
  EXPECT_EQ(channel.sendCommand(nullptr, nullptr, nullptr, nullptr, nullptr, &other, &reply), VESK_RET_NOT_SUPPORTED);
}

// No built-in transport serves the bridge's device type: the test serves
// it with the vendor-class transport through a user row.
constexpr int32_t kBridgeDevType = 93;

// Gives each case a fresh simulator, a connected handle and an SPI object. The device type has to
// be registered before connecting, because the connection is looked up by that type.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    usbdouble::ResetAll();
    sim_ = std::make_shared<spibridge::BridgeSim>();
    usbdouble::PlugDevice(spibridge::BridgeSim::Spec(), sim_);
    ASSERT_EQ(DeviceIo_AddUserDeviceType(kBridgeDevType, &g_USBWBF_FuncList), DEV_RET_OK);
    handle_ = vesktest::ConnectFirst(kBridgeDevType);
    ASSERT_NE(handle_, nullptr);
    ctx_.timeoutFlag = 1;
    ctx_.timeoutMs = 2000;
  }
  // Undoes SetUp backwards: handle, device type, simulated bus. It also runs when SetUp stopped
  // early, hence the null check. The type is removed because the next case registers it again.
  void TearDown() override {
    if (handle_ != nullptr) DeviceIo_DisConnect_Ex(handle_, nullptr);
    DeviceIo_DeleteUserDeviceType(kBridgeDevType);
    usbdouble::ResetAll();
  }
  // Returns an empty array when nothing was sent, so a missing request shows up as a failed
  // comparison and not as a read from an empty list.
  Bytes LastRequest() const {
    const auto r = sim_->Requests();
    return r.empty() ? Bytes{} : r.back();
  }

  std::shared_ptr<spibridge::BridgeSim> sim_;
  DeviceIo_Handle* handle_ = nullptr;
  _cosDeviceContext ctx_{};
  BaseAPIEx_USBMockSPI channel_;
  // Built with the address of channel_, so channel_ must stay declared above it: members are
  // constructed in that order and destroyed in reverse.
  SPIAPI_WBFFPModule spi_{&channel_};
};

// Levels are treated as zero or nonzero: 0 sends 0x91 and 5 sends 0x92 for reset. Chip select uses
// 0x93 for low and 0x94 for high. Four calls make exactly four bulk transfers, so these operations
// succeed without waiting for a status from the bridge.
TEST_F(Bridge, ResetAndChipSelectAreWrittenOnly) {
  ASSERT_EQ(spi_.sensorSetReset(handle_, &ctx_, 0), VESK_RET_OK);
  EXPECT_EQ(LastRequest(), Bytes{0x91});
  EXPECT_FALSE(sim_->ResetHigh());
  ASSERT_EQ(spi_.sensorSetReset(handle_, &ctx_, 5), VESK_RET_OK);
  EXPECT_EQ(LastRequest(), Bytes{0x92});
  EXPECT_TRUE(sim_->ResetHigh());
  ASSERT_EQ(spi_.setCS(handle_, &ctx_, 1), VESK_RET_OK);
  EXPECT_EQ(LastRequest(), Bytes{0x94});
  ASSERT_EQ(spi_.setCS(handle_, &ctx_, 0), VESK_RET_OK);
  EXPECT_EQ(LastRequest(), Bytes{0x93});
  EXPECT_FALSE(sim_->CsHigh());
  EXPECT_EQ(usbdouble::CountCalls("libusb_bulk_transfer"), 4u);  // no reads
}

TEST_F(Bridge, WriteReadAndInterruptLine) {
  const Bytes out = {0x01, 0x02, 0x03};
  ASSERT_EQ(spi_.spiWrite(handle_, &ctx_, out.data(), out.size()), VESK_RET_OK);
  EXPECT_EQ(LastRequest(), (Bytes{0xA1, 0x00, 0x03, 0x01, 0x02, 0x03}));
  EXPECT_EQ(sim_->SpiWritten(), out);
  EXPECT_EQ(spi_.spiWrite(handle_, &ctx_, nullptr, 3), VESK_RET_ARGUMENTBAD);

  // Distinct bytes 0x40 to 0x4F make a shifted or reordered copy visible.
  Bytes sensor(16);
  for (size_t i = 0; i < sensor.size(); ++i) sensor[i] = static_cast<uint8_t>(0x40 + i);
  sim_->SetSensorBytes(sensor);
  Bytes in(16);
  size_t len = in.size();
  ASSERT_EQ(spi_.spiRead(handle_, &ctx_, in.data(), &len), VESK_RET_OK);
  EXPECT_EQ(LastRequest(), (Bytes{0xA2, 0x00, 0x10}));
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(in, sensor);
  // A null buffer is allowed and the length stays 4, but the length pointer itself is required.
  len = 4;
  ASSERT_EQ(spi_.spiRead(handle_, &ctx_, nullptr, &len), VESK_RET_OK);
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(spi_.spiRead(handle_, &ctx_, in.data(), nullptr), VESK_RET_ARGUMENTBAD);

  sim_->SetIntLevel(1);
  uint8_t level = 0;
  ASSERT_EQ(spi_.getIntLevel(handle_, &ctx_, &level), VESK_RET_OK);
  // The level is fetched as a one-byte read, so the request carries the length 00 01.
  EXPECT_EQ(LastRequest(), (Bytes{0xA3, 0x00, 0x01}));
  EXPECT_EQ(level, 1);
  EXPECT_EQ(spi_.getIntLevel(handle_, &ctx_, nullptr), VESK_RET_ARGUMENTBAD);
}

TEST_F(Bridge, AnswersOutsideTheRules) {
  spibridge::Misbehaviour extra;
  // More data arrives than the 16 bytes asked for. The call must fail as a whole: the length stays
  // 16 and the 0xEE fill shows that no partial data was copied.
  extra.extraBytes = 4;
  sim_->SetMisbehaviour(extra);
  Bytes in(16, 0xEE);
  size_t len = in.size();
  EXPECT_EQ(spi_.spiRead(handle_, &ctx_, in.data(), &len), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(in, Bytes(16, 0xEE));

  spibridge::Misbehaviour statusOnly;
  statusOnly.statusOnly = true;
  sim_->SetMisbehaviour(statusOnly);
  // The answer has a good status but no level byte, so the call fails and the 7 must survive.
  uint8_t level = 7;
  EXPECT_EQ(spi_.getIntLevel(handle_, &ctx_, &level), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(level, 7);

  struct Case {
    int status;
    VeskRet expect;
  };
  // Statuses 1 and 2 have their own error codes, while 7 stands for values without one. spiWrite
  // is included because, unlike reset and chip select, it does read the bridge's status.
  for (const Case c : {Case{1, VESK_RET_DEV_RUN_COMMAND_FAIL}, Case{2, VESK_RET_DEV_TIMEOUT},
                       Case{7, VESK_RET_UNKOWN}}) {
    SCOPED_TRACE(c.status);
    spibridge::Misbehaviour m;
    m.forcedStatus = c.status;
    sim_->SetMisbehaviour(m);
    const uint8_t b = 0;
    EXPECT_EQ(spi_.spiWrite(handle_, &ctx_, &b, 1), c.expect);
    // Set again on each pass, since spiRead takes the length both in and out.
    len = 1;
    EXPECT_EQ(spi_.spiRead(handle_, &ctx_, in.data(), &len), c.expect);
    EXPECT_EQ(spi_.getIntLevel(handle_, &ctx_, &level), c.expect);
  }

  spibridge::Misbehaviour silent;
  silent.silent = true;
  sim_->SetMisbehaviour(silent);
  // A copy with a 200 ms limit keeps the silent case short and leaves ctx_ as it was.
  _cosDeviceContext shortWait = ctx_;
  shortWait.timeoutMs = 200;
  EXPECT_EQ(spi_.getIntLevel(handle_, &shortWait, &level), VESK_RET_DEV_TIMEOUT);
}

// The device object exists, but its queries and raw commands are unsupported and leave the mask at
// 0xAB. initdevice still succeeds, without sending a request, so a general start-up sequence can
// go on.
TEST_F(Bridge, DeviceObjectSupportsNothing) {
  DevAPI_USBMockSPI dev(&channel_);
  uint32_t mask = 0xAB;
  EXPECT_EQ(dev.getSupportedDevInfo(&mask), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(mask, 0xABu);
  _COSAPI_DevInfo info{};
  EXPECT_EQ(dev.getDeviceInfo(handle_, &ctx_, 0, &info), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(dev.initdevice(handle_, &ctx_, nullptr, 0), VESK_RET_OK);
  uint8_t b = 0;
  size_t n = 1;
  EXPECT_EQ(dev.sendCommand(handle_, &ctx_, &b, 1, &b, &n), VESK_RET_NOT_SUPPORTED);
  EXPECT_TRUE(sim_->Requests().empty());

  // The missing channel is reported before the arguments are looked at: spiRead with two null
  // pointers gives VESK_RET_BASEAPI_INVALID and not VESK_RET_ARGUMENTBAD.
  SPIAPI_WBFFPModule orphan(nullptr);
  EXPECT_EQ(orphan.setCS(handle_, &ctx_, 1), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(orphan.spiRead(handle_, &ctx_, nullptr, nullptr), VESK_RET_BASEAPI_INVALID);
}

// COS type 141 must yield these concrete classes, which the casts prove at run time. The
// fingerprint and test slots are null, so users of such an instance have to check before calling
// through them. The holder goes back through the factory and is not deleted directly.
TEST(MockSpiDescriptor, BridgeChannelDeviceAndSpiObjects) {
  COSInstance* holder = nullptr;
  ASSERT_EQ(COSFactory::getCOSInstance(nullptr, 141, &holder), VESK_RET_OK);
  EXPECT_NE(dynamic_cast<BaseAPIEx_USBMockSPI*>(holder->channel()), nullptr);
  EXPECT_NE(dynamic_cast<DevAPI_USBMockSPI*>(holder->devAPI()), nullptr);
  EXPECT_NE(dynamic_cast<SPIAPI_WBFFPModule*>(holder->spiAPI()), nullptr);
  EXPECT_EQ(holder->fpAPI(), nullptr);
  EXPECT_EQ(holder->testAPI(), nullptr);
  COSFactory::releaseCOSInstance(holder);
}

}  // namespace
