// The CCID key channel against a T=0 card of the tests' own behind the
// scripted user-row transport: unframed APDUs, 6Cxx and 61xx handling,
// reset, silent and garbage cards.
#include <gtest/gtest.h>

#include "COSAPI/protocol/CCIDKey.h"
#include "COSAPI/protocol/CmdSet_SModule.h"
#include "COSAPI/protocol/CmdSet_UKey.h"
#include "ChannelVectors.h"
#include "support/cardpeer/CardPeer.h"

namespace {

using namespace chanvec;
using cardpeer::CardPeer;
using prototest::Cat;
using prototest::FakeDevice;
using prototest::Pattern;

// Runs the CCID channel against a scripted card that shares the fake transport of the device under
// test. A command is composed and sent once by the test; any further exchange, such as a corrected
// Le or GET RESPONSE, is made by the channel itself and shows up in the card's command list. Tests
// therefore check both the joined reply and the exact commands the card saw. Fault flags on the
// card stay set until cleared, so tests that go through several faults switch each one off first.
constexpr int32_t kCcidType = 13;

class Ccid : public ::testing::Test {
 protected:
  Ccid() : dev(kCcidType), card(dev.fake()) {}

  // Sends the SELECT that kSelect spells out. The expected length 256 does not fit one byte and is
  // encoded as Le 00. The reply is prepared again on every call, so one object can serve several
  // selects.
  VeskRet Select(CmdSet_UKey* reply) {
    CmdSet_UKey cmd;
    const Bytes aid = H("A000000001");
    EXPECT_EQ(cmd.compose(0x00, 0xA4, 0x04, 0x00, aid.data(), aid.size(), 256), VESK_RET_OK);
    EXPECT_EQ(reply->resetInData(), VESK_RET_OK);
    return channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd, reply);
  }
  static Bytes Data(CmdSet& s) { return Bytes(s.replyBuffer(), s.replyBuffer() + s.replyLength()); }

  FakeDevice dev;
  CardPeer card;
  BaseAPIEx_CCIDKey channel;
  ProtocalParam_CCIDKey param;
};

TEST_F(Ccid, ApduGoesOutUnframedAndTheAnswerSplits) {
  card.data = H("6F10 8407A0000000031010");
  card.sw = 0x9000;
  CmdSet_UKey reply;
  ASSERT_EQ(Select(&reply), VESK_RET_OK);
  EXPECT_EQ(reply.statusWord, 0x9000);
  EXPECT_EQ(Data(reply), card.data);
  ASSERT_EQ(card.commands().size(), 1u);
  EXPECT_EQ(card.commands()[0], kSelect);

  // A status word other than 9000 reaches the caller unchanged.
  card.data.clear();
  card.sw = 0x6A82;
  // The return value tells whether the exchange worked, not whether the card agreed: 6A82 still
  // gives VESK_RET_OK, with no data.
  ASSERT_EQ(Select(&reply), VESK_RET_OK);
  EXPECT_EQ(reply.statusWord, 0x6A82);
  EXPECT_EQ(reply.replyLength(), 0u);
}

TEST_F(Ccid, WrongLeIsSentAgainWithTheCardsLe) {
  // The card rejects the first Le and names its own, 0x20 for the 32 bytes it holds. The channel
  // must repeat the same APDU with just the last byte changed from 00 to 20, and the caller sees
  // the final 9000.
  card.misbehave.askLe = true;
  card.data = Pattern(0x20);
  CmdSet_UKey reply;
  ASSERT_EQ(Select(&reply), VESK_RET_OK);
  ASSERT_EQ(card.commands().size(), 2u);
  Bytes again = kSelect;
  again.back() = 0x20;
  EXPECT_EQ(card.commands()[1], again);
  EXPECT_EQ(reply.statusWord, 0x9000);
  EXPECT_EQ(Data(reply), card.data);
}

TEST_F(Ccid, MoreDataIsFetchedAndJoined) {
  // Each row lists the GET RESPONSE commands its sizes must cause. For 600 bytes in parts of 256
  // that is 256 + 256 + 88: a full part is asked for with Le 00, the rest with 0x58.
  const struct {
    const char* what;
    size_t dataLen, chunk, leadData;
    std::vector<Bytes> getResponses;
  } cases[] = {
      {"one GET RESPONSE", 16, 16, 0, {GetResponse(0x10)}},
      {"a chain of two", 0x30, 0x20, 0, {GetResponse(0x20), GetResponse(0x10)}},
      {"data with the first 61 xx is dropped", 16, 16, 4, {GetResponse(0x10)}},
      {"256-byte parts ask with Le 00", 600, 256, 0, {GetResponse(0x00), GetResponse(0x00), GetResponse(0x58)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets an empty send record and a new peer on the same fake, so the command count
    // below covers this case alone.
    dev.fake().ClearSent();
    CardPeer peer(dev.fake());
    peer.misbehave.chunk = c.chunk;
    peer.misbehave.firstAnswerData = c.leadData;
    peer.data = Pattern(c.dataLen);
    CmdSet_UKey cmd, reply;
    ASSERT_EQ(cmd.compose(0x00, 0xB0, 0x00, 0x00, 0), VESK_RET_OK);
    ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
    ASSERT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd, &reply), VESK_RET_OK);
    EXPECT_EQ(reply.statusWord, 0x9000);
    EXPECT_EQ(Data(reply), peer.data);
    ASSERT_EQ(peer.commands().size(), 1 + c.getResponses.size());
    // Command 0 is the original APDU, hence the offset of one.
    for (size_t i = 0; i < c.getResponses.size(); ++i) EXPECT_EQ(peer.commands()[1 + i], c.getResponses[i]);
  }
}

