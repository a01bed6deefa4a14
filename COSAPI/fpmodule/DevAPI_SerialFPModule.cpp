/*
 * Runs the operations of the serial-line fingerprint modules, with one body steered by an
 * operation set and a profile. Public methods check the set and the guards, then go through
 * command, which maps the module's status, or through exchange, which leaves it unmapped. The
 * profile picks repeating or single exchanges, the time-outs, the calibration and the loader
 * behaviour. At link start the order is lock, calibration, features, then the IV, which is stored
 * in the channel's cipher parameters for the link key that follows.
 */
#include "COSAPI/fpmodule/DevAPI_SerialFPModule.h"

#include <cstring>
#include <vector>

#include "COSAPI/fpmodule/FPModuleDeviceInfo.h"
#include "COSAPI/fpmodule/FPModuleExchange.h"
#include "COSAPI/protocol/CmdSet_UKey.h"
#include "vesk_module_constants.h"

namespace {

constexpr uint8_t kCmdFormat = 0xB2;
constexpr uint8_t kCmdSign = 0xB4;
constexpr uint8_t kCmdCalibrate = 0xA5;
constexpr uint8_t kCmdLinkInit = 0xB1;
constexpr uint8_t kCmdSetLinkKey = 0xB5;
constexpr uint8_t kCmdImportLinkKey = 0xB0;
constexpr uint8_t kCmdWriteSN = 0xA2;
constexpr uint8_t kCmdLineSpeed = 0xA0;
constexpr uint8_t kCmdToLoader = 0xFD;
constexpr uint8_t kCmdErase = 0xFE;

// Each pair is two bytes, so the calibration pattern is 200 bytes long.
constexpr size_t kCalibrationPairs = 100;

}  // namespace

// The trailing true fills the base argument for which the other module classes pass
// kLinkKeyNeedsFeature: the link key is sent only if the feature record announces the secured
// link.
SerialFPModuleDevice::SerialFPModuleDevice(Channel* channel, uint32_t ops, const SerialModuleProfile& profile,
                                           _COSAPI_COSTYPE cosType)
    : FPModuleDeviceBase(channel, ops, cosType, true), m_profile(profile) {
  // The match-on-chip and match-on-host Pure classes have an empty set, so they hold no parser and
  // fail checkGuards. Methods that test only the channel can still run on them.
  if (has(SERIALMODULE_OP_INFO)) m_parser = std::make_unique<RecvParser_SModule>();
}

SerialFPModuleDevice::~SerialFPModuleDevice() = default;

VeskRet SerialFPModuleDevice::checkGuards() const {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (!m_parser) return VESK_RET_PARSER_INVALID;
  return VESK_RET_OK;
}

// Composes, bounds the wait, and sends. An OK result means only that the exchange worked; the
// module may still have refused the command, which shows in reply->status.
VeskRet SerialFPModuleDevice::exchange(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                       uint8_t cmdByte, const uint8_t* data, size_t length, CmdSet_SModule* reply,
                                       Exchange mode, uint64_t waitMs) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  CmdSet_SModule cmd;
  VeskRet ret = cmd.compose(cmdByte, data, length);
  if (ret != VESK_RET_OK) return ret;
  ret = reply->resetInData();
  if (ret != VESK_RET_OK) return ret;
  const _cosDeviceContext* sendCtx = ctx;
  // Storage for a bounded context. FPModule_BoundContext gets the address of sendCtx and may point
  // it here, so the copy has to live until the send returns.
  _cosDeviceContext copy{};
  uint64_t effectiveMs = 0;
  // A waitMs of 0 means that the profile names no time-out and the bounded default applies.
  ret = FPModule_BoundContext(&sendCtx, waitMs, &copy, &effectiveMs);
  if (ret != VESK_RET_OK) return ret;
  ProtocalParam_SerialFPModule param;
  // Both conditions are needed: a caller can force a single exchange with Exchange::Single, while
  // a profile that does not repeat, such as MOH80, makes ByProfile single as well.
  if (mode == Exchange::ByProfile && m_profile.repeating) {
    // Stands in when the device has no parser of its own, as in a calibration on a Pure class. It
    // is const and shared by all devices, so it must not come to hold per-device state.
    static const RecvParser_SModule stateless;
    const RecvParser_SModule* parser = m_parser ? m_parser.get() : &stateless;
    return m_channel->sendCommand(dev, sendCtx, crypt, nullptr, &param, &cmd, reply, parser);
  }
  // The casts to the CmdSet base select the overload without a parser, which is the single
  // exchange.
  return m_channel->sendCommand(dev, sendCtx, crypt, nullptr, &param, static_cast<const CmdSet*>(&cmd),
                                static_cast<CmdSet*>(reply));
}

