// USB mock SPI channel: the USB-to-SPI bridge takes one short command per
// write (command byte, then a 16-bit length and data, or a 16-bit value, or
// nothing) and answers in a separate read with a status byte and data. No
// framing beyond that, no check value, no link cipher.
#pragma once

#include <cstdint>

#include "COSAPI/protocol/BaseAPIEx.h"

#define CMDSET_NAME_SIMPLEST "CMDSET_SIMPLEST"

constexpr uint64_t MOCKSPI_MAX_FIELD = 0xFFFF;  // the 16-bit length or value

class CmdSet_Simplest : public CmdSet {
 public:
  enum Kind : uint8_t { kNone = 0, kWithData = 1, kWithLength = 2, kAlone = 3 };

  CmdSet_Simplest() : CmdSet(CMDSET_NAME_SIMPLEST) {}

  // Data and length both set or both empty, else ARGUMENTBAD.
  VeskRet compose(uint8_t cmd, const uint8_t* d, uint64_t len);
  VeskRet compose(uint8_t cmd, uint64_t length);
  VeskRet compose(uint8_t cmd);

  // The request bytes, by the two-call output rule. A length or value that
  // does not fit its 16-bit field is refused (DATA_LEN_ERROR).
  VeskRet serialize(uint8_t* out, uint64_t* outLen) const;

  uint8_t command = 0;
  const uint8_t* data = nullptr;  // borrowed
  uint64_t dataLen = 0;           // or the length a read asks for
  uint8_t status = 0;             // the first reply byte
  uint8_t kind = kNone;
};

// No fields: callers pass one and nothing reads it.
class ProtocalParam_USBMockSPI : public ProtocalParam {};

class CmdProtocal_USBMockSPI : public CmdProtocal {
 public:
  VeskRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                  uint64_t* outLen) override;
  // Status byte, then the data (possibly none).
  VeskRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                    CmdSet* reply) override;
};

class BaseAPIEx_USBMockSPI : public BaseAPIEx {
 public:
  BaseAPIEx_USBMockSPI();

  // Writes one bridge command (transfer mode write-only).
  VeskRet sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                     const CmdControlParam* control, ProtocalParam_USBMockSPI* param, const CmdSet* cmd);
  // Reads one bridge answer (transfer mode read-only).
  VeskRet sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                    const CmdControlParam* control, ProtocalParam_USBMockSPI* param, CmdSet* reply);
  // Not offered: callers pair sendOutput and sendInput.
  VeskRet sendCommand(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                      ProtocalParam_USBMockSPI*, const CmdSet*, CmdSet*) {
    return VESK_RET_NOT_SUPPORTED;
  }
};
