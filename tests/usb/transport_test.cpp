// The HID and vendor-class USB transports, run on the USB double.
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include <climits>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommMutex.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/DeviceIo/Hid.h"
#include "COSAPI/DeviceIo/USBWBF.h"
#include "COSAPI/DeviceIo/UsbCore.h"
#include "support/usbdouble/UsbDouble.h"

namespace ud = usbdouble;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a device for the double from a few fields. The vendor id and the interface list keep
// their defaults, so a test that needs another maker or other endpoints changes the returned spec
// before plugging it.
ud::DeviceSpec Spec(uint16_t pid, uint8_t bus, uint8_t addr, bool kernelDriver = false) {
  ud::DeviceSpec s;
  s.productId = pid;
  s.bus = bus;
  s.address = addr;
  // Class 3 is HID and 0xFF is vendor-specific. The two product ids that the HID tests connect to
  // get 3, so 0x1008, for instance, ends up as 0xFF.
  s.interfaceClass = (pid == 0x0F22 || pid == 0x0F23) ? 3 : 0xFF;
  s.kernelDriverAttached = kernelDriver;
  return s;
}

// Starts from a zeroed context. The defaults give a set flag with a timeout of 0, which
// UsbCore_TimeoutMs turns into USB_NO_LIMIT_TIMEOUT_MS.
_deviceContext Ctx(int32_t mode, uint64_t timeoutMs = 0, bool flag = true) {
  _deviceContext c{};
  c.transferMode = mode;
  c.timeoutFlag = flag ? 1 : 0;
  c.timeoutMs = timeoutMs;
  return c;
}

constexpr int32_t kWriteRead = 3;

using SendFn = DevRet (*)(void*, _deviceContext*, const uint8_t*, uint64_t, uint8_t*, uint64_t*);

// Splits a list of NUL-terminated names that ends with an empty one. With two 12-character names,
// len is 27: names start at 0 and 13, and the NUL at 26 stops the loop. The bound is tested before
// buf[pos] is read, but strlen is not bounded by len, so each name needs its own terminator.
std::vector<std::string> SplitNames(const char* buf, uint64_t len) {
  std::vector<std::string> out;
  for (uint64_t pos = 0; pos < len && buf[pos] != '\0'; pos += std::strlen(buf + pos) + 1) out.emplace_back(buf + pos);
  return out;
}

// Gives each test a freshly reset double and room for one open connection. Tests leave their
// connection in conn_ and let TearDown close it, or close it themselves and set conn_ to null.
class UsbTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ud::ResetAll();
    // The longest finite transfer timeout used in these tests is 2500 ms, which stays under this
    // guard time. TearDown expects that the guard never tripped.
    ud::SetGuardTimeMs(3000);
  }
  // The order matters: an open connection still holds libusb objects, so it is closed before the
  // live objects are counted, and the double is reset only after the counts and guard trips have
  // been read.
  void TearDown() override {
    if (conn_ != nullptr) {
      EXPECT_EQ(UsbCore_DisConnect(conn_), DEV_RET_OK);
    }
    // Every path releases what it took from libusb.
    ud::LiveObjects live = ud::Live();
    EXPECT_EQ(live.contexts, 0u);
    EXPECT_EQ(live.handles, 0u);
    EXPECT_EQ(live.devices, 0u);
    EXPECT_EQ(live.configs, 0u);
    EXPECT_EQ(live.deviceLists, 0u);
    EXPECT_EQ(ud::GuardTrips(), 0u);
    ud::ResetAll();
  }

  // Plugs a HID module (4B7D:0F23) at bus 3, address 12 and connects to it.
  int PlugAndConnectHid(std::shared_ptr<ud::DeviceModel> model, bool kernelDriver = false) {
    // The connect name is bus, address and interface number, the first two as four hex digits: bus
    // 3, address 12 and interface 0 give 0003:000c:00. Changing the position here means changing
    // the name below.
    int id = ud::PlugDevice(Spec(0x0F23, 3, 12, kernelDriver), std::move(model));
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns int. After a failed connect the test therefore goes on.
    EXPECT_EQ(Hid_Connect_ZR204_Ex("0003:000c:00", nullptr, &conn_), DEV_RET_OK);
    return id;
  }
  int PlugAndConnectVendor(std::shared_ptr<ud::DeviceModel> model) {
    int id = ud::PlugDevice(Spec(0x1008, 1, 4), std::move(model));
    EXPECT_EQ(USBWBF_Connect_MOCH_ZR204_Ex("0001:0004:00", nullptr, &conn_), DEV_RET_OK);
    return id;
  }

  // Runs one command on conn_ through the given send function. The reply buffer starts as cap zero
  // bytes and is cut to the reported length only on success; after a failure it still holds cap
  // bytes.
  DevRet Exchange(SendFn send, int32_t mode, const Bytes& out, Bytes* in, uint64_t cap = 256,
                  uint64_t timeoutMs = 500) {
    _deviceContext ctx = Ctx(mode, timeoutMs);
    in->assign(cap, 0);
    // Goes in as the capacity of the buffer and comes back as the length of the reply.
    uint64_t len = cap;
    DevRet r = send(conn_, &ctx, out.data(), out.size(), in->data(), &len);
    if (r == DEV_RET_OK) in->resize(len);
    // Kept on failure too, since a reply that does not fit reports its full length along with
    // DEV_RET_BUFFER_TOO_SMALL.
    lastLen_ = len;
    return r;
  }

  // The connection TearDown must close, or null. A test that disconnects by itself has to clear
  // it, or the same connection would be closed twice.
  void* conn_ = nullptr;
  // Written by each Exchange without a lock, so Exchange must not run on two threads at once.
  uint64_t lastLen_ = 0;
};

