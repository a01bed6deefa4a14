// The USB double behaves as libusb does where our code depends on it.
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/usbdouble/UsbDouble.h"

namespace ud = usbdouble;

namespace {

// Gives each test an emptied double and a context of its own, and fails a test that leaves
// handles, devices, configurations or lists behind.
class UsbDoubleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The double's state is shared by the whole process, so devices or faults of an earlier test
    // would otherwise show up here.
    ud::ResetAll();
    ASSERT_EQ(libusb_init(&ctx_), 0);
  }
  void TearDown() override {
    // Handles go first, then the list with its device references, then the context, since libusb
    // wants everything released before its context ends.
    for (auto* h : handles_) libusb_close(h);
    if (list_ != nullptr) libusb_free_device_list(list_, 1);
    libusb_exit(ctx_);
    // Read before ResetAll, so the counts show what the test itself left behind.
    ud::LiveObjects live = ud::Live();
    EXPECT_EQ(live.handles, 0u);
    EXPECT_EQ(live.devices, 0u);
    EXPECT_EQ(live.configs, 0u);
    EXPECT_EQ(live.deviceLists, 0u);
    ud::ResetAll();
  }

  // Opens the device at position `index` of a fresh device list.
  libusb_device_handle* Open(size_t index = 0) {
    // Handles opened from the old list stay valid, because an open handle holds its own reference
    // to the device.
    if (list_ != nullptr) libusb_free_device_list(list_, 1);
    ssize_t n = libusb_get_device_list(ctx_, &list_);
    EXPECT_GT(n, static_cast<ssize_t>(index));
    libusb_device_handle* h = nullptr;
    EXPECT_EQ(libusb_open(list_[index], &h), 0);
    // TearDown closes these, so a test that closes a handle itself must also take it out of the
    // vector.
    if (h != nullptr) handles_.push_back(h);
    return h;
  }

  libusb_context* ctx_ = nullptr;
  libusb_device** list_ = nullptr;
  std::vector<libusb_device_handle*> handles_;
};

// A class 3 device with the default vendor id 0x4B7D and one interface, number 0, whose endpoints
// 0x01 and 0x81 are of the interrupt type.
ud::DeviceSpec Hid(uint8_t bus, uint8_t addr, bool kernelDriver = false) {
  ud::DeviceSpec s;
  s.bus = bus;
  s.address = addr;
  s.productId = 0x0F23;
  s.interfaceClass = 3;
  s.kernelDriverAttached = kernelDriver;
  return s;
}

TEST_F(UsbDoubleTest, ListsDescriptorsAndConfiguration) {
  ud::DeviceSpec spec = Hid(3, 12);
  ud::PlugDevice(spec, std::make_shared<ud::EchoModel>());
  // Stored in list_ rather than a local, so TearDown frees it.
  ssize_t n = libusb_get_device_list(ctx_, &list_);
  ASSERT_EQ(n, 1);
  libusb_device_descriptor d{};
  ASSERT_EQ(libusb_get_device_descriptor(list_[0], &d), 0);
  EXPECT_EQ(d.idVendor, 0x4B7D);
  EXPECT_EQ(d.idProduct, 0x0F23);
  EXPECT_EQ(libusb_get_bus_number(list_[0]), 3);
  EXPECT_EQ(libusb_get_device_address(list_[0]), 12);
  libusb_config_descriptor* cfg = nullptr;
  ASSERT_EQ(libusb_get_config_descriptor(list_[0], 0, &cfg), 0);
  ASSERT_EQ(cfg->bNumInterfaces, 1);
  const libusb_interface_descriptor& alt = cfg->interface[0].altsetting[0];
  EXPECT_EQ(alt.bInterfaceClass, 3);
  ASSERT_EQ(alt.bNumEndpoints, 2);
  // The IN endpoint comes first in the descriptor, although DeviceSpec names the OUT one first.
  EXPECT_EQ(alt.endpoint[0].bEndpointAddress, 0x81);
  EXPECT_EQ(alt.endpoint[0].bmAttributes & 3, LIBUSB_TRANSFER_TYPE_INTERRUPT);
  EXPECT_EQ(ud::Live().configs, 1u);
  libusb_free_config_descriptor(cfg);
  // The device has a single configuration, so index 1 does not exist and there is nothing to free
  // after this call.
  EXPECT_EQ(libusb_get_config_descriptor(list_[0], 1, &cfg), LIBUSB_ERROR_NOT_FOUND);
}

