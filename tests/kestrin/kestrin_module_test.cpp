// The Kestrin device, fingerprint and self-test objects against the
// wire-level peer.
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <set>

#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/fpmodule/KestrinModuleAPI.h"
#include "KestrinFixture.h"
#include "vesk_module_constants.h"

namespace kestrintest {
namespace {

// Runs the device, fingerprint and self-test objects over one channel and checks both their return
// codes and the exact commands that reached the peer. The three objects share that channel, so a
// link key installed through the device object also decides how the other two send. An encrypted
// exchange needs a start first and the key second. The peer's command log grows through a test and
// is not cleared between steps, so expected counts are running totals. The last test needs no peer
// and looks at the objects the factory builds for two COS types.
constexpr _COSAPI_COSTYPE kKestrinCos = 33;

class KestrinModule : public KestrinTest {
 protected:
  // The length passed is sizeof minus one, so the name goes in as nine characters without its
  // terminator.
  VeskRet Start() {
    static const char kName[] = "kestrin-0";
    return dev_.initdevice(handle_, &ctx_, reinterpret_cast<const uint8_t*>(kName), sizeof kName - 1);
  }
  // Draws a new random key on each call, so a peer that decrypts later frames must have learned
  // the key from the link itself. A failed RAND_bytes is recorded as a test failure, but the key
  // is still sent.
  VeskRet InstallKey() {
    uint8_t key[16];
    EXPECT_EQ(RAND_bytes(key, sizeof key), 1);
    return dev_.setCommCryptKey(handle_, &ctx_, key, sizeof key);
  }