TEST_F(Ccid, SilentGarbageAndEndlessCardsFail) {
  CmdSet_UKey reply;
  card.misbehave.silent = true;
  EXPECT_EQ(Select(&reply), VESK_RET_RECEIVE_DATA_INVALID);
  card.misbehave.silent = false;
  card.misbehave.oneByte = true;
  EXPECT_EQ(Select(&reply), VESK_RET_RECEIVE_DATA_INVALID);
  card.misbehave.oneByte = false;

  // A card that keeps asking for GET RESPONSE is given up on.
  card.misbehave.chunk = 8;
  card.misbehave.endlessMoreData = true;
  card.data = Pattern(8);
  EXPECT_EQ(Select(&reply), VESK_RET_RECEIVE_DATA_INVALID);
  // The count proves that the loop ends at its limit and not at an earlier error.
  EXPECT_EQ(card.getResponses(), CCID_MAX_GET_RESPONSE);

  // A transport failure ends the command.
  dev.fake().SetResponder(nullptr);
  dev.fake().QueueError(DEV_RET_TIMEOUT);
  EXPECT_NE(Select(&reply), VESK_RET_OK);
}

TEST_F(Ccid, GetResponseChainBeyondTheReplyBufferIsRefused) {
  card.misbehave.chunk = 256;
  // The data alone is as long as CMDSET_BUFFER_LEN and arrives in parts of 256, so no single part
  // is too large; the overflow arises while joining them. It has its own error, apart from that
  // for invalid data.
  card.data = Pattern(CMDSET_BUFFER_LEN);
  CmdSet_UKey reply;
  EXPECT_EQ(Select(&reply), VESK_RET_BUFFER_TOO_SMALL);
}

TEST_F(Ccid, StreamsAndDispatch) {
  CmdSet_BinStream stream, reply;
  const Bytes raw = H("FF CA 00 00 00");
  ASSERT_EQ(stream.compose(raw.data(), raw.size()), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  card.data = H("04A1B2C3");
  // A stream needs no parameter record and keeps the status word as data.
  ASSERT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, nullptr, &stream, &reply), VESK_RET_OK);
  EXPECT_EQ(Data(reply), H("04A1B2C3 9000"));
  EXPECT_EQ(card.commands().back(), raw);

  CmdSet_UKey apdu;
  ASSERT_EQ(apdu.compose(0x00, 0x84, 0x00, 0x00, 8), VESK_RET_OK);
  // Unlike the stream, an APDU needs the parameter record, so null is a bad argument here.
  EXPECT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, nullptr, &apdu, &reply),
            VESK_RET_ARGUMENTBAD);
  CmdSet_SModule module;
  ASSERT_EQ(module.compose(0xB1, nullptr, 0), VESK_RET_OK);
  EXPECT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &module, &reply),
            VESK_RET_CMDSET_UNSUPPORTED);
  // Still the one stream command: both refusals came before anything reached the card.
  EXPECT_EQ(card.commands().size(), 1u);
  EXPECT_EQ(channel.sendOutput(dev.handle(), nullptr, nullptr, nullptr, &param, &apdu), VESK_RET_NOT_SUPPORTED);
}

TEST_F(Ccid, ResetReaderHandsBackTheAnswer) {
  dev.fake().resetAnswer = H("3B 8F 80 01 80 4F");
  Bytes atr(32);
  // The length is the buffer's capacity going in and the answer's size coming out, here 32 and
  // then 6.
  uint64_t n = atr.size();
  ASSERT_EQ(channel.resetReader(dev.handle(), nullptr, atr.data(), &n), VESK_RET_OK);
  atr.resize(n);
  EXPECT_EQ(atr, dev.fake().resetAnswer);
  EXPECT_EQ(dev.fake().resets(), 1);
  // Two bytes cannot take the six-byte answer, so the call must fail rather than cut it.
  n = 2;
  Bytes small(2);
  EXPECT_NE(channel.resetReader(dev.handle(), nullptr, small.data(), &n), VESK_RET_OK);
}

}  // namespace
