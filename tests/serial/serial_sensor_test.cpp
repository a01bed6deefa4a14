// Self-tests and sensor operations of the serial module families: the
// self-tests over the repeating exchange (the validity check under its
// short wait), the match-on-host, sensor-only and BIOS fingerprint objects
// as single exchanges with their own waits.
//
// Frames written out below were computed apart from the code (CRC-16/KERMIT
// by a bitwise python loop):
//   FE 01 -> F7 91   FE 02 -> C5 0A   FE 00 -> E6 18   08 -> 8C 48
//   40 -> 42 04      22 00 -> 10 83   47 01 02 03 + 13 x 00 -> CE D3
#include <gtest/gtest.h>

#include <cstring>
#include <typeinfo>

#include "COSAPI/fpmodule/COSFeature_FPModule.h"
#include "COSAPI/fpmodule/FPAPI_MOHFPModule.h"
#include "COSAPI/fpmodule/TestAPI_FPModule.h"
#include "SerialRig.h"
#include "support/DynamicType.h"

namespace serialtest {
namespace {

using serialpeer::Wire;

constexpr uint8_t kFail = 0xE2;  // a module failure status
constexpr uint8_t kBusy = 0xFF;
constexpr uint64_t kDefaultWaitMs = 10000;  // a command that names no wait, caller without one

// In these frames 00 00 00 02 counts the payload bytes, the payload starts with the command, and
// the last two bytes are the check over the payload alone. Here FE 01 gives a count of 2 and the
// check F7 91.
const Bytes kSM4NonZero = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02, 0xFE, 0x01, 0xF7, 0x91};
const Bytes kSM4Zero = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02, 0xFE, 0x02, 0xC5, 0x0A};
const Bytes kSM2 = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02, 0xFE, 0x00, 0xE6, 0x18};
const Bytes kCheckValid = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x08, 0x8C, 0x48};
const Bytes kCalibrate = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x40, 0x42, 0x04};
const Bytes kFrameImage = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02, 0x22, 0x00, 0x10, 0x83};

// The wait goes in together with its flag. The other fields stay zero from the value
// initialisation.
_cosDeviceContext CallerWait(uint64_t ms) {
  _cosDeviceContext ctx{};
  ctx.timeoutFlag = 1;
  ctx.timeoutMs = ms;
  return ctx;
}

// An opened connection of one serial family; counts what went out after
// the connect.
class SerialFamily {
 public:
  // The answers to A1 and B1 must be in place before Open, which fails the expectation otherwise.
  // ASSERT macros cannot be used in a constructor, so a failed open is recorded and the test goes
  // on. The count is taken last, so that the connect's own frames drop out of SentSinceOpen.
  explicit SerialFamily(int cos) : c(Wire::Module, cos) {
    c.peer.Script(0xA1, 0x00, DeviceInfoAnswer());
    c.peer.Script(0xB1, 0x00, Bytes(16, 0x01));
    EXPECT_EQ(c.Open(), VESK_RET_OK);
    opened = c.peer.received().size();
  }
  TestAPI* test() const { return c.ctx->holder->testAPI(); }
  FPAPI* fp() const { return c.fp(); }
  DeviceIo_Handle* handle() const { return c.handle(); }
  size_t SentSinceOpen() { return c.peer.received().size() - opened; }
  // Returns a reference into the peer's record, so compare it before the next exchange. At least
  // one frame must have been received.
  const Bytes& LastFrame() { return c.peer.received().back().raw; }
  uint8_t LastCommand() { return c.peer.received().back().command; }
  // The wait is not part of the frame, so it is read from the host side's record of sends and not
  // from the peer.
  uint64_t LastTimeout() { return c.fake.sent().back().timeoutMs; }
  // Writes the flag straight into the feature object that the channel holds, so a test can switch
  // the check on and off without a new connect. The ASSERT leaves only this helper; the calling
  // test carries on.
  void AnnounceValidityCheck(bool on) {
    COSFeature_FPModule* f = c.ctx->holder->channel()->feature();
    ASSERT_NE(f, nullptr);
    f->m_supportCheckValid = on ? 1 : 0;
  }

  Connection c;
  size_t opened = 0;
};

constexpr int kModuleFamilies[] = {kCosMOC, kCosMOH, kCosMOH80, kCosMOS, kCosBIOS};

