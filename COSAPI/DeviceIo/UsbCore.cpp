// Shared core of the HID and vendor-class USB transports.
#include "COSAPI/DeviceIo/UsbCore.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <string.h>

const UsbTransportKind g_UsbKindHid = {"Hid_Lock_", 3, true, 128, true, true};
const UsbTransportKind g_UsbKindVendor = {"USBWBF_Lock_", 0xFF, false, 100, false, false};

namespace {

// What TransferWaiting answers when the caller's cancel ended the wait; no
// libusb code has this value.
constexpr int kCancelledTransfer = -1000;

constexpr size_t kNameLen = 12;  // "%04x:%04x:%02x"

// A context and its device list for one enumeration or connect.
struct UsbScan {
  libusb_context* ctx = nullptr;
  libusb_device** list = nullptr;
  ssize_t count = 0;
  UsbScan() = default;
  UsbScan(const UsbScan&) = delete;
  UsbScan& operator=(const UsbScan&) = delete;
  ~UsbScan() {
    if (list != nullptr) libusb_free_device_list(list, 1);
    if (ctx != nullptr) libusb_exit(ctx);
  }
  DevRet Open() {
    int r = libusb_init(&ctx);
    if (r < 0) {
      ctx = nullptr;
      return UsbCore_MapResult(r);
    }
    count = libusb_get_device_list(ctx, &list);
    if (count < 0) {
      list = nullptr;
      return DEV_RET_ENUM_FAIL;
    }
    return DEV_RET_OK;
  }
};

struct ConfigGuard {
  libusb_config_descriptor* cfg = nullptr;
  ~ConfigGuard() {
    if (cfg != nullptr) libusb_free_config_descriptor(cfg);
  }
};

void BuildName(libusb_device* dev, uint8_t interfaceNumber, char* out) {
  std::snprintf(out, kNameLen + 1, "%04x:%04x:%02x", libusb_get_bus_number(dev), libusb_get_device_address(dev),
                interfaceNumber);
}

bool IdListed(const libusb_device_descriptor& d, const UsbId* ids, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (ids[i].vendorId == d.idVendor && ids[i].productId == d.idProduct) return true;
  }
  return false;
}

// The first setting of the transport's class, in interface then setting order.
const libusb_interface_descriptor* FirstSettingOfClass(const libusb_config_descriptor* cfg, uint8_t cls) {
  for (int i = 0; i < cfg->bNumInterfaces; ++i) {
    const libusb_interface& in = cfg->interface[i];
    for (int a = 0; a < in.num_altsetting; ++a) {
      if (in.altsetting[a].bInterfaceClass == cls) return &in.altsetting[a];
    }
  }
  return nullptr;
}

