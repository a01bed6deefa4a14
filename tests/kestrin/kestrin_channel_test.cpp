// The Kestrin channel's transfers: request blocks, the module frame, the
// reply read within its own frame length, and its failures.
#include <gtest/gtest.h>

#include "COSAPI/protocol/CmdSet_SModule.h"
#include "COSAPI/protocol/CmdSet_UKey.h"
#include "KestrinFixture.h"

namespace kestrintest {
namespace {

const Bytes kReadBlock = {0x10, 0xEF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

class KestrinChannel : public KestrinTest {
 protected:
  VeskRet Send(uint8_t command, const Bytes& data, CmdSet_SModule* reply,
               ProtocalParam_KestrinModule* param = nullptr) {
    CmdSet_SModule cmd;
    EXPECT_EQ(cmd.compose(command, data.empty() ? nullptr : data.data(), data.size()), VESK_RET_OK);
    EXPECT_EQ(reply->resetInData(), VESK_RET_OK);
    return channel_.sendCommand(handle_, &ctx_, nullptr, nullptr, param, &cmd, reply);
  }
};

// Written out by hand from the transfer layout: length byte, EF 01 and
// fourteen zeros, then the frame EF 01 FF FF 00 00 00 01 B1 and its check
// value.
TEST_F(KestrinChannel, CommandAndReplyTransfers) {
  CmdSet_SModule reply;
  ASSERT_EQ(Send(0xB1, {}, &reply), VESK_RET_OK);
  ASSERT_EQ(fake_.sent().size(), 1u);
  EXPECT_EQ(fake_.sent()[0].mode, DEVIO_MODE_WRITE_ONLY);
  EXPECT_EQ(fake_.sent()[0].bytes, (Bytes{0x10, 0xEF, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEF, 0x01,
                                          0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xB1, 0xA4, 0x02}));
  ASSERT_EQ(fake_.reads().size(), 1u);
  EXPECT_EQ(fake_.reads()[0].request, kReadBlock);
  EXPECT_EQ(fake_.reads()[0].asked, 1000u);
  EXPECT_EQ(reply.status, 0x00);
  EXPECT_EQ(reply.replyLength(), 16u);  // the IV

  ProtocalParam_KestrinModule param;
  param.replyLengthGiven = true;
  param.replyLength = 200;
  ASSERT_EQ(Send(0xB7, {}, &reply, &param), VESK_RET_OK);
  EXPECT_EQ(fake_.reads()[1].asked, 200u);
  EXPECT_FALSE(param.output);  // the caller's record is left alone
}

TEST_F(KestrinChannel, ReplyIsReadWithinItsOwnFrame) {
  kestrinpeer::Misbehaviour m;
  m.trailingBytes = 40;
  peer_.SetMisbehaviour(m);
  CmdSet_SModule reply;
  ASSERT_EQ(Send(0xB7, {}, &reply), VESK_RET_OK);
  EXPECT_EQ(Bytes(reply.replyBuffer(), reply.replyBuffer() + reply.replyLength()), Bytes{10});

  struct Case {
    const char* what;
    kestrinpeer::Misbehaviour m;
  };
  kestrinpeer::Misbehaviour cut, crc, tiny;
  cut.cutReplyBy = 1;
  crc.badCrc = true;
  tiny.cutReplyBy = 2;  // an eleven-byte frame loses its check value
  for (const Case& c : {Case{"frame longer than what came", cut}, Case{"wrong check value", crc},
                        Case{"fewer than 11 bytes", tiny}}) {
    SCOPED_TRACE(c.what);
    peer_.SetMisbehaviour(c.m);
    EXPECT_EQ(Send(0x08, {}, &reply), VESK_RET_RECEIVE_DATA_INVALID);
  }
}

TEST_F(KestrinChannel, FailuresOfEitherTransfer) {
  fake_.writeResult = DEV_RET_COMMUNICATE_FAIL;
  CmdSet_SModule reply;
  EXPECT_NE(Send(0x08, {}, &reply), VESK_RET_OK);
  EXPECT_TRUE(fake_.reads().empty());  // no reply asked for after a failed write

  fake_.writeResult = DEV_RET_OK;
  fake_.ClearSent();
  kestrinpeer::Misbehaviour silent;
  silent.silent = true;
  peer_.SetMisbehaviour(silent);
  EXPECT_EQ(Send(0x08, {}, &reply), VESK_RET_DEV_TIMEOUT);
  EXPECT_EQ(fake_.sent().size(), 1u);  // written once, not repeated
}

TEST_F(KestrinChannel, ReadyFrameAndSetChecks) {
  const Bytes ready = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xB7};
  CmdSet_SModuleBin cmd, answer;
  ASSERT_EQ(cmd.compose(ready.data(), ready.size()), VESK_RET_OK);
  ASSERT_EQ(answer.resetInData(), VESK_RET_OK);
  ASSERT_EQ(channel_.sendCommand(handle_, &ctx_, nullptr, nullptr, nullptr, &cmd, &answer), VESK_RET_OK);
  // Write block, the ready frame, its check value.
  Bytes expect = {0x10, 0xEF, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  expect.insert(expect.end(), ready.begin(), ready.end());
  expect.push_back(fake_.sent()[0].bytes[26]);
  expect.push_back(fake_.sent()[0].bytes[27]);
  EXPECT_EQ(fake_.sent()[0].bytes, expect);
  EXPECT_EQ(Last().command, 0xB7);
  // The reply without its check value.
  ASSERT_EQ(answer.replyLength(), 10u);

  CmdSet_SModuleBin tooShort;
  ASSERT_EQ(tooShort.compose(ready.data(), 8), VESK_RET_OK);
  EXPECT_EQ(channel_.sendCommand(handle_, &ctx_, nullptr, nullptr, nullptr, &tooShort, &answer),
            VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(channel_.sendOutput(handle_, &ctx_, nullptr, nullptr, nullptr, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(channel_.sendInput(handle_, &ctx_, nullptr, nullptr, nullptr, nullptr), VESK_RET_ARGUMENTBAD);
  CmdSet_BinStream stream;
  EXPECT_EQ(channel_.sendOutput(handle_, &ctx_, nullptr, nullptr, nullptr, &stream), VESK_RET_CMDSET_UNSUPPORTED);
}

}  // namespace
}  // namespace kestrintest
