// The module commands and reply rules that the USB and serial module device
// objects share: reading the device information and wrapping a link key for
// the module. Each device object sends through its own exchange.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/fpmodule/DevAPI_FPModule.h"
#include "COSAPI/fpmodule/FPModuleExchange.h"

namespace fpmodule_info {

constexpr uint8_t kCmdDeviceInfo = 0xA1;
constexpr uint8_t kCmdCounts = 0xB7;
constexpr uint8_t kCmdCustomer = 0xA7;
constexpr uint8_t kCmdDescription = 0xA9;

constexpr uint64_t kDeviceInfoReplyMin = 38;
constexpr uint64_t kCustomerReplyMin = 64;
constexpr uint64_t kDescriptionMax = 127;  // and a NUL in the 128-byte field
constexpr uint64_t kIdBlockLen = 32;

constexpr uint32_t kFromA1 =
    COSAPI_DEVINFO_IDBLOCK | COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_CAPACITY | COSAPI_DEVINFO_MODULEINFO;
constexpr uint32_t kCounts = COSAPI_DEVINFO_COUNTS | COSAPI_DEVINFO_COUNTS2;

// How a device-information command is sent: the table queries (0xA1, 0xB7)
// may be repeated by a channel that repeats, the others go once.
enum class Step { kTable, kOnce };

}  // namespace fpmodule_info

// Fills the asked parts of `info`. `send(command, step, &reply)` runs one
// module command without data; every reply is read only as far as it was
// received.
template <typename Send>
VeskRet FPModule_ReadDeviceInfo(uint32_t mask, const FPModuleInfoForm& form, const COSFeature_FPModule& feature,
                                Send&& send, _COSAPI_DevInfo* info) {
  using namespace fpmodule_info;
  CmdSet_SModule reply;
  VeskRet ret = VESK_RET_OK;
  if (mask & kFromA1) {
    ret = send(kCmdDeviceInfo, Step::kTable, &reply);
    if (ret != VESK_RET_OK) return ret;
    if (FPModule_ReplyLength(reply) < kDeviceInfoReplyMin) return VESK_RET_RECEIVE_DATA_INVALID;
    const uint8_t* r = reply.replyBuffer();
    if (mask & COSAPI_DEVINFO_CAPACITY) info->templateCapacity = form.fromModule ? r[4] : FPMODULE_MOH_CAPACITY;
    if (mask & COSAPI_DEVINFO_MODULEINFO) info->moduleInfo = form.fromModule ? r[5] : 0;
    if (mask & COSAPI_DEVINFO_COSVERSION) {
      std::memcpy(info->cosVersion, r, sizeof info->cosVersion);
      info->cosVersion[0] = static_cast<uint8_t>(info->cosVersion[0] + 1);  // no carry into byte 1
    }
    if (mask & COSAPI_DEVINFO_IDBLOCK) std::memcpy(info->idBlock, r + 6, kIdBlockLen);
  }
  if (mask & kCounts) {
    if (form.fromModule) {
      ret = send(kCmdCounts, Step::kTable, &reply);
      if (ret != VESK_RET_OK) return ret;
      if (FPModule_ReplyLength(reply) == 0) return VESK_RET_RECEIVE_DATA_INVALID;
      info->count1 = info->count2 = reply.replyBuffer()[0];
    } else {
      info->count1 = form.count1;
      info->count2 = form.count2;
    }
  }
  if (mask & COSAPI_DEVINFO_CUSTOMER) {
    if (feature.m_supportCustomerQuery) {
      ret = send(kCmdCustomer, Step::kOnce, &reply);
      if (ret != VESK_RET_OK) return ret;
      if (FPModule_ReplyLength(reply) < kCustomerReplyMin) return VESK_RET_RECEIVE_DATA_INVALID;
      info->customer = (static_cast<uint32_t>(reply.replyBuffer()[0]) << 8) | reply.replyBuffer()[1];
    } else {
      info->customer = feature.m_customer;
    }
  }
  if (mask & COSAPI_DEVINFO_DESCRIPTION) {
    ret = send(kCmdDescription, Step::kOnce, &reply);
    if (ret != VESK_RET_OK) return ret;
    const uint64_t n = FPModule_ReplyLength(reply);
    if (n > kDescriptionMax) return VESK_RET_RECEIVE_DATA_INVALID;
    if (n != 0) std::memcpy(info->description, reply.replyBuffer(), static_cast<size_t>(n));
    info->description[n] = '\0';
  }
  return VESK_RET_OK;
}

// The SM2 ciphertext of a link key under the module's public key.
VeskRet FPModule_EncryptLinkKey(const uint8_t* key, size_t length, std::vector<uint8_t>* cipher);
