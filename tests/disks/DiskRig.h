// A disk peer with a transport connection and the COS type's objects over
// it, built by the factory; `Open` runs the whole internal connect instead.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "disk_channels/DiskVectors.h"
#include "support/diskpeer/DiskPeer.h"
#include "vesk_disk_constants.h"

namespace disktest {

using diskpeer::Bytes;
using diskpeer::DiskPeer;
using diskpeer::Kind;

// COS types of the families.
enum : int {
  kOrlen13 = 13,
  kOrlen14 = 14,
  kOrlen15 = 15,
  kLumo = 17,
  kSafeDisk19 = 19,
  kFPDisk1 = 22,
  kFPDisk2 = 29,
  kFPDisk3 = 30,
  kSafeDisk50 = 50,
  kTaxDisk = 59,
  kSafe2Disk = 175,
};

inline int DevTypeOf(int cos) {
  _DEV_DEVTYPE t = 0;
  EXPECT_EQ(COSFactory::devTypeFromCOSType(cos, &t), VESK_RET_OK);
  return t;
}

inline Kind KindOf(int cos) {
  switch (cos) {
    case kOrlen13: case kOrlen14: case kOrlen15: return Kind::Orlen;
    case kLumo: case kTaxDisk: return Kind::Lumo;
    case kSafeDisk19: case kSafeDisk50: case kSafe2Disk: return Kind::SafeDisk;
    default: return Kind::FPDisk;
  }
}

template <size_t N>
Bytes B(const unsigned char (&a)[N]) {
  return Bytes(a, a + N);
}

// The objects of one COS type over a connected transport; initdevice is not run.
class DiskRig {
 public:
  explicit DiskRig(int cos) : cos_(cos), peer(KindOf(cos), DevTypeOf(cos)) {
    peer.taxDisk = cos == kTaxDisk;
    DeviceIo_DevRecord rec{};
    rec.devType = DevTypeOf(cos);
    std::snprintf(rec.name, sizeof rec.name, "%s", peer.name().c_str());
    EXPECT_EQ(DeviceIo_Connect_Ex(&rec, nullptr, &handle_), DEV_RET_OK);
    EXPECT_EQ(COSFactory::getCOSInstance(nullptr, cos, &holder_), VESK_RET_OK);
  }
  ~DiskRig() {
    COSFactory::releaseCOSInstance(holder_);
    if (handle_ != nullptr) DeviceIo_DisConnect_Ex(handle_, nullptr);
  }
  DiskRig(const DiskRig&) = delete;
  DiskRig& operator=(const DiskRig&) = delete;

  DeviceIo_Handle* dev() { return handle_; }
  DevAPI* devApi() { return holder_->devAPI(); }
  FPAPI* fp() { return holder_->fpAPI(); }
  AuthAPI* auth() { return holder_->authAPI(); }
  BaseAPIEx* channel() { return holder_->channel(); }
  DiskAPI* disk() { return holder_ != nullptr ? holder_->diskAPI() : nullptr; }
  TaxAPI* tax() { return holder_ != nullptr ? holder_->taxAPI() : nullptr; }
  COSInstance* holder() { return holder_; }
  int cos() const { return cos_; }

 private:
  int cos_;

 public:
  DiskPeer peer;

 private:
  DeviceIo_Handle* handle_ = nullptr;
  COSInstance* holder_ = nullptr;
};

// The internal connect of one COS type on a peer.
class OpenDisk {
 public:
  explicit OpenDisk(int cos) : peer(KindOf(cos), DevTypeOf(cos)) {
    _COSAPI_DevRecord rec{};
    rec.cosType = cos;
    std::snprintf(rec.name, sizeof rec.name, "%s", peer.name().c_str());
    result = COSAPI_Connect(&rec, nullptr, &ctx);
  }
  ~OpenDisk() { Close(); }
  VeskRet Close() {
    if (ctx == nullptr) return VESK_RET_OK;
    const VeskRet ret = COSAPI_DisConnect(ctx, nullptr);
    ctx = nullptr;
    return ret;
  }
  // The peer's constructor must run before the connect.
  DiskPeer peer;
  _COSAPIContext* ctx = nullptr;
  VeskRet result = VESK_RET_UNKOWN;
};

// A command block of `command` as the disk must read it.
inline Bytes Block(uint8_t command, const Bytes& data) {
  return diskvec::CommandBlock(command, data, B(vesk_disk_constants::guard_word));
}

inline Bytes Cdb(const std::string& hex) {
  Bytes c = diskvec::H(hex);
  c.resize(16, 0);
  return c;
}

}  // namespace disktest
