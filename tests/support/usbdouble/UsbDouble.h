// Control interface of the USB test double: a drop-in libusb-1.0.so.0 built
// from our own source. Tests script devices here; the production code talks
// to them through the ordinary libusb calls.
//
// A device's traffic goes to a DeviceModel. Models are called from the
// host's transfer threads while tests may drive them from others, so a
// model guards its own state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace usbdouble {

class DeviceModel {
 public:
  virtual ~DeviceModel() = default;
  // The host wrote `data` to OUT endpoint `endpoint` (bulk or interrupt).
  // Return 0, or a negative LIBUSB_ERROR_* value to fail the transfer.
  virtual int Write(uint8_t endpoint, const uint8_t* data, size_t len) = 0;
  // The host reads from IN endpoint `endpoint`, at most `maxLen` bytes.
  // Return 1 with `out` filled when data is ready, 0 when nothing is ready
  // yet (the double polls again until the transfer's time-out), or a
  // negative LIBUSB_ERROR_* value to fail the transfer.
  virtual int Read(uint8_t endpoint, size_t maxLen, std::vector<uint8_t>* out) = 0;
};

struct DeviceSpec {
  uint8_t bus = 1;
  uint8_t address = 1;
  uint16_t vendorId = 0x4B7D;
  uint16_t productId = 0x1008;
  uint8_t interfaceClass = 0xFF;  // 3 for HID
  uint8_t interfaceNumber = 0;
  uint8_t endpointOut = 0x01;
  uint8_t endpointIn = 0x81;
  uint16_t maxPacketSize = 64;
  bool kernelDriverAttached = false;
};

// Plugs a device in (fires arrival hot-plug events); returns its id.
int PlugDevice(const DeviceSpec& spec, std::shared_ptr<DeviceModel> model);
// Unplugs it (fires departure events); open handles then fail with
// LIBUSB_ERROR_NO_DEVICE.
void UnplugDevice(int id);
// Removes every device, fault and trace (between tests).
void ResetAll();

}  // namespace usbdouble
