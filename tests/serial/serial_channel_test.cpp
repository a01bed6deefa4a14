// The three serial channels on the wire: module frames found by their sync
// bytes, lock-module packets and loader lines, against the peer's own
// framing.
#include <gtest/gtest.h>

#include <cstring>

#include "COSAPI/protocol/CmdSet_UKey.h"
#include "COSAPI/protocol/SerialFPModule.h"
#include "COSAPI/protocol/SerialLockModule.h"
#include "COSAPI/protocol/SerialStream.h"
#include "SerialRig.h"

namespace serialtest {
namespace {

using serialpeer::ModuleCommand;
using serialpeer::Wire;

// Runs the serial codecs and channels against a scripted peer and checks both the bytes written
// and the sizes of the reads. The codec tests call wrapCmd and unwrapCmd on plain buffers with no
// line at all. The channel tests open a Line, give the peer its answers or faults, call
// sendCommand and then look at what the fake transport and the peer recorded. Answers and faults
// have to be set before sendCommand, because the whole exchange takes place inside that call.
// Tests either use the SerialModuleChannel fixture or build their own Line, so faults and unread
// bytes do not carry over.
Bytes Written(const vesktest::FakeTransport& fake, size_t i) { return fake.sent().at(i).bytes; }

// ---- module channel -------------------------------------------------------------

TEST(SerialModuleCodec, FrameAndSyncOperations) {
  CmdProtocal_SerialFPModule codec;
  CmdSet_SModule cmd;
  ASSERT_EQ(cmd.compose(0xB1, nullptr, 0), VESK_RET_OK);
  uint8_t out[32];
  uint64_t len = sizeof out;
  ASSERT_EQ(codec.wrapCmd(nullptr, nullptr, &cmd, out, &len), VESK_RET_OK);
  // Four sync bytes, four header bytes ending in the length 1, the command byte B1, then the CRC
  // with its high byte first. The length counts the command byte but not the CRC, and the CRC
  // covers neither sync nor header: crc16_calc over the single byte B1 gives A402.
  const Bytes expected = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xB1, 0xA4, 0x02};
  EXPECT_EQ(Bytes(out, out + len), expected);
  EXPECT_EQ(ModuleCommand(0xB1), expected);  // the peer's framing agrees

