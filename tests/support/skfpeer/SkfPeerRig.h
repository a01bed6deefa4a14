// The fixture of the SKF key tests on the peer: the peer plugged into the
// USB double, the keys' device types bound to the HID and WBF transports
// (both match the peer's product id), and the key connected through the
// internal API as one of its two families.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSInstance.h"
#include "skfpeer/SkfPeer.h"

namespace skfpeer {

constexpr int32_t kHidKeyDevType = 21;
constexpr int32_t kWbfKeyDevType = 105;

struct KeyFamily {
  Wire wire;
  int cosType;
  int32_t devType;
  const char* name;
};

inline const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

class SkfPeerRig : public ::testing::TestWithParam<KeyFamily> {
 protected:
  // Attaches a fresh peer and connects to it; call from SetUp through
  // ASSERT_NO_FATAL_FAILURE.
  void Connect(uint64_t timeoutMs) {
    usbdouble::ResetAll();
    ASSERT_EQ(DeviceIo_AddUserDeviceType(kHidKeyDevType, &g_Hid_ZR204_FuncList), DEV_RET_OK);
    ASSERT_EQ(DeviceIo_AddUserDeviceType(kWbfKeyDevType, &g_USBWBF_MOCH_ZR204_FuncList), DEV_RET_OK);
    devCtx_.timeoutFlag = 1;
    devCtx_.timeoutMs = timeoutMs;
    peer_ = std::make_shared<SkfPeer>(GetParam().wire);
    SkfPeer::Attach(peer_);

    uint64_t count = 0;
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, nullptr, &count), DEV_RET_OK);
    std::vector<DeviceIo_DevRecord> list(count);
    ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, list.data(), &count), DEV_RET_OK);
    _COSAPI_DevRecord record{};
    record.cosType = GetParam().cosType;
    for (const DeviceIo_DevRecord& r : list) {
      if (r.devType == GetParam().devType) std::memcpy(record.name, r.name, sizeof record.name);
    }
    ASSERT_NE(record.name[0], 0) << "key not enumerated";
    ASSERT_EQ(COSAPI_Connect(&record, &devCtx_, &ctx_), VESK_RET_OK);
    skf_ = ctx_->holder->skfAPI();
    ASSERT_NE(skf_, nullptr);
  }

  void TearDown() override {
    if (ctx_ != nullptr) {
      EXPECT_EQ(COSAPI_DisConnect(ctx_, &devCtx_), VESK_RET_OK);
    }
    DeviceIo_DeleteUserDeviceType(kHidKeyDevType);
    DeviceIo_DeleteUserDeviceType(kWbfKeyDevType);
    usbdouble::ResetAll();
  }

  DeviceIo_Handle* D() const { return ctx_->device; }

  // Proves the device key: SM4-ECB of the key's challenge, zero-padded.
  VeskRet DevAuth(const Bytes& key) {
    uint8_t challenge[8];
    VeskRet ret = skf_->genRandom(D(), &devCtx_, challenge, 8);
    if (ret != VESK_RET_OK) return ret;
    Bytes block(challenge, challenge + 8);
    block.resize(16, 0);
    const Bytes proof = Sm4Ecb(key, block, true);
    return skf_->devAuth(D(), &devCtx_, 0x401, proof.data(), proof.size());
  }

  // Creates application "APP" (admin PIN "admin", user PIN "123456") and
  // opens it; answers its handle.
  uint16_t OpenApp() {
    EXPECT_EQ(DevAuth(peer_->DevAuthKey()), VESK_RET_OK);
    Struct_cosAPPLICATIONINFO info{};
    std::memcpy(info.applicationName, "APP", 3);
    std::memcpy(info.adminPin, "admin", 5);
    info.adminPinRetryCount = 6;
    std::memcpy(info.userPin, "123456", 6);
    info.userPinRetryCount = 5;
    info.createFileRights = 0xFF;
    EXPECT_EQ(skf_->createApplication(D(), &devCtx_, &info), VESK_RET_OK);
    _COSAPI_SKF_AppOpenInfo open{};
    EXPECT_EQ(skf_->openApplication(D(), &devCtx_, U("APP"), 3, &open), VESK_RET_OK);
    return static_cast<uint16_t>(open.infoWord0);
  }

  // OpenApp with the user PIN verified.
  uint16_t OpenAppAsUser() {
    const uint16_t app = OpenApp();
    EXPECT_EQ(skf_->verifyPin(D(), &devCtx_, 1, app, U("123456"), 6), VESK_RET_OK);
    return app;
  }

  _cosDeviceContext devCtx_{};
  std::shared_ptr<SkfPeer> peer_;
  _COSAPIContext* ctx_ = nullptr;
  SKFAPI* skf_ = nullptr;
};

}  // namespace skfpeer
