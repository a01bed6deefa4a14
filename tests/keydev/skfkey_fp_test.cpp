// The SKF keys' fingerprint group over HID reports (channel D0) and over
// WBF packets, and the match-on-sensor SKF key's abort.
#include "COSAPI/DeviceIo/Hid_Keys.h"
#include "COSAPI/key/FPAPI_SKFKey.h"
#include "keydev/KeyFixture.h"

namespace keytest {
namespace {

using keypeer::WithStatus;

// Drives the fingerprint calls against a simulated key and compares both the return codes and the
// exact command bytes that reach it. The fixture plugs the peer, finds it by device type through
// ConnectDevType, and puts a HID or a WBF channel under one FPAPI pointer, so a single set of
// cases covers both transports. A case scripts the peer's answers, calls fp_, then reads the
// peer's command log, which keeps growing until ClearCommands. Index builds the record argument
// for those calls. The match-on-sensor module has its own test, which sets up its peer and channel
// by hand.
_COSAPI_FPRecord Index(uint64_t i) {
  _COSAPI_FPRecord r{};
  COSAPI_InitFPRecord_Index(&r, i);
  return r;
}

// A transport connection of `devType` to the plugged peer.
DeviceIo_Handle* ConnectDevType(int devType) {
  // count goes in as the room in the list and comes back as the number of records found, so the
  // loop is bounded by count and not by list.size().
  uint64_t count = 16;
  std::vector<DeviceIo_DevRecord> list(count);
  if (DeviceIo_EnumDevice_Ex(nullptr, list.data(), &count) != DEV_RET_OK) return nullptr;
  for (uint64_t i = 0; i < count; ++i) {
    if (list[i].devType != devType) continue;
    DeviceIo_Handle* h = nullptr;
    // The first record of the wanted type decides: if connecting to it fails, the result is null
    // and no later record is tried.
    return DeviceIo_Connect_Ex(&list[i], nullptr, &h) == DEV_RET_OK ? h : nullptr;
  }
  return nullptr;
}

// Both twins run the same cases; each gives its peer and object.
struct Twin {
  const char* name;
  bool wbf;
};

class SkfKeyFp : public ::testing::TestWithParam<Twin> {
 protected:
  // The peer has to be plugged before ConnectDevType, because enumeration must find it. A failed
  // ASSERT here skips the test body but still runs TearDown, with fp_ empty and dev_ null.
  void SetUp() override {
    usbdouble::ResetAll();
    devCtx_.timeoutFlag = 1;
    devCtx_.timeoutMs = 2000;
    const bool wbf = GetParam().wbf;
    // wbf picks the product and framing here, and the device type and channel class below. The
    // dialect is the same either way, which is why one set of expected command bytes holds for
    // both twins.
    peer_ = std::make_shared<keypeer::FingerKeyPeer>(
        keypeer::Dialect::kSkfKey, wbf ? uint16_t{0x1008} : keypeer::kProductFingerKey,
        wbf ? keypeer::WbfPackets() : keypeer::KdrbReports(0xD0));
    // Templates 1 to 3 are the starting state that the list and delete cases count on.
    peer_->AddTemplate(1);
    peer_->AddTemplate(2);
    peer_->AddTemplate(3);
    peer_->Plug(peer_);
    dev_ = ConnectDevType(wbf ? int{DEVIO_TYPE_USBWBF_MOCH_ZR204} : int{DEVIO_TYPE_HID_TERVANE_KEY});
    ASSERT_NE(dev_, nullptr);
    if (wbf) {
      wbfChannel_ = std::make_unique<BaseAPIEx_WBFKey>();
      fp_ = std::make_unique<FPAPI_SKFUKey>(wbfChannel_.get());
    } else {
      hidChannel_ = std::make_unique<BaseAPIEx_HIDKey>();
      fp_ = std::make_unique<FPAPI_SKFKey>(hidChannel_.get());
    }
  }
  void TearDown() override {
    // fp_ was given a raw pointer to its channel, so it goes first; the channel members live on
    // until the fixture itself is destroyed.
    fp_.reset();
    if (dev_ != nullptr) {
      EXPECT_EQ(DeviceIo_DisConnect_Ex(dev_, nullptr), DEV_RET_OK);
    }
    usbdouble::ResetAll();
  }

