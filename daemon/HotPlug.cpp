/*
 * Turns the coming and going of known USB devices into VkFpDeviceEvent calls. Run registers both
 * callbacks with a counter on its own stack; they raise it during event handling, and the loop
 * counts it down to zero before the next pass. Stop may come from another thread and shares only
 * stop_ and ctx_ with the loop, both under mu_.
 */
#include "daemon/HotPlug.h"

#include <unistd.h>

#include "daemon/HostConstants.h"
#include "daemon/HostLog.h"
#include "uafcore/client/VkFp.h"

namespace uafhost {
namespace {

// The log texts in Run spell out this 50, so they change together.
constexpr useconds_t kPassPauseMicros = 50;

// Arrivals and departures of known devices, counted by the callbacks on
// the loop's own thread and drained by the loop after the event handling
// returns.
struct PendingEvents {
  int known = 0;
};

// Takes the flag by reference so that it is read under the lock; a bool passed by value would be
// read before it.
bool StopRequested(std::mutex& mu, const bool& stop) {
  std::lock_guard<std::mutex> lock(mu);
  return stop;
}

}  // namespace

// The numbers must match as a pair: 0x4B7D with 0x763A is not known.
bool IsKnownFingerprintDevice(unsigned vendor, unsigned product) {
  return (vendor == kTolmerVendor && product == kTolmerProduct) ||
         (vendor == kBrevoVendor && product == kBrevoProduct);
}

int HotplugWatcher::Run() {
  uaf_printf("CHttpServer::creatDeviceEvent IN \n");
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx) != 0 || ctx == nullptr) {
    uaf_printf("Error to create usb context\n");
    return 1;
  }
  PendingEvents pending;
  libusb_hotplug_callback_handle arrived = 0;
  libusb_hotplug_callback_handle left = 0;
  int result = 0;
  // The flags are 0, without LIBUSB_HOTPLUG_ENUMERATE, so devices already plugged in are not
  // reported.
  if (libusb_hotplug_register_callback(ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, 0, LIBUSB_HOTPLUG_MATCH_ANY,
                                       LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, usb_arrived_callback,
                                       &pending, &arrived) != LIBUSB_SUCCESS) {
    uaf_printf("Error to register usb arrived callback\n");
    result = 1;
  } else if (libusb_hotplug_register_callback(ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, 0, LIBUSB_HOTPLUG_MATCH_ANY,
                                              LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, usb_left_callback,
                                              &pending, &left) != LIBUSB_SUCCESS) {
    uaf_printf("Error to register usb left callback\n");
    result = 1;
  } else {
    {
      // From here Stop can interrupt the wait. An earlier Stop found ctx_ null and only set stop_,
      // which the loop's first check sees.
      std::lock_guard<std::mutex> lock(mu_);
      ctx_ = ctx;
    }
    while (!StopRequested(mu_, stop_)) {
      uaf_printf("before 50 usleep while libusb_handle_events_completed \n");
      // Can block for long when no device moves, and mu_ is not held meanwhile, so Stop can get in
      // and interrupt it.
      libusb_handle_events_completed(ctx, nullptr);
      for (; pending.known > 0; --pending.known) VkFpDeviceEvent();
      usleep(kPassPauseMicros);
      uaf_printf("after 50 usleep while libusb_handle_events_completed \n");
    }
    // Cleared before libusb_exit, so a late Stop never touches a freed context.
    std::lock_guard<std::mutex> lock(mu_);
    ctx_ = nullptr;
  }
  libusb_exit(ctx);  // also drops the registrations
  return result;
}

void HotplugWatcher::Stop() {
  std::lock_guard<std::mutex> lock(mu_);
  // Never reset: a Run started afterwards skips its loop.
  stop_ = true;
  if (ctx_ != nullptr) libusb_interrupt_event_handler(ctx_);
}

}  // namespace uafhost

int LIBUSB_CALL usb_arrived_callback(libusb_context*, libusb_device* dev, libusb_hotplug_event, void* userData) {
  // Zeroed first: if the descriptor cannot be read, both ids stay 0 and match no known device.
  libusb_device_descriptor desc{};
  libusb_get_device_descriptor(dev, &desc);
  uaf_printf("\n Add usb device: \n");
  uaf_printf(" Add usb dev data is %p \n", static_cast<void*>(dev));
  uaf_printf("\tCLASS(0x%x) SUBCLASS(0x%x) PROTOCOL(0x%x)\n", desc.bDeviceClass, desc.bDeviceSubClass,
             desc.bDeviceProtocol);
  uaf_printf("\tVENDOR(0x%x) PRODUCT(0x%x)\n", desc.idVendor, desc.idProduct);
  if (uafhost::IsKnownFingerprintDevice(desc.idVendor, desc.idProduct)) {
    uaf_printf(desc.idVendor == uafhost::kTolmerVendor ? "tolmer device plugin arrive .. \n"
                                                       : "brevo device plugin arrive .. \n");
    if (userData != nullptr) ++static_cast<uafhost::PendingEvents*>(userData)->known;
  }
  uaf_printf("device plugin arrive out .. \n");
  // 0 keeps the callback registered; libusb drops one that returns 1.
  return 0;
}

int LIBUSB_CALL usb_left_callback(libusb_context*, libusb_device* dev, libusb_hotplug_event, void* userData) {
  uaf_printf("\n remove usb device: \n");
  uaf_printf("remove usb dev data is %p \n", static_cast<void*>(dev));
  libusb_device_descriptor desc{};
  libusb_get_device_descriptor(dev, &desc);
  uaf_printf("Remove usb device: CLASS(0x%x) SUBCLASS(0x%x) iSerialNumber(0x%x)\n", desc.bDeviceClass,
             desc.bDeviceSubClass, desc.iSerialNumber);
  // The library forgets the device that left (its description included),
  // so nothing describes a mouse that is gone, nor a later one as this one.
  if (uafhost::IsKnownFingerprintDevice(desc.idVendor, desc.idProduct) && userData != nullptr) {
    ++static_cast<uafhost::PendingEvents*>(userData)->known;
  }
  return 0;
}
