// Match-on-host and sensor-only fingerprint operations against the
// simulated mouse: images, frame capture, sensor parameters, calibration,
// abort, and the operations these modules do not have.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/fpmodule/FPAPI_MOHFPModule.h"
#include "fpops/FpOpsFixture.h"

namespace fpops {
namespace {

// Both API objects share one channel and one simulated module. A test scripts replies with
// Answer(), calls an operation, then looks at the returned code, at received_ for what the module
// was sent, or at the command log.
class SensorOps : public ::testing::Test {
 protected:
  void SetUp() override {
    usbdouble::ResetAll();
    sim_ = std::make_shared<fpsim::Simulator>(fpsim::kBulkModule);
    handle_ = PlugAndConnect(sim_, DEVIO_TYPE_USBWBF_MOCH_ZR204, &name_);
    // A fatal failure in SetUp skips the test body but TearDown still runs, hence the null check
    // there.
    ASSERT_NE(handle_, nullptr);
    // The simulated mouse matches on chip: the host-matching commands are
    // answered here, as a match-on-host module would.
    sim_->SetReplyOverride([this](uint8_t cmd, const Bytes& data, uint8_t* st, Bytes* reply) {
      // The table is searched anew for each command, so an Answer() given in the middle of a test
      // counts from the next command on. A command without an entry falls through to the
      // simulator's own handling.
      auto it = answers_.find(cmd);
      if (it == answers_.end()) return false;
      // Only scripted commands are recorded, and a later one with the same code replaces the
      // earlier data.
      received_[cmd] = data;
      *st = it->second.first;
      *reply = it->second.second;
      return true;
    });
  }
  void TearDown() override {
    if (handle_ != nullptr) DeviceIo_DisConnect_Ex(handle_, nullptr);
    usbdouble::ResetAll();
  }
  // The reply stays in force for every later use of the command until another Answer() replaces
  // it.
  void Answer(uint8_t cmd, uint8_t status, Bytes data) { answers_[cmd] = {status, std::move(data)}; }
  // Needs at least one logged command, since back() on an empty log is undefined.
  fpsim::LogEntry Last() const { return sim_->CommandLog().back(); }
  // Taken before and after a group of refused calls, an equal count shows that they were turned
  // down without reaching the module.
  size_t Sent() const { return sim_->CommandLog().size(); }

