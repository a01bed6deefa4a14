// HID key channel: module frames, APDUs, reader commands and byte streams
// in 64-byte "KDRB" reports (255-byte F1/F2 reports for legacy keys), each
// exchange under the device's named lock.
#pragma once

#include <cstdint>
#include <memory>

#include "COSAPI/protocol/HIDReport.h"

class ProtocalParam_HIDKey : public ProtocalParam {
 public:
  ProtocalParam_HIDKey();
  ~ProtocalParam_HIDKey() override = default;

  // The report geometry these parameters describe.
  HIDReportLayout layout() const;

  std::unique_ptr<uint8_t[]> sendTag;
  uint64_t sendTagLen = 0;
  std::unique_ptr<uint8_t[]> recvTag;
  uint64_t recvTagLen = 0;
  uint64_t channelPos = 4;
  bool hasChannelByte = true;
  uint8_t channelByte = 0xC0;
  uint64_t timeoutMs = 0;
  uint64_t reportSize = 64;
  bool trailingReport = true;

 protected:
  void setTags(const uint8_t* send, uint64_t sendLen, const uint8_t* recv, uint64_t recvLen);
};

class ProtocalParam_HIDSKFKey : public ProtocalParam_HIDKey {
 public:
  ProtocalParam_HIDSKFKey() { channelByte = 0xD0; }
};

class ProtocalParam_HIDLegacyKey : public ProtocalParam_HIDKey {
 public:
  ProtocalParam_HIDLegacyKey();
};

class CmdProtocal_HIDKey : public CmdProtocal {
 public:
  VeskRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                  uint64_t* outLen) override;
  VeskRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                    CmdSet* reply) override;
};

class BaseAPIEx_HIDKey : public BaseAPIEx_CommandChannel<ProtocalParam_HIDKey, BaseAPIEx_HIDReport> {
 public:
  BaseAPIEx_HIDKey();
  // Forces the parameters' trailing-report flag to `trailingReport`.
  explicit BaseAPIEx_HIDKey(uint8_t trailingReport);

 protected:
  VeskRet command(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                  const CmdControlParam* control, ProtocalParam_HIDKey* param, const CmdSet* cmd,
                  CmdSet* reply) override;
  VeskRet transfer(void* dev, const _cosDeviceContext* ctx, ProtocalParam* param, const uint8_t* out,
                   uint64_t outLen, uint8_t* in, uint64_t* inLen) override;

 private:
  bool m_hasTrailingOverride = false;
  uint8_t m_trailingOverride = 0;
};
