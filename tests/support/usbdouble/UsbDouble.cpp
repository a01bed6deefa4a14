// Control interface of the USB double: scripted devices, faults, trace,
// guard time, and the simple models.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "DoubleState.h"

namespace usbdouble {

namespace {

// Parses USBDOUBLE_DEVICES (see UsbDouble.h); bad entries are reported
// and skipped.
void PlugFromEnvironment(State& s) {
  // Entries are split at semicolons and their fields at commas. For example,
  // "1234:abcd,out=02,kd=1" gives vendorId 0x1234, productId 0xabcd, endpointOut 2 and an attached
  // kernel driver. Ids, class and endpoint addresses are read as hex, but bus, addr and if as
  // decimal.
  const char* script = std::getenv("USBDOUBLE_DEVICES");
  if (script == nullptr) return;
  std::stringstream all(script);
  std::string entry;
  while (std::getline(all, entry, ';')) {
    // Blank entries are passed over without a message, so a trailing semicolon is harmless.
    if (entry.find_first_not_of(" \t") == std::string::npos) continue;
    std::stringstream fields(entry);
    std::string field;
    DeviceSpec spec;
    bool ok = true;
    bool first = true;
    while (ok && std::getline(fields, field, ',')) {
      try {
        if (first) {
          size_t colon = field.find(':');
          ok = colon != std::string::npos;
          if (ok) {
            spec.vendorId = static_cast<uint16_t>(std::stoul(field.substr(0, colon), nullptr, 16));
            spec.productId = static_cast<uint16_t>(std::stoul(field.substr(colon + 1), nullptr, 16));
          }
          first = false;
          continue;
        }
        size_t eq = field.find('=');
        ok = eq != std::string::npos;
        if (!ok) break;
        std::string key = field.substr(0, eq);
        std::string val = field.substr(eq + 1);
        if (key == "bus") spec.bus = static_cast<uint8_t>(std::stoul(val));
        else if (key == "addr") spec.address = static_cast<uint8_t>(std::stoul(val));
        else if (key == "class") spec.interfaceClass = static_cast<uint8_t>(std::stoul(val, nullptr, 16));
        else if (key == "if") spec.interfaceNumber = static_cast<uint8_t>(std::stoul(val));
        else if (key == "out") spec.endpointOut = static_cast<uint8_t>(std::stoul(val, nullptr, 16));
        else if (key == "in") spec.endpointIn = static_cast<uint8_t>(std::stoul(val, nullptr, 16));
        else if (key == "kd") spec.kernelDriverAttached = val == "1";
        else ok = false;
      } catch (const std::exception&) {
        // std::stoul throws on text that doesn't start with a number and on values too large for
        // it; both reject the whole entry rather than plugging a half-filled device.
        ok = false;
      }
    }
    if (!ok || first) {
      std::fprintf(stderr, "usbdouble: ignoring device entry \"%s\"\n", entry.c_str());
      continue;
    }
    // No hotplug event is queued here, unlike in PlugDevice. The state is passed in because S() is
    // still building it, and calling S() from here would re-enter its static initialiser.
    s.devices.push_back(MakeDevice(s, spec, std::make_shared<EchoModel>()));
  }
}

// Falls back when the variable is unset, empty or not a decimal number to its last character:
// "250" gives 250, but "250ms" stops at the m and gives the fallback.
unsigned EnvUnsigned(const char* name, unsigned fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  unsigned long n = std::strtoul(v, &end, 10);
  return (end != nullptr && *end == '\0') ? static_cast<unsigned>(n) : fallback;
}

unsigned DefaultGuardMs() { return EnvUnsigned("USBDOUBLE_GUARD_MS", 5000); }
bool DefaultGuardAbort() { return EnvUnsigned("USBDOUBLE_GUARD_ABORT", 0) != 0; }

// An explicit interface list wins and the flat fields are then ignored. Otherwise they become one
// interface with an IN and an OUT endpoint, of interrupt type for class 3 (HID) and bulk for other
// classes.
std::vector<InterfaceSpec> Normalise(const DeviceSpec& spec) {
  if (!spec.interfaces.empty()) return spec.interfaces;
  InterfaceSpec one;
  one.number = spec.interfaceNumber;
  one.interfaceClass = spec.interfaceClass;
  uint8_t type = spec.interfaceClass == 3 ? kInterrupt : kBulk;
  one.endpoints.push_back({spec.endpointIn, type, spec.maxPacketSize});
  one.endpoints.push_back({spec.endpointOut, type, spec.maxPacketSize});
  one.kernelDriverAttached = spec.kernelDriverAttached;
  return {one};
}

// Loads the libraries named in USBDOUBLE_PLUGIN (see UsbDouble.h) once and
// runs their init function. Other threads wait until that is done; the
// loading thread's own calls back into the double pass straight through.
void LoadPlugins() {
  static std::atomic<bool> done{false};
  if (done.load(std::memory_order_acquire)) return;
  // Recursive because a plugin's init may call the double, which comes back through S() into this
  // function on the same thread; a plain mutex must not be locked twice by one thread.
  static std::recursive_mutex mu;
  std::lock_guard<std::recursive_mutex> lock(mu);
  static bool started = false;
  if (started) return;
  // Set before loading, not after, so that a nested call from an init function returns above
  // instead of loading the list again. The separate done flag is set only at the end, which keeps
  // other threads on the mutex until then.
  started = true;
  const char* list = std::getenv("USBDOUBLE_PLUGIN");
  std::stringstream all(list != nullptr ? list : "");
  std::string path;
  while (std::getline(all, path, ':')) {
    if (path.empty()) continue;
    // Never closed: the plugin's devices live as long as the process.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    using Init = int (*)();
    Init init = lib != nullptr ? reinterpret_cast<Init>(dlsym(lib, "usbdouble_plugin_init")) : nullptr;
    if (init == nullptr) {
      std::fprintf(stderr, "usbdouble: cannot load plugin \"%s\": %s\n", path.c_str(), dlerror());
    } else if (init() != 0) {
      std::fprintf(stderr, "usbdouble: plugin \"%s\" failed to start\n", path.c_str());
    }
  }
  // Pairs with the acquire load at the top: a thread that sees true also sees everything the init
  // functions wrote.
  done.store(true, std::memory_order_release);
}

}  // namespace

// Call this before locking the state's mutex, as the functions below do. The first call may run
// plugin init functions, which can take that mutex themselves through calls such as PlugDevice.
State& S() {
  // Never destroyed: libusb calls may come from static destructors.
  static State* s = [] {
    auto* st = new State;
    st->guardMs = DefaultGuardMs();
    st->guardAbort = DefaultGuardAbort();
    PlugFromEnvironment(*st);
    return st;
  }();
  // Runs after the static is complete, since plugins reach the state through S() and must find it
  // initialised.
  LoadPlugins();
  return *s;
}

// Searches only alternate setting 0. On a match the interface number is stored and the result
// points into this device's settings; otherwise ifaceNumber is left untouched.
const EndpointSpec* Device::FindEndpoint(uint8_t address, uint8_t* ifaceNumber) const {
  for (const auto& set : settings) {
    if (set.altSetting != 0) continue;
    for (const auto& ep : set.endpoints) {
      if (ep.address == address) {
        *ifaceNumber = set.number;
        return &ep;
      }
    }
  }
  return nullptr;
}

// Builds the device and uses up an id, but the caller has to add it to the state's device list.
std::shared_ptr<Device> MakeDevice(State& s, const DeviceSpec& spec, std::shared_ptr<DeviceModel> model) {
  auto dev = std::make_shared<Device>();
  dev->id = s.nextDeviceId++;
  dev->spec = spec;
  dev->settings = Normalise(spec);
  dev->model = std::move(model);
  for (const auto& set : dev->settings) {
    // Alternate settings of one interface share a single state entry, so the first one listed
    // decides the kernel driver flag.
    if (dev->ifaces.count(set.number) == 0) dev->ifaces[set.number].kernelDriver = set.kernelDriverAttached;
  }
  return dev;
}

// The first matching fault in injection order is used. An empty call name and a negative device id
// or endpoint match anything.
bool TakeFault(State& s, const char* call, int deviceId, int endpoint, Fault* out) {
  for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
    Fault& f = *it;
    if (!f.call.empty() && f.call != call) continue;
    if (f.deviceId >= 0 && f.deviceId != deviceId) continue;
    if (f.endpoint >= 0 && f.endpoint != endpoint) continue;
    // With skip 2 and times 1, two matching calls pass, the third gets the fault and the entry is
    // removed. While one entry is skipping, the search goes on, so a later entry can still apply
    // to the same call.
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    *out = f;
    // The fault was copied out first because f refers to the element erased here. An entry whose
    // times starts at 0 is never used up and stays until the faults are cleared.
    if (f.times > 0 && --f.times == 0) s.faults.erase(it);
    return true;
  }
  return false;
}

