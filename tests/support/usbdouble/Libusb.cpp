// The libusb-1.0 entry points of the USB double. Every exported function of
// the real library exists here, so binaries built against it load on top of
// the double unchanged; the ones nothing in the project uses are stubs.
// No exception leaves a C entry point.
#include <sys/time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "DoubleState.h"

using namespace usbdouble;

namespace {

using Clock = std::chrono::steady_clock;
using Lock = std::unique_lock<std::mutex>;

// Runs `body`; an exception becomes `onThrow` instead of leaving C code.
template <class R, class F>
R Guard(R onThrow, F&& body) noexcept {
  // A lock taken inside `body` is a local there, so unwinding releases it before the handler
  // returns and a throw never leaves the state mutex held.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return onThrow;
  } catch (...) {
    return onThrow;
  }
}

// -1 stands for "no device" and matches what calls without a device pass to faults and the trace.
int DevId(const libusb_device* d) { return (d != nullptr && d->dev) ? d->dev->id : -1; }

// Callers hold the state lock. The endpoint field has more than one use: transfers put the
// endpoint address there, interface calls the interface number, and calls with neither put -1.
void TraceCall(State& s, const char* call, int deviceId, int endpoint, int result, size_t length = 0,
               size_t transferred = 0, unsigned timeout = 0) {
  TraceEntry e;
  e.call = call;
  e.deviceId = deviceId;
  e.endpoint = endpoint;
  e.result = result;
  e.length = length;
  e.transferred = transferred;
  e.timeoutMs = timeout;
  AddTrace(s, std::move(e));
}

// Under the lock: the fault's error for a call without other behaviour.
int SimpleFault(State& s, const char* call, int deviceId, int endpoint = -1) {
  // Only the fault's error is used here. Stall, delay and short length have meaning only in
  // Transfer, which takes its fault itself. A firing fault with error 0 lets the call go on as
  // normal.
  Fault f;
  if (TakeFault(s, call, deviceId, endpoint, &f)) return f.error;
  return 0;
}

// The result is null when the caller passes null and no libusb_init(nullptr) is in force, so
// callers must check it before use.
libusb_context* Resolve(State& s, libusb_context* ctx) { return ctx != nullptr ? ctx : s.defaultCtx; }

// Under the lock: the context's object for a device, one more reference.
libusb_device* DeviceFor(State& s, libusb_context* ctx, const std::shared_ptr<Device>& dev) {
  // A context has one object per device, so listing the same device twice gives the same pointer
  // with refs 2. The map entry itself counts for nothing: a new object starts with refs 1, which
  // belongs to the caller.
  auto it = ctx->devices.find(dev->id);
  if (it != ctx->devices.end()) {
    ++it->second->refs;
    return it->second;
  }
  auto* d = new libusb_device;
  d->ctx = ctx;
  d->dev = dev;
  ctx->devices[dev->id] = d;
  ++s.liveDevices;
  return d;
}

// At zero the map entry must go together with the object, or DeviceFor would hand out a freed
// pointer later. `ctx` is null once libusb_exit has run, and then there is no map left to clean.
void UnrefLocked(State& s, libusb_device* d) {
  if (d == nullptr || --d->refs > 0) return;
  if (d->ctx != nullptr) d->ctx->devices.erase(d->dev->id);
  delete d;
  --s.liveDevices;
}

// The range check comes before the narrowing, because 256 cast to uint8_t would otherwise find
// interface 0. Using find rather than operator[] keeps unknown numbers from creating interfaces.
IfaceState* Iface(Device& dev, int number) {
  if (number < 0 || number > 255) return nullptr;
  auto it = dev.ifaces.find(static_cast<uint8_t>(number));
  return it == dev.ifaces.end() ? nullptr : &it->second;
}

// A configuration descriptor and the arrays it points into.
struct ConfigBlock {
  // Callers get the address of this member, and the same address is the key in State::configs. The
  // shared_ptr stored there keeps the whole block alive, so the raw pointers inside the descriptor
  // stay valid until it is freed.
  libusb_config_descriptor cfg{};
  std::vector<libusb_interface> ifaces;
  std::vector<std::vector<libusb_interface_descriptor>> alts;
  std::vector<std::vector<libusb_endpoint_descriptor>> eps;  // one per setting
};

// Settings with the same interface number become alternate settings of one interface, in order of
// first appearance. Settings numbered 0, 1, 0 give two interfaces, the first with two alternate
// settings. Call it under the lock, since it registers the block in the shared state.
libusb_config_descriptor* BuildConfig(State& s, const Device& dev) {
  auto block = std::make_shared<ConfigBlock>();
  std::vector<uint8_t> numbers;
  for (const auto& set : dev.settings) {
    if (std::find(numbers.begin(), numbers.end(), set.number) == numbers.end()) numbers.push_back(set.number);
  }
  block->alts.resize(numbers.size());
  std::vector<std::vector<const InterfaceSpec*>> bySetting(numbers.size());
  for (const auto& set : dev.settings) {
    // The search cannot fail, because the loop above has put every setting's number into
    // `numbers`.
    size_t i = static_cast<size_t>(std::find(numbers.begin(), numbers.end(), set.number) - numbers.begin());
    bySetting[i].push_back(&set);
  }
  for (size_t i = 0; i < numbers.size(); ++i) {
    for (const InterfaceSpec* set : bySetting[i]) {
      std::vector<libusb_endpoint_descriptor> eps;
      for (const auto& ep : set->endpoints) {
        libusb_endpoint_descriptor e{};
        e.bLength = LIBUSB_DT_ENDPOINT_SIZE;
        e.bDescriptorType = LIBUSB_DT_ENDPOINT;
        e.bEndpointAddress = ep.address;
        e.bmAttributes = ep.type;
        e.wMaxPacketSize = ep.maxPacketSize;
        e.bInterval = ep.type == kInterrupt ? 1 : 0;
        eps.push_back(e);
      }
      // Endpoint lists are appended interface by interface and, within one, setting by setting.
      // The pointer pass below walks in the same order with a single counter, so both loops must
      // change together.
      block->eps.push_back(std::move(eps));
      libusb_interface_descriptor id{};
      id.bLength = LIBUSB_DT_INTERFACE_SIZE;
      id.bDescriptorType = LIBUSB_DT_INTERFACE;
      id.bInterfaceNumber = set->number;
      id.bAlternateSetting = set->altSetting;
      id.bNumEndpoints = static_cast<uint8_t>(set->endpoints.size());
      id.bInterfaceClass = set->interfaceClass;
      block->alts[i].push_back(id);
    }
  }
  // Pointers only once every vector has its final size.
  size_t k = 0;
  // With two settings on the first interface and one on the second, k runs 0, 1 for the first and
  // 2 for the second, which matches the order in which the endpoint lists were stored.
  for (auto& alts : block->alts) {
    for (auto& id : alts) {
      id.endpoint = block->eps[k].empty() ? nullptr : block->eps[k].data();
      ++k;
    }
    libusb_interface in{};
    in.altsetting = alts.data();
    in.num_altsetting = static_cast<int>(alts.size());
    // This vector may still reallocate while it grows, which is why the configuration's
    // `interface` pointer is taken only after the loop.
    block->ifaces.push_back(in);
  }
  libusb_config_descriptor& c = block->cfg;
  c.bLength = LIBUSB_DT_CONFIG_SIZE;
  c.bDescriptorType = LIBUSB_DT_CONFIG;
  c.bNumInterfaces = static_cast<uint8_t>(numbers.size());
  c.bConfigurationValue = 1;
  // In the USB configuration descriptor bit 7 is always set; with the self-powered bit clear this
  // describes a bus-powered device.
  c.bmAttributes = 0x80;
  c.MaxPower = 50;
  c.interface = block->ifaces.empty() ? nullptr : block->ifaces.data();
  libusb_config_descriptor* out = &block->cfg;
  // This entry is the only lasting owner once the function returns. Each call builds a separate
  // block, so each returned descriptor needs its own libusb_free_config_descriptor.
  s.configs[out] = block;
  return out;
}

