// Match-on-chip fingerprint operations on a serial line: the operations of
// the USB modules over the repeating exchange with the serial time-outs,
// pushed state reports and the chunked sensor image.
#include <gtest/gtest.h>

#include "COSAPI/fpmodule/COSFeature_FPModule.h"
#include "COSAPI/fpmodule/FPAPI_SerialMOCFPModule.h"
#include "SerialRig.h"

namespace serialtest {
namespace {

using serialpeer::Wire;
using Answer = serialpeer::SerialPeer::Answer;

// Runs the fingerprint calls of a match-on-chip module against a scripted serial peer and checks
// the command bytes, the time-outs and the records handed back. The constructor scripts answers to
// 0xA1 and 0xB1 before it opens the connection, then notes how many messages opening took so that
// tests can leave them out. A test scripts the peer's answer first, makes the call, and then reads
// c.peer.received() for what arrived or c.fake.sent() for what was written and with which
// time-out. Starting calls and polls share the connection's state, so their order within a test
// matters.
class SerialMOCFingerprint : public ::testing::Test {
 protected:
  SerialMOCFingerprint() : c(Wire::Module, kCosMOC) {
    c.peer.Script(0xA1, 0x00, DeviceInfoAnswer());
    c.peer.Script(0xB1, 0x00, Bytes(16, 0x01));
    EXPECT_EQ(c.Open(), VESK_RET_OK);
    // Counted from the sent messages but used as an offset into peer.commands(), so it holds only
    // while every message of the opening reaches the peer as one command.
    opened = c.fake.sent().size();
  }
  std::vector<uint8_t> CommandsSinceOpen() {
    std::vector<uint8_t> all = c.peer.commands();
    return std::vector<uint8_t>(all.begin() + static_cast<long>(opened), all.end());
  }
  // Looks at the newest message alone, so it must be read right after the call under test, before
  // another one sends something.
  uint64_t LastTimeout() { return c.fake.sent().back().timeoutMs; }
  // Points at the feature settings of the open channel, so a change made through it takes effect
  // on the next call.
  COSFeature_FPModule* Feature() { return c.ctx->holder->channel()->feature(); }