TEST_F(UsbDoubleTest, ContextsAreIndependent) {
  libusb_context* other = nullptr;
  ASSERT_EQ(libusb_init(&other), 0);
  // No model is needed, as the test moves no data.
  ud::PlugDevice(Hid(1, 2), nullptr);
  libusb_device** l2 = nullptr;
  ASSERT_EQ(libusb_get_device_list(other, &l2), 1);
  libusb_exit(ctx_);  // the other context's objects stay usable
  // Gives TearDown a live context to exit again.
  ASSERT_EQ(libusb_init(&ctx_), 0);
  EXPECT_EQ(libusb_get_bus_number(l2[0]), 1);
  libusb_free_device_list(l2, 1);
  libusb_exit(other);
}

TEST_F(UsbDoubleTest, DefaultContextIsCountedAndServesNullContextCalls) {
  ud::PlugDevice(Hid(1, 2), nullptr);
  // Counts ctx_ from SetUp, so the checks below compare against this number rather than zero.
  const size_t before = ud::Live().contexts;
  ASSERT_EQ(libusb_init(nullptr), 0);
  ASSERT_EQ(libusb_init(nullptr), 0);
  // Two calls with a null context share one default context, which adds one to the count and not
  // two.
  EXPECT_EQ(ud::Live().contexts, before + 1);
  // Takes back only the first of the two inits; the default context must still serve the next
  // call.
  libusb_exit(nullptr);
  libusb_device** l = nullptr;
  ASSERT_EQ(libusb_get_device_list(nullptr, &l), 1);
  libusb_free_device_list(l, 1);
  libusb_exit(nullptr);
  EXPECT_EQ(ud::Live().contexts, before);
  // After the second exit there is no default context left for a null argument to mean.
  EXPECT_EQ(libusb_get_device_list(nullptr, &l), LIBUSB_ERROR_INVALID_PARAM);
}

TEST_F(UsbDoubleTest, KernelDriverRulesAsOnLinux) {
  int id = ud::PlugDevice(Hid(1, 2, /*kernelDriver=*/true), std::make_shared<ud::EchoModel>());
  libusb_device_handle* h = Open();
  uint8_t buf[8] = {1, 2, 3};
  int got = 0;
  // Held by the kernel driver: transfers fail with I/O, a claim is busy.
  EXPECT_EQ(libusb_bulk_transfer(h, 0x01, buf, 3, &got, 100), LIBUSB_ERROR_IO);
  EXPECT_EQ(libusb_kernel_driver_active(h, 0), 1);
  EXPECT_EQ(libusb_claim_interface(h, 0), LIBUSB_ERROR_BUSY);
  EXPECT_EQ(libusb_detach_kernel_driver(h, 0), 0);
  // The first call already removed the driver, so there is none to find.
  EXPECT_EQ(libusb_detach_kernel_driver(h, 0), LIBUSB_ERROR_NOT_FOUND);
  EXPECT_EQ(libusb_claim_interface(h, 0), 0);
  EXPECT_TRUE(ud::InterfaceClaimed(id, 0));
  EXPECT_EQ(libusb_bulk_transfer(h, 0x01, buf, 3, &got, 100), 0);
  EXPECT_EQ(got, 3);
  EXPECT_EQ(libusb_attach_kernel_driver(h, 0), LIBUSB_ERROR_BUSY);  // still claimed
  EXPECT_EQ(libusb_release_interface(h, 0), 0);
  // The claim is gone after the first release, and a second one is an error rather than a no-op.
  EXPECT_EQ(libusb_release_interface(h, 0), LIBUSB_ERROR_NOT_FOUND);
  EXPECT_EQ(libusb_attach_kernel_driver(h, 0), 0);
  EXPECT_TRUE(ud::KernelDriverAttached(id, 0));
  // A number the device does not have is told apart from an interface that is merely busy.
  EXPECT_EQ(libusb_claim_interface(h, 7), LIBUSB_ERROR_NOT_FOUND);
}

