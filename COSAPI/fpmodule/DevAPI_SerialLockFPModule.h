// Device objects of two serial devices without the module frame: the
// lock-type fingerprint module (its own packets: loader switch 0xFE,
// firmware erase 0x1A, line speed 0x0E, raw pass-through) and a raw serial
// device that only passes bytes through.
#pragma once

#include <cstdint>
#include <memory>

#include "COSAPI/interfaces/DevAPI.h"
#include "COSAPI/protocol/SerialLockModule.h"
#include "COSAPI/protocol/SerialStream.h"

// Line speeds the lock module takes: the multiples of 9600 from 9600 to
// 115200, sent as the speed / 9600.
constexpr uint32_t LOCKMODULE_BAUD_UNIT = 9600;
constexpr uint32_t LOCKMODULE_BAUD_MIN = 9600;
constexpr uint32_t LOCKMODULE_BAUD_MAX = 115200;
// The module answers the loader switch within this time.
constexpr uint64_t LOCKMODULE_LOADER_WAIT_MS = 1000;

class DevAPI_SerialLockFPModule : public DevAPI {
 public:
  explicit DevAPI_SerialLockFPModule(BaseAPIEx_SerialLockFPModule* channel);

  // Writes 0: the module reports no device information.
  VeskRet getSupportedDevInfo(uint32_t* mask) override;
  VeskRet getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask,
                        _COSAPI_DevInfo* info) override;
  VeskRet clearCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;
  VeskRet toLoader(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uintptr_t value1, uintptr_t value2,
                   int confirmation) override;
  VeskRet switchSerialParameter(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t baudRate, uint8_t p1,
                                uint8_t p2, uint8_t p3, uint8_t p4) override;
  VeskRet sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* command, size_t length,
                      uint8_t* reply, size_t* replyLength) override;
  VeskRet sendCommandEx(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_CMDSET_TYPE kind,
                        const uint8_t* command, size_t length, uint8_t* reply, size_t* replyLength) override;

  VeskRet clearUserCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx);
  VeskRet fpModuleToLoader(DeviceIo_Handle* dev, _cosDeviceContext* ctx);

 private:
  // A command packet to address FF FF FF FF, then its acknowledge's
  // confirmation code mapped.
  VeskRet packetCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t command, const uint8_t* content,
                        size_t length, uint64_t waitMs);

  BaseAPIEx_SerialLockFPModule* m_channel;  // borrowed
};

class DevAPI_SerialSimple : public DevAPI {
 public:
  explicit DevAPI_SerialSimple(BaseAPIEx_SerialSimple* channel) : m_channel(channel) {}

  // The device reports nothing: NOT_SUPPORTED, the mask untouched.
  VeskRet getSupportedDevInfo(uint32_t* mask) override;
  VeskRet getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask,
                        _COSAPI_DevInfo* info) override;
  VeskRet initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name, size_t length) override;
  // Reads up to 102400 bytes.
  VeskRet sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* command, size_t length,
                      uint8_t* reply, size_t* replyLength) override;
  // Stream (type 2) only; reads at most the caller's capacity.
  VeskRet sendCommandEx(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_CMDSET_TYPE kind,
                        const uint8_t* command, size_t length, uint8_t* reply, size_t* replyLength) override;

 private:
  VeskRet exchange(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* command, size_t length,
                   uint8_t* reply, size_t* replyLength, uint64_t readAtMost);

  BaseAPIEx_SerialSimple* m_channel;  // borrowed
};
