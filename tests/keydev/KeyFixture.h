// A key peer plugged into the USB double and connected through the
// internal API with a given COS type.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/key/DevAPI_HIDKey.h"
#include "COSAPI/key/DevAPI_ModuleKey.h"
#include "COSAPI/key/ReaderAPI_HIDMultiCard.h"
#include "keydev/KeyVectors.h"
#include "support/keypeer/FingerKeyPeer.h"
#include "support/keypeer/ReaderPeer.h"

namespace keytest {

using keyvec::Bytes;

// COS types of the key families.
enum : int {
  kCosTervane = 7,
  kCosTervaneUKey = 40,
  kCosKeyboard = 41,
  kCosLegacy = 70,
  kCosModuleKey = 16,
  kCosMultiCard = 21,
};

// A test plugs a peer through Connect and then works on the objects of the connected context. The
// accessors dereference ctx_ unchecked, so they may be used only after Connect has succeeded.
class KeyFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    usbdouble::ResetAll();
    devCtx_.timeoutFlag = 1;
    devCtx_.timeoutMs = 2000;
  }
  // Disconnects before the USB double is reset, while the peer is still plugged. A test that
  // disconnects by itself must set ctx_ to null, or the context is released twice.
  void TearDown() override {
    if (ctx_ != nullptr) {
      EXPECT_EQ(COSAPI_DisConnect(ctx_, &devCtx_), VESK_RET_OK);
    }
    usbdouble::ResetAll();
  }

  // Plugs `peer`, enumerates and connects `cosType`.
  VeskRet Connect(const std::shared_ptr<keypeer::KeyPeer>& peer, int cosType) {
    peer->Plug(peer);
    uint64_t count = 0;
    // The first pass, with a null list, yields the count; the second fills a list of that size.
    VeskRet ret = COSAPI_EnumDevice(nullptr, nullptr, &count);
    if (ret != VESK_RET_OK) return ret;
    std::vector<_COSAPI_DevRecord> list(count);
    ret = COSAPI_EnumDevice(nullptr, list.data(), &count);
    if (ret != VESK_RET_OK) return ret;
    for (const _COSAPI_DevRecord& r : list) {
      // Takes the first record of the wanted type; if none matches, the result is
      // VESK_RET_ENUM_FAIL and ctx_ stays unchanged.
      if (r.cosType == cosType) return COSAPI_Connect(&r, &devCtx_, &ctx_);
    }
    return VESK_RET_ENUM_FAIL;
  }

  DevAPI* Dev() const { return ctx_->holder->devAPI(); }
  FPAPI* Fp() const { return ctx_->holder->fpAPI(); }
  ReaderAPI* Reader() const { return ctx_->holder->readerAPI(); }
  DeviceIo_Handle* Handle() const { return ctx_->device; }

  _cosDeviceContext devCtx_{};
  _COSAPIContext* ctx_ = nullptr;
};

inline std::shared_ptr<keypeer::FingerKeyPeer> FingerKey(keypeer::ReportFormat f = keypeer::KdrbReports()) {
  return std::make_shared<keypeer::FingerKeyPeer>(keypeer::Dialect::kFingerKey, keypeer::kProductFingerKey,
                                                  std::move(f));
}
inline std::shared_ptr<keypeer::FingerKeyPeer> ModuleKey() {
  return std::make_shared<keypeer::FingerKeyPeer>(keypeer::Dialect::kModuleKey, keypeer::kProductModuleKey,
                                                  keypeer::KdrbReports());
}
// Speaks the same dialect as the finger key, but with its own product id and report format.
inline std::shared_ptr<keypeer::FingerKeyPeer> LegacyKey() {
  return std::make_shared<keypeer::FingerKeyPeer>(keypeer::Dialect::kFingerKey, keypeer::kProductLegacyKey,
                                                  keypeer::LegacyReports());
}

}  // namespace keytest