TEST_F(UsbDoubleTest, TransferOnFreeInterfaceClaimsItImplicitly) {
  int id = ud::PlugDevice(Hid(1, 2), std::make_shared<ud::EchoModel>());
  libusb_device_handle* h = Open();
  // A second handle to the same device: claims belong to a handle, not to the process.
  libusb_device_handle* h2 = Open();
  uint8_t buf[4] = {9, 8, 7, 6};
  int got = 0;
  // Bulk calls work on interrupt endpoints, as usbfs allows.
  ASSERT_EQ(libusb_bulk_transfer(h, 0x01, buf, 4, &got, 100), 0);
  EXPECT_TRUE(ud::InterfaceClaimed(id, 0));
  // The first handle's write took the interface, so a transfer here fails with I/O while an
  // explicit claim reports busy.
  EXPECT_EQ(libusb_interrupt_transfer(h2, 0x01, buf, 4, &got, 100), LIBUSB_ERROR_IO);
  EXPECT_EQ(libusb_claim_interface(h2, 0), LIBUSB_ERROR_BUSY);
  uint8_t in[8] = {};
  // The echo model queued the written packet, so the same four bytes come back.
  ASSERT_EQ(libusb_bulk_transfer(h, 0x81, in, sizeof in, &got, 100), 0);
  EXPECT_EQ(got, 4);
  EXPECT_EQ(in[0], 9);
  // An implicit claim is no libusb claim: release refuses it.
  EXPECT_EQ(libusb_release_interface(h, 0), LIBUSB_ERROR_NOT_FOUND);
  libusb_close(h);
  // h was opened first and is already closed; left in the vector, TearDown would close it twice.
  handles_.erase(handles_.begin());
  // Closing the handle is what ends an implicit claim.
  EXPECT_FALSE(ud::InterfaceClaimed(id, 0));
}

TEST_F(UsbDoubleTest, ReadLongerThanAskedOverflows) {
  auto model = std::make_shared<ud::ScriptedModel>();
  model->QueueReply(std::vector<uint8_t>(10, 1));
  ud::PlugDevice(Hid(1, 2), model);
  libusb_device_handle* h = Open();
  uint8_t in[4];
  // Starts at -1 so that the check for 0 proves the call wrote the count.
  int got = -1;
  EXPECT_EQ(libusb_bulk_transfer(h, 0x81, in, 4, &got, 100), LIBUSB_ERROR_OVERFLOW);
  EXPECT_EQ(got, 0);
}

TEST_F(UsbDoubleTest, FaultsFireAsScripted) {
  int id = ud::PlugDevice(Hid(1, 2), std::make_shared<ud::EchoModel>());
  libusb_device_handle* h = Open();
  uint8_t buf[16] = {};
  int got = 0;
  ud::Fault f;
  f.call = "libusb_bulk_transfer";
  f.deviceId = id;
  f.error = LIBUSB_ERROR_PIPE;
  // Skips one match and then fires twice: of the four writes below the first passes, the second
  // and third fail, and the fourth passes again.
  f.skip = 1;
  f.times = 2;
  ud::InjectFault(f);
  EXPECT_EQ(libusb_bulk_transfer(h, 0x01, buf, 4, &got, 100), 0);
  EXPECT_EQ(libusb_bulk_transfer(h, 0x01, buf, 4, &got, 100), LIBUSB_ERROR_PIPE);
  EXPECT_EQ(libusb_bulk_transfer(h, 0x01, buf, 4, &got, 100), LIBUSB_ERROR_PIPE);
  EXPECT_EQ(libusb_bulk_transfer(h, 0x01, buf, 4, &got, 100), 0);

  ud::Fault shortWrite;
  shortWrite.call = "libusb_bulk_transfer";
  shortWrite.endpoint = 0x01;
  // The call still returns 0 for 3 of 16 bytes, so a caller learns of the short write only from
  // the count.
  shortWrite.shortLength = 3;
  ud::InjectFault(shortWrite);
  EXPECT_EQ(libusb_bulk_transfer(h, 0x01, buf, 16, &got, 100), 0);
  EXPECT_EQ(got, 3);

  ud::Fault stall;
  stall.call = "libusb_bulk_transfer";
  stall.stall = true;
  ud::InjectFault(stall);
  // The stall lasts the caller's 30 ms, well inside the default guard time of 5000 ms, so no trip
  // is counted.
  EXPECT_EQ(libusb_bulk_transfer(h, 0x01, buf, 4, &got, 30), LIBUSB_ERROR_TIMEOUT);
  EXPECT_EQ(ud::GuardTrips(), 0u);

  ud::Fault openFails;
  openFails.call = "libusb_open";
  openFails.error = LIBUSB_ERROR_ACCESS;
  ud::InjectFault(openFails);
  libusb_device_handle* h2 = nullptr;
  // The open fails and h2 stays null, so no handle needs closing.
  EXPECT_EQ(libusb_open(list_[0], &h2), LIBUSB_ERROR_ACCESS);

  auto trace = ud::Trace();
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back().call, "libusb_open");
  EXPECT_EQ(trace.back().result, LIBUSB_ERROR_ACCESS);
  // Four calls under the first fault, one short write and one stall; failed calls count as well.
  EXPECT_EQ(ud::CountCalls("libusb_bulk_transfer"), 6u);
}

