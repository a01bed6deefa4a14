// The HID e-wallet channel over the HID transport on the USB double, with a
// scripted HID device: reports, envelope, channel switching, lock.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "COSAPI/DeviceIo/CommMutex.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/protocol/CmdSet_UKey.h"
#include "COSAPI/protocol/HIDEWallet.h"
#include "ChannelVectors.h"
#include "support/ConnectFirst.h"
#include "support/usbdouble/UsbDouble.h"

namespace ud = usbdouble;
using namespace chanvec;
using prototest::Cat;
using prototest::kKdrb;
using prototest::Pattern;
using prototest::ReportsRef;

namespace {

// Reports of one message on the given channel byte, as the device sends
// and expects them.
std::vector<Bytes> Reports(const Bytes& msg, uint8_t channel) { return ReportsRef(kKdrb, channel, msg, 64, 57, 59); }

// Takes `a` by value, so the caller's list stays as it was. Joins the reports of two attempts into
// the one list that Writes() returns.
std::vector<Bytes> Cat2(std::vector<Bytes> a, const std::vector<Bytes>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each test gets a new fixture, so channel_ starts on its default plain channel byte 0xD0 and
// without a session.
class WalletUsb : public ::testing::Test {
 protected:
  // The device has to be plugged in before ConnectFirst looks for one. ConnectFirst also fills
  // name_, from which the lock test derives the lock's name. The 300 ms time-out bounds how long
  // the silent-device test waits.
  void SetUp() override {
    ud::ResetAll();
    ud::DeviceSpec spec;
    spec.productId = 0x0F23;
    spec.interfaceClass = 3;
    model_ = std::make_shared<ud::ScriptedModel>();
    ud::PlugDevice(spec, model_);
    handle_ = vesktest::ConnectFirst(DEVIO_TYPE_HID_ZR204, &name_);
    ASSERT_NE(handle_, nullptr);
    param_.timeoutMs = 300;
  }
  // gtest runs this even when an assertion in SetUp failed, so handle_ may still be null. The
  // disconnect comes first, while the double still holds the device.
  void TearDown() override {
    if (handle_ != nullptr) DeviceIo_DisConnect_Ex(handle_, nullptr);
    ud::ResetAll();
  }

  // Later calls to Send pick the session up through activeCryptParam(), which points into channel_
  // itself. A failing ASSERT here leaves only this helper; the calling test runs on.
  void StartSession() {
    ASSERT_EQ(channel_.cryptParam().setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_CBC, WalletKey().data(),
                                               WalletKey().size(), WalletIv().data(), WalletIv().size()),
              VESK_RET_OK);
    channel_.cryptParam().channelByte = kWalletSessionChannel;
    channel_.setActiveCryptParam(&channel_.cryptParam());
  }

  // The trailing all-zero report is read by the channel as well: PlainApduOnTheWalletChannelByte
  // queues it after the answer and still expects no pending replies at the end.
  void Queue(const std::vector<Bytes>& reports, bool trailing = true) {
    for (const Bytes& r : reports) model_->QueueReply(r);
    if (trailing) model_->QueueReply(Bytes(64, 0));
  }

  // A first report refusing the channel.
  static Bytes Refusal() {
    // Four tag bytes, the channel byte BF, the length 0002 and the status word 6D00, padded to a
    // whole report. This header of 4 + 1 + 2 = 7 bytes is why a first report of 64 bytes carries
    // 57 bytes of message.
    Bytes r = Cat({kKdrb, H("BF 0002 6D00")});
    r.resize(64, 0);
    return r;
  }

  // Passes whatever crypt parameters are active, so the same call sends plainly before
  // StartSession and sealed after it.
  VeskRet Send(const CmdSet* cmd, CmdSet* reply) {
    return channel_.sendCommand(handle_, nullptr, channel_.activeCryptParam(), nullptr, &param_, cmd, reply);
  }

  // For an APDU reply the buffer holds the data without the status word, which is found in
  // statusWord. A raw stream reply is returned whole.
  static Bytes Data(CmdSet& s) { return Bytes(s.replyBuffer(), s.replyBuffer() + s.replyLength()); }

  BaseAPIEx_HIDEWallet channel_;
  ProtocalParam_HIDEWallet param_;
  std::shared_ptr<ud::ScriptedModel> model_;
  DeviceIo_Handle* handle_ = nullptr;
  std::string name_;
};

TEST_F(WalletUsb, PlainApduOnTheWalletChannelByte) {
  CmdSet_UKey cmd, reply;
  ASSERT_EQ(cmd.compose(0x00, 0x84, 0x00, 0x00, 8), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  // Replies are not filtered by channel: any channel byte is taken.
  Queue(Reports(kChallengeReply, 0x00));
  ASSERT_EQ(Send(&cmd, &reply), VESK_RET_OK);
  EXPECT_EQ(reply.statusWord, 0x9000);
  EXPECT_EQ(Data(reply), H("1122334455667788"));
  // The request left on 0xD0 although the answer came on 0x00, so the two directions are checked
  // apart.
  EXPECT_EQ(model_->Writes(), Reports(kGetChallenge, 0xD0));
  EXPECT_EQ(model_->PendingReplies(), 0u);
}

// The APDU has 4 header bytes, 3 of extended length (0x0096 = 150), 150 of data and 2 of Le, 159
// in all. Sealed it is at least 160 bytes, more than the 57 + 59 = 116 that two reports hold, so a
// third is needed. The answer of 102 bytes also spans reports.
TEST_F(WalletUsb, SessionEnvelopesBothWaysAcrossReports) {
  StartSession();
  const Bytes data = Pattern(150), answer = Pattern(100);
  CmdSet_UKeyEx cmd, reply;
  ASSERT_EQ(cmd.compose(0x80, 0x30, 0x00, 0x00, data.data(), data.size(), 0), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  Queue(Reports(WalletSealed(Cat({answer, H("9000")})), kWalletSessionChannel));
  ASSERT_EQ(Send(&cmd, &reply), VESK_RET_OK);
  EXPECT_EQ(reply.statusWord, 0x9000);
  EXPECT_EQ(Data(reply), answer);
  const Bytes apdu = Cat({H("80300000 00 0096"), data, H("0000")});
  EXPECT_EQ(model_->Writes(), Reports(WalletSealed(apdu), kWalletSessionChannel));

  // A raw stream in the same session.
  CmdSet_BinStream stream, streamReply;
  const Bytes bytes = Pattern(14);
  ASSERT_EQ(stream.compose(bytes.data(), bytes.size()), VESK_RET_OK);
  ASSERT_EQ(streamReply.resetInData(), VESK_RET_OK);
  Queue(Reports(WalletSealed(H("C0FFEE")), kWalletSessionChannel));
  ASSERT_EQ(Send(&stream, &streamReply), VESK_RET_OK);
  EXPECT_EQ(Data(streamReply), H("C0FFEE"));
  // Writes() still lists the reports of the first command, so only the last one is compared. That
  // is enough because 14 bytes seal to a single 16-byte block, which fits one report.
  EXPECT_EQ(model_->Writes().back(), Reports(WalletSealed(bytes), kWalletSessionChannel).back());
  EXPECT_EQ(WalletSealed(bytes).size(), 16u);
}

// A refusal makes the channel flip its plain byte between 0xD0 and 0xC0 and send the same command
// once more. The new byte is kept for later commands.
TEST_F(WalletUsb, RefusedPlainChannelIsSwitchedOnce) {
  CmdSet_UKey cmd, reply;
  ASSERT_EQ(cmd.compose(0x00, 0x84, 0x00, 0x00, 8), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  model_->QueueReply(Refusal());
  Queue(Reports(kChallengeReply, 0xC0));
  ASSERT_EQ(Send(&cmd, &reply), VESK_RET_OK);
  EXPECT_EQ(channel_.plainChannelByte(), 0xC0);
  EXPECT_EQ(model_->Writes(), Cat2(Reports(kGetChallenge, 0xD0), Reports(kGetChallenge, 0xC0)));

  // Refused twice: the second answer stands, the channel has moved on.
  model_->QueueReply(Refusal());
  // Starting from 0xC0, the first refusal flips the byte to 0xD0 and the second ends the command
  // with an error, without a flip back.
  model_->QueueReply(Refusal());
  EXPECT_EQ(Send(&cmd, &reply), VESK_RET_COMMAND_INVALID);
  EXPECT_EQ(channel_.plainChannelByte(), 0xD0);
  // Entries 0 and 1 belong to the first command, 2 and 3 to this one. Index 4 is the channel byte,
  // right behind the four tag bytes.
  const auto writes = model_->Writes();
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[2][4], 0xC0);
  EXPECT_EQ(writes[3][4], 0xD0);
}

// The refusal arrives unsealed even in a session and must be recognised without decryption. The
// retry repeats the very same report: the sealed bytes are equal and the channel byte is not
// flipped.
TEST_F(WalletUsb, SessionRetryKeepsTheSessionChannelByte) {
  StartSession();
  CmdSet_UKey cmd, reply;
  ASSERT_EQ(cmd.compose(0x00, 0x84, 0x00, 0x00, 8), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  model_->QueueReply(Refusal());
  Queue(Reports(WalletSealed(kChallengeReply), kWalletSessionChannel));
  ASSERT_EQ(Send(&cmd, &reply), VESK_RET_OK);
  const auto writes = model_->Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], writes[1]);
  EXPECT_EQ(writes[1][4], kWalletSessionChannel);
}

TEST_F(WalletUsb, SilentAndGarbageDevices) {
  CmdSet_UKey cmd, reply;
  ASSERT_EQ(cmd.compose(0x00, 0x84, 0x00, 0x00, 8), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);

  // Silent: the read ends at the parameters' time-out.
  EXPECT_NE(Send(&cmd, &reply), VESK_RET_OK);
  EXPECT_EQ(ud::GuardTrips(), 0u);

  // A report without the tag.
  Bytes junk = H("00112233 D0 0002 9000");
  // Apart from its first four bytes this is a well-formed plain answer with status 9000, so the
  // missing tag alone causes the refusal.
  junk.resize(64, 0);
  model_->QueueReply(junk);
  EXPECT_EQ(Send(&cmd, &reply), VESK_RET_NOT_SUPPORTED);

  // A sealed reply that does not open under the session key.
  StartSession();
  Bytes bad = WalletSealed(kChallengeReply);
  bad[0] ^= 0xFF;  // the whole first block decrypts to noise
  Queue(Reports(bad, kWalletSessionChannel));
  EXPECT_EQ(Send(&cmd, &reply), VESK_RET_RECEIVE_DATA_INVALID);
}

// The lock's reference count is 1 once the mutex is set up and 1 again after a command, so a send
// gives back what it takes.
TEST_F(WalletUsb, CommandsRunUnderTheDeviceLock) {
  ASSERT_EQ(channel_.initCommunicateMutex(reinterpret_cast<const uint8_t*>(name_.c_str()), name_.size()),
            VESK_RET_OK);
  const std::string lock = HIDReport_LockName(reinterpret_cast<const uint8_t*>(name_.c_str()), name_.size());
  EXPECT_EQ(CommMutex::getInstance()->refCountOf(lock.c_str()), 1u);
  CmdSet_UKey cmd, reply;
  ASSERT_EQ(cmd.compose(0x00, 0x84, 0x00, 0x00, 8), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  Queue(Reports(kChallengeReply, 0xD0));
  ASSERT_EQ(Send(&cmd, &reply), VESK_RET_OK);
  EXPECT_EQ(CommMutex::getInstance()->refCountOf(lock.c_str()), 1u);
}

}  // namespace
