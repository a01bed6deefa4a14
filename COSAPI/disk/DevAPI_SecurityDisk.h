// Device objects of the security disks.
//
// SafeDisk and Safe2Disk: opening is the host's external authentication
// with key 1; the object also reads the serial number, writes it, sends the
// disk to its boot loader, writes and reads the ISO image area and passes
// ready APDUs through (in the 512-byte command block, no link cipher).
//
// Orlen disks: opening reads 32 random bytes (3C 06 01, bytes 2-33 of the
// reply), writes the identification block (3B 07 01, 512 bytes) under the
// reversed random bytes as AES-256 key, then enters the vendor command
// mode. Device information: 0x10 from the "-v" of the framed 0x7F text,
// 0x8 from framed 0x7E. The Orlen CDBs carry 01 in byte 8 and 4F in byte 14.
#pragma once

#include <cstdint>

#include "COSAPI/disk/DiskDevice.h"
#include "COSAPI/interfaces/DevAPI.h"

constexpr uint32_t SAFEDISK_SUPPORTED_DEVINFO = COSAPI_DEVINFO_IDBLOCK;
constexpr uint32_t ORLENDISK_SUPPORTED_DEVINFO = COSAPI_DEVINFO_IDBLOCK | COSAPI_DEVINFO_COSVERSION;
constexpr uint8_t SAFEDISK_OPEN_SELECTOR = 1;
constexpr size_t ORLEN_RANDOM_LEN = 32;
constexpr size_t ORLEN_RANDOM_AT = 2;

class DevAPI_SafeDisk : public DevAPI, public DiskDeviceBody<BaseAPIEx_SafeDisk> {
 public:
  explicit DevAPI_SafeDisk(BaseAPIEx_SafeDisk* channel);
  ~DevAPI_SafeDisk() override;

  VeskRet getSupportedDevInfo(uint32_t* mask) override;
  VeskRet getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
  VeskRet initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name, size_t length) override;
  VeskRet clearCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;
  VeskRet getChallenge(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* buffer, size_t* length) override;
  VeskRet externalAuth(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t selector) override;
  VeskRet writeISO(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t start, const uint8_t* data,
                   size_t length) override;
  VeskRet readISO(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t start, uint8_t* buffer,
                  size_t* length) override;
  VeskRet writeSN(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* serial, size_t length) override;
  // Only COSAPI_CMDSET_APDU; a null command or reply length is
  // BASEAPI_INVALID. Two-call output, the length kept on a short buffer.
  VeskRet sendCommandEx(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_CMDSET_TYPE kind,
                        const uint8_t* command, size_t length, uint8_t* reply, size_t* replyLength) override;
};

// The disk information read (3C 05 01, under the link key).
struct _Orlen_DiskInfo {
  uint16_t diskWord1;
  uint16_t diskWord2;
  char diskText1[9];
  char diskText2[17];
  char diskText3[21];
};

class DevAPI_OrlenDisk : public DevAPI, public DiskDeviceBody<BaseAPIEx_Orlen> {
 public:
  explicit DevAPI_OrlenDisk(BaseAPIEx_Orlen* channel);
  ~DevAPI_OrlenDisk() override;

  VeskRet getSupportedDevInfo(uint32_t* mask) override;
  VeskRet getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
  // The trailing arguments are not read.
  VeskRet formatDevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t mode, const uint8_t* data,
                       size_t length) override;
  // Any failure of the identification is DEV_AUTH_FAIL.
  VeskRet initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name, size_t length) override;
  VeskRet uninitdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;

  // 32 random bytes from the disk; two-call output (null out: *len = 32).
  VeskRet genRandom(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* out, size_t* len);
  // The identification block under `key` (AES-256: 32 bytes).
  VeskRet devAuth(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* key, size_t keyLen);
  VeskRet getDiskInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _Orlen_DiskInfo* info);
};
