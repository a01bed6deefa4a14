// The hot-plug loop on the USB double: arrivals and departures of the two
// known devices reach VkFpDeviceEvent once each, nothing else does, and the
// library call is made outside libusb's event handling.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "FakeVkFp.h"
#include "daemon/HotPlug.h"
#include "daemon/HttpServer.h"
#include "usbdouble/UsbDouble.h"

namespace {

bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

usbdouble::DeviceSpec Spec(uint16_t vid, uint16_t pid) {
  usbdouble::DeviceSpec spec;
  spec.vendorId = vid;
  spec.productId = pid;
  return spec;
}

int Plug(uint16_t vid, uint16_t pid) {
  return usbdouble::PlugDevice(Spec(vid, pid), std::make_shared<usbdouble::EchoModel>());
}

// The watcher running on a thread of its own.
class HotplugTest : public ::testing::Test {
 protected:
  void SetUp() override {
    usbdouble::ResetAll();
    fakevkfp::Reset();
  }
  void Start() {
    thread_ = std::thread([this] { result_ = watcher_.Run(); });
    ASSERT_TRUE(WaitFor([] { return usbdouble::Live().hotplugCallbacks == 2; }));
  }
  void TearDown() override {
    fakevkfp::HoldDeviceEvent(false);
    watcher_.Stop();
    if (thread_.joinable()) thread_.join();
    EXPECT_EQ(usbdouble::Live().contexts, 0u);
    usbdouble::ResetAll();
  }
  // Waits until the loop has handled every event queued so far and made
  // the library calls they asked for. A pass counts as it ends, and the
  // calls of a pass are made before the next one starts: a pass may be
  // ending as the events come (the next delivers them), so three passes,
  // each ended by an unknown device plugged behind, leave the calls made.
  void Settle() {
    for (uint16_t i = 1; i <= 3; ++i) {
      const size_t now = usbdouble::CountCalls("libusb_handle_events");
      Plug(0x0001, i);
      ASSERT_TRUE(usbdouble::WaitForCalls("libusb_handle_events", now + 1, 10000));
    }
  }

  uafhost::HotplugWatcher watcher_;
  std::thread thread_;
  int result_ = -1;
};

TEST_F(HotplugTest, KnownDevicesRebuildTheLibraryOncePerArrivalAndDeparture) {
  Start();
  const int tolmer = Plug(0x4B7D, 0x1008);
  ASSERT_TRUE(WaitFor([] { return fakevkfp::Calls("VkFpDeviceEvent") == 1; }));
  usbdouble::UnplugDevice(tolmer);  // the library forgets the device that left
  ASSERT_TRUE(WaitFor([] { return fakevkfp::Calls("VkFpDeviceEvent") == 2; }));
  Plug(0x4B7D, 0x1008);  // the same device again
  ASSERT_TRUE(WaitFor([] { return fakevkfp::Calls("VkFpDeviceEvent") == 3; }));
  const int brevo = Plug(0x2109, 0x763A);
  ASSERT_TRUE(WaitFor([] { return fakevkfp::Calls("VkFpDeviceEvent") == 4; }));
  usbdouble::UnplugDevice(brevo);
  ASSERT_TRUE(WaitFor([] { return fakevkfp::Calls("VkFpDeviceEvent") == 5; }));
  Settle();
  EXPECT_EQ(fakevkfp::Calls("VkFpDeviceEvent"), 5);
}

TEST_F(HotplugTest, OtherDevicesComingAndGoingCallNothing) {
  Start();
  const int a = Plug(0x4B7D, 0x1013);
  const int b = Plug(0x2109, 0x1008);
  const int c = Plug(0x1234, 0x763A);
  usbdouble::UnplugDevice(a);
  usbdouble::UnplugDevice(b);
  usbdouble::UnplugDevice(c);
  Settle();
  EXPECT_EQ(fakevkfp::Calls("VkFpDeviceEvent"), 0);
}

// A device already present is not reported as arriving; its departure is.
TEST_F(HotplugTest, DevicePresentAtStartIsReportedOnlyWhenItLeaves) {
  const int early = Plug(0x4B7D, 0x1008);
  Start();
  Settle();
  EXPECT_EQ(fakevkfp::Calls("VkFpDeviceEvent"), 0);
  usbdouble::UnplugDevice(early);
  ASSERT_TRUE(WaitFor([] { return fakevkfp::Calls("VkFpDeviceEvent") == 1; }));
  Settle();
  EXPECT_EQ(fakevkfp::Calls("VkFpDeviceEvent"), 1);
}

// While the library call waits (as for the library lock during an
// operation), libusb's event handling has already returned: the call is
// made after it, never inside a callback.
TEST_F(HotplugTest, LibraryCallIsMadeOutsideEventHandling) {
  Start();
  fakevkfp::HoldDeviceEvent(true);
  const size_t before = usbdouble::CountCalls("libusb_handle_events");
  Plug(0x4B7D, 0x1008);
  // The pass that delivered the arrival has ended ...
  ASSERT_TRUE(usbdouble::WaitForCalls("libusb_handle_events", before + 1, 5000));
  // ... and no further pass starts while the call waits (a wrong one
  // would show within this while; the call is held, so a good run passes).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(usbdouble::CountCalls("libusb_handle_events"), before + 1);
  EXPECT_EQ(fakevkfp::Calls("VkFpDeviceEvent"), 0);
  fakevkfp::HoldDeviceEvent(false);
  ASSERT_TRUE(WaitFor([] { return fakevkfp::Calls("VkFpDeviceEvent") == 1; }));
}

TEST_F(HotplugTest, FailedRegistrationEndsTheLoop) {
  usbdouble::Fault fault;
  fault.call = "libusb_hotplug_register_callback";
  fault.error = LIBUSB_ERROR_NOT_SUPPORTED;
  usbdouble::InjectFault(fault);
  EXPECT_EQ(watcher_.Run(), 1);
  EXPECT_EQ(usbdouble::Live().hotplugCallbacks, 0u);
}

TEST_F(HotplugTest, FailedDepartureRegistrationReleasesTheArrivalOne) {
  usbdouble::Fault fault;
  fault.call = "libusb_hotplug_register_callback";
  fault.error = LIBUSB_ERROR_NO_MEM;
  fault.skip = 1;
  usbdouble::InjectFault(fault);
  EXPECT_EQ(watcher_.Run(), 1);
  EXPECT_EQ(usbdouble::Live().hotplugCallbacks, 0u);
}

TEST_F(HotplugTest, ServerRunsTheLoopAsItsDeviceEvent) {
  uafhost::ListenerSettings settings;  // not served here
  CHttpServer server(settings, nullptr);
  std::thread loop([&] { server.creatDeviceEvent(); });
  ASSERT_TRUE(WaitFor([] { return usbdouble::Live().hotplugCallbacks == 2; }));
  Plug(0x2109, 0x763A);
  EXPECT_TRUE(WaitFor([] { return fakevkfp::Calls("VkFpDeviceEvent") == 1; }));
  server.Stop();
  loop.join();
}

TEST(HotplugKnownDevices, Table) {
  EXPECT_TRUE(uafhost::IsKnownFingerprintDevice(0x4B7D, 0x1008));
  EXPECT_TRUE(uafhost::IsKnownFingerprintDevice(0x2109, 0x763A));
  EXPECT_FALSE(uafhost::IsKnownFingerprintDevice(0x4B7D, 0x763A));
  EXPECT_FALSE(uafhost::IsKnownFingerprintDevice(0x2109, 0x1008));
  EXPECT_FALSE(uafhost::IsKnownFingerprintDevice(0x4B7D, 0x0F23));
}

}  // namespace
