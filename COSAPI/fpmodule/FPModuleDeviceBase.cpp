/*
 * Holds the device operations that the module classes share across their channels. Bits given at
 * construction switch groups of operations on; where the link or firmware bit is missing, the
 * DevAPI default answers instead. The object owns the feature record and lends it to the channel
 * once learnFeatures has filled it. Where the link key depends on that record, learnFeatures has
 * to run before setCommCryptKey for the key to take effect.
 */
#include "COSAPI/fpmodule/FPModuleDeviceBase.h"

#include <vector>

#include "COSAPI/fpmodule/FPModuleDeviceInfo.h"
#include "COSAPI/fpmodule/FPModuleExchange.h"
#include "COSAPI/protocol/HIDKey.h"
#include "COSAPI/protocol/KestrinModule.h"
#include "COSAPI/protocol/SerialFPModule.h"
#include "COSAPI/protocol/WBFKey.h"

template <class ChannelT>
FPModuleDeviceBase<ChannelT>::FPModuleDeviceBase(Channel* channel, uint32_t ops, _COSAPI_COSTYPE cosType,
                                                 bool linkKeyNeedsFeature)
    : m_channel(channel), m_ops(ops), m_cosType(cosType), m_linkKeyNeedsFeature(linkKeyNeedsFeature) {
  // The record is filled from device information, so it exists only with that operation;
  // learnFeatures relies on it being there.
  if (has(FPMODULE_COMMON_OP_INFO)) m_feature = std::make_unique<COSFeature_FPModule>();
}

template <class ChannelT>
FPModuleDeviceBase<ChannelT>::~FPModuleDeviceBase() = default;

template <class ChannelT>
VeskRet FPModuleDeviceBase<ChannelT>::getSupportedDevInfo(uint32_t* mask) {
  // Without the info operation the answer is an empty mask and success, not an error.
  if (mask == nullptr) return VESK_RET_ARGUMENTBAD;
  *mask = has(FPMODULE_COMMON_OP_INFO) ? FPMODULE_SUPPORTED_DEVINFO : 0;
  return VESK_RET_OK;
}

template <class ChannelT>
VeskRet FPModuleDeviceBase<ChannelT>::learnFeatures(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  _COSAPI_DevInfo scratch{};
  // Both items are requested because setFeatures takes the version together with the feature
  // bytes.
  VeskRet ret = getDeviceInfo(dev, ctx, COSAPI_DEVINFO_IDBLOCK | COSAPI_DEVINFO_COSVERSION, &scratch);
  if (ret != VESK_RET_OK) return ret;
  // The feature bytes are the tail of the ID block: the slice starts kInfoLen bytes before its end
  // and stops exactly there.
  ret = m_feature->setFeatures(m_cosType, scratch.cosVersion, sizeof scratch.cosVersion,
                               scratch.idBlock + fpmodule_info::kIdBlockLen - COSFeature_FPModule::kInfoLen,
                               COSFeature_FPModule::kInfoLen);
  if (ret != VESK_RET_OK) return ret;
  // Done last, so a failed read or parse leaves the channel's feature pointer as it was. Ownership
  // stays with m_feature.
  m_channel->setFeature(m_feature.get());
  return VESK_RET_OK;
}

template <class ChannelT>
VeskRet FPModuleDeviceBase<ChannelT>::setCommCryptKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                      const uint8_t* key, size_t length) {
  if (!has(FPMODULE_COMMON_OP_LINK)) return DevAPI::setCommCryptKey(dev, ctx, key, length);
  VeskRet ret = checkGuards();
  if (ret != VESK_RET_OK) return ret;
  // An empty key switches encryption off on the host side only; nothing is sent to the module
  // here.
  if (key == nullptr || length == 0) {
    m_channel->setActiveCryptParam(nullptr);
    return VESK_RET_OK;
  }
  // A key the module never received would break the frames.
  const COSFeature_FPModule* feature = m_channel->feature();
  // Success does not prove that the new key is in force: here nothing is sent, and a parameter
  // that was already active stays active.
  if (m_linkKeyNeedsFeature && (feature == nullptr || !feature->m_supportCommKey)) return VESK_RET_OK;
  // Refused before anything is sent: the module must not hold a key the
  // channel cannot store.
  if (length > CMDCRYPT_BUFFER_LEN) return VESK_RET_DATA_LEN_ERROR;

  std::vector<uint8_t> cipher;
  ret = FPModule_EncryptLinkKey(key, length, &cipher);
  if (ret != VESK_RET_OK) return ret;
  // The module gets the key before the channel starts using it. If sending fails, the host goes on
  // with the parameter it had.
  ret = sendLinkKey(dev, ctx, cipher.data(), cipher.size());
  if (ret != VESK_RET_OK) return ret;
  // A reference to the channel's own object, not a copy, because its address is kept as the active
  // parameter after this method returns.
  CmdCryptParam& params = m_channel->cryptParam();
  ret = params.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key, length, nullptr, 0);
  if (ret != VESK_RET_OK) return ret;
  m_channel->setActiveCryptParam(&params);
  return VESK_RET_OK;
}

template <class ChannelT>
VeskRet FPModuleDeviceBase<ChannelT>::clearCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  // Clearing the COS and clearing the user COS are the same operation on these modules.
  if (!has(FPMODULE_COMMON_OP_FIRMWARE)) return DevAPI::clearCOS(dev, ctx);
  return clearUserCOS(dev, ctx);
}

template <class ChannelT>
VeskRet FPModuleDeviceBase<ChannelT>::toLoader(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uintptr_t value1,
                                               uintptr_t value2, int confirmation) {
  if (!has(FPMODULE_COMMON_OP_FIRMWARE)) return DevAPI::toLoader(dev, ctx, value1, value2, confirmation);
  // Checked before anything is sent. value1 and value2 matter only to the default above.
  const VeskRet ret = checkConfirmation(confirmation);
  if (ret != VESK_RET_OK) return ret;
  return fpModuleToLoader(dev, ctx);
}

template <class ChannelT>
VeskRet FPModuleDeviceBase<ChannelT>::sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                  const uint8_t* command, size_t length, uint8_t* reply,
                                                  size_t* replyLength) {
  // Plain commands are taken to be complete module frames; other kinds go through sendCommandEx.
  return sendCommandEx(dev, ctx, COSAPI_CMDSET_MODULE_FRAME, command, length, reply, replyLength);
}

template <class ChannelT>
VeskRet FPModuleDeviceBase<ChannelT>::sendCommandEx(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                    _COSAPI_CMDSET_TYPE kind, const uint8_t* command, size_t length,
                                                    uint8_t* reply, size_t* replyLength) {
  // No operation bit is consulted, so the pass-through does not depend on the set chosen at
  // construction.
  return FPModule_PassThrough(m_channel, dev, ctx, kind, command, length, reply, replyLength);
}

// The member bodies are visible only in this source, so each channel type in use needs its
// instantiation here.
template class FPModuleDeviceBase<BaseAPIEx_WBFKey>;
template class FPModuleDeviceBase<BaseAPIEx_HIDKey>;
template class FPModuleDeviceBase<BaseAPIEx_KestrinModule>;
template class FPModuleDeviceBase<BaseAPIEx_SerialFPModule>;