// ---- enumeration ------------------------------------------------------------

TEST_F(UsbTransportTest, RegistryListsOneHidModuleByBusPosition) {
  // No model is given because listing a device reads descriptors and moves no data.
  ud::PlugDevice(Spec(0x0F23, 3, 12), nullptr);
  std::vector<DeviceIo_DevRecord> recs(8);
  uint64_t count = recs.size();
  ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, recs.data(), &count), DEV_RET_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(recs[0].devType, DEVIO_TYPE_HID_ZR204);
  EXPECT_STREQ(recs[0].name, "0003:000c:00");
}

// Devices are plugged in a different order from the expected one, so the result can come neither
// from plug order nor from bus position. Of six devices four are listed: product 0x0201 belongs to
// no row, and the last one has the right product id but a foreign vendor id.
TEST_F(UsbTransportTest, EachRowListsItsOwnProductInRowOrder) {
  ud::PlugDevice(Spec(0x1013, 1, 9), nullptr);
  ud::PlugDevice(Spec(0x0F23, 2, 0x1a), nullptr);
  ud::PlugDevice(Spec(0x0F22, 2, 3), nullptr);
  ud::PlugDevice(Spec(0x1008, 1, 2), nullptr);
  ud::PlugDevice(Spec(0x0201, 1, 7), nullptr);  // type 30: in no row
  ud::DeviceSpec other = Spec(0x1008, 1, 8);
  other.vendorId = 0x1234;
  ud::PlugDevice(other, nullptr);
  std::vector<DeviceIo_DevRecord> recs(8);
  uint64_t count = recs.size();
  ASSERT_EQ(DeviceIo_EnumDevice_Ex(nullptr, recs.data(), &count), DEV_RET_OK);
  ASSERT_EQ(count, 4u);
  // Rows come before bus numbers: the bus 1 device with product 0x1013 is last. Address 0x1a
  // appears in lower-case hex as 001a.
  const std::pair<int32_t, const char*> want[] = {{DEVIO_TYPE_USBWBF_MOCH_ZR204, "0001:0002:00"},
                                                  {DEVIO_TYPE_HID_ZR204_LOADER, "0002:0003:00"},
                                                  {DEVIO_TYPE_HID_ZR204, "0002:001a:00"},
                                                  {DEVIO_TYPE_USBWBF_MOCH_FIDO_OSTREL, "0001:0009:00"}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(recs[i].devType, want[i].first) << i;
    EXPECT_STREQ(recs[i].name, want[i].second) << i;
  }
  // Type 30's enumerator exists, outside the registry.
  char names[64];
  uint64_t len = sizeof names, n = 0;
  ASSERT_EQ(USBWBF_EnumDevice_Ex(nullptr, names, &len, &n), DEV_RET_OK);
  EXPECT_EQ(n, 1u);
  EXPECT_STREQ(names, "0001:0007:00");
}

// Three devices share the right ids, but only the two with a HID interface are listed. The one
// with two HID interfaces appears once, under the first of them.
TEST_F(UsbTransportTest, InterfaceClassDecidesWhatIsListed) {
  ud::DeviceSpec noHid = Spec(0x0F23, 1, 1);
  noHid.interfaceClass = 0xFF;  // right ids, wrong class: not listed
  ud::PlugDevice(noHid, nullptr);
  ud::DeviceSpec twoHid = Spec(0x0F23, 1, 2);
  // Interface 0 is vendor class and must be passed over, so the name ends in 01, the number of the
  // first HID interface. In endpoint addresses the high bit marks the IN direction: 0x82 is IN,
  // 0x02 is OUT.
  ud::InterfaceSpec vendorIf{0, 0, 0xFF, {{0x82, ud::kBulk, 64}, {0x02, ud::kBulk, 64}}, false};
  ud::InterfaceSpec hid1{1, 0, 3, {{0x81, ud::kInterrupt, 64}, {0x01, ud::kInterrupt, 64}}, false};
  ud::InterfaceSpec hid2{2, 0, 3, {{0x83, ud::kInterrupt, 64}, {0x03, ud::kInterrupt, 64}}, false};
  twoHid.interfaces = {vendorIf, hid1, hid2};
  ud::PlugDevice(twoHid, nullptr);
  ud::PlugDevice(Spec(0x0F23, 1, 3), nullptr);

  char names[128];
  uint64_t len = sizeof names, count = 0;
  ASSERT_EQ(Hid_EnumDevice_ZR204_Ex(nullptr, names, &len, &count), DEV_RET_OK);
  EXPECT_EQ(count, 2u);
  // Each name takes 12 characters and a NUL, 13 bytes in all, and one more NUL closes the list: 27
  // for two names.
  EXPECT_EQ(len, 2 * 13 + 1u);
  EXPECT_EQ(SplitNames(names, len), (std::vector<std::string>{"0001:0002:01", "0001:0003:00"}));
}