TEST_F(UsbDoubleTest, NoLimitWaitsOnlyTheGuardTimeAndSaysSo) {
  ud::PlugDevice(Hid(1, 2), std::make_shared<ud::ScriptedModel>());
  // Short enough to keep the test quick, yet longer than the 20 ms time-out used below.
  ud::SetGuardTimeMs(50);
  libusb_device_handle* h = Open();
  uint8_t in[8];
  int got = 0;
  EXPECT_EQ(libusb_bulk_transfer(h, 0x81, in, 8, &got, 0), LIBUSB_ERROR_TIMEOUT);
  EXPECT_EQ(ud::GuardTrips(), 1u);
  EXPECT_EQ(libusb_bulk_transfer(h, 0x81, in, 8, &got, 20), LIBUSB_ERROR_TIMEOUT);
  EXPECT_EQ(ud::GuardTrips(), 1u);  // a time-out within the guard is no trip
  EXPECT_EQ(libusb_bulk_transfer(h, 0x81, in, 8, &got, 600000), LIBUSB_ERROR_TIMEOUT);
  EXPECT_EQ(ud::GuardTrips(), 2u);  // a longer one ends at the guard
}

TEST_F(UsbDoubleTest, UnplugEndsAWaitingReadWithNoDevice) {
  auto model = std::make_shared<ud::ScriptedModel>();
  int id = ud::PlugDevice(Hid(1, 2), model);
  libusb_device_handle* h = Open();
  // The read blocks, so it runs on a second thread while this one unplugs the device.
  auto read = std::async(std::launch::async, [h] {
    uint8_t in[8];
    int got = 0;
    return libusb_bulk_transfer(h, 0x81, in, 8, &got, 4000);
  });
  // Without this the unplug could come before the transfer starts, and no waiting read would be
  // tested.
  ASSERT_TRUE(model->WaitForPendingRead(2000));
  ud::UnplugDevice(id);
  // Shorter than the read's own 4000 ms, so the unplug and not the time-out should be what ends
  // it.
  ASSERT_EQ(read.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_EQ(read.get(), LIBUSB_ERROR_NO_DEVICE);
  EXPECT_EQ(libusb_claim_interface(h, 0), LIBUSB_ERROR_NO_DEVICE);
  libusb_device_handle* h2 = nullptr;
  // The list still holds a reference, so the pointer stays valid after the unplug; only opening it
  // fails.
  EXPECT_EQ(libusb_open(list_[0], &h2), LIBUSB_ERROR_NO_DEVICE);
}

// Passed to OnEvent as the user pointer, so it must live until the callbacks are deregistered.
struct Seen {
  std::atomic<int> arrived{0};
  std::atomic<int> left{0};
  std::atomic<int> lastProduct{0};
};

int LIBUSB_CALL OnEvent(libusb_context*, libusb_device* dev, libusb_hotplug_event ev, void* user) {
  auto* seen = static_cast<Seen*>(user);
  libusb_device_descriptor d{};
  libusb_get_device_descriptor(dev, &d);
  seen->lastProduct = d.idProduct;
  if (ev == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) ++seen->arrived;
  else ++seen->left;
  // Zero keeps the callback registered; libusb removes one that returns 1.
  return 0;
}

TEST_F(UsbDoubleTest, HotplugEventsReachTheirContextDuringEventHandling) {
  ud::PlugDevice(Hid(1, 1), nullptr);  // present before: not reported
  Seen seen;
  libusb_hotplug_callback_handle a = 0, b = 0;
  // Flags of 0 leave out ENUMERATE, which is why the device plugged above stays unreported.
  ASSERT_EQ(libusb_hotplug_register_callback(ctx_, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, 0, LIBUSB_HOTPLUG_MATCH_ANY,
                                             LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &OnEvent, &seen, &a),
            0);
  ASSERT_EQ(libusb_hotplug_register_callback(ctx_, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, 0, LIBUSB_HOTPLUG_MATCH_ANY,
                                             LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &OnEvent, &seen, &b),
            0);
  EXPECT_EQ(libusb_hotplug_get_user_data(ctx_, a), &seen);
  std::thread plugger([] {
    ud::DeviceSpec s = Hid(2, 5);
    // Differs from the product id of the device already present, so lastProduct shows which one
    // was reported.
    s.productId = 0x1008;
    int id = ud::PlugDevice(s, nullptr);
    ud::UnplugDevice(id);
  });
  // Events wait for the handler; each call delivers what is queued.
  for (int i = 0; i < 50 && seen.left == 0; ++i) {
    timeval tv{0, 100000};
    ASSERT_EQ(libusb_handle_events_timeout_completed(ctx_, &tv, nullptr), 0);
  }
  plugger.join();
  EXPECT_EQ(seen.arrived, 1);
  EXPECT_EQ(seen.left, 1);
  EXPECT_EQ(seen.lastProduct, 0x1008);
  libusb_hotplug_deregister_callback(ctx_, a);
  libusb_hotplug_deregister_callback(ctx_, b);
  EXPECT_EQ(ud::Live().hotplugCallbacks, 0u);
}

TEST_F(UsbDoubleTest, HotplugRegistrationCanBeRefused) {
  ud::SetCapability(LIBUSB_CAP_HAS_HOTPLUG, false);
  EXPECT_EQ(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG), 0);
  libusb_hotplug_callback_handle a = 0;
  // The null user pointer does no harm, since a refused registration must not call OnEvent.
  EXPECT_EQ(libusb_hotplug_register_callback(ctx_, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, 0, LIBUSB_HOTPLUG_MATCH_ANY,
                                             LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &OnEvent, nullptr, &a),
            LIBUSB_ERROR_NOT_SUPPORTED);
  // With ENUMERATE, devices already present are reported at registration.
  ud::SetCapability(LIBUSB_CAP_HAS_HOTPLUG, true);
  ud::PlugDevice(Hid(1, 1), nullptr);
  Seen seen;
  ASSERT_EQ(libusb_hotplug_register_callback(ctx_, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, LIBUSB_HOTPLUG_ENUMERATE,
                                             0x4B7D, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &OnEvent,
                                             &seen, &a),
            0);
  // Already counted without any event handling, because ENUMERATE calls back from inside the
  // registration.
  EXPECT_EQ(seen.arrived, 1);
  libusb_hotplug_deregister_callback(ctx_, a);
}