void CallRecord::Add(TraceEntry e) {
  // Counts cover every call since the last clear, including those whose entries the ring has since
  // overwritten.
  ++counts_[e.call];
  if (ring_.size() < kTraceCapacity) {
    ring_.push_back(std::move(e));
    return;
  }
  // The ring is full, so the new entry replaces the oldest and the next slot becomes the oldest.
  ring_[oldest_] = std::move(e);
  oldest_ = (oldest_ + 1) % kTraceCapacity;
}

std::vector<TraceEntry> CallRecord::Entries() const {
  // Puts the ring back in call order. With a capacity of 4, slots holding calls 5, 6, 3, 4 and
  // oldest_ at 2, this copies 3, 4 and then 5, 6.
  std::vector<TraceEntry> out(ring_.begin() + static_cast<std::ptrdiff_t>(oldest_), ring_.end());
  out.insert(out.end(), ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(oldest_));
  return out;
}

size_t CallRecord::Count(const std::string& call) const {
  const auto it = counts_.find(call);
  return it == counts_.end() ? 0 : it->second;
}

void CallRecord::Clear() {
  ring_.clear();
  // Must go back to 0 along with the emptied ring, because Entries uses it as an offset from the
  // beginning.
  oldest_ = 0;
  counts_.clear();
}