VeskRet SerialFPModuleDevice::command(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                      uint8_t cmdByte, const uint8_t* data, size_t length, CmdSet_SModule* reply,
                                      Exchange mode, uint64_t waitMs) {
  // The reply status is mapped only after a successful exchange; otherwise the transport error is
  // returned and the status is not looked at.
  const VeskRet ret = exchange(dev, ctx, crypt, cmdByte, data, length, reply, mode, waitMs);
  if (ret != VESK_RET_OK) return ret;
  return RecvParser_SModule::receiveData2COSRet(reply->status);
}

VeskRet SerialFPModuleDevice::getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask,
                                            _COSAPI_DevInfo* info) {
  if (!has(SERIALMODULE_OP_INFO)) return VESK_RET_NOT_SUPPORTED;
  VeskRet ret = checkGuards();
  if (ret != VESK_RET_OK) return ret;
  if (info == nullptr) return VESK_RET_ARGUMENTBAD;
  ret = checkInfoMask(mask);
  if (ret != VESK_RET_OK) return ret;

  const CmdCryptParam* crypt = m_channel->activeCryptParam();
  const uint64_t ms = m_profile.infoMs;
  // Only the table step follows the profile; the other information steps are single exchanges even
  // on a repeating module. All steps share the same time-out, 300 ms for match-on-chip and the
  // bounded default for the other two profiles.
  auto send = [&](uint8_t cmd, fpmodule_info::Step step, CmdSet_SModule* reply) {
    const Exchange how = step == fpmodule_info::Step::kTable ? Exchange::ByProfile : Exchange::Single;
    return command(dev, ctx, crypt, cmd, nullptr, 0, reply, how, ms);
  };
  return FPModule_ReadDeviceInfo(mask, m_profile.form, *m_feature, send, info);
}

VeskRet SerialFPModuleDevice::formatDevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t mode,
                                           const uint8_t* data, size_t length) {
  if (!has(SERIALMODULE_OP_FORMAT)) return DevAPI::formatDevice(dev, ctx, mode, data, length);
  const VeskRet ret = checkGuards();
  if (ret != VESK_RET_OK) return ret;
  CmdSet_SModule reply;
  return command(dev, ctx, m_channel->activeCryptParam(), kCmdFormat, nullptr, 0, &reply, Exchange::ByProfile,
                 m_profile.formatMs);
}

VeskRet SerialFPModuleDevice::signWithSM2(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* data,
                                          size_t length, uint8_t* signature, size_t* signatureLength) {
  if (!has(SERIALMODULE_OP_SIGN)) return DevAPI::signWithSM2(dev, ctx, data, length, signature, signatureLength);
  VeskRet ret = checkGuards();
  if (ret != VESK_RET_OK) return ret;
  if (signatureLength == nullptr) return VESK_RET_ARGUMENTBAD;
  // Oversized input is refused before anything reaches the line; a length of exactly
  // FPMODULE_MAX_DATA passes.
  if (length > FPMODULE_MAX_DATA) return VESK_RET_DATA_LEN_ERROR;
  CmdSet_SModule reply;
  ret = command(dev, ctx, m_channel->activeCryptParam(), kCmdSign, data, length, &reply, Exchange::ByProfile,
                m_profile.signMs);
  if (ret != VESK_RET_OK) return ret;
  return CmdSet_PlaceOutput(reply.replyBuffer(), FPModule_ReplyLength(reply), signature, signatureLength);
}