TEST_F(UsbTransportTest, NameListCapacityRules) {
  char names[64];
  // The count starts at 99 to show that an empty result overwrites it. An empty list has length 0,
  // without even the closing NUL.
  uint64_t len = sizeof names, count = 99;
  ASSERT_EQ(Hid_EnumDevice_ZR204_Ex(nullptr, names, &len, &count), DEV_RET_OK);  // nothing plugged
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(count, 0u);

  ud::PlugDevice(Spec(0x0F23, 1, 1), nullptr);
  ud::PlugDevice(Spec(0x0F23, 1, 2), nullptr);
  len = 0;
  // A null buffer asks for the size: the call succeeds and reports the 27 bytes and two devices,
  // although len went in as 0.
  ASSERT_EQ(Hid_EnumDevice_ZR204_Ex(nullptr, nullptr, &len, &count), DEV_RET_OK);
  EXPECT_EQ(len, 27u);
  EXPECT_EQ(count, 2u);
  // One byte short of the 27 needed. The call refuses, yet still reports the required length and
  // the count, so the caller can retry with a larger buffer.
  len = 26;
  count = 0;
  EXPECT_EQ(Hid_EnumDevice_ZR204_Ex(nullptr, names, &len, &count), DEV_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 27u);
  EXPECT_EQ(count, 2u);

  EXPECT_EQ(Hid_EnumDevice_ZR204_Ex(nullptr, names, nullptr, &count), DEV_RET_ARGUMENTBAD);
  EXPECT_EQ(Hid_EnumDevice_ZR204_Ex(nullptr, names, &len, nullptr), DEV_RET_ARGUMENTBAD);
  // The buffer, length and count are usable here, so the refusal comes from the null pointer and
  // the zero passed after the kind.
  EXPECT_EQ(UsbCore_EnumDevice(g_UsbKindHid, nullptr, 0, names, &len, &count), DEV_RET_ARGUMENTBAD);
}

// Fails one libusb step at a time, from init to the config descriptor, so later cases fail while
// more objects are held. TearDown then checks that they were released.
TEST_F(UsbTransportTest, EnumerationFailuresAreMappedAndLeaveNothingBehind) {
  ud::PlugDevice(Spec(0x1008, 1, 1), nullptr);
  struct Case {
    const char* call;
    int error;
    DevRet want;
  };
  // The device list has its own result: an I/O error there gives DEV_RET_ENUM_FAIL, where
  // UsbCore_MapResult would give DEV_RET_COMMUNICATE_FAIL. The other three agree with the general
  // mapping.
  const Case cases[] = {
      {"libusb_init", LIBUSB_ERROR_NO_MEM, DEV_RET_HOST_MEMORY},
      {"libusb_get_device_list", LIBUSB_ERROR_IO, DEV_RET_ENUM_FAIL},
      {"libusb_get_device_descriptor", LIBUSB_ERROR_ACCESS, DEV_RET_PERMISSION_INVALID},
      {"libusb_get_config_descriptor", LIBUSB_ERROR_NOT_FOUND, DEV_RET_COMMUNICATE_FAIL},
  };
  for (const auto& c : cases) {
    ud::Fault f;
    f.call = c.call;
    f.error = c.error;
    ud::InjectFault(f);
    char names[64];
    uint64_t len = sizeof names, count = 0;
    EXPECT_EQ(USBWBF_EnumDevice_MOCH_ZR204_Ex(nullptr, names, &len, &count), c.want) << c.call;
  }
}

// ---- connect ---------------------------------------------------------------

TEST_F(UsbTransportTest, ConnectFindsTheNamedDeviceWithoutClaimingIt) {
  int id = PlugAndConnectHid(std::make_shared<ud::EchoModel>(), /*kernelDriver=*/true);
  ASSERT_NE(conn_, nullptr);
  auto* c = static_cast<UsbConnection*>(conn_);
  EXPECT_STREQ(c->name, "0003:000c:00");
  EXPECT_EQ(c->vendorId, 0x4B7D);
  EXPECT_EQ(c->productId, 0x0F23);
  EXPECT_EQ(c->endpointIn, 0x81);
  EXPECT_EQ(c->endpointOut, 0x01);
  // This value means that no kernel driver has been detached, so disconnect has none to give back.
  EXPECT_EQ(c->detachedInterface, USB_NO_INTERFACE);
  EXPECT_FALSE(ud::InterfaceClaimed(id, 0));
  EXPECT_TRUE(ud::KernelDriverAttached(id, 0));
  // The lock is named after the device, and the connection holds one reference to it until it is
  // closed.
  EXPECT_EQ(CommMutex::getInstance()->refCountOf("Hid_Lock_0003:000c:00"), 1u);
  EXPECT_EQ(UsbCore_DisConnect(conn_), DEV_RET_OK);
  conn_ = nullptr;
  EXPECT_EQ(CommMutex::getInstance()->refCountOf("Hid_Lock_0003:000c:00"), 0u);
  EXPECT_TRUE(ud::KernelDriverAttached(id, 0));
}