  std::shared_ptr<fpsim::Simulator> sim_;
  DeviceIo_Handle* handle_ = nullptr;
  std::string name_;
  _cosDeviceContext ctx_ = BoundedContext();
  BaseAPIEx_WBFKey channel_;
  // Both API objects take the address of channel_, so they are declared after it: it is
  // constructed before them and destroyed after them.
  FPAPI_WBFMOHFPModule moh_{&channel_, 1};
  FPAPI_WBFMOSFPModule mos_{&channel_};
  std::map<uint8_t, std::pair<uint8_t, Bytes>> answers_;
  std::map<uint8_t, Bytes> received_;
};

TEST_F(SensorOps, ImagesOfEachTypeByTheTwoCallRule) {
  // The sizes are 9216, 4608 and 2304 bytes, each with its own filler, so an image fetched for the
  // wrong type differs in both length and content.
  const Bytes images[] = {Bytes(96 * 96, 0x11), Bytes(96 * 48, 0x22), Bytes(48 * 48, 0x33)};
  for (uint8_t type = 0; type < 3; ++type) sim_->SetImage(type, images[type]);
  for (FPAPI* api : {static_cast<FPAPI*>(&moh_), static_cast<FPAPI*>(&mos_)}) {
    for (uint8_t type = 0; type < 3; ++type) {
      SCOPED_TRACE(+type);
      // With a null buffer the call only reports the length, whatever the incoming value. The
      // command is sent all the same, as the log shows.
      size_t len = 0;
      ASSERT_EQ(api->getSensorImage(handle_, &ctx_, type, nullptr, &len), VESK_RET_OK);
      EXPECT_EQ(len, images[type].size());
      // Types 0, 1 and 2 map to commands 0x43, 0x44 and 0x45.
      EXPECT_EQ(Last().command, 0x43 + type);
      EXPECT_TRUE(Last().data.empty());
      // One byte short, 9215 for type 0, is enough to be refused, and the caller's length is left
      // as it was instead of being set to the needed size.
      Bytes small(len - 1);
      size_t smallLen = small.size();
      EXPECT_EQ(api->getSensorImage(handle_, &ctx_, type, small.data(), &smallLen), VESK_RET_BUFFER_TOO_SMALL);
      EXPECT_EQ(smallLen, len - 1);
      // Ten spare bytes show that the length is cut to the real size. After the resize, one
      // comparison covers length and content.
      Bytes out(len + 10, 0xEE);
      size_t outLen = out.size();
      ASSERT_EQ(api->getSensorImage(handle_, &ctx_, type, out.data(), &outLen), VESK_RET_OK);
      out.resize(outLen);
      EXPECT_EQ(out, images[type]);
    }
  }
}

TEST_F(SensorOps, FrameImageOnlyOnHostMatchingModules) {
  Answer(0x22, fpsim::status::kOk, Bytes(200, 0x44));
  size_t len = 0;
  ASSERT_EQ(moh_.getSensorImage(handle_, &ctx_, 4, nullptr, &len), VESK_RET_OK);
  EXPECT_EQ(len, 200u);
  // Type 4 uses command 0x22 with a single zero byte as its selector.
  EXPECT_EQ(received_[0x22], Bytes{0x00});
  // Counted after the one call that may send. Everything below must be refused on the host: type 4
  // on the sensor-only object, the types on either side of it, the highest value, and a null
  // length pointer.
  const size_t sent = Sent();
  EXPECT_EQ(mos_.getSensorImage(handle_, &ctx_, 4, nullptr, &len), VESK_RET_NOT_SUPPORTED);
  for (uint8_t type : {3, 5, 0xFF}) {
    EXPECT_EQ(moh_.getSensorImage(handle_, &ctx_, type, nullptr, &len), VESK_RET_NOT_SUPPORTED);
    EXPECT_EQ(mos_.getSensorImage(handle_, &ctx_, type, nullptr, &len), VESK_RET_NOT_SUPPORTED);
  }
  EXPECT_EQ(moh_.getSensorImage(handle_, &ctx_, 0, nullptr, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(Sent(), sent);
}

// A second, shorter image is handed out at its own length: nothing of the
// first one fills the rest.
TEST_F(SensorOps, ImageIsWhatThisReplyBrought) {
  Answer(0x43, fpsim::status::kOk, Bytes(500, 0xAB));
  Bytes out(600, 0);
  size_t len = out.size();
  ASSERT_EQ(moh_.getSensorImage(handle_, &ctx_, 0, out.data(), &len), VESK_RET_OK);
  EXPECT_EQ(len, 500u);
  Answer(0x43, fpsim::status::kOk, Bytes(3, 0xCD));
  // Cleared so that out[3] tells the two images apart: it stays 0 if only three bytes are written,
  // and would be 0xAB if the first image were still being handed out.
  std::fill(out.begin(), out.end(), 0);
  // The length is both input and output. It holds 500 after the first call and has to be set back
  // to the full 600.
  len = out.size();
  ASSERT_EQ(moh_.getSensorImage(handle_, &ctx_, 0, out.data(), &len), VESK_RET_OK);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(out[3], 0);
  // A reply cut short on the wire is an error, not a shorter image.
  sim_->AddFault(fpsim::Fault::kShortReply);
  len = out.size();
  EXPECT_NE(moh_.getSensorImage(handle_, &ctx_, 0, out.data(), &len), VESK_RET_OK);
  // A failed call leaves the length at the buffer size, so it cannot be mistaken for the size of
  // an image.
  EXPECT_EQ(len, out.size());
}

TEST_F(SensorOps, CaptureFrameSendsTheSelector) {
  Answer(0x22, fpsim::status::kOk, Bytes(64, 0x5A));
  Bytes out(64);
  size_t len = out.size();
  ASSERT_EQ(moh_.captureFrame(handle_, &ctx_, 0x07, out.data(), &len), VESK_RET_OK);
  // The caller's selector is passed on unchanged, unlike the fixed zero that image type 4 sends
  // with the same command.
  EXPECT_EQ(received_[0x22], Bytes{0x07});
  EXPECT_EQ(out, Bytes(64, 0x5A));
  EXPECT_EQ(moh_.captureFrame(handle_, &ctx_, 0x07, out.data(), nullptr), VESK_RET_ARGUMENTBAD);
  // The scripted reply is still 64 bytes, so a stated room of 10 must be refused even though the
  // buffer itself is larger.
  len = 10;
  EXPECT_EQ(moh_.captureFrame(handle_, &ctx_, 0x07, out.data(), &len), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 10u);
}

TEST_F(SensorOps, SensorParametersTravelAsLowBytes) {
  Answer(0x47, fpsim::status::kOk, {});
  // 0x101 does not fit a byte: only its low byte 0x01 is sent, and the call still succeeds.
  const _COSAPI_FPSensorParam set{0x101, 2, 3};
  ASSERT_EQ(moh_.setFPSensorParam(handle_, &ctx_, &set), VESK_RET_OK);
  // The payload is always 16 bytes here: one for each of the three parameters, then 13 zeros.
  Bytes expect(16, 0);
  expect[0] = 1;
  expect[1] = 2;
  expect[2] = 3;
  EXPECT_EQ(received_[0x47], expect);
  EXPECT_EQ(moh_.setFPSensorParam(handle_, &ctx_, nullptr), VESK_RET_ARGUMENTBAD);

  // The first three bytes become 10, 20 and 30. The fourth is surplus and is ignored, not treated
  // as an error.
  Answer(0x46, fpsim::status::kOk, {0x0A, 0x14, 0x1E, 0x99});
  _COSAPI_FPSensorParam got{};
  ASSERT_EQ(moh_.getFPSensorParam(handle_, &ctx_, &got), VESK_RET_OK);
  EXPECT_EQ(got.param1, 10u);
  EXPECT_EQ(got.param2, 20u);
  EXPECT_EQ(got.param3, 30u);

  // Two bytes cannot fill three parameters. The reply is rejected as a whole, so the caller's
  // structure keeps 7 and 9 instead of being half overwritten.
  Answer(0x46, fpsim::status::kOk, {0x01, 0x02});
  _COSAPI_FPSensorParam untouched{7, 8, 9};
  EXPECT_EQ(moh_.getFPSensorParam(handle_, &ctx_, &untouched), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(untouched.param1, 7u);
  EXPECT_EQ(untouched.param3, 9u);
  // Three bytes would be long enough, so this failure can only come from the status.
  Answer(0x46, fpsim::status::kFailed, {0x01, 0x02, 0x03});
  EXPECT_EQ(moh_.getFPSensorParam(handle_, &ctx_, &untouched),
            RecvParser_SModule::receiveData2COSRet(fpsim::status::kFailed));
  EXPECT_EQ(moh_.getFPSensorParam(handle_, &ctx_, nullptr), VESK_RET_ARGUMENTBAD);

  const size_t sent = Sent();
  EXPECT_EQ(mos_.setFPSensorParam(handle_, &ctx_, &set), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(mos_.getFPSensorParam(handle_, &ctx_, &got), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(Sent(), sent);
}

TEST_F(SensorOps, CalibrateAndAbort) {
  for (FPAPI* api : {static_cast<FPAPI*>(&moh_), static_cast<FPAPI*>(&mos_)}) {
    ASSERT_EQ(api->calibrateFP(handle_, &ctx_), VESK_RET_OK);
    EXPECT_EQ(Last().command, 0x40);
    Answer(0xF2, fpsim::status::kOk, {});
    ASSERT_EQ(api->abortFP(handle_, &ctx_), VESK_RET_OK);
    EXPECT_EQ(Last().command, 0xF2);
  }
  // Scripted after the loop, because the answer stays in force and would make the calibration of
  // both objects fail.
  Answer(0x40, fpsim::status::kFailed, {});
  EXPECT_EQ(moh_.calibrateFP(handle_, &ctx_), RecvParser_SModule::receiveData2COSRet(fpsim::status::kFailed));
}

TEST_F(SensorOps, SilentModuleTimesOut) {
  sim_->AddFault(fpsim::Fault::kNoReply);
  _cosDeviceContext shortWait = BoundedContext(200);
  // A null buffer with a valid length pointer is a proper length query, so the result comes from
  // the silence and not from an argument check.
  size_t len = 0;
  EXPECT_EQ(mos_.getSensorImage(handle_, &shortWait, 0, nullptr, &len), VESK_RET_DEV_TIMEOUT);
}

TEST_F(SensorOps, MatchingOperationsAreNotOffered) {
  const size_t sent = Sent();
  for (FPAPI* api : {static_cast<FPAPI*>(&moh_), static_cast<FPAPI*>(&mos_)}) {
    _COSAPI_EnrollFPMessage enroll{};
    EXPECT_EQ(api->enrollFP(handle_, &ctx_, &enroll), VESK_RET_NOT_SUPPORTED);
    _COSAPI_VerifyFPMessage verify{};
    EXPECT_EQ(api->verifyFP(handle_, &ctx_, &verify), VESK_RET_NOT_SUPPORTED);
    size_t count = 0;
    EXPECT_EQ(api->getFPList(handle_, &ctx_, nullptr, &count), VESK_RET_NOT_SUPPORTED);
    EXPECT_EQ(api->deleteFP(handle_, &ctx_, nullptr, 0), VESK_RET_NOT_SUPPORTED);
  }
  // The refusals hold for both kinds of module and cost no traffic.
  EXPECT_EQ(Sent(), sent);
}

TEST_F(SensorOps, MissingChannel) {
  // The other arguments are ones these calls accept when a channel is present, apart from the null
  // buffer given to captureFrame, so the code returned is about the channel.
  FPAPI_WBFMOHFPModule orphan(nullptr);
  size_t len = 0;
  _COSAPI_FPSensorParam p{};
  EXPECT_EQ(orphan.abortFP(handle_, &ctx_), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(orphan.calibrateFP(handle_, &ctx_), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(orphan.getSensorImage(handle_, &ctx_, 0, nullptr, &len), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(orphan.getFPSensorParam(handle_, &ctx_, &p), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(orphan.setFPSensorParam(handle_, &ctx_, &p), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(orphan.captureFrame(handle_, &ctx_, 0, nullptr, &len), VESK_RET_BASEAPI_INVALID);
}

}  // namespace
}  // namespace fpops
