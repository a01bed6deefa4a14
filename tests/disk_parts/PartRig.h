// The partition and tax objects of one COS type over a connected disk peer
// of a chosen kind; the pauses the objects ask for are recorded instead of
// slept.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/disk/DiskAPI_Partition.h"
#include "COSAPI/disk/TaxAPI_Disk.h"
#include "PartVectors.h"
#include "support/diskpeer/DiskPeer.h"
#include "vesk_disk_constants.h"

namespace parttest {

using diskpeer::Bytes;
using diskpeer::DiskPeer;
using diskpeer::Kind;

enum : int {
  kOrlen13 = 13,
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
    case kOrlen13: return Kind::Orlen;
    case kLumo: case kTaxDisk: return Kind::Lumo;
    case kSafeDisk19: case kSafeDisk50: case kSafe2Disk: return Kind::SafeDisk;
    default: return Kind::FPDisk;
  }
}

inline Bytes Guard() {
  const auto& g = vesk_disk_constants::guard_word;
  return Bytes(g, g + sizeof g);
}

// The pauses asked for since the last Clear.
inline std::vector<int32_t>& Pauses() {
  static std::vector<int32_t> p;
  return p;
}
inline void RecordPause(int32_t ms) { Pauses().push_back(ms); }

class PartRig {
 public:
  explicit PartRig(int cos) : peer(KindOf(cos), DevTypeOf(cos)) {
    peer.taxDisk = cos == kTaxDisk;
    DeviceIo_DevRecord rec{};
    rec.devType = DevTypeOf(cos);
    std::snprintf(rec.name, sizeof rec.name, "%s", peer.name().c_str());
    EXPECT_EQ(DeviceIo_Connect_Ex(&rec, nullptr, &handle_), DEV_RET_OK);
    EXPECT_EQ(COSFactory::getCOSInstance(nullptr, cos, &holder_), VESK_RET_OK);
    if (auto* o = dynamic_cast<DiskPartBody<BaseAPIEx_Orlen>*>(disk())) o->setPause(&RecordPause);
    if (auto* s = dynamic_cast<DiskPartBody<BaseAPIEx_SafeDisk>*>(disk())) s->setPause(&RecordPause);
    Pauses().clear();
  }
  ~PartRig() {
    COSFactory::releaseCOSInstance(holder_);
    if (handle_ != nullptr) DeviceIo_DisConnect_Ex(handle_, nullptr);
  }
  PartRig(const PartRig&) = delete;
  PartRig& operator=(const PartRig&) = delete;

  DeviceIo_Handle* dev() { return handle_; }
  DiskAPI* disk() { return holder_ != nullptr ? holder_->diskAPI() : nullptr; }
  TaxAPI* tax() { return holder_ != nullptr ? holder_->taxAPI() : nullptr; }
  COSInstance* holder() { return holder_; }

  DiskPeer peer;

 private:
  DeviceIo_Handle* handle_ = nullptr;
  COSInstance* holder_ = nullptr;
};

}  // namespace parttest
