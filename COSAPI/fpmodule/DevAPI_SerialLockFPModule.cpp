/*
 * Runs the commands of a serial lock fingerprint module, and passes raw bytes to a plain serial
 * device. Erase, switch to loader and line speed all go through packetCommand, which builds a
 * packet, sends it, reads the answer and returns the module's verdict as a VeskRet. The
 * sendCommand and sendCommandEx methods instead hand the answer bytes back to the caller without
 * judging them. Both classes work on an m_channel that may be null, so the entry points test it
 * before the shared helpers use it.
 */
#include "COSAPI/fpmodule/DevAPI_SerialLockFPModule.h"

#include "COSAPI/protocol/CmdSet_UKey.h"

namespace {

constexpr uint8_t kCmdErase = 0x1A;
constexpr uint8_t kCmdToLoader = 0xFE;
constexpr uint8_t kCmdLineSpeed = 0x0E;
constexpr uint8_t kEraseContent[] = {0x01};
constexpr uint8_t kLoaderContent[] = {'K', 'D', 'R', 'B'};
// First content byte of the line speed command; the speed divisor follows it.
constexpr uint8_t kLineSpeedParameter = 0x04;
// packetCommand puts this into every packet, so callers never supply a module address.
constexpr uint8_t kBroadcastAddress[] = {0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

DevAPI_SerialLockFPModule::DevAPI_SerialLockFPModule(BaseAPIEx_SerialLockFPModule* channel) : m_channel(channel) {}

// An empty mask with OK says that no field can be asked for, in line with getDeviceInfo below,
// which refuses every request.
VeskRet DevAPI_SerialLockFPModule::getSupportedDevInfo(uint32_t* mask) {
  if (mask == nullptr) return VESK_RET_ARGUMENTBAD;
  *mask = 0;
  return VESK_RET_OK;
}

VeskRet DevAPI_SerialLockFPModule::getDeviceInfo(DeviceIo_Handle*, _cosDeviceContext*, uint32_t, _COSAPI_DevInfo*) {
  return VESK_RET_NOT_SUPPORTED;
}

// Uses m_channel without a test, so callers must have ruled out null. Only the verdict comes back;
// any data in the answer is dropped. A waitMs of 0 keeps the timeout that init_cosctx put into the
// copy.
VeskRet DevAPI_SerialLockFPModule::packetCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t command,
                                                 const uint8_t* content, size_t length, uint64_t waitMs) {
  // The longer wait is set on a local copy so that it holds for this command alone and does not
  // stay behind in the caller's context.
  _cosDeviceContext copy{};
  VeskRet ret = BaseAPIEx::init_cosctx(ctx, &copy);
  if (ret != VESK_RET_OK) return ret;
  if (waitMs != 0) {
    copy.timeoutFlag = 1;
    copy.timeoutMs = waitMs;
  }
  CmdSet_LockModule request, answer;
  ret = request.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, kBroadcastAddress, command, content, length);
  if (ret != VESK_RET_OK) return ret;
  ProtocalParam_SerialLockFPModule param;
  // Fetched once and used for both halves, so the answer is read with the same parameters the
  // request was sent with.
  const CmdCryptParam* crypt = m_channel->activeCryptParam();
  ret = m_channel->sendOutput(dev, &copy, crypt, nullptr, &param, &request);
  if (ret != VESK_RET_OK) return ret;
  ret = m_channel->sendInput(dev, &copy, crypt, nullptr, &param, &answer);
  if (ret != VESK_RET_OK) return ret;
  // In an answer the command field carries the module's result code, which is mapped here.
  return RecvParser_LockModule::receiveData2COSRet(answer.command);
}

VeskRet DevAPI_SerialLockFPModule::clearCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  return clearUserCOS(dev, ctx);
}

VeskRet DevAPI_SerialLockFPModule::clearUserCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  return packetCommand(dev, ctx, kCmdErase, kEraseContent, sizeof kEraseContent, 0);
}

// The two uintptr_t arguments are ignored. The confirmation is checked here and not in
// fpModuleToLoader, which sends the switch at once.
VeskRet DevAPI_SerialLockFPModule::toLoader(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uintptr_t, uintptr_t,
                                            int confirmation) {
  const VeskRet ret = checkConfirmation(confirmation);
  if (ret != VESK_RET_OK) return ret;
  return fpModuleToLoader(dev, ctx);
}

VeskRet DevAPI_SerialLockFPModule::fpModuleToLoader(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  // The only command with a wait of its own: LOCKMODULE_LOADER_WAIT_MS replaces the context's
  // timeout for this exchange.
  return packetCommand(dev, ctx, kCmdToLoader, kLoaderContent, sizeof kLoaderContent, LOCKMODULE_LOADER_WAIT_MS);
}

VeskRet DevAPI_SerialLockFPModule::switchSerialParameter(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                         uint32_t baudRate, uint8_t, uint8_t, uint8_t, uint8_t) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  // Only exact multiples of the unit: any other speed would be cut to the
  // divisor below it and leave host and module apart.
  if (baudRate < LOCKMODULE_BAUD_MIN || baudRate > LOCKMODULE_BAUD_MAX || baudRate % LOCKMODULE_BAUD_UNIT != 0) {
    return VESK_RET_ARGUMENTBAD;
  }
  // A speed of n units is sent as the single byte n. LOCKMODULE_BAUD_MAX must therefore stay
  // within 255 units, or the cast would drop the upper bits and name a different speed.
  const uint8_t content[] = {kLineSpeedParameter, static_cast<uint8_t>(baudRate / LOCKMODULE_BAUD_UNIT)};
  return packetCommand(dev, ctx, kCmdLineSpeed, content, sizeof content, 0);
}

