// Vendor commands of the match-on-chip modules: per-template data (bytes,
// hash, name), the self data of a verification, the multi-finger mode and
// the FIDO tunnel to the authenticator inside the module. One
// implementation for both channels; no command sets a time-out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/fpmodule/FPModuleExchange.h"
#include "COSAPI/interfaces/VESKAPI.h"

// The module's finger-name field: at most 95 bytes and a terminating zero.
constexpr size_t FPMODULE_NAME_FIELD = 96;
constexpr size_t FPMODULE_SELF_DATA_LEN = 32;
constexpr size_t FPMODULE_HASH_LEN = 32;

template <typename Channel>
class VESKAPI_FPModuleBase : public VESKAPI {
 public:
  // Templates are addressed by a kind-1 record whose index travels as one
  // byte: an index above 255 is refused, never cut.
  VeskRet setSelfData(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* data,
                      size_t length) override;
  VeskRet setTemplate(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_FPRecord* index,
                      const uint8_t* data, size_t length) override;
  VeskRet getTemplate(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_FPRecord* index,
                      uint8_t* buffer, size_t* length) override;
  VeskRet setHash(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_FPRecord* index,
                  const uint8_t* hash, size_t length) override;
  VeskRet getHash(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_FPRecord* index,
                  uint8_t* buffer, size_t* length) override;
  VeskRet setFingerName(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                        const _COSAPI_FPRecord* index, const char* name) override;
  // A name without a zero byte within its 96-byte field is refused.
  VeskRet getFingerName(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                        const _COSAPI_FPRecord* index, char* buffer, size_t* length) override;
  // A reply larger than the buffer gives 0x80000008 with *replyLength left
  // at the caller's capacity.
  VeskRet sendFidoCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* command,
                          size_t length, uint8_t* reply, size_t* replyLength) override;
  VeskRet setMultiFingerFlag(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t flag) override;
  VeskRet getMultiFingerFlag(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* flag) override;

 protected:
  explicit VESKAPI_FPModuleBase(Channel* channel) : m_exchange(channel) {}

 private:
  // Sends `command` with the record's index byte (the argument checks of
  // the getters first) and keeps the reply.
  VeskRet query(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t command,
                const _COSAPI_FPRecord* index, const size_t* length, CmdSet_SModule* reply);
  // A command that returns bytes, by the two-call size rule.
  VeskRet readBytes(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t command,
                    const _COSAPI_FPRecord* index, uint8_t* buffer, size_t* length);

  FPModuleExchange<Channel> m_exchange;
};

extern template class VESKAPI_FPModuleBase<BaseAPIEx_WBFKey>;
extern template class VESKAPI_FPModuleBase<BaseAPIEx_HIDKey>;

class VESKAPI_WBFMOH160FPModule : public VESKAPI_FPModuleBase<BaseAPIEx_WBFKey> {
 public:
  explicit VESKAPI_WBFMOH160FPModule(BaseAPIEx_WBFKey* channel) : VESKAPI_FPModuleBase(channel) {}
};

class VESKAPI_HIDMOCFPModule : public VESKAPI_FPModuleBase<BaseAPIEx_HIDKey> {
 public:
  explicit VESKAPI_HIDMOCFPModule(BaseAPIEx_HIDKey* channel) : VESKAPI_FPModuleBase(channel) {}
};