bool EndpointOfKind(const libusb_endpoint_descriptor& ep, bool interrupt) {
  bool isInterrupt = (ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_INTERRUPT;
  return isInterrupt == interrupt;
}

struct MatchInfo {
  uint16_t vendorId, productId;
  uint8_t interfaceNumber, endpointIn, endpointOut;
};

// Whether `dev` is the device named `name` and carries `id`.
bool DeviceMatches(const UsbTransportKind& kind, UsbId id, const char* name, libusb_device* dev, MatchInfo* info) {
  libusb_device_descriptor d{};
  if (libusb_get_device_descriptor(dev, &d) < 0) return false;
  if (d.idVendor != id.vendorId || d.idProduct != id.productId) return false;
  ConfigGuard cg;
  if (libusb_get_config_descriptor(dev, 0, &cg.cfg) < 0 || cg.cfg->bNumInterfaces == 0) return false;
  for (int i = 0; i < cg.cfg->bNumInterfaces; ++i) {
    const libusb_interface& in = cg.cfg->interface[i];
    for (int a = 0; a < in.num_altsetting; ++a) {
      const libusb_interface_descriptor& set = in.altsetting[a];
      if (set.bInterfaceClass != kind.interfaceClass) continue;
      char candidate[kNameLen + 1];
      BuildName(dev, set.bInterfaceNumber, candidate);
      if (std::strcmp(candidate, name) != 0) continue;
      int epIn = -1, epOut = -1;
      for (int e = 0; e < set.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ep = set.endpoint[e];
        if (!EndpointOfKind(ep, kind.interruptEndpoints)) continue;
        bool isIn = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
        if (isIn && epIn < 0) epIn = ep.bEndpointAddress;
        if (!isIn && epOut < 0) epOut = ep.bEndpointAddress;
      }
      if (epIn < 0 || epOut < 0) return false;
      *info = {d.idVendor, d.idProduct, set.bInterfaceNumber, static_cast<uint8_t>(epIn),
               static_cast<uint8_t>(epOut)};
      return true;
    }
  }
  return false;
}

void FreeConnection(UsbConnection* c) {
  if (c == nullptr) return;
  std::free(c->recvBuffer);
  if (c->lock != nullptr) CommUtil_Mutex_Destroy(c->lock);
  std::free(c);
}

// Claims the interface, detaching a kernel driver that holds it. The
// caller does not look at the result: the next transfer tells.
void Claim(UsbConnection* c) {
  // A driver detached by an earlier claim stays recorded, so that
  // disconnect hands it back even after further claims.
  int r = libusb_claim_interface(c->handle, c->interfaceNumber);
  if (r != LIBUSB_ERROR_BUSY) return;
  if (libusb_detach_kernel_driver(c->handle, c->interfaceNumber) == 0) c->detachedInterface = c->interfaceNumber;
  libusb_claim_interface(c->handle, c->interfaceNumber);
}

// How long a transfer may wait, and the caller's cancel. With a cancel
// the wait runs in slices of DEVIO_CANCEL_SLICE_MS with a look at it
// between them, so a device that takes its time is waited for as long as
// the time-out allows, and a cancel still ends the wait at once.
struct Wait {
  unsigned int timeoutMs;
  const _deviceContext* ctx;

  bool Sliced() const { return ctx != nullptr && ctx->cancelled != nullptr; }
  bool Cancelled() const { return Sliced() && ctx->cancelled(ctx->cancelUser) != 0; }
};

// One transfer of up to `length` bytes that waits at most wait.timeoutMs.
// A slice that ends by its time-out after moving part of the data goes on
// from there, so nothing sent or received is lost between slices. *done:
// the bytes moved, also on failure.
int TransferWaiting(libusb_device_handle* h, unsigned char endpoint, uint8_t* data, int length, int* done,
                    const Wait& wait) {
  *done = 0;
  if (!wait.Sliced()) return libusb_bulk_transfer(h, endpoint, data, length, done, wait.timeoutMs);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait.timeoutMs);
  // The first slice goes whatever the cancel says: a device that answers
  // at once is read, and its exchange stays whole.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const unsigned int slice = static_cast<unsigned int>(std::clamp<long long>(left, 1, DEVIO_CANCEL_SLICE_MS));
    int moved = 0;
    const int r = libusb_bulk_transfer(h, endpoint, data + *done, length - *done, &moved, slice);
    *done += std::max(moved, 0);
    if (r != LIBUSB_ERROR_TIMEOUT) return r;
    if (*done >= length && length > 0) return LIBUSB_SUCCESS;
    if (wait.Cancelled()) return kCancelledTransfer;
    if (Clock::now() >= deadline) return LIBUSB_ERROR_TIMEOUT;
  }
}

DevRet MapTransfer(int r) { return r == kCancelledTransfer ? DEV_RET_CANCELLED : UsbCore_MapResult(r); }

DevRet WriteAll(UsbConnection* c, const uint8_t* out, uint64_t len, const Wait& wait) {
  uint64_t sent = 0;
  do {
    int chunk = static_cast<int>(std::min<uint64_t>(len - sent, INT_MAX));
    int done = 0;
    int r = TransferWaiting(c->handle, c->endpointOut, const_cast<uint8_t*>(out + sent), chunk, &done, wait);
    if (r < 0) return MapTransfer(r);
    // A transfer that moves nothing would repeat for ever.
    if (chunk > 0 && done <= 0) return DEV_RET_COMMUNICATE_FAIL;
    sent += static_cast<uint64_t>(std::max(done, 0));
  } while (sent < len);
  return DEV_RET_OK;
}

DevRet Write(UsbConnection* c, const uint8_t* out, uint64_t len, const Wait& wait) {
  DevRet r = WriteAll(c, out, len, wait);
  if (r == DEV_RET_COMMUNICATE_FAIL) {
    Claim(c);
    r = WriteAll(c, out, len, wait);
  }
  return r;
}

// Replies of key operations on a plain link carry keys in clear: what a
// reception wrote into the staging buffer is wiped as soon as it has been
// copied out (or refused), only that extent. explicit_bzero is never elided.
void WipeReceived(UsbConnection* c) {
  if (c->recvLength > 0) explicit_bzero(c->recvBuffer, c->recvLength);
  c->recvLength = 0;
}

DevRet Read(const UsbTransportKind& kind, UsbConnection* c, uint64_t callerLen, const Wait& wait) {
  // Never more than the receive buffer holds.
  uint64_t ask = kind.readAsksCallerLength ? std::min(callerLen, USB_RECV_BUFFER_LEN) : USB_RECV_BUFFER_LEN;
  int got = 0;
  int r = TransferWaiting(c->handle, c->endpointIn, c->recvBuffer, static_cast<int>(ask), &got, wait);
  // libusb reports what a failed transfer wrote as well.
  c->recvLength = std::min(static_cast<uint64_t>(std::max(got, 0)), ask);
  if (r < 0) {
    WipeReceived(c);
    return MapTransfer(r);
  }
  return DEV_RET_OK;
}

