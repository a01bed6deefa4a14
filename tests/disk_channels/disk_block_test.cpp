/*
 * Runs three disk channels over a scripted transport and compares what they put on the wire, and
 * what they make of the replies, with blocks assembled independently by the vector helpers. The
 * typed tests run once per channel through a shared fixture: a command set is composed, the
 * channel wraps it into a 512-byte block and writes it, then reads until the disk peer, or a reply
 * queued by hand, gives something other than busy. The tests after them cover where the channels
 * differ, the codec called directly, and the mapping of disk status bytes to return codes. A
 * record's CDB has to be set before sendOutput or sendInput, while sendCommand works without one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "COSAPI/protocol/BaseAPIEx_Disk.h"
#include "COSAPI/protocol/CmdSet_Disk.h"
#include "COSAPI/protocol/CmdSet_SModule.h"
#include "COSAPI/protocol/CmdSet_UKey.h"
#include "DiskPeer.h"
#include "protocol/ProtocolTestUtil.h"
#include "vesk_disk_constants.h"

namespace {

using namespace diskvec;
using prototest::FakeDevice;
using vesktest::FakeTransport;

constexpr int32_t kDiskType = 211;

// Built on first use and kept for the rest of the run, so the reference stays valid. The guard has
// to be 4 bytes long, since a block is 508 bytes plus the guard and the tests expect 512.
const Bytes& Guard() {
  static const Bytes g(std::begin(vesk_disk_constants::guard_word), std::end(vesk_disk_constants::guard_word));
  return g;
}
Bytes SafeKey() {
  return Bytes(std::begin(vesk_disk_constants::safe_disk_link_key), std::end(vesk_disk_constants::safe_disk_link_key));
}
Bytes OrlenKey() {
  return Bytes(std::begin(vesk_disk_constants::orlen_link_key), std::end(vesk_disk_constants::orlen_link_key));
}
// Copies exactly replyLength() bytes, so comparing the result checks the length and the content
// together.
Bytes ReplyData(const CmdSet& r) { return Bytes(r.replyBuffer(), r.replyBuffer() + r.replyLength()); }
// What a write of `cdb` and `payload` hands the transport.
Bytes Wire(const Bytes& cdb, const Bytes& payload) { return Cat({Bytes{static_cast<uint8_t>(cdb.size())}, cdb, payload}); }

// The three command-block channels, each with its record type and the
// default key it must install.
struct SafeDiskKind {
  static constexpr const char* kName = "SafeDisk";
  using Channel = BaseAPIEx_SafeDisk;
  using Param = ProtocalParam_SafeDisk;
  static Bytes Key() { return SafeKey(); }
};
struct OrlenKind {
  static constexpr const char* kName = "Orlen";
  using Channel = BaseAPIEx_Orlen;
  using Param = ProtocalParam_Orlen;
  static Bytes Key() { return OrlenKey(); }
};
// A mix of the other two: it takes Orlen's record type but must install the security disk's key,
// so the key cannot be inferred from the record type.
struct OrlenMVKind {
  static constexpr const char* kName = "OrlenMV";
  using Channel = BaseAPIEx_OrlenMV;
  using Param = ProtocalParam_Orlen;
  static Bytes Key() { return SafeKey(); }
};

// Gives each test a new device, channel and record, so a busy limit or CDB set in one test does
// not reach the next.
template <typename Kind>
class DiskChannel : public ::testing::Test {
 protected:
  // Only the length is set here, not replyLengthGiven. Orlen asks for 512 bytes until that flag is
  // set, so tests that want another length from every channel set both fields.
  DiskChannel() : dev(kDiskType) { param.replyLength = DISK_DEFAULT_REPLY_LEN; }
  FakeTransport& fake() { return dev.fake(); }

  // Composes the command, clears the reply set and returns what sendCommand gives. With
  // `encrypted` the channel's own default key is passed; otherwise a null crypt parameter leaves
  // the block plain. The checks inside are EXPECTs because an ASSERT cannot be used in a function
  // that returns a value.
  VeskRet Send(uint8_t command, const Bytes& data, CmdSet_Mirova* reply, bool encrypted,
               const CmdControlParam* control = nullptr) {
    CmdSet_Mirova cmd;
    // compose refuses a non-null pointer with length 0, and data() of an empty vector is not
    // guaranteed to be null, so empty data is passed as nullptr explicitly.
    EXPECT_EQ(cmd.compose(command, data.empty() ? nullptr : data.data(), data.size()), VESK_RET_OK);
    EXPECT_EQ(reply->resetInData(), VESK_RET_OK);
    return channel.sendCommand(dev.handle(), nullptr, encrypted ? &channel.cryptParam() : nullptr, control, &param,
                               &cmd, reply);
  }

  // Declared first, so it is built before the channel that uses its handle and destroyed after it.
  FakeDevice dev;
  typename Kind::Channel channel;
  typename Kind::Param param;
};

using Kinds = ::testing::Types<SafeDiskKind, OrlenKind, OrlenMVKind>;
// Each instance is named after its channel (DiskChannel/Orlen.<test>).
struct KindNames {
  template <typename Kind>
  static std::string GetName(int) {
    return Kind::kName;
  }
};
// Each TYPED_TEST below runs once per kind, with the kind as TypeParam. The fixture is a template
// base there, so its members have to be reached through this->.
TYPED_TEST_SUITE(DiskChannel, Kinds, KindNames);

// Without data the total length is 0 + 10, hence 00 0A. The CRC covers the 8 bytes from offset 2,
// which leaves the length field out. Header and CRC take 10 + 2 = 12 bytes, so 496 zeros follow up
// to offset 508, where the guard begins.
TYPED_TEST(DiskChannel, PlainCommandBlockByteExact) {
  DiskPeer peer(this->fake());
  peer.status = 0x00;
  peer.detail = 0x05;
  peer.answer = H("A1 A2 A3");
  CmdSet_Mirova reply;
  ASSERT_EQ(this->Send(0x05, {}, &reply, false), VESK_RET_OK);

  // Command 05 without data: 00 0A 55 AA 00 05 00 00 00 00, CRC, zeros, guard.
  const Bytes block = Cat({H("000A 55AA00 05 0000 0000"), Be16(Crc16(H("55AA00 05 0000 0000"))),
                           Bytes(508 - 12, 0), Guard()});
  ASSERT_EQ(block.size(), 512u);
  // Ties the helper to the block spelled out above, so that later tests can use CommandBlock as
  // their expectation.
  EXPECT_EQ(block, CommandBlock(0x05, {}, Guard()));
  ASSERT_EQ(this->fake().sent().size(), 1u);
  EXPECT_EQ(this->fake().sent()[0].mode, DEVIO_MODE_WRITE_ONLY);
  EXPECT_EQ(this->fake().sent()[0].bytes, Wire(kWriteCdb, block));
  EXPECT_EQ(this->fake().sent()[0].bytes.size(), 1u + 16 + 512);
  ASSERT_EQ(this->fake().reads().size(), 1u);
  // A read request is the length byte and the CDB with no payload behind them, 17 bytes here.
  EXPECT_EQ(this->fake().reads()[0].request, Wire(kReadCdb, {}));
  EXPECT_EQ(this->fake().reads()[0].asked, 512u);

  EXPECT_EQ(reply.status, 0x00);
  // The set's command field holds the reply's detail byte from offset 3, not an echo of the
  // command sent; the peer was given 05 as its detail above.
  EXPECT_EQ(reply.command, 0x05);
  EXPECT_EQ(ReplyData(reply), H("A1 A2 A3"));
}

TYPED_TEST(DiskChannel, EncryptedUnderTheDefaultKey) {
  DiskPeer peer(this->fake(), TypeParam::Key());
  peer.status = 0x00;
  peer.answer = Pattern(40);
  const Bytes data = Pattern(100, 9);
  CmdSet_Mirova reply;
  ASSERT_EQ(this->Send(0x31, data, &reply, true), VESK_RET_OK);
  EXPECT_EQ(ReplyData(reply), Pattern(40));

  // The block on the wire is the plain block under AES-256-ECB; the peer
  // decrypted it with its own cipher.
  const Bytes plain = CommandBlock(0x31, data, Guard());
  // Only the 512-byte block is encrypted; the length byte and the CDB stay in clear. 512 is a
  // multiple of 16, so the cipher needs no padding and the size on the wire does not change.
  EXPECT_EQ(this->fake().sent()[0].bytes, Wire(kWriteCdb, Aes256Ecb(TypeParam::Key(), plain, true)));
  ASSERT_EQ(peer.commands().size(), 1u);
  EXPECT_EQ(peer.commands()[0].data, plain);
}

// The peer encrypts with 32 bytes of 5A while the channel decrypts with its default key. What
// comes out is noise that fails the reply checks, and a wrong key is reported as invalid data, not
// as a cipher error, because ECB without padding cannot detect it.
TYPED_TEST(DiskChannel, ReplyUnderAnotherKeyFailsTheChecks) {
  DiskPeer peer(this->fake(), TypeParam::Key());
  peer.misbehave.replyKey = Bytes(32, 0x5A);
  peer.answer = H("01 02");
  CmdSet_Mirova reply;
  EXPECT_EQ(this->Send(0x31, {}, &reply, true), VESK_RET_RECEIVE_DATA_INVALID);
}

TYPED_TEST(DiskChannel, BusyThenReady) {
  DiskPeer peer(this->fake());
  peer.misbehave.busyReads = 3;
  peer.answer = H("77");
  CmdSet_Mirova reply;
  ASSERT_EQ(this->Send(0x10, {}, &reply, false), VESK_RET_OK);
  // Three busy answers and then the reply make four reads.
  EXPECT_EQ(peer.reads(), 4);
  EXPECT_EQ(ReplyData(reply), H("77"));
  EXPECT_EQ(this->fake().sent().size(), 1u);  // the command is written once
}

// The peer is busy for one read only, so a second read would have succeeded. The not-ready result
// and the count of one together show that the channel did not try again. With polling on, running
// out of patience gives a timeout instead.
TYPED_TEST(DiskChannel, BusyWithPollingOffEndsAfterOneRead) {
  DiskPeer peer(this->fake());
  peer.misbehave.busyReads = 1;
  CmdSet_Mirova reply;
  const CmdControlParam noPoll{0};
  EXPECT_EQ(this->Send(0x10, {}, &reply, false, &noPoll), VESK_RET_DEV_NOT_READY);
  EXPECT_EQ(peer.reads(), 1);
}

TYPED_TEST(DiskChannel, AlwaysBusyEndsByReadCount) {
  DiskPeer peer(this->fake());
  peer.misbehave.alwaysBusy = true;
  // The time limit keeps its default and only the read count is lowered. The first read counts
  // too, so exactly 25 reads are expected, provided their pauses fit within the default time.
  this->channel.setBusyLimit({DISK_BUSY_LIMIT.maxMs, 25});
  CmdSet_Mirova reply;
  EXPECT_EQ(this->Send(0x10, {}, &reply, false), VESK_RET_DEV_TIMEOUT);
  EXPECT_EQ(peer.reads(), 25);
}

TYPED_TEST(DiskChannel, AlwaysBusyEndsByTheClock) {
  DiskPeer peer(this->fake());
  peer.misbehave.alwaysBusy = true;
  const std::chrono::milliseconds limit{200};
  // A read limit of UINT64_MAX is out of reach, which leaves the clock as the only way to end.
  this->channel.setBusyLimit({static_cast<uint64_t>(limit.count()), UINT64_MAX});
  CmdSet_Mirova reply;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(this->Send(0x10, {}, &reply, false), VESK_RET_DEV_TIMEOUT);
  // Only a lower bound is checked, since a loaded host may overrun the limit by any amount.
  EXPECT_GE(std::chrono::steady_clock::now() - start, limit);
  // Paced, not spun: each read after the first comes a pause after the one
  // before. How many reads fit in the limit depends on the host; that the
  // disk is read again while busy is judged by AlwaysBusyEndsByReadCount.
  const auto& at = peer.readsAt();
  ASSERT_GE(at.size(), 1u);
  for (size_t i = 1; i < at.size(); ++i) {
    // The times are taken in the peer as it answers. One failure is enough, so the loop stops
    // there instead of reporting every short gap.
    if (at[i] - at[i - 1] < std::chrono::milliseconds(DISK_BUSY_PAUSE_MS)) {
      ADD_FAILURE() << "read " << i << " of " << at.size() << " came less than a pause after the one before";
      break;
    }
  }
}

// The peer cuts a reply after building it, so the length field still claims the full data. 5 bytes
// do not reach the 8-byte header; 28 bytes carry 20 of the 30 data bytes announced. With 3 data
// bytes the CRC lies at offsets 11 and 12, and the fault flips the lowest bit at 12. The last case
// is a read that succeeds but delivers zero bytes.
TYPED_TEST(DiskChannel, MalformedRepliesAreRefused) {
  const struct {
    const char* what;
    DiskMisbehaviour fault;
    size_t answerLen;
  } cases[] = {
      {"shorter than its header", {0, false, 5, false, {}}, 0},
      {"shorter than its length field", {0, false, 8 + 20, false, {}}, 30},
      {"CRC one bit off", {0, false, SIZE_MAX, true, {}}, 3},
      {"nothing at all", {0, false, 0, false, {}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round's peer installs its own responder, so it has to be created before the command is
    // sent.
    DiskPeer peer(this->fake());
    peer.misbehave = c.fault;
    peer.answer = Pattern(c.answerLen);
    CmdSet_Mirova cmd, reply;
    ASSERT_EQ(cmd.compose(0x10, nullptr, 0), VESK_RET_OK);
    ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
    EXPECT_EQ(this->channel.sendCommand(this->dev.handle(), nullptr, nullptr, nullptr, &this->param, &cmd, &reply),
              VESK_RET_RECEIVE_DATA_INVALID);
  }
}

// Everything before the guard has to fit in 508 bytes. A command block needs 10 + n + 2, so 496
// fills it exactly and 497 would need 509. A stream block has only a 2-byte length and the CRC, 2
// + n + 2, which allows 504.
TYPED_TEST(DiskChannel, DataLimitsOfTheBlock) {
  const struct {
    const char* what;
    bool stream;
    size_t n;
    VeskRet want;
  } cases[] = {
      {"496 data bytes fill the block", false, 496, VESK_RET_OK},
      {"497 data bytes", false, 497, VESK_RET_DATA_LEN_ERROR},
      {"a 504-byte stream fits", true, 504, VESK_RET_OK},
      {"a 505-byte stream", true, 505, VESK_RET_DATA_LEN_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Forgets the writes of earlier rounds, so that sent()[0] and the emptiness check speak of
    // this round alone.
    this->fake().ClearSent();
    const Bytes data = Pattern(c.n);
    CmdSet_Mirova mirova;
    CmdSet_BinStream stream;
    ASSERT_EQ(mirova.compose(0x22, data.data(), data.size()), VESK_RET_OK);
    ASSERT_EQ(stream.compose(data.data(), data.size()), VESK_RET_OK);
    // sendOutput takes the CDB from the record and refuses a record without one. It writes and
    // does not read, so no peer is needed.
    this->param.cdb = kWriteCdb.data();
    this->param.cdbLen = kWriteCdb.size();
    // The cast gives both arms of the conditional the base pointer type; the two set types do not
    // convert to each other.
    const CmdSet* cmd = c.stream ? static_cast<const CmdSet*>(&stream) : &mirova;
    EXPECT_EQ(this->channel.sendOutput(this->dev.handle(), nullptr, nullptr, nullptr, &this->param, cmd), c.want);
    if (c.want != VESK_RET_OK) {
      EXPECT_TRUE(this->fake().sent().empty());
      continue;
    }
    const Bytes block = c.stream ? StreamBlock(data, Guard()) : CommandBlock(0x22, data, Guard());
    ASSERT_EQ(this->fake().sent().size(), 1u);
    EXPECT_EQ(this->fake().sent()[0].bytes, Wire(kWriteCdb, block));
  }
}

TYPED_TEST(DiskChannel, ApduInACommandBlock) {
  DiskPeer peer(this->fake());
  peer.answer = H("C0FFEE 9000");
  CmdSet_UKey cmd;
  CmdSet_UKey reply;
  const Bytes data = H("D1 D2 D3");
  ASSERT_EQ(cmd.compose(0x80, 0xCA, 0x01, 0x02, data.data(), data.size(), 0x10), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  ASSERT_EQ(this->channel.sendCommand(this->dev.handle(), nullptr, nullptr, nullptr, &this->param, &cmd, &reply),
            VESK_RET_OK);
  // The APDU is the 4 header bytes, length 03, the 3 data bytes and the expected length 10, 9
  // bytes in all. The block's total length is therefore 19 and its command byte is 00.
  EXPECT_EQ(this->fake().sent()[0].bytes, Wire(kWriteCdb, CommandBlock(0x00, H("80CA0102 03 D1D2D3 10"), Guard())));
  // The last two data bytes of the reply are split off as the status word, and the set keeps only
  // the three before them.
  EXPECT_EQ(reply.statusWord, 0x9000);
  EXPECT_EQ(ReplyData(reply), H("C0FFEE"));

  // A status-word reply needs two data bytes at least.
  peer.answer = H("90");
  EXPECT_EQ(this->channel.sendCommand(this->dev.handle(), nullptr, nullptr, nullptr, &this->param, &cmd, &reply),
            VESK_RET_RECEIVE_DATA_INVALID);
}

TYPED_TEST(DiskChannel, StreamReplyKeepsItsHeader) {
  DiskPeer peer(this->fake());
  peer.answer = H("0102030405");
  CmdSet_BinStream cmd, reply;
  const Bytes data = H("AA BB");
  ASSERT_EQ(cmd.compose(data.data(), data.size()), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  ASSERT_EQ(this->channel.sendCommand(this->dev.handle(), nullptr, nullptr, nullptr, &this->param, &cmd, &reply),
            VESK_RET_OK);
  const Bytes full = ReplyBlock(0, 0, peer.answer);
  // A stream set receives the 8 header bytes and the 5 data bytes, 13 in all. The CRC and the zero
  // fill are dropped, and the header is kept so the caller can read detail and status from it.
  EXPECT_EQ(ReplyData(reply), Bytes(full.begin(), full.begin() + 8 + 5));
}

TYPED_TEST(DiskChannel, ArgumentsAndTransportFailures) {
  CmdSet_Mirova cmd, reply;
  ASSERT_EQ(cmd.compose(0x01, nullptr, 0), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  auto& ch = this->channel;
  void* h = this->dev.handle();
  // These argument checks run before the record is given a CDB, which the two calls on a record
  // without one depend on.
  EXPECT_EQ(ch.sendCommand(h, nullptr, nullptr, nullptr, nullptr, &cmd, &reply), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(ch.sendCommand(h, nullptr, nullptr, nullptr, &this->param, nullptr, &reply), VESK_RET_ARGUMENTBAD);
  // A record without a CDB.
  EXPECT_EQ(ch.sendOutput(h, nullptr, nullptr, nullptr, &this->param, &cmd), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(ch.sendInput(h, nullptr, nullptr, nullptr, &this->param, &reply), VESK_RET_ARGUMENTBAD);
  // Data length without data.
  cmd.data = nullptr;
  // The fields are set directly because compose would refuse a null pointer with a length and
  // leave no bad set to send.
  cmd.dataLen = 4;
  EXPECT_EQ(ch.sendCommand(h, nullptr, nullptr, nullptr, &this->param, &cmd, &reply), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(this->fake().sent().empty());
  // Makes the set valid again, so that the failures below come from the other set or the
  // transport.
  ASSERT_EQ(cmd.compose(0x01, nullptr, 0), VESK_RET_OK);

  // A set the codec does not carry.
  CmdSet_SModule module;
  ASSERT_EQ(module.compose(0x01, nullptr, 0), VESK_RET_OK);
  EXPECT_EQ(ch.sendCommand(h, nullptr, nullptr, nullptr, &this->param, &module, &reply), VESK_RET_CMDSET_UNSUPPORTED);

  // Transport failures are converted; the channel stays usable.
  this->fake().writeResult = DEV_RET_COMMUNICATE_FAIL;
  EXPECT_EQ(ch.sendCommand(h, nullptr, nullptr, nullptr, &this->param, &cmd, &reply), VESK_RET_COMMUNICATE_FAIL);
  // writeResult stays in force until it is changed, so it is put back for the write to succeed and
  // the queued error to meet the read.
  this->fake().writeResult = DEV_RET_OK;
  this->fake().QueueError(DEV_RET_TIMEOUT);
  // A transport timeout and an exhausted busy limit give the caller the same code.
  EXPECT_EQ(ch.sendCommand(h, nullptr, nullptr, nullptr, &this->param, &cmd, &reply), VESK_RET_DEV_TIMEOUT);
  this->fake().QueueReply(ReplyBlock(0, 0, H("01")));
  EXPECT_EQ(ch.sendCommand(h, nullptr, nullptr, nullptr, &this->param, &cmd, &reply), VESK_RET_OK);
}

TYPED_TEST(DiskChannel, RawCdbBothWays) {
  // The record holds a pointer into this vector, so it has to outlive every call that uses the
  // record.
  const Bytes cdb = H("28 00 00 00 10 00 00 00 01 00");  // any CDB the caller picks
  const Bytes data = Pattern(32);
  this->param.rawTransfer = 1;
  this->param.cdb = cdb.data();
  this->param.cdbLen = cdb.size();
  CmdSet_Mirova cmd;
  // In raw mode the command byte does not reach the wire; the data follows the CDB with no length,
  // CRC, fill or guard.
  ASSERT_EQ(cmd.compose(0x00, data.data(), data.size()), VESK_RET_OK);
  auto& ch = this->channel;
  void* h = this->dev.handle();

  ASSERT_EQ(ch.sendOutput(h, nullptr, nullptr, nullptr, &this->param, &cmd), VESK_RET_OK);
  EXPECT_EQ(this->fake().sent().back().bytes, Wire(cdb, data));
  ASSERT_EQ(ch.sendOutput(h, nullptr, &ch.cryptParam(), nullptr, &this->param, &cmd), VESK_RET_OK);
  EXPECT_EQ(this->fake().sent().back().bytes, Wire(cdb, Aes256Ecb(TypeParam::Key(), data, true)));
  // 20 bytes cannot be encrypted without padding: the cipher's failure.
  ASSERT_EQ(cmd.compose(0x00, data.data(), 20), VESK_RET_OK);
  // 20 bytes are one AES block and 4 left over, which the cipher rejects in its final step. The
  // channel passes that failure on through the common converter.
  EXPECT_EQ(ch.sendOutput(h, nullptr, &ch.cryptParam(), nullptr, &this->param, &cmd),
            COSCommon_CommUtilRetConvert(COMMUTIL_RET_CRYPTO_FINAL_FAIL));

  // Read: the CDB alone goes out, the reply comes back whole, unchecked.
  this->param.replyLengthGiven = 1;
  // 64 bytes are four AES blocks, so the same length serves the encrypted read further down.
  this->param.replyLength = 64;
  const Bytes raw = Pattern(64, 3);
  this->fake().QueueReply(raw);
  CmdSet_Mirova reply;
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  ASSERT_EQ(ch.sendInput(h, nullptr, nullptr, nullptr, &this->param, &reply), VESK_RET_OK);
  EXPECT_EQ(this->fake().reads().back().request, Wire(cdb, {}));
  EXPECT_EQ(this->fake().reads().back().asked, 64u);
  EXPECT_EQ(ReplyData(reply), raw);
  // Encrypted raw reply: decrypted whole.
  this->fake().QueueReply(Aes256Ecb(TypeParam::Key(), raw, true));
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  ASSERT_EQ(ch.sendInput(h, nullptr, &ch.cryptParam(), nullptr, &this->param, &reply), VESK_RET_OK);
  EXPECT_EQ(ReplyData(reply), raw);
  // A raw reply beginning like a busy block is still data.
  this->fake().QueueReply(BusyBlock(64));
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  EXPECT_EQ(ch.sendInput(h, nullptr, nullptr, nullptr, &this->param, &reply), VESK_RET_OK);
}

TYPED_TEST(DiskChannel, ReadIntoTheCallersBuffer) {
  this->param.cdb = kReadCdb.data();
  this->param.cdbLen = kReadCdb.size();
  this->param.replyLengthGiven = 1;
  this->param.replyLength = 16;
  CmdSet_Mirova set;
  auto& ch = this->channel;
  void* h = this->dev.handle();
  this->fake().QueueReply(Pattern(16));
  uint8_t buf[16];
  uint64_t len = sizeof buf;
  // len is the buffer's capacity going in and the reply's length coming out. The pattern has no
  // valid header or CRC, so its acceptance shows that this call delivers the bytes without the
  // reply checks.
  ASSERT_EQ(ch.sendInputCore(h, nullptr, nullptr, nullptr, &this->param, &set, buf, &len), VESK_RET_OK);
  EXPECT_EQ(Bytes(buf, buf + len), Pattern(16));
  this->fake().QueueReply(Pattern(16));
  len = 8;
  EXPECT_EQ(ch.sendInputCore(h, nullptr, nullptr, nullptr, &this->param, &set, buf, &len), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(ch.sendInputCore(h, nullptr, nullptr, nullptr, &this->param, &set, buf, nullptr), VESK_RET_ARGUMENTBAD);
  // A reply length beyond the channel's receive buffer is refused before
  // anything is read.
  const size_t readsBefore = this->fake().reads().size();
  this->param.replyLength = CMDSET_BUFFER_LEN + 1;
  len = sizeof buf;
  EXPECT_EQ(ch.sendInputCore(h, nullptr, nullptr, nullptr, &this->param, &set, buf, &len), VESK_RET_BUFFER_TOO_SMALL);
  // A small caller buffer and an oversized request give the same code, so the unchanged read count
  // is what proves the refusal came before the transport was used.
  EXPECT_EQ(this->fake().reads().size(), readsBefore);
}

// ---- what differs between the channels --------------------------------------

TEST(DiskChannels, ReadLengths) {
  FakeDevice dev(kDiskType);
  DiskPeer peer(dev.fake());
  CmdSet_Mirova cmd, reply;
  ASSERT_EQ(cmd.compose(0x01, nullptr, 0), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);

  // Security disk: sendCommand asks for 512 whatever the record holds;
  // sendInput asks for the record's length.
  BaseAPIEx_SafeDisk safe;
  ProtocalParam_SafeDisk sp;
  sp.replyLength = 1024;
  ASSERT_EQ(safe.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &sp, &cmd, &reply), VESK_RET_OK);
  EXPECT_EQ(dev.fake().reads().back().asked, 512u);
  // sendInput needs a CDB in the record, whereas the sendCommand above went out without one.
  sp.cdb = kReadCdb.data();
  sp.cdbLen = kReadCdb.size();
  ASSERT_EQ(safe.sendInput(dev.handle(), nullptr, nullptr, nullptr, &sp, &reply), VESK_RET_OK);
  EXPECT_EQ(dev.fake().reads().back().asked, 1024u);

  // Orlen: the record's length when it is given, else 512.
  BaseAPIEx_Orlen orlen;
  ProtocalParam_Orlen op;
  // A length without the flag is ignored: this record asks for 512 first and for 1024 once
  // replyLengthGiven is set.
  op.replyLength = 1024;
  ASSERT_EQ(orlen.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &op, &cmd, &reply), VESK_RET_OK);
  EXPECT_EQ(dev.fake().reads().back().asked, 512u);
  op.replyLengthGiven = 1;
  ASSERT_EQ(orlen.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &op, &cmd, &reply), VESK_RET_OK);
  EXPECT_EQ(dev.fake().reads().back().asked, 1024u);
}

TEST(DiskChannels, OnlyTheSecurityDiskCarriesReadyApdus) {
  FakeDevice dev(kDiskType);
  DiskPeer peer(dev.fake());
  peer.answer = H("0102 9000");
  CmdSet_UKeyBin cmd, reply;
  const Bytes apdu = H("00A4040000");
  ASSERT_EQ(cmd.compose(apdu.data(), apdu.size()), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);

  BaseAPIEx_SafeDisk safe;
  ProtocalParam_SafeDisk sp;
  ASSERT_EQ(safe.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &sp, &cmd, &reply), VESK_RET_OK);
  // The 5 APDU bytes go in as they are, under command byte 00, giving a total length of 15.
  EXPECT_EQ(dev.fake().sent().back().bytes, Wire(kWriteCdb, CommandBlock(0x00, apdu, Guard())));
  EXPECT_EQ(ReplyData(reply), H("0102 9000"));  // status word included

  BaseAPIEx_Orlen orlen;
  ProtocalParam_Orlen op;
  dev.fake().ClearSent();
  EXPECT_EQ(orlen.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &op, &cmd, &reply),
            VESK_RET_CMDSET_UNSUPPORTED);
  EXPECT_TRUE(dev.fake().sent().empty());
  CmdProtocal_Orlen codec;
  // The codec refuses the set on the way back as well, and judges it by its type even with no
  // reply bytes to unwrap.
  EXPECT_EQ(codec.unwrapCmd(nullptr, &op, nullptr, 0, &reply), VESK_RET_CMDSET_UNSUPPORTED);
}

TEST(DiskChannels, DefaultKeysAndCdbTemplates) {
  BaseAPIEx_SafeDisk safe;
  BaseAPIEx_Orlen orlen;
  BaseAPIEx_OrlenMV mv;
  // The casts give the list one element type; without them the three different pointer types could
  // not be deduced.
  for (BaseAPIEx* ch : {static_cast<BaseAPIEx*>(&safe), static_cast<BaseAPIEx*>(&orlen), static_cast<BaseAPIEx*>(&mv)}) {
    EXPECT_EQ(ch->cryptParam().keyLen, 32u);
    EXPECT_EQ(ch->cryptParam().algId, CMDCRYPT_ALG_AES256);
    EXPECT_EQ(ch->cryptParam().mode, CMDCRYPT_MODE_ECB);
    // The default key is installed but not active, so encryption takes effect only when the caller
    // passes the crypt parameter.
    EXPECT_EQ(ch->activeCryptParam(), nullptr);
  }
  EXPECT_EQ(Bytes(safe.cryptParam().key.get(), safe.cryptParam().key.get() + 32), SafeKey());
  EXPECT_EQ(Bytes(mv.cryptParam().key.get(), mv.cryptParam().key.get() + 32), SafeKey());
  EXPECT_EQ(Bytes(orlen.cryptParam().key.get(), orlen.cryptParam().key.get() + 32), OrlenKey());
  // If both keys were equal, the comparisons above could not tell a channel with the wrong key
  // from a correct one.
  EXPECT_NE(SafeKey(), OrlenKey());
  EXPECT_EQ(Bytes(std::begin(BaseAPIEx_SafeDisk::m_thirdPartyWrite), std::end(BaseAPIEx_SafeDisk::m_thirdPartyWrite)),
            kWriteCdb);
  EXPECT_EQ(Bytes(std::begin(BaseAPIEx_Orlen::m_thirdPartyRead), std::end(BaseAPIEx_Orlen::m_thirdPartyRead)), kReadCdb);
}

TEST(DiskChannels, CodecWrapsTwoCallAndRefusesLongCdbs) {
  CmdProtocal_SafeDisk codec;
  ProtocalParam_SafeDisk p;
  p.cdb = kWriteCdb.data();
  p.cdbLen = kWriteCdb.size();
  p.output = 1;
  CmdSet_Mirova cmd;
  ASSERT_EQ(cmd.compose(0x05, nullptr, 0), VESK_RET_OK);
  uint64_t len = 0;
  // A null output buffer asks only for the size: 1 length byte, 16 CDB bytes and 512 block bytes,
  // 529 in all.
  ASSERT_EQ(codec.wrapCmd(nullptr, &p, &cmd, nullptr, &len), VESK_RET_OK);
  EXPECT_EQ(len, 1u + 16 + 512);
  Bytes out(len - 1);
  uint64_t shortLen = out.size();
  EXPECT_EQ(codec.wrapCmd(nullptr, &p, &cmd, out.data(), &shortLen), VESK_RET_BUFFER_TOO_SMALL);
  // On refusal the length keeps the value passed in and is not replaced by the size needed, so a
  // caller has to ask for the size with a null buffer.
  EXPECT_EQ(shortLen, out.size());
  EXPECT_EQ(codec.wrapCmd(nullptr, &p, &cmd, out.data(), nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(codec.wrapCmd(nullptr, &p, nullptr, out.data(), &shortLen), VESK_RET_ARGUMENTBAD);

  // The CDB length travels in one byte.
  const Bytes longCdb(256, 0x3B);
  p.cdb = longCdb.data();
  p.cdbLen = longCdb.size();
  EXPECT_EQ(codec.wrapCmd(nullptr, &p, &cmd, nullptr, &len), VESK_RET_DATA_LEN_ERROR);
  // 255 is the largest length one byte can hold. The same vector serves, with its last byte left
  // out.
  p.cdbLen = 255;
  EXPECT_EQ(codec.wrapCmd(nullptr, &p, &cmd, nullptr, &len), VESK_RET_OK);

  // An empty stream, and a key of the wrong size.
  CmdSet_BinStream empty;
  // Back to an ordinary CDB length, so the refusals below are due to the stream and the key.
  p.cdbLen = 16;
  EXPECT_EQ(codec.wrapCmd(nullptr, &p, &empty, nullptr, &len), VESK_RET_ARGUMENTBAD);
  CmdCryptParam shortKey;
  const Bytes k16(16, 1);
  // Setting the key accepts 16 bytes for AES-256. The size is first refused when wrapping, even on
  // a call that only asks for the length.
  ASSERT_EQ(shortKey.setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_ECB, k16.data(), k16.size(), nullptr, 0), VESK_RET_OK);
  EXPECT_EQ(codec.wrapCmd(&shortKey, &p, &cmd, nullptr, &len), VESK_RET_DATA_LEN_ERROR);
}

// The detail byte is varied only with status 0F, where it decides the result: 81, 83 and D0 ask
// for a PIN, D3 and D4 mean it is locked, and 82 is an invalid state. Several statuses share a
// result, such as 03 and 27. Codes 04 and FF both come out as a general command failure.
TEST(DiskChannels, ReplyStatusTable) {
  const struct {
    uint8_t detail, status;
    VeskRet want;
  } cases[] = {
      {0x00, 0x00, VESK_RET_OK},
      {0x00, 0x01, VESK_RET_DEV_FP_COMMON_ERROR},
      {0x00, 0x02, VESK_RET_DEV_OP_CANCEL},
      {0x00, 0x03, VESK_RET_DEV_FP_NO_FINGER},
      {0x00, 0x27, VESK_RET_DEV_FP_NO_FINGER},
      {0x00, 0x05, VESK_RET_DEV_FP_NOT_FULL_FINGER},
      {0x00, 0x28, VESK_RET_DEV_FP_NOT_FULL_FINGER},
      {0x00, 0x06, VESK_RET_DEV_FP_NO_FINGER_FEATURE},
      {0x00, 0x20, VESK_RET_DEV_FP_NO_FINGER_FEATURE},
      {0x00, 0x07, VESK_RET_DEV_FP_BAD_IMAGE},
      {0x00, 0x08, VESK_RET_DEV_STORAGE_FULL},
      {0x00, 0x0A, VESK_RET_DEV_SENSOR_ERROR},
      {0x00, 0x0B, VESK_RET_IN_DATA_INVALID},
      {0x00, 0x0C, VESK_RET_DEV_STORAGE_ERROR},
      {0x00, 0x0D, VESK_RET_DEV_PIN_VERIFY_FAIL},
      {0x00, 0x0E, VESK_RET_COMMAND_INVALID},
      {0x81, 0x0F, VESK_RET_DEV_NEED_PIN},
      {0x83, 0x0F, VESK_RET_DEV_NEED_PIN},
      {0xD0, 0x0F, VESK_RET_DEV_NEED_PIN},
      {0xD3, 0x0F, VESK_RET_DEV_PIN_LOCKED},
      {0xD4, 0x0F, VESK_RET_DEV_PIN_LOCKED},
      {0x82, 0x0F, VESK_RET_DEV_STATE_INVALID},
      {0x00, 0x19, VESK_RET_DEV_FP_REDUNDANT},
      {0x00, 0x21, VESK_RET_DEV_FP_GOOD_FINGER},
      {0x00, 0x25, VESK_RET_DEV_WAITING},
      {0x00, 0x04, VESK_RET_DEV_RUN_COMMAND_FAIL},
      {0x00, 0xFF, VESK_RET_DEV_RUN_COMMAND_FAIL},
  };
  for (const auto& c : cases) {
    // The bytes are widened to int for the message, because a uint8_t would be printed as a
    // character.
    EXPECT_EQ(RecvParser_Mirova::receiveData2COSRet(c.detail, c.status), c.want)
        << std::hex << int(c.detail) << "/" << int(c.status);
  }

  // Through a channel: status 0F with detail D4 reads as a locked PIN.
  FakeDevice dev(kDiskType);
  DiskPeer peer(dev.fake());
  peer.detail = 0xD4;
  peer.status = 0x0F;
  BaseAPIEx_OrlenMV ch;
  ProtocalParam_Orlen p;
  CmdSet_Mirova cmd, reply;
  ASSERT_EQ(cmd.compose(0x40, nullptr, 0), VESK_RET_OK);
  ASSERT_EQ(reply.resetInData(), VESK_RET_OK);
  // sendCommand returns OK although the disk reports an error: its result covers the exchange and
  // the form of the reply. The caller has to pass the detail, found in reply.command, and the
  // status through receiveData2COSRet to learn the outcome.
  ASSERT_EQ(ch.sendCommand(dev.handle(), nullptr, nullptr, nullptr, &p, &cmd, &reply), VESK_RET_OK);
  EXPECT_EQ(RecvParser_Mirova::receiveData2COSRet(reply.command, reply.status), VESK_RET_DEV_PIN_LOCKED);
}

// Pointer and length have to agree: a pointer with length 0 is refused just like a length without
// a pointer. A command without data is composed with nullptr and 0.
TEST(DiskChannels, MirovaCompose) {
  CmdSet_Mirova m;
  const uint8_t b = 1;
  EXPECT_EQ(m.compose(0x01, &b, 0), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(m.compose(0x01, nullptr, 1), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(m.compose(0x01, &b, 1), VESK_RET_OK);
  EXPECT_EQ(m.getName(), "CMDSET_MIROVA");
}

}  // namespace