// Shared by the three configuration getters; `call` is the name under which faults are matched and
// the trace is written. On an error `*config` is left as it was.
int GetConfig(const char* call, libusb_device* dev, uint8_t index, libusb_config_descriptor** config) {
  return Guard<int>(LIBUSB_ERROR_NO_MEM, [&] {
    if (dev == nullptr || config == nullptr) return static_cast<int>(LIBUSB_ERROR_INVALID_PARAM);
    State& s = S();
    Lock lock(s.mu);
    int r = SimpleFault(s, call, DevId(dev));
    // Devices have exactly one configuration, so index 0 is the only one found. An injected fault
    // wins over this check.
    if (r == 0 && index != 0) r = LIBUSB_ERROR_NOT_FOUND;
    if (r == 0) *config = BuildConfig(s, *dev->dev);
    TraceCall(s, call, DevId(dev), -1, r);
    return r;
  });
}

// Waits under the lock until the deadline or the device's unplug; true
// when the device went away.
bool WaitUnlessUnplugged(State& s, Lock& lock, const Device& dev, Clock::time_point deadline) {
  // The wait releases the mutex, so another thread can unplug the device meanwhile. The condition
  // variable is also signalled for unrelated changes, hence the predicate. A device already
  // unplugged returns true without waiting.
  s.cv.wait_until(lock, deadline, [&] { return !dev.plugged; });
  return !dev.plugged;
}

// Common path of bulk and interrupt transfers. The checks run in a fixed order: injected fault,
// presence, endpoint, interface ownership, and only then the model. A write calls the model once,
// while a read polls it until it gives a packet, an error or the deadline comes.
int Transfer(const char* call, libusb_device_handle* h, unsigned char endpoint, unsigned char* data, int length,
             int* transferred, unsigned timeout) {
  // Cleared before anything can fail, so early returns and exceptions turned into an error code
  // also report 0 bytes.
  if (transferred != nullptr) *transferred = 0;
  if (h == nullptr || length < 0 || (data == nullptr && length > 0)) return LIBUSB_ERROR_INVALID_PARAM;
  State& s = S();
  Lock lock(s.mu);
  // This copy keeps the device alive while the lock is released for waits and model calls, even if
  // it is unplugged and dropped from the device list in that time.
  std::shared_ptr<Device> dev = h->device->dev;
  // No wait outlasts the guard time: 0 (no limit) and anything longer end
  // there, loudly.
  const bool guardEnds = timeout == 0 || timeout > s.guardMs;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(guardEnds ? s.guardMs : timeout);
  size_t moved = 0;
  // Every return after this point goes through here with the lock held, so each such transfer
  // leaves exactly one trace entry. It records the length and timeout the caller asked for, not
  // the shortened or capped values.
  auto finish = [&](int r) {
    if (transferred != nullptr) *transferred = static_cast<int>(moved);
    TraceCall(s, call, dev->id, endpoint, r, static_cast<size_t>(length), moved, timeout);
    return r;
  };
  auto timedOut = [&] {
    if (guardEnds) GuardTrip(s, call);
    return finish(LIBUSB_ERROR_TIMEOUT);
  };

  Fault f;
  bool faulted = TakeFault(s, call, dev->id, endpoint, &f);
  // A stall outranks the fault's other settings: the transfer hangs until its deadline, and only
  // an unplug ends it sooner, with a different error.
  if (faulted && f.stall) {
    if (WaitUnlessUnplugged(s, lock, *dev, deadline)) return finish(LIBUSB_ERROR_NO_DEVICE);
    return timedOut();
  }
  // A delay can be combined with the settings below it: once it has passed, the same fault may
  // still return its error or shorten the transfer.
  if (faulted && f.delayMs > 0) {
    if (WaitUnlessUnplugged(s, lock, *dev, Clock::now() + std::chrono::milliseconds(f.delayMs))) {
      return finish(LIBUSB_ERROR_NO_DEVICE);
    }
  }
  // Tested before presence, so a scripted error is reported even for a device that is already
  // gone.
  if (faulted && f.error != 0) return finish(f.error);
  if (!dev->plugged) return finish(LIBUSB_ERROR_NO_DEVICE);

  uint8_t ifaceNumber = 0;
  // The lookup also fills in the interface number, which the ownership check below depends on.
  if (dev->FindEndpoint(endpoint, &ifaceNumber) == nullptr) return finish(LIBUSB_ERROR_IO);
  IfaceState& st = dev->ifaces[ifaceNumber];
  if (st.owner != h) {
    // usbfs claims an unclaimed interface for the transfer; a bound kernel
    // driver or another handle makes that fail, which libusb reports as I/O.
    if (st.owner != nullptr || st.kernelDriver) return finish(LIBUSB_ERROR_IO);
    // An implicit claim blocks other handles just as an explicit one does, but
    // libusb_release_interface refuses it. It lasts until this handle claims the interface
    // explicitly or is closed.
    st.owner = h;
    st.explicitClaim = false;
  }
  size_t n = static_cast<size_t>(length);
  // A negative value means no shortening. A 64-byte transfer with shortLength 10 moves at most 10
  // bytes, while a value above the requested length changes nothing.
  if (faulted && f.shortLength >= 0) n = std::min(n, static_cast<size_t>(f.shortLength));
  // Copied under the lock, so the model stays alive for the calls below, which run with the lock
  // released.
  std::shared_ptr<DeviceModel> model = dev->model;

  // Bit 7 of the endpoint address gives the direction: 0x02 is a write to the device, 0x81 a read
  // from it.
  if ((endpoint & LIBUSB_ENDPOINT_IN) == 0) {
    int r = 0;
    // Without a model the data is dropped and the write still succeeds in full.
    if (model) {
      lock.unlock();
      r = model->Write(endpoint, data, n);
      lock.lock();
    }
    // A negative model result is passed on as the libusb error and no bytes count as moved. Any
    // other result means the whole of `n` was taken; it is not read as a byte count.
    if (r < 0) return finish(r);
    moved = n;
    return finish(0);
  }
  for (;;) {
    int r = 0;
    std::vector<uint8_t> packet;
    if (model) {
      lock.unlock();
      // A negative result is an error, 0 means nothing is ready yet, and a positive one means
      // `packet` holds the answer. A positive result with an empty packet is a completed read of
      // zero bytes. Without a model the result stays 0, so the read ends by timeout or unplug.
      r = model->Read(endpoint, n, &packet);
      lock.lock();
    }
    if (r < 0) return finish(r);
    if (r > 0) {
      // `n` is the shortened length if a fault cut it, so a 64-byte packet against shortLength 10
      // overflows. Nothing is copied and the moved count stays 0.
      if (packet.size() > n) return finish(LIBUSB_ERROR_OVERFLOW);
      // `data` may be null for a zero-length read, so memcpy is skipped when there is nothing to
      // copy.
      if (!packet.empty()) std::memcpy(data, packet.data(), packet.size());
      moved = packet.size();
      return finish(0);
    }
    // Nothing yet: poll again soon, or earlier on an unplug.
    auto next = std::min(deadline, Clock::now() + std::chrono::milliseconds(2));
    if (WaitUnlessUnplugged(s, lock, *dev, next)) return finish(LIBUSB_ERROR_NO_DEVICE);
    // Tested after the poll, so the model is asked at least once however short the timeout is.
    if (Clock::now() >= deadline) return timedOut();
  }
}