TEST_F(UsbTransportTest, ConnectRefusesWhatIsNotTheRowsDevice) {
  // A HID row needs interrupt endpoints in both directions. Here IN is an interrupt endpoint but
  // OUT is bulk; in the next device both are bulk.
  ud::DeviceSpec noOut = Spec(0x0F23, 1, 1);
  noOut.interfaces = {{0, 0, 3, {{0x81, ud::kInterrupt, 64}, {0x01, ud::kBulk, 64}}, false}};
  ud::PlugDevice(noOut, nullptr);
  ud::DeviceSpec bulkHid = Spec(0x0F23, 1, 2);
  bulkHid.interfaces = {{0, 0, 3, {{0x81, ud::kBulk, 64}, {0x01, ud::kBulk, 64}}, false}};
  ud::PlugDevice(bulkHid, nullptr);
  // After a replug the name belongs to the loader, or to another maker's
  // device: neither may be opened in the module's name.
  ud::PlugDevice(Spec(0x0F22, 1, 3, /*kernelDriver=*/true), nullptr);
  ud::DeviceSpec foreign = Spec(0x0F23, 1, 4, true);
  foreign.vendorId = 0x046D;
  ud::PlugDevice(foreign, nullptr);

  // The first four names belong to plugged devices that must be refused; at the last one nothing
  // is plugged.
  for (const char* name : {"0001:0001:00", "0001:0002:00", "0001:0003:00", "0001:0004:00", "0009:0009:00"}) {
    // A non-null start value shows that a failed connect sets the caller's pointer to null.
    void* conn = reinterpret_cast<void*>(1);
    EXPECT_EQ(Hid_Connect_ZR204_Ex(name, nullptr, &conn), DEV_RET_UNKOWN) << name;
    EXPECT_EQ(conn, nullptr);
  }
  // The refusals are decided from descriptors alone, so an unsuitable device is never opened and
  // its kernel driver stays in place.
  EXPECT_EQ(ud::CountCalls("libusb_open"), 0u);
  EXPECT_EQ(ud::CountCalls("libusb_detach_kernel_driver"), 0u);
  // The loader's own row does open it.
  EXPECT_EQ(Hid_Connect_ZR204Loader_Ex("0001:0003:00", nullptr, &conn_), DEV_RET_OK);
}

TEST_F(UsbTransportTest, ConnectArgumentsAndOpenFailures) {
  void* conn = nullptr;
  EXPECT_EQ(Hid_Connect_ZR204_Ex(nullptr, nullptr, &conn), DEV_RET_ARGUMENTBAD);
  EXPECT_EQ(Hid_Connect_ZR204_Ex("", nullptr, &conn), DEV_RET_ARGUMENTBAD);
  EXPECT_EQ(Hid_Connect_ZR204_Ex("0001:0001:00", nullptr, nullptr), DEV_RET_ARGUMENTBAD);

  ud::PlugDevice(Spec(0x1008, 1, 1), nullptr);
  ud::Fault f;
  f.call = "libusb_open";
  f.error = LIBUSB_ERROR_ACCESS;
  ud::InjectFault(f);
  // An access error ends the search with its own result, unlike the unsupported device below,
  // which is passed over and leaves the search with no match.
  EXPECT_EQ(USBWBF_Connect_MOCH_ZR204_Ex("0001:0001:00", nullptr, &conn), DEV_RET_PERMISSION_INVALID);
  EXPECT_EQ(conn, nullptr);
  // A device that cannot be opened on this platform is skipped.
  f.error = LIBUSB_ERROR_NOT_SUPPORTED;
  ud::InjectFault(f);
  EXPECT_EQ(USBWBF_Connect_MOCH_ZR204_Ex("0001:0001:00", nullptr, &conn), DEV_RET_UNKOWN);
  f.call = "libusb_get_device_list";
  f.error = LIBUSB_ERROR_IO;
  ud::InjectFault(f);
  EXPECT_EQ(USBWBF_Connect_MOCH_ZR204_Ex("0001:0001:00", nullptr, &conn), DEV_RET_ENUM_FAIL);
}

// Takes the path through the registry instead of a transport's own functions. The handle is kept
// in a local and closed here, since conn_ stays null and TearDown would not close it.
TEST_F(UsbTransportTest, RegistryConnectsExchangesAndDisconnects) {
  ud::PlugDevice(Spec(0x1013, 2, 5), std::make_shared<ud::EchoModel>());
  DeviceIo_DevRecord rec{};
  // The record is filled in by hand: type and name are enough to connect, without listing devices
  // first.
  rec.devType = DEVIO_TYPE_USBWBF_MOCH_FIDO_OSTREL;
  std::strcpy(rec.name, "0002:0005:00");
  DeviceIo_Handle* h = nullptr;
  ASSERT_EQ(DeviceIo_Connect_Ex(&rec, nullptr, &h), DEV_RET_OK);
  _deviceContext ctx = Ctx(kWriteRead, 500);
  const uint8_t out[] = {0xEF, 0x01, 0x02};
  uint8_t in[16];
  uint64_t len = sizeof in;
  ASSERT_EQ(DeviceIo_SendCmd_Ex(h, &ctx, out, sizeof out, in, &len), DEV_RET_OK);
  EXPECT_EQ(Bytes(in, in + len), Bytes(out, out + 3));
  uint64_t ansLen = 0;
  EXPECT_EQ(DeviceIo_Reset_Ex(h, nullptr, nullptr, &ansLen), DEV_RET_OK);
  EXPECT_EQ(DeviceIo_DisConnect_Ex(h, nullptr), DEV_RET_OK);
}

// ---- claims and kernel drivers ------------------------------------------------

