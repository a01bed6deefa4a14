/*
 * Drives the simple disk channel against a fake device and compares the exact bytes. On the wire a
 * command is one byte giving the CDB length (02 or 10 hex), then the CDB, which starts with FC and
 * the command code, then the data part. Writes go through the fixture's Write helper, which
 * composes a command set and sends it. Reads compose a set, queue a reply on the device, and take
 * the length to ask for from the shared parameter record. The remaining cases cover refusals, the
 * codec called directly, and how transport errors are mapped.
 */
#include <gtest/gtest.h>

#include "COSAPI/protocol/CmdSet_Disk.h"
#include "COSAPI/protocol/CmdSet_UKey.h"
#include "COSAPI/protocol/SimpleDisk.h"
#include "DiskVectors.h"
#include "protocol/ProtocolTestUtil.h"

namespace {

using namespace diskvec;
using prototest::FakeDevice;

constexpr int32_t kSimpleDiskType = 215;

class SimpleDisk : public ::testing::Test {
 protected:
  SimpleDisk() : dev(kSimpleDiskType) {}

  VeskRet Write(uint8_t command, const Bytes& params, const Bytes& part) {
    CmdSet_KVR cmd;
    // This check does not stop the helper. The oversize cases rely on compose accepting their
    // lengths, so that the refusal comes from the send below.
    EXPECT_EQ(cmd.compose(command, params.empty() ? nullptr : params.data(), params.size(),
                          part.empty() ? nullptr : part.data(), part.size()),
              VESK_RET_OK);
    return channel.sendOutput(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd);
  }