// Needs only a channel, no parser, and calls exchange instead of command, so the module's status
// never decides the result.
VeskRet SerialFPModuleDevice::calibrate_communication(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  uint8_t pattern[2 * kCalibrationPairs];
  // Fills the buffer with alternating 0x55 and 0xAA, whose bits are complements (01010101 and
  // 10101010). Index 0 writes bytes 0 and 1, index 99 writes bytes 198 and 199.
  for (size_t i = 0; i < kCalibrationPairs; ++i) {
    pattern[2 * i] = 0x55;
    pattern[2 * i + 1] = 0xAA;
  }
  CmdSet_SModule reply;
  const VeskRet ret = exchange(dev, ctx, m_channel->activeCryptParam(), kCmdCalibrate, pattern, sizeof pattern,
                               &reply, Exchange::ByProfile, m_profile.calibrateMs);
  // The match-on-chip module may stay silent here; only its line matters.
  return m_profile.calibrationEnds ? ret : VESK_RET_OK;
}

VeskRet SerialFPModuleDevice::initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name,
                                         size_t length) {
  if (has(SERIALMODULE_OP_LINK)) return linkStart(dev, ctx, name, length);
  return DevAPI::initdevice(dev, ctx, name, length);
}

VeskRet SerialFPModuleDevice::linkStart(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name,
                                        size_t length) {
  VeskRet ret = checkGuards();
  if (ret != VESK_RET_OK) return ret;
  ret = m_channel->initCommunicateMutex(name, length);
  if (ret != VESK_RET_OK) return ret;
  // Runs after the lock and before learnFeatures, so the line is calibrated before the first
  // command whose answer matters. MOH80 skips it.
  if (m_profile.calibrate) {
    ret = calibrate_communication(dev, ctx);
    if (ret != VESK_RET_OK) return ret;
  }
  ret = learnFeatures(dev, ctx);
  if (ret != VESK_RET_OK) return ret;

  CmdSet_SModule reply;
  // Sent without cipher parameters, as no link key exists yet. The wait is 300 ms for
  // match-on-chip, 800 ms for match-on-host and the bounded default for MOH80.
  ret = command(dev, ctx, nullptr, kCmdLinkInit, nullptr, 0, &reply, Exchange::ByProfile, m_profile.linkInitMs);
  if (ret != VESK_RET_OK) return ret;
  // The IV is kept for the link key to come; frames stay plain until then.
  // One beyond the IV buffer leaves the link parameters as they were.
  const uint64_t ivLen = FPModule_ReplyLength(reply);
  // Only the upper bound is tested. An empty reply is accepted and stored below as a null IV of
  // length 0, whereas the WBF and HID link start refuses it.
  if (ivLen > CMDCRYPT_BUFFER_LEN) return VESK_RET_RECEIVE_DATA_INVALID;
  return m_channel->cryptParam().setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, nullptr, 0,
                                            ivLen != 0 ? reply.replyBuffer() : nullptr, ivLen);
}

VeskRet SerialFPModuleDevice::sendLinkKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* cipher,
                                          size_t length) {
  CmdSet_SModule reply;
  // The key frame carries no cipher parameters, since the key it delivers is not in use yet.
  return command(dev, ctx, nullptr, kCmdSetLinkKey, cipher, length, &reply, Exchange::ByProfile, m_profile.keyMs);
}

VeskRet SerialFPModuleDevice::importCommCryptKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* data,
                                                 size_t length) {
  // Import has its own bit, apart from the link bit: the full match-on-host set is 0x5B, which
  // starts the link but leaves this call to the DevAPI default.
  if (!has(SERIALMODULE_OP_IMPORT)) return DevAPI::importCommCryptKey(dev, ctx, data, length);
  const VeskRet ret = checkGuards();
  if (ret != VESK_RET_OK) return ret;
  CmdSet_SModule reply;
  return command(dev, ctx, nullptr, kCmdImportLinkKey, data, length, &reply, Exchange::ByProfile, m_profile.keyMs);
}

