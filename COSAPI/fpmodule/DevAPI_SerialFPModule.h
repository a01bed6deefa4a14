// Device objects of the fingerprint modules on a serial line (match-on-chip,
// match-on-host and match-on-host 80), each a Pure class and a full class.
//
// All six share one body, SerialFPModuleDevice: a named class is its
// operation set and its profile (device information form, repeating or
// single exchanges, link calibration, per-command time-outs). Beside the
// module classes' operations they calibrate the line at the link start,
// switch the module's line speed and write its serial number.
#pragma once

#include <cstdint>
#include <memory>

#include "COSAPI/fpmodule/COSFeature_FPModule.h"
#include "COSAPI/fpmodule/DevAPI_FPModule.h"
#include "COSAPI/fpmodule/FPModuleDeviceBase.h"
#include "COSAPI/interfaces/DevAPI.h"
#include "COSAPI/protocol/SerialFPModule.h"

// Operation groups; a slot outside the set keeps the DevAPI default.
enum SerialModuleOps : uint32_t {
  SERIALMODULE_OP_INFO = 0x01,      // device information, parser object and feature record
  SERIALMODULE_OP_FIRMWARE = 0x02,  // clearCOS (0xFE), toLoader (0xFD)
  SERIALMODULE_OP_FORMAT = 0x04,    // formatDevice (0xB2)
  SERIALMODULE_OP_SIGN = 0x08,      // signWithSM2 (0xB4)
  SERIALMODULE_OP_LINK = 0x10,      // initdevice link start, setCommCryptKey (0xB5)
  SERIALMODULE_OP_IMPORT = 0x20,    // importCommCryptKey (0xB0)
  SERIALMODULE_OP_LINE = 0x40,      // writeSN (0xA2), switchSerialParameter (0xA0)
};

constexpr uint32_t SERIALMODULE_OPS_PURE = 0;
constexpr uint32_t SERIALMODULE_OPS_MOH80_PURE = SERIALMODULE_OP_INFO | SERIALMODULE_OP_FIRMWARE;
constexpr uint32_t SERIALMODULE_OPS_MOH_FULL = SERIALMODULE_OPS_MOH80_PURE | SERIALMODULE_OP_SIGN |
                                               SERIALMODULE_OP_LINK | SERIALMODULE_OP_LINE;
constexpr uint32_t SERIALMODULE_OPS_MOC_FULL =
    SERIALMODULE_OPS_MOH_FULL | SERIALMODULE_OP_FORMAT | SERIALMODULE_OP_IMPORT;
constexpr uint32_t SERIALMODULE_OPS_MOH80_FULL =
    SERIALMODULE_OPS_MOH80_PURE | SERIALMODULE_OP_SIGN | SERIALMODULE_OP_LINK | SERIALMODULE_OP_IMPORT;

// What sets one module kind apart. Time-outs in ms, 0 where the kind names
// none (the bounded default then applies).
struct SerialModuleProfile {
  FPModuleInfoForm form;
  bool repeating;         // the repeating exchange; else single exchanges
  bool calibrate;         // link calibration before the link start
  bool calibrationEnds;   // a failed calibration ends the link start
  bool loaderReply;       // toLoader reads and maps the module's answer
  bool ownEraseBlock;     // the MOH80 erase authorisation block
  uint64_t infoMs;        // 0xA1, 0xB7, 0xA7, 0xA9
  uint64_t formatMs;      // 0xB2
  uint64_t signMs;        // 0xB4
  uint64_t calibrateMs;   // 0xA5
  uint64_t linkInitMs;    // 0xB1
  uint64_t keyMs;         // 0xB5, 0xB0
};

constexpr FPModuleInfoForm SERIALMODULE_FORM_MOH80 = {false, 16, 16};
constexpr SerialModuleProfile SERIALMODULE_MOC = {FPMODULE_FORM_MOC, true, true, false, false, false,
                                                  300, 1000, 800, 300, 300, 800};
constexpr SerialModuleProfile SERIALMODULE_MOH = {FPMODULE_FORM_MOH, true, true, true, false, false,
                                                  0, 0, 0, 800, 0, 0};
constexpr SerialModuleProfile SERIALMODULE_MOH80 = {SERIALMODULE_FORM_MOH80, false, false, false, true, true,
                                                    0, 0, 0, 0, 0, 0};

// Line speeds the modules take, by their index in command 0xA0.
constexpr uint32_t SERIALMODULE_BAUD_RATES[] = {9600, 19200, 38400, 57600, 115200};

