// What the fingerprint-module device objects share, whatever their channel
// (HID, WBF, Kestrin, serial line): the channel, feature record and
// operation set, the firmware entries, the pass-through, learning the
// module's features at the link start and handing it a link key. A device
// object supplies how it sends: its guards, the erase and loader commands,
// and the command that carries the wrapped link key.
#pragma once

#include <cstdint>
#include <memory>

#include "COSAPI/fpmodule/COSFeature_FPModule.h"
#include "COSAPI/interfaces/DevAPI.h"

// Operation bits every module family reads the same way.
constexpr uint32_t FPMODULE_COMMON_OP_INFO = 0x01;      // device information and the feature record
constexpr uint32_t FPMODULE_COMMON_OP_FIRMWARE = 0x02;  // clearCOS, toLoader
constexpr uint32_t FPMODULE_COMMON_OP_LINK = 0x10;      // setCommCryptKey

template <class ChannelT>
class FPModuleDeviceBase : public DevAPI {
 public:
  using Channel = ChannelT;

  ~FPModuleDeviceBase() override;

  VeskRet getSupportedDevInfo(uint32_t* mask) override;
  VeskRet clearCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx) override;
  VeskRet toLoader(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uintptr_t value1, uintptr_t value2,
                   int confirmation) override;
  // A null or empty key makes the frames plain again. A module that does
  // not announce the secured link (when the family asks for it) takes no
  // key, and the frames stay plain.
  VeskRet setCommCryptKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* key,
                          size_t length) override;
  VeskRet sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* command, size_t length,
                      uint8_t* reply, size_t* replyLength) override;
  VeskRet sendCommandEx(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_CMDSET_TYPE kind,
                        const uint8_t* command, size_t length, uint8_t* reply, size_t* replyLength) override;

  // The work of toLoader and clearCOS.
  virtual VeskRet fpModuleToLoader(DeviceIo_Handle* dev, _cosDeviceContext* ctx) = 0;
  virtual VeskRet clearUserCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx) = 0;

  Channel* channel() const { return m_channel; }
  COSFeature_FPModule* featureRecord() const { return m_feature.get(); }
  _COSAPI_COSTYPE cosType() const { return m_cosType; }

 protected:
  FPModuleDeviceBase(Channel* channel, uint32_t ops, _COSAPI_COSTYPE cosType, bool linkKeyNeedsFeature);

  bool has(uint32_t op) const { return (m_ops & op) != 0; }
  // Channel, then the parser object.
  virtual VeskRet checkGuards() const = 0;
  // Sends the link key wrapped for the module (0xB5).
  virtual VeskRet sendLinkKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* cipher,
                              size_t length) = 0;
  // The link start's middle: version and ID block (through the virtual
  // table, so that a narrower subclass form applies) become the feature
  // record, which the channel then reads.
  VeskRet learnFeatures(DeviceIo_Handle* dev, _cosDeviceContext* ctx);

  Channel* m_channel;  // borrowed: the connection holder owns it
  std::unique_ptr<COSFeature_FPModule> m_feature;
  const uint32_t m_ops;
  const _COSAPI_COSTYPE m_cosType;

 private:
  const bool m_linkKeyNeedsFeature;
};
