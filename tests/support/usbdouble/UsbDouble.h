// Control interface of the USB test double: a drop-in libusb-1.0.so.0 built
// from our own source. Tests script devices here; the production code talks
// to them through the ordinary libusb calls.
//
// A device's traffic goes to a DeviceModel. Models are called from the
// host's transfer threads while tests may drive them from others, so a
// model guards its own state. The double never calls a model with its own
// lock held, so a model may call back into this interface.
//
// Out of process (no test code linked), devices can be scripted through the
// environment variable USBDOUBLE_DEVICES, read when the double is first
// used: entries separated by ';', each "vid:pid" in hex followed by
// optional ",key=value" pairs: bus, addr (decimal), class (hex), if
// (interface number), out, in (endpoint addresses, hex), kd=1 (kernel driver
// attached). Such devices answer with the echo model. USBDOUBLE_GUARD_MS
// sets the guard time, USBDOUBLE_GUARD_ABORT=1 makes a guard trip abort.
// USBDOUBLE_PLUGIN names shared libraries (':'-separated) that the double
// loads at its first use, calling each one's
// extern "C" int usbdouble_plugin_init(void) (0: started), which may plug
// devices with models of its own through this interface: that is how a
// program that links nothing of the tests gets a simulated device.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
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

// Endpoint transfer types (bmAttributes bits 0-1).
enum EndpointType : uint8_t { kBulk = 2, kInterrupt = 3 };

struct EndpointSpec {
  uint8_t address = 0x81;  // bit 7 set: IN
  uint8_t type = kBulk;
  uint16_t maxPacketSize = 64;
};

// One alternate setting of an interface.
struct InterfaceSpec {
  uint8_t number = 0;
  uint8_t altSetting = 0;
  uint8_t interfaceClass = 0xFF;
  std::vector<EndpointSpec> endpoints;
  bool kernelDriverAttached = false;  // read from the first setting of a number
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
  // Additions. When `interfaces` is empty the device has the one interface
  // described by the fields above, with interrupt endpoints for class 3 and
  // bulk endpoints otherwise; else exactly the listed settings.
  std::vector<InterfaceSpec> interfaces;
  uint8_t deviceClass = 0;
  uint8_t deviceSubClass = 0;
  uint8_t deviceProtocol = 0;
  uint8_t serialNumberIndex = 0;
};

// Plugs a device in (fires arrival hot-plug events); returns its id.
int PlugDevice(const DeviceSpec& spec, std::shared_ptr<DeviceModel> model);
// Unplugs it (fires departure events); open handles then fail with
// LIBUSB_ERROR_NO_DEVICE, and transfers waiting on it end with that error.
void UnplugDevice(int id);
// Removes every device, fault and trace and restores the guard time and
// capabilities (between tests). Fires no events.
void ResetAll();

// ---- kernel drivers -------------------------------------------------------
// Whether a kernel driver is bound to the interface (false for an unknown id).
bool KernelDriverAttached(int id, uint8_t interfaceNumber);
void SetKernelDriverAttached(int id, uint8_t interfaceNumber, bool attached);
// Whether some handle holds the interface (by a claim or a transfer's
// implicit claim, as usbfs does).
bool InterfaceClaimed(int id, uint8_t interfaceNumber);

// ---- fault injection --------------------------------------------------------
// A fault applies to calls of `call` (the libusb function's name, e.g.
// "libusb_bulk_transfer"; "" for every call that checks faults) that match
// the device and endpoint filters. It skips its first `skip` matches, then
// fires `times` times (-1: for ever). Firing, in order of precedence:
// stall: the call waits its whole time-out (the guard time for 0) and fails
// with LIBUSB_ERROR_TIMEOUT; delayMs: the call waits that long first, then
// goes on; error: the call returns it; shortLength >= 0: a transfer moves at
// most that many bytes.
struct Fault {
  std::string call;
  int deviceId = -1;      // -1: any device
  int endpoint = -1;      // -1: any endpoint (transfers only)
  int error = 0;          // LIBUSB_ERROR_* or 0
  long shortLength = -1;  // transfers only
  bool stall = false;
  unsigned delayMs = 0;
  int skip = 0;
  int times = 1;
};
void InjectFault(const Fault& fault);
void ClearFaults();

// ---- call trace ---------------------------------------------------------
struct TraceEntry {
  std::string call;
  int deviceId = -1;  // -1 when the call concerns no device
  int endpoint = -1;  // endpoint of a transfer, interface of a claim etc.
  int result = 0;
  size_t length = 0;       // bytes asked for
  size_t transferred = 0;  // bytes moved
  unsigned timeoutMs = 0;  // as passed by the caller
};
// The latest 4096 calls, oldest first (older ones drop off, so a long run
// keeps a fixed amount of memory).
std::vector<TraceEntry> Trace();
void ClearTrace();
// Every call of that name since the last clear, also those that dropped
// off the trace.
size_t CountCalls(const std::string& call);
// Waits (at most timeoutMs) until `call` was traced at least `count` times.
bool WaitForCalls(const std::string& call, size_t count, unsigned timeoutMs);

// ---- guard time -------------------------------------------------------------
// No transfer waits longer than this: one with time-out 0 (no limit in
// libusb) or a longer time-out that is still waiting when the guard time
// ends prints a loud message, counts a trip and fails with
// LIBUSB_ERROR_TIMEOUT (or aborts, when set so). Default 5000 ms.
void SetGuardTimeMs(unsigned ms);
unsigned GuardTimeMs();
void SetGuardAbort(bool abortOnTrip);
unsigned GuardTrips();

// ---- capabilities -------------------------------------------------------
// libusb_has_capability answers from this (all on by default).
void SetCapability(uint32_t capability, bool on);

// ---- bookkeeping, for leak checks --------------------------------------
struct LiveObjects {
  size_t contexts = 0;        // user contexts not yet exited
  size_t devices = 0;         // libusb_device objects still referenced
  size_t handles = 0;         // open device handles
  size_t configs = 0;         // configuration descriptors not yet freed
  size_t deviceLists = 0;     // device lists not yet freed
  size_t hotplugCallbacks = 0;
};
LiveObjects Live();

// ---- models -------------------------------------------------------------
// Base of the simple models: a queue of packets that reads take, a log of
// what was written, and a hook that turns a write into replies.
class QueueModel : public DeviceModel {
 public:
  int Write(uint8_t endpoint, const uint8_t* data, size_t len) override;
  int Read(uint8_t endpoint, size_t maxLen, std::vector<uint8_t>* out) override;

  void QueueReply(std::vector<uint8_t> packet);
  std::vector<std::vector<uint8_t>> Writes() const;
  size_t PendingReplies() const;
  // Waits (at most timeoutMs) until a read found nothing ready, i.e. the
  // host is waiting on this device.
  bool WaitForPendingRead(unsigned timeoutMs);

 protected:
  // Replies to queue for a write; none by default.
  virtual std::vector<std::vector<uint8_t>> OnWrite(const std::vector<uint8_t>& written);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::vector<uint8_t>> replies_;
  std::vector<std::vector<uint8_t>> writes_;
  bool readPending_ = false;
};

// Replies only with what the test queued.
class ScriptedModel : public QueueModel {};

// Sends every written packet back.
class EchoModel : public QueueModel {
 protected:
  std::vector<std::vector<uint8_t>> OnWrite(const std::vector<uint8_t>& written) override {
    return {written};
  }
};

}  // namespace usbdouble
