/*
 * Carries out the operations of the WBF, HID and Kestrin fingerprint modules as single request and
 * reply commands over their channel. A public method first looks at the operation set or the
 * guards, then hands a command byte and its data to moduleCommand, which composes, sends and maps
 * the module's status to a return code. The channel, the feature record and the channel's cipher
 * parameters are the shared state. The secured link has a fixed order: linkStart takes the lock,
 * learns the features and stores the IV, and the link key follows later through sendLinkKey.
 */
#include "COSAPI/fpmodule/DevAPI_FPModule.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommUtilData.h"
#include "COSAPI/fpmodule/FPModuleDeviceInfo.h"
#include "COSAPI/fpmodule/FPModuleExchange.h"
#include "COSAPI/protocol/CmdSet_UKey.h"
#include "vesk_module_constants.h"

namespace {

constexpr uint8_t kCmdFormat = 0xB2;
constexpr uint8_t kCmdSign = 0xB4;
constexpr uint8_t kCmdToLoader = 0xFD;
constexpr uint8_t kCmdErase = 0xFE;
constexpr uint8_t kCmdLinkInit = 0xB1;
constexpr uint8_t kCmdSetLinkKey = 0xB5;
constexpr uint8_t kCmdImportLinkKey = 0xB0;

// Accepted length range, in bytes and inclusive at both ends, for the IV that the module returns
// at link start.
constexpr uint64_t kLinkIvMin = CMDCRYPT_SM4_IV_LEN;
constexpr uint64_t kLinkIvMax = CMDCRYPT_BUFFER_LEN;


}  // namespace

template <class Kind>
FPModuleDevice<Kind>::FPModuleDevice(Channel* channel, uint32_t ops, FPModuleInfoForm form, _COSAPI_COSTYPE cosType)
    : Base(channel, ops, cosType, Kind::kLinkKeyNeedsFeature), m_form(form) {
  // Parsers exist only when the set has the information bit. The HID Pure set is 0x20, so its
  // parsers stay null and checkGuards refuses it.
  if (has(FPMODULE_OP_INFO)) {
    m_parser1 = std::make_unique<RecvParser_SModule>();
    m_parser2 = std::make_unique<RecvParser_SModule>();
  }
}

template <class Kind>
FPModuleDevice<Kind>::~FPModuleDevice() = default;

// The channel is tested first, so a device lacking both channel and parser reports
// BASEAPI_INVALID. Once this returns OK, callers dereference m_channel without another test.
template <class Kind>
VeskRet FPModuleDevice<Kind>::checkGuards() const {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (!m_parser1) return VESK_RET_PARSER_INVALID;
  return VESK_RET_OK;
}

template <class Kind>
VeskRet FPModuleDevice<Kind>::moduleCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                            uint8_t command, const uint8_t* data, size_t length,
                                            CmdSet_SModule* reply, bool prepare) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  CmdSet_SModule cmd;
  VeskRet ret = cmd.compose(command, data, length);
  if (ret != VESK_RET_OK) return ret;
  // With prepare false the reply gets no buffer here, so the caller may rely on its status only.
  if (prepare) {
    ret = reply->resetInData();
    if (ret != VESK_RET_OK) return ret;
  }
  ret = FPModule_SendBounded(m_channel, dev, ctx, crypt, &cmd, reply);
  if (ret != VESK_RET_OK) return ret;
  // Two layers can fail: the transport, returned above, and the module itself, whose status word
  // is meaningful only after a successful exchange and is mapped here.
  return RecvParser_SModule::receiveData2COSRet(reply->status);
}

template <class Kind>
VeskRet FPModuleDevice<Kind>::getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask,
                                            _COSAPI_DevInfo* info) {
  if (!has(FPMODULE_OP_INFO)) return VESK_RET_NOT_SUPPORTED;
  VeskRet ret = checkGuards();
  if (ret != VESK_RET_OK) return ret;
  if (info == nullptr) return VESK_RET_ARGUMENTBAD;
  ret = this->checkInfoMask(mask);
  if (ret != VESK_RET_OK) return ret;

  // Fetched once, so every command of one information read uses the same cipher parameters.
  const CmdCryptParam* crypt = m_channel->activeCryptParam();
  // The step is ignored because these channels send every information command the same way; the
  // parameter is there to fit the callback shape that FPModule_ReadDeviceInfo shares with the
  // serial modules.
  auto send = [&](uint8_t command, fpmodule_info::Step, CmdSet_SModule* reply) {
    return moduleCommand(dev, ctx, crypt, command, nullptr, 0, reply);
  };
  return FPModule_ReadDeviceInfo(mask, m_form, *m_feature, send, info);
}

template <class Kind>
VeskRet FPModuleDevice<Kind>::formatDevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t mode,
                                           const uint8_t* data, size_t length) {
  if (!has(FPMODULE_OP_FORMAT)) return DevAPI::formatDevice(dev, ctx, mode, data, length);
  VeskRet ret = checkGuards();
  if (ret != VESK_RET_OK) return ret;
  CmdSet_SModule reply;
  // The command goes out without data: mode, data and length matter only to the DevAPI default
  // above.
  return moduleCommand(dev, ctx, m_channel->activeCryptParam(), kCmdFormat, nullptr, 0, &reply);
}