TEST_F(UsbTransportTest, FirstTransferClaimsLazilyAndDisconnectReattaches) {
  int id = PlugAndConnectHid(std::make_shared<ud::EchoModel>(), /*kernelDriver=*/true);
  // Drops the calls made by connect, so the trace can be compared with an exact list.
  ud::ClearTrace();
  Bytes in;
  ASSERT_EQ(Exchange(&Hid_SendCmd_ZR204_Ex, kWriteRead, {1, 2, 3}, &in, 64), DEV_RET_OK);
  EXPECT_EQ(in, (Bytes{1, 2, 3}));
  std::vector<std::pair<std::string, int>> calls;
  for (const auto& e : ud::Trace()) calls.emplace_back(e.call, e.result);
  // The first write fails because the interface is not claimed. The claim is busy because the
  // kernel driver holds it, so the driver is detached and the claim repeated. Then the write is
  // sent again and the reply read.
  const std::vector<std::pair<std::string, int>> want = {
      {"libusb_bulk_transfer", LIBUSB_ERROR_IO},  {"libusb_claim_interface", LIBUSB_ERROR_BUSY},
      {"libusb_detach_kernel_driver", 0},         {"libusb_claim_interface", 0},
      {"libusb_bulk_transfer", 0},                {"libusb_bulk_transfer", 0}};
  EXPECT_EQ(calls, want);
  EXPECT_FALSE(ud::KernelDriverAttached(id, 0));
  EXPECT_EQ(static_cast<UsbConnection*>(conn_)->detachedInterface, 0);

  // A later I/O error claims again; the detached driver stays recorded.
  ud::Fault io;
  io.call = "libusb_bulk_transfer";
  io.error = LIBUSB_ERROR_IO;
  ud::InjectFault(io);
  // The single fault hits the write, which claims again and succeeds on the retry. No driver is
  // attached this time; if that second claim reset detachedInterface, the disconnect below would
  // not reattach the driver.
  ASSERT_EQ(Exchange(&Hid_SendCmd_ZR204_Ex, kWriteRead, {4}, &in, 64), DEV_RET_OK);

  ASSERT_EQ(Hid_DisConnect_Ex(conn_, nullptr), DEV_RET_OK);
  conn_ = nullptr;
  EXPECT_TRUE(ud::KernelDriverAttached(id, 0));
  EXPECT_FALSE(ud::InterfaceClaimed(id, 0));
}

TEST_F(UsbTransportTest, InterfaceHeldElsewhereFailsWithoutDetaching) {
  ud::PlugDevice(Spec(0x0F23, 3, 12), std::make_shared<ud::EchoModel>());
  libusb_context* ctx = nullptr;
  ASSERT_EQ(libusb_init(&ctx), 0);
  // A second handle in its own context plays another program that holds the interface. Connecting
  // still works, as it does not claim.
  libusb_device_handle* other = libusb_open_device_with_vid_pid(ctx, 0x4B7D, 0x0F23);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(libusb_claim_interface(other, 0), 0);
  ASSERT_EQ(Hid_Connect_ZR204_Ex("0003:000c:00", nullptr, &conn_), DEV_RET_OK);
  Bytes in;
  // The claim is busy, no driver to detach: the retried write fails.
  EXPECT_EQ(Exchange(&Hid_SendCmd_ZR204_Ex, DEVIO_MODE_WRITE_ONLY, {1}, &in), DEV_RET_COMMUNICATE_FAIL);
  EXPECT_EQ(static_cast<UsbConnection*>(conn_)->detachedInterface, USB_NO_INTERFACE);
  // Closed by hand because TearDown expects no live handle or context, including those the test
  // opened itself.
  libusb_close(other);
  libusb_exit(ctx);
}

// A read on an unclaimed HID interface fails, claims it and is tried again, and the queued reply
// is still there. The vendor-class transport reports the failure without any claim.
TEST_F(UsbTransportTest, ReadOnlyRetryAfterClaimOnlyOnHid) {
  ud::DeviceSpec hid = Spec(0x0F23, 3, 12, true);
  auto hidModel = std::make_shared<ud::ScriptedModel>();
  hidModel->QueueReply({7, 7});
  ud::PlugDevice(hid, hidModel);
  ASSERT_EQ(Hid_Connect_ZR204_Ex("0003:000c:00", nullptr, &conn_), DEV_RET_OK);
  Bytes in;
  EXPECT_EQ(Exchange(&Hid_SendCmd_ZR204_Ex, DEVIO_MODE_READ_ONLY, {}, &in, 64), DEV_RET_OK);
  EXPECT_EQ(in, (Bytes{7, 7}));
  ASSERT_EQ(UsbCore_DisConnect(conn_), DEV_RET_OK);
  conn_ = nullptr;

  // The HID half did claim, so its calls must be cleared before claims are counted for the vendor
  // half.
  ud::ClearTrace();
  ud::DeviceSpec vendor = Spec(0x1008, 1, 4, true);
  auto vendorModel = std::make_shared<ud::ScriptedModel>();
  vendorModel->QueueReply({7, 7});
  ud::PlugDevice(vendor, vendorModel);
  ASSERT_EQ(USBWBF_Connect_MOCH_ZR204_Ex("0001:0004:00", nullptr, &conn_), DEV_RET_OK);
  EXPECT_EQ(Exchange(&USBWBF_SendCmd_Ex, DEVIO_MODE_READ_ONLY, {}, &in, 64), DEV_RET_COMMUNICATE_FAIL);
  EXPECT_EQ(ud::CountCalls("libusb_claim_interface"), 0u);
}

// ---- exchanges ----------------------------------------------------------------

