// The HID and WBF channels over the real USB transports, running on the USB
// test double with scripted module models.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "COSAPI/DeviceIo/CommMutex.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/protocol/CmdSet_SModule.h"
#include "COSAPI/protocol/CmdSet_UKey.h"
#include "COSAPI/protocol/HIDKey.h"
#include "COSAPI/protocol/WBFKey.h"
#include "ProtocolTestUtil.h"
#include "support/ConnectFirst.h"
#include "support/usbdouble/UsbDouble.h"

namespace ud = usbdouble;
using namespace prototest;

namespace {

// The double is driven through free functions, so its state is shared by the whole program and is
// reset on both sides of a test.
class UsbChannel : public ::testing::Test {
 protected:
  void SetUp() override { ud::ResetAll(); }
  void TearDown() override {
    // The handle is closed before the reset, while the double still has the device behind it.
    // After a failed connect it is null and there is nothing to close.
    if (handle_ != nullptr) DeviceIo_DisConnect_Ex(handle_, nullptr);
    ud::ResetAll();
  }

  // Plugs a module and connects to it through the registry; skips when the
  // build has no USB transport for the type.
  bool PlugAndConnect(uint16_t pid, uint8_t cls, int32_t devType) {
    ud::DeviceSpec spec;
    spec.productId = pid;
    spec.interfaceClass = cls;
    // The fixture keeps a reference to the model it plugs in, which is how a test queues replies
    // and reads back the writes.
    model_ = std::make_shared<ud::ScriptedModel>();
    ud::PlugDevice(spec, model_);
    handle_ = vesktest::ConnectFirst(devType, &name_);
    return handle_ != nullptr;
  }

  static _cosDeviceContext Ctx() {
    _cosDeviceContext ctx{};
    ctx.timeoutFlag = 1;
    ctx.timeoutMs = 1000;
    return ctx;
  }