// A new connection is built for each family, so neither the script nor the frame record carries
// over. Mode 1 must produce the same bytes in all five.
TEST(SerialSelfTest, EveryModuleFamilyCarriesTheSerialSelfTest) {
  for (int cos : kModuleFamilies) {
    SCOPED_TRACE(cos);
    SerialFamily f(cos);
    ASSERT_NE(f.test(), nullptr);
    EXPECT_EQ(vesktest::DynamicType(f.test()), typeid(TestAPI_SerialFPModule));
    f.c.peer.Script(0xFE, 0x00);
    EXPECT_EQ(f.test()->testSM4(f.handle(), nullptr, 1), VESK_RET_OK);
    EXPECT_EQ(f.LastFrame(), kSM4NonZero);
  }
  // Loaders and the other serial devices have none.
  for (int cos : {kCosPure, kCosFPLoader, kCosLock, kCosSimple, kCosK815}) {
    // These contexts are made without a device or a peer, since only the objects built for the
    // type are looked at. A caller therefore has to expect a null testAPI().
    _COSAPIContext* ctx = nullptr;
    ASSERT_EQ(COSAPI_Inner_InitContext(&ctx, nullptr, cos), VESK_RET_OK) << cos;
    EXPECT_EQ(ctx->holder->testAPI(), nullptr) << cos;
    COSAPI_Inner_FreeContext(ctx);
  }
}

class SerialSelfTestMOH : public ::testing::Test {
 protected:
  // gtest builds the fixture anew for each TEST_F, so scripts, misbehaviour settings and the
  // validity flag of one test do not reach the next.
  SerialSelfTestMOH() : f(kCosMOH) {}
  SerialFamily f;
};

TEST_F(SerialSelfTestMOH, SM4PassAndFail) {
  struct Case {
    uint8_t mode;
    uint8_t status;
    const Bytes& frame;
    VeskRet want;
  };
  // Mode 0 sends FE 02 and a nonzero mode sends FE 01. The 0x80 row shows that the choice is zero
  // against nonzero, not a comparison with 1. The failing rows check that the status changes the
  // result but not the frame.
  const Case cases[] = {
      {1, 0x00, kSM4NonZero, VESK_RET_OK},
      {0x80, 0x00, kSM4NonZero, VESK_RET_OK},
      {0, 0x00, kSM4Zero, VESK_RET_OK},
      {1, kFail, kSM4NonZero, VESK_RET_DEV_FP_COMMON_ERROR},
      {0, kFail, kSM4Zero, VESK_RET_DEV_FP_COMMON_ERROR},
  };
  for (const Case& k : cases) {
    // Joins mode and status in one number for the failure message: mode 1 with status E2 (226)
    // reads 1226, and mode 0x80 with status 0 reads 128000.
    SCOPED_TRACE(static_cast<int>(k.mode) * 1000 + k.status);
    f.c.peer.Script(0xFE, k.status);
    EXPECT_EQ(f.test()->testSM4(f.handle(), nullptr, k.mode), k.want);
    EXPECT_EQ(f.LastFrame(), k.frame);
  }
}

// One scripted answer of five bytes serves three calls. A null buffer asks for the size and gets
// 5, a buffer of 4 is refused with the length still 4, and a buffer of 8 receives five bytes.
TEST_F(SerialSelfTestMOH, SM2ReturnsWhatTheModuleProducedBySizeRule) {
  const Bytes produced = {0x11, 0x22, 0x33, 0x44, 0x55};
  f.c.peer.Script(0xFE, 0x00, produced);
  size_t len = 0;
  ASSERT_EQ(f.test()->testSM2(f.handle(), nullptr, nullptr, &len), VESK_RET_OK);
  EXPECT_EQ(len, produced.size());
  EXPECT_EQ(f.LastFrame(), kSM2);

  uint8_t small[4] = {};
  len = sizeof small;
  EXPECT_EQ(f.test()->testSM2(f.handle(), nullptr, small, &len), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, sizeof small);

  uint8_t out[8] = {0, 0, 0, 0, 0, 0xAA, 0xAA, 0xAA};
  len = sizeof out;
  ASSERT_EQ(f.test()->testSM2(f.handle(), nullptr, out, &len), VESK_RET_OK);
  EXPECT_EQ(Bytes(out, out + len), produced);
  EXPECT_EQ(out[5], 0xAA);  // nothing past the reply

  // The failing answer carries a data byte on purpose: the status decides, and the length must
  // stay 8 instead of becoming 1.
  f.c.peer.Script(0xFE, kFail, {0x01});
  len = sizeof out;
  EXPECT_EQ(f.test()->testSM2(f.handle(), nullptr, out, &len), VESK_RET_DEV_FP_COMMON_ERROR);
  EXPECT_EQ(len, sizeof out);
  EXPECT_EQ(f.test()->testSM2(f.handle(), nullptr, out, nullptr), VESK_RET_ARGUMENTBAD);
}