TEST_F(UsbTransportTest, EveryLibusbErrorIsConverted) {
  // The last row uses -50, a code libusb does not define, to cover the fallback to DEV_RET_UNKOWN.
  const std::pair<int, DevRet> table[] = {
      {LIBUSB_ERROR_IO, DEV_RET_COMMUNICATE_FAIL},      {LIBUSB_ERROR_INVALID_PARAM, DEV_RET_ARGUMENTBAD},
      {LIBUSB_ERROR_ACCESS, DEV_RET_PERMISSION_INVALID}, {LIBUSB_ERROR_NO_DEVICE, DEV_RET_UNKOWN},
      {LIBUSB_ERROR_NOT_FOUND, DEV_RET_COMMUNICATE_FAIL}, {LIBUSB_ERROR_BUSY, DEV_RET_DEV_BUSY},
      {LIBUSB_ERROR_TIMEOUT, DEV_RET_TIMEOUT},           {LIBUSB_ERROR_OVERFLOW, DEV_RET_UNKOWN},
      {LIBUSB_ERROR_PIPE, DEV_RET_UNKOWN},               {LIBUSB_ERROR_INTERRUPTED, DEV_RET_COMMUNICATE_FAIL},
      {LIBUSB_ERROR_NO_MEM, DEV_RET_HOST_MEMORY},        {LIBUSB_ERROR_NOT_SUPPORTED, DEV_RET_CALL_NOT_SUPPORTED},
      {LIBUSB_ERROR_OTHER, DEV_RET_UNKOWN},              {-50, DEV_RET_UNKOWN},
  };
  PlugAndConnectVendor(std::make_shared<ud::EchoModel>());
  for (const auto& row : table) {
    EXPECT_EQ(UsbCore_MapResult(row.first), row.second) << row.first;
    // And through an exchange: the write fails for good.
    ud::Fault f;
    f.call = "libusb_bulk_transfer";
    f.error = row.first;
    // The fault stays until cleared. An I/O error makes the write try again, so a fault that fired
    // only once would let that row succeed.
    f.times = -1;
    ud::InjectFault(f);
    Bytes in;
    EXPECT_EQ(Exchange(&USBWBF_SendCmd_Ex, kWriteRead, {1}, &in), row.second) << row.first;
    ud::ClearFaults();
  }
  EXPECT_EQ(UsbCore_MapResult(0), DEV_RET_OK);
}

TEST_F(UsbTransportTest, WriteRetriesOnceAfterAnIoError) {
  PlugAndConnectVendor(std::make_shared<ud::EchoModel>());
  ud::Fault f;
  f.call = "libusb_bulk_transfer";
  // Limits the fault to the OUT endpoint.
  f.endpoint = 0x01;
  f.error = LIBUSB_ERROR_IO;
  ud::InjectFault(f);
  Bytes in;
  EXPECT_EQ(Exchange(&USBWBF_SendCmd_Ex, DEVIO_MODE_WRITE_ONLY, {1, 2}, &in), DEV_RET_OK);
  // Two faults hit both the first attempt and its only retry, so the error reaches the caller.
  f.times = 2;
  ud::InjectFault(f);
  EXPECT_EQ(Exchange(&USBWBF_SendCmd_Ex, DEVIO_MODE_WRITE_ONLY, {1, 2}, &in), DEV_RET_COMMUNICATE_FAIL);
}

TEST_F(UsbTransportTest, WriteGoesOutInPiecesUntilAllIsSent) {
  auto model = std::make_shared<ud::ScriptedModel>();
  PlugAndConnectVendor(model);
  ud::Fault f;
  f.call = "libusb_bulk_transfer";
  // The first transfer accepts 3 of the 5 bytes, so the rest must start at the fourth byte: pieces
  // of 3 and 2.
  f.shortLength = 3;
  ud::InjectFault(f);
  Bytes in;
  ASSERT_EQ(Exchange(&USBWBF_SendCmd_Ex, DEVIO_MODE_WRITE_ONLY, {1, 2, 3, 4, 5}, &in), DEV_RET_OK);
  EXPECT_EQ(model->Writes(), (std::vector<Bytes>{{1, 2, 3}, {4, 5}}));
  // An empty output is one empty transfer.
  _deviceContext w = Ctx(DEVIO_MODE_WRITE_ONLY, 500);
  // C++ has no zero-length arrays, so one unused element supplies a valid pointer for a length of
  // 0. Write-only mode accepts null for both reply arguments.
  const uint8_t none[1] = {};
  ASSERT_EQ(USBWBF_SendCmd_Ex(conn_, &w, none, 0, nullptr, nullptr), DEV_RET_OK);
  // Two pieces from the write above plus the empty one.
  EXPECT_EQ(model->Writes().size(), 3u);
  EXPECT_TRUE(model->Writes().back().empty());
  // A device that takes nothing does not keep the host spinning.
  f.shortLength = 0;
  f.times = -1;
  ud::InjectFault(f);
  EXPECT_EQ(Exchange(&USBWBF_SendCmd_Ex, DEVIO_MODE_WRITE_ONLY, {1}, &in), DEV_RET_COMMUNICATE_FAIL);
}

