/*
 * Exercises the layer that wraps a command into a WBF packet, hands it to the transport and
 * unwraps the answer, with a fake transport in place of USB. A test queues the raw reply first and
 * then sends, because write and read happen in one call; afterwards it compares the bytes the fake
 * recorded with the expected packet. The type of the command object chooses the body: a framed
 * module command, an APDU or a raw stream. Of the types sent here, only the pure stream goes
 * without the seven-byte prefix of tag, channel byte and big-endian length.
 */
#include <gtest/gtest.h>

#include "COSAPI/protocol/CmdSet_SModule.h"
#include "COSAPI/protocol/CmdSet_UKey.h"
#include "COSAPI/protocol/WBFKey.h"
#include "ProtocolTestUtil.h"

namespace {

using namespace prototest;
using vesktest::FakeTransport;

constexpr int32_t kWbfType = 203;

class WbfChannel : public ::testing::Test {
 protected:
  WbfChannel() : dev(kWbfType) {}
  FakeTransport& fake() { return dev.fake(); }
  static Bytes ReplyData(const CmdSet& r) { return Bytes(r.replyBuffer(), r.replyBuffer() + r.replyLength()); }

  // Composes and sends one module command with no device context. Without a crypt argument the
  // request goes out plain, even when the channel holds link parameters.
  VeskRet SendModule(uint8_t command, const Bytes& data, CmdSet_SModule* reply, const CmdCryptParam* crypt = nullptr) {
    CmdSet_SModule cmd;
    EXPECT_EQ(cmd.compose(command, data.empty() ? nullptr : data.data(), data.size()), VESK_RET_OK);
    return channel.sendCommand(dev.handle(), nullptr, crypt, nullptr, &param, &cmd, reply);
  }

  FakeDevice dev;
  BaseAPIEx_WBFKey channel;
  ProtocalParam_WBFKey param;
};

TEST_F(WbfChannel, PlainModuleCommandExactPacket) {
  fake().QueueReply(Packet(PlainFrame(H("00 1122"))));
  CmdSet_SModule reply;
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  ASSERT_EQ(SendModule(0xB1, {}, &reply), VESK_RET_OK);
  ASSERT_EQ(fake().sent().size(), 1u);
  EXPECT_EQ(fake().sent()[0].bytes, H("4B445242 C0 000B EF01FFFF00000001B1A402"));
  EXPECT_EQ(fake().sent()[0].mode, 0);  // write then read in one call
  EXPECT_EQ(reply.status, 0x00);
  EXPECT_EQ(ReplyData(reply), H("1122"));
}

TEST_F(WbfChannel, FidoTunnelPlainAndEncrypted) {
  const Bytes tlv = H("3434 0A00 0102030405060708090A");
  const Bytes answer = H("3434 0400 00000000");
  CmdSet_SModule reply;
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);

  fake().QueueReply(Packet(PlainFrame(Cat({H("00"), answer}))));
  ASSERT_EQ(SendModule(0x5F, tlv, &reply), VESK_RET_OK);
  EXPECT_EQ(fake().sent().back().bytes, Packet(PlainFrame(Cat({H("5F"), tlv}))));
  EXPECT_EQ(ReplyData(reply), answer);

  InstallLink(&channel.cryptParam());
  // The link is installed only after the plain round, so the same command and answer pass through
  // both forms and must give the same reply data.
  channel.setActiveCryptParam(&channel.cryptParam());
  fake().QueueReply(Packet(SealedFrame(Key(), Iv(), Cat({H("00"), answer}))));
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  ASSERT_EQ(SendModule(0x5F, tlv, &reply, channel.activeCryptParam()), VESK_RET_OK);
  const Bytes sealed = SealedFrame(Key(), Iv(), Cat({H("5F"), tlv}));
  EXPECT_EQ(fake().sent().back().bytes, Packet(sealed));
  // Seven prefix bytes plus index 5 in the frame; a plain frame has 0x00 there.
  EXPECT_EQ(fake().sent().back().bytes[12], 0x01);  // the frame's flag at packet offset 12
  EXPECT_EQ(ReplyData(reply), answer);

  // The encrypted reply read without link parameters.
  fake().QueueReply(Packet(SealedFrame(Key(), Iv(), H("00"))));
  // The flag in the reply calls for decryption, and this call passed no parameters. The channel
  // does not fall back on the active ones it holds, and the result is the bad-argument code, not
  // the one for a malformed reply.
  EXPECT_EQ(SendModule(0x5F, tlv, &reply), VESK_RET_ARGUMENTBAD);
}