// Runs the context's queued hot-plug events; waits up to `waitMs` (capped
// at the guard time) for one to arrive.
int HandleEvents(libusb_context* ctxArg, const timeval* tv, int* completed) {
  // All event-handling variants end up here. Callbacks run on the calling thread with the lock
  // released, so they may call back into the library. Running out of time without an event is a
  // success, not an error.
  State& s = S();
  Lock lock(s.mu);
  libusb_context* ctx = Resolve(s, ctxArg);
  if (ctx == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
  // A timeval of 1 s and 500000 us gives 1500 ms. Null asks for 60000 ms, which the next line cuts
  // to the guard time, 5000 ms by default. Negative times become 0, a plain check without waiting.
  long long waitMs = tv != nullptr ? tv->tv_sec * 1000LL + tv->tv_usec / 1000 : 60000;
  waitMs = std::min<long long>(std::max<long long>(waitMs, 0), s.guardMs);
  // Work that is already there ends the wait at once: a queued event, an earlier interrupt, or a
  // `completed` flag that is already set.
  s.cv.wait_for(lock, std::chrono::milliseconds(waitMs), [&] {
    return !ctx->pending.empty() || ctx->interrupted || (completed != nullptr && *completed != 0);
  });
  // The flag is used up here, so several interrupts before one call wake only that call.
  ctx->interrupted = false;
  while (!ctx->pending.empty()) {
    // Copied and removed before any callback runs, because the queue can change while the lock is
    // released. Events queued in the meantime are handled by this same loop before the call
    // returns.
    HotplugEvent ev = ctx->pending.front();
    ctx->pending.pop_front();
    // A snapshot, since callbacks may register or deregister others and so invalidate iterators
    // into the live list. A callback added during this event first sees the next one.
    std::vector<HotplugCb> cbs = ctx->callbacks;
    // This reference keeps the device object valid for the callbacks only. A callback that wants
    // to keep the device must take its own reference.
    libusb_device* d = DeviceFor(s, ctx, ev.dev);
    for (const auto& cb : cbs) {
      if (!CallbackMatches(cb, *ev.dev, ev.event)) continue;
      // Skip a callback deregistered by an earlier one.
      auto still = std::find_if(ctx->callbacks.begin(), ctx->callbacks.end(),
                                [&](const HotplugCb& c) { return c.handle == cb.handle; });
      if (still == ctx->callbacks.end()) continue;
      lock.unlock();
      // For the default context the callback receives what the caller passed, so a program that
      // works with null sees null and not the internal object.
      int drop = cb.fn(ctx == s.defaultCtx ? ctxArg : ctx, d, ev.event, cb.userData);
      lock.lock();
      // A non-zero return deregisters the callback, as in libusb. It is looked up again by handle
      // because positions may have shifted while the lock was released.
      if (drop != 0) {
        ctx->callbacks.erase(std::remove_if(ctx->callbacks.begin(), ctx->callbacks.end(),
                                            [&](const HotplugCb& c) { return c.handle == cb.handle; }),
                             ctx->callbacks.end());
      }
    }
    UnrefLocked(s, d);
  }
  // All variants are traced under this one name, once per call, even when no event came.
  TraceCall(s, "libusb_handle_events", -1, -1, 0);
  return 0;
}

// Indexed by -code - 1, so the order must follow the error codes from -1 to -12.
// LIBUSB_ERROR_NO_DEVICE is -4 and stands at index 3.
const char* const kErrorNames[] = {
    "LIBUSB_ERROR_IO",        "LIBUSB_ERROR_INVALID_PARAM", "LIBUSB_ERROR_ACCESS",
    "LIBUSB_ERROR_NO_DEVICE", "LIBUSB_ERROR_NOT_FOUND",     "LIBUSB_ERROR_BUSY",
    "LIBUSB_ERROR_TIMEOUT",   "LIBUSB_ERROR_OVERFLOW",      "LIBUSB_ERROR_PIPE",
    "LIBUSB_ERROR_INTERRUPTED", "LIBUSB_ERROR_NO_MEM",      "LIBUSB_ERROR_NOT_SUPPORTED",
};
// Same order and indexing as the names above; an entry moved in one table must move in the other.
const char* const kErrorTexts[] = {
    "Input/Output Error", "Invalid parameter", "Access denied (insufficient permissions)",
    "No such device (it may have been disconnected)", "Entity not found", "Resource busy",
    "Operation timed out", "Overflow", "Pipe error", "System call interrupted (perhaps due to signal)",
    "Insufficient memory", "Operation not supported or unimplemented on this platform",
};
// Indexed directly by transfer status. Status 0 is answered earlier as success, so the first entry
// only keeps the others at their right index.
const char* const kTransferNames[] = {
    "LIBUSB_TRANSFER_COMPLETED", "LIBUSB_TRANSFER_ERROR",    "LIBUSB_TRANSFER_TIMED_OUT",
    "LIBUSB_TRANSFER_CANCELLED", "LIBUSB_TRANSFER_STALL",    "LIBUSB_TRANSFER_NO_DEVICE",
    "LIBUSB_TRANSFER_OVERFLOW",
};

const libusb_version kVersion = {1, 0, 26, 0, "", "usbdouble"};

}  // namespace