VeskRet SerialFPModuleDevice::writeSN(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* serial,
                                      size_t length) {
  // The full MOH80 set is 0x3B, without the line bit 0x40, so on that module this and
  // switchSerialParameter keep the DevAPI default.
  if (!has(SERIALMODULE_OP_LINE)) return DevAPI::writeSN(dev, ctx, serial, length);
  const VeskRet ret = checkGuards();
  if (ret != VESK_RET_OK) return ret;
  if (serial == nullptr || length == 0) return VESK_RET_ARGUMENTBAD;
  CmdSet_SModule reply;
  return command(dev, ctx, nullptr, kCmdWriteSN, serial, length, &reply, Exchange::ByProfile, 0);
}

VeskRet SerialFPModuleDevice::switchSerialParameter(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t baudRate,
                                                    uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4) {
  if (!has(SERIALMODULE_OP_LINE)) return DevAPI::switchSerialParameter(dev, ctx, baudRate, p1, p2, p3, p4);
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  uint8_t index = 0;
  // The bound is tested before the array is read. A rate of 38400 stops at index 2 and 115200 at
  // index 4; 14400 matches nothing, runs to 5 and is refused below.
  while (index < sizeof SERIALMODULE_BAUD_RATES / sizeof SERIALMODULE_BAUD_RATES[0] &&
         SERIALMODULE_BAUD_RATES[index] != baudRate) {
    ++index;
  }
  if (index == sizeof SERIALMODULE_BAUD_RATES / sizeof SERIALMODULE_BAUD_RATES[0]) return VESK_RET_ARGUMENTBAD;
  CmdSet_SModule reply;
  // The module gets the one-byte table index, not the rate, so the order of
  // SERIALMODULE_BAUD_RATES is part of the protocol. The parameters p1 to p4 are not sent.
  return command(dev, ctx, m_channel->activeCryptParam(), kCmdLineSpeed, &index, 1, &reply, Exchange::ByProfile, 0);
}

VeskRet SerialFPModuleDevice::clearUserCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  // Pointer and length are chosen by the same flag and must change together. The length comes from
  // the arrays, because sizeof on block would give the size of a pointer.
  const uint8_t* block = m_profile.ownEraseBlock ? vesk_module_constants::erase_block_moh80
                                                 : vesk_module_constants::erase_block;
  const size_t blockLen = m_profile.ownEraseBlock ? sizeof vesk_module_constants::erase_block_moh80
                                                  : sizeof vesk_module_constants::erase_block;
  CmdSet_SModule reply;
  return command(dev, ctx, m_channel->activeCryptParam(), kCmdErase, block, blockLen, &reply, Exchange::ByProfile,
                 0);
}

VeskRet SerialFPModuleDevice::fpModuleToLoader(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  const uint8_t* arg = vesk_module_constants::loader_argument;
  const size_t argLen = sizeof vesk_module_constants::loader_argument;
  // Only the MOH80 profile sets this. Its answer is read in a single exchange and its status
  // mapped, so a refusal reaches the caller.
  if (m_profile.loaderReply) {
    const VeskRet ret = checkGuards();
    if (ret != VESK_RET_OK) return ret;
    CmdSet_SModule reply;
    return command(dev, ctx, nullptr, kCmdToLoader, arg, argLen, &reply, Exchange::Single, 0);
  }
  // The module restarts into its loader at once and answers nothing.
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  CmdSet_SModule cmd;
  const VeskRet ret = cmd.compose(kCmdToLoader, arg, argLen);
  if (ret != VESK_RET_OK) return ret;
  ProtocalParam_SerialFPModule param;
  // Output only: OK means that the frame was sent, not that the module entered its loader. This
  // path passes the active cipher parameters, while the one with a reply passes none.
  return m_channel->sendOutput(dev, ctx, m_channel->activeCryptParam(), nullptr, &param, &cmd);
}
