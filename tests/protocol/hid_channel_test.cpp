/*
 * Runs the HID channel against a fake transport and compares every written report with bytes
 * worked out independently. A command is serialized, wrapped in a frame if it is a module command,
 * split into fixed-size reports and written; the reply reports are then joined and parsed into the
 * reply set. Replies must be queued before the command is sent, and leftovers in the queue show
 * how many reports the channel read. The lock tests cover the named mutex that channels to one
 * device share during an exchange. The last test registers a device type of its own to see the
 * request kind of each write.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "COSAPI/DeviceIo/CommMutex.h"
#include "COSAPI/protocol/CmdSet_SModule.h"
#include "COSAPI/protocol/CmdSet_UKey.h"
#include "COSAPI/protocol/HIDKey.h"
#include "ProtocolTestUtil.h"

namespace {

using namespace prototest;
using vesktest::FakeTransport;

constexpr int32_t kHidType = 201;

// GoogleTest builds a new fixture for each test, so a changed param, a queued reply or an active
// key does not reach the next one.
class HidChannel : public ::testing::Test {
 protected:
  HidChannel() : dev(kHidType, "hid&0001&dev-a") {}

  FakeTransport& fake() { return dev.fake(); }

  // Queues the message as reports and, by default, one more zero report, which the channel reads
  // after a reply while param.trailingReport is set. Keep both settings in step, or the read count
  // will be off by one.
  void QueueMessage(const Bytes& msg, bool trailing = true, int channel = 0xC0) {
    for (const Bytes& r : KdrbReports(msg, channel)) fake().QueueReply(r);
    if (trailing) fake().QueueReply(Bytes(64, 0));
  }

  // Returns the bytes of all writes since the last ClearSent and checks on the way that each was
  // write-only.
  std::vector<Bytes> Written() {
    std::vector<Bytes> w;
    for (const auto& s : fake().sent()) {
      EXPECT_EQ(s.mode, DEVIO_MODE_WRITE_ONLY);
      w.push_back(s.bytes);
    }
    return w;
  }

  // Tests that look only at the return code may pass a reply that has no buffer; then just its
  // length is recorded. The check on compose is an EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  VeskRet SendStream(const Bytes& cmdBytes, CmdSet_BinStream* reply) {
    CmdSet_BinStream cmd;
    EXPECT_EQ(cmd.compose(cmdBytes.data(), cmdBytes.size()), VESK_RET_OK);
    return channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd, reply);
  }

  static Bytes ReplyData(const CmdSet& r) { return Bytes(r.replyBuffer(), r.replyBuffer() + r.replyLength()); }

  FakeDevice dev;
  BaseAPIEx_HIDKey channel;
  ProtocalParam_HIDKey param;
};

TEST_F(HidChannel, PlainModuleCommandExactReports) {
  QueueMessage(PlainFrame(H("00 0102")));
  CmdSet_SModule cmd, reply;
  ASSERT_EQ(cmd.compose(0xB1, nullptr, 0), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  ASSERT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd, &reply), VESK_RET_OK);

  // Tag, channel C0 and length 000B, then the 11-byte frame: five fixed bytes, 00 for plain,
  // payload length 0001, command B1 and the CRC A402. The rest of the 64 bytes is zero.
  Bytes first = H("4B445242 C0 000B EF01FFFF00000001B1A402");
  first.resize(64, 0);
  EXPECT_EQ(Written(), std::vector<Bytes>{first});
  // The first payload byte of the answer is split off as the status, and only 01 02 remains as
  // data.
  EXPECT_EQ(reply.status, 0x00);
  EXPECT_EQ(ReplyData(reply), H("0102"));
  EXPECT_EQ(fake().PendingReplies(), 0u);  // the trailing report was read
}

TEST_F(HidChannel, FidoTunnelPlainAndEncrypted) {
  // With the command byte the payload is 101 bytes. The plain frame adds 10 and takes 111 bytes in
  // two reports; encrypted, the payload is padded to 112 and the frame of 122 bytes needs three.
  const Bytes tlv = Pattern(100);  // spans three reports once framed
  const Bytes answer = Pattern(70);
  CmdSet_SModule cmd, reply;
  ASSERT_EQ(cmd.compose(0x5F, tlv.data(), tlv.size()), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);

  QueueMessage(PlainFrame(Cat({H("00"), answer})));
  ASSERT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd, &reply), VESK_RET_OK);
  EXPECT_EQ(Written(), KdrbReports(PlainFrame(Cat({H("5F"), tlv}))));
  EXPECT_EQ(ReplyData(reply), answer);

  // Without this Written would still return the reports of the plain exchange.
  fake().ClearSent();
  InstallLink(&channel.cryptParam());
  // Installing the key only fills the channel's own parameter object. activeCryptParam returns it
  // after this call, and sendCommand encrypts because that pointer is passed in.
  channel.setActiveCryptParam(&channel.cryptParam());
  QueueMessage(SealedFrame(Key(), Iv(), Cat({H("00"), answer})));
  // The first answer left the reply length at 70, and that length is also the capacity, so it is
  // restored before the set is used again.
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  ASSERT_EQ(channel.sendCommand(dev.handle(), nullptr, channel.activeCryptParam(), nullptr, &param, &cmd, &reply),
            VESK_RET_OK);
  EXPECT_EQ(Written(), KdrbReports(SealedFrame(Key(), Iv(), Cat({H("5F"), tlv}))));
  EXPECT_EQ(reply.status, 0x00);
  EXPECT_EQ(ReplyData(reply), answer);
}

// A first report has 7 header bytes and carries 57; a further one has 5 and carries 59. So 57
// bytes fit one report, 58 need two, 116 still two and 117 three. Each message is also queued as
// the answer, so joining is tested at the same boundaries.
TEST_F(HidChannel, SplittingAtReportBoundaries) {
  const struct {
    size_t len;
    size_t reports;
  } rows[] = {{1, 1}, {57, 1}, {58, 2}, {57 + 59, 2}, {57 + 59 + 1, 3}, {57 + 59 * 3, 4}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.len);
    fake().ClearSent();
    const Bytes msg = Pattern(row.len);
    QueueMessage(msg);
    CmdSet_BinStream reply;
    ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
    ASSERT_EQ(SendStream(msg, &reply), VESK_RET_OK);
    const std::vector<Bytes> w = Written();
    ASSERT_EQ(w.size(), row.reports);
    EXPECT_EQ(w, KdrbReports(msg));
    // Numbering starts at 0 with the first further report, not with the first report of the
    // message.
    for (size_t i = 1; i < w.size(); ++i) EXPECT_EQ(w[i][4], i - 1) << "sequence byte";
    // The same boundaries on the way back.
    EXPECT_EQ(ReplyData(reply), msg);
    EXPECT_EQ(fake().PendingReplies(), 0u);
  }
}

// Checks the split without KdrbReports, so that a mistake in that helper cannot hide one in the
// channel. The length 58 is 003A in the header.
TEST_F(HidChannel, SplitExamplesByHand) {
  // 58 bytes: a further report with sequence byte 0 carrying one byte.
  const Bytes msg = Pattern(58);
  QueueMessage(H("9000"));
  CmdSet_BinStream reply;
  ASSERT_EQ(SendStream(msg, &reply), VESK_RET_OK);
  const std::vector<Bytes> w = Written();
  ASSERT_EQ(w.size(), 2u);
  Bytes second = Cat({kKdrb, H("00"), Bytes{msg[57]}});
  second.resize(64, 0);
  EXPECT_EQ(w[1], second);
  EXPECT_EQ(Bytes(w[0].begin(), w[0].begin() + 7), H("4B445242 C0 003A"));
  EXPECT_EQ(Bytes(w[0].begin() + 7, w[0].end()), Bytes(msg.begin(), msg.begin() + 57));
}

TEST_F(HidChannel, ChannelByteFilterSkipsOtherChannelsAndEmptyReports) {
  // A complete answer for channel D0 with status 6A82. If the filter let it through, the status
  // word below would not be 9000.
  Bytes other = Cat({kKdrb, H("D0 0002 6A82")});
  other.resize(64, 0);
  fake().QueueReply(other);
  fake().QueueReply({});  // empty read
  QueueMessage(H("0102 9000"));
  CmdSet_UKeyEx cmd, reply;
  cmd.compose(0x00, 0xB0, 0x00, 0x00, 0x10);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  ASSERT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd, &reply), VESK_RET_OK);
  EXPECT_EQ(reply.statusWord, 0x9000);
  EXPECT_EQ(ReplyData(reply), H("0102"));
  // Seven bytes of APDU follow the header: 00B00000, then 00 and the expected length 0010 in the
  // extended form.
  Bytes first = H("4B445242 C0 0007 00B00000 000010");
  first.resize(64, 0);
  EXPECT_EQ(Written(), std::vector<Bytes>{first});
}

// The loop queues one empty report more than the channel may skip. That one ends the read with an
// error, so the zero report behind it is still pending and a silent device cannot hold the caller
// forever.
TEST_F(HidChannel, SkippingIsBounded) {
  for (int i = 0; i <= HID_MAX_SKIPPED_REPORTS; ++i) fake().QueueReply({});
  fake().QueueReply(Bytes(64, 0));  // would be skipped too, never reached
  CmdSet_BinStream reply;
  EXPECT_EQ(SendStream(H("01"), &reply), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(fake().PendingReplies(), 1u);
}

TEST_F(HidChannel, WrongTagIsRefused) {
  // The tag differs from the right one only in its last byte, 43 instead of 42, so all four bytes
  // have to be compared.
  Bytes first = Cat({H("4B445243 C0 0002 9000")});
  first.resize(64, 0);
  fake().QueueReply(first);
  CmdSet_BinStream reply;
  EXPECT_EQ(SendStream(H("01"), &reply), VESK_RET_NOT_SUPPORTED);

  // A further report with another tag fails the same way.
  const std::vector<Bytes> reports = KdrbReports(Pattern(80));
  fake().QueueReply(reports[0]);
  Bytes bad = reports[1];
  bad[0] = 'X';
  fake().QueueReply(bad);
  EXPECT_EQ(SendStream(H("01"), &reply), VESK_RET_NOT_SUPPORTED);
}

// The length in the header comes from the device and may exceed what a report really holds. The
// channel has to go by the size received, or it would take bytes that never arrived as data.
TEST_F(HidChannel, ShortReportsAreNotReadPast) {
  // The first report says 20 bytes but holds 10 after its header.
  Bytes first = Cat({kKdrb, H("C0 0014"), Pattern(10)});
  fake().QueueReply(first);
  CmdSet_BinStream reply;
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  EXPECT_EQ(SendStream(H("01"), &reply), VESK_RET_RECEIVE_DATA_INVALID);

  // A further report shorter than the rest it should carry.
  const std::vector<Bytes> reports = KdrbReports(Pattern(80));
  fake().QueueReply(reports[0]);
  // After 57 bytes from the first report 23 are still due, but this one has only 5 behind its five
  // header bytes.
  fake().QueueReply(Bytes(reports[1].begin(), reports[1].begin() + 10));
  EXPECT_EQ(SendStream(H("01"), &reply), VESK_RET_RECEIVE_DATA_INVALID);

  // Too short to hold the header.
  fake().QueueReply(Cat({kKdrb, H("C0 00")}));
  // Six bytes are one short of the 7-byte header, as the low length byte is missing.
  EXPECT_EQ(SendStream(H("01"), &reply), VESK_RET_RECEIVE_DATA_INVALID);
}

// Two reports follow the message and just one may be consumed. Reading on would swallow the start
// of a later answer.
TEST_F(HidChannel, TrailingReportReadOnlyWhenFlagged) {
  QueueMessage(H("9000"), true);
  fake().QueueReply(Bytes(64, 0x11));  // stays queued
  CmdSet_BinStream reply;
  ASSERT_EQ(SendStream(H("01"), &reply), VESK_RET_OK);
  EXPECT_EQ(fake().PendingReplies(), 1u);
}

// With the flag clear the report after the message is left alone, for devices that send no
// trailing report.
TEST_F(HidChannel, NoTrailingReportWhenClear) {
  param.trailingReport = false;
  QueueMessage(H("9000"), false);
  fake().QueueReply(Bytes(64, 0x22));  // stays queued
  CmdSet_BinStream reply;
  ASSERT_EQ(SendStream(H("01"), &reply), VESK_RET_OK);
  EXPECT_EQ(fake().PendingReplies(), 1u);
}

// A channel built with 0 overrides the flag in the parameters, which are still set to true when
// passed in.
TEST_F(HidChannel, TrailingReportOverrideOfTheChannel) {
  BaseAPIEx_HIDKey noTrailing(0);
  QueueMessage(H("9000"), false);
  fake().QueueReply(Bytes(64, 0x33));
  CmdSet_BinStream cmd, reply;
  const Bytes one = H("01");
  cmd.compose(one.data(), one.size());
  ASSERT_TRUE(param.trailingReport);
  ASSERT_EQ(noTrailing.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd, &reply), VESK_RET_OK);
  // The override is written into the caller's object, so a param used afterwards with another
  // channel keeps the cleared flag.
  EXPECT_FALSE(param.trailingReport);
  EXPECT_EQ(fake().PendingReplies(), 1u);
}

// The context asks for 2000 ms, yet each write carries the value from param, even if that is 0.
// The 70 bytes make two reports, so the further report is covered as well.
TEST_F(HidChannel, ReportTimeOutComesFromTheParameters) {
  _cosDeviceContext ctx{};
  ctx.timeoutFlag = 1;
  ctx.timeoutMs = 2000;
  param.timeoutMs = 0;
  QueueMessage(H("9000"));
  CmdSet_BinStream cmd, reply;
  const Bytes msg = Pattern(70);
  cmd.compose(msg.data(), msg.size());
  ASSERT_EQ(channel.sendCommand(dev.handle(), &ctx, nullptr, nullptr, &param, &cmd, &reply), VESK_RET_OK);
  ASSERT_EQ(fake().sent().size(), 2u);
  for (const auto& s : fake().sent()) EXPECT_EQ(s.timeoutMs, 0u);

  fake().ClearSent();
  param.timeoutMs = 1500;
  QueueMessage(H("9000"));
  ASSERT_EQ(channel.sendCommand(dev.handle(), &ctx, nullptr, nullptr, &param, &cmd, &reply), VESK_RET_OK);
  for (const auto& s : fake().sent()) EXPECT_EQ(s.timeoutMs, 1500u);
}

TEST_F(HidChannel, ApduAndReaderReplies) {
  CmdSet_UKey cmd, reply;
  cmd.compose(0x80, 0x50, 0x00, 0x00, 8);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  // A single byte cannot contain a status word, so parsing fails although the transport worked.
  // The command still went out in the short form, 80 50 00 00 and Le 08.
  QueueMessage(H("90"));  // fewer than 2 bytes
  EXPECT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd, &reply),
            VESK_RET_RECEIVE_DATA_INVALID);
  Bytes first = H("4B445242 C0 0005 8050000008");
  first.resize(64, 0);
  EXPECT_EQ(Written(), std::vector<Bytes>{first});

  fake().ClearSent();
  CmdSet_Reader rcmd, rreply;
  const Bytes d = H("D1D2");
  ASSERT_EQ(rcmd.compose(0x11, 0x22, 0x33, d.data(), d.size()), VESK_RET_OK);
  ASSERT_EQ(rreply.resetInData(), VESK_RET_OK);
  QueueMessage(H("AA 9000"));
  ASSERT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &rcmd, &rreply), VESK_RET_OK);
  // The reader command is seven bytes: 80, the three parameters, length 02 and the data. Its
  // answer ends in a status word just like an APDU reply.
  first = H("4B445242 C0 0007 8011223302D1D2");
  first.resize(64, 0);
  EXPECT_EQ(Written(), std::vector<Bytes>{first});
  EXPECT_EQ(rreply.statusWord, 0x9000);
  EXPECT_EQ(ReplyData(rreply), H("AA"));
}

TEST_F(HidChannel, TransportFailuresAndArguments) {
  // A transport error reaches the caller as the matching VESK code, not as the raw device code.
  fake().QueueError(DEV_RET_TIMEOUT);
  CmdSet_BinStream reply;
  EXPECT_EQ(SendStream(H("01"), &reply), VESK_RET_DEV_TIMEOUT);

  fake().writeResult = DEV_RET_COMMUNICATE_FAIL;
  EXPECT_EQ(SendStream(Pattern(100), &reply), VESK_RET_COMMUNICATE_FAIL);
  // One write belongs to the exchange that timed out and one to this one. The 100 bytes would need
  // two reports, so the second was not attempted.
  EXPECT_EQ(fake().sent().size(), 2u);  // stopped after the failing first report
  fake().writeResult = DEV_RET_OK;

  CmdSet_BinStream cmd;
  const Bytes one = H("01");
  cmd.compose(one.data(), one.size());
  EXPECT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, nullptr, &cmd, &reply),
            VESK_RET_ARGUMENTBAD);
  // This channel handles only complete exchanges; sending or receiving alone is refused.
  EXPECT_EQ(channel.sendOutput(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(channel.sendInput(dev.handle(), nullptr, nullptr, nullptr, &param, &reply), VESK_RET_NOT_SUPPORTED);
}

// The length field has two bytes, so 65535 is the largest message and 65536 would wrap to 0. The
// check has to come before the first write, or the device would be left with a partial message.
TEST_F(HidChannel, OverlongMessageIsRefused) {
  const Bytes big(65536, 0x01);
  EXPECT_EQ(BaseAPIEx_HIDReport::write_report(dev.handle(), nullptr, param.layout(), big.data(), big.size()),
            VESK_RET_DATA_LEN_ERROR);
  EXPECT_TRUE(fake().sent().empty());
  CmdSet_BinStream reply;
  EXPECT_EQ(SendStream(big, &reply), VESK_RET_DATA_LEN_ERROR);
  EXPECT_TRUE(fake().sent().empty());
}

// The announced 100 bytes are compared with the 50 available, and on refusal len still holds the
// caller's value, not the needed size.
TEST_F(HidChannel, ReplyLargerThanTheBufferIsRefused) {
  QueueMessage(Pattern(100));
  uint8_t buf[50];
  uint64_t len = sizeof buf;
  EXPECT_EQ(BaseAPIEx_HIDReport::read_report(dev.handle(), nullptr, param.layout(), buf, &len),
            VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, sizeof buf);
}

// The legacy layout uses 255-byte reports, one tag byte (F1 out, F2 in) and no channel byte. A
// written first report carries 251 bytes and a further one 253, so 300 bytes are split into 251
// and 49.
TEST_F(HidChannel, LegacyLayout) {
  ProtocalParam_HIDLegacyKey legacy;
  const Bytes msg = Pattern(300);
  const std::vector<Bytes> reply = ReportsRef(H("F2"), -1, H("9000"), 255, 252, 253);
  for (const Bytes& r : reply) fake().QueueReply(r);
  fake().QueueReply(Bytes(255, 0));
  CmdSet_BinStream cmd, out;
  cmd.compose(msg.data(), msg.size());
  ASSERT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &legacy, &cmd, &out), VESK_RET_OK);
  EXPECT_EQ(Written(), ReportsRef(H("F1"), -1, msg, 255, 251, 253));

  // A read first report carries 252 bytes.
  fake().ClearSent();
  // 253 bytes put just one into the second report. Taking 251 from the first, as on the write
  // side, would lose a byte in the middle.
  const Bytes big = Pattern(253);
  for (const Bytes& r : ReportsRef(H("F2"), -1, big, 255, 252, 253)) fake().QueueReply(r);
  fake().QueueReply(Bytes(255, 0));
  ASSERT_EQ(out.resetInData(), VESK_RET_OK);
  ASSERT_EQ(channel.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &legacy, &cmd, &out), VESK_RET_OK);
  EXPECT_EQ(Bytes(out.replyBuffer(), out.replyBuffer() + out.replyLength()), big);
}

// The name is cut at the first zero byte and at 512 bytes, and only then searched for ampersands.
// From the second one on, that ampersand included, the tail forms the lock name; with fewer than
// two the whole name is used.
TEST(HidLockName, TailFromTheSecondAmpersand) {
  auto name = [](const std::string& n) {
    return HIDReport_LockName(reinterpret_cast<const uint8_t*>(n.data()), n.size());
  };
  EXPECT_EQ(name("usb&0001&0002&path"), "COSAPI_Lock_&0002&path");
  EXPECT_EQ(name("usb&0001&"), "COSAPI_Lock_&");
  EXPECT_EQ(name("usb&0001"), "COSAPI_Lock_usb&0001");
  EXPECT_EQ(name("plain"), "COSAPI_Lock_plain");
  EXPECT_EQ(name(std::string("ab\0&c&d", 7)), "COSAPI_Lock_ab");
  // Both ampersands lie behind position 512 and are cut off, so the name counts as having none.
  const std::string longName = std::string(600, 'x') + "&a&b";
  EXPECT_EQ(name(longName), "COSAPI_Lock_" + std::string(512, 'x'));
  // The second ampersand is at index 507, which leaves five characters up to the cut: the
  // ampersand and bcde.
  const std::string edge = std::string(505, 'y') + "&a&bcdefgh";  // 515 bytes, cut at 512
  EXPECT_EQ(name(edge), "COSAPI_Lock_&bcde");
}

TEST_F(HidChannel, NamedLockIsSharedAndHeldForTheExchange) {
  const std::string devName = "hid&0001&dev-a";
  const std::string lockName = "COSAPI_Lock_&dev-a";
  ASSERT_EQ(channel.initCommunicateMutex(reinterpret_cast<const uint8_t*>(devName.data()), devName.size()),
            VESK_RET_OK);
  BaseAPIEx_HIDKey second;
  // The length is only an upper bound here. The name ends at its zero byte, so both channels
  // arrive at the same lock name.
  ASSERT_EQ(second.initCommunicateMutex(reinterpret_cast<const uint8_t*>(devName.c_str()), 512), VESK_RET_OK);
  EXPECT_EQ(CommMutex::getInstance()->refCountOf(lockName.c_str()), 2u);
  EXPECT_EQ(channel.lockHandle(), second.lockHandle());
  // Setting up again does not leak a reference.
  ASSERT_EQ(second.initCommunicateMutex(reinterpret_cast<const uint8_t*>(devName.data()), devName.size()),
            VESK_RET_OK);
  EXPECT_EQ(CommMutex::getInstance()->refCountOf(lockName.c_str()), 2u);
  EXPECT_EQ(channel.initCommunicateMutex(nullptr, 4), VESK_RET_ARGUMENTBAD);

  // While the device answers, another thread cannot take the lock.
  int busy = -1;
  // Runs in the middle of the exchange, when the lock should be held. The attempt is made from
  // another thread because a recursive mutex would let its owner in again. Returning false leaves
  // the answer to the queued reports.
  fake().SetResponder([&](const Bytes&, FakeTransport::Reply*) {
    std::thread t([&] {
      const int r = pthread_mutex_trylock(&channel.lockHandle()->mutex);
      if (r == 0) pthread_mutex_unlock(&channel.lockHandle()->mutex);
      busy = r;
    });
    // Joining first makes sure busy is written before the exchange goes on and the test reads it.
    t.join();
    return false;
  });
  QueueMessage(H("9000"));
  CmdSet_BinStream reply;
  ASSERT_EQ(SendStream(H("01"), &reply), VESK_RET_OK);
  EXPECT_EQ(busy, EBUSY);
  // The responder refers to local variables of this test, so it is removed before they go out of
  // scope.
  fake().SetResponder(nullptr);
}

// The mutex is set up so that the channel has a lock to take, and the override then makes taking
// it fail. The exchange must stop before any write and must not release what it does not hold.
TEST_F(HidChannel, FailureToTakeTheLockIsReturned) {
  class FailingLock : public BaseAPIEx_HIDKey {
   protected:
    CommUtilRet lockDevice() override { return COMMUTIL_RET_MUTEX_LOCK_FAIL; }
    void unlockDevice() override { ADD_FAILURE() << "released a lock it never took"; }
  } failing;
  const std::string devName = "hid&0001&dev-a";
  ASSERT_EQ(failing.initCommunicateMutex(reinterpret_cast<const uint8_t*>(devName.data()), devName.size()),
            VESK_RET_OK);
  CmdSet_BinStream cmd, reply;
  const Bytes one = H("01");
  cmd.compose(one.data(), one.size());
  EXPECT_EQ(failing.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &param, &cmd, &reply),
            VESK_RET_MUTEX_ERROR);
  EXPECT_TRUE(fake().sent().empty());
}

// The inner scope ends the channel's life. Its destructor must drop the reference, or the named
// lock would stay registered for the rest of the process.
TEST(HidLockLifetime, ChannelReleasesItsReference) {
  const std::string devName = "x&y&lifetime";
  {
    BaseAPIEx_HIDKey ch;
    ASSERT_EQ(ch.initCommunicateMutex(reinterpret_cast<const uint8_t*>(devName.data()), devName.size()),
              VESK_RET_OK);
    EXPECT_EQ(CommMutex::getInstance()->refCountOf("COSAPI_Lock_&lifetime"), 1u);
  }
  EXPECT_EQ(CommMutex::getInstance()->refCountOf("COSAPI_Lock_&lifetime"), 0u);
}

}  // namespace

namespace {

// A registry row that records the request kind of every write.
std::vector<int32_t> g_kinds;
// Reports an empty device list: no names, length 0 and count 0. Each out pointer may be null.
DevRet KindEnum(void*, char* names, uint64_t* len, uint64_t* count) {
  if (names && len && *len) names[0] = '\0';
  if (len) *len = 0;
  if (count) *count = 0;
  return DEV_RET_OK;
}
// The connection only needs to be some non-null pointer; KindSend uses the global list directly.
DevRet KindConnect(const char*, void*, void** conn) {
  *conn = &g_kinds;
  return DEV_RET_OK;
}
DevRet KindDisConnect(void*, void*) { return DEV_RET_OK; }
// Only writes are recorded. Each read, the one for the trailing report included, gets the same
// 64-byte report with message length 0.
DevRet KindSend(void*, _deviceContext* ctx, const uint8_t*, uint64_t, uint8_t* in, uint64_t* inLen) {
  if (ctx->transferMode == DEVIO_MODE_WRITE_ONLY) {
    g_kinds.push_back(ctx->requestKind);
    return DEV_RET_OK;
  }
  // Every read answers an empty message in one report.
  Bytes r = {'K', 'D', 'R', 'B', 0xC0, 0x00, 0x00};
  r.resize(64, 0);
  std::memcpy(in, r.data(), r.size());
  *inLen = r.size();
  return DEV_RET_OK;
}
DevRet KindReset(void*, void*, uint8_t*, uint64_t*) { return DEV_RET_OK; }

TEST(HidReportContext, FirstReportCarriesRequestKind5AndEmptyReplyReassembles) {
  // Static, so that the table stays valid for as long as the type is registered.
  static const DevFuncList funcs = {KindEnum, KindConnect, KindDisConnect, KindSend, KindReset};
  constexpr int32_t kType = 205;
  ASSERT_EQ(DeviceIo_AddUserDeviceType(kType, &funcs), DEV_RET_OK);
  DeviceIo_DevRecord rec{};
  rec.devType = kType;
  std::strcpy(rec.name, "kinds");
  DeviceIo_Handle* h = nullptr;
  ASSERT_EQ(DeviceIo_Connect_Ex(&rec, nullptr, &h), DEV_RET_OK);

  // The list is global and would otherwise keep entries when the test is repeated in one process.
  g_kinds.clear();
  _cosDeviceContext ctx{};
  ctx.requestKind = 3;  // the caller's value is not kept for the reports
  BaseAPIEx_HIDKey channel;
  ProtocalParam_HIDKey param;
  // 130 bytes split into 57, 59 and 14, which gives three writes.
  const Bytes msg = Pattern(130);
  CmdSet_BinStream cmd, reply;
  ASSERT_EQ(cmd.compose(msg.data(), msg.size()), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  ASSERT_EQ(channel.sendCommand(h, &ctx, nullptr, nullptr, &param, &cmd, &reply), VESK_RET_OK);
  // The first report goes out with kind 5 and the further ones with 0; the caller's 3 appears in
  // none of them.
  EXPECT_EQ(g_kinds, (std::vector<int32_t>{5, 0, 0}));
  EXPECT_EQ(reply.replyLength(), 0u);

  // The handle is closed while its type is still registered, as disconnecting goes through the
  // functions of that type.
  DeviceIo_DisConnect_Ex(h, nullptr);
  DeviceIo_DeleteUserDeviceType(kType);
}

}  // namespace