extern "C" {

// ---- library and contexts ---------------------------------------------------

int LIBUSB_CALL libusb_init(libusb_context** ctx) {
  return Guard<int>(LIBUSB_ERROR_NO_MEM, [&] {
    State& s = S();
    Lock lock(s.mu);
    int r = SimpleFault(s, "libusb_init", -1);
    if (r == 0) {
      // A caller that passes a pointer gets a context of its own. Calls with null share one
      // default context and are counted: two libusb_init(nullptr) need two libusb_exit(nullptr)
      // before it goes away.
      if (ctx != nullptr) {
        auto* c = new libusb_context;
        s.contexts.insert(c);
        *ctx = c;
      } else {
        if (s.defaultCtx == nullptr) {
          s.defaultCtx = new libusb_context;
          s.defaultCtx->isDefault = true;
          s.contexts.insert(s.defaultCtx);
        }
        ++s.defaultCtx->defaultRefs;
      }
    }
    TraceCall(s, "libusb_init", -1, -1, r);
    return r;
  });
}

void LIBUSB_CALL libusb_exit(libusb_context* ctxArg) {
  Guard<int>(0, [&] {
    State& s = S();
    Lock lock(s.mu);
    libusb_context* ctx = Resolve(s, ctxArg);
    TraceCall(s, "libusb_exit", -1, -1, 0);
    // Membership is tested before the context is dereferenced, so exiting one that has already
    // been deleted, and is no longer in the set, does nothing.
    if (ctx == nullptr || s.contexts.count(ctx) == 0) return 0;
    if (ctx->isDefault && --ctx->defaultRefs > 0) return 0;
    // Device objects still referenced by the program outlive the context. Clearing their back
    // pointer keeps the later UnrefLocked from reaching into the deleted map.
    for (auto& entry : ctx->devices) entry.second->ctx = nullptr;
    s.contexts.erase(ctx);
    // The next libusb_init(nullptr) then creates a fresh default context, without the old
    // callbacks or queued events.
    if (ctx == s.defaultCtx) s.defaultCtx = nullptr;
    delete ctx;
    return 0;
  });
}

void LIBUSB_CALL libusb_set_debug(libusb_context*, int) {}
void LIBUSB_CALL libusb_set_log_cb(libusb_context*, libusb_log_cb, int) {}
int LIBUSB_CALL libusb_set_option(libusb_context*, enum libusb_option, ...) { return LIBUSB_SUCCESS; }
const struct libusb_version* LIBUSB_CALL libusb_get_version(void) { return &kVersion; }
int LIBUSB_CALL libusb_setlocale(const char*) { return LIBUSB_SUCCESS; }

int LIBUSB_CALL libusb_has_capability(uint32_t capability) {
  State& s = S();
  Lock lock(s.mu);
  switch (capability) {
    case LIBUSB_CAP_HAS_CAPABILITY:
    case LIBUSB_CAP_HAS_HOTPLUG:
    case LIBUSB_CAP_HAS_HID_ACCESS:
    case LIBUSB_CAP_SUPPORTS_DETACH_KERNEL_DRIVER:
      // Tests can switch off the four capabilities listed here. Disabling hot-plug also makes
      // libusb_hotplug_register_callback fail, so the query and the call agree.
      return s.disabledCaps.count(capability) == 0 ? 1 : 0;
    default:
      return 0;
  }
}

const char* LIBUSB_CALL libusb_error_name(int code) {
  if (code >= LIBUSB_ERROR_NOT_SUPPORTED && code <= LIBUSB_ERROR_IO) return kErrorNames[-code - 1];
  // LIBUSB_ERROR_OTHER is -99, far outside the run of codes the table covers, so it needs its own
  // test.
  if (code == LIBUSB_ERROR_OTHER) return "LIBUSB_ERROR_OTHER";
  if (code == LIBUSB_SUCCESS) return "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED";
  if (code > 0 && code <= LIBUSB_TRANSFER_OVERFLOW) return kTransferNames[code];
  return "**UNKNOWN**";
}

const char* LIBUSB_CALL libusb_strerror(int code) {
  // Only error codes have a text here; positive transfer statuses, which libusb_error_name does
  // know, fall through to "Unknown error".
  if (code >= LIBUSB_ERROR_NOT_SUPPORTED && code <= LIBUSB_ERROR_IO) return kErrorTexts[-code - 1];
  if (code == LIBUSB_SUCCESS) return "Success";
  if (code == LIBUSB_ERROR_OTHER) return "Other error";
  return "Unknown error";
}

// ---- devices ------------------------------------------------------------

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* ctxArg, libusb_device*** list) {
  return Guard<ssize_t>(LIBUSB_ERROR_NO_MEM, [&]() -> ssize_t {
    State& s = S();
    Lock lock(s.mu);
    libusb_context* ctx = Resolve(s, ctxArg);
    if (ctx == nullptr || list == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    int r = SimpleFault(s, "libusb_get_device_list", -1);
    if (r != 0) {
      TraceCall(s, "libusb_get_device_list", -1, -1, r);
      return r;
    }
    // One extra slot holds the terminating null, which libusb_free_device_list relies on to find
    // the end. With no devices the list is just that null and the result is 0.
    auto* out = new libusb_device*[s.devices.size() + 1];
    size_t n = 0;
    // Each entry carries one reference for the caller, returned when the list is freed with
    // unrefDevices set.
    for (const auto& dev : s.devices) out[n++] = DeviceFor(s, ctx, dev);
    out[n] = nullptr;
    *list = out;
    ++s.liveLists;
    TraceCall(s, "libusb_get_device_list", -1, -1, static_cast<int>(n));
    return static_cast<ssize_t>(n);
  });
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unrefDevices) {
  if (list == nullptr) return;
  State& s = S();
  Lock lock(s.mu);
  // With 0 the references stay with the caller, who must then drop each one with
  // libusb_unref_device.
  if (unrefDevices != 0) {
    for (libusb_device** p = list; *p != nullptr; ++p) UnrefLocked(s, *p);
  }
  delete[] list;
  --s.liveLists;
}

libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* dev) {
  State& s = S();
  Lock lock(s.mu);
  if (dev != nullptr) ++dev->refs;
  return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device* dev) {
  State& s = S();
  Lock lock(s.mu);
  UnrefLocked(s, dev);
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev, struct libusb_device_descriptor* desc) {
  if (dev == nullptr || desc == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
  return Guard<int>(LIBUSB_ERROR_NO_MEM, [&] {
    State& s = S();
    Lock lock(s.mu);
    int r = SimpleFault(s, "libusb_get_device_descriptor", DevId(dev));
    if (r == 0) {
      // The data comes from the device's specification, which the object keeps alive, so the
      // descriptor can still be read after an unplug.
      const DeviceSpec& sp = dev->dev->spec;
      *desc = libusb_device_descriptor{};
      desc->bLength = LIBUSB_DT_DEVICE_SIZE;
      desc->bDescriptorType = LIBUSB_DT_DEVICE;
      // Binary-coded decimal: 0x0200 reads as USB 2.00.
      desc->bcdUSB = 0x0200;
      desc->bDeviceClass = sp.deviceClass;
      desc->bDeviceSubClass = sp.deviceSubClass;
      desc->bDeviceProtocol = sp.deviceProtocol;
      desc->bMaxPacketSize0 = 64;
      desc->idVendor = sp.vendorId;
      desc->idProduct = sp.productId;
      desc->bcdDevice = 0x0100;
      desc->iSerialNumber = sp.serialNumberIndex;
      desc->bNumConfigurations = 1;
    }
    TraceCall(s, "libusb_get_device_descriptor", DevId(dev), -1, r);
    return r;
  });
}

int LIBUSB_CALL libusb_get_config_descriptor(libusb_device* dev, uint8_t index,
                                             struct libusb_config_descriptor** config) {
  return GetConfig("libusb_get_config_descriptor", dev, index, config);
}

int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device* dev, struct libusb_config_descriptor** config) {
  return GetConfig("libusb_get_active_config_descriptor", dev, 0, config);
}

