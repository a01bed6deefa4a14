// Shared core of the two USB transports (HID and vendor class). They differ
// only in the points of UsbTransportKind; everything else lives here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/DeviceIo/CommMutex.h"
#include "COSAPI/DeviceIo/DeviceIo.h"

struct libusb_context;
struct libusb_device_handle;

constexpr uint16_t USB_VENDOR_VESK = 0x4B7D;
constexpr uint64_t USB_RECV_BUFFER_LEN = 102400;
constexpr uint64_t USB_ENUM_LIST_LEN = 131072;
constexpr uint8_t USB_NO_INTERFACE = 0xFF;
// What a transfer waits when the caller sets no time-out (or 0). libusb
// would wait for ever; a device that never answers must not hang its
// caller, so "no limit" is this long. Well above every explicit time-out
// the device families use (at most 60 s for an image).
constexpr unsigned int USB_NO_LIMIT_TIMEOUT_MS = 120000;

// The points where the HID and vendor-class transports differ.
struct UsbTransportKind {
  const char* lockPrefix;       // "Hid_Lock_" / "USBWBF_Lock_"
  uint8_t interfaceClass;       // 3 / 0xFF
  bool interruptEndpoints;      // endpoints taken: interrupt / not interrupt
  uint32_t openPauseMs;         // 128 / 100
  bool readAsksCallerLength;    // a read asks for the caller's length / the buffer's
  bool readRetryInReadOnly;     // claim and read again after an I/O error in read-only mode
};

extern const UsbTransportKind g_UsbKindHid;
extern const UsbTransportKind g_UsbKindVendor;

struct UsbId {
  uint16_t vendorId;
  uint16_t productId;
};

// One open device.
struct UsbConnection {
  libusb_context* context;
  libusb_device_handle* handle;
  CommUtil_MutexHandle lock;
  char name[1024];
  uint16_t vendorId;
  uint16_t productId;
  uint8_t interfaceNumber;
  uint8_t detachedInterface;  // whose kernel driver we detached; USB_NO_INTERFACE when none
  uint8_t endpointIn;
  uint8_t endpointOut;
  uint8_t* recvBuffer;        // USB_RECV_BUFFER_LEN bytes
  uint64_t recvLength;        // bytes of the last reception, 0 once wiped
};

// libusb result -> transport code.
DevRet UsbCore_MapResult(int libusbResult);

// Transfer time-out for a context: its time-out when set and nonzero, else
// USB_NO_LIMIT_TIMEOUT_MS; values beyond 32 bits are clamped, not cut.
unsigned int UsbCore_TimeoutMs(const _deviceContext* ctx);

// The EnumDevice operation for the devices of `ids`.
DevRet UsbCore_EnumDevice(const UsbTransportKind& kind, const UsbId* ids, size_t idCount, char* names,
                          uint64_t* namesLen, uint64_t* count);

// The Connect operation. The device found at `name` must also carry `id`:
// after a replug a name may belong to another device, which must never be
// opened (nor, later, have its kernel driver detached).
DevRet UsbCore_Connect(const UsbTransportKind& kind, UsbId id, const char* name, void** connection);

DevRet UsbCore_DisConnect(void* connection);

DevRet UsbCore_SendCmd(const UsbTransportKind& kind, void* connection, _deviceContext* ctx, const uint8_t* out,
                       uint64_t outLen, uint8_t* in, uint64_t* inLen);
