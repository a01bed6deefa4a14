// The Bluetooth, ZAvoz and ZAvoz block-disk channels against peers of the
// tests' own behind user rows of the device I/O registry.
#include <gtest/gtest.h>

#include "COSAPI/protocol/Bluetooth.h"
#include "COSAPI/protocol/CmdSet_SModule.h"
#include "COSAPI/protocol/CmdSet_UKey.h"
#include "COSAPI/protocol/ZAvoz.h"
#include "ChannelVectors.h"
#include "support/cardpeer/BlockDiskPeer.h"
#include "support/cardpeer/CardPeer.h"

namespace {

using namespace chanvec;
using cardpeer::BluetoothPeer;
using cardpeer::CardPeer;
using prototest::Cat;
using prototest::FakeDevice;
using prototest::Pattern;

// Drives three channels of the library end to end with in-process peers and checks both
// directions: the bytes that reach the peer and the reply object the caller gets back. A test sets
// the peer's answer or fault, composes a command set, prepares the reply with resetInData, sends,
// then compares. In the two fixtures the peer sits on the fake transport of the same device whose
// handle goes to the channel. The block-disk test has a peer of its own and looks at the request
// context instead of at bytes.
constexpr int32_t kBluetoothType = 39;
constexpr int32_t kZAvozType = 232;
constexpr int32_t kBlockDiskType = 233;

// Copies exactly replyLength bytes, so leftovers further back in the reply buffer cannot affect a
// comparison.
Bytes Data(CmdSet& s) { return Bytes(s.replyBuffer(), s.replyBuffer() + s.replyLength()); }

class Bluetooth : public ::testing::Test {
 protected:
  // The peer is built on dev.fake(), so dev has to stay declared before peer: members are
  // initialised in declaration order, not in the order of this list.
  Bluetooth() : dev(kBluetoothType), peer(dev.fake(), prototest::Key(), prototest::Iv()) {}

  // Composes one module command, prepares the reply and sends both. Empty data goes to compose as
  // a null pointer with length 0. EXPECT is used because ASSERT cannot stand in a function that
  // returns a value; the result of the send is left for the caller to judge.
  VeskRet Module(uint8_t command, const Bytes& data, CmdSet_SModule* reply, const CmdCryptParam* crypt = nullptr) {
    CmdSet_SModule cmd;
    EXPECT_EQ(cmd.compose(command, data.empty() ? nullptr : data.data(), data.size()), VESK_RET_OK);
    EXPECT_EQ(reply->resetInData(), VESK_RET_OK);
    return channel.sendCommand(dev.handle(), nullptr, crypt, nullptr, &param, &cmd, reply);
  }

  FakeDevice dev;
  BluetoothPeer peer;
  BaseAPIEx_Bluetooth channel;
  ProtocalParam_Bluetooth param;
};

TEST_F(Bluetooth, RawStreamComesBackUnchanged) {
  // The answer holds 00 and FF bytes, so a reply path that stopped at a zero byte would be
  // noticed.
  peer.streamAnswer = H("1B40 0A 0D 00 FF");
  CmdSet_BinStream cmd, reply;
  const Bytes raw = H("1B 21 08 48656C6C6F");
  ASSERT_EQ(cmd.compose(raw.data(), raw.size()), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  ASSERT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd, &reply), VESK_RET_OK);
  EXPECT_EQ(Data(reply), peer.streamAnswer);
  ASSERT_EQ(dev.fake().sent().size(), 1u);
  EXPECT_EQ(dev.fake().sent()[0].bytes, raw);
  // Input without a command before it is refused on this channel, even with a valid stream reply
  // object.
  EXPECT_EQ(channel.sendInput(dev.handle(), nullptr, nullptr, nullptr, &param, &reply), VESK_RET_NOT_SUPPORTED);
}

// Sends the same command twice, first without a key and then under the link key, and expects the
// peer to recover the same body both times. Only the second must arrive sealed.
TEST_F(Bluetooth, ModuleFramesPlainAndSealed) {
  peer.replyData = H("0102");
  CmdSet_SModule reply;
  ASSERT_EQ(Module(0x50, H("616263"), &reply), VESK_RET_OK);
  EXPECT_EQ(reply.status, 0x00);
  EXPECT_EQ(Data(reply), H("0102"));
  EXPECT_EQ(dev.fake().sent()[0].bytes, cardpeer::ModuleFrame(kPrinterConfigBody, false));
  ASSERT_TRUE(peer.commands()[0].crcOk);

  // Installing the key in the embedded record is not the whole set-up: the record is also made the
  // active one, and the second send passes it explicitly. The first send passed none and went out
  // plain.
  prototest::InstallLink(&channel.cryptParam());
  channel.setActiveCryptParam(&channel.cryptParam());
  // A module status other than 00 is a result, not a channel error: the send still returns
  // VESK_RET_OK and the caller reads 01 from reply.status.
  peer.status = 0x01;
  ASSERT_EQ(Module(0x50, H("616263"), &reply, channel.activeCryptParam()), VESK_RET_OK);
  EXPECT_EQ(reply.status, 0x01);
  ASSERT_EQ(peer.commands().size(), 2u);
  EXPECT_TRUE(peer.commands()[1].sealed);
  EXPECT_TRUE(peer.commands()[1].crcOk);
  EXPECT_EQ(peer.commands()[1].body, kPrinterConfigBody);
}