TEST_F(UsbTransportTest, ReadLengthsAndTheReceiveBuffer) {
  auto model = std::make_shared<ud::ScriptedModel>();
  PlugAndConnectVendor(model);
  // Vendor class asks for the whole buffer; a longer reply than the caller
  // can take reports its length.
  model->QueueReply(Bytes(100, 0x5A));
  Bytes in;
  EXPECT_EQ(Exchange(&USBWBF_SendCmd_Ex, DEVIO_MODE_READ_ONLY, {}, &in, 10), DEV_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(lastLen_, 100u);
  // The request was for the whole staging buffer, not the caller's 10 bytes; that is how the full
  // length of 100 can be reported.
  EXPECT_EQ(ud::Trace().back().length, USB_RECV_BUFFER_LEN);
  ASSERT_EQ(UsbCore_DisConnect(conn_), DEV_RET_OK);
  conn_ = nullptr;

  auto hidModel = std::make_shared<ud::ScriptedModel>();
  PlugAndConnectHid(hidModel);
  hidModel->QueueReply(Bytes(64, 1));
  ASSERT_EQ(Exchange(&Hid_SendCmd_ZR204_Ex, DEVIO_MODE_READ_ONLY, {}, &in, 64), DEV_RET_OK);
  EXPECT_EQ(in.size(), 64u);
  EXPECT_EQ(ud::Trace().back().length, 64u);
  // HID asks for the caller's length, never more than the buffer holds.
  hidModel->QueueReply(Bytes(64, 2));
  // The caller offers 200000 bytes, more than the staging buffer holds, so the request is cut to
  // USB_RECV_BUFFER_LEN.
  ASSERT_EQ(Exchange(&Hid_SendCmd_ZR204_Ex, DEVIO_MODE_READ_ONLY, {}, &in, 200000), DEV_RET_OK);
  EXPECT_EQ(ud::Trace().back().length, USB_RECV_BUFFER_LEN);
  EXPECT_EQ(in, Bytes(64, 2));
}

// A reply may carry keys in clear: once copied out (or refused for a
// buffer too small) it is gone from the connection's staging buffer, and
// only the extent it wrote is cleared.
TEST_F(UsbTransportTest, ReplyIsWipedFromTheStagingBufferOnceCopiedOut) {
  struct Case {
    const char* name;
    bool hid;
    int32_t mode;
    uint64_t capacity;
    DevRet expected;
  };
  const Case cases[] = {
      {"vendor write-read", false, kWriteRead, 256, DEV_RET_OK},
      {"vendor read-only", false, DEVIO_MODE_READ_ONLY, 256, DEV_RET_OK},
      {"vendor reply refused", false, DEVIO_MODE_READ_ONLY, 10, DEV_RET_BUFFER_TOO_SMALL},
      {"hid write-read", true, kWriteRead, 256, DEV_RET_OK},
      {"hid read-only", true, DEVIO_MODE_READ_ONLY, 256, DEV_RET_OK},
  };
  const Bytes secret(64, 0x5A);
  // How much of the staging buffer is marked and checked. With a 64-byte reply, bytes 0 to 63 must
  // become zero and the other 4032 keep their mark.
  constexpr uint64_t kMarked = 4096;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = std::make_shared<ud::ScriptedModel>();
    if (c.hid) {
      PlugAndConnectHid(model);
    } else {
      PlugAndConnectVendor(model);
    }
    auto* connection = static_cast<UsbConnection*>(conn_);
    // Marked after connecting and before the exchange. 0xEE differs from both the reply's 0x5A and
    // the zeros of the wipe, so untouched, leftover and cleared bytes can be told apart.
    std::memset(connection->recvBuffer, 0xEE, kMarked);
    model->QueueReply(secret);
    Bytes in;
    const SendFn send = c.hid ? &Hid_SendCmd_ZR204_Ex : &USBWBF_SendCmd_Ex;
    ASSERT_EQ(Exchange(send, c.mode, {0x01}, &in, c.capacity), c.expected);
    if (c.expected == DEV_RET_OK) {
      EXPECT_EQ(in, secret);
    }
    // Holds for the refused case as well: 64 is reported although only 10 bytes were offered.
    EXPECT_EQ(lastLen_, secret.size());
    const Bytes staged(connection->recvBuffer, connection->recvBuffer + kMarked);
    EXPECT_EQ(Bytes(staged.begin(), staged.begin() + secret.size()), Bytes(secret.size(), 0));
    EXPECT_EQ(Bytes(staged.begin() + secret.size(), staged.end()), Bytes(kMarked - secret.size(), 0xEE));
    EXPECT_EQ(UsbCore_DisConnect(conn_), DEV_RET_OK);
    conn_ = nullptr;
    // Each case of a kind plugs its device at the same bus and address, so the previous one has to
    // go first.
    ud::ResetAll();
  }
}

// Each mode checks only the arguments it uses: writing needs the output, reading needs the reply
// buffer and its length, and write-read needs them all. A null context counts as write-read, so it
// refuses a null reply buffer too.
TEST_F(UsbTransportTest, ArgumentsPerMode) {
  PlugAndConnectHid(std::make_shared<ud::EchoModel>());
  uint8_t buf[8] = {};
  uint64_t len = sizeof buf;
  _deviceContext w = Ctx(DEVIO_MODE_WRITE_ONLY), r = Ctx(DEVIO_MODE_READ_ONLY), wr = Ctx(kWriteRead);
  EXPECT_EQ(Hid_SendCmd_Ex(nullptr, &wr, buf, 1, buf, &len), DEV_RET_ARGUMENTBAD);
  EXPECT_EQ(Hid_SendCmd_Ex(conn_, &w, nullptr, 1, buf, &len), DEV_RET_ARGUMENTBAD);
  EXPECT_EQ(Hid_SendCmd_Ex(conn_, &r, buf, 1, nullptr, &len), DEV_RET_ARGUMENTBAD);
  EXPECT_EQ(Hid_SendCmd_Ex(conn_, &r, buf, 1, buf, nullptr), DEV_RET_ARGUMENTBAD);
  EXPECT_EQ(Hid_SendCmd_Ex(conn_, &wr, nullptr, 1, buf, &len), DEV_RET_ARGUMENTBAD);
  EXPECT_EQ(Hid_SendCmd_Ex(conn_, nullptr, buf, 1, nullptr, &len), DEV_RET_ARGUMENTBAD);
  EXPECT_EQ(USBWBF_SendCmd_Ex(conn_, &r, buf, 1, nullptr, &len), DEV_RET_ARGUMENTBAD);
  // Bad arguments are refused before anything reaches the device. This count has to come before
  // the valid exchange at the end.
  EXPECT_EQ(ud::CountCalls("libusb_bulk_transfer"), 0u);
  EXPECT_EQ(Hid_DisConnect_Ex(nullptr, nullptr), DEV_RET_ARGUMENTBAD);
  // No context: write then read.
  len = sizeof buf;
  EXPECT_EQ(Hid_SendCmd_Ex(conn_, nullptr, buf, 2, buf, &len), DEV_RET_OK);
  EXPECT_EQ(len, 2u);
}

