// The HID report layer and per-device command lock shared by the HID
// channels. A message (the codec's wrapped command, or the reply) travels
// in fixed-size reports:
//   first:   tag | [channel byte] | length (2, big-endian) | part | zero fill
//   further: tag | sequence byte (0, 1, ...)              | part | zero fill
#pragma once

#include <cstdint>
#include <memory>

#include "COSAPI/DeviceIo/CommMutex.h"
#include "COSAPI/protocol/BaseAPIEx.h"
#include "COSAPI/protocol/SecureBytes.h"

// One exchange's report geometry; the channels fill it from their frame
// parameters.
struct HIDReportLayout {
  const uint8_t* sendTag = nullptr;
  uint64_t sendTagLen = 0;
  const uint8_t* recvTag = nullptr;
  uint64_t recvTagLen = 0;
  uint64_t channelPos = 0;  // where a received first report holds the channel byte
  bool hasChannelByte = false;
  uint8_t channelByte = 0;
  uint64_t timeoutMs = 0;
  uint64_t reportSize = 0;
  bool trailingReport = false;
  // The e-wallet's reading: no channel filter; a first report holding
  // `refusedChannelByte` at the channel position fails the read with
  // 0x8000000D (the device refused the channel).
  bool filterChannel = true;
  bool refuseChannel = false;
  uint8_t refusedChannelByte = 0;
};

// Unwanted reports (empty, or on another channel) skipped before a reply
// is given up as invalid.
constexpr int HID_MAX_SKIPPED_REPORTS = 64;
constexpr uint64_t HID_MAX_MESSAGE = 0xFFFF;
constexpr uint64_t HID_DEVICE_NAME_MAX = 512;

// "COSAPI_Lock_" plus the name's tail from its second '&' on, or plus the
// whole name (at most 512 bytes, up to a NUL) when it has fewer than two.
std::string HIDReport_LockName(const uint8_t* name, uint64_t len);

class BaseAPIEx_HIDReport : public BaseAPIEx {
 public:
  ~BaseAPIEx_HIDReport() override;

  VeskRet initCommunicateMutex(const uint8_t* name, uint64_t len) override;
  CommUtil_MutexHandle lockHandle() const { return m_lock; }

  // Writes a message as reports (more than 65535 bytes: 0x80000035).
  static VeskRet write_report(void* dev, const _cosDeviceContext* ctx, const HIDReportLayout& layout,
                              const uint8_t* msg, uint64_t len);
  // Reads one message into `buf` (capacity in `*len`, message length out).
  static VeskRet read_report(void* dev, const _cosDeviceContext* ctx, const HIDReportLayout& layout, uint8_t* buf,
                             uint64_t* len);

 protected:
  using BaseAPIEx::BaseAPIEx;

  // Runs one exchange under the device's named lock (when set up); failing
  // to take the lock fails the command.
  VeskRet lockedExchange(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt, ProtocalParam* param,
                         const CmdSet* cmd, CmdSet* reply);

  // Takes and releases the device lock around one exchange.
  virtual CommUtilRet lockDevice() { return CommUtil_Mutex_Lock(m_lock); }
  virtual void unlockDevice() { CommUtil_Mutex_Unlock(m_lock); }

  // Writes the message, then reads the reply, with `layout`.
  static VeskRet transferReports(void* dev, const _cosDeviceContext* ctx, const HIDReportLayout& layout,
                                 const uint8_t* out, uint64_t outLen, uint8_t* in, uint64_t* inLen);

 private:
  CommUtil_MutexHandle m_lock = nullptr;
};