TEST_F(SerialSelfTestMOH, ValidityCheckOnlyWhenAnnouncedAndUnderItsShortWait) {
  // Without the announcement the check reports success and puts nothing on the line, so
  // VESK_RET_OK alone does not prove that the module was asked.
  f.AnnounceValidityCheck(false);
  const size_t before = f.SentSinceOpen();
  EXPECT_EQ(f.test()->checkDeviceValid(f.handle(), nullptr), VESK_RET_OK);
  EXPECT_EQ(f.SentSinceOpen(), before);

  f.AnnounceValidityCheck(true);
  // 7000 differs from the short wait, so the timeout recorded below shows which of the two was
  // used. No answer to 08 is scripted yet; the peer's default answer counts as success.
  _cosDeviceContext caller = CallerWait(7000);
  EXPECT_EQ(f.test()->checkDeviceValid(f.handle(), &caller), VESK_RET_OK);
  EXPECT_EQ(f.LastFrame(), kCheckValid);
  EXPECT_EQ(f.LastTimeout(), FPMODULE_SERIAL_CHECK_VALID_MS);
  EXPECT_EQ(caller.timeoutMs, 7000u);  // the caller's context is not changed

  f.c.peer.Script(0x08, kFail);
  EXPECT_EQ(f.test()->checkDeviceValid(f.handle(), nullptr), VESK_RET_DEV_FP_COMMON_ERROR);
  EXPECT_EQ(f.LastTimeout(), FPMODULE_SERIAL_CHECK_VALID_MS);

  // The self-tests keep the caller's wait.
  f.c.peer.Script(0xFE, 0x00);
  EXPECT_EQ(f.test()->testSM4(f.handle(), &caller, 1), VESK_RET_OK);
  EXPECT_EQ(f.LastTimeout(), 7000u);
}

// The validity check has to be announced first, because unannounced it would return OK without
// waiting for the silent module.
TEST_F(SerialSelfTestMOH, ASilentModuleEndsInATimeOut) {
  f.AnnounceValidityCheck(true);
  f.c.peer.misbehave.silent = true;
  size_t len = 0;
  EXPECT_EQ(f.test()->testSM4(f.handle(), nullptr, 1), VESK_RET_DEV_TIMEOUT);
  EXPECT_EQ(f.test()->testSM2(f.handle(), nullptr, nullptr, &len), VESK_RET_DEV_TIMEOUT);
  EXPECT_EQ(f.test()->checkDeviceValid(f.handle(), nullptr), VESK_RET_DEV_TIMEOUT);
  // Silence is switched off again so that the time-out below can come only from the ignored
  // command 08.
  f.c.peer.misbehave.silent = false;
  // Nor does an unknown validity command hold the line.
  f.c.peer.misbehave.ignore = {0x08};
  EXPECT_EQ(f.test()->checkDeviceValid(f.handle(), nullptr), VESK_RET_DEV_TIMEOUT);
}

// Two busy answers and the final good one make three frames for one call. This is the repeating
// exchange; calibration below gives up on the first busy answer.
TEST_F(SerialSelfTestMOH, BusyAnswersAreRepeated) {
  f.c.peer.misbehave.busyAnswers = 2;
  f.c.peer.Script(0xFE, 0x00);
  const size_t before = f.SentSinceOpen();
  EXPECT_EQ(f.test()->testSM4(f.handle(), nullptr, 1), VESK_RET_OK);
  EXPECT_EQ(f.SentSinceOpen() - before, 3u);
}

// ---- fingerprint objects of the match-on-host, sensor-only and BIOS kinds

