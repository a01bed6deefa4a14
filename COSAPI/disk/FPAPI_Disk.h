// Fingerprint objects of the fingerprint, tax and Orlen disks. The disk
// keeps the templates, the matching and the finger names; the host starts
// enrolments and verifications and reads their pending answer later,
// lists, deletes, names fingers and has the sensor calibrated.
//
// Commands (CmdSet_Mirova command byte, data; numbers big-endian):
//   0x01 enrol         -, Lumo: the finger index (1 byte)   write only
//   0x02 verify        -                                    write only
//   0x04 abort         -                                    write only
//   0x07 calibrate     -
//   0x05 list          -                      reply: one index byte per finger
//   0x03 delete        - (all) or one index byte
//   0x57 write name    slot offset (2), 00 21, the 33-byte slot
//   0x56 read name     slot offset (2), 00 21  reply: the slot
//   0x51 verify state  index << 4 (low nibble 0: fingerprint)
//   pending read       enrolment: status; verification: one index byte per match
// A finger's name slot starts at index * 33; the name area has 200 slots.
//
// Enrolment outcome (all but Lumo): the finger list taken when the
// enrolment started is compared with the list when it reads finished; the
// new finger is the outcome. The Lumo disk is told the index to enrol.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/disk/DiskExchange.h"
#include "COSAPI/interfaces/FPAPI.h"

enum : uint8_t {
  DISK_FP_ENROLL = 0x01,
  DISK_FP_VERIFY = 0x02,
  DISK_FP_DELETE = 0x03,
  DISK_FP_ABORT = 0x04,
  DISK_FP_LIST = 0x05,
  DISK_FP_CALIBRATE = 0x07,
  DISK_FP_VERIFY_STATE = 0x51,
  DISK_FP_READ_NAME = 0x56,
  DISK_FP_WRITE_NAME = 0x57,
};

constexpr size_t DISK_FP_LIST_CAPACITY = 128;
constexpr uint64_t DISK_FP_MAX_INDEX = 0xFF;          // one byte on the wire
constexpr uint64_t DISK_FP_NAME_SLOTS = 200;          // indexes 0-199 have a name slot
constexpr uint64_t DISK_FP_MAX_STATE_INDEX = 0x0F;    // the high nibble of the state byte

// The shared body over an Orlen-family channel.
class DiskFingerprints : public FPAPI {
 public:
  ~DiskFingerprints() override;

  VeskRet enrollFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_EnrollFPMessage* message) override;
  VeskRet getEnrollFPState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_GetFPStatusParam* param,
                           _COSAPI_FPRecord* result) override;
  VeskRet verifyFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_VerifyFPMessage* message) override;
  using FPAPI::verifyFP;
  VeskRet getVerifyFPState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_GetFPStatusParam* param,
                           _COSAPI_VerifyFPResult* results, size_t* count) override;
  VeskRet abortFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;
  VeskRet calibrateFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;
  VeskRet getFPList(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_FPRecord* list, size_t* count) override;
  // Every record must be kind 1 with an index of one byte; all are checked
  // before the first command goes out.
  VeskRet deleteFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_FPRecord* list,
                   size_t count) override;
  // Names of at most 32 bytes, for indexes with a name slot.
  VeskRet writeFPName(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_FPRecord* record,
                      const char* name) override;
  // The name and a terminating zero; *length is the capacity on entry.
  VeskRet readFPName(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_FPRecord* record, char* buffer,
                     size_t* length) override;
  // *state 1 (verified) or 0; indexes 0-15.
  VeskRet getFPVerifyState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_FPRecord* record,
                           uint8_t* state) override;

  static const uint8_t m_thirdPartyWrite[DISK_CDB_LEN];
  static const uint8_t m_thirdPartyRead[DISK_CDB_LEN];

 protected:
  explicit DiskFingerprints(BaseAPIEx_Orlen* channel);
  VeskRet guards() const;

  BaseAPIEx_Orlen* m_channel;  // borrowed
  DiskMarker m_marker;
  _COSAPI_FPRecord* m_snapshot = nullptr;  // 128 records
  size_t m_snapshotCount = 0;
  _COSAPI_FPRecord* m_comparison = nullptr;  // 128 records
  size_t m_comparisonCount = 0;
};

class FPAPI_FPDiskBase : public DiskFingerprints {
 public:
  explicit FPAPI_FPDiskBase(BaseAPIEx_OrlenMV* channel) : DiskFingerprints(channel) {}
};
class FPAPI_FPDiskType1 : public FPAPI_FPDiskBase {
 public:
  using FPAPI_FPDiskBase::FPAPI_FPDiskBase;
};
class FPAPI_FPDiskType2 : public FPAPI_FPDiskBase {
 public:
  using FPAPI_FPDiskBase::FPAPI_FPDiskBase;
};
class FPAPI_FPDiskType3 : public FPAPI_FPDiskBase {
 public:
  using FPAPI_FPDiskBase::FPAPI_FPDiskBase;
};

class FPAPI_OrlenDisk : public DiskFingerprints {
 public:
  explicit FPAPI_OrlenDisk(BaseAPIEx_Orlen* channel) : DiskFingerprints(channel) {}
};

// Enrols the finger the message names and reports that index.
class FPAPI_FPDiskLumo : public FPAPI_OrlenDisk {
 public:
  explicit FPAPI_FPDiskLumo(BaseAPIEx_OrlenMV* channel) : FPAPI_OrlenDisk(channel), m_lumoChannel(channel) {}

  VeskRet enrollFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_EnrollFPMessage* message) override;
  VeskRet getEnrollFPState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_GetFPStatusParam* param,
                           _COSAPI_FPRecord* result) override;

  uint64_t enrollIndex() const { return m_enrollIndex; }

 private:
  BaseAPIEx_OrlenMV* m_lumoChannel;
  uint64_t m_enrollIndex = 0;
};