DevRet Deliver(UsbConnection* c, uint8_t* in, uint64_t* inLen) {
  bool proceed = false;
  DevRet ret = DevIo_CheckCapacity(in, inLen, c->recvLength, &proceed);
  if (!proceed) {
    if (in == nullptr) ret = DEV_RET_ARGUMENTBAD;
  } else {
    if (c->recvLength > 0) std::memcpy(in, c->recvBuffer, c->recvLength);
    *inLen = c->recvLength;
    ret = DEV_RET_OK;
  }
  WipeReceived(c);
  return ret;
}

}  // namespace

DevRet UsbCore_MapResult(int r) {
  switch (r) {
    case LIBUSB_SUCCESS: return DEV_RET_OK;
    case LIBUSB_ERROR_IO: return DEV_RET_COMMUNICATE_FAIL;
    case LIBUSB_ERROR_INVALID_PARAM: return DEV_RET_ARGUMENTBAD;
    case LIBUSB_ERROR_ACCESS: return DEV_RET_PERMISSION_INVALID;
    case LIBUSB_ERROR_NOT_FOUND: return DEV_RET_COMMUNICATE_FAIL;
    case LIBUSB_ERROR_BUSY: return DEV_RET_DEV_BUSY;
    case LIBUSB_ERROR_TIMEOUT: return DEV_RET_TIMEOUT;
    case LIBUSB_ERROR_INTERRUPTED: return DEV_RET_COMMUNICATE_FAIL;
    case LIBUSB_ERROR_NO_MEM: return DEV_RET_HOST_MEMORY;
    case LIBUSB_ERROR_NOT_SUPPORTED: return DEV_RET_CALL_NOT_SUPPORTED;
    default: return DEV_RET_UNKOWN;  // no device, overflow, pipe, other
  }
}

unsigned int UsbCore_TimeoutMs(const _deviceContext* ctx) {
  if (ctx == nullptr || ctx->timeoutFlag == 0 || ctx->timeoutMs == 0) return USB_NO_LIMIT_TIMEOUT_MS;
  return static_cast<unsigned int>(std::min<uint64_t>(ctx->timeoutMs, UINT_MAX));
}

DevRet UsbCore_EnumDevice(const UsbTransportKind& kind, const UsbId* ids, size_t idCount, char* names,
                          uint64_t* namesLen, uint64_t* count) {
  if (ids == nullptr || namesLen == nullptr || count == nullptr) return DEV_RET_ARGUMENTBAD;
  std::unique_ptr<char[]> list(new (std::nothrow) char[USB_ENUM_LIST_LEN]);
  if (!list) return DEV_RET_HOST_MEMORY;
  uint64_t used = 0;
  uint64_t found = 0;
  {
    UsbScan scan;
    DevRet ret = scan.Open();
    if (ret != DEV_RET_OK) return ret;
    for (ssize_t i = 0; i < scan.count; ++i) {
      libusb_device* dev = scan.list[i];
      libusb_device_descriptor d{};
      int r = libusb_get_device_descriptor(dev, &d);
      if (r < 0) return UsbCore_MapResult(r);
      if (!IdListed(d, ids, idCount)) continue;
      ConfigGuard cg;
      r = libusb_get_config_descriptor(dev, 0, &cg.cfg);
      if (r < 0) return UsbCore_MapResult(r);
      const libusb_interface_descriptor* set = FirstSettingOfClass(cg.cfg, kind.interfaceClass);
      if (set == nullptr) continue;
      if (used + kNameLen + 1 > USB_ENUM_LIST_LEN) return DEV_RET_BUFFER_TOO_SMALL;
      BuildName(dev, set->bInterfaceNumber, list.get() + used);
      used += kNameLen + 1;
      ++found;
    }
  }
  if (found > 0 && used <= USB_ENUM_LIST_LEN - 2) list[used++] = '\0';
  *count = found;  // reported in every case, with the needed length
  bool proceed = false;
  const DevRet fits = DevIo_CheckCapacity(names, namesLen, used, &proceed);
  if (!proceed) return fits;
  if (used > 0) std::memcpy(names, list.get(), used);
  *namesLen = used;
  *count = found;
  return DEV_RET_OK;
}

