// Fingerprint operations of the match-on-chip modules: the module enrols,
// stores and matches; the host starts an operation, polls it and reads
// lists. One implementation for the WBF, HID and serial channels; the named
// classes differ in the index bitmap they read and in the WBF-only list of
// 0x1E (the serial class in FPAPI_SerialMOCFPModule.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/fpmodule/FPModuleExchange.h"
#include "COSAPI/interfaces/FPAPI.h"

// The first 38 bytes of the 0xA1 reply, as the module sends them.
struct _AutoModuleSysParam {
  uint8_t cosVersion[4];
  uint8_t templateCapacity;
  uint8_t moduleInfo;
  uint8_t idBlock[32];
};
static_assert(sizeof(_AutoModuleSysParam) == 38, "module system parameters");

// Where the match-on-chip classes differ beyond their channel.
struct FPModuleMOCRules {
  uint64_t bitmapBytes;         // 0: every byte of an index bitmap, else exactly that many (fewer refused)
  bool verifySetNeedsFeature;   // 0x33 only when the feature record announces it
  bool rememberBeforeSend;      // the enrolment index is kept once the message passed its checks
  unsigned pollSends;           // sends of a state poll while the module answers busy (1: no repeat)
};

template <typename Channel>
class FPAPI_MOCFPModuleBase : public FPAPI {
 public:
  VeskRet enrollFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                   const _COSAPI_EnrollFPMessage* message) override;
  VeskRet getEnrollFPState(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                           const _COSAPI_GetFPStatusParam* param, _COSAPI_FPRecord* result) override;
  using FPAPI::verifyFP;
  VeskRet verifyFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                   const _COSAPI_VerifyFPMessage* message) override;
  // Writes one result when `results` is given; *count becomes 1.
  VeskRet getVerifyFPState(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                           const _COSAPI_GetFPStatusParam* param, _COSAPI_VerifyFPResult* results,
                           size_t* count) override;
  VeskRet abortFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;
  VeskRet calibrateFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;
  VeskRet getFPList(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_FPRecord* list,
                    size_t* count) override;
  // A null list deletes every template; a list with count 0 deletes none.
  // Every record is checked before the first deletion is sent.
  VeskRet deleteFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_FPRecord* list,
                   size_t count) override;
  VeskRet getSensorImage(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t kind,
                         uint8_t* buffer, size_t* length) override;

  VeskRet readSysPara(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _AutoModuleSysParam* out);
  // Deletes `count` templates from `index` (both travel as 16 bits).
  VeskRet deleteCharacter(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t index,
                          uint64_t count);
  VeskRet deleteAllCharacters(DeviceIo_Handle* dev, _cosDeviceContext* ctx);

  // The target of the last enrolment start the module accepted.
  uint64_t enrollIndex() const { return m_enrollIndex; }

 protected:
  FPAPI_MOCFPModuleBase(Channel* channel, FPModuleMOCRules rules) : m_exchange(channel), m_rules(rules) {}

  // A state poll: 0xF1, sent again while the module answers busy, at most
  // the rules' number of sends.
  VeskRet poll(DeviceIo_Handle* dev, _cosDeviceContext* ctx, CmdSet_SModule* reply, const FPModuleWait& wait);
  // Sends `command` (0x1F or 0x1E) and turns the bitmap into index records.
  VeskRet readIndexTableWith(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t command,
                             _COSAPI_FPRecord* list, size_t* count);

  FPModuleExchange<Channel> m_exchange;

 private:
  uint64_t m_enrollIndex = 0;
  FPModuleMOCRules m_rules;
};

extern template class FPAPI_MOCFPModuleBase<BaseAPIEx_WBFKey>;
extern template class FPAPI_MOCFPModuleBase<BaseAPIEx_HIDKey>;
extern template class FPAPI_MOCFPModuleBase<BaseAPIEx_KestrinModule>;
extern template class FPAPI_MOCFPModuleBase<BaseAPIEx_SerialFPModule>;

class FPAPI_WBFMOCFPModule : public FPAPI_MOCFPModuleBase<BaseAPIEx_WBFKey> {
 public:
  explicit FPAPI_WBFMOCFPModule(BaseAPIEx_WBFKey* channel);

  VeskRet getFPListBios(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_FPRecord* list,
                        size_t* count) override;
  // selector 0 reads the list of 0x1F, any other that of 0x1E.
  VeskRet readIndexTable(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t selector,
                         _COSAPI_FPRecord* list, size_t* count);
};

class FPAPI_HIDMOCFPModule : public FPAPI_MOCFPModuleBase<BaseAPIEx_HIDKey> {
 public:
  explicit FPAPI_HIDMOCFPModule(BaseAPIEx_HIDKey* channel);

  VeskRet readIndexTable(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_FPRecord* list,
                         size_t* count);
};