  FakeDevice dev;
  BaseAPIEx_SimpleDisk channel;
  ProtocalParam_SimpleDisk param;
};

TEST_F(SimpleDisk, CommandsByteExact) {
  // A command without parameters keeps a two-byte CDB, and any parameter pads it to 16 bytes. Six
  // parameters give 2 + 6 + 8 zeros, and fourteen fill it exactly with 2 + 14.
  const struct {
    const char* what;
    uint8_t command;
    Bytes params, part, wire;
  } cases[] = {
      {"no parameters, no data", 0xC1, {}, {}, H("02 FC C1")},
      {"six parameters", 0xC0, H("010203040506"), {}, H("10 FC C0 010203040506 0000000000000000")},
      {"fourteen parameters fill the CDB", 0xC2, Pattern(14), {}, Cat({H("10 FC C2"), Pattern(14)})},
      {"a data part after a short CDB", 0xC3, {}, H("AABB"), H("02 FC C3 AABB")},
      {"a data part after a long CDB", 0xC4, H("01"), Pattern(0x8000),
       Cat({H("10 FC C4 01"), Bytes(13, 0), Pattern(0x8000)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dev.fake().ClearSent();
    ASSERT_EQ(Write(c.command, c.params, c.part), VESK_RET_OK);
    ASSERT_EQ(dev.fake().sent().size(), 1u);
    EXPECT_EQ(dev.fake().sent()[0].mode, DEVIO_MODE_WRITE_ONLY);
    EXPECT_EQ(dev.fake().sent()[0].bytes, c.wire);
  }
  // The loop clears the log at the start of a pass, so the last case is still there: 1 length
  // byte, 16 CDB bytes and 32768 data bytes.
  EXPECT_EQ(dev.fake().sent()[0].bytes.size(), 1u + 16 + 0x8000);
}

TEST_F(SimpleDisk, OversizeCommandsAreNotSent) {
  // Fifteen parameters would need a CDB of 2 + 15 = 17 bytes, one over the limit.
  EXPECT_EQ(Write(0xC0, Pattern(15), {}), VESK_RET_DATA_LEN_ERROR);
  EXPECT_EQ(Write(0xC0, {}, Pattern(CMDSET_BUFFER_LEN)), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_TRUE(dev.fake().sent().empty());
}

TEST_F(SimpleDisk, ReadAsksForTheRecordsLength) {
  param.replyLength = 40;
  dev.fake().QueueReply(Pattern(40));
  CmdSet_KVR set;
  const Bytes params = H("0A0B");
  ASSERT_EQ(set.compose(0xC5, params.data(), params.size(), nullptr, 0), VESK_RET_OK);
  // Gives the set a buffer for the reply. The counter set below skips this call, so it receives a
  // length and no bytes.
  ASSERT_EQ(set.resetInData(), VESK_RET_OK);
  ASSERT_EQ(channel.sendInput(dev.handle(), nullptr, nullptr, nullptr, &param, &set), VESK_RET_OK);
  ASSERT_EQ(dev.fake().reads().size(), 1u);
  EXPECT_EQ(dev.fake().reads()[0].request, Cat({H("10 FC C5 0A0B"), Bytes(12, 0)}));
  EXPECT_EQ(dev.fake().reads()[0].asked, 40u);
  EXPECT_EQ(Bytes(set.replyBuffer(), set.replyBuffer() + set.replyLength()), Pattern(40));

  // Fewer bytes than asked are returned as they came; a reply set without
  // a buffer only counts them.
  CmdSet_KVR counter;
  ASSERT_EQ(counter.compose(0xC5, nullptr, 0, nullptr, 0), VESK_RET_OK);
  dev.fake().QueueReply(Pattern(7));
  ASSERT_EQ(channel.sendInput(dev.handle(), nullptr, nullptr, nullptr, &param, &counter), VESK_RET_OK);
  EXPECT_EQ(counter.replyLength(), 7u);

  // The count is checked before the device is touched, so the log stays at the two reads made
  // above.
  param.replyLength = CMDSET_BUFFER_LEN + 1;
  EXPECT_EQ(channel.sendInput(dev.handle(), nullptr, nullptr, nullptr, &param, &set), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(dev.fake().reads().size(), 2u);
}

TEST_F(SimpleDisk, WhatTheChannelDoesNotOffer) {
  CmdSet_KVR cmd, reply;
  ASSERT_EQ(cmd.compose(0xC1, nullptr, 0, nullptr, 0), VESK_RET_OK);
  EXPECT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd, &reply),
            VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(channel.sendOutput(dev.handle(), nullptr, nullptr, nullptr, nullptr, &cmd), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(channel.sendInput(dev.handle(), nullptr, nullptr, nullptr, nullptr, &reply), VESK_RET_ARGUMENTBAD);

  CmdProtocal_SimpleDisk codec;
  CmdSet_BinStream stream;
  uint64_t len = 0;
  // A set of the wrong type and a missing set give different codes, so a caller can tell them
  // apart.
  EXPECT_EQ(codec.wrapCmd(nullptr, &param, &stream, nullptr, &len), VESK_RET_CMDSET_UNSUPPORTED);
  EXPECT_EQ(codec.unwrapCmd(nullptr, &param, nullptr, 0, &stream), VESK_RET_CMDSET_UNSUPPORTED);
  EXPECT_EQ(codec.wrapCmd(nullptr, &param, nullptr, nullptr, &len), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(codec.unwrapCmd(nullptr, &param, nullptr, 0, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(codec.wrapCmd(nullptr, &param, &cmd, nullptr, nullptr), VESK_RET_ARGUMENTBAD);

  // Two-call wrap.
  ASSERT_EQ(codec.wrapCmd(nullptr, &param, &cmd, nullptr, &len), VESK_RET_OK);
  // With no output buffer the call reports the size needed: 02 FC C1 is three bytes.
  EXPECT_EQ(len, 3u);
  uint8_t two[2];
  uint64_t twoLen = sizeof two;
  EXPECT_EQ(codec.wrapCmd(nullptr, &param, &cmd, two, &twoLen), VESK_RET_BUFFER_TOO_SMALL);
  // On a short buffer the length keeps the caller's 2 and is not raised to the 3 needed.
  EXPECT_EQ(twoLen, 2u);

  // A data-part length without data.
  const uint8_t b = 0;
  EXPECT_EQ(cmd.compose(0xC1, &b, 1, nullptr, 5), VESK_RET_ARGUMENTBAD);
  // compose refuses this pair, so the fields are set by hand to reach the codec's own check.
  cmd.dataPart = nullptr;
  cmd.dataPartLen = 5;
  EXPECT_EQ(codec.wrapCmd(nullptr, &param, &cmd, nullptr, &len), VESK_RET_ARGUMENTBAD);
}

TEST_F(SimpleDisk, TransportFailuresAreConverted) {
  dev.fake().writeResult = DEV_RET_COMMUNICATE_FAIL;
  EXPECT_EQ(Write(0xC1, {}, {}), VESK_RET_COMMUNICATE_FAIL);
  // The write result stays in force until it is changed, whereas the read error is queued for the
  // next read.
  dev.fake().writeResult = DEV_RET_OK;
  dev.fake().QueueError(DEV_RET_TIMEOUT);
  CmdSet_KVR set;
  ASSERT_EQ(set.compose(0xC1, nullptr, 0, nullptr, 0), VESK_RET_OK);
  ASSERT_EQ(set.resetInData(), VESK_RET_OK);
  EXPECT_EQ(channel.sendInput(dev.handle(), nullptr, nullptr, nullptr, &param, &set), VESK_RET_DEV_TIMEOUT);
}

}  // namespace