  _cosDeviceContext devCtx_{};
  std::shared_ptr<keypeer::FingerKeyPeer> peer_;
  DeviceIo_Handle* dev_ = nullptr;
  // Just one of the two channels is created per run; the other pointer stays null.
  std::unique_ptr<BaseAPIEx_HIDKey> hidChannel_;
  std::unique_ptr<BaseAPIEx_WBFKey> wbfChannel_;
  std::unique_ptr<FPAPI> fp_;
};

TEST_P(SkfKeyFp, EnrolmentFindsTheNewIndex) {
  // Each poll consumes one scripted state: 0xE0 reads as waiting, 0xE4 as a good finger and 0xD1
  // as finished, which yields the scripted index 0.
  peer_->ScriptEnrolment({0xE0, 0xE4, 0xD1}, {0});
  ASSERT_EQ(fp_->enrollFP(dev_, &devCtx_, nullptr), VESK_RET_OK);
  EXPECT_EQ(peer_->Commands(), (std::vector<Bytes>{keyvec::kSkfList, keyvec::kSkfEnroll}));
  // Starts at 42 because the expected index is 0: a zeroed record would pass even if nothing were
  // written to it.
  _COSAPI_FPRecord result = Index(42);
  EXPECT_EQ(fp_->getEnrollFPState(dev_, &devCtx_, nullptr, &result), VESK_RET_DEV_WAITING);
  EXPECT_EQ(fp_->getEnrollFPState(dev_, &devCtx_, nullptr, &result), VESK_RET_DEV_FP_GOOD_FINGER);
  ASSERT_EQ(fp_->getEnrollFPState(dev_, &devCtx_, nullptr, &result), VESK_RET_OK);
  EXPECT_EQ(result.kind, COSAPI_FPRECORD_INDEX);
  EXPECT_EQ(result.value.index, 0u);
  // Entries 0 and 1 are the list and enrol commands checked above, so entry 2 is the first poll.
  EXPECT_EQ(peer_->Commands()[2], keyvec::kSkfState);
}

TEST_P(SkfKeyFp, ListFailureKeepsEnrolmentFromStarting) {
  // enrollFP asks for the template list before it starts. With that request answered by 0x6A82 the
  // error goes back to the caller, and the log must end at the list command.
  peer_->SetAnswer({0x80, 0xF6, 0x80, 0}, WithStatus({}, 0x6A82));
  EXPECT_EQ(fp_->enrollFP(dev_, &devCtx_, nullptr), VESK_RET_FILE_NOT_FOUND);
  EXPECT_EQ(peer_->Commands(), std::vector<Bytes>{keyvec::kSkfList});
}

TEST_P(SkfKeyFp, StatusWordCarriesTheState) {
  // The state can also arrive in the status word: with no data, 0x6FE4 gives the same result as a
  // scripted 0xE4. A success status with no data holds no state, so it is rejected as invalid.
  peer_->SetAnswer({0x80, 0xF5, 0, 0}, WithStatus({}, 0x6FE4));
  _COSAPI_FPRecord result{};
  EXPECT_EQ(fp_->getEnrollFPState(dev_, &devCtx_, nullptr, &result), VESK_RET_DEV_FP_GOOD_FINGER);
  peer_->SetAnswer({0x80, 0xF5, 0, 0}, WithStatus({}, keypeer::kSwOk));
  EXPECT_EQ(fp_->getEnrollFPState(dev_, &devCtx_, nullptr, &result), VESK_RET_RECEIVE_DATA_INVALID);
}

TEST_P(SkfKeyFp, VerificationAndMatches) {
  // The cast names the overload that takes a message pointer; the next call uses the one that
  // takes a template index.
  ASSERT_EQ(fp_->verifyFP(dev_, &devCtx_, static_cast<const _COSAPI_VerifyFPMessage*>(nullptr)), VESK_RET_OK);
  ASSERT_EQ(fp_->verifyFP(dev_, &devCtx_, uint16_t{0x0102}), VESK_RET_OK);
  EXPECT_EQ(peer_->Commands(), (std::vector<Bytes>{keyvec::kSkfVerify, keyvec::SkfVerifyIndex(0x0102)}));
  peer_->ClearCommands();
  peer_->ScriptVerification({0xE0, 0xD1}, {3, 7});
  // Preset to 9 so that the later value 2 can only come from the call. The null results pointer
  // asks for the number of matches alone.
  size_t count = 9;
  EXPECT_EQ(fp_->getVerifyFPState(dev_, &devCtx_, nullptr, nullptr, &count), VESK_RET_DEV_WAITING);
  EXPECT_EQ(peer_->Commands(), std::vector<Bytes>{keyvec::kSkfState});
  ASSERT_EQ(fp_->getVerifyFPState(dev_, &devCtx_, nullptr, nullptr, &count), VESK_RET_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(peer_->Commands().back(), keyvec::kSkfMatches);
  _COSAPI_VerifyFPResult results[2] = {};
  // Room for one result with two matches: the call fails but sets count to 2, which is then the
  // right capacity for the retry.
  count = 1;
  EXPECT_EQ(fp_->getVerifyFPState(dev_, &devCtx_, nullptr, results, &count), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(fp_->getVerifyFPState(dev_, &devCtx_, nullptr, results, &count), VESK_RET_OK);
  EXPECT_EQ(results[0].record.value.index, 3u);
  EXPECT_EQ(results[1].record.value.index, 7u);
  EXPECT_EQ(fp_->getVerifyFPState(dev_, &devCtx_, nullptr, results, nullptr), VESK_RET_ARGUMENTBAD);
}

TEST_P(SkfKeyFp, ListAndDelete) {
  _COSAPI_FPRecord list[3] = {};
  size_t count = 3;
  ASSERT_EQ(fp_->getFPList(dev_, &devCtx_, list, &count), VESK_RET_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(list[2].value.index, 3u);
  peer_->ClearCommands();
  // Record index 2 goes out as SkfDelete(3): the command carries the index plus one.
  const _COSAPI_FPRecord four = Index(2);
  ASSERT_EQ(fp_->deleteFP(dev_, &devCtx_, &four, 1), VESK_RET_OK);
  EXPECT_EQ(peer_->Commands(), std::vector<Bytes>{keyvec::SkfDelete(3)});
  // A null record with count 0 means delete everything, so a caller must not pass that pair for an
  // empty selection.
  ASSERT_EQ(fp_->deleteFP(dev_, &devCtx_, nullptr, 0), VESK_RET_OK);
  EXPECT_EQ(peer_->Commands().back(), keyvec::kSkfDeleteAll);
  EXPECT_TRUE(peer_->Templates().empty());
  count = 3;
  ASSERT_EQ(fp_->getFPList(dev_, &devCtx_, list, &count), VESK_RET_OK);
  EXPECT_EQ(count, 0u);
}

// Each call is turned down before any traffic: two records at once, index 255, a record with no
// kind set, calibration, and a list request without a count. Index 255 plus one would not fit in a
// byte. Index 254 is the highest accepted; it is sent as 255, and the peer, which holds templates
// 1 to 3, answers that there is none.
TEST_P(SkfKeyFp, DeleteRefusalsSendNothing) {
  const _COSAPI_FPRecord two[2] = {Index(1), Index(2)};
  const _COSAPI_FPRecord high = Index(255);
  const _COSAPI_FPRecord empty{};
  EXPECT_EQ(fp_->deleteFP(dev_, &devCtx_, two, 2), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(fp_->deleteFP(dev_, &devCtx_, &high, 1), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(fp_->deleteFP(dev_, &devCtx_, &empty, 1), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(fp_->calibrateFP(dev_, &devCtx_), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(fp_->getFPList(dev_, &devCtx_, nullptr, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(peer_->Commands().empty());
  const _COSAPI_FPRecord last = Index(254);
  EXPECT_EQ(fp_->deleteFP(dev_, &devCtx_, &last, 1), VESK_RET_FILE_NOT_FOUND);
  EXPECT_EQ(peer_->Commands(), std::vector<Bytes>{keyvec::SkfDelete(255)});
}

TEST_P(SkfKeyFp, AbortAndShortReply) {
  ASSERT_EQ(fp_->abortFP(dev_, &devCtx_), VESK_RET_OK);
  EXPECT_EQ(peer_->Commands(), std::vector<Bytes>{keyvec::kSkfAbort});
  // The first abort shows that the exchange works, so the failure after this point comes from the
  // cut reply. The exact error code is left open.
  keypeer::Misbehaviour m;
  m.truncate = 1;
  peer_->Misbehave(m);
  EXPECT_NE(fp_->abortFP(dev_, &devCtx_), VESK_RET_OK);
}

INSTANTIATE_TEST_SUITE_P(Twins, SkfKeyFp, ::testing::Values(Twin{"Hid", false}, Twin{"Wbf", true}),
                         [](const ::testing::TestParamInfo<Twin>& i) { return std::string(i.param.name); });

// This module sends the same abort command as the SKF key, but it answers list and enrol with
// VESK_RET_NOT_SUPPORTED.
TEST(MatchOnSensorSkfKey, AbortOnlyOnChannelD0) {
  usbdouble::ResetAll();
  auto peer = std::make_shared<keypeer::FingerKeyPeer>(keypeer::Dialect::kSkfKey, keypeer::kProductFingerKey,
                                                       keypeer::KdrbReports(0xD0));
  peer->Plug(peer);
  DeviceIo_Handle* dev = ConnectDevType(DEVIO_TYPE_HID_TERVANE_KEY);
  ASSERT_NE(dev, nullptr);
  {
    // The inner block ends the module and its channel before the handle is disconnected.
    BaseAPIEx_HIDKey channel;
    FPAPI_HIDMOSSKFModule fp(&channel);
    _cosDeviceContext ctx{};
    ctx.timeoutFlag = 1;
    ctx.timeoutMs = 2000;
    EXPECT_EQ(fp.abortFP(dev, &ctx), VESK_RET_OK);
    EXPECT_EQ(peer->Commands(), std::vector<Bytes>{keyvec::kSkfAbort});
    EXPECT_EQ(peer->Aborts(), 1);
    size_t count = 0;
    EXPECT_EQ(fp.getFPList(dev, &ctx, nullptr, &count), VESK_RET_NOT_SUPPORTED);
    EXPECT_EQ(fp.enrollFP(dev, &ctx, nullptr), VESK_RET_NOT_SUPPORTED);
    // Without a channel the call must return an error code and not dereference the null pointer.
    FPAPI_HIDMOSSKFModule none(nullptr);
    EXPECT_EQ(none.abortFP(dev, &ctx), VESK_RET_BASEAPI_INVALID);
  }
  EXPECT_EQ(DeviceIo_DisConnect_Ex(dev, nullptr), DEV_RET_OK);
  usbdouble::ResetAll();
}

}  // namespace
}  // namespace keytest
