// Channel base: owns a family's frame codec and link-cipher parameters and
// runs one exchange as wrap -> transfer -> unwrap. Families override the
// transfer step (report layers, packets) and what follows a success.
#pragma once

#include <cstdint>
#include <memory>

#include "COSAPI/protocol/CmdProtocal.h"
#include "COSAPI/protocol/CmdSet.h"

class COSFeature_FPModule;

class BaseAPIEx {
 public:
  virtual ~BaseAPIEx() = default;
  BaseAPIEx(const BaseAPIEx&) = delete;
  BaseAPIEx& operator=(const BaseAPIEx&) = delete;

  // Per-device lock set-up; channels without a lock keep this.
  virtual VeskRet initCommunicateMutex(const uint8_t* name, uint64_t len);

  // Copies the caller's context (null: all zero) into a transport context.
  static VeskRet init_devctx(const _cosDeviceContext* src, _deviceContext* dst);
  // Private copy of a caller's context (null: all zero).
  static VeskRet init_cosctx(const _cosDeviceContext* src, _cosDeviceContext* dst);

  CmdProtocal* codec() const { return m_codec.get(); }

  // The link-cipher parameters in force: null for plain frames, else the
  // embedded record. Callers pass this to the send operations.
  CmdCryptParam* activeCryptParam() const { return m_activeCrypt; }
  void setActiveCryptParam(CmdCryptParam* p) { m_activeCrypt = p; }
  CmdCryptParam& cryptParam() { return m_crypt; }

  COSFeature_FPModule* feature() const { return m_feature; }
  void setFeature(COSFeature_FPModule* f) { m_feature = f; }

 protected:
  // `codec` may be null (then every send gives 0x80000002); `withCipher`
  // allocates the embedded key and IV buffers.
  BaseAPIEx(std::unique_ptr<CmdProtocal> codec, bool withCipher);

  // One complete exchange with the family's hooks.
  VeskRet exchange(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt, ProtocalParam* param,
                   const CmdSet* cmd, CmdSet* reply);

  // Moves the wrapped bytes to the device and the reply back. Default: one
  // DeviceIo_SendCmd_Ex with the caller's context.
  virtual VeskRet transfer(void* dev, const _cosDeviceContext* ctx, ProtocalParam* param, const uint8_t* out,
                           uint64_t outLen, uint8_t* in, uint64_t* inLen);
  // Called after a successful unwrap.
  virtual void afterExchange() {}

 private:
  std::unique_ptr<CmdProtocal> m_codec;
  CmdCryptParam* m_activeCrypt = nullptr;
  CmdCryptParam m_crypt;
  COSFeature_FPModule* m_feature = nullptr;
};

// A family channel whose only send operation is sendCommand, typed with
// the family's frame parameters. `command` is the family's hook; by
// default one plain exchange.
template <typename Param, typename Base = BaseAPIEx>
class BaseAPIEx_CommandChannel : public Base {
 public:
  VeskRet sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                      const CmdControlParam* control, Param* param, const CmdSet* cmd, CmdSet* reply) {
    return command(dev, ctx, crypt, control, param, cmd, reply);
  }
  VeskRet sendOutput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*, Param*,
                     const CmdSet*) {
    return VESK_RET_NOT_SUPPORTED;
  }
  VeskRet sendInput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*, Param*, CmdSet*) {
    return VESK_RET_NOT_SUPPORTED;
  }

 protected:
  using Base::Base;

  virtual VeskRet command(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                          const CmdControlParam* /*control*/, Param* param, const CmdSet* cmd, CmdSet* reply) {
    return this->exchange(dev, ctx, crypt, param, cmd, reply);
  }
};
