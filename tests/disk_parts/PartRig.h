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
#include "disks/DiskRig.h"
#include "support/diskpeer/DiskPeer.h"
#include "vesk_disk_constants.h"

namespace parttest {

using diskpeer::Bytes;
using diskpeer::DiskPeer;
using diskpeer::Kind;

using disktest::DevTypeOf;
using disktest::KindOf;
using disktest::kFPDisk1;
using disktest::kFPDisk2;
using disktest::kFPDisk3;
using disktest::kLumo;
using disktest::kOrlen13;
using disktest::kSafe2Disk;
using disktest::kSafeDisk19;
using disktest::kSafeDisk50;
using disktest::kTaxDisk;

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

class PartRig : public disktest::DiskRig {
 public:
  explicit PartRig(int cos) : DiskRig(cos) {
    if (auto* o = dynamic_cast<DiskPartBody<BaseAPIEx_Orlen>*>(disk())) o->setPause(&RecordPause);
    if (auto* s = dynamic_cast<DiskPartBody<BaseAPIEx_SafeDisk>*>(disk())) s->setPause(&RecordPause);
    Pauses().clear();
  }
};

}  // namespace parttest
