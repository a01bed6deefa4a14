// The lock-type module and the raw serial device through a connection.
#include <gtest/gtest.h>

#include "COSAPI/fpmodule/DevAPI_SerialLockFPModule.h"
#include "SerialRig.h"

namespace serialtest {
namespace {

using serialpeer::LockPacket;
using serialpeer::Wire;

// Checks the packets a lock-type module receives, the error codes for its failures, and how a raw
// serial device moves bytes without framing. Lock packets are compared whole against LockPacket,
// built with this address. Most tests make a call and then look at the last message sent; refusals
// are shown by a sent count that does not change. Both devices offer sendCommand and
// sendCommandEx, which differ in what they add, strip or read.
const Bytes kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF};

// Connecting sends nothing, so no answer is scripted beforehand, and c.fake.sent().back() may be
// read only after a test has sent its first command.
class SerialLockModule : public ::testing::Test {
 protected:
  SerialLockModule() : c(Wire::Lock, kCosLock) { EXPECT_EQ(c.Open(), VESK_RET_OK); }
  Connection c;
};

TEST_F(SerialLockModule, ConnectSendsNothingAndReportsNoInformation) {
  EXPECT_TRUE(c.fake.sent().empty());
  // Starts nonzero so that the 0 checked below must have been written by the call.
  uint32_t mask = 7;
  ASSERT_EQ(c.dev()->getSupportedDevInfo(&mask), VESK_RET_OK);
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(c.dev()->getSupportedDevInfo(nullptr), VESK_RET_ARGUMENTBAD);
  _COSAPI_DevInfo info{};
  EXPECT_EQ(c.dev()->getDeviceInfo(c.handle(), nullptr, 0, &info), VESK_RET_NOT_SUPPORTED);
}

TEST_F(SerialLockModule, LineSpeedPackets) {
  ASSERT_EQ(c.dev()->switchSerialParameter(c.handle(), nullptr, 115200, 0, 0, 0, 0), VESK_RET_OK);
  // The last byte is the speed divided by 9600: 115200 / 9600 = 12 = 0x0C.
  EXPECT_EQ(c.fake.sent().back().bytes, LockPacket(kBroadcast, serialpeer::kLockCommand, {0x0E, 0x04, 0x0C}));
  // Every multiple of 9600 in the range, the uncommon ones included.
  const struct {
    uint32_t rate;
    uint8_t divisor;
  } speeds[] = {{9600, 1},  {19200, 2},  {28800, 3},  {38400, 4},  {48000, 5},  {57600, 6},
                {67200, 7}, {76800, 8},  {86400, 9},  {96000, 10}, {105600, 11}};
  for (const auto& s : speeds) {
    ASSERT_EQ(c.dev()->switchSerialParameter(c.handle(), nullptr, s.rate, 0, 0, 0, 0), VESK_RET_OK);
    EXPECT_EQ(c.peer.received().back().data, (Bytes{0x04, s.divisor})) << s.rate;
  }
  // Outside the range, or between two multiples (it would become the lower
  // one): nothing is sent.
  const size_t sent = c.fake.sent().size();
  // 9601 would divide down to 1 and 115199 to 11, each setting a speed the caller did not ask for.
  // 124800 is a true multiple, 13 * 9600, but lies above the limit of 115200.
  for (uint32_t bad : {0u, 4800u, 9599u, 9601u, 14400u, 28801u, 56000u, 115199u, 115201u, 124800u, 230400u,
                       UINT32_MAX}) {
    EXPECT_EQ(c.dev()->switchSerialParameter(c.handle(), nullptr, bad, 0, 0, 0, 0), VESK_RET_ARGUMENTBAD) << bad;
  }
  EXPECT_EQ(c.fake.sent().size(), sent);
  DevAPI_SerialLockFPModule none(nullptr);
  // Speed 1 would be refused as an argument too, so the code returned shows that the missing base
  // interface is checked first.
  EXPECT_EQ(none.switchSerialParameter(nullptr, nullptr, 1, 0, 0, 0, 0), VESK_RET_BASEAPI_INVALID);
}

TEST_F(SerialLockModule, LoaderSwitchAndErase) {
  EXPECT_EQ(c.dev()->toLoader(c.handle(), nullptr, 0, 0, 0), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(c.fake.sent().empty());
  // The final argument is the confirmation; with 0, as above, nothing is sent.
  ASSERT_EQ(c.dev()->toLoader(c.handle(), nullptr, 0, 0, 1), VESK_RET_OK);
  EXPECT_EQ(c.fake.sent().back().bytes, LockPacket(kBroadcast, serialpeer::kLockCommand, {0xFE, 'K', 'D', 'R', 'B'}));
  EXPECT_EQ(c.fake.sent().back().timeoutMs, 1000u);

  ASSERT_EQ(c.dev()->clearCOS(c.handle(), nullptr), VESK_RET_OK);
  EXPECT_EQ(c.fake.sent().back().bytes, LockPacket(kBroadcast, serialpeer::kLockCommand, {0x1A, 0x01}));
  // Three failures stay distinct: a nonzero status in the answer is a communication failure,
  // silence is a time-out, and bytes that do not start a packet are invalid data.
  c.peer.Script(0x1A, 0x01);
  EXPECT_EQ(c.dev()->clearCOS(c.handle(), nullptr), VESK_RET_COMMUNICATE_FAIL);
  c.peer.misbehave.silent = true;
  EXPECT_EQ(c.dev()->clearCOS(c.handle(), nullptr), VESK_RET_DEV_TIMEOUT);
  // Garbage where the packet should start ends the read at once.
  c.peer.misbehave.silent = false;
  c.peer.misbehave.noise = {0x13, 0x37};
  EXPECT_EQ(c.dev()->clearCOS(c.handle(), nullptr), VESK_RET_RECEIVE_DATA_INVALID);
}

TEST_F(SerialLockModule, RawPassThrough) {
  c.peer.Script(0x0F, 0x00, {0xAA, 0xBB});
  const Bytes packet = LockPacket(kBroadcast, serialpeer::kLockCommand, {0x0F});
  // The packet without its last two bytes. sendCommand adds them when sending and takes them off
  // the answer, whereas the stream form below passes the whole packet in both directions.
  const Bytes body(packet.begin(), packet.end() - 2);
  uint8_t out[64];
  size_t outLen = sizeof out;
  ASSERT_EQ(c.dev()->sendCommand(c.handle(), nullptr, body.data(), body.size(), out, &outLen), VESK_RET_OK);
  EXPECT_EQ(c.fake.sent().back().bytes, packet);
  Bytes answer = LockPacket(kBroadcast, serialpeer::kLockAck, {0x00, 0xAA, 0xBB});
  EXPECT_EQ(Bytes(out, out + outLen), Bytes(answer.begin(), answer.end() - 2));

  outLen = sizeof out;
  ASSERT_EQ(c.dev()->sendCommandEx(c.handle(), nullptr, COSAPI_CMDSET_STREAM, packet.data(), packet.size(), out,
                                   &outLen),
            VESK_RET_OK);
  EXPECT_EQ(Bytes(out, out + outLen), answer);
  size_t small = 4;
  EXPECT_EQ(c.dev()->sendCommandEx(c.handle(), nullptr, COSAPI_CMDSET_STREAM, packet.data(), packet.size(), out,
                                   &small),
            VESK_RET_BUFFER_TOO_SMALL);
  // The length is left as given; the size needed is not reported.
  EXPECT_EQ(small, 4u);
  EXPECT_EQ(c.dev()->sendCommandEx(c.handle(), nullptr, static_cast<_COSAPI_CMDSET_TYPE>(3), packet.data(),
                                   packet.size(), out, &outLen),
            VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(c.dev()->sendCommand(c.handle(), nullptr, nullptr, 0, out, &outLen), VESK_RET_BASEAPI_INVALID);
  // A body too short to be a packet is refused before anything is written.
  const size_t sent = c.fake.sent().size();
  EXPECT_EQ(c.dev()->sendCommand(c.handle(), nullptr, body.data(), 8, out, &outLen), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(c.fake.sent().size(), sent);
}

TEST(SerialSimpleDevice, PassesBytesThrough) {
  const Bytes cmd = {'A', 'T', '\r'};
  uint8_t out[16];
  size_t outLen = sizeof out;
  {
    // Has its own scope because the stream read leaves 24 of the 40 answer bytes unread; the
    // second half starts on a fresh connection.
    Connection c(Wire::Raw, kCosSimple);
    ASSERT_EQ(c.Open(), VESK_RET_OK);
    uint32_t mask = 0x77;
    EXPECT_EQ(c.dev()->getSupportedDevInfo(&mask), VESK_RET_NOT_SUPPORTED);
    // Left untouched on refusal, unlike the lock module, which succeeds and writes 0.
    EXPECT_EQ(mask, 0x77u);
    _COSAPI_DevInfo info{};
    EXPECT_EQ(c.dev()->getDeviceInfo(c.handle(), nullptr, 0, &info), VESK_RET_NOT_SUPPORTED);

    c.peer.rawAnswers.push_back(Bytes(40, 0x31));
    ASSERT_EQ(c.dev()->sendCommandEx(c.handle(), nullptr, COSAPI_CMDSET_STREAM, cmd.data(), cmd.size(), out, &outLen),
              VESK_RET_OK);
    EXPECT_EQ(outLen, 16u);
    // The stream form asks for no more than the caller's buffer holds, so a longer answer is cut
    // to 16 bytes and still counts as success.
    EXPECT_EQ(c.fake.reads().back().asked, 16u);
    EXPECT_EQ(c.fake.sent().back().bytes, cmd);
  }

  // sendCommand reads up to the whole buffer: 40 bytes do not fit 16.
  Connection d(Wire::Raw, kCosSimple);
  ASSERT_EQ(d.Open(), VESK_RET_OK);
  d.peer.rawAnswers.push_back(Bytes(40, 0x31));
  outLen = sizeof out;
  EXPECT_EQ(d.dev()->sendCommand(d.handle(), nullptr, cmd.data(), cmd.size(), out, &outLen), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(outLen, 16u);
  // sendCommand asks for 102400 bytes whatever the caller's buffer size, so it sees all 40 bytes
  // and can report that they do not fit.
  EXPECT_EQ(d.fake.reads().back().asked, 102400u);
  EXPECT_EQ(d.dev()->sendCommandEx(d.handle(), nullptr, COSAPI_CMDSET_MODULE_FRAME, cmd.data(), cmd.size(), out,
                                   &outLen),
            VESK_RET_NOT_SUPPORTED);
  // Nothing comes back: a time-out.
  outLen = sizeof out;
  EXPECT_EQ(d.dev()->sendCommand(d.handle(), nullptr, cmd.data(), cmd.size(), out, &outLen), VESK_RET_DEV_TIMEOUT);
}

}  // namespace
}  // namespace serialtest