TEST_F(WbfChannel, MalformedModuleRepliesAreRefused) {
  const Bytes good = PlainFrame(H("00 0102"));
  Bytes innerLong = good;
  // Index 7 is the low byte of the payload length, which is 3 in the 13-byte good frame. A value
  // of 9 would need 19 bytes and the 2 below only 12, so the length has to match the envelope
  // exactly.
  innerLong[7] = 9;  // inner length past the envelope
  Bytes innerShort = good;
  innerShort[7] = 2;  // inner length short of the envelope
  Bytes badCrc = good;
  // Flipping every bit guarantees that the last check byte is wrong, whatever its value was.
  badCrc.back() ^= 0xFF;
  // The six-byte row is one short of the prefix. The row with body length 10 has a header and
  // check bytes but no payload, so there is no status byte to read.
  const struct {
    const char* what;
    Bytes packet;
  } rows[] = {
      {"channel D0", Packet(good, 0xD0)},
      {"other tag", Cat({H("4B445243 C0"), Be16(good.size()), good})},
      {"six bytes", H("4B445242 C0 00")},
      {"body length 10", Packet(H("EF01FFFF0000 0000 0000"))},
      {"body past the end", Cat({H("4B445242 C0"), Be16(good.size() + 1), good})},
      {"inner length past the envelope", Packet(innerLong)},
      {"inner length short of the envelope", Packet(innerShort)},
      {"bad CRC", Packet(badCrc)},
      {"decrypts to nothing", Packet(FrameRef(Sm4CbcRef(Key(), Iv(), {}, true), true))},
  };
  // The last row needs the key: without parameters an encrypted reply gives VESK_RET_ARGUMENTBAD,
  // and the empty plaintext would never be reached.
  InstallLink(&channel.cryptParam());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fake().QueueReply(row.packet);
    CmdSet_SModule reply;
    ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
    // A marker value: it must survive the call, which shows that a refused packet does not touch
    // the reply's status.
    reply.status = 0x77;
    EXPECT_EQ(SendModule(0xB1, {}, &reply, &channel.cryptParam()), VESK_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(reply.status, 0x77);
  }
}

TEST_F(WbfChannel, TrailingBytesAfterThePacketAreIgnored) {
  // The length field marks the end of the packet. The payload of 2 makes a frame of 12 and a
  // packet of 19 bytes, and the 20 zeros behind it must not reach the data or the check bytes.
  fake().QueueReply(Cat({Packet(PlainFrame(H("E1 AB"))), Bytes(20, 0)}));
  CmdSet_SModule reply;
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  ASSERT_EQ(SendModule(0xA1, {}, &reply), VESK_RET_OK);
  EXPECT_EQ(reply.status, 0xE1);
  EXPECT_EQ(ReplyData(reply), H("AB"));
}

TEST_F(WbfChannel, ApduExchange) {
  CmdSet_UKeyEx cmd, reply;
  const Bytes d = H("0102");
  cmd.compose(0x80, 0x5F, 0x00, 0x00, d.data(), d.size(), 0x100);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  fake().QueueReply(Packet(H("9000")));
  ASSERT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd, &reply), VESK_RET_OK);
  // Extended-length form: the four header bytes, a 00 marker, the data length 0002, the data, and
  // the expected length 0100.
  EXPECT_EQ(fake().sent().back().bytes, Packet(H("805F0000 00 0002 0102 0100")));
  EXPECT_EQ(reply.statusWord, 0x9000);
  // The last two bytes become the status word and are taken off the data, so a bare 9000 leaves
  // none.
  EXPECT_EQ(reply.replyLength(), 0u);

  fake().QueueReply(Packet(H("AABB 6A82")));
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  ASSERT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd, &reply), VESK_RET_OK);
  // The send still returned VESK_RET_OK: the channel reports only on the exchange, and a caller
  // has to look at the status word itself.
  EXPECT_EQ(reply.statusWord, 0x6A82);
  EXPECT_EQ(ReplyData(reply), H("AABB"));

  // One byte cannot hold a status word, and the empty body below fails for the same reason.
  fake().QueueReply(Packet(H("90")));
  EXPECT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd, &reply),
            VESK_RET_RECEIVE_DATA_INVALID);
  fake().QueueReply(Cat({H("4B445242 C0 0000")}));
  EXPECT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd, &reply),
            VESK_RET_RECEIVE_DATA_INVALID);
}

