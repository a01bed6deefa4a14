// Device objects of the fingerprint disks: the three fingerprint-disk
// types and the Lumo disk (also the tax disk's device object). Opening
// puts the disk in its vendor command mode, closing takes it out again.
// Device information by mask bit:
//   0x8      serial-number read (3C 03)
//   0x10     version record (3C 05 01) bytes 0-3
//   0x80000  version record bytes 4-51, the low byte of 24 characters
//   0x8000   framed 0x7F, a text
//   0x10000  framed 0x7E, at most 32 bytes
#pragma once

#include <cstdint>
#include <memory>

#include "COSAPI/disk/DiskDevice.h"
#include "COSAPI/interfaces/DevAPI.h"
#include "COSAPI/protocol/SimpleDisk.h"

constexpr uint32_t FPDISK_SUPPORTED_DEVINFO = 0x98018;
constexpr uint32_t FPDISK_TYPE3_SUPPORTED_DEVINFO = 0x18018;
constexpr int FPDISK_OPEN_PAUSE_MS = 1100;
constexpr int FPDISK_LUMO_OPEN_PAUSE_MS = 512;
constexpr int FPDISK_MODULE_LOADER_PAUSE_MS = 256;
constexpr size_t FPDISK_MODULE_LOADER_AUTH_LEN = 128;
constexpr uint8_t DISK_CMD_MODULE_TO_LOADER = 0x7A;

// What a fingerprint-disk device class fixes: its keys, its supported
// information bits and how it opens.
struct FPDiskForm {
  DiskAuthKeys keys;
  uint32_t supported;
  bool lumo;  // handshake, no channel lock set-up, the short pause
};

// The shared body of DevAPI_FPDiskBase and DevAPI_FPDiskLumo, which are
// siblings: neither derives from the other.
class FPDiskDevice : public DevAPI, public DiskDeviceBody<BaseAPIEx_Orlen> {
 public:
  ~FPDiskDevice() override;

  VeskRet getSupportedDevInfo(uint32_t* mask) override;
  VeskRet getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
  // The trailing arguments are not read.
  VeskRet formatDevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t mode, const uint8_t* data,
                       size_t length) override;
  VeskRet initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name, size_t length) override;
  VeskRet uninitdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;
  VeskRet clearCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;
  VeskRet getChallenge(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* buffer, size_t* length) override;
  VeskRet externalAuth(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t selector) override;
  VeskRet writeISO(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t start, const uint8_t* data,
                   size_t length) override;
  VeskRet readISO(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t start, uint8_t* buffer,
                  size_t* length) override;

  // Checks the channel and the marker; sends nothing.
  VeskRet handshake() const { return guards(); }
  BaseAPIEx_SimpleDisk* loaderChannel() const { return m_loaderChannel.get(); }

 protected:
  FPDiskDevice(BaseAPIEx_OrlenMV* channel, const FPDiskForm& form);

 private:
  std::unique_ptr<BaseAPIEx_SimpleDisk> m_loaderChannel;
  FPDiskForm m_form;
};

class DevAPI_FPDiskBase : public FPDiskDevice {
 public:
  explicit DevAPI_FPDiskBase(BaseAPIEx_OrlenMV* channel);

 protected:
  DevAPI_FPDiskBase(BaseAPIEx_OrlenMV* channel, uint32_t supported);
};

class DevAPI_FPDiskType1 : public DevAPI_FPDiskBase {
 public:
  using DevAPI_FPDiskBase::DevAPI_FPDiskBase;
};

class DevAPI_FPDiskType2 : public DevAPI_FPDiskBase {
 public:
  using DevAPI_FPDiskBase::DevAPI_FPDiskBase;
};

// Has no 0x80000 bit.
class DevAPI_FPDiskType3 : public DevAPI_FPDiskBase {
 public:
  explicit DevAPI_FPDiskType3(BaseAPIEx_OrlenMV* channel);
};

// + the module firmware update and module-to-loader steps
// (DevAPI_FPDiskLumoModule.cpp).
class DevAPI_FPDiskLumo : public FPDiskDevice {
 public:
  explicit DevAPI_FPDiskLumo(BaseAPIEx_OrlenMV* channel);

  VeskRet writeSN(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* serial, size_t length) override;

  // Module firmware: confirmation (kind) 1, else ARGUMENTBAD.
  VeskRet toLoader(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uintptr_t value1, uintptr_t value2,
                   int confirmation) override;
  VeskRet updateCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image, size_t length,
                    COSAPI_ProgressCallback progress, void* user, int kind) override;
  // Framed 0x7A with the authorisation block, then a pause.
  VeskRet fpModuleToLoader(DeviceIo_Handle* dev, _cosDeviceContext* ctx);
  // One stream block per image record (FPDiskModuleImage.h), progress
  // before each record and 100 at the end.
  VeskRet updateFPModuleCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image, size_t length,
                            COSAPI_ProgressCallback progress, void* user);
};