struct SensorFamily {
  int cos;
  const std::type_info& fp;
  bool hostMatching;      // image type 4 and the sensor parameters
  uint64_t calibrateMs;   // 0: the caller's context
};
const SensorFamily kSensorFamilies[] = {
    {kCosMOH, typeid(FPAPI_SerialMOHFPModule), true, 5000},
    {kCosMOH80, typeid(FPAPI_SerialMOH80FPModule), true, 5000},
    {kCosMOS, typeid(FPAPI_SerialMOSFPModule), false, 5000},
    {kCosBIOS, typeid(FPAPI_SerialBIOSFPModule), false, 0},
};

// The caller's 1234 ms tells a command's own wait from the caller's: three families must show 5000
// for calibration, the BIOS family 1234. Without a caller context the BIOS family falls back to
// 10000.
TEST(SerialSensor, CalibrateAndAbortEachOnceWithTheirWaits) {
  for (const SensorFamily& s : kSensorFamilies) {
    SCOPED_TRACE(s.cos);
    SerialFamily f(s.cos);
    ASSERT_NE(f.fp(), nullptr);
    EXPECT_EQ(vesktest::DynamicType(f.fp()), s.fp);
    _cosDeviceContext caller = CallerWait(1234);
    EXPECT_EQ(f.fp()->calibrateFP(f.handle(), &caller), VESK_RET_OK);
    EXPECT_EQ(f.LastFrame(), kCalibrate);
    EXPECT_EQ(f.LastTimeout(), s.calibrateMs != 0 ? s.calibrateMs : 1234u);
    EXPECT_EQ(f.fp()->calibrateFP(f.handle(), nullptr), VESK_RET_OK);
    EXPECT_EQ(f.LastTimeout(), s.calibrateMs != 0 ? s.calibrateMs : kDefaultWaitMs);

    // Abort has no wait of its own in any of the four families, so the caller's 1234 ms must come
    // through even where calibration used 5000.
    EXPECT_EQ(f.fp()->abortFP(f.handle(), &caller), VESK_RET_OK);
    EXPECT_EQ(f.LastCommand(), 0xF2);
    EXPECT_EQ(f.LastTimeout(), 1234u);

    // A failure or a busy answer is the result; nothing is repeated.
    f.c.peer.Script(0x40, kFail);
    EXPECT_EQ(f.fp()->calibrateFP(f.handle(), nullptr), VESK_RET_DEV_FP_COMMON_ERROR);
    // A busy status in a single exchange gives VESK_RET_DEV_STATUS_FAIL, a different result from
    // the E2 failure above. The difference of one frame proves that no retry followed.
    f.c.peer.Script(0x40, kBusy);
    size_t before = f.SentSinceOpen();
    EXPECT_EQ(f.fp()->calibrateFP(f.handle(), nullptr), VESK_RET_DEV_STATUS_FAIL);
    EXPECT_EQ(f.SentSinceOpen() - before, 1u);
    // Silence need not be switched off afterwards, because the next round of the loop builds its
    // own peer.
    f.c.peer.misbehave.silent = true;
    before = f.SentSinceOpen();
    EXPECT_EQ(f.fp()->calibrateFP(f.handle(), nullptr), VESK_RET_DEV_TIMEOUT);
    EXPECT_EQ(f.SentSinceOpen() - before, 1u);
  }
}

