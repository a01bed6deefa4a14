// WBF (USB vendor-class bulk) key channel: one command is one bulk
// exchange of a packet "KDRB" C0 | body length (2, big-endian) | body.
#pragma once

#include <cstdint>
#include <memory>

#include "COSAPI/protocol/BaseAPIEx.h"

class ProtocalParam_WBFKey : public ProtocalParam {
 public:
  ProtocalParam_WBFKey();

  std::unique_ptr<uint8_t[]> sendPrefix;
  uint64_t sendPrefixLen = 0;
  std::unique_ptr<uint8_t[]> recvPrefix;
  uint64_t recvPrefixLen = 0;
};

constexpr uint64_t WBF_MAX_BODY = 0xFFFF;

class CmdProtocal_WBFKey : public CmdProtocal {
 public:
  VeskRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                  uint64_t* outLen) override;
  VeskRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                    CmdSet* reply) override;
};

class BaseAPIEx_WBFKey : public BaseAPIEx_CommandChannel<ProtocalParam_WBFKey> {
 public:
  BaseAPIEx_WBFKey();
  // Sleeps `delayMs` after every successful command.
  explicit BaseAPIEx_WBFKey(uint64_t delayMs);

  uint64_t delayMs() const { return m_delayMs; }

 protected:
  void afterExchange() override;

 private:
  uint64_t m_delayMs = 0;
};