// A long run keeps only the latest calls, in order; the counts still
// cover every call since the last clear.
TEST_F(UsbDoubleTest, CallRecordKeepsTheLatestCallsAndCountsAll) {
  // Must equal the number of calls the double's trace keeps.
  constexpr size_t kCapacity = 4096;
  constexpr size_t kPolls = kCapacity + 10;
  timeval none{0, 0};
  ud::PlugDevice(Hid(1, 2), std::make_shared<ud::EchoModel>());
  // Drops the calls made during set-up, so the counts below start from zero.
  ud::ClearTrace();
  for (size_t i = 0; i < kPolls; ++i) libusb_handle_events_timeout(ctx_, &none);
  // Adds a list call and an open to the 4106 polls. That makes 4108 calls, so the oldest 12 polls
  // drop off.
  ASSERT_NE(Open(), nullptr);

  const std::vector<ud::TraceEntry> trace = ud::Trace();
  ASSERT_EQ(trace.size(), kCapacity);
  EXPECT_EQ(trace[kCapacity - 2].call, "libusb_get_device_list");
  EXPECT_EQ(trace.back().call, "libusb_open");
  // libusb_handle_events_timeout is recorded under this shorter name.
  EXPECT_EQ(trace.front().call, "libusb_handle_events");
  EXPECT_EQ(ud::CountCalls("libusb_handle_events"), kPolls);
  // A time-out of 0 is enough, as the count has already been reached.
  EXPECT_TRUE(ud::WaitForCalls("libusb_handle_events", kPolls, 0));
  ud::ClearTrace();
  EXPECT_TRUE(ud::Trace().empty());
  EXPECT_EQ(ud::CountCalls("libusb_handle_events"), 0u);
}

// Uses no fixture, because these calls need neither a context nor a device.
TEST(UsbDoubleNames, ErrorNamesAsLibusb) {
  EXPECT_STREQ(libusb_error_name(LIBUSB_ERROR_IO), "LIBUSB_ERROR_IO");
  EXPECT_STREQ(libusb_error_name(LIBUSB_ERROR_NOT_SUPPORTED), "LIBUSB_ERROR_NOT_SUPPORTED");
  EXPECT_STREQ(libusb_error_name(LIBUSB_ERROR_OTHER), "LIBUSB_ERROR_OTHER");
  EXPECT_STREQ(libusb_error_name(-50), "**UNKNOWN**");
  // Positive values are transfer statuses rather than errors, and they get their names too.
  EXPECT_STREQ(libusb_error_name(LIBUSB_TRANSFER_STALL), "LIBUSB_TRANSFER_STALL");
  EXPECT_STREQ(libusb_get_version()->describe, "usbdouble");  // proves which library is loaded
}

}  // namespace
