/*
 * Carries messages of up to 65535 bytes over fixed-size HID reports and runs an exchange under a
 * named lock. write_report cuts a message into a first report with the length and further reports
 * with a sequence byte; read_report joins the reply in the same way, and transferReports runs the
 * one after the other. These three are static and take no lock themselves. The lock comes from
 * initCommunicateMutex, which has to run first if lockedExchange is to hold the device; the handle
 * m_lock is the only state the object adds.
 */
#include "COSAPI/protocol/HIDReport.h"

#include <algorithm>
#include <cstring>

// The name need not end in a NUL, since strnlen stops at len or 512 bytes. The tail starts at the
// second '&' itself: "A&B&C" gives "COSAPI_Lock_&C", while "A&B" has one '&' and is used whole.
std::string HIDReport_LockName(const uint8_t* name, uint64_t len) {
  const char* text = reinterpret_cast<const char*>(name);
  const size_t n = strnlen(text, static_cast<size_t>(std::min<uint64_t>(len, HID_DEVICE_NAME_MAX)));
  const std::string whole(text, n);
  const size_t first = whole.find('&');
  const size_t second = first == std::string::npos ? std::string::npos : whole.find('&', first + 1);
  return "COSAPI_Lock_" + (second == std::string::npos ? whole : whole.substr(second));
}

BaseAPIEx_HIDReport::~BaseAPIEx_HIDReport() {
  if (m_lock != nullptr) CommUtil_Mutex_Destroy(m_lock);
}

// The new handle is obtained before the old one is dropped, so a failed set-up leaves the earlier
// lock in use.
VeskRet BaseAPIEx_HIDReport::initCommunicateMutex(const uint8_t* name, uint64_t len) {
  if (name == nullptr) return VESK_RET_ARGUMENTBAD;
  CommUtil_MutexHandle h = nullptr;
  const CommUtilRet ret = CommUtil_Mutex_Init(HIDReport_LockName(name, len).c_str(), &h);
  if (ret != COMMUTIL_RET_OK) return COSCommon_CommUtilRetConvert(ret);
  // A repeated set-up replaces the lock; drop our reference to the old one.
  if (m_lock != nullptr) CommUtil_Mutex_Destroy(m_lock);
  m_lock = h;
  return VESK_RET_OK;
}

VeskRet BaseAPIEx_HIDReport::lockedExchange(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                            ProtocalParam* param, const CmdSet* cmd, CmdSet* reply) {
  if (codec() == nullptr) return VESK_RET_ARGUMENTBAD;
  // Without a lock set up the exchange simply runs unlocked.
  if (m_lock == nullptr) return exchange(dev, ctx, crypt, param, cmd, reply);
  const CommUtilRet locked = lockDevice();
  if (locked != COMMUTIL_RET_OK) return COSCommon_CommUtilRetConvert(locked);
  // Declared after the lock is taken, so a failed lock is never released; the destructor unlocks
  // once exchange has returned, whatever its result.
  struct Release {
    BaseAPIEx_HIDReport* self;
    ~Release() { self->unlockDevice(); }
  } release{this};
  return exchange(dev, ctx, crypt, param, cmd, reply);
}