TEST_F(UsbTransportTest, TimeOutsAreBounded) {
  EXPECT_EQ(UsbCore_TimeoutMs(nullptr), USB_NO_LIMIT_TIMEOUT_MS);
  _deviceContext c = Ctx(kWriteRead, 0);
  EXPECT_EQ(UsbCore_TimeoutMs(&c), USB_NO_LIMIT_TIMEOUT_MS);
  c = Ctx(kWriteRead, 2000, /*flag=*/false);
  // With the flag clear, the 2000 ms are ignored.
  EXPECT_EQ(UsbCore_TimeoutMs(&c), USB_NO_LIMIT_TIMEOUT_MS);
  c = Ctx(kWriteRead, 2000);
  EXPECT_EQ(UsbCore_TimeoutMs(&c), 2000u);
  c = Ctx(kWriteRead, 0x100000000ULL);  // would be 0, i.e. for ever, if cut to 32 bits
  // A value too large for 32 bits is capped at the maximum instead of losing its high bits.
  EXPECT_EQ(UsbCore_TimeoutMs(&c), UINT_MAX);

  auto model = std::make_shared<ud::ScriptedModel>();
  PlugAndConnectHid(model);
  Bytes in;
  // No reply is queued, so the write succeeds and the read runs out after 50 ms. The last trace
  // entry is that read, and it carries the caller's timeout.
  EXPECT_EQ(Exchange(&Hid_SendCmd_ZR204_Ex, kWriteRead, {1}, &in, 64, 50), DEV_RET_TIMEOUT);
  EXPECT_EQ(ud::Trace().back().timeoutMs, 50u);
  model->QueueReply({9});
  EXPECT_EQ(Exchange(&Hid_SendCmd_ZR204_Ex, DEVIO_MODE_READ_ONLY, {}, &in, 64, 0), DEV_RET_OK);
  EXPECT_EQ(ud::Trace().back().timeoutMs, USB_NO_LIMIT_TIMEOUT_MS);
}

TEST_F(UsbTransportTest, UnplugDuringAnExchangeEndsItWithAnError) {
  auto model = std::make_shared<ud::ScriptedModel>();
  int id = PlugAndConnectHid(model);
  auto exchange = std::async(std::launch::async, [this] {
    Bytes in;
    return Exchange(&Hid_SendCmd_ZR204_Ex, kWriteRead, {1, 2}, &in, 64, 2500);
  });
  // Waits until the write is done and the read is pending, so the unplug hits the read. If this
  // assertion fails, the future's destructor still waits for the exchange, which its 2500 ms
  // timeout ends.
  ASSERT_TRUE(model->WaitForPendingRead(2000));
  ud::UnplugDevice(id);
  ASSERT_EQ(exchange.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  // DEV_RET_UNKOWN is what LIBUSB_ERROR_NO_DEVICE maps to; an exchange that merely ran out of time
  // would give DEV_RET_TIMEOUT.
  EXPECT_EQ(exchange.get(), DEV_RET_UNKOWN);  // no device
  Bytes in;
  EXPECT_NE(Exchange(&Hid_SendCmd_ZR204_Ex, kWriteRead, {1}, &in), DEV_RET_OK);
  // Disconnecting must succeed with the device gone, as the connection still holds its libusb
  // objects.
  EXPECT_EQ(Hid_DisConnect_Ex(conn_, nullptr), DEV_RET_OK);
  conn_ = nullptr;
}

TEST_F(UsbTransportTest, ExchangesOnOneDeviceDoNotInterleave) {
  PlugAndConnectHid(std::make_shared<ud::EchoModel>());
  // Calls the send function directly with local buffers, because Exchange writes the shared
  // lastLen_ and two threads would race on it.
  auto worker = [this](uint8_t tag) {
    for (int i = 0; i < 50; ++i) {
      Bytes in;
      _deviceContext ctx = Ctx(kWriteRead, 500);
      uint8_t out[2] = {tag, static_cast<uint8_t>(i)};
      uint8_t buf[8];
      uint64_t len = sizeof buf;
      // The model echoes each write, so a reply must carry this thread's tag and this round's
      // number. If another thread's write slipped between a write and its read, the bytes would
      // not match.
      if (Hid_SendCmd_Ex(conn_, &ctx, out, 2, buf, &len) != DEV_RET_OK || len != 2 || buf[0] != tag ||
          buf[1] != i) {
        return false;
      }
    }
    return true;
  };
  auto a = std::async(std::launch::async, worker, 0xA);
  auto b = std::async(std::launch::async, worker, 0xB);
  // Both results are collected before the test ends, so no thread still uses the connection when
  // TearDown closes it.
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
}

}  // namespace
