// Device object of a fingerprint disk whose controller runs its boot
// loader, over the simple disk channel (SimpleDisk.h). Loader commands are
// one CDB each, FC <code> <first part, zeros to 16 bytes>, with an
// optional data part; numbers in first parts are little-endian:
//   C0 04 00 "KVR" 00            handshake, reads the 4-character model text
//   C1 00 00 00 00               switch to the user firmware
//   C1 00 00 01 00               restart (the test firmware's disks)
//   C3 00 00 00 00 00 00 02 00   clear the user firmware
//   C3 00 00 <address:4> 00 00   erase the 4 KB sector at address
//   C4 20 00 00 90 07 00         read the 32-byte serial record at 0x79000
//   C5 <length:2> <address:4>    write one chunk (data part: the chunk)
// Serial record: 0: n | 1: n bytes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "COSAPI/interfaces/DevAPI.h"
#include "COSAPI/protocol/CmdSet_Disk.h"
#include "COSAPI/protocol/SimpleDisk.h"

enum : uint8_t {
  FPDISK_LOADER_HANDSHAKE = 0xC0,
  FPDISK_LOADER_SWITCH = 0xC1,
  FPDISK_LOADER_ERASE = 0xC3,
  FPDISK_LOADER_READ = 0xC4,
  FPDISK_LOADER_WRITE = 0xC5,
};

constexpr uint32_t FPDISK_LOADER_SUPPORTED_DEVINFO = COSAPI_DEVINFO_IDBLOCK;
constexpr uint64_t FPDISK_LOADER_MODEL_LEN = 4;
constexpr uint64_t FPDISK_LOADER_SERIAL_RECORD_LEN = 32;
constexpr uint64_t FPDISK_LOADER_CHUNK = 0x8000;
// Flash addresses travel in 32 bits.
constexpr uint64_t FPDISK_LOADER_ADDRESS_LIMIT = 0x100000000ULL;
// What a firmware update erases: the configuration sector first, then the
// user-firmware sectors from 0 up to and including the last one.
constexpr uint64_t FPDISK_LOADER_SECTOR = 0x1000;
constexpr uint64_t FPDISK_LOADER_CONFIG_SECTOR = 0x7F000;
constexpr uint64_t FPDISK_LOADER_LAST_COS_SECTOR = 0x20000;
constexpr size_t FPDISK_LOADER_DOWNLOAD_PARTS = 3;
constexpr size_t FPDISK_LOADER_UPDATE_PARTS = 2;
constexpr int FPDISK_LOADER_UPDATE_KIND = 2;

// One loader write (reply length 0) through `channel`.
VeskRet FPDiskLoader_Write(BaseAPIEx_SimpleDisk* channel, DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t code,
                           const uint8_t* first, uint64_t firstLen, const uint8_t* part = nullptr,
                           uint64_t partLen = 0);

// True when the bytes [address, address + length) all have 32-bit
// addresses.
bool FPDiskLoader_AddressesFit(uint64_t address, uint64_t length);
// True when the part lies inside what a firmware update erases.
bool FPDiskLoader_InErasedRange(const COSImagePart& part);

class DevAPI_FPDiskLoader : public DevAPI {
 public:
  explicit DevAPI_FPDiskLoader(BaseAPIEx_SimpleDisk* channel) : m_channel(channel) {}
  ~DevAPI_FPDiskLoader() override;

  VeskRet getSupportedDevInfo(uint32_t* mask) override;
  // Bit 0x8: the serial number from the serial record.
  VeskRet getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask, _COSAPI_DevInfo* info) override;
  VeskRet initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name, size_t length) override;
  VeskRet clearCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;
  // Three parts, written in order, then the switch to the user firmware.
  VeskRet downloadCOSImages(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const COSImagePart* parts,
                            size_t count) override;
  // Two parts and kind 2: erase, write both, switch.
  VeskRet updateCOSImages(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const COSImagePart* parts, size_t count,
                          COSAPI_ProgressCallback progress, void* user, int kind) override;

  VeskRet handshake(DeviceIo_Handle* dev, _cosDeviceContext* ctx);
  // The image in 32 KB chunks from `address` on.
  VeskRet downloadCOSFile(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image, size_t length,
                          uint64_t address);
  // As downloadCOSFile; the callback is not called.
  VeskRet updateCOSFile(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image, size_t length,
                        uint64_t address, COSAPI_ProgressCallback progress, void* user);
  VeskRet switchToUserCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx);
  VeskRet clearUserCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx);
  VeskRet eraseFlashData(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t address);
  // The whole file into buf by the two-call size rule (*len: capacity in,
  // size out).
  static VeskRet readFileData(FILE* file, uint8_t* buf, size_t* len);

 private:
  BaseAPIEx_SimpleDisk* m_channel;  // borrowed: the connection holder owns it
};