void AddTrace(State& s, TraceEntry e) {
  s.trace.Add(std::move(e));
  // Wakes WaitForCalls so that it checks its count again.
  s.cv.notify_all();
}

bool CallbackMatches(const HotplugCb& cb, const Device& dev, libusb_hotplug_event ev) {
  if ((cb.events & ev) == 0) return false;
  if (cb.vendorId != LIBUSB_HOTPLUG_MATCH_ANY && cb.vendorId != dev.spec.vendorId) return false;
  if (cb.productId != LIBUSB_HOTPLUG_MATCH_ANY && cb.productId != dev.spec.productId) return false;
  if (cb.devClass != LIBUSB_HOTPLUG_MATCH_ANY && cb.devClass != dev.spec.deviceClass) return false;
  return true;
}

void QueueHotplug(State& s, const std::shared_ptr<Device>& dev, libusb_hotplug_event ev) {
  for (libusb_context* ctx : s.contexts) {
    for (const auto& cb : ctx->callbacks) {
      if (CallbackMatches(cb, *dev, ev)) {
        ctx->pending.push_back({dev, ev});
        // One event per context is enough to queue, however many of its callbacks match. No
        // callback is run here.
        break;
      }
    }
  }
  s.cv.notify_all();
}

void GuardTrip(State& s, const char* call) {
  ++s.guardTrips;
  std::fprintf(stderr,
               "usbdouble: %s waited the whole guard time (%u ms) without an answer; "
               "real libusb would have hung here\n",
               call, s.guardMs);
  if (s.guardAbort) std::abort();
}

// ---- control interface ------------------------------------------------------

namespace {
// Runs `f` on the state under its lock.
template <class F>
auto Locked(F&& f) {
  // S() comes before the lock for the reason given there. The plain auto return type yields a
  // value, so callers get a copy rather than a reference into the locked state.
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  return f(s);
}
}  // namespace

int PlugDevice(const DeviceSpec& spec, std::shared_ptr<DeviceModel> model) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  auto dev = MakeDevice(s, spec, std::move(model));
  s.devices.push_back(dev);
  QueueHotplug(s, dev, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
  return dev->id;
}

void UnplugDevice(int id) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  for (auto it = s.devices.begin(); it != s.devices.end(); ++it) {
    if ((*it)->id != id) continue;
    // Holds a reference of its own, since erasing the list entry drops the list's reference before
    // the event is queued.
    auto dev = *it;
    dev->plugged = false;
    s.devices.erase(it);
    QueueHotplug(s, dev, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
    return;
  }
}

// Devices vanish without a departure event, and events still pending are dropped. Contexts and
// their callbacks stay, ids keep counting up, and the guard settings are read from the environment
// again, but its devices are not plugged again.
void ResetAll() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  for (auto& dev : s.devices) dev->plugged = false;
  s.devices.clear();
  for (libusb_context* ctx : s.contexts) ctx->pending.clear();
  s.faults.clear();
  s.trace.Clear();
  s.guardMs = DefaultGuardMs();
  s.guardAbort = DefaultGuardAbort();
  s.guardTrips = 0;
  s.disabledCaps.clear();
  s.cv.notify_all();
}

namespace {
// A plugged device's interface state, or null.
IfaceState* FindIface(State& s, int id, uint8_t number) {
  for (auto& dev : s.devices) {
    if (dev->id != id) continue;
    auto it = dev->ifaces.find(number);
    return it == dev->ifaces.end() ? nullptr : &it->second;
  }
  return nullptr;
}
}  // namespace

// Also false when the device isn't plugged or has no such interface.
bool KernelDriverAttached(int id, uint8_t interfaceNumber) {
  return Locked([&](State& s) {
    IfaceState* st = FindIface(s, id, interfaceNumber);
    return st != nullptr && st->kernelDriver;
  });
}

