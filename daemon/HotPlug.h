// The USB hot-plug watcher: a libusb event loop of its own that learns of
// arrivals and departures. An arrival or a departure of one of the known
// fingerprint devices has libuafcore rebuild its device and client objects
// (VkFpDeviceEvent): after a departure nothing of the device that left is
// described any more. The libusb callbacks only log and record; the loop
// makes the library call after libusb's event handling has returned, so
// no library lock is ever waited for inside libusb.
#pragma once

#include <libusb.h>

#include <mutex>

namespace uafhost {

// Whether the device descriptor names one of the known devices.
bool IsKnownFingerprintDevice(unsigned vendor, unsigned product);

class HotplugWatcher {
 public:
  // Runs the loop until Stop(). Returns 1 when the context cannot be made
  // or a callback cannot be registered, 0 after Stop().
  int Run();
  // Ends a running loop (or the next one to start) after its current pass.
  void Stop();

 private:
  std::mutex mu_;
  libusb_context* ctx_ = nullptr;
  bool stop_ = false;
};

}  // namespace uafhost

int LIBUSB_CALL usb_arrived_callback(libusb_context* ctx, libusb_device* dev, libusb_hotplug_event event,
                                     void* userData);
int LIBUSB_CALL usb_left_callback(libusb_context* ctx, libusb_device* dev, libusb_hotplug_event event,
                                  void* userData);
