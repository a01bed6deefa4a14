// Internal state of the USB double, shared by the control interface and the
// libusb entry points. One process-wide lock guards all of it; models are
// always called with the lock released.
#pragma once

#include <libusb-1.0/libusb.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "UsbDouble.h"

namespace usbdouble {

struct IfaceState {
  bool kernelDriver = false;
  libusb_device_handle* owner = nullptr;  // handle holding the interface
  bool explicitClaim = false;             // by libusb_claim_interface
};

// One plugged (or since unplugged) device.
struct Device {
  int id = 0;
  DeviceSpec spec;
  std::vector<InterfaceSpec> settings;  // normalised from the DeviceSpec
  std::shared_ptr<DeviceModel> model;
  bool plugged = true;
  std::map<uint8_t, IfaceState> ifaces;  // by interface number

  const EndpointSpec* FindEndpoint(uint8_t address, uint8_t* ifaceNumber) const;
};

struct HotplugCb {
  int handle;
  int events;
  int vendorId, productId, devClass;
  libusb_hotplug_callback_fn fn;
  void* userData;
};

struct HotplugEvent {
  std::shared_ptr<Device> dev;
  libusb_hotplug_event event;
};

}  // namespace usbdouble

struct libusb_context {
  bool isDefault = false;
  int defaultRefs = 0;
  std::map<int, libusb_device*> devices;  // live device objects by device id
  std::vector<usbdouble::HotplugCb> callbacks;
  std::deque<usbdouble::HotplugEvent> pending;
  bool interrupted = false;
};

struct libusb_device {
  libusb_context* ctx = nullptr;  // null once the context is gone
  std::shared_ptr<usbdouble::Device> dev;
  int refs = 1;
};

struct libusb_device_handle {
  libusb_device* device = nullptr;
  bool autoDetach = false;
  std::set<uint8_t> autoDetached;
};

namespace usbdouble {

// The call record: the latest kTraceCapacity calls in order (older ones
// drop off, so a process that polls a device for minutes keeps a fixed
// amount of memory for it) and, per call name, how many calls were made
// since the last clear.
class CallRecord {
 public:
  static constexpr size_t kTraceCapacity = 4096;
  void Add(TraceEntry e);
  std::vector<TraceEntry> Entries() const;  // oldest first
  size_t Count(const std::string& call) const;
  void Clear();

 private:
  std::vector<TraceEntry> ring_;
  size_t oldest_ = 0;  // once the ring is full: the oldest entry, overwritten next
  std::map<std::string, size_t> counts_;
};

struct State {
  std::mutex mu;
  std::condition_variable cv;  // device, event and trace changes
  int nextDeviceId = 1;
  int nextCallbackHandle = 1;
  std::vector<std::shared_ptr<Device>> devices;  // plugged, in list order
  std::set<libusb_context*> contexts;
  libusb_context* defaultCtx = nullptr;
  std::vector<Fault> faults;
  CallRecord trace;
  unsigned guardMs = 5000;
  bool guardAbort = false;
  unsigned guardTrips = 0;
  std::set<uint32_t> disabledCaps;
  size_t liveDevices = 0, liveHandles = 0, liveLists = 0;
  std::map<const libusb_config_descriptor*, std::shared_ptr<void>> configs;
};

// The state; the first call reads the environment's device script.
State& S();

// Under the lock: the first firing fault for this call, or null.
bool TakeFault(State& s, const char* call, int deviceId, int endpoint, Fault* out);
void AddTrace(State& s, TraceEntry e);
std::shared_ptr<Device> MakeDevice(State& s, const DeviceSpec& spec, std::shared_ptr<DeviceModel> model);
// Under the lock: queue an event for every context with a matching callback.
void QueueHotplug(State& s, const std::shared_ptr<Device>& dev, libusb_hotplug_event ev);
bool CallbackMatches(const HotplugCb& cb, const Device& dev, libusb_hotplug_event ev);
// Prints the guard message, counts the trip, aborts when set so.
void GuardTrip(State& s, const char* call);

}  // namespace usbdouble
