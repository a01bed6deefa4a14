// A simulated mouse plugged into the USB double, its transport connected
// through the registry and the family objects built on one channel, plain
// frames. Typed over the two module families.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/fpmodule/COSFeature_FPModule.h"
#include "COSAPI/fpmodule/FPAPI_MOCFPModule.h"
#include "COSAPI/fpmodule/VESKAPI_FPModule.h"
#include "support/fpsim/FpSim.h"

namespace fpops {

using Bytes = std::vector<uint8_t>;

struct WbfFamily {
  using Channel = BaseAPIEx_WBFKey;
  using Fp = FPAPI_WBFMOCFPModule;
  using Vesk = VESKAPI_WBFMOH160FPModule;
  static constexpr uint16_t kPid = fpsim::kBulkModule;
  static constexpr int32_t kDevType = DEVIO_TYPE_USBWBF_MOCH_ZR204;
};

struct HidFamily {
  using Channel = BaseAPIEx_HIDKey;
  using Fp = FPAPI_HIDMOCFPModule;
  using Vesk = VESKAPI_HIDMOCFPModule;
  static constexpr uint16_t kPid = fpsim::kHidModule;
  static constexpr int32_t kDevType = DEVIO_TYPE_HID_ZR204;
};

// Plugs a simulator of `pid` and connects the transport of `devType` to it.
// Returns the handle (null on failure) and the device name.
DeviceIo_Handle* PlugAndConnect(const std::shared_ptr<fpsim::Simulator>& sim, int32_t devType,
                                std::string* name);

// A context with a time-out, for the commands that take the caller's.
_cosDeviceContext BoundedContext(uint64_t ms = 3000);

// Commands the simulator logged, in order.
std::vector<int> Commands(const fpsim::Simulator& sim);

template <typename F>
class FamilyTest : public ::testing::Test {
 public:
  void SetUp() override {
    usbdouble::ResetAll();
    sim_ = std::make_shared<fpsim::Simulator>(F::kPid);
    handle_ = PlugAndConnect(sim_, F::kDevType, &name_);
    ASSERT_NE(handle_, nullptr);
    ASSERT_EQ(channel_.initCommunicateMutex(reinterpret_cast<const uint8_t*>(name_.c_str()),
                                            name_.size()),
              VESK_RET_OK);
    feature_.m_supportVerifyList = 1;
    channel_.setFeature(&feature_);
    ctx_ = BoundedContext();
  }
  void TearDown() override {
    if (handle_ != nullptr) DeviceIo_DisConnect_Ex(handle_, nullptr);
    handle_ = nullptr;
    usbdouble::ResetAll();
  }

  DeviceIo_Handle* dev() const { return handle_; }

  // Enrols `finger` into `index` with `presses` presses; returns the final
  // poll's code and counts the accepted presses. Bounded.
  VeskRet Enroll(uint64_t index, uint32_t finger, int presses, int* accepted = nullptr) {
    _COSAPI_EnrollFPMessage msg{};
    COSAPI_InitFPRecord_Index(&msg.target, index);
    msg.pressCount = static_cast<uint64_t>(presses);
    VeskRet ret = fp_.enrollFP(dev(), &ctx_, &msg);
    if (ret != VESK_RET_OK) return ret;
    for (int i = 0; i < presses; ++i) sim_->Press(finger);
    int good = 0;
    for (int i = 0; i < 200; ++i) {
      _COSAPI_FPRecord out{};
      ret = fp_.getEnrollFPState(dev(), &ctx_, nullptr, &out);
      if (ret == VESK_RET_DEV_FP_GOOD_FINGER) ++good;
      if (ret == VESK_RET_DEV_WAITING || ret == VESK_RET_DEV_FP_GOOD_FINGER ||
          ret == VESK_RET_DEV_FP_WAIT_FINGEROFF) {
        continue;
      }
      if (ret == VESK_RET_OK) {
        EXPECT_EQ(out.value.index, index);
      }
      break;
    }
    if (accepted != nullptr) *accepted = good;
    return ret;
  }

  // Polls a started verification to its end (bounded); the matched index
  // and value on success.
  VeskRet PollVerify(uint64_t* index = nullptr, uint32_t* value = nullptr) {
    VeskRet ret = VESK_RET_DEV_WAITING;
    for (int i = 0; i < 200; ++i) {
      _COSAPI_VerifyFPResult result{};
      size_t count = 1;
      ret = fp_.getVerifyFPState(dev(), nullptr, nullptr, &result, &count);
      if (ret == VESK_RET_DEV_WAITING || ret == VESK_RET_DEV_FP_WAIT_FINGEROFF) continue;
      if (ret == VESK_RET_OK) {
        EXPECT_EQ(count, 1u);
        if (index != nullptr) *index = result.record.value.index;
        if (value != nullptr) *value = result.value;
      }
      break;
    }
    return ret;
  }

  VeskRet VerifyRange(uint64_t first, uint64_t count) {
    _COSAPI_VerifyFPMessage msg{};
    msg.mode = COSAPI_VERIFY_RANGE;
    COSAPI_InitFPRecord_Index(&msg.u.range.first, first);
    msg.u.range.count = count;
    return fp_.verifyFP(dev(), &ctx_, &msg);
  }

  VeskRet VerifySet(std::vector<_COSAPI_FPRecord> records) {
    _COSAPI_VerifyFPMessage msg{};
    msg.mode = COSAPI_VERIFY_SET;
    msg.u.set.records = records.data();
    msg.u.set.count = records.size();
    return fp_.verifyFP(dev(), &ctx_, &msg);
  }

  // A module command straight through the channel, plain frame.
  VeskRet SendRaw(const CmdSet_SModule& cmd, CmdSet_SModule* reply) {
    typename FPModuleChannelTraits<typename F::Channel>::Param param;
    return channel_.sendCommand(dev(), &ctx_, nullptr, nullptr, &param, &cmd, reply);
  }

  std::vector<uint64_t> List() {
    size_t count = 0;
    EXPECT_EQ(fp_.getFPList(dev(), &ctx_, nullptr, &count), VESK_RET_OK);
    std::vector<_COSAPI_FPRecord> recs(count + 1);
    size_t capacity = recs.size();
    EXPECT_EQ(fp_.getFPList(dev(), &ctx_, recs.data(), &capacity), VESK_RET_OK);
    std::vector<uint64_t> out;
    for (size_t i = 0; i < capacity; ++i) out.push_back(recs[i].value.index);
    return out;
  }

  std::shared_ptr<fpsim::Simulator> sim_;
  DeviceIo_Handle* handle_ = nullptr;
  std::string name_;
  _cosDeviceContext ctx_{};
  COSFeature_FPModule feature_;
  typename F::Channel channel_;
  typename F::Fp fp_{&channel_};
  typename F::Vesk vesk_{&channel_};
};

using Families = ::testing::Types<WbfFamily, HidFamily>;

struct FamilyNames {
  template <typename T>
  static std::string GetName(int) {
    return std::is_same<T, WbfFamily>::value ? "Wbf" : "Hid";
  }
};

inline _COSAPI_FPRecord Index(uint64_t i) {
  _COSAPI_FPRecord r{};
  COSAPI_InitFPRecord_Index(&r, i);
  return r;
}

}  // namespace fpops