DevRet UsbCore_Connect(const UsbTransportKind& kind, UsbId id, const char* name, void** connection) {
  if (connection != nullptr) *connection = nullptr;
  if (name == nullptr || name[0] == '\0' || connection == nullptr) return DEV_RET_ARGUMENTBAD;
  UsbScan scan;
  DevRet ret = scan.Open();
  if (ret != DEV_RET_OK) return ret;
  libusb_device_handle* handle = nullptr;
  MatchInfo info{};
  for (ssize_t i = 0; i < scan.count && handle == nullptr; ++i) {
    if (!DeviceMatches(kind, id, name, scan.list[i], &info)) continue;
    int r = libusb_open(scan.list[i], &handle);
    if (r == LIBUSB_ERROR_NOT_SUPPORTED) {
      handle = nullptr;
      continue;
    }
    if (r < 0) return UsbCore_MapResult(r);
  }
  if (handle == nullptr) return DEV_RET_UNKOWN;

  auto* c = static_cast<UsbConnection*>(std::calloc(1, sizeof(UsbConnection)));
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(USB_RECV_BUFFER_LEN));
  if (c == nullptr || buffer == nullptr) {
    std::free(c);
    std::free(buffer);
    libusb_close(handle);
    return DEV_RET_HOST_MEMORY;
  }
  c->context = scan.ctx;
  c->handle = handle;
  std::snprintf(c->name, sizeof c->name, "%s", name);
  c->vendorId = info.vendorId;
  c->productId = info.productId;
  c->interfaceNumber = info.interfaceNumber;
  c->detachedInterface = USB_NO_INTERFACE;
  c->endpointIn = info.endpointIn;
  c->endpointOut = info.endpointOut;
  c->recvBuffer = buffer;

  CommMutex::sleep(kind.openPauseMs);

  char lockName[sizeof c->name + 32];
  std::snprintf(lockName, sizeof lockName, "%s%s", kind.lockPrefix, c->name);
  DevRet lockRet = DEVComm_CommUtilRetConvert(CommUtil_Mutex_Init(lockName, &c->lock));
  if (lockRet != DEV_RET_OK) {
    c->lock = nullptr;
    libusb_close(handle);
    FreeConnection(c);  // the scan still owns the context and ends it
    return lockRet;
  }
  scan.ctx = nullptr;  // the connection owns it now
  *connection = c;
  return DEV_RET_OK;
}

DevRet UsbCore_DisConnect(void* connection) {
  auto* c = static_cast<UsbConnection*>(connection);
  if (c == nullptr) return DEV_RET_ARGUMENTBAD;
  if (c->handle != nullptr) {
    if (libusb_release_interface(c->handle, c->interfaceNumber) == 0 && c->detachedInterface != USB_NO_INTERFACE) {
      libusb_attach_kernel_driver(c->handle, c->detachedInterface);
      c->detachedInterface = USB_NO_INTERFACE;
    }
    libusb_close(c->handle);
    c->handle = nullptr;
  }
  if (c->context != nullptr) libusb_exit(c->context);
  FreeConnection(c);
  return DEV_RET_OK;
}

DevRet UsbCore_SendCmd(const UsbTransportKind& kind, void* connection, _deviceContext* ctx, const uint8_t* out,
                       uint64_t outLen, uint8_t* in, uint64_t* inLen) {
  auto* c = static_cast<UsbConnection*>(connection);
  if (c == nullptr) return DEV_RET_ARGUMENTBAD;
  CommMutexGuard guard(c->lock);
  if (guard.result() != COMMUTIL_RET_OK) return DEVComm_CommUtilRetConvert(guard.result());
  const Wait timeout{UsbCore_TimeoutMs(ctx), ctx};
  const int32_t mode = ctx != nullptr ? ctx->transferMode : 0;

  if (mode == DEVIO_MODE_WRITE_ONLY) {
    if (out == nullptr) return DEV_RET_ARGUMENTBAD;
    return Write(c, out, outLen, timeout);
  }
  if (mode == DEVIO_MODE_READ_ONLY) {
    if (in == nullptr || inLen == nullptr) return DEV_RET_ARGUMENTBAD;
    DevRet r = Read(kind, c, *inLen, timeout);
    if (r == DEV_RET_COMMUNICATE_FAIL && kind.readRetryInReadOnly) {
      Claim(c);
      r = Read(kind, c, *inLen, timeout);
    }
    return r != DEV_RET_OK ? r : Deliver(c, in, inLen);
  }
  if (in == nullptr || inLen == nullptr || out == nullptr) return DEV_RET_ARGUMENTBAD;
  DevRet r = Write(c, out, outLen, timeout);
  if (r == DEV_RET_OK) r = Read(kind, c, *inLen, timeout);
  return r != DEV_RET_OK ? r : Deliver(c, in, inLen);
}