static_assert(SERIALMODULE_OP_INFO == FPMODULE_COMMON_OP_INFO &&
                  SERIALMODULE_OP_FIRMWARE == FPMODULE_COMMON_OP_FIRMWARE &&
                  SERIALMODULE_OP_LINK == FPMODULE_COMMON_OP_LINK,
              "module operation bits the shared base reads");

class SerialFPModuleDevice : public FPModuleDeviceBase<BaseAPIEx_SerialFPModule> {
 public:
  ~SerialFPModuleDevice() override;

  VeskRet getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask,
                        _COSAPI_DevInfo* info) override;
  VeskRet formatDevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t mode, const uint8_t* data,
                       size_t length) override;
  VeskRet signWithSM2(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* data, size_t length,
                      uint8_t* signature, size_t* signatureLength) override;
  VeskRet initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name, size_t length) override;
  VeskRet writeSN(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* serial, size_t length) override;
  VeskRet switchSerialParameter(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t baudRate, uint8_t p1,
                                uint8_t p2, uint8_t p3, uint8_t p4) override;
  VeskRet importCommCryptKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* data,
                             size_t length) override;

  VeskRet fpModuleToLoader(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;
  VeskRet clearUserCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;
  // The line calibration (0xA5).
  VeskRet calibrate_communication(DeviceIo_Handle* dev, _cosDeviceContext* ctx);

 protected:
  SerialFPModuleDevice(Channel* channel, uint32_t ops, const SerialModuleProfile& profile,
                       _COSAPI_COSTYPE cosType);

  VeskRet checkGuards() const override;
  VeskRet sendLinkKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* cipher, size_t length) override;

 private:
  enum class Exchange { ByProfile, Single };

  // One module command: bounded context, single or repeating exchange; the
  // reply's status is left unmapped.
  VeskRet exchange(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const CmdCryptParam* crypt, uint8_t command,
                   const uint8_t* data, size_t length, CmdSet_SModule* reply, Exchange mode, uint64_t waitMs);
  // exchange, then the mapped status.
  VeskRet command(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const CmdCryptParam* crypt, uint8_t command,
                  const uint8_t* data, size_t length, CmdSet_SModule* reply, Exchange mode, uint64_t waitMs);
  VeskRet linkStart(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name, size_t length);

  std::unique_ptr<RecvParser_SModule> m_parser;
  const SerialModuleProfile m_profile;
};

// ---- the named classes -------------------------------------------------------

#define VESK_SERIALMODULE_PURE(Name, Ops, Profile)                                        \
  class Name : public SerialFPModuleDevice {                                              \
   public:                                                                                \
    explicit Name(Channel* channel) : SerialFPModuleDevice(channel, Ops, Profile, 0) {}   \
                                                                                          \
   protected:                                                                             \
    Name(Channel* channel, uint32_t ops, _COSAPI_COSTYPE cosType)                         \
        : SerialFPModuleDevice(channel, ops, Profile, cosType) {}                         \
  }

#define VESK_SERIALMODULE_FULL(Name, Pure, Ops)                                           \
  class Name : public Pure {                                                              \
   public:                                                                                \
    Name(Channel* channel, _COSAPI_COSTYPE cosType) : Pure(channel, Ops, cosType) {}      \
  }

VESK_SERIALMODULE_PURE(DevAPI_SerialMOCFPModulePure, SERIALMODULE_OPS_PURE, SERIALMODULE_MOC);
VESK_SERIALMODULE_PURE(DevAPI_SerialMOHFPModulePure, SERIALMODULE_OPS_PURE, SERIALMODULE_MOH);
VESK_SERIALMODULE_PURE(DevAPI_SerialMOH80FPModulePure, SERIALMODULE_OPS_MOH80_PURE, SERIALMODULE_MOH80);

VESK_SERIALMODULE_FULL(DevAPI_SerialMOCFPModule, DevAPI_SerialMOCFPModulePure, SERIALMODULE_OPS_MOC_FULL);
VESK_SERIALMODULE_FULL(DevAPI_SerialMOHFPModule, DevAPI_SerialMOHFPModulePure, SERIALMODULE_OPS_MOH_FULL);
VESK_SERIALMODULE_FULL(DevAPI_SerialMOH80FPModule, DevAPI_SerialMOH80FPModulePure, SERIALMODULE_OPS_MOH80_FULL);

#undef VESK_SERIALMODULE_PURE
#undef VESK_SERIALMODULE_FULL