  // All three take the address of the fixture's channel. It is a base class member, so it is built
  // before them and destroyed after them.
  DevAPI_KestrinModule dev_{&channel_, kKestrinCos};
  FPAPI_KestrinModule fp_{&channel_};
  TestAPI_KestrinModule test_{&channel_};
};

// ---- device ------------------------------------------------------------------

TEST_F(KestrinModule, LinkStartThenEncryptedInformation) {
  ASSERT_EQ(Start(), VESK_RET_OK);
  // The start is two commands, in this order. The second one brings the IV, without which an
  // encrypted channel sends nothing.
  EXPECT_EQ(Commands(), (std::vector<int>{0xA1, 0xB1}));
  ASSERT_EQ(InstallKey(), VESK_RET_OK);
  EXPECT_TRUE(peer_.LinkEncrypted());
  _COSAPI_DevInfo info{};
  ASSERT_EQ(dev_.getDeviceInfo(handle_, &ctx_, 0x1818 | 0x20000 | 0x100000, &info), VESK_RET_OK);
  // The unary plus makes a temporary copy of the field, so EXPECT_EQ binds its reference to that
  // copy and not to the struct member.
  EXPECT_EQ(+info.templateCapacity, 0xFFu);
  EXPECT_EQ(+info.count1, 10u);
  EXPECT_TRUE(Last().encrypted);
  // The exported API's request holds the description bit this module lacks.
  EXPECT_EQ(dev_.getDeviceInfo(handle_, &ctx_, 0x129818, &info), VESK_RET_NOT_SUPPORTED);
  uint32_t mask = 0;
  ASSERT_EQ(dev_.getSupportedDevInfo(&mask), VESK_RET_OK);
  // The request that passed was 0x121818, which lies inside this mask. The refused 0x129818 adds
  // 0x8000, a bit the mask lacks, and one such bit is enough to refuse the whole request.
  EXPECT_EQ(mask, 0x161818u);
}

TEST_F(KestrinModule, LinkKeyGoesOutWithoutAStartOrFeature) {
  ASSERT_EQ(InstallKey(), VESK_RET_OK);
  // 0xB5 is the sole command: installing a key does not trigger a start by itself.
  EXPECT_EQ(Commands(), (std::vector<int>{0xB5}));
  // The frame that carries the key is itself plain, because no link key was in force when it was
  // sent.
  EXPECT_FALSE(peer_.Log()[0].encrypted);
  EXPECT_TRUE(peer_.LinkEncrypted());
  // The channel is encrypted now; without an IV from 0xB1 nothing goes out
  // in the clear.
  EXPECT_NE(channel_.activeCryptParam(), nullptr);
  // Comparing the count before and after shows that the check fails before the transport is
  // reached, not because of a bad reply.
  const size_t sent = fake_.sent().size();
  EXPECT_NE(test_.checkDeviceValid(handle_, &ctx_), VESK_RET_OK);
  EXPECT_EQ(fake_.sent().size(), sent);
  // Back to plain, a start, and the key is installed again and used.
  ASSERT_EQ(dev_.setCommCryptKey(handle_, &ctx_, nullptr, 0), VESK_RET_OK);
  // The key was cleared just before this, so the start runs on a plain channel and fetches the IV
  // that the encrypted check further down depends on.
  ASSERT_EQ(Start(), VESK_RET_OK);
  ASSERT_EQ(InstallKey(), VESK_RET_OK);
  ASSERT_EQ(test_.checkDeviceValid(handle_, &ctx_), VESK_RET_OK);
  EXPECT_EQ(Last().command, 0x08);
  EXPECT_TRUE(Last().encrypted);
  // An empty key brings plain frames back.
  ASSERT_EQ(dev_.setCommCryptKey(handle_, &ctx_, nullptr, 0), VESK_RET_OK);
  ASSERT_EQ(test_.checkDeviceValid(handle_, &ctx_), VESK_RET_OK);
  // The same command as before now arrives unencrypted, so clearing the key changed the channel
  // for the self-test object too.
  EXPECT_FALSE(Last().encrypted);
}

TEST_F(KestrinModule, ModuleWithoutTheLinkFeatureStillGetsTheKey) {
  ASSERT_EQ(Start(), VESK_RET_OK);
  // Cleared by hand after the start, so the record says the link key is not supported. The log
  // below still ends in 0xB5: setCommCryptKey does not consult this flag.
  dev_.featureRecord()->m_supportCommKey = 0;
  ASSERT_EQ(InstallKey(), VESK_RET_OK);
  EXPECT_EQ(Commands(), (std::vector<int>{0xA1, 0xB1, 0xB5}));
  EXPECT_TRUE(peer_.LinkEncrypted());
}

TEST_F(KestrinModule, LoaderSwitchIsWrittenOnly) {
  // Drops whatever was recorded earlier, so the count of one below belongs to toLoader alone.
  fake_.ClearSent();
  ASSERT_EQ(dev_.toLoader(handle_, &ctx_, 0, 0, 1), VESK_RET_OK);
  ASSERT_EQ(fake_.sent().size(), 1u);
  EXPECT_EQ(fake_.sent()[0].mode, DEVIO_MODE_WRITE_ONLY);
  const Bytes& w = fake_.sent()[0].bytes;
  // The transfer is a 17-byte write block, 8 bytes of frame head, the command, the argument and 2
  // check bytes. That puts the command at offset 17 + 8 = 25 and the four argument bytes at 26 to
  // 29, 32 bytes in all.
  ASSERT_EQ(w.size(), 17u + 10u + 1u + sizeof vesk_module_constants::loader_argument);
  EXPECT_EQ(w[25], 0xFD);
  EXPECT_EQ(Bytes(w.begin() + 26, w.begin() + 30),
            Bytes(std::begin(vesk_module_constants::loader_argument), std::end(vesk_module_constants::loader_argument)));
  // No reply is asked for after the switch, so success means no more than that the write went
  // through.
  EXPECT_TRUE(fake_.reads().empty());
  EXPECT_EQ(dev_.toLoader(handle_, &ctx_, 0, 0, 0), VESK_RET_ARGUMENTBAD);
  // With no reply to judge by, the result of the write is what tells the caller of a failure, so
  // it must not be swallowed.
  fake_.writeResult = DEV_RET_COMMUNICATE_FAIL;
  EXPECT_NE(dev_.toLoader(handle_, &ctx_, 0, 0, 1), VESK_RET_OK);
}

TEST_F(KestrinModule, SlotsThisModuleLeavesAtTheDefault) {
  EXPECT_EQ(dev_.clearCOS(handle_, &ctx_), VESK_RET_NOT_SUPPORTED);
  uint8_t b = 0;
  size_t n = 1;
  EXPECT_EQ(dev_.sendCommandEx(handle_, &ctx_, COSAPI_CMDSET_STREAM, &b, 1, &b, &n), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(dev_.sendCommandEx(handle_, &ctx_, COSAPI_CMDSET_MODULE_FRAME, &b, 1, &b, &n), VESK_RET_NOT_SUPPORTED);
  // Checked before the format and signature calls below, which do send: the three refusals must
  // not reach the transport.
  EXPECT_TRUE(fake_.sent().empty());
  // Format and signature are there.
  ASSERT_EQ(dev_.formatDevice(handle_, &ctx_, 0, nullptr, 0), VESK_RET_OK);
  Bytes sig(64);
  // Passes the buffer size in and takes the signature length out.
  size_t sigLen = sig.size();
  const Bytes challenge(32, 0x42);
  ASSERT_EQ(dev_.signWithSM2(handle_, &ctx_, challenge.data(), challenge.size(), sig.data(), &sigLen), VESK_RET_OK);
  EXPECT_EQ(sigLen, 64u);
}

TEST_F(KestrinModule, PureClassPassesBytesThrough) {
  DevAPI_KestrinModulePure pure(&channel_);
  // Starts at a nonzero value so that the zero expected below proves the call wrote it.
  uint32_t mask = 1;
  ASSERT_EQ(pure.getSupportedDevInfo(&mask), VESK_RET_OK);
  EXPECT_EQ(mask, 0u);
  _COSAPI_DevInfo info{};
  EXPECT_EQ(pure.getDeviceInfo(handle_, &ctx_, 0, &info), VESK_RET_NOT_SUPPORTED);
  // A null name of length zero is accepted here, and the start of the full class is not sent.
  EXPECT_EQ(pure.initdevice(handle_, &ctx_, nullptr, 0), VESK_RET_OK);
  EXPECT_TRUE(fake_.sent().empty());
  // A complete frame except for its check value, which the channel appends on the way out.
  const Bytes ready = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xB7};
  Bytes reply(64);
  size_t len = reply.size();
  ASSERT_EQ(pure.sendCommand(handle_, &ctx_, ready.data(), ready.size(), reply.data(), &len), VESK_RET_OK);
  reply.resize(len);
  // The reply also comes without its check value. Its length field 00 02 counts the status byte 00
  // and the one data byte 10.
  EXPECT_EQ(reply, (Bytes{0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02, 0x00, 10}));
  // A missing length pointer is answered with the code for a missing channel, not with
  // VESK_RET_ARGUMENTBAD.
  EXPECT_EQ(pure.sendCommand(handle_, &ctx_, ready.data(), ready.size(), reply.data(), nullptr),
            VESK_RET_BASEAPI_INVALID);
}

// ---- fingerprint operations ---------------------------------------------------

TEST_F(KestrinModule, RefusedEnrolmentStillNamesItsIndex) {
  _COSAPI_EnrollFPMessage msg{};
  COSAPI_InitFPRecord_Index(&msg.target, 9);
  msg.pressCount = 5;
  kestrinpeer::Misbehaviour refuse;
  // Forces an error status on the enrolment command alone, so the request is still sent and logged
  // before it fails.
  refuse.forceCommand = 0x31;
  refuse.forceStatus = 0xE9;
  peer_.SetMisbehaviour(refuse);
  EXPECT_NE(fp_.enrollFP(handle_, &ctx_, &msg), VESK_RET_OK);
  // Index 9 as two bytes, high byte first, then the press count 5 and two zero bytes.
  EXPECT_EQ(Last().data, (Bytes{0x00, 0x09, 0x05, 0x00, 0x00}));
  peer_.SetMisbehaviour({});
  // This poll answer succeeds but carries no data. The index 9 read below can therefore only come
  // from what the object kept of the refused request.
  peer_.QueuePoll({0x00, {}});
  _COSAPI_FPRecord out{};
  ASSERT_EQ(fp_.getEnrollFPState(handle_, &ctx_, nullptr, &out), VESK_RET_OK);
  EXPECT_EQ(out.value.index, 9u);
}

TEST_F(KestrinModule, BusyPollsAreRepeatedElevenTimesAtMost) {
  // Ten busy answers and then 0xE0 make eleven polls in one call. The eleventh is still read, and
  // its status is returned as waiting, not as a failure.
  for (int i = 0; i < 10; ++i) peer_.QueuePoll({0xFF, {}});
  peer_.QueuePoll({0xE0, {}});
  EXPECT_EQ(fp_.getEnrollFPState(handle_, &ctx_, nullptr, nullptr), VESK_RET_DEV_WAITING);
  EXPECT_EQ(Commands().size(), 11u);

  // One more busy answer than a call will read. The call gives up after eleven, which brings the
  // log to 22 and leaves one busy answer in the queue.
  for (int i = 0; i < 12; ++i) peer_.QueuePoll({0xFF, {}});
  _COSAPI_VerifyFPResult result{};
  size_t count = 1;
  EXPECT_EQ(fp_.getVerifyFPState(handle_, &ctx_, nullptr, &result, &count), VESK_RET_DEV_STATUS_FAIL);
  EXPECT_EQ(Commands().size(), 22u);

  // The twelfth busy answer is repeated past, then the result.
  peer_.QueuePoll({0x00, {0x00, 0x07, 0x00, 0x64}});
  ASSERT_EQ(fp_.getVerifyFPState(handle_, &ctx_, nullptr, &result, &count), VESK_RET_OK);
  // Two more polls: the busy answer left over from the failed call, then the result.
  EXPECT_EQ(Commands().size(), 24u);
  // The data 00 07 00 64 holds two numbers, high byte first: index 7 and value 0x64, which is 100.
  EXPECT_EQ(result.record.value.index, 7u);
  EXPECT_EQ(result.value, 100u);
  EXPECT_EQ(count, 1u);
}

TEST_F(KestrinModule, IndexSetVerificationNeedsNoFeature) {
  // No start has run, so the channel has no feature record, and the verification below must work
  // without one.
  ASSERT_EQ(channel_.feature(), nullptr);
  _COSAPI_FPRecord set[2];
  COSAPI_InitFPRecord_Index(&set[0], 3);
  COSAPI_InitFPRecord_Index(&set[1], 4);
  _COSAPI_VerifyFPMessage msg{};
  msg.mode = COSAPI_VERIFY_SET;
  msg.u.set.records = set;
  msg.u.set.count = 2;
  ASSERT_EQ(fp_.verifyFP(handle_, &ctx_, &msg), VESK_RET_OK);
  EXPECT_EQ(Last().command, 0x33);
  // Each index travels as a single byte, in the order of the set.
  EXPECT_EQ(Last().data, (Bytes{0x03, 0x04}));
  // An index a byte cannot carry is refused, not cut to another finger.
  COSAPI_InitFPRecord_Index(&set[1], 260);
  // 260 is 0x104. Cut to its low byte it would become 4, the very index the accepted request above
  // named.
  EXPECT_EQ(fp_.verifyFP(handle_, &ctx_, &msg), VESK_RET_ARGUMENTBAD);
}

TEST_F(KestrinModule, ListAndDelete) {
  // 255 is the highest index a byte can hold, so the list has to cover the range to its end.
  for (uint8_t i : {1, 8, 255}) peer_.StoreTemplate(i);
  size_t count = 0;
  // A null list asks for the number of records.
  ASSERT_EQ(fp_.getFPList(handle_, &ctx_, nullptr, &count), VESK_RET_OK);
  EXPECT_EQ(count, 3u);
  std::vector<_COSAPI_FPRecord> list(2);
  count = list.size();
  EXPECT_EQ(fp_.getFPList(handle_, &ctx_, list.data(), &count), VESK_RET_BUFFER_TOO_SMALL);
  // The count reports the three records needed, not the two that fit, so a caller can size its
  // buffer and call again.
  EXPECT_EQ(count, 3u);
  _COSAPI_FPRecord del{};
  COSAPI_InitFPRecord_Index(&del, 8);
  ASSERT_EQ(fp_.deleteFP(handle_, &ctx_, &del, 1), VESK_RET_OK);
  // Index 8 and then 1, each as two bytes with the high byte first.
  EXPECT_EQ(Last().data, (Bytes{0x00, 0x08, 0x00, 0x01}));
  EXPECT_EQ(peer_.Templates(), (std::set<uint8_t>{1, 255}));
  // The list has room for four, so the count must come back lowered to the two records that are
  // left.
  list.resize(4);
  count = list.size();
  ASSERT_EQ(fp_.readIndexTable(handle_, &ctx_, list.data(), &count), VESK_RET_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(list[1].value.index, 255u);

  kestrinpeer::Misbehaviour shortMap;
  shortMap.forceCommand = 0x1F;
  // 31 bytes hold 248 bits, too few to reach index 255. The reply is refused as invalid and not
  // counted as a shorter list.
  shortMap.forceData = Bytes(31, 0xFF);
  peer_.SetMisbehaviour(shortMap);
  EXPECT_EQ(fp_.getFPList(handle_, &ctx_, nullptr, &count), VESK_RET_RECEIVE_DATA_INVALID);
}

TEST_F(KestrinModule, ChunkedImageEndsWithAnAbort) {
  // Two chunks of different length and content, so that a swapped or misplaced chunk shows in the
  // joined image.
  peer_.SetChunks({Bytes(3400, 0x11), Bytes(1000, 0x22)});
  kestrinpeer::Misbehaviour wait;
  wait.pendingCountPolls = 3;
  peer_.SetMisbehaviour(wait);
  size_t len = 0;
  // A null buffer still runs the whole exchange, since the length is known only once the chunks
  // have been added up: 3400 + 1000 = 4400.
  ASSERT_EQ(fp_.getSensorImage(handle_, &ctx_, 3, nullptr, &len), VESK_RET_OK);
  EXPECT_EQ(len, 4400u);
  std::vector<Bytes> data;
  for (const auto& e : peer_.Log()) data.push_back(e.data);
  // Three polls find the count still pending and a fourth gets it. Two more 0x47 commands fetch
  // the chunks, and the abort 0xF2 closes the exchange.
  EXPECT_EQ(Commands(), (std::vector<int>{0x46, 0x47, 0x47, 0x47, 0x47, 0x47, 0x47, 0xF2}));
  // Entries 1 to 4 are the count polls, so this is the last of them. Chunk requests begin with 01
  // followed by the chunk number, counted from zero.
  EXPECT_EQ(data[4], (Bytes{0x00, 0x00}));
  EXPECT_EQ(data[5], (Bytes{0x01, 0x00}));
  EXPECT_EQ(data[6], (Bytes{0x01, 0x01}));

  Bytes image(4400);
  len = image.size();
  ASSERT_EQ(fp_.getSensorImage(handle_, &ctx_, 3, image.data(), &len), VESK_RET_OK);
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 3400), Bytes(3400, 0x11));
  EXPECT_EQ(Bytes(image.begin() + 3400, image.end()), Bytes(1000, 0x22));
  // One byte short. Unlike getFPList, the call leaves the length as the caller set it, and the
  // abort is sent even so.
  len = 4399;
  EXPECT_EQ(fp_.getSensorImage(handle_, &ctx_, 3, image.data(), &len), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 4399u);
  EXPECT_EQ(Commands().back(), 0xF2);
}

TEST_F(KestrinModule, ChunkedImageFailures) {
  struct Case {
    const char* what;
    std::vector<Bytes> chunks;
    kestrinpeer::Misbehaviour m;
    VeskRet expect;
    size_t length;
  };
  kestrinpeer::Misbehaviour none, refused, forever;
  refused.forceCommand = 0x47;
  refused.forceStatus = 0xE2;
  forever.pendingCountPolls = -1;
  // The first row is one byte over the 3400 that the previous test accepts. An image without
  // chunks counts as a success of length zero.
  const Case cases[] = {
      {"chunk too long", {Bytes(3401, 1)}, none, VESK_RET_IN_DATA_INVALID, 0},
      {"no chunks", {}, none, VESK_RET_OK, 0},
      {"count refused", {Bytes(10, 1)}, refused, RecvParser_SModule::receiveData2COSRet(0xE2), 0},
      {"finger never placed", {Bytes(10, 1)}, forever, VESK_RET_DEV_TIMEOUT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer_.SetChunks(c.chunks);
    peer_.SetMisbehaviour(c.m);
    _cosDeviceContext shortWait = ctx_;
    // A copy with a short timeout lets the row whose count stays pending end quickly, without
    // changing the fixture's own context.
    shortWait.timeoutMs = 300;
    // A value no row expects, so a length of zero after a success shows that the call wrote it.
    size_t len = 99;
    EXPECT_EQ(fp_.getSensorImage(handle_, &shortWait, 3, nullptr, &len), c.expect);
    // The length is compared on success alone; the zeros in the failing rows are not checked.
    if (c.expect == VESK_RET_OK) {
      EXPECT_EQ(len, c.length);
    }
    // Each row must end with the abort, also after an error, so the module is not left in the
    // middle of an image.
    EXPECT_EQ(Commands().back(), 0xF2);
  }
}

TEST_F(KestrinModule, ImagesCalibrationAndAbort) {
  size_t len = 0;
  ASSERT_EQ(fp_.getSensorImage(handle_, &ctx_, 1, nullptr, &len), VESK_RET_OK);
  EXPECT_EQ(len, 200u);
  // An image larger than the channel's default read comes whole.
  kestrinpeer::Misbehaviour large;
  large.forceCommand = 0x43;
  // 96 * 96 is 9216 bytes, well beyond the 1000 the channel asks for when no reply length is
  // given.
  large.forceData = Bytes(96 * 96, 0x61);
  peer_.SetMisbehaviour(large);
  ASSERT_EQ(fp_.getSensorImage(handle_, &ctx_, 0, nullptr, &len), VESK_RET_OK);
  EXPECT_EQ(len, 96u * 96u);
  // 0xFFFF is the most a two-byte length field can state; 8 bytes of frame head and 2 check bytes
  // add the ten.
  EXPECT_EQ(fake_.reads().back().asked, 0xFFFFu + 10u);
  peer_.SetMisbehaviour({});
  EXPECT_EQ(fp_.getSensorImage(handle_, &ctx_, 4, nullptr, &len), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(fp_.getSensorImage(handle_, &ctx_, 3, nullptr, nullptr), VESK_RET_ARGUMENTBAD);
  // Calibration and the BIOS list are refused by the object itself, which the unchanged count of
  // transfers proves.
  const size_t sent = fake_.sent().size();
  EXPECT_EQ(fp_.calibrateFP(handle_, &ctx_), VESK_RET_NOT_SUPPORTED);
  size_t count = 0;
  EXPECT_EQ(fp_.getFPListBios(handle_, &ctx_, nullptr, &count), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(fake_.sent().size(), sent);
  ASSERT_EQ(fp_.abortFP(handle_, &ctx_), VESK_RET_OK);
  EXPECT_EQ(Last().command, 0xF2);
}

// ---- self-tests --------------------------------------------------------------

TEST_F(KestrinModule, SelfTestsAndAlwaysTheValidityCheck) {
  ASSERT_EQ(test_.testSM4(handle_, &ctx_, 0), VESK_RET_OK);
  // An argument of 0 is sent as 0x02, while the 7 below goes out as 0x01: the number is
  // translated, not passed on.
  EXPECT_EQ(Last().data, Bytes{0x02});
  ASSERT_EQ(test_.testSM4(handle_, &ctx_, 7), VESK_RET_OK);
  EXPECT_EQ(Last().data, Bytes{0x01});
  size_t len = 0;
  ASSERT_EQ(test_.testSM2(handle_, &ctx_, nullptr, &len), VESK_RET_OK);
  EXPECT_EQ(len, 64u);
  // There is no feature record here either, and the validity check must still be sent.
  ASSERT_EQ(channel_.feature(), nullptr);
  ASSERT_EQ(test_.checkDeviceValid(handle_, &ctx_), VESK_RET_OK);
  EXPECT_EQ(Last().command, 0x08);

  kestrinpeer::Misbehaviour fail;
  fail.forceCommand = 0xFE;
  fail.forceStatus = 0xE2;
  peer_.SetMisbehaviour(fail);
  // The expected value goes through the same status mapping as other replies, so the self-test has
  // no error codes of its own.
  EXPECT_EQ(test_.testSM4(handle_, &ctx_, 1), RecvParser_SModule::receiveData2COSRet(0xE2));
  kestrinpeer::Misbehaviour silent;
  silent.silent = true;
  peer_.SetMisbehaviour(silent);
  EXPECT_EQ(test_.checkDeviceValid(handle_, &ctx_), VESK_RET_DEV_TIMEOUT);
}

// ---- descriptors -------------------------------------------------------------

TEST(KestrinDescriptors, FullAndPureFamilies) {
  COSInstance* holder = nullptr;
  ASSERT_EQ(COSFactory::getCOSInstance(nullptr, 33, &holder), VESK_RET_OK);
  // dynamic_cast yields null for an object of another class, so these lines check which classes
  // the factory really built.
  EXPECT_NE(dynamic_cast<BaseAPIEx_KestrinModule*>(holder->channel()), nullptr);
  EXPECT_NE(dynamic_cast<DevAPI_KestrinModule*>(holder->devAPI()), nullptr);
  EXPECT_NE(dynamic_cast<FPAPI_KestrinModule*>(holder->fpAPI()), nullptr);
  EXPECT_NE(dynamic_cast<TestAPI_KestrinModule*>(holder->testAPI()), nullptr);
  // Released before the pointer is reused, as the next call overwrites it and the first instance
  // could no longer be freed.
  COSFactory::releaseCOSInstance(holder);
  ASSERT_EQ(COSFactory::getCOSInstance(nullptr, 46, &holder), VESK_RET_OK);
  EXPECT_NE(dynamic_cast<DevAPI_KestrinModulePure*>(holder->devAPI()), nullptr);
  // The pure class does not derive from the full one, so code that casts to the full class must
  // expect null for this type.
  EXPECT_EQ(dynamic_cast<DevAPI_KestrinModule*>(holder->devAPI()), nullptr);
  // This family has no fingerprint or self-test object, so callers must check these pointers
  // before use.
  EXPECT_EQ(holder->fpAPI(), nullptr);
  EXPECT_EQ(holder->testAPI(), nullptr);
  COSFactory::releaseCOSInstance(holder);
}

}  // namespace
}  // namespace kestrintest
