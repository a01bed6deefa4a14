// Enumeration, connection with and without the secured link, device
// information, the FIDO tunnel and the multi-finger flag.
#include <cstring>

#include "ExportFixture.h"

namespace exporttest {
namespace {

using DeviceApi = ExportTest;

// Compares the reported device information with the simulator's defaults, and checks from the
// command log that the three reads behind it travelled encrypted.
TEST_P(DeviceApi, SecuredLinkEncryptsTheInformationRead) {
  Open();
  EXPECT_TRUE(sim_->LinkEncrypted());
  // Commands logged while connecting lie before this position and are left out of the checks
  // below.
  const size_t from = sim_->CommandLog().size();
  VESK_FingerDev_DevInfo info;
  // Filling the struct with 0xCC makes a field the call leaves unwritten show up as a mismatch
  // instead of a plausible zero.
  std::memset(&info, 0xCC, sizeof info);
  ASSERT_EQ(VESK_FingerDev_GetDeviceInfo(handle_, nullptr, &info), kOk);
  const fpsim::ModuleInfo expect;
  // The first version byte is reported one higher than the module's own; the remaining bytes are
  // passed on unchanged.
  EXPECT_EQ(info.cosVersion[0], expect.version[0] + 1);
  EXPECT_EQ(Bytes(info.cosVersion + 1, info.cosVersion + 4), Bytes(expect.version.begin() + 1, expect.version.end()));
  EXPECT_EQ(Bytes(info.idBlock, info.idBlock + 32), Bytes(expect.id.begin(), expect.id.end()));
  EXPECT_EQ(info.templateCapacity, expect.capacity);
  EXPECT_EQ(info.moduleInfo, expect.infoByte);
  EXPECT_EQ(info.count1, expect.counts);
  EXPECT_EQ(info.count2, expect.counts);
  EXPECT_EQ(std::string(info.description), expect.description);
  const auto log = sim_->CommandLog();
  ASSERT_EQ(log.size(), from + 3);  // information, counts, description
  for (size_t i = from; i < log.size(); ++i) EXPECT_TRUE(log[i].encrypted) << i;
}

TEST_P(DeviceApi, ModuleWithoutTheLinkStaysPlain) {
  Open(fpsim::ModuleInfo::WithoutSecuredLink());
  EXPECT_FALSE(sim_->LinkEncrypted());
  VESK_FingerDev_DevInfo info{};
  ASSERT_EQ(VESK_FingerDev_GetDeviceInfo(handle_, nullptr, &info), kOk);
  EXPECT_EQ(info.templateCapacity, fpsim::ModuleInfo().capacity);
  // Covers the whole log, connection included, so a single encrypted command at any point fails
  // the test.
  for (const fpsim::LogEntry& e : sim_->CommandLog()) EXPECT_FALSE(e.encrypted) << e.command;
  // No link key was sent.
  for (int c : Commands(*sim_)) EXPECT_NE(c, 0xB5);
}

TEST_P(DeviceApi, FidoTunnelCarriesCommandsBothWays) {
  Open();
  Bytes cmd(300);
  // The bytes step by 7 modulo 256 (index 37 gives 259, stored as 3), so the pattern repeats only
  // after 256 bytes and a shifted or reordered echo is noticed.
  for (size_t i = 0; i < cmd.size(); ++i) cmd[i] = static_cast<uint8_t>(i * 7);
  Bytes reply(2048);
  // The length goes in as the buffer's capacity and comes back as the reply's size, so it is set
  // again before the calls that depend on it.
  uint64_t len = reply.size();
  ASSERT_EQ(VESK_FingerDev_SendFidoCommand(handle_, nullptr, cmd.data(), cmd.size(), reply.data(), &len), kOk);
  reply.resize(len);
  EXPECT_EQ(reply, cmd);  // the default handler echoes
  EXPECT_TRUE(sim_->CommandLog().back().encrypted);
  EXPECT_EQ(sim_->CommandLog().back().data, cmd);

  // A reply larger than the buffer: refused, the capacity left as it was.
  auto handler = std::make_shared<fpsim::ScriptedFidoHandler>();
  // 3000 bytes against a capacity of 2048. The module has already run the command by the time the
  // reply is refused.
  handler->Push(Bytes(3000, 0x5A));
  sim_->SetFidoHandler(handler);
  Bytes small(2048);
  len = small.size();
  EXPECT_EQ(VESK_FingerDev_SendFidoCommand(handle_, nullptr, cmd.data(), cmd.size(), small.data(), &len),
            kBufferTooSmall);
  EXPECT_EQ(len, 2048u);
  // No reply buffer: the module layer reports the length.
  handler->Push(Bytes(3000, 0x5A));
  len = 0;
  EXPECT_EQ(VESK_FingerDev_SendFidoCommand(handle_, nullptr, cmd.data(), cmd.size(), nullptr, &len), kOk);
  EXPECT_EQ(len, 3000u);
  // Counts the refused call and the length query: both reached the module, so asking for the
  // length executes the command and uses up a scripted reply. The echo call came before this
  // handler was installed.
  EXPECT_EQ(handler->Received().size(), 2u);

  // A command longer than a module frame carries is refused, never cut.
  const size_t sent = sim_->CommandLog().size();
  // 65536 bytes, one more than a 16-bit length can express. The unchanged log size below proves
  // that not even a first part was sent.
  const Bytes huge(0x10000, 1);
  len = reply.size();
  EXPECT_NE(VESK_FingerDev_SendFidoCommand(handle_, nullptr, huge.data(), huge.size(), reply.data(), &len), kOk);
  EXPECT_EQ(sim_->CommandLog().size(), sent);

  EXPECT_EQ(VESK_FingerDev_SendFidoCommand(handle_, nullptr, nullptr, 1, reply.data(), &len), kArgBad);
  EXPECT_EQ(VESK_FingerDev_SendFidoCommand(handle_, nullptr, cmd.data(), cmd.size(), reply.data(), nullptr), kArgBad);
  EXPECT_EQ(VESK_FingerDev_SendFidoCommand(nullptr, nullptr, cmd.data(), cmd.size(), reply.data(), &len), kArgBad);
}

TEST_P(DeviceApi, MultiFingerFlag) {
  Open();
  // Starts at a value that is neither 0 nor 1, so a read that leaves it untouched fails.
  uint8_t flag = 7;
  // Switches on, off and on again, so both directions are seen. Each value is checked in the
  // simulator as well as through the getter, which keeps a getter that merely echoes the last set
  // value from passing.
  for (uint8_t want : {1, 0, 1}) {
    ASSERT_EQ(VESK_FingerDev_SetMultiFingerFlag(handle_, nullptr, want), kOk);
    EXPECT_EQ(sim_->MultiFinger(), want == 1);
    ASSERT_EQ(VESK_FingerDev_GetMultiFingerFlag(handle_, nullptr, &flag), kOk);
    EXPECT_EQ(flag, want);
  }
  EXPECT_EQ(VESK_FingerDev_GetMultiFingerFlag(handle_, nullptr, nullptr), kArgBad);
}

TEST_P(DeviceApi, DisconnectSucceedsWhenTheDeviceIsGone) {
  Open();
  sim_->Unplug();
  EXPECT_EQ(VESK_FingerDev_DisConnect(handle_, nullptr), kOk);
  // The handle is finished with after the disconnect, so the shared member must not keep pointing
  // at it.
  handle_ = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Modules, DeviceApi, ::testing::Values(kWbf, kHid), FamilyName);

TEST(DeviceEnumeration, CapacityRulesAndOneEntryPerDevice) {
  usbdouble::ResetAll();
  auto wbf = std::make_shared<fpsim::Simulator>(fpsim::kBulkModule);
  auto hid = std::make_shared<fpsim::Simulator>(fpsim::kHidModule);
  fpsim::AttachToUsbDouble(wbf, 1, 1);
  fpsim::AttachToUsbDouble(hid, 1, 2);
  uint64_t count = 0;
  // A null list asks for the number of devices alone.
  ASSERT_EQ(VESK_FingerDev_EnumDevice(nullptr, nullptr, &count), kOk);
  ASSERT_EQ(count, 2u);  // the WBF module's three COS types give one entry
  std::vector<VESK_FingerDev_DevRecord> list(3);
  // Room for one entry with two devices present: the call is refused and the capacity is
  // overwritten with the 2 that are needed.
  uint64_t capacity = 1;
  EXPECT_EQ(VESK_FingerDev_EnumDevice(nullptr, list.data(), &capacity), kBufferTooSmall);
  EXPECT_EQ(capacity, 2u);
  // A capacity larger than needed is accepted and lowered to the number of entries written.
  capacity = 3;
  ASSERT_EQ(VESK_FingerDev_EnumDevice(nullptr, list.data(), &capacity), kOk);
  ASSERT_EQ(capacity, 2u);
  std::vector<int32_t> types = {list[0].type, list[1].type};
  // Sorted because the test does not depend on the order in which the devices are listed.
  std::sort(types.begin(), types.end());
  EXPECT_EQ(types, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(VESK_FingerDev_EnumDevice(nullptr, list.data(), nullptr), kArgBad);
  usbdouble::ResetAll();
  // A nonzero start shows that an empty bus writes 0 rather than leaving the count alone.
  count = 5;
  ASSERT_EQ(VESK_FingerDev_EnumDevice(nullptr, nullptr, &count), kOk);
  EXPECT_EQ(count, 0u);
}

TEST(DeviceConnect, TypesAndArguments) {
  usbdouble::ResetAll();
  auto sim = std::make_shared<fpsim::Simulator>(fpsim::kBulkModule);
  auto list = PlugAndEnumerate(sim);
  ASSERT_EQ(list.size(), 1u);
  VESK_FingerDev_Handle* handle = nullptr;
  VESK_FingerDev_DevRecord rec = list[0];
  // Type 0 is refused before the module is contacted, as the empty command log shows. It is not
  // treated like the out-of-range values further down.
  rec.type = 0;
  EXPECT_EQ(VESK_FingerDev_Connect(&rec, nullptr, &handle), kNotSupported);
  EXPECT_TRUE(sim->CommandLog().empty());
  EXPECT_EQ(VESK_FingerDev_Connect(nullptr, nullptr, &handle), kArgBad);
  EXPECT_EQ(VESK_FingerDev_Connect(&list[0], nullptr, nullptr), kArgBad);
  // Out-of-range types open the WBF match-on-chip module.
  for (int32_t type : {7, -1}) {
    rec.type = type;
    ASSERT_EQ(VESK_FingerDev_Connect(&rec, nullptr, &handle), kOk) << type;
    uint64_t count = 0;
    // A successful list query shows that the handle really serves fingerprint commands, not just
    // that the connection opened.
    EXPECT_EQ(VESK_FingerDev_GetFPList(handle, nullptr, nullptr, &count), kOk);
    EXPECT_EQ(VESK_FingerDev_DisConnect(handle, nullptr), kOk);
  }
  EXPECT_EQ(VESK_FingerDev_DisConnect(nullptr, nullptr), kArgBad);
  VESK_FingerDev_DevInfo info{};
  EXPECT_EQ(VESK_FingerDev_GetDeviceInfo(nullptr, nullptr, &info), kArgBad);
  usbdouble::ResetAll();
}

TEST(DeviceConnect, FailedStartLeavesNothingOpen) {
  usbdouble::ResetAll();
  auto sim = std::make_shared<fpsim::Simulator>(fpsim::kHidModule);
  auto list = PlugAndEnumerate(sim);
  ASSERT_EQ(list.size(), 1u);
  // The fault hits the first connection attempt and is used up by it, so the second attempt below
  // meets a working module.
  sim->AddFault(fpsim::Fault::kBusy);  // the information read of the link start
  VESK_FingerDev_Handle* handle = nullptr;
  EXPECT_NE(VESK_FingerDev_Connect(&list[0], nullptr, &handle), kOk);
  EXPECT_EQ(handle, nullptr);
  // Connecting again to the same record shows that the failed attempt did not keep the device
  // claimed.
  ASSERT_EQ(VESK_FingerDev_Connect(&list[0], nullptr, &handle), kOk);
  EXPECT_EQ(VESK_FingerDev_DisConnect(handle, nullptr), kOk);
  usbdouble::ResetAll();
}

}  // namespace
}  // namespace exporttest
