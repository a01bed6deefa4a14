// Serial (UART) fingerprint-module channel: the module frame on a byte
// stream,
//   EF 01 FF FF | flag:2 | L:2 (big-endian) | payload:L | CRC-16:2
// The reply is found by hunting for the sync bytes one byte at a time,
// then read as header and body. Every exchange is framed by 5 ms pauses; a
// second send form repeats an exchange while the module answers busy or
// the link cipher fails.
#pragma once

#include <cstdint>

#include "COSAPI/protocol/BaseAPIEx.h"
#include "COSAPI/protocol/CmdSet_SModule.h"
#include "COSAPI/protocol/RecvParser.h"

// Carries nothing the codec reads.
class ProtocalParam_SerialFPModule : public ProtocalParam {};

class CmdProtocal_SerialFPModule : public CmdProtocal {
 public:
  static const uint8_t m_sync[4];

  VeskRet getSyncByteLen(uint64_t* len) override;
  VeskRet checkSyncBytes(const uint8_t* bytes, uint64_t len) override;
  VeskRet checkSyncByte(uint8_t byte, uint64_t index) override;

  // "CMDSET_SMODULE", "CMDSET_SMODULEBIN" and "CMDSET_BINSTREAM".
  VeskRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                  uint64_t* outLen) override;
  VeskRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                    CmdSet* reply) override;

  // The frame CRC (CRC-16/KERMIT) and CRC-16/ARC, 0 for no data.
  static uint16_t crc16_calc(const uint8_t* data, uint64_t len);
  static uint16_t crc16_ibm(const uint8_t* data, uint64_t len);
};

// Restarts of the sync hunt before the read goes on regardless (the CRC of
// the unwrap then decides).
constexpr int SERIAL_SYNC_MAX_RESTARTS = 1024;
// Repetitions of the repeating exchange.
constexpr int SERIAL_CIPHER_RETRIES = 3;
constexpr int SERIAL_BUSY_RETRIES = 10;

class BaseAPIEx_SerialFPModule : public BaseAPIEx {
 public:
  BaseAPIEx_SerialFPModule();

  VeskRet sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                     const CmdControlParam* control, ProtocalParam_SerialFPModule* param, const CmdSet* cmd);
  VeskRet sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                    const CmdControlParam* control, ProtocalParam_SerialFPModule* param, CmdSet* reply);
  // One exchange: write, 5 ms, read, 5 ms.
  VeskRet sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                      const CmdControlParam* control, ProtocalParam_SerialFPModule* param, const CmdSet* cmd,
                      CmdSet* reply);
  // Repeats the exchange after a link cipher failure (3 times at most) and
  // while the module answers busy (10 times at most); the status stays in
  // the reply for the caller to map.
  VeskRet sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                      const CmdControlParam* control, ProtocalParam_SerialFPModule* param,
                      const CmdSet_SModule* cmd, CmdSet_SModule* reply, const RecvParser_SModule* parser);

 private:
  VeskRet huntSync(void* dev, const _cosDeviceContext* ctx, uint8_t* buf, uint64_t syncLen);
};