int LIBUSB_CALL libusb_get_config_descriptor_by_value(libusb_device* dev, uint8_t value,
                                                      struct libusb_config_descriptor** config) {
  // 1 is the bConfigurationValue that BuildConfig writes. Other values are refused before the
  // shared path, so they use up no fault and leave no trace entry.
  if (value != 1) return LIBUSB_ERROR_NOT_FOUND;
  return GetConfig("libusb_get_config_descriptor_by_value", dev, 0, config);
}

void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor* config) {
  if (config == nullptr) return;
  State& s = S();
  std::shared_ptr<void> block;  // dropped after the lock
  // Locals are destroyed in reverse order, so this lock must be declared after `block`. Swapped,
  // the descriptor arrays would be freed with the mutex still held.
  Lock lock(s.mu);
  auto it = s.configs.find(config);
  // A pointer that is not registered is ignored and never passed to delete.
  if (it != s.configs.end()) {
    block = std::move(it->second);
    s.configs.erase(it);
  }
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* dev) { return dev != nullptr ? dev->dev->spec.bus : 0; }
uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* dev) {
  return dev != nullptr ? dev->dev->spec.address : 0;
}
uint8_t LIBUSB_CALL libusb_get_port_number(libusb_device* dev) { return dev != nullptr ? dev->dev->spec.address : 0; }

int LIBUSB_CALL libusb_get_port_numbers(libusb_device* dev, uint8_t* ports, int len) {
  if (dev == nullptr || ports == nullptr || len <= 0) return LIBUSB_ERROR_INVALID_PARAM;
  // The path has a single element because devices have no parent here, and that element equals the
  // port number reported above.
  ports[0] = dev->dev->spec.address;
  return 1;
}

int LIBUSB_CALL libusb_get_port_path(libusb_context*, libusb_device* dev, uint8_t* path, uint8_t len) {
  return libusb_get_port_numbers(dev, path, len);
}

libusb_device* LIBUSB_CALL libusb_get_parent(libusb_device*) { return nullptr; }
int LIBUSB_CALL libusb_get_device_speed(libusb_device*) { return LIBUSB_SPEED_HIGH; }

int LIBUSB_CALL libusb_get_max_packet_size(libusb_device* dev, unsigned char endpoint) {
  if (dev == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
  uint8_t iface = 0;
  const EndpointSpec* ep = dev->dev->FindEndpoint(endpoint, &iface);
  return ep != nullptr ? static_cast<int>(ep->maxPacketSize) : static_cast<int>(LIBUSB_ERROR_NOT_FOUND);
}

int LIBUSB_CALL libusb_get_max_iso_packet_size(libusb_device* dev, unsigned char endpoint) {
  return libusb_get_max_packet_size(dev, endpoint);
}

// ---- handles ------------------------------------------------------------

int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** handle) {
  if (dev == nullptr || handle == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
  return Guard<int>(LIBUSB_ERROR_NO_MEM, [&] {
    State& s = S();
    Lock lock(s.mu);
    int r = SimpleFault(s, "libusb_open", DevId(dev));
    // An injected error takes precedence over the unplugged state.
    if (r == 0 && !dev->dev->plugged) r = LIBUSB_ERROR_NO_DEVICE;
    if (r == 0) {
      auto* h = new libusb_device_handle;
      h->device = dev;
      // The handle holds its own device reference, so the program can free the device list while
      // the handle stays open.
      ++dev->refs;
      ++s.liveHandles;
      *handle = h;
    }
    TraceCall(s, "libusb_open", DevId(dev), -1, r);
    return r;
  });
}

void LIBUSB_CALL libusb_close(libusb_device_handle* h) {
  if (h == nullptr) return;
  State& s = S();
  Lock lock(s.mu);
  Device& dev = *h->device->dev;
  // Closing gives back explicit and implicit claims alike. The kernel driver returns only to
  // interfaces where this handle's auto-detach removed it, not where the program detached it by
  // hand.
  for (auto& entry : dev.ifaces) {
    if (entry.second.owner != h) continue;
    entry.second.owner = nullptr;
    entry.second.explicitClaim = false;
    if (h->autoDetached.count(entry.first) != 0) entry.second.kernelDriver = true;
  }
  // Traced before the unref, which may drop the last owner of `dev` and leave the reference
  // dangling.
  TraceCall(s, "libusb_close", dev.id, -1, 0);
  UnrefLocked(s, h->device);
  delete h;
  --s.liveHandles;
}

libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* h) { return h != nullptr ? h->device : nullptr; }

