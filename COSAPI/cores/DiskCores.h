// Descriptors of the fingerprint-disk and security-disk families: one disk
// channel per connection and the device, fingerprint and PIN objects over
// it, and the partition and lock object.
#pragma once

#include "COSAPI/CommonCore.h"
#include "COSAPI/disk/AuthAPI_Disk.h"
#include "COSAPI/disk/DevAPI_FPDisk.h"
#include "COSAPI/disk/DevAPI_SecurityDisk.h"
#include "COSAPI/disk/DiskAPI_Partition.h"
#include "COSAPI/disk/FPAPI_Disk.h"

// A family on a disk channel of type ChannelT.
template <class ChannelT>
class DiskCore : public CommonCore {
 public:
  using Channel = ChannelT;
  using CommonCore::CommonCore;

  // A null out is refused before makeObject runs, and the channel gets no constructor arguments of
  // its own. The families in this header all inherit this getter, so a channel type given to
  // DiskCore must be constructible without arguments.
  VeskRet getUserBaseAPI(BaseAPIEx** out) override {
    if (out == nullptr) return VESK_RET_ARGUMENTBAD;
    return CommonCore::makeObject<Channel>(out);
  }
};

// The three fingerprint-disk types: the same objects, one class each.
template <class Dev, class FP, class Auth, class Disk>
class FPDiskTypeCore : public DiskCore<BaseAPIEx_OrlenMV> {
 public:
  using DiskCore::DiskCore;
  // Channel here is the BaseAPIEx_OrlenMV that getUserBaseAPI builds, and the four getters must
  // keep naming it: AuthAPI_FPDiskType1, for instance, is constructed from a BaseAPIEx_OrlenMV
  // pointer.
  VeskRet getDevAPI(DevAPI** out) override { return makeAPI<Dev, Channel>(out); }
  VeskRet getFPAPI(FPAPI** out) override { return makeAPI<FP, Channel>(out); }
  VeskRet getAuthAPI(AuthAPI** out) override { return makeAPI<Auth, Channel>(out); }
  VeskRet getDiskAPI(DiskAPI** out) override { return makeAPI<Disk, Channel>(out); }
};

class FPDiskType1Core
    : public FPDiskTypeCore<DevAPI_FPDiskType1, FPAPI_FPDiskType1, AuthAPI_FPDiskType1, DiskAPI_FPDiskType1> {
 public:
  using FPDiskTypeCore::FPDiskTypeCore;
};
class FPDiskType2Core
    : public FPDiskTypeCore<DevAPI_FPDiskType2, FPAPI_FPDiskType2, AuthAPI_FPDiskType2, DiskAPI_FPDiskType2> {
 public:
  using FPDiskTypeCore::FPDiskTypeCore;
};
class FPDiskType3Core
    : public FPDiskTypeCore<DevAPI_FPDiskType3, FPAPI_FPDiskType3, AuthAPI_FPDiskType3, DiskAPI_FPDiskType3> {
 public:
  using FPDiskTypeCore::FPDiskTypeCore;
};

// The PIN object of this family puts the PIN type in front of its command data and adds reloadPIN,
// unlike those of the three numbered types. TaxDiskCore derives from this class, so a changed
// getter here also changes the tax disk.
class FPDiskLumoCore
    : public FPDiskTypeCore<DevAPI_FPDiskLumo, FPAPI_FPDiskLumo, AuthAPI_FPDiskLumo, DiskAPI_FPDiskLumo> {
 public:
  using FPDiskTypeCore::FPDiskTypeCore;
};

// Rides BaseAPIEx_Orlen instead of BaseAPIEx_OrlenMV, so it can't reuse FPDiskTypeCore, which
// fixes the other channel, and repeats the four getters.
class OrlenDiskCore : public DiskCore<BaseAPIEx_Orlen> {
 public:
  using DiskCore::DiskCore;
  VeskRet getDevAPI(DevAPI** out) override { return makeAPI<DevAPI_OrlenDisk, Channel>(out); }
  VeskRet getFPAPI(FPAPI** out) override { return makeAPI<FPAPI_OrlenDisk, Channel>(out); }
  VeskRet getAuthAPI(AuthAPI** out) override { return makeAPI<AuthAPI_OrlenDisk, Channel>(out); }
  VeskRet getDiskAPI(DiskAPI** out) override { return makeAPI<DiskAPI_OrlenDisk, Channel>(out); }
};

// Overrides neither getFPAPI nor getAuthAPI, so both keep the CommonCore behaviour.
class SafeDiskCore : public DiskCore<BaseAPIEx_SafeDisk> {
 public:
  using DiskCore::DiskCore;
  VeskRet getDevAPI(DevAPI** out) override { return makeAPI<DevAPI_SafeDisk, Channel>(out); }
  VeskRet getDiskAPI(DiskAPI** out) override { return makeAPI<DiskAPI_SafeDisk, Channel>(out); }
};

// Shares the channel and the device class with SafeDiskCore, but has its own disk class and adds a
// PIN object.
class Safe2DiskCore : public DiskCore<BaseAPIEx_SafeDisk> {
 public:
  using DiskCore::DiskCore;
  VeskRet getDevAPI(DevAPI** out) override { return makeAPI<DevAPI_SafeDisk, Channel>(out); }
  VeskRet getAuthAPI(AuthAPI** out) override { return makeAPI<AuthAPI_Safe2Disk, Channel>(out); }
  VeskRet getDiskAPI(DiskAPI** out) override { return makeAPI<DiskAPI_Safe2Disk, Channel>(out); }
};