VeskRet DevAPI_SerialLockFPModule::sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* command,
                                               size_t length, uint8_t* reply, size_t* replyLength) {
  return sendCommandEx(dev, ctx, COSAPI_CMDSET_MODULE_FRAME, command, length, reply, replyLength);
}

VeskRet DevAPI_SerialLockFPModule::sendCommandEx(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                 _COSAPI_CMDSET_TYPE kind, const uint8_t* command, size_t length,
                                                 uint8_t* reply, size_t* replyLength) {
  // A null `reply` is not refused here; it is passed on to CmdSet_PlaceOutput together with
  // replyLength.
  if (m_channel == nullptr || command == nullptr || replyLength == nullptr) return VESK_RET_BASEAPI_INVALID;
  CmdSet_LockModuleBin packet, packetAnswer;
  CmdSet_BinStream stream, streamAnswer;
  CmdSet* cmd = nullptr;
  CmdSet* answer = nullptr;
  // Stays in force for any kind that matches neither branch. The test after the branches then
  // returns before `cmd` and `answer`, still null, are used.
  VeskRet ret = VESK_RET_NOT_SUPPORTED;
  if (kind == COSAPI_CMDSET_MODULE_FRAME) {
    ret = packet.compose(command, length);
    cmd = &packet;
    answer = &packetAnswer;
  } else if (kind == COSAPI_CMDSET_STREAM) {
    ret = stream.compose(command, length);
    cmd = &stream;
    answer = &streamAnswer;
  }
  if (ret != VESK_RET_OK) return ret;
  ret = answer->resetInData();
  if (ret != VESK_RET_OK) return ret;
  ProtocalParam_SerialLockFPModule param;
  // In contrast to packetCommand, this uses the caller's own context and no crypt parameters, and
  // OK means only that the exchange worked. A refusal by the module has to be read from the
  // returned bytes.
  ret = m_channel->sendCommand(dev, ctx, nullptr, nullptr, &param, cmd, answer);
  if (ret != VESK_RET_OK) return ret;
  return CmdSet_PlaceOutput(answer->replyBuffer(), answer->replyLength(), reply, replyLength);
}

// ---- raw serial device -------------------------------------------------------

VeskRet DevAPI_SerialSimple::getSupportedDevInfo(uint32_t*) { return VESK_RET_NOT_SUPPORTED; }

VeskRet DevAPI_SerialSimple::getDeviceInfo(DeviceIo_Handle*, _cosDeviceContext*, uint32_t, _COSAPI_DevInfo*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet DevAPI_SerialSimple::initdevice(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t* name, size_t length) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  return m_channel->initCommunicateMutex(name, length);
}

// Shared by both send methods, which test m_channel and the pointers beforehand.
VeskRet DevAPI_SerialSimple::exchange(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* command,
                                      size_t length, uint8_t* reply, size_t* replyLength, uint64_t readAtMost) {
  CmdSet_BinStream cmd, answer;
  VeskRet ret = cmd.compose(command, length);
  if (ret != VESK_RET_OK) return ret;
  ret = answer.resetInData();
  if (ret != VESK_RET_OK) return ret;
  // Can only lower the length set by the reset, never raise it. If the reset left 1000, a
  // readAtMost of 16 makes it 16, while 2000 leaves it at 1000. It must follow resetInData and
  // precede the exchange to have an effect.
  if (readAtMost < answer.replyLength()) answer.setReplyLength(readAtMost);
  ProtocalParam_SerialSimple param;
  ret = m_channel->sendCommand(dev, ctx, nullptr, nullptr, &param, &cmd, &answer);
  if (ret != VESK_RET_OK) return ret;
  return CmdSet_PlaceOutput(answer.replyBuffer(), answer.replyLength(), reply, replyLength);
}

VeskRet DevAPI_SerialSimple::sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* command,
                                         size_t length, uint8_t* reply, size_t* replyLength) {
  if (m_channel == nullptr || command == nullptr || replyLength == nullptr) return VESK_RET_BASEAPI_INVALID;
  // The read limit is the full command buffer, not the caller's room, which first matters in
  // CmdSet_PlaceOutput.
  return exchange(dev, ctx, command, length, reply, replyLength, CMDSET_BUFFER_LEN);
}

VeskRet DevAPI_SerialSimple::sendCommandEx(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_CMDSET_TYPE kind,
                                           const uint8_t* command, size_t length, uint8_t* reply,
                                           size_t* replyLength) {
  if (m_channel == nullptr || command == nullptr || replyLength == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (kind != COSAPI_CMDSET_STREAM) return VESK_RET_NOT_SUPPORTED;
  // Here the value in *replyLength also limits the read, so it must be set on entry: with 16, at
  // most 16 bytes are asked for. This is the difference from sendCommand, which ignores it until
  // the answer is in.
  return exchange(dev, ctx, command, length, reply, replyLength, *replyLength);
}