namespace {

// The 3 stands for a channel byte and two length bytes, counted even when the layout has no
// channel byte. The unsigned subtractions r - t - 3 and r - t - 1 below rely on this check: they
// cannot wrap, and both leave at least one byte, so the loops advance.
bool LayoutUsable(const HIDReportLayout& l) {
  // The first report's header must leave room for message bytes.
  return l.sendTag != nullptr && l.sendTagLen != 0 && l.recvTag != nullptr && l.recvTagLen != 0 &&
         l.reportSize > l.sendTagLen + 3 && l.reportSize > l.recvTagLen + 3;
}

VeskRet ReportContext(const _cosDeviceContext* ctx, const HIDReportLayout& layout, int32_t mode,
                      _deviceContext* devCtx) {
  const VeskRet ret = BaseAPIEx::init_devctx(ctx, devCtx);
  if (ret != VESK_RET_OK) return ret;
  devCtx->transferMode = mode;
  devCtx->timeoutFlag = 1;
  devCtx->timeoutMs = layout.timeoutMs;
  return VESK_RET_OK;
}

// Passes the buffer size in and gets the received count back. Refusing a count above the size lets
// callers treat any index below *got as inside the buffer.
VeskRet ReadOne(void* dev, _deviceContext* devCtx, SecureBytes* report, uint64_t* got) {
  *got = report->size();
  const DevRet r = DeviceIo_SendCmd_Ex(static_cast<DeviceIo_Handle*>(dev), devCtx, nullptr, 0, report->data(), got);
  if (r != DEV_RET_OK) return COSCommon_DeviceIoRetConvert(r);
  if (*got > report->size()) return VESK_RET_RECEIVE_DATA_INVALID;
  return VESK_RET_OK;
}

// The length is compared first because the buffer is reused between reads, and bytes past got may
// belong to an earlier report.
bool HasTag(const SecureBytes& report, uint64_t got, const HIDReportLayout& l) {
  return got >= l.recvTagLen && std::memcmp(report.data(), l.recvTag, l.recvTagLen) == 0;
}

}  // namespace

// With 64-byte reports and a 4-byte tag the first report carries 57 bytes and further ones 59, so
// 200 bytes go out as 57, 59, 59 and 25. An empty message still sends one report with length 0. A
// failed send returns at once, with the earlier reports already written.
VeskRet BaseAPIEx_HIDReport::write_report(void* dev, const _cosDeviceContext* ctx, const HIDReportLayout& layout,
                                          const uint8_t* msg, uint64_t len) {
  if (!LayoutUsable(layout) || (msg == nullptr && len != 0)) return VESK_RET_ARGUMENTBAD;
  if (len > HID_MAX_MESSAGE) return VESK_RET_DATA_LEN_ERROR;
  _deviceContext devCtx;
  VeskRet ret = ReportContext(ctx, layout, DEVIO_MODE_WRITE_ONLY, &devCtx);
  if (ret != VESK_RET_OK) return ret;

  const uint64_t r = layout.reportSize, t = layout.sendTagLen;
  SecureBytes report(r);
  auto send = [&]() {
    return COSCommon_DeviceIoRetConvert(
        DeviceIo_SendCmd_Ex(static_cast<DeviceIo_Handle*>(dev), &devCtx, report.data(), r, nullptr, nullptr));
  };

  std::fill(report.begin(), report.end(), 0);
  std::memcpy(report.data(), layout.sendTag, t);
  uint64_t pos = t;
  if (layout.hasChannelByte) report[pos++] = layout.channelByte;
  report[pos++] = static_cast<uint8_t>(len >> 8);
  report[pos++] = static_cast<uint8_t>(len);
  // Written first reports carry R - t - 3 bytes with or without the
  // channel byte.
  uint64_t take = std::min(len, r - t - 3);
  if (take) std::memcpy(report.data() + pos, msg, take);
  devCtx.requestKind = 5;
  ret = send();
  // Reset before the result is looked at, so further reports go out with kind 0.
  devCtx.requestKind = 0;
  if (ret != VESK_RET_OK) return ret;

  uint64_t done = take;
  uint8_t seq = 0;
  while (done < len) {
    // Clears the previous part, which would otherwise show behind a shorter last one.
    std::fill(report.begin(), report.end(), 0);
    std::memcpy(report.data(), layout.sendTag, t);
    // The sequence byte wraps from 255 to 0 on messages needing more than 256 further reports.
    report[t] = seq++;
    take = std::min(len - done, r - t - 1);
    std::memcpy(report.data() + t + 1, msg + done, take);
    ret = send();
    if (ret != VESK_RET_OK) return ret;
    done += take;
  }
  return VESK_RET_OK;
}