libusb_device_handle* LIBUSB_CALL libusb_open_device_with_vid_pid(libusb_context* ctxArg, uint16_t vid, uint16_t pid) {
  libusb_device** list = nullptr;
  // This goes through the public calls, so faults and trace entries for listing and opening apply
  // here too.
  ssize_t n = libusb_get_device_list(ctxArg, &list);
  if (n < 0) return nullptr;
  libusb_device_handle* h = nullptr;
  for (ssize_t i = 0; i < n; ++i) {
    const DeviceSpec& sp = list[i]->dev->spec;
    if (sp.vendorId == vid && sp.productId == pid) {
      // Only the first match is tried. If it cannot be opened the result is null, even if a second
      // device with the same IDs is present.
      if (libusb_open(list[i], &h) != 0) h = nullptr;
      break;
    }
  }
  // The opened handle has its own reference, so dropping those of the list does not affect it.
  libusb_free_device_list(list, 1);
  return h;
}

namespace {
// Common prologue of the interface calls: fault, presence, interface.
int IfaceCall(const char* call, libusb_device_handle* h, int number, int (*body)(libusb_device_handle*, IfaceState&, int)) {
  // `body` runs under the lock, and only once the interface is known to exist. It is a plain
  // function pointer, so the lambdas below capture nothing and get the handle as an argument.
  if (h == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
  State& s = S();
  Lock lock(s.mu);
  Device& dev = *h->device->dev;
  // The interface number goes in the endpoint position, so a fault can be aimed at one interface.
  int r = SimpleFault(s, call, dev.id, number);
  IfaceState* st = nullptr;
  if (r == 0 && !dev.plugged) r = LIBUSB_ERROR_NO_DEVICE;
  if (r == 0 && (st = Iface(dev, number)) == nullptr) r = LIBUSB_ERROR_NOT_FOUND;
  if (r == 0) r = body(h, *st, number);
  TraceCall(s, call, dev.id, number, r);
  return r;
}
}  // namespace

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* h, int number) {
  return IfaceCall("libusb_claim_interface", h, number, [](libusb_device_handle* hh, IfaceState& st, int n) -> int {
    // Claiming twice succeeds, and this is also how an implicit claim left by a transfer becomes
    // one that can be released.
    if (st.owner == hh) {
      st.explicitClaim = true;
      return 0;
    }
    if (st.owner != nullptr) return LIBUSB_ERROR_BUSY;
    if (st.kernelDriver) {
      if (!hh->autoDetach) return LIBUSB_ERROR_BUSY;
      st.kernelDriver = false;
      // Remembered per handle, so that release or close knows to put the driver back.
      hh->autoDetached.insert(static_cast<uint8_t>(n));
    }
    st.owner = hh;
    st.explicitClaim = true;
    return 0;
  });
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* h, int number) {
  return IfaceCall("libusb_release_interface", h, number, [](libusb_device_handle* hh, IfaceState& st, int n) -> int {
    // An interface held only through a transfer counts as not claimed, so releasing it fails and
    // the handle keeps it.
    if (st.owner != hh || !st.explicitClaim) return LIBUSB_ERROR_NOT_FOUND;
    st.owner = nullptr;
    st.explicitClaim = false;
    // erase reports whether the interface was on the list and removes it in the same step, so the
    // driver is put back once for each automatic detach.
    if (hh->autoDetached.erase(static_cast<uint8_t>(n)) != 0) st.kernelDriver = true;
    return 0;
  });
}

int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle* h, int number) {
  return IfaceCall("libusb_kernel_driver_active", h, number,
                   [](libusb_device_handle*, IfaceState& st, int) -> int { return st.kernelDriver ? 1 : 0; });
}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle* h, int number) {
  // A manual detach is not noted on the handle, so neither release nor close undoes it. The
  // program has to call libusb_attach_kernel_driver itself.
  return IfaceCall("libusb_detach_kernel_driver", h, number, [](libusb_device_handle*, IfaceState& st, int) -> int {
    if (!st.kernelDriver) return LIBUSB_ERROR_NOT_FOUND;
    st.kernelDriver = false;
    return 0;
  });
}