  Connection c;
  size_t opened = 0;
};

TEST_F(SerialMOCFingerprint, EnrolAndPoll) {
  _COSAPI_EnrollFPMessage msg;
  ASSERT_EQ(COSAPI_InitEnrollFPMessage(&msg), VESK_RET_OK);
  ASSERT_EQ(COSAPI_InitFPRecord_Index(&msg.target, 0x0102), VESK_RET_OK);
  msg.pressCount = 6;
  msg.option1 = 1;
  ASSERT_EQ(c.fp()->enrollFP(c.handle(), nullptr, &msg), VESK_RET_OK);
  EXPECT_EQ(c.peer.received().back().command, 0x31);
  // The record index 0x0102 goes out high byte first as 01 02, followed by the press count 6.
  EXPECT_EQ(c.peer.received().back().data, (Bytes{0x01, 0x02, 0x06, 0x00, 0x04}));
  EXPECT_EQ(LastTimeout(), 300u);

  // Status 0xE0 in answer to the poll command 0xF1 is handed to the caller as "waiting"; the
  // caller polls again.
  c.peer.Script(0xF1, 0xE0);
  _COSAPI_FPRecord rec{};
  EXPECT_EQ(c.fp()->getEnrollFPState(c.handle(), nullptr, nullptr, &rec), VESK_RET_DEV_WAITING);
  EXPECT_EQ(LastTimeout(), 800u);
  c.peer.Script(0xF1, 0x00);
  ASSERT_EQ(c.fp()->getEnrollFPState(c.handle(), nullptr, nullptr, &rec), VESK_RET_OK);
  // The final answer carries no data and rec began zeroed, so the index comes from what the
  // library kept of the enrolment started above.
  EXPECT_EQ(rec.value.index, 0x0102u);

  // An index that does not fit its 16-bit field is refused, not cut.
  ASSERT_EQ(COSAPI_InitFPRecord_Index(&msg.target, 0x10000), VESK_RET_OK);
  // 0x10000 is one above the largest 16-bit value, and cutting it would enrol record 0. The
  // unchanged count shows that the refusal comes before anything is written.
  const size_t before = c.fake.sent().size();
  EXPECT_EQ(c.fp()->enrollFP(c.handle(), nullptr, &msg), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(c.fake.sent().size(), before);
}

TEST_F(SerialMOCFingerprint, VerifyAndPoll) {
  _COSAPI_VerifyFPMessage msg;
  ASSERT_EQ(COSAPI_InitVerifyFPMessage(&msg), VESK_RET_OK);
  msg.mode = COSAPI_VERIFY_RANGE;
  ASSERT_EQ(COSAPI_InitFPRecord_Index(&msg.u.range.first, 0), VESK_RET_OK);
  msg.u.range.count = 10;
  ASSERT_EQ(c.fp()->verifyFP(c.handle(), nullptr, &msg), VESK_RET_OK);
  // First index 0 and count 10, two bytes for each and high byte first.
  EXPECT_EQ(c.peer.received().back().data, (Bytes{0x00, 0x00, 0x00, 0x0A}));
  EXPECT_EQ(LastTimeout(), 300u);

  // The first two bytes are the matched index, 00 07 = 7, and the last two the result value, 00 02
  // = 2. The three-byte answer further down cannot hold both and is refused.
  c.peer.Script(0xF1, 0x00, {0x00, 0x07, 0x00, 0x02});
  _COSAPI_VerifyFPResult result{};
  size_t count = 0;
  ASSERT_EQ(c.fp()->getVerifyFPState(c.handle(), nullptr, nullptr, &result, &count), VESK_RET_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(result.record.value.index, 7u);
  EXPECT_EQ(result.value, 2u);
  c.peer.Script(0xF1, 0x00, {0x00, 0x07, 0x00});
  EXPECT_EQ(c.fp()->getVerifyFPState(c.handle(), nullptr, nullptr, &result, &count), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(c.fp()->getVerifyFPState(c.handle(), nullptr, nullptr, &result, nullptr), VESK_RET_ARGUMENTBAD);
}

TEST_F(SerialMOCFingerprint, BusyAnswersAreRepeated) {
  // Three busy answers and then the real one: the same command must go out four times, and the
  // caller sees only the final success.
  c.peer.misbehave.busyAnswers = 3;
  ASSERT_EQ(c.fp()->calibrateFP(c.handle(), nullptr), VESK_RET_OK);
  EXPECT_EQ(CommandsSinceOpen(), (std::vector<uint8_t>{0x40, 0x40, 0x40, 0x40}));
  EXPECT_EQ(LastTimeout(), 5000u);
}

TEST_F(SerialMOCFingerprint, ListAndDelete) {
  // One bit per record, 32 * 8 = 256 in all. Bit b of byte n stands for index n * 8 + b, counted
  // from the lowest bit, so 0x80 in byte 31 is 31 * 8 + 7 = 255.
  Bytes bitmap(32, 0);
  bitmap[0] = 0x05;   // 0 and 2
  bitmap[31] = 0x80;  // 255
  c.peer.Script(0x1F, 0x00, bitmap);
  _COSAPI_FPRecord list[4];
  size_t count = 4;
  ASSERT_EQ(c.fp()->getFPList(c.handle(), nullptr, list, &count), VESK_RET_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(list[0].value.index, 0u);
  EXPECT_EQ(list[1].value.index, 2u);
  EXPECT_EQ(list[2].value.index, 255u);
  count = 2;
  EXPECT_EQ(c.fp()->getFPList(c.handle(), nullptr, list, &count), VESK_RET_BUFFER_TOO_SMALL);
  // On a list that is too small, count comes back as the number of records needed, so the caller
  // can retry with enough room.
  EXPECT_EQ(count, 3u);
  c.peer.Script(0x1F, 0x00, Bytes(31, 0xFF));
  count = 4;
  EXPECT_EQ(c.fp()->getFPList(c.handle(), nullptr, list, &count), VESK_RET_RECEIVE_DATA_INVALID);

  // The list still begins with records 0 and 2. They are not adjacent, and each goes out as its
  // own 0x0C with its index and a count of 1. A null list with count 0 sends the single command
  // 0x0D instead.
  ASSERT_EQ(c.fp()->deleteFP(c.handle(), nullptr, list, 2), VESK_RET_OK);
  ASSERT_EQ(c.fp()->deleteFP(c.handle(), nullptr, nullptr, 0), VESK_RET_OK);
  const auto& r = c.peer.received();
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(r[r.size() - 3].command, 0x0C);
  EXPECT_EQ(r[r.size() - 3].data, (Bytes{0x00, 0x00, 0x00, 0x01}));
  EXPECT_EQ(r[r.size() - 2].data, (Bytes{0x00, 0x02, 0x00, 0x01}));
  EXPECT_EQ(r.back().command, 0x0D);
}

TEST_F(SerialMOCFingerprint, ChunkedSensorImage) {
  const Bytes first(3400, 0xA1), second(1000, 0xB2);
  // Statuses 0xE0, 0xE7 and 0xEB make the library ask again. The first success brings the number
  // of chunks, here 2, and the next two answers bring the chunks.
  c.peer.ScriptQueue(0x47, {Answer{0xE0, {}}, Answer{0xE7, {}}, Answer{0xEB, {}}, Answer{0x00, {0x02}},
                            Answer{0x00, first}, Answer{0x00, second}});
  size_t len = 0;
  // Sizing the image runs it whole; the module is asked again below.
  ASSERT_EQ(c.fp()->getSensorImage(c.handle(), nullptr, 3, nullptr, &len), VESK_RET_OK);
  EXPECT_EQ(len, 4400u);
  const auto& r = c.peer.received();
  std::vector<uint8_t> cmds = CommandsSinceOpen();
  // One 0x46 starts the capture, six 0x47 use up the six queued answers, and 0xF2 closes the
  // exchange.
  EXPECT_EQ(cmds, (std::vector<uint8_t>{0x46, 0x47, 0x47, 0x47, 0x47, 0x47, 0x47, 0xF2}));
  // Counted back from the closing 0xF2: chunk 0 is asked for with 01 00, chunk 1 with 01 01, and
  // the chunk count before them with 00 00.
  EXPECT_EQ(r[r.size() - 3].data, (Bytes{0x01, 0x00}));
  EXPECT_EQ(r[r.size() - 2].data, (Bytes{0x01, 0x01}));
  EXPECT_EQ(r[r.size() - 4].data, (Bytes{0x00, 0x00}));

  c.peer.ScriptQueue(0x47, {Answer{0x00, {0x02}}, Answer{0x00, first}, Answer{0x00, second}});
  std::vector<uint8_t> image(4400);
  len = image.size();
  ASSERT_EQ(c.fp()->getSensorImage(c.handle(), nullptr, 3, image.data(), &len), VESK_RET_OK);
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 3400), first);
  EXPECT_EQ(Bytes(image.begin() + 3400, image.end()), second);

  c.peer.ScriptQueue(0x47, {Answer{0x00, {0x02}}, Answer{0x00, first}, Answer{0x00, second}});
  // One byte less than 3400 + 1000. Unlike getFPList, this call leaves the length as the caller
  // gave it and does not report the size needed.
  len = 4399;
  EXPECT_EQ(c.fp()->getSensorImage(c.handle(), nullptr, 3, image.data(), &len), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 4399u);
}

TEST_F(SerialMOCFingerprint, ChunkedImageFailuresStillAbort) {
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    VeskRet ret;
  };
  // The chunk of 3401 bytes is one over the 3400 accepted in the test above. Zero chunks is a
  // success with an empty image, while an answer without the count byte is bad data. Status 0xE2
  // ends the wait that 0xE0 began.
  const Case cases[] = {
      {"oversized chunk", {Answer{0x00, {0x01}}, Answer{0x00, Bytes(3401, 0)}}, VESK_RET_IN_DATA_INVALID},
      {"no chunks", {Answer{0x00, {0x00}}}, VESK_RET_OK},
      {"empty count", {Answer{0x00, {}}}, VESK_RET_IN_DATA_INVALID},
      {"finger error", {Answer{0xE0, {}}, Answer{0xE2, {}}}, VESK_RET_DEV_FP_COMMON_ERROR},
  };
  for (const Case& k : cases) {
    c.peer.ScriptQueue(0x47, k.answers);
    // The oversized chunk would not fit these 8 bytes either, yet the expected code is the one for
    // bad data, so the chunk limit takes precedence over the buffer size.
    uint8_t image[8];
    size_t len = sizeof image;
    EXPECT_EQ(c.fp()->getSensorImage(c.handle(), nullptr, 3, image, &len), k.ret) << k.name;
    // The closing 0xF2 must be the last command after a failure as well as after a success.
    EXPECT_EQ(c.peer.received().back().command, 0xF2) << k.name;
    if (k.ret == VESK_RET_OK) {
      EXPECT_EQ(len, 0u);
    }
  }
  size_t len = 0;
  EXPECT_EQ(c.fp()->getSensorImage(c.handle(), nullptr, 4, nullptr, &len), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(c.fp()->getSensorImage(c.handle(), nullptr, 3, nullptr, nullptr), VESK_RET_ARGUMENTBAD);
}

TEST_F(SerialMOCFingerprint, PushedStateReports) {
  // With this set, the state calls read a report the module has pushed and do not send the poll
  // command.
  Feature()->m_pushState = 1;
  const size_t sent = c.fake.sent().size();
  _COSAPI_VerifyFPResult result{};
  size_t count = 0;
  c.peer.Push(serialpeer::ModuleCommand(0xE0));
  EXPECT_EQ(c.fp()->getVerifyFPState(c.handle(), nullptr, nullptr, &result, &count), VESK_RET_DEV_WAITING);
  // Same layout as a polled answer: index 00 05, then value 00 01.
  c.peer.Push(serialpeer::ModuleCommand(0x00, {0x00, 0x05, 0x00, 0x01}));
  ASSERT_EQ(c.fp()->getVerifyFPState(c.handle(), nullptr, nullptr, &result, &count), VESK_RET_OK);
  EXPECT_EQ(result.record.value.index, 5u);
  EXPECT_EQ(result.value, 1u);
  EXPECT_EQ(count, 1u);
  c.peer.Push(serialpeer::ModuleCommand(0x00));
  _COSAPI_FPRecord rec{};
  EXPECT_EQ(c.fp()->getEnrollFPState(c.handle(), nullptr, nullptr, &rec), VESK_RET_OK);
  EXPECT_EQ(c.fake.sent().size(), sent);  // nothing was sent
  // No report: the read times out.
  EXPECT_EQ(c.fp()->getEnrollFPState(c.handle(), nullptr, nullptr, &rec), VESK_RET_DEV_TIMEOUT);
}

TEST_F(SerialMOCFingerprint, VerifyAgainstAListNeedsTheFeature) {
  _COSAPI_FPRecord records[2];
  ASSERT_EQ(COSAPI_InitFPRecord_Index(&records[0], 1), VESK_RET_OK);
  ASSERT_EQ(COSAPI_InitFPRecord_Index(&records[1], 9), VESK_RET_OK);
  _COSAPI_VerifyFPMessage msg;
  ASSERT_EQ(COSAPI_InitVerifyFPMessage(&msg), VESK_RET_OK);
  msg.mode = COSAPI_VERIFY_SET;
  msg.u.set.records = records;
  msg.u.set.count = 2;
  // Set to 0 here explicitly, so the test does not depend on the default of the flag.
  Feature()->m_supportVerifyList = 0;
  EXPECT_EQ(c.fp()->verifyFP(c.handle(), nullptr, &msg), VESK_RET_NOT_SUPPORTED);
  Feature()->m_supportVerifyList = 1;
  ASSERT_EQ(c.fp()->verifyFP(c.handle(), nullptr, &msg), VESK_RET_OK);
  EXPECT_EQ(c.peer.received().back().command, 0x33);
  // In the list form an index takes one byte, so records 1 and 9 go out as 01 09, not as the
  // 16-bit fields of the range form.
  EXPECT_EQ(c.peer.received().back().data, (Bytes{1, 9}));
}

}  // namespace
}  // namespace serialtest