  BaseAPIEx_WBFKey wbf_;
  ProtocalParam_WBFKey wbfParam_;
  std::shared_ptr<ud::ScriptedModel> model_;
  DeviceIo_Handle* handle_ = nullptr;
  std::string name_;
};

// The transports are always built in: a device that does not connect is a
// failure, not a reason to skip.
#define CONNECT_OR_FAIL(pid, cls, type)                                  \
  if (!PlugAndConnect(pid, cls, type)) {                                 \
    FAIL() << "cannot connect device type " << (type);                   \
  }

TEST_F(UsbChannel, WbfModuleCommandsPlainAndEncrypted) {
  CONNECT_OR_FAIL(0x1008, 0xFF, DEVIO_TYPE_USBWBF_MOCH_ZR204);
  BaseAPIEx_WBFKey& channel = wbf_;
  ProtocalParam_WBFKey& param = wbfParam_;
  _cosDeviceContext ctx = Ctx();

  CmdSet_SModule cmd, reply;
  ASSERT_EQ(cmd.compose(0xB1, nullptr, 0), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  // The first payload byte comes back as reply.status and the rest as reply data, so this answer
  // reads as status 0x00 followed by the IV bytes.
  model_->QueueReply(Packet(PlainFrame(Cat({H("00"), Iv()}))));
  ASSERT_EQ(channel.sendCommand(handle_, &ctx, nullptr, nullptr, &param, &cmd, &reply), VESK_RET_OK);
  EXPECT_EQ(reply.status, 0x00);
  EXPECT_EQ(Bytes(reply.replyBuffer(), reply.replyBuffer() + reply.replyLength()), Iv());

  // The FIDO tunnel once the link is up.
  InstallLink(&channel.cryptParam());
  // Marking the parameters active is not enough by itself: they are also passed to sendCommand
  // below, where the first exchange passed nullptr and went out plain.
  channel.setActiveCryptParam(&channel.cryptParam());
  const Bytes tlv = Pattern(90), answer = Pattern(40);
  ASSERT_EQ(cmd.compose(0x5F, tlv.data(), tlv.size()), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  model_->QueueReply(Packet(SealedFrame(Key(), Iv(), Cat({H("00"), answer}))));
  ASSERT_EQ(channel.sendCommand(handle_, &ctx, channel.activeCryptParam(), nullptr, &param, &cmd, &reply),
            VESK_RET_OK);
  EXPECT_EQ(Bytes(reply.replyBuffer(), reply.replyBuffer() + reply.replyLength()), answer);

  const auto writes = model_->Writes();
  ASSERT_EQ(writes.size(), 2u);
  // Four tag bytes, the channel byte 0xC0 and the length 0x000B, then the frame: eight header
  // bytes that end in the payload length 0x0001, the command byte 0xB1 and two check bytes, 8 + 1
  // + 2 = 11.
  EXPECT_EQ(writes[0], H("4B445242 C0 000B EF01FFFF00000001B1A402"));
  EXPECT_EQ(writes[1], Packet(SealedFrame(Key(), Iv(), Cat({H("5F"), tlv}))));
}

TEST_F(UsbChannel, WbfBadReplyPrefixOverUsb) {
  CONNECT_OR_FAIL(0x1008, 0xFF, DEVIO_TYPE_USBWBF_MOCH_ZR204);
  BaseAPIEx_WBFKey& channel = wbf_;
  ProtocalParam_WBFKey& param = wbfParam_;
  _cosDeviceContext ctx = Ctx();
  CmdSet_SModule cmd, reply;
  ASSERT_EQ(cmd.compose(0xA1, nullptr, 0), VESK_RET_OK);
  // The frame itself is well formed; only the channel byte differs from the 0xC0 this channel
  // expects, so the prefix alone causes the refusal.
  model_->QueueReply(Packet(PlainFrame(H("00")), 0xD0));
  EXPECT_EQ(channel.sendCommand(handle_, &ctx, nullptr, nullptr, &param, &cmd, &reply),
            VESK_RET_RECEIVE_DATA_INVALID);
}

TEST_F(UsbChannel, HidReportsBothWaysUnderTheDeviceLock) {
  CONNECT_OR_FAIL(0x0F23, 3, DEVIO_TYPE_HID_ZR204);
  BaseAPIEx_HIDKey channel;
  ASSERT_EQ(channel.initCommunicateMutex(reinterpret_cast<const uint8_t*>(name_.c_str()), name_.size()),
            VESK_RET_OK);
  // The lock name is derived from the device name, so the test builds it the same way and finds
  // the one reference taken by this channel.
  const std::string lockName = HIDReport_LockName(reinterpret_cast<const uint8_t*>(name_.c_str()), name_.size());
  EXPECT_EQ(CommMutex::getInstance()->refCountOf(lockName.c_str()), 1u);

  ProtocalParam_HIDKey param;
  param.timeoutMs = 1000;
  const Bytes tlv = Pattern(100), answer = Pattern(70);
  CmdSet_SModule cmd, reply;
  ASSERT_EQ(cmd.compose(0x5F, tlv.data(), tlv.size()), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);

  Bytes other = Cat({kKdrb, H("D0 0002 9000")});
  other.resize(64, 0);
  model_->QueueReply(other);  // another channel's report: skipped
  // One status byte and 70 data bytes make a frame of 81 with its ten bytes of overhead, more than
  // a 64-byte report holds, so the channel has to join several reports.
  for (const Bytes& r : KdrbReports(PlainFrame(Cat({H("00"), answer})))) model_->QueueReply(r);
  model_->QueueReply(Bytes(64, 0));  // trailing report
  ASSERT_EQ(channel.sendCommand(handle_, nullptr, nullptr, nullptr, &param, &cmd, &reply), VESK_RET_OK);
  EXPECT_EQ(reply.status, 0x00);
  EXPECT_EQ(Bytes(reply.replyBuffer(), reply.replyBuffer() + reply.replyLength()), answer);
  EXPECT_EQ(model_->Writes(), KdrbReports(PlainFrame(Cat({H("5F"), tlv}))));
  // An empty queue shows that the trailing report was read too; left behind, it would be the first
  // thing the next command reads.
  EXPECT_EQ(model_->PendingReplies(), 0u);
}

TEST_F(UsbChannel, SilentModuleTimesOut) {
  CONNECT_OR_FAIL(0x1008, 0xFF, DEVIO_TYPE_USBWBF_MOCH_ZR204);
  _cosDeviceContext ctx = Ctx();
  // No reply is queued, so the whole wait is spent; 100 ms keeps the test short.
  ctx.timeoutMs = 100;
  CmdSet_SModule cmd, reply;
  ASSERT_EQ(cmd.compose(0xA1, nullptr, 0), VESK_RET_OK);
  EXPECT_EQ(wbf_.sendCommand(handle_, &ctx, nullptr, nullptr, &wbfParam_, &cmd, &reply), VESK_RET_DEV_TIMEOUT);
}

TEST_F(UsbChannel, HidReportTransfersTakeTheRecordsTimeOut) {
  CONNECT_OR_FAIL(0x0F23, 3, DEVIO_TYPE_HID_ZR204);
  BaseAPIEx_HIDKey channel;
  ProtocalParam_HIDKey param;
  // The two time-outs differ so that the trace can tell which one was used: 150 comes from the
  // protocol record, 2000 from the device context.
  param.timeoutMs = 150;
  _cosDeviceContext ctx = Ctx();
  ctx.timeoutMs = 2000;
  CmdSet_UKeyEx cmd, reply;
  cmd.compose(0x00, 0x84, 0x00, 0x00, 8);
  for (const Bytes& r : KdrbReports(H("0102030405060708 9000"))) model_->QueueReply(r);
  model_->QueueReply(Bytes(64, 0));
  // Clears what connecting left in the trace, so that only this command's transfers are compared
  // with 150.
  ud::ClearTrace();
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  ASSERT_EQ(channel.sendCommand(handle_, &ctx, nullptr, nullptr, &param, &cmd, &reply), VESK_RET_OK);
  EXPECT_EQ(reply.statusWord, 0x9000);
  size_t transfers = 0;
  for (const ud::TraceEntry& e : ud::Trace()) {
    // The trace may hold other calls as well, and only those named as transfers are held to the
    // time-out.
    if (e.call.find("transfer") == std::string::npos) continue;
    ++transfers;
    EXPECT_EQ(e.timeoutMs, 150u) << e.call;
  }
  // Without a minimum count the loop above would also pass on a trace with no transfers in it.
  EXPECT_GE(transfers, 3u);  // one write, the reply report, the trailing report

  // A module that stays silent: the report read ends at the record's time-out.
  EXPECT_EQ(channel.sendCommand(handle_, &ctx, nullptr, nullptr, &param, &cmd, &reply), VESK_RET_DEV_TIMEOUT);
}

}  // namespace