TEST_F(Bluetooth, ReadyFramesGetTheirCrc) {
  // A frame that is complete but for its CRC: EF01FFFF00, flag 00, length 0001, payload B1. The
  // channel must add the CRC without framing it a second time, so the wire equals ModuleFrame of
  // B1 alone.
  const Bytes body = H("EF01FFFF00 00 0001 B1");
  CmdSet_SModuleBin cmd, reply;
  ASSERT_EQ(cmd.compose(body.data(), body.size()), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  ASSERT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd, &reply), VESK_RET_OK);
  EXPECT_EQ(dev.fake().sent()[0].bytes, cardpeer::ModuleFrame(H("B1"), false));
  // The reply keeps header, flag and length, with the single byte 00 as payload, but the CRC is no
  // longer part of the data.
  EXPECT_EQ(Data(reply), H("EF01FFFF00 00 0001 00"));
}

TEST_F(Bluetooth, BrokenModuleRepliesAreReadOnlyWithinWhatArrived) {
  // The number in a fault is how many bytes of the reply arrive; SIZE_MAX leaves it whole. Header,
  // flag and length take 5 + 1 + 2 = 8 bytes, so 5 stops before the flag, while 11 leaves 3
  // payload bytes although the length field promises more.
  const struct {
    const char* what;
    cardpeer::BluetoothMisbehaviour fault;
  } cases[] = {
      {"silent", {true, false, SIZE_MAX, false}},
      {"bad CRC", {false, true, SIZE_MAX, false}},
      {"cut in the header", {false, false, 5, false}},
      {"cut in the payload", {false, false, 11, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    peer.misbehave = c.fault;
    // Twenty data bytes make the full reply much longer than either cut, so both cuts really
    // shorten it.
    peer.replyData = Pattern(20);
    CmdSet_SModule reply;
    EXPECT_EQ(Module(0x50, H("61"), &reply), VESK_RET_RECEIVE_DATA_INVALID);
  }
}

// The class of the command set decides whether the channel accepts it: an APDU is unsupported
// here, and a null command is a bad argument. Both must be refused before anything is written,
// which the empty sent list proves.
TEST_F(Bluetooth, DispatchByName) {
  CmdSet_UKey apdu, reply;
  ASSERT_EQ(apdu.compose(0x00, 0x84, 0x00, 0x00, 8), VESK_RET_OK);
  EXPECT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &apdu, &reply),
            VESK_RET_CMDSET_UNSUPPORTED);
  EXPECT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, nullptr, &reply),
            VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(dev.fake().sent().empty());
}

class ZAvoz : public ::testing::Test {
 protected:
  ZAvoz() : dev(kZAvozType), card(dev.fake()) {}
  FakeDevice dev;
  CardPeer card;
  BaseAPIEx_ZAvoz channel;
  ProtocalParam_ZAvoz param;
};

TEST_F(ZAvoz, ExtendedApdusAndStreams) {
  // 300 bytes do not fit a one-byte Lc, so the extended form is needed: 00, then 012C for 300, the
  // data, and 0200 for the Le of 0x200.
  const Bytes data = Pattern(300);
  card.data = Pattern(40);
  CmdSet_UKeyEx cmd, reply;
  ASSERT_EQ(cmd.compose(0x80, 0xE0, 0x01, 0x02, data.data(), data.size(), 0x200), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  ASSERT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd, &reply), VESK_RET_OK);
  EXPECT_EQ(card.commands()[0], Cat({H("80E00102 00 012C"), data, H("0200")}));
  EXPECT_EQ(reply.statusWord, 0x9000);
  EXPECT_EQ(Data(reply), card.data);

  // 90 00 alone: an empty data part.
  card.data.clear();
  // The reply is used again without resetInData, so the status word and the length of the first
  // answer (40 bytes) must both be replaced.
  ASSERT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd, &reply), VESK_RET_OK);
  EXPECT_EQ(reply.statusWord, 0x9000);
  EXPECT_EQ(reply.replyLength(), 0u);

  // A session key in the embedded record is never applied.
  prototest::InstallLink(&channel.cryptParam());
  CmdSet_BinStream stream, streamReply;
  const Bytes raw = H("00A40000");
  ASSERT_EQ(stream.compose(raw.data(), raw.size()), VESK_RET_OK);
  ASSERT_EQ(streamReply.resetInData(), VESK_RET_OK);
  card.data = H("AB");
  // The key record is handed over explicitly here, and the card must still see the raw bytes. The
  // stream reply also keeps 90 00 as data, where the APDU reply above had it split off.
  ASSERT_EQ(channel.sendCommand(dev.handle(), nullptr, &channel.cryptParam(), nullptr, &param, &stream,
                                &streamReply),
            VESK_RET_OK);
  EXPECT_EQ(card.commands().back(), raw);
  EXPECT_EQ(Data(streamReply), H("AB 9000"));
}