void SetKernelDriverAttached(int id, uint8_t interfaceNumber, bool attached) {
  Locked([&](State& s) {
    IfaceState* st = FindIface(s, id, interfaceNumber);
    if (st != nullptr) st->kernelDriver = attached;
  });
}

bool InterfaceClaimed(int id, uint8_t interfaceNumber) {
  return Locked([&](State& s) {
    IfaceState* st = FindIface(s, id, interfaceNumber);
    return st != nullptr && st->owner != nullptr;
  });
}

void InjectFault(const Fault& fault) {
  Locked([&](State& s) { s.faults.push_back(fault); });
}

void ClearFaults() {
  Locked([](State& s) { s.faults.clear(); });
}

std::vector<TraceEntry> Trace() {
  return Locked([](State& s) { return s.trace.Entries(); });
}

void ClearTrace() {
  Locked([](State& s) { s.trace.Clear(); });
}

size_t CountCalls(const std::string& call) {
  return Locked([&](State& s) { return s.trace.Count(call); });
}

bool WaitForCalls(const std::string& call, size_t count, unsigned timeoutMs) {
  State& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  // The wait releases the mutex, so other threads can record calls meanwhile. Calls made before
  // the wait count too, back to the last clear; false means the time ran out first.
  return s.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return s.trace.Count(call) >= count; });
}

void SetGuardTimeMs(unsigned ms) {
  Locked([&](State& s) { s.guardMs = ms; });
}

unsigned GuardTimeMs() {
  return Locked([](State& s) { return s.guardMs; });
}

void SetGuardAbort(bool abortOnTrip) {
  Locked([&](State& s) { s.guardAbort = abortOnTrip; });
}

unsigned GuardTrips() {
  return Locked([](State& s) { return s.guardTrips; });
}

void SetCapability(uint32_t capability, bool on) {
  Locked([&](State& s) {
    // Only disabled capabilities are stored, so one that was never set counts as on.
    if (on) s.disabledCaps.erase(capability);
    else s.disabledCaps.insert(capability);
  });
}

LiveObjects Live() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  LiveObjects l;
  l.contexts = s.contexts.size();
  for (libusb_context* ctx : s.contexts) l.hotplugCallbacks += ctx->callbacks.size();
  l.devices = s.liveDevices;
  l.handles = s.liveHandles;
  l.configs = s.configs.size();
  l.deviceLists = s.liveLists;
  return l;
}

// ---- models ---------------------------------------------------------------

int QueueModel::Write(uint8_t, const uint8_t* data, size_t len) {
  std::vector<uint8_t> packet(data, data + len);
  // Called before mu_ is taken, so an OnWrite implementation can use QueueReply or Writes without
  // locking the mutex twice. Replies it queues that way come ahead of the ones it returns.
  auto replies = OnWrite(packet);
  std::lock_guard<std::mutex> lock(mu_);
  writes_.push_back(std::move(packet));
  for (auto& r : replies) replies_.push_back(std::move(r));
  return 0;
}

// Returns 1 with a packet, 0 when no reply is queued, or an overflow error.
int QueueModel::Read(uint8_t, size_t maxLen, std::vector<uint8_t>* out) {
  std::lock_guard<std::mutex> lock(mu_);
  if (replies_.empty()) {
    readPending_ = true;
    cv_.notify_all();
    return 0;
  }
  std::vector<uint8_t>& front = replies_.front();
  // An oversized reply stays at the front: a 64-byte reply read with maxLen 8 fails, and a later
  // read with room for 64 still gets it.
  if (front.size() > maxLen) return LIBUSB_ERROR_OVERFLOW;
  *out = std::move(front);
  replies_.pop_front();
  return 1;
}

void QueueModel::QueueReply(std::vector<uint8_t> packet) {
  std::lock_guard<std::mutex> lock(mu_);
  replies_.push_back(std::move(packet));
}

std::vector<std::vector<uint8_t>> QueueModel::Writes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return writes_;
}

size_t QueueModel::PendingReplies() const {
  std::lock_guard<std::mutex> lock(mu_);
  return replies_.size();
}

bool QueueModel::WaitForPendingRead(unsigned timeoutMs) {
  std::unique_lock<std::mutex> lock(mu_);
  // Read sets the flag when it finds no reply and doesn't clear it on a later success, so an
  // earlier empty read satisfies this wait at once.
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return readPending_; });
}

std::vector<std::vector<uint8_t>> QueueModel::OnWrite(const std::vector<uint8_t>&) { return {}; }

}  // namespace usbdouble
