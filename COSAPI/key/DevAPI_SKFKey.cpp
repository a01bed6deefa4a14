/*
 * Answers device-information requests for the SKF keys from one record read off the key, and fills
 * the remaining fields with constants. The shared code reaches the key only through the virtual
 * link() and channel(), so the same path serves both HID and WBF transports. All checks and the
 * exchange come before the first write, so a failed call leaves the caller's record as it was.
 */
#include "COSAPI/key/DevAPI_SKFKey.h"

#include <cstring>

#include "COSAPI/key/SKFRecords.h"

namespace {

// What the SKF keys report in the fixed-value fields.
constexpr uint32_t kCapacity = 10;
constexpr uint32_t kModuleInfo = 0;
constexpr uint32_t kCount1 = 10;
constexpr uint32_t kCount2 = 8;

}  // namespace

DevAPI_SKFCommon::DevAPI_SKFCommon() : m_parser(new RecvParser_SKF) {}
DevAPI_SKFCommon::~DevAPI_SKFCommon() = default;

VeskRet DevAPI_SKFCommon::getSupportedDevInfo(uint32_t* mask) {
  if (mask == nullptr) return VESK_RET_ARGUMENTBAD;
  *mask = SKF_DEVINFO_MASK;
  return VESK_RET_OK;
}

VeskRet DevAPI_SKFCommon::getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask,
                                        _COSAPI_DevInfo* info) {
  if (!link().present()) return VESK_RET_BASEAPI_INVALID;
  if (!m_parser) return VESK_RET_PARSER_INVALID;
  if (info == nullptr) return VESK_RET_ARGUMENTBAD;
  VeskRet ret = checkInfoMask(mask);
  if (ret != VESK_RET_OK) return ret;

  CmdSet_UKeyEx request;
  ret = SKF_ComposeRequest(skf::kGetDevInfo, 0, 0, nullptr, 0, 0, &request);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_UKeyEx reply;
  ret = link().exchange(dev, ctx, skf::kGetDevInfo, request, &reply);
  if (ret != VESK_RET_OK) return ret;
  // Filled straight from the reply bytes, so the layout of this struct must match what the key
  // sends.
  _COSAPI_SKF_DevInfo record;
  if (!SKF_ReplyData(reply).bytes(reinterpret_cast<uint8_t*>(&record), sizeof record)) {
    return VESK_RET_RECEIVE_DATA_INVALID;
  }

  if (mask & COSAPI_DEVINFO_COSVERSION) {
    // Two firmware bytes are widened to the four-byte field: 2 and 5 become 02 05 00 00.
    const uint8_t version[4] = {record.firmwareVersion[0], record.firmwareVersion[1], 0, 0};
    std::memcpy(info->cosVersion, version, sizeof version);
  }
  if (mask & COSAPI_DEVINFO_IDBLOCK) {
    // The copy below takes its size from the destination, so the build stops if the two fields
    // ever differ in size.
    static_assert(sizeof info->idBlock == sizeof record.serialNumber, "serial number field");
    std::memcpy(info->idBlock, record.serialNumber, sizeof info->idBlock);
  }
  if (mask & COSAPI_DEVINFO_CAPACITY) info->templateCapacity = kCapacity;
  if (mask & COSAPI_DEVINFO_MODULEINFO) info->moduleInfo = kModuleInfo;
  // Either bit fills both counts, so a caller who asks for one also gets the other written.
  if (mask & (COSAPI_DEVINFO_COUNTS | COSAPI_DEVINFO_COUNTS2)) {
    info->count1 = kCount1;
    info->count2 = kCount2;
  }
  return VESK_RET_OK;
}

VeskRet DevAPI_SKFCommon::initdevice(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t* name, size_t length) {
  if (channel() == nullptr) return VESK_RET_BASEAPI_INVALID;
  return channel()->initCommunicateMutex(name, length);
}

VeskRet DevAPI_SKFCommon::sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* command,
                                      size_t length, uint8_t* reply, size_t* replyLength) {
  // This pass-through answers a missing argument as a missing channel.
  if (!link().present() || replyLength == nullptr || command == nullptr) return VESK_RET_BASEAPI_INVALID;
  // The reply pointer is not tested here; it goes to the link as the caller gave it.
  return link().raw(dev, ctx, command, length, reply, replyLength);
}