TEST_F(ZAvoz, ShortAndMissingAnswers) {
  CmdSet_UKeyEx cmd, reply;
  ASSERT_EQ(cmd.compose(0x00, 0x84, 0x00, 0x00, 8), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  // One byte cannot hold the two-byte status word, so it is rejected just like no answer at all.
  card.misbehave.oneByte = true;
  EXPECT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd, &reply),
            VESK_RET_RECEIVE_DATA_INVALID);
  card.misbehave.oneByte = false;
  card.misbehave.silent = true;
  EXPECT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd, &reply),
            VESK_RET_RECEIVE_DATA_INVALID);
  CmdSet_UKey shortApdu;
  ASSERT_EQ(shortApdu.compose(0x00, 0x84, 0x00, 0x00, 8), VESK_RET_OK);
  // The short APDU class is refused even though its extended counterpart with the same header is
  // accepted above; the two are not interchangeable on this channel.
  EXPECT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &shortApdu, &reply),
            VESK_RET_CMDSET_UNSUPPORTED);
}

// Checks that a block-disk request is carried by the device context, with no command or reply
// object. The first send passes no context and the second a filled one, so the recorded calls show
// what the channel supplies itself and what it hands through.
TEST(ZAvozCryptStore, RequestTravelsInTheContextAlone) {
  cardpeer::BlockDiskPeer disk(kBlockDiskType);
  ASSERT_NE(disk.handle(), nullptr);
  BaseAPIEx_ZAvozCryptStore channel;
  ProtocalParam_ZAvozCryptStore param;

  ASSERT_EQ(channel.sendCommand(disk.handle(), nullptr, nullptr, nullptr, &param, nullptr, nullptr), VESK_RET_OK);
  // Just the address of this variable matters: the peer must receive the same pointer in
  // requestParams. Its value is not checked.
  int record = 7;
  _cosDeviceContext ctx{};
  ctx.requestKind = ZAVOZ_REQUEST_READ_BLOCKS;
  ctx.requestParams = &record;
  ctx.timeoutFlag = 1;
  ctx.timeoutMs = 500;
  ASSERT_EQ(channel.sendCommand(disk.handle(), &ctx, nullptr, nullptr, &param, nullptr, nullptr), VESK_RET_OK);

  ASSERT_EQ(disk.calls().size(), 2u);
  const auto& first = disk.calls()[0];
  // With a null context from the caller the device still gets one, with request kind, transfer
  // mode and parameters zero.
  EXPECT_TRUE(first.hadContext);
  EXPECT_EQ(first.ctx.requestKind, 0);
  EXPECT_EQ(first.ctx.transferMode, 0);
  EXPECT_EQ(first.ctx.requestParams, nullptr);
  const auto& second = disk.calls()[1];
  EXPECT_EQ(second.ctx.requestKind, ZAVOZ_REQUEST_READ_BLOCKS);
  EXPECT_EQ(second.ctx.requestParams, &record);
  EXPECT_EQ(second.ctx.timeoutMs, 500u);
  EXPECT_FALSE(second.hadOut);
  EXPECT_FALSE(second.hadIn);

  // A device error must come back as a failure; the exact code is left open.
  disk.result = DEV_RET_TIMEOUT;
  EXPECT_NE(channel.sendCommand(disk.handle(), &ctx, nullptr, nullptr, &param, nullptr, nullptr), VESK_RET_OK);

  CmdProtocal_ZAvozCryptStore codec;
  CmdSet_BinStream any;
  uint64_t n = 0;
  // The codec has nothing to encode, so a command set is refused as unsupported, while a null one
  // is a bad argument.
  EXPECT_EQ(codec.wrapCmd(nullptr, &param, &any, nullptr, &n), VESK_RET_CMDSET_UNSUPPORTED);
  EXPECT_EQ(codec.wrapCmd(nullptr, &param, nullptr, nullptr, &n), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(codec.unwrapCmd(nullptr, &param, nullptr, 0, &any), VESK_RET_CMDSET_UNSUPPORTED);
  EXPECT_EQ(channel.sendOutput(disk.handle(), nullptr, nullptr, nullptr, &param, &any), VESK_RET_NOT_SUPPORTED);
}

}  // namespace