TEST(SerialSensor, SensorImagesByType) {
  const Bytes image = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
  for (const SensorFamily& s : kSensorFamilies) {
    SCOPED_TRACE(s.cos);
    SerialFamily f(s.cos);
    for (uint8_t type = 0; type < 3; ++type) {
      // Types 0, 1 and 2 map to commands 43, 44 and 45. The sum must not be carried further: 3 and
      // 4 would give 46 and 47, which read and set the sensor parameters.
      const uint8_t cmd = static_cast<uint8_t>(0x43 + type);
      f.c.peer.Script(cmd, 0x00, image);
      uint8_t out[16] = {};
      size_t len = sizeof out;
      ASSERT_EQ(f.fp()->getSensorImage(f.handle(), nullptr, type, out, &len), VESK_RET_OK) << int(type);
      EXPECT_EQ(f.LastFrame(), serialpeer::ModuleCommand(cmd));
      EXPECT_EQ(f.LastTimeout(), 60000u);
      EXPECT_EQ(Bytes(out, out + len), image);
    }
    // Type 4 goes out as command 22 with parameter 00. The answer is scripted for all families, so
    // a refusal comes from the object and not from a missing reply.
    f.c.peer.Script(0x22, 0x00, image);
    size_t len = 0;
    const size_t before = f.SentSinceOpen();
    if (s.hostMatching) {
      EXPECT_EQ(f.fp()->getSensorImage(f.handle(), nullptr, 4, nullptr, &len), VESK_RET_OK);
      EXPECT_EQ(len, image.size());
      EXPECT_EQ(f.LastFrame(), kFrameImage);
      EXPECT_EQ(f.LastTimeout(), 60000u);
    } else {
      EXPECT_EQ(f.fp()->getSensorImage(f.handle(), nullptr, 4, nullptr, &len), VESK_RET_NOT_SUPPORTED);
      EXPECT_EQ(f.SentSinceOpen(), before);
    }
    // Both calls must be refused before anything is sent: type 3 is not supported even where type
    // 4 is, and a null length pointer is a bad argument even for the valid type 0.
    const size_t sent = f.SentSinceOpen();
    EXPECT_EQ(f.fp()->getSensorImage(f.handle(), nullptr, 3, nullptr, &len), VESK_RET_NOT_SUPPORTED);
    EXPECT_EQ(f.fp()->getSensorImage(f.handle(), nullptr, 0, nullptr, nullptr), VESK_RET_ARGUMENTBAD);
    EXPECT_EQ(f.SentSinceOpen(), sent);
  }
}

TEST(SerialSensor, AnImageIsOnlyWhatThisReplyBrought) {
  SerialFamily f(kCosMOS);
  f.c.peer.Script(0x43, 0x00, Bytes(40, 0x5A));
  uint8_t out[64];
  // The EE filling marks bytes that were not written, so a copy or clearing beyond the reply shows
  // up.
  std::memset(out, 0xEE, sizeof out);
  size_t len = sizeof out;
  ASSERT_EQ(f.fp()->getSensorImage(f.handle(), nullptr, 0, out, &len), VESK_RET_OK);
  EXPECT_EQ(len, 40u);

  // A shorter image after a longer one: the rest of the buffer is not refilled.
  std::memset(out, 0xEE, sizeof out);
  f.c.peer.Script(0x43, 0x00, {0x01, 0x02});
  len = sizeof out;
  ASSERT_EQ(f.fp()->getSensorImage(f.handle(), nullptr, 0, out, &len), VESK_RET_OK);
  EXPECT_EQ(Bytes(out, out + len), (Bytes{0x01, 0x02}));
  EXPECT_EQ(out[2], 0xEE);

  // A buffer smaller than the image: refused, length kept.
  f.c.peer.Script(0x43, 0x00, Bytes(10, 0x33));
  uint8_t small[4];
  len = sizeof small;
  EXPECT_EQ(f.fp()->getSensorImage(f.handle(), nullptr, 0, small, &len), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, sizeof small);

  // An image that stops short of its announced length is an error, with
  // nothing handed out.
  const Bytes full = serialpeer::ModuleFrame(serialpeer::Cat({0x00}, Bytes(30, 0x77)));
  f.c.peer.Script(0x43, 0x00, Bytes(30, 0x77));
  f.c.peer.misbehave.cutAnswerTo = full.size() - 6;
  std::memset(out, 0xEE, sizeof out);
  len = sizeof out;
  // Which error comes back is left open. What counts is that the length stays 64 and the first
  // marker byte survives, so no partial image gets out.
  EXPECT_NE(f.fp()->getSensorImage(f.handle(), nullptr, 0, out, &len), VESK_RET_OK);
  EXPECT_EQ(len, sizeof out);
  EXPECT_EQ(out[0], 0xEE);
}