// *len is set on success alone; after a failure buf may already hold part of the message.
VeskRet BaseAPIEx_HIDReport::read_report(void* dev, const _cosDeviceContext* ctx, const HIDReportLayout& layout,
                                         uint8_t* buf, uint64_t* len) {
  if (!LayoutUsable(layout) || len == nullptr || (buf == nullptr && *len != 0)) return VESK_RET_ARGUMENTBAD;
  _deviceContext devCtx;
  VeskRet ret = ReportContext(ctx, layout, DEVIO_MODE_READ_ONLY, &devCtx);
  if (ret != VESK_RET_OK) return ret;

  const uint64_t r = layout.reportSize, t = layout.recvTagLen, c = layout.hasChannelByte ? 1 : 0;
  SecureBytes report(r);
  uint64_t got = 0;

  // First report: skip empty ones and, with a channel byte, other channels.
  for (int skipped = 0;; ++skipped) {
    // Allows 65 reads, skipped 0 to 64, before giving up.
    if (skipped > HID_MAX_SKIPPED_REPORTS) return VESK_RET_RECEIVE_DATA_INVALID;
    ret = ReadOne(dev, &devCtx, &report, &got);
    if (ret != VESK_RET_OK) return ret;
    if (got == 0) continue;
    // Tested before the channel filter, which could otherwise skip the refusing report as another
    // channel's.
    if (layout.refuseChannel && got > layout.channelPos && report[layout.channelPos] == layout.refusedChannelByte) {
      return VESK_RET_COMMAND_INVALID;
    }
    if (layout.hasChannelByte && layout.filterChannel &&
        (got <= layout.channelPos || report[layout.channelPos] != layout.channelByte)) {
      continue;
    }
    break;
  }
  // The tag is checked after the filter, so a foreign channel's report is skipped rather than
  // failing the read.
  if (!HasTag(report, got, layout)) return VESK_RET_NOT_SUPPORTED;
  const uint64_t head = t + c + 2;
  if (got < head) return VESK_RET_RECEIVE_DATA_INVALID;
  // High byte first: 0x01 0x2C is 300. The total is held against the caller's capacity before
  // anything is copied, so a null buf with capacity 0 is never written.
  const uint64_t total = (static_cast<uint64_t>(report[t + c]) << 8) | report[t + c + 1];
  if (total > *len) return VESK_RET_BUFFER_TOO_SMALL;
  uint64_t take = std::min(total, r - head);
  // Just the bytes needed must have arrived; missing zero fill is accepted.
  if (got < head + take) return VESK_RET_RECEIVE_DATA_INVALID;
  if (take) std::memcpy(buf, report.data() + head, take);
  uint64_t done = take;

  while (done < total) {
    for (int skipped = 0;; ++skipped) {
      if (skipped > HID_MAX_SKIPPED_REPORTS) return VESK_RET_RECEIVE_DATA_INVALID;
      ret = ReadOne(dev, &devCtx, &report, &got);
      if (ret != VESK_RET_OK) return ret;
      if (got != 0) break;
    }
    if (!HasTag(report, got, layout)) return VESK_RET_NOT_SUPPORTED;
    take = std::min(total - done, r - t - 1);
    if (got < t + 1 + take) return VESK_RET_RECEIVE_DATA_INVALID;
    std::memcpy(buf + done, report.data() + t + 1, take);
    done += take;
  }

  // The extra report is read and dropped, even when empty. If this read fails the whole message
  // fails, although buf is complete.
  if (layout.trailingReport) {
    ret = ReadOne(dev, &devCtx, &report, &got);
    if (ret != VESK_RET_OK) return ret;
  }
  *len = total;
  return VESK_RET_OK;
}

VeskRet BaseAPIEx_HIDReport::transferReports(void* dev, const _cosDeviceContext* ctx, const HIDReportLayout& layout,
                                             const uint8_t* out, uint64_t outLen, uint8_t* in, uint64_t* inLen) {
  const VeskRet ret = write_report(dev, ctx, layout, out, outLen);
  if (ret != VESK_RET_OK) return ret;
  return read_report(dev, ctx, layout, in, inLen);
}