  uint64_t syncLen = 0;
  EXPECT_EQ(codec.getSyncByteLen(&syncLen), VESK_RET_OK);
  EXPECT_EQ(syncLen, 4u);
  EXPECT_EQ(codec.getSyncByteLen(nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(codec.checkSyncBytes(expected.data(), 4), VESK_RET_OK);
  // Three correct bytes are still refused: the check wants the full sync length, not a matching
  // prefix.
  EXPECT_EQ(codec.checkSyncBytes(expected.data(), 3), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(codec.checkSyncBytes(expected.data() + 1, 4), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(codec.checkSyncBytes(nullptr, 4), VESK_RET_ARGUMENTBAD);
  // The second argument is the position within the sync sequence, so the same byte can be right at
  // one index and wrong at another. Index 4 lies past the sequence and is refused for the value
  // that fits index 0.
  EXPECT_EQ(codec.checkSyncByte(0xEF, 0), VESK_RET_OK);
  EXPECT_EQ(codec.checkSyncByte(0xFF, 3), VESK_RET_OK);
  EXPECT_EQ(codec.checkSyncByte(0x01, 2), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(codec.checkSyncByte(0xEF, 4), VESK_RET_RECEIVE_DATA_INVALID);

  // CRC-16/ARC of "123456789" is BB3D; the frame CRC of it is 2189.
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(CmdProtocal_SerialFPModule::crc16_ibm(check, sizeof check), 0xBB3D);
  // 2189 is also the well-known check value of CRC-16/KERMIT, so the two functions differ in
  // polynomial and must not be swapped. An empty input leaves the start value 0.
  EXPECT_EQ(CmdProtocal_SerialFPModule::crc16_calc(check, sizeof check), 0x2189);
  EXPECT_EQ(CmdProtocal_SerialFPModule::crc16_calc(check, 0), 0);
}

// Pairs one open module line with the channel under test. GoogleTest builds a new fixture object
// for each test, so scripts, faults and recorded traffic start empty.
class SerialModuleChannel : public ::testing::Test {
 protected:
  SerialModuleChannel() : line(Wire::Module) {}

  // Sends a command without data through the overload that takes no parser, which makes exactly
  // one attempt. The reply is reset first so that it can take data, and a null crypt means plain
  // frames.
  VeskRet Exchange(uint8_t command, CmdSet_SModule* reply, const CmdCryptParam* crypt = nullptr) {
    CmdSet_SModule cmd;
    EXPECT_EQ(cmd.compose(command, nullptr, 0), VESK_RET_OK);
    EXPECT_EQ(reply->resetInData(), VESK_RET_OK);
    ProtocalParam_SerialFPModule param;
    return channel.sendCommand(line.handle, nullptr, crypt, nullptr, &param, &cmd, reply);
  }
  // Same exchange, but through the overload with a RecvParser_SModule. With the parser the channel
  // sends the command again after a busy status or a failed decryption, which Exchange does not
  // do.
  VeskRet Repeating(uint8_t command, CmdSet_SModule* reply, const CmdCryptParam* crypt = nullptr) {
    CmdSet_SModule cmd;
    EXPECT_EQ(cmd.compose(command, nullptr, 0), VESK_RET_OK);
    EXPECT_EQ(reply->resetInData(), VESK_RET_OK);
    ProtocalParam_SerialFPModule param;
    RecvParser_SModule parser;
    return channel.sendCommand(line.handle, nullptr, crypt, nullptr, &param, &cmd, reply, &parser);
  }

  Line line;
  BaseAPIEx_SerialFPModule channel;
};

TEST_F(SerialModuleChannel, OneExchangeReadsSyncHeaderAndBody) {
  line.peer.Script(0xA1, 0x00, {0x11, 0x22, 0x33});
  CmdSet_SModule reply;
  ASSERT_EQ(Exchange(0xA1, &reply), VESK_RET_OK);
  EXPECT_EQ(reply.status, 0x00);
  EXPECT_EQ(Bytes(reply.replyBuffer(), reply.replyBuffer() + reply.replyLength()), (Bytes{0x11, 0x22, 0x33}));
  // A write, then one-byte reads for the sync, 4 header bytes, L + 2 body bytes.
  ASSERT_EQ(line.fake.sent().size(), 1u);
  EXPECT_EQ(line.fake.sent()[0].mode, DEVIO_MODE_WRITE_ONLY);
  EXPECT_EQ(Written(line.fake, 0), ModuleCommand(0xA1));
  std::vector<uint64_t> asked;
  for (const auto& r : line.fake.reads()) asked.push_back(r.asked);
  // The scripted reply has a status byte and three data bytes, so L is 4 and the last read asks
  // for 4 + 2 = 6. Reading the sync one byte at a time lets the channel stop exactly at the start
  // of the header.
  EXPECT_EQ(asked, (std::vector<uint64_t>{1, 1, 1, 1, 4, 6}));
}

TEST_F(SerialModuleChannel, NoiseBeforeTheFrameIsSkipped) {
  // A broken partial match whose breaking byte starts the real frame.
  line.peer.misbehave.noise = {0x00, 0x13, 0xEF, 0x01, 0xEF, 0xEF, 0x01, 0xFF, 0xEF};
  // In the noise, EF 01 is broken by EF, and later EF 01 FF is broken by EF again. Each breaking
  // EF has to count as a possible first sync byte. The last noise byte is itself EF, so the
  // frame's own EF breaks that match and must restart it, or the frame would be missed.
  line.peer.Script(0xA1, 0x00, {0x5A});
  CmdSet_SModule reply;
  ASSERT_EQ(Exchange(0xA1, &reply), VESK_RET_OK);
  EXPECT_EQ(reply.replyLength(), 1u);
  EXPECT_EQ(reply.replyBuffer()[0], 0x5A);
  EXPECT_EQ(line.peer.pendingOutput(), 0u);
}

TEST_F(SerialModuleChannel, EndlessNoiseEndsAfterTheRestartLimit) {
  // The noise is longer than the 1024 + 4 + 2 = 1030 bytes the channel takes, so no read runs dry.
  // The result is therefore a data error and not a timeout.
  line.peer.misbehave.noise = Bytes(3000, 0x00);
  CmdSet_SModule reply;
  EXPECT_EQ(Exchange(0xA1, &reply), VESK_RET_RECEIVE_DATA_INVALID);
  // 1024 one-byte reads, then the header and the body of a zero length.
  EXPECT_EQ(line.fake.reads().size(), 1024u + 2u);
}

TEST_F(SerialModuleChannel, SilentModuleTimesOut) {
  line.peer.misbehave.silent = true;
  CmdSet_SModule reply;
  // The first one-byte read already fails, and that failure ends the exchange instead of counting
  // as a skipped byte.
  EXPECT_EQ(Exchange(0xA1, &reply), VESK_RET_DEV_TIMEOUT);
  EXPECT_EQ(line.fake.reads().size(), 1u);
  // The write carried a bounded wait although the caller gave none.
  EXPECT_GT(line.fake.sent()[0].timeoutMs, 0u);
}

// Each fault gets its own Line, so bytes left over from one broken frame cannot reach the next
// case. Both error codes are accepted because the result depends on whether the bytes were wrong
// or missing.
TEST(SerialModuleChannelFaults, BrokenRepliesAreRefused) {
  struct Case {
    const char* name;
    serialpeer::Misbehaviour fault;
  };
  serialpeer::Misbehaviour badCrc, shortRead, cut;
  badCrc.badCrc = true;
  // One-byte sync reads still succeed under a cap of three, so the first read to come back short
  // is the four-byte header.
  shortRead.readCap = 3;
  // The full frame is 4 + 4 + 5 + 2 = 15 bytes. Nine bytes carry the sync, the header and one byte
  // of the body, so the cut shows up in the body read.
  cut.cutAnswerTo = 9;
  for (const Case& c : {Case{"bad CRC", badCrc}, Case{"short reads", shortRead}, Case{"cut frame", cut}}) {
    Line l(Wire::Module);
    l.peer.misbehave = c.fault;
    l.peer.Script(0xA1, 0x00, {1, 2, 3, 4});
    BaseAPIEx_SerialFPModule ch;
    CmdSet_SModule cmd, reply;
    ASSERT_EQ(cmd.compose(0xA1, nullptr, 0), VESK_RET_OK);
    ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
    ProtocalParam_SerialFPModule param;
    const VeskRet ret = ch.sendCommand(l.handle, nullptr, nullptr, nullptr, &param, &cmd, &reply);
    EXPECT_TRUE(ret == VESK_RET_RECEIVE_DATA_INVALID || ret == VESK_RET_DEV_TIMEOUT) << c.name << " " << std::hex << ret;
  }
}

TEST_F(SerialModuleChannel, BusyAnswersAreRepeatedTenTimesAtMost) {
  line.peer.misbehave.busyAnswers = 1000;
  CmdSet_SModule reply;
  EXPECT_EQ(Repeating(0xA1, &reply), VESK_RET_OK);
  EXPECT_EQ(reply.status, 0xFF);  // left for the caller to map
  // One first attempt plus ten repetitions. The busy status FF is no error at this level: the
  // channel returns OK, and a caller that ignores reply.status would take it for success.
  EXPECT_EQ(line.peer.commands().size(), 11u);
}

TEST(SerialModuleChannelFaults, AFewBusyAnswersThenTheReply) {
  Line other(Wire::Module);
  other.peer.misbehave.busyAnswers = 2;
  other.peer.Script(0xA1, 0x00, {0x01});
  BaseAPIEx_SerialFPModule ch;
  CmdSet_SModule cmd, answer;
  ASSERT_EQ(cmd.compose(0xA1, nullptr, 0), VESK_RET_OK);
  ASSERT_EQ(answer.resetInData(), VESK_RET_OK);
  ProtocalParam_SerialFPModule param;
  RecvParser_SModule parser;
  EXPECT_EQ(ch.sendCommand(other.handle, nullptr, nullptr, nullptr, &param, &cmd, &answer, &parser), VESK_RET_OK);
  EXPECT_EQ(answer.status, 0x00);
  EXPECT_EQ(answer.replyLength(), 1u);
  // Two busy answers and the real one: repetition stops at the first answer that is not busy.
  EXPECT_EQ(other.peer.commands().size(), 3u);
  // Passing a null parser explicitly selects the repeating overload and is refused. It does not
  // fall back to the single exchange.
  EXPECT_EQ(ch.sendCommand(other.handle, nullptr, nullptr, nullptr, &param, &cmd, &answer, nullptr),
            VESK_RET_ARGUMENTBAD);
}

TEST_F(SerialModuleChannel, LinkCipherFailuresAreRepeatedThreeTimes) {
  // The module answers under another key: every decryption fails.
  const Bytes key(16, 0x11), iv(16, 0x22);
  // Only the key differs while the IV is the same, so the failure comes from the key alone.
  line.peer.linkKey = Bytes(16, 0x33);
  line.peer.linkIv = iv;
  CmdCryptParam crypt;
  ASSERT_EQ(crypt.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key.data(), key.size(), iv.data(), iv.size()),
            VESK_RET_OK);
  CmdSet_SModule reply;
  EXPECT_EQ(Repeating(0xA1, &reply, &crypt), VESK_RET_CRYPTO_FAIL);
  // One first attempt plus three repetitions, a lower limit than the ten for busy answers. When
  // they are used up, the crypto error reaches the caller.
  EXPECT_EQ(line.peer.commands().size(), 4u);
}

TEST_F(SerialModuleChannel, EncryptedExchangeWithTheRightKey) {
  const Bytes key(16, 0x11), iv(16, 0x22);
  line.peer.linkKey = key;
  line.peer.linkIv = iv;
  line.peer.Script(0xB4, 0x00, {0xDE, 0xAD});
  CmdCryptParam crypt;
  ASSERT_EQ(crypt.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key.data(), key.size(), iv.data(), iv.size()),
            VESK_RET_OK);
  CmdSet_SModule reply;
  ASSERT_EQ(Exchange(0xB4, &reply, &crypt), VESK_RET_OK);
  EXPECT_EQ(reply.replyLength(), 2u);
  // The peer reports the command as B4 after decrypting, which shows that both ends agree on key,
  // IV and mode.
  EXPECT_TRUE(line.peer.received().at(0).encrypted);
  EXPECT_EQ(line.peer.received().at(0).command, 0xB4);
}

TEST_F(SerialModuleChannel, CommandSetsOutsideTheChannel) {
  CmdSet_Reader reader;
  CmdSet_SModule reply;
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  ProtocalParam_SerialFPModule param;
  // An unsupported command set is rejected while the frame is being built, so nothing reaches the
  // line.
  EXPECT_EQ(channel.sendCommand(line.handle, nullptr, nullptr, nullptr, &param, &reader, &reply),
            VESK_RET_CMDSET_UNSUPPORTED);
  EXPECT_TRUE(line.fake.sent().empty());

  // The same set as the reply: the frame goes out and comes back in full.
  CmdSet_SModule cmd;
  ASSERT_EQ(cmd.compose(0xA1, nullptr, 0), VESK_RET_OK);
  CmdSet_Reader readerReply;
  EXPECT_EQ(channel.sendCommand(line.handle, nullptr, nullptr, nullptr, &param, &cmd, &readerReply),
            VESK_RET_CMDSET_UNSUPPORTED);
  // An unsupported reply set is noticed only after the answer has been read. The module has
  // already run the command by then, so the error does not mean that nothing happened, but no
  // stale bytes are left for the next exchange.
  EXPECT_EQ(line.fake.sent().size(), 1u);
  EXPECT_EQ(line.peer.pendingOutput(), 0u);

  EXPECT_EQ(channel.sendCommand(line.handle, nullptr, nullptr, nullptr, &param, nullptr, &reply),
            VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(channel.sendInput(line.handle, nullptr, nullptr, nullptr, &param, nullptr), VESK_RET_ARGUMENTBAD);
}

TEST_F(SerialModuleChannel, StreamAndFrameBodySets) {
  // A ready frame body: the channel adds the CRC and hands back the reply
  // frame without its CRC.
  const Bytes body = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xA9};
  CmdSet_SModuleBin cmd, reply;
  ASSERT_EQ(cmd.compose(body.data(), body.size()), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  line.peer.Script(0xA9, 0x00, {0x41});
  ProtocalParam_SerialFPModule param;
  ASSERT_EQ(channel.sendCommand(line.handle, nullptr, nullptr, nullptr, &param, &cmd, &reply), VESK_RET_OK);
  EXPECT_EQ(Written(line.fake, 0), ModuleCommand(0xA9));
  // A reply frame has the shape of a command frame with the status in the command's place, so the
  // peer's command builder can produce the expected bytes. Dropping two bytes removes the CRC.
  Bytes frame = ModuleCommand(0x00, {0x41});
  frame.resize(frame.size() - 2);
  EXPECT_EQ(Bytes(reply.replyBuffer(), reply.replyBuffer() + reply.replyLength()), frame);
}

// ---- lock-module channel ---------------------------------------------------------

const Bytes kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF};

// Checks lock packets in both argument modes of wrapCmd: a null output only reports the size, and
// a real buffer must hold all of it.
TEST(SerialLockCodec, PacketsByteForByte) {
  CmdProtocal_SerialLockFPModule codec;
  CmdSet_LockModule cmd;
  const uint8_t payload[] = {0x01, 0x02, 0x03, 0x04};
  ASSERT_EQ(cmd.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, kBroadcast.data(), 0xFE, payload, 4), VESK_RET_OK);
  uint64_t len = 0;
  ASSERT_EQ(codec.wrapCmd(nullptr, nullptr, &cmd, nullptr, &len), VESK_RET_OK);
  EXPECT_EQ(len, 16u);
  uint8_t out[16];
  // One byte less than needed is refused. The separate variable keeps len at 16 for the successful
  // call that follows.
  uint64_t small = 15;
  EXPECT_EQ(codec.wrapCmd(nullptr, nullptr, &cmd, out, &small), VESK_RET_BUFFER_TOO_SMALL);
  ASSERT_EQ(codec.wrapCmd(nullptr, nullptr, &cmd, out, &len), VESK_RET_OK);
  // After sync, address and identifier 01 comes the length 7: five content bytes plus the two
  // checksum bytes. The checksum adds up everything from the identifier to the last content byte:
  // 01 + 00 + 07 + FE + 01 + 02 + 03 + 04 = 0110.
  const Bytes expected = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x07,
                          0xFE, 0x01, 0x02, 0x03, 0x04, 0x01, 0x10};
  EXPECT_EQ(Bytes(out, out + len), expected);
  EXPECT_EQ(serialpeer::LockPacket(kBroadcast, serialpeer::kLockCommand, {0xFE, 1, 2, 3, 4}), expected);

  // Data packets carry no command byte; end of data is identifier 08.
  CmdSet_LockModule data;
  ASSERT_EQ(data.compose_package(CmdSet_LockModule::PACKAGE_END_OF_DATA, kBroadcast.data(), 0x77, payload, 2),
            VESK_RET_OK);
  len = sizeof out;
  ASSERT_EQ(codec.wrapCmd(nullptr, nullptr, &data, out, &len), VESK_RET_OK);
  EXPECT_EQ(Bytes(out, out + len), serialpeer::LockPacket(kBroadcast, serialpeer::kLockEnd, {0x01, 0x02}));

  // A type outside 1-4 is taken by compose and refused by the wrap.
  CmdSet_LockModule bad;
  EXPECT_EQ(bad.compose_package(5, kBroadcast.data(), 0x01, nullptr, 0), VESK_RET_OK);
  len = sizeof out;
  EXPECT_EQ(codec.wrapCmd(nullptr, nullptr, &bad, out, &len), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(bad.compose_package(1, nullptr, 0x01, nullptr, 0), VESK_RET_ARGUMENTBAD);

  uint64_t syncLen = 0;
  EXPECT_EQ(codec.getSyncByteLen(&syncLen), VESK_RET_OK);
  EXPECT_EQ(syncLen, 2u);
  EXPECT_EQ(codec.checkSyncBytes(expected.data(), 2), VESK_RET_OK);
  // This codec reports wrong sync bytes as a bad argument, where the module codec reports invalid
  // received data. Code that handles both has to expect both.
  EXPECT_EQ(codec.checkSyncBytes(expected.data() + 1, 2), VESK_RET_ARGUMENTBAD);
  // There is no byte-by-byte check for lock packets; the channel reads both sync bytes at once.
  EXPECT_EQ(codec.checkSyncByte(0xEF, 0), VESK_RET_NOT_SUPPORTED);
}

TEST(SerialLockCodec, RepliesDecode) {
  CmdProtocal_SerialLockFPModule codec;
  const Bytes ack = serialpeer::LockPacket(kBroadcast, serialpeer::kLockAck, {0x33, 0xAA});
  CmdSet_LockModule reply;
  ASSERT_EQ(codec.unwrapCmd(nullptr, nullptr, ack.data(), ack.size(), &reply), VESK_RET_OK);
  EXPECT_EQ(reply.packageType, CmdSet_LockModule::PACKAGE_ACK);
  // In an acknowledgement the first content byte is the confirmation code and lands in command;
  // the rest becomes the payload.
  EXPECT_EQ(reply.command, 0x33);
  EXPECT_EQ(Bytes(reply.payload.begin(), reply.payload.end()), Bytes{0xAA});
  EXPECT_EQ(RecvParser_LockModule::receiveData2COSRet(reply.command), VESK_RET_DEV_FP_NOT_FULL_FINGER);

  const Bytes data = serialpeer::LockPacket({1, 2, 3, 4}, serialpeer::kLockData, {9, 8, 7});
  ASSERT_EQ(codec.unwrapCmd(nullptr, nullptr, data.data(), data.size(), &reply), VESK_RET_OK);
  EXPECT_EQ(reply.packageType, CmdSet_LockModule::PACKAGE_DATA);
  // The reply object is reused and still held 33 from the acknowledgement. A data packet has no
  // code, so decoding must set command back to 0.
  EXPECT_EQ(reply.command, 0);
  EXPECT_EQ(Bytes(reply.payload.begin(), reply.payload.end()), (Bytes{9, 8, 7}));
  EXPECT_EQ(Bytes(reply.address, reply.address + 4), (Bytes{1, 2, 3, 4}));

  struct Bad {
    const char* name;
    Bytes packet;
  };
  Bytes badSum = ack;
  // Flips the lowest bit of the checksum's low byte and leaves the content intact.
  badSum.back() ^= 1;
  Bytes id3 = serialpeer::LockPacket(kBroadcast, 0x03, {0x00, 0x01});
  Bytes longL = ack;
  // Byte 8 is the low byte of the length. It now claims 32 bytes where 4 follow, and decoding has
  // to refuse this before reading past the buffer.
  longL[8] = 0x20;
  // The packet with identifier 03 and the empty acknowledgement come from the peer's own packet
  // builder. The first is refused for its identifier, the second because it carries no
  // confirmation code.
  const Bad bads[] = {{"checksum", badSum}, {"identifier 03", id3}, {"length past the bytes", longL},
                      {"ten bytes", Bytes(ack.begin(), ack.begin() + 10)},
                      {"empty ack", serialpeer::LockPacket(kBroadcast, serialpeer::kLockAck, {})}};
  for (const Bad& b : bads) {
    EXPECT_EQ(codec.unwrapCmd(nullptr, nullptr, b.packet.data(), b.packet.size(), &reply),
              VESK_RET_RECEIVE_DATA_INVALID)
        << b.name;
  }

  // Code 02 stands for the codes without a mapping of their own: it ends as the unknown error,
  // never as success.
  const struct {
    uint8_t code;
    VeskRet ret;
  } codes[] = {{0x00, VESK_RET_OK},
               {0x01, VESK_RET_COMMUNICATE_FAIL},
               {0x05, VESK_RET_DEV_FP_BAD_IMAGE},
               {0x07, VESK_RET_DEV_FP_NO_FINGER_FEATURE},
               {0x18, VESK_RET_DEV_STORAGE_ERROR},
               {0x26, VESK_RET_DEV_TIMEOUT},
               {0x02, VESK_RET_UNKOWN}};
  for (const auto& c : codes) EXPECT_EQ(RecvParser_LockModule::receiveData2COSRet(c.code), c.ret) << int(c.code);
}

TEST(SerialLockChannel, ReadsTwoSevenAndLBytes) {
  BaseAPIEx_SerialLockFPModule ch;
  CmdSet_LockModule cmd, reply;
  const uint8_t one = 0x01;
  ASSERT_EQ(cmd.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, kBroadcast.data(), 0x1A, &one, 1), VESK_RET_OK);
  ProtocalParam_SerialLockFPModule param;
  {
    Line line(Wire::Lock);
    line.peer.Script(0x1A, 0x00, {0x42});
    ASSERT_EQ(ch.sendCommand(line.handle, nullptr, nullptr, nullptr, &param, &cmd, &reply), VESK_RET_OK);
    EXPECT_EQ(reply.command, 0x00);
    EXPECT_EQ(Bytes(reply.payload.begin(), reply.payload.end()), Bytes{0x42});
    std::vector<uint64_t> asked;
    for (const auto& r : line.fake.reads()) asked.push_back(r.asked);
    // Two sync bytes, then seven for address, identifier and length, then L. Here L is 4: the
    // confirmation code, one data byte and two checksum bytes.
    EXPECT_EQ(asked, (std::vector<uint64_t>{2, 7, 4}));
  }

  // Wrong sync bytes end the read after its first two bytes.
  Line other(Wire::Lock);
  // Unlike the module channel, this one does not search on for a later sync. A single wrong byte
  // at the start fails the exchange.
  other.peer.misbehave.noise = {0xEF, 0x02};
  EXPECT_EQ(ch.sendCommand(other.handle, nullptr, nullptr, nullptr, &param, &cmd, &reply),
            VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(other.fake.reads().size(), 1u);
}

// ---- Brask and simple channels -----------------------------------------------------

TEST(SerialBraskCodec, LinesBothWays) {
  CmdProtocal_SerialBrask codec;
  const uint8_t bin[] = {0x01, 0xAB};
  CmdSet_BraskBinCmd cmd;
  ASSERT_EQ(cmd.compose(bin, sizeof bin), VESK_RET_OK);
  uint8_t out[16];
  uint64_t len = sizeof out;
  ASSERT_EQ(codec.wrapCmd(nullptr, nullptr, &cmd, out, &len), VESK_RET_OK);
  // A line is the letter U, the bytes as uppercase hex digits and a line feed: 01 AB becomes
  // "U01AB" and 0A.
  EXPECT_EQ(Bytes(out, out + len), (Bytes{0x55, 0x30, 0x31, 0x41, 0x42, 0x0A}));

  const uint8_t text[] = {'A', 'T', '\r'};
  CmdSet_BraskTextCmd textCmd;
  ASSERT_EQ(textCmd.compose(text, sizeof text), VESK_RET_OK);
  len = sizeof out;
  ASSERT_EQ(codec.wrapCmd(nullptr, nullptr, &textCmd, out, &len), VESK_RET_OK);
  EXPECT_EQ(Bytes(out, out + len), serialpeer::Line("AT\r"));
  CmdSet_BinStream stream;
  EXPECT_EQ(codec.wrapCmd(nullptr, nullptr, &stream, out, &len), VESK_RET_CMDSET_UNSUPPORTED);

  struct Case {
    const char* line;
    VeskRet ret;
    Bytes data;
    uint16_t sw;
  };
  // The last four hex digits of a reply are the status word and whatever precedes them is data:
  // 0102039000 gives 01 02 03 and 9000. Lowercase digits are accepted. Too few digits, an odd
  // count, a non-hex digit, a wrong first letter or a wrong line end are refused.
  const Case cases[] = {
      {"U9000\n", VESK_RET_OK, {}, 0x9000},
      {"U0102039000\n", VESK_RET_OK, {1, 2, 3}, 0x9000},
      {"Uab6a82\n", VESK_RET_OK, {0xAB}, 0x6A82},
      {"U90\n", VESK_RET_ARGUMENTBAD, {}, 0},
      {"U90001\n", VESK_RET_ARGUMENTBAD, {}, 0},
      {"U90G0\n", VESK_RET_ARGUMENTBAD, {}, 0},
      {"X9000\n", VESK_RET_ARGUMENTBAD, {}, 0},
      {"U9000\r", VESK_RET_ARGUMENTBAD, {}, 0},
  };
  for (const Case& c : cases) {
    CmdSet_BraskBinCmd reply;
    ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
    // The preset value shows that a refused line leaves the status word untouched.
    reply.statusWord = 0x1234;
    const size_t n = std::strlen(c.line);
    EXPECT_EQ(codec.unwrapCmd(nullptr, nullptr, reinterpret_cast<const uint8_t*>(c.line), n, &reply), c.ret)
        << c.line;
    if (c.ret != VESK_RET_OK) {
      EXPECT_EQ(reply.statusWord, 0x1234) << c.line;
      continue;
    }
    EXPECT_EQ(reply.statusWord, c.sw) << c.line;
    EXPECT_EQ(Bytes(reply.replyBuffer(), reply.replyBuffer() + reply.replyLength()), c.data) << c.line;
  }
}

TEST(SerialBraskChannel, ReadsOneByteAtATimeToTheLineFeed) {
  BaseAPIEx_SerialBrask ch;
  const uint8_t text[] = {'v'};
  CmdSet_BraskTextCmd cmd, reply;
  ASSERT_EQ(cmd.compose(text, 1), VESK_RET_OK);
  ProtocalParam_SerialBrask param;
  {
    Line line(Wire::Module);
    line.peer.lineAnswers.push_back({{0x07}, 0x9000});
    ASSERT_EQ(ch.sendCommand(line.handle, nullptr, nullptr, nullptr, &param, &cmd, &reply), VESK_RET_OK);
    EXPECT_EQ(reply.statusWord, 0x9000);
    EXPECT_EQ(reply.replyLength(), 1u);  // counted only: the reply has no buffer
    // The answer is "U079000" and a line feed, so eight reads of one byte. The line carries no
    // length, and a larger read could ask for bytes that never come.
    EXPECT_EQ(line.fake.reads().size(), serialpeer::ReplyLine({0x07}, 0x9000).size());
  }

  // A line that stops before its line feed ends with the read's failure.
  Line cut(Wire::Module);
  cut.peer.misbehave.cutAnswerTo = 4;
  EXPECT_EQ(ch.sendCommand(cut.handle, nullptr, nullptr, nullptr, &param, &cmd, &reply), VESK_RET_DEV_TIMEOUT);
}

TEST(SerialSimpleChannel, OneReadOfWhatTheReplyHolds) {
  Line line(Wire::Raw);
  line.peer.rawAnswers.push_back(Bytes(40, 0x5A));
  BaseAPIEx_SerialSimple ch;
  const uint8_t bytes[] = {1, 2, 3};
  CmdSet_BinStream cmd, reply;
  ASSERT_EQ(cmd.compose(bytes, sizeof bytes), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  // This channel has no framing to tell it where an answer ends, so the length set here decides
  // how much the one read asks for.
  reply.setReplyLength(16);
  ProtocalParam_SerialSimple param;
  ASSERT_EQ(ch.sendCommand(line.handle, nullptr, nullptr, nullptr, &param, &cmd, &reply), VESK_RET_OK);
  EXPECT_EQ(reply.replyLength(), 16u);
  EXPECT_EQ(Written(line.fake, 0), (Bytes{1, 2, 3}));
  ASSERT_EQ(line.fake.reads().size(), 1u);
  EXPECT_EQ(line.fake.reads()[0].asked, 16u);
  EXPECT_EQ(line.peer.pendingOutput(), 24u);  // the rest stays in the line
}

}  // namespace
}  // namespace serialtest