int LIBUSB_CALL libusb_attach_kernel_driver(libusb_device_handle* h, int number) {
  return IfaceCall("libusb_attach_kernel_driver", h, number, [](libusb_device_handle*, IfaceState& st, int) -> int {
    // Any owner blocks the driver, including a handle that holds the interface only through a
    // transfer.
    if (st.kernelDriver || st.owner != nullptr) return LIBUSB_ERROR_BUSY;
    st.kernelDriver = true;
    return 0;
  });
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle* h, int enable) {
  if (h == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
  State& s = S();
  Lock lock(s.mu);
  // This affects later explicit claims only. Turning it off does not forget drivers already
  // detached automatically; they still return on release or close.
  h->autoDetach = enable != 0;
  return 0;
}

int LIBUSB_CALL libusb_set_interface_alt_setting(libusb_device_handle* h, int number, int) {
  return IfaceCall("libusb_set_interface_alt_setting", h, number, [](libusb_device_handle* hh, IfaceState& st, int) -> int {
    // The requested setting is not stored; the call only requires an explicit claim by this
    // handle.
    return st.owner == hh && st.explicitClaim ? 0 : LIBUSB_ERROR_NOT_FOUND;
  });
}

int LIBUSB_CALL libusb_get_configuration(libusb_device_handle* h, int* config) {
  if (h == nullptr || config == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
  *config = 1;
  return 0;
}

int LIBUSB_CALL libusb_set_configuration(libusb_device_handle* h, int) {
  return h == nullptr ? LIBUSB_ERROR_INVALID_PARAM : 0;
}

int LIBUSB_CALL libusb_reset_device(libusb_device_handle* h) {
  if (h == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
  State& s = S();
  Lock lock(s.mu);
  // Claims and kernel drivers are left as they were. A missing device gives NOT_FOUND here, which
  // in libusb tells the program to look for the device again, whereas libusb_clear_halt reports
  // NO_DEVICE.
  return h->device->dev->plugged ? 0 : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_clear_halt(libusb_device_handle* h, unsigned char) {
  if (h == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
  State& s = S();
  Lock lock(s.mu);
  return h->device->dev->plugged ? 0 : LIBUSB_ERROR_NO_DEVICE;
}

// ---- synchronous transfers ------------------------------------------------

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* h, unsigned char endpoint, unsigned char* data,
                                     int length, int* transferred, unsigned int timeout) {
  // This also covers exceptions thrown by the device model. They arrive while the lock is
  // released, the lock object knows that it does not own the mutex, and the caller sees an
  // out-of-memory error.
  return Guard<int>(LIBUSB_ERROR_NO_MEM, [&] {
    return Transfer("libusb_bulk_transfer", h, endpoint, data, length, transferred, timeout);
  });
}

int LIBUSB_CALL libusb_interrupt_transfer(libusb_device_handle* h, unsigned char endpoint, unsigned char* data,
                                          int length, int* transferred, unsigned int timeout) {
  return Guard<int>(LIBUSB_ERROR_NO_MEM, [&] {
    return Transfer("libusb_interrupt_transfer", h, endpoint, data, length, transferred, timeout);
  });
}

// Devices here answer no control requests: a stall, as many real ones do
// for requests they do not know.
int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* h, uint8_t, uint8_t, uint16_t, uint16_t,
                                        unsigned char*, uint16_t, unsigned int) {
  if (h == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
  State& s = S();
  Lock lock(s.mu);
  // Since no control request is answered, a scripted fault is the way for a test to get an error
  // other than the two below.
  int r = SimpleFault(s, "libusb_control_transfer", h->device->dev->id);
  if (r == 0) r = h->device->dev->plugged ? LIBUSB_ERROR_PIPE : LIBUSB_ERROR_NO_DEVICE;
  TraceCall(s, "libusb_control_transfer", h->device->dev->id, 0, r);
  return r;
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle* h, uint8_t index, unsigned char* data,
                                                   int length) {
  if (h == nullptr || data == nullptr || length <= 0 || index == 0) return LIBUSB_ERROR_INVALID_PARAM;
  // The request ends in the control call's error and `data` is never written. Faults and the trace
  // see it as a control transfer.
  return libusb_control_transfer(h, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR, 0, 0, data, 0, 1000);
}

// ---- hot-plug and events ----------------------------------------------------

int LIBUSB_CALL libusb_hotplug_register_callback(libusb_context* ctxArg, int events, int flags, int vendorId,
                                                 int productId, int devClass, libusb_hotplug_callback_fn fn,
                                                 void* userData, libusb_hotplug_callback_handle* handle) {
  return Guard<int>(LIBUSB_ERROR_NO_MEM, [&] {
    State& s = S();
    Lock lock(s.mu);
    libusb_context* ctx = Resolve(s, ctxArg);
    // The fault and the disabled capability are tested before the arguments, so with hot-plug
    // switched off even a bad call reports NOT_SUPPORTED.
    int r = SimpleFault(s, "libusb_hotplug_register_callback", -1);
    if (r == 0 && s.disabledCaps.count(LIBUSB_CAP_HAS_HOTPLUG) != 0) r = LIBUSB_ERROR_NOT_SUPPORTED;
    const int all = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
    // Arrived and left may be combined, but at least one must be set and any other bit is refused.
    if (r == 0 && (ctx == nullptr || fn == nullptr || events == 0 || (events & ~all) != 0)) {
      r = LIBUSB_ERROR_INVALID_PARAM;
    }
    if (r != 0) {
      TraceCall(s, "libusb_hotplug_register_callback", -1, -1, r);
      return r;
    }
    // Handles come from one counter for the whole process, so no two contexts share a number.
    HotplugCb cb{s.nextCallbackHandle++, events, vendorId, productId, devClass, fn, userData};
    ctx->callbacks.push_back(cb);
    // Stored before the devices are reported, so the callback can already use its own handle.
    if (handle != nullptr) *handle = cb.handle;
    TraceCall(s, "libusb_hotplug_register_callback", -1, -1, 0);
    if ((flags & LIBUSB_HOTPLUG_ENUMERATE) != 0) {
      // Devices already present, reported at once as real libusb does.
      std::vector<std::shared_ptr<Device>> present = s.devices;
      // The loop runs over a copy, because the device list can change while the lock is released
      // for the callback.
      for (const auto& dev : present) {
        if (!CallbackMatches(cb, *dev, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)) continue;
        libusb_device* d = DeviceFor(s, ctx, dev);
        lock.unlock();
        int drop = fn(ctxArg, d, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, userData);
        lock.lock();
        UnrefLocked(s, d);
        // A non-zero return removes the callback and stops the report, so the remaining devices
        // are not announced. Registration still counts as successful.
        if (drop != 0) {
          ctx->callbacks.erase(std::remove_if(ctx->callbacks.begin(), ctx->callbacks.end(),
                                              [&](const HotplugCb& c) { return c.handle == cb.handle; }),
                               ctx->callbacks.end());
          break;
        }
      }
    }
    return 0;
  });
}

void LIBUSB_CALL libusb_hotplug_deregister_callback(libusb_context* ctxArg, libusb_hotplug_callback_handle handle) {
  State& s = S();
  Lock lock(s.mu);
  libusb_context* ctx = Resolve(s, ctxArg);
  if (ctx == nullptr) return;
  // An unknown handle removes nothing. Events already queued stay, but HandleEvents looks for the
  // handle before each call and skips one that is gone.
  ctx->callbacks.erase(std::remove_if(ctx->callbacks.begin(), ctx->callbacks.end(),
                                      [&](const HotplugCb& c) { return c.handle == handle; }),
                       ctx->callbacks.end());
  TraceCall(s, "libusb_hotplug_deregister_callback", -1, -1, 0);
}

void* LIBUSB_CALL libusb_hotplug_get_user_data(libusb_context* ctxArg, libusb_hotplug_callback_handle handle) {
  State& s = S();
  Lock lock(s.mu);
  libusb_context* ctx = Resolve(s, ctxArg);
  if (ctx == nullptr) return nullptr;
  for (const auto& cb : ctx->callbacks) {
    if (cb.handle == handle) return cb.userData;
  }
  return nullptr;
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval* tv, int* completed) {
  return Guard<int>(LIBUSB_ERROR_NO_MEM, [&] { return HandleEvents(ctx, tv, completed); });
}
int LIBUSB_CALL libusb_handle_events_timeout(libusb_context* ctx, struct timeval* tv) {
  return libusb_handle_events_timeout_completed(ctx, tv, nullptr);
}
int LIBUSB_CALL libusb_handle_events(libusb_context* ctx) {
  return libusb_handle_events_timeout_completed(ctx, nullptr, nullptr);
}
int LIBUSB_CALL libusb_handle_events_completed(libusb_context* ctx, int* completed) {
  return libusb_handle_events_timeout_completed(ctx, nullptr, completed);
}
int LIBUSB_CALL libusb_handle_events_locked(libusb_context* ctx, struct timeval* tv) {
  return libusb_handle_events_timeout_completed(ctx, tv, nullptr);
}

void LIBUSB_CALL libusb_interrupt_event_handler(libusb_context* ctxArg) {
  State& s = S();
  Lock lock(s.mu);
  libusb_context* ctx = Resolve(s, ctxArg);
  if (ctx == nullptr) return;
  // The flag stays set if nobody is waiting, so the next event call returns without waiting.
  ctx->interrupted = true;
  // All waiters share this condition variable, including transfers in other threads. Waking just
  // one could pick a thread whose condition has not changed and leave the event loop asleep.
  s.cv.notify_all();
}

// 0 means the lock was obtained. Together with the "no active handler" answer below, it leads each
// thread to handle events itself rather than wait for another one.
int LIBUSB_CALL libusb_try_lock_events(libusb_context*) { return 0; }
void LIBUSB_CALL libusb_lock_events(libusb_context*) {}
void LIBUSB_CALL libusb_unlock_events(libusb_context*) {}
int LIBUSB_CALL libusb_event_handling_ok(libusb_context*) { return 1; }
int LIBUSB_CALL libusb_event_handler_active(libusb_context*) { return 0; }
void LIBUSB_CALL libusb_lock_event_waiters(libusb_context*) {}
void LIBUSB_CALL libusb_unlock_event_waiters(libusb_context*) {}

int LIBUSB_CALL libusb_wait_for_event(libusb_context*, struct timeval* tv) {
  State& s = S();
  Lock lock(s.mu);
  long long ms = tv != nullptr ? tv->tv_sec * 1000LL + tv->tv_usec / 1000 : s.guardMs;
  // There is no predicate, so any state change or a spurious wake-up ends the wait. The result is
  // 1 in each case, and the caller has to test its own condition again.
  s.cv.wait_for(lock, std::chrono::milliseconds(std::min<long long>(std::max<long long>(ms, 0), s.guardMs)));
  return 1;
}

int LIBUSB_CALL libusb_pollfds_handle_timeouts(libusb_context*) { return 1; }
int LIBUSB_CALL libusb_get_next_timeout(libusb_context*, struct timeval*) { return 0; }

const struct libusb_pollfd** LIBUSB_CALL libusb_get_pollfds(libusb_context*) {
  // One zeroed pointer is an empty, null-terminated list. It comes from calloc because
  // libusb_free_pollfds gives it back with free.
  return static_cast<const libusb_pollfd**>(std::calloc(1, sizeof(libusb_pollfd*)));
}
void LIBUSB_CALL libusb_free_pollfds(const struct libusb_pollfd** pollfds) {
  std::free(static_cast<void*>(pollfds));
}
void LIBUSB_CALL libusb_set_pollfd_notifiers(libusb_context*, libusb_pollfd_added_cb, libusb_pollfd_removed_cb,
                                             void*) {}

// ---- not used by the project: present so that loading never fails --------

struct libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int isoPackets) {
  if (isoPackets < 0) return nullptr;
  // The packet descriptors lie directly behind the transfer in the same block, so one free
  // releases both. With 0 packets the size is that of the plain structure.
  size_t size = sizeof(libusb_transfer) + sizeof(libusb_iso_packet_descriptor) * static_cast<size_t>(isoPackets);
  return static_cast<libusb_transfer*>(std::calloc(1, size));
}
int LIBUSB_CALL libusb_submit_transfer(struct libusb_transfer*) { return LIBUSB_ERROR_NOT_SUPPORTED; }
// Submitting always fails, so no transfer is ever in flight and there is nothing to cancel.
int LIBUSB_CALL libusb_cancel_transfer(struct libusb_transfer*) { return LIBUSB_ERROR_NOT_FOUND; }
void LIBUSB_CALL libusb_free_transfer(struct libusb_transfer* t) {
  if (t == nullptr) return;
  // With this flag the buffer belongs to the transfer and must come from malloc. It is freed
  // first, because its pointer is stored in the block released next.
  if ((t->flags & LIBUSB_TRANSFER_FREE_BUFFER) != 0) std::free(t->buffer);
  std::free(t);
}
void LIBUSB_CALL libusb_transfer_set_stream_id(struct libusb_transfer*, uint32_t) {}
uint32_t LIBUSB_CALL libusb_transfer_get_stream_id(struct libusb_transfer*) { return 0; }
int LIBUSB_CALL libusb_alloc_streams(libusb_device_handle*, uint32_t, unsigned char*, int) {
  return LIBUSB_ERROR_NOT_SUPPORTED;
}
int LIBUSB_CALL libusb_free_streams(libusb_device_handle*, unsigned char*, int) { return LIBUSB_ERROR_NOT_SUPPORTED; }
// Null tells the program that no device memory is available, so it has to use ordinary buffers.
unsigned char* LIBUSB_CALL libusb_dev_mem_alloc(libusb_device_handle*, size_t) { return nullptr; }
int LIBUSB_CALL libusb_dev_mem_free(libusb_device_handle*, unsigned char*, size_t) {
  return LIBUSB_ERROR_NOT_SUPPORTED;
}
int LIBUSB_CALL libusb_wrap_sys_device(libusb_context*, intptr_t, libusb_device_handle**) {
  return LIBUSB_ERROR_NOT_SUPPORTED;
}
int LIBUSB_CALL libusb_get_bos_descriptor(libusb_device_handle*, struct libusb_bos_descriptor**) {
  // The same stall error that libusb_control_transfer gives for requests to a plugged device.
  return LIBUSB_ERROR_PIPE;
}
void LIBUSB_CALL libusb_free_bos_descriptor(struct libusb_bos_descriptor*) {}
int LIBUSB_CALL libusb_get_ss_endpoint_companion_descriptor(libusb_context*, const struct libusb_endpoint_descriptor*,
                                                            struct libusb_ss_endpoint_companion_descriptor**) {
  return LIBUSB_ERROR_NOT_FOUND;
}
void LIBUSB_CALL libusb_free_ss_endpoint_companion_descriptor(struct libusb_ss_endpoint_companion_descriptor*) {}
int LIBUSB_CALL libusb_get_usb_2_0_extension_descriptor(libusb_context*, struct libusb_bos_dev_capability_descriptor*,
                                                        struct libusb_usb_2_0_extension_descriptor**) {
  return LIBUSB_ERROR_NOT_SUPPORTED;
}
void LIBUSB_CALL libusb_free_usb_2_0_extension_descriptor(struct libusb_usb_2_0_extension_descriptor*) {}
int LIBUSB_CALL libusb_get_ss_usb_device_capability_descriptor(libusb_context*,
                                                               struct libusb_bos_dev_capability_descriptor*,
                                                               struct libusb_ss_usb_device_capability_descriptor**) {
  return LIBUSB_ERROR_NOT_SUPPORTED;
}
void LIBUSB_CALL libusb_free_ss_usb_device_capability_descriptor(struct libusb_ss_usb_device_capability_descriptor*) {}
int LIBUSB_CALL libusb_get_container_id_descriptor(libusb_context*, struct libusb_bos_dev_capability_descriptor*,
                                                   struct libusb_container_id_descriptor**) {
  return LIBUSB_ERROR_NOT_SUPPORTED;
}
void LIBUSB_CALL libusb_free_container_id_descriptor(struct libusb_container_id_descriptor*) {}

}  // extern "C"