template <class Kind>
VeskRet FPModuleDevice<Kind>::signWithSM2(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* data,
                                          size_t length, uint8_t* signature, size_t* signatureLength) {
  if (!has(FPMODULE_OP_SIGN)) return DevAPI::signWithSM2(dev, ctx, data, length, signature, signatureLength);
  VeskRet ret = checkGuards();
  if (ret != VESK_RET_OK) return ret;
  // Checked before sending, so the module is not made to sign when the length could not be
  // returned. The caller's buffer is considered only after the reply, so a call that fails there
  // has already cost a signature.
  if (signatureLength == nullptr) return VESK_RET_ARGUMENTBAD;
  CmdSet_SModule reply;
  ret = moduleCommand(dev, ctx, m_channel->activeCryptParam(), kCmdSign, data, length, &reply);
  if (ret != VESK_RET_OK) return ret;
  return CmdSet_PlaceOutput(reply.replyBuffer(), reply.replyLength(), signature, signatureLength);
}

template <class Kind>
VeskRet FPModuleDevice<Kind>::initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name,
                                         size_t length) {
  // The link start wins over the plain lock, and it takes the lock itself. A full match-on-chip
  // set is 0x1F and starts the link; the HID Pure set 0x20 only sets up the lock.
  if (has(FPMODULE_OP_LINK) && !has(FPMODULE_OP_NO_START)) return linkStart(dev, ctx, name, length);
  if (has(FPMODULE_OP_LOCK)) {
    if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
    return m_channel->initCommunicateMutex(name, length);
  }
  return DevAPI::initdevice(dev, ctx, name, length);
}

template <class Kind>
VeskRet FPModuleDevice<Kind>::linkStart(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name,
                                        size_t length) {
  VeskRet ret = checkGuards();
  if (ret != VESK_RET_OK) return ret;
  // The lock must be ready before learnFeatures sends the first command.
  ret = m_channel->initCommunicateMutex(name, length);
  if (ret != VESK_RET_OK) return ret;

  ret = this->learnFeatures(dev, ctx);
  if (ret != VESK_RET_OK) return ret;

  // Only the HID kind waits, 10 ms; a zero pause skips the call altogether.
  if (Kind::kLinkInitPauseMs != 0) CommUtil_Sleep(Kind::kLinkInitPauseMs);
  CmdSet_SModule reply;
  // No cipher parameters are passed, since the link has no key yet and this reply supplies the IV.
  ret = moduleCommand(dev, ctx, nullptr, kCmdLinkInit, nullptr, 0, &reply);
  if (ret != VESK_RET_OK) return ret;
  // An IV the frame cipher cannot use, or one beyond the IV buffer, leaves
  // the link parameters as they were.
  const uint64_t ivLen = reply.replyLength();
  if (ivLen < kLinkIvMin || ivLen > kLinkIvMax) return VESK_RET_RECEIVE_DATA_INVALID;
  // Key pointer and length are null and 0: only the algorithm, mode and IV are set here, and the
  // key comes in a later step.
  return m_channel->cryptParam().setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, nullptr, 0, reply.replyBuffer(),
                                            ivLen);
}

template <class Kind>
VeskRet FPModuleDevice<Kind>::sendLinkKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* cipher,
                                          size_t length) {
  // Sent without cipher parameters, because the link key cannot protect the frame that delivers
  // it.
  CmdSet_SModule reply;
  return moduleCommand(dev, ctx, nullptr, kCmdSetLinkKey, cipher, length, &reply);
}

template <class Kind>
VeskRet FPModuleDevice<Kind>::importCommCryptKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* data,
                                                 size_t length) {
  if (!has(FPMODULE_OP_LINK)) return DevAPI::importCommCryptKey(dev, ctx, data, length);
  VeskRet ret = checkGuards();
  if (ret != VESK_RET_OK) return ret;
  CmdSet_SModule reply;
  return moduleCommand(dev, ctx, nullptr, kCmdImportLinkKey, data, length, &reply);
}

template <class Kind>
VeskRet FPModuleDevice<Kind>::clearUserCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  CmdSet_SModule reply;
  // The final false leaves the reply without a buffer, as the erase answers with a status only.
  // Unlike the switch to the loader, it uses the active cipher parameters.
  return moduleCommand(dev, ctx, m_channel->activeCryptParam(), kCmdErase, vesk_module_constants::erase_block,
                       sizeof vesk_module_constants::erase_block, &reply, false);
}

template <class Kind>
VeskRet FPModuleDevice<Kind>::fpModuleToLoader(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  const VeskRet ret = checkGuards();
  if (ret != VESK_RET_OK) return ret;
  CmdSet_SModule reply;
  return moduleCommand(dev, ctx, nullptr, kCmdToLoader, vesk_module_constants::loader_argument,
                       sizeof vesk_module_constants::loader_argument, &reply);
}

// The member bodies are visible only in this source, so each channel kind needs its instantiation
// here to match the extern declaration in the header; a kind without one fails to link.
template class FPModuleDevice<FPModuleWBF>;
template class FPModuleDevice<FPModuleHID>;
template class FPModuleDevice<FPModuleKestrin>;