TEST_F(WbfChannel, StreamsAndBinFrames) {
  CmdSet_BinStream cmd, reply;
  const Bytes raw = H("01020304");
  cmd.compose(raw.data(), raw.size());
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  fake().QueueReply(Packet(H("A1A2")));
  ASSERT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd, &reply), VESK_RET_OK);
  EXPECT_EQ(fake().sent().back().bytes, Packet(raw));
  EXPECT_EQ(ReplyData(reply), H("A1A2"));

  CmdSet_PureBinStream pure, pureReply;
  pure.compose(raw.data(), raw.size());
  ASSERT_EQ(pureReply.resetInData(), VESK_RET_OK);
  fake().QueueReply(H("DEADBEEF"));
  // The protocol record may be null here because no prefix is built or read; a module command
  // without one is refused with VESK_RET_ARGUMENTBAD.
  ASSERT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, nullptr, &pure, &pureReply), VESK_RET_OK);
  EXPECT_EQ(fake().sent().back().bytes, raw);
  EXPECT_EQ(ReplyData(pureReply), H("DEADBEEF"));

  // Comparing the count before and after shows that the missing data is noticed before anything is
  // written.
  const size_t before = fake().sent().size();
  CmdSet_PureBinStream nothing;  // no data pointer
  EXPECT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &nothing, &pureReply),
            VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(fake().sent().size(), before);

  CmdSet_SModuleBin bin, binReply;
  // The caller supplies the frame up to the payload and the channel appends the two check bytes,
  // here A402. The reply is treated likewise: header and status stay in the data, and only the
  // check bytes are removed.
  const Bytes body = H("EF01FFFF00000001 B1");
  bin.compose(body.data(), body.size());
  ASSERT_EQ(binReply.resetInData(), VESK_RET_OK);
  const Bytes frame = PlainFrame(H("00 55"));
  fake().QueueReply(Packet(frame));
  ASSERT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &bin, &binReply), VESK_RET_OK);
  EXPECT_EQ(fake().sent().back().bytes, H("4B445242 C0 000B EF01FFFF00000001B1A402"));
  EXPECT_EQ(ReplyData(binReply), Bytes(frame.begin(), frame.end() - 2));
  // A reply this short gives the bad-argument code on this path, where an APDU or framed module
  // command gives VESK_RET_RECEIVE_DATA_INVALID.
  fake().QueueReply(H("4B445242 C0 000B EF01FFFF0000"));  // under prefix + 13
  EXPECT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &bin, &binReply),
            VESK_RET_ARGUMENTBAD);
}

TEST_F(WbfChannel, OversizedBodyIsRefused) {
  // One byte more than the 16-bit length field can express, so the command must fail before it
  // reaches the transport.
  const Bytes big(65536, 0x01);
  CmdSet_BinStream cmd, reply;
  cmd.compose(big.data(), big.size());
  EXPECT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd, &reply),
            VESK_RET_DATA_LEN_ERROR);
  EXPECT_TRUE(fake().sent().empty());
  // The largest module frame that fits the packet's 16-bit length: payload 65525.
  const Bytes data(65524, 0x02);
  CmdSet_SModule m;
  m.compose(0x10, data.data(), data.size());
  uint64_t n = 0;
  // With a null output buffer the codec only reports the size. The command byte and 65524 data
  // bytes make 65525, the frame's ten bytes bring that to 65535, and the prefix adds seven; one
  // more data byte no longer fits.
  EXPECT_EQ(channel.codec()->wrapCmd(nullptr, &param, &m, nullptr, &n), VESK_RET_OK);
  EXPECT_EQ(n, 7u + 65535u);
  const Bytes more(65525, 0x02);
  m.compose(0x10, more.data(), more.size());
  EXPECT_EQ(channel.codec()->wrapCmd(nullptr, &param, &m, nullptr, &n), VESK_RET_DATA_LEN_ERROR);
}

TEST_F(WbfChannel, ArgumentsAndUnsupported) {
  CmdSet_SModule cmd, reply;
  cmd.compose(0xB1, nullptr, 0);
  EXPECT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, nullptr, &cmd, &reply),
            VESK_RET_ARGUMENTBAD);
  CmdSet_Reader reader;
  EXPECT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &reader, &reply),
            VESK_RET_CMDSET_UNSUPPORTED);
  EXPECT_EQ(channel.sendOutput(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(channel.sendInput(dev.handle(), nullptr, nullptr, nullptr, &param, &reply), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(channel.initCommunicateMutex(reinterpret_cast<const uint8_t*>("a&b&c"), 5), VESK_RET_OK);
  // A transport error must come back as the matching VeskRet, not as the transport's own code.
  fake().QueueError(DEV_RET_TIMEOUT);
  EXPECT_EQ(SendModule(0xB1, {}, &reply), VESK_RET_DEV_TIMEOUT);
}

TEST_F(WbfChannel, ContextPassedUnchanged) {
  _cosDeviceContext ctx{};
  ctx.timeoutFlag = 1;
  ctx.timeoutMs = 2000;
  fake().QueueReply(Packet(PlainFrame(H("00"))));
  CmdSet_SModule cmd, reply;
  cmd.compose(0xB1, nullptr, 0);
  ASSERT_EQ(channel.sendCommand(dev.handle(), &ctx, nullptr, nullptr, &param, &cmd, &reply), VESK_RET_OK);
  EXPECT_EQ(fake().sent().back().timeoutMs, 2000u);
  EXPECT_EQ(fake().sent().back().mode, 0);
}

TEST(WbfDelay, ConstructorForms) {
  EXPECT_EQ(BaseAPIEx_WBFKey().delayMs(), 0u);
  EXPECT_EQ(BaseAPIEx_WBFKey(50).delayMs(), 50u);
}

}  // namespace