TEST(SerialSensor, SensorParametersOnTheMatchOnHostKinds) {
  // The payload is 47, the three parameters as one byte each and 13 zero bytes, 17 in all, hence
  // the count 0x11.
  const Bytes setFrame = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x11, 0x47, 0x01, 0x02, 0x03, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xCE, 0xD3};
  for (const SensorFamily& s : kSensorFamilies) {
    SCOPED_TRACE(s.cos);
    SerialFamily f(s.cos);
    _COSAPI_FPSensorParam set{};
    // 0x101 does not fit the single byte on the line: only the low byte 01 is sent, as the frame
    // above shows, and the call still succeeds.
    set.param1 = 0x101;
    set.param2 = 2;
    set.param3 = 3;
    _COSAPI_FPSensorParam got{};
    // Start values that the reply does not contain, so the 10, 20 and 30 checked below must come
    // from 0A 14 1E.
    got.param1 = got.param2 = got.param3 = 99;
    f.c.peer.Script(0x46, 0x00, {0x0A, 0x14, 0x1E});
    if (!s.hostMatching) {
      const size_t before = f.SentSinceOpen();
      EXPECT_EQ(f.fp()->setFPSensorParam(f.handle(), nullptr, &set), VESK_RET_NOT_SUPPORTED);
      EXPECT_EQ(f.fp()->getFPSensorParam(f.handle(), nullptr, &got), VESK_RET_NOT_SUPPORTED);
      EXPECT_EQ(f.SentSinceOpen(), before);
      continue;
    }
    _cosDeviceContext caller = CallerWait(2500);
    EXPECT_EQ(f.fp()->setFPSensorParam(f.handle(), &caller, &set), VESK_RET_OK);
    EXPECT_EQ(f.LastFrame(), setFrame);
    EXPECT_EQ(f.LastTimeout(), 2500u);
    f.c.peer.Script(0x47, kFail);
    EXPECT_EQ(f.fp()->setFPSensorParam(f.handle(), nullptr, &set), VESK_RET_DEV_FP_COMMON_ERROR);
    EXPECT_EQ(f.fp()->setFPSensorParam(f.handle(), nullptr, nullptr), VESK_RET_ARGUMENTBAD);

    ASSERT_EQ(f.fp()->getFPSensorParam(f.handle(), nullptr, &got), VESK_RET_OK);
    EXPECT_EQ(f.LastFrame(), serialpeer::ModuleCommand(0x46));
    EXPECT_EQ(got.param1, 10u);
    EXPECT_EQ(got.param2, 20u);
    EXPECT_EQ(got.param3, 30u);

    // Two bytes are one short of the three parameters. The reply is refused as a whole: param1
    // stays 7 although its byte had arrived. The failing status after it brings all three bytes,
    // and again nothing is stored.
    _COSAPI_FPSensorParam kept{};
    kept.param1 = kept.param2 = kept.param3 = 7;
    f.c.peer.Script(0x46, 0x00, {0x0A, 0x14});
    EXPECT_EQ(f.fp()->getFPSensorParam(f.handle(), nullptr, &kept), VESK_RET_RECEIVE_DATA_INVALID);
    EXPECT_EQ(kept.param1, 7u);
    EXPECT_EQ(kept.param3, 7u);
    f.c.peer.Script(0x46, kFail, {0x0A, 0x14, 0x1E});
    EXPECT_EQ(f.fp()->getFPSensorParam(f.handle(), nullptr, &kept), VESK_RET_DEV_FP_COMMON_ERROR);
    EXPECT_EQ(kept.param1, 7u);
  }
}

TEST(SerialSensor, FrameCaptureOnTheMatchOnHostClass) {
  SerialFamily f(kCosMOH);
  // captureFrame is called on the concrete class, hence the cast. It sends the same command 22 as
  // image type 4, but with the caller's parameter byte and a wait of 4000 ms instead of 60000.
  auto* moh = dynamic_cast<FPAPI_SerialMOHFPModule*>(f.fp());
  ASSERT_NE(moh, nullptr);
  f.c.peer.Script(0x22, 0x00, {0x01, 0x02, 0x03});
  uint8_t out[8] = {};
  size_t len = sizeof out;
  ASSERT_EQ(moh->captureFrame(f.handle(), nullptr, 0x05, out, &len), VESK_RET_OK);
  EXPECT_EQ(f.LastFrame(), serialpeer::ModuleCommand(0x22, {0x05}));
  EXPECT_EQ(f.LastTimeout(), 4000u);
  EXPECT_EQ(Bytes(out, out + len), (Bytes{0x01, 0x02, 0x03}));
}

}  // namespace
}  // namespace serialtest
