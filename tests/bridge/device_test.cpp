// The device object on the simulated mouse: connection, the authenticator
// command tunnel, lists and deletes.
#include <atomic>
#include <cstring>
#include <memory>

#include "BridgeFixture.h"
#include "uafcore/authenticator/LibGlobals.h"

namespace bridgetest {
namespace {

using namespace fpcode;

// Runs the device object against a simulated mouse, both directly and through the AK and fingerOpt
// functions. A test plugs the mouse, prepares its templates, touches or tunnel handler, opens the
// connection, and then compares the returned codes with what the simulator holds or logged. The
// device object and its connection are separate states: the object can exist while closed, and the
// facade answers differently when there is no object at all. The list and delete tests share
// stores set up in their fixtures, where ordinary fingers start at index 10.
class DeviceTest : public SimTest {};

TEST_F(DeviceTest, OpenReadsTheDeviceAndCloseForgetsIt) {
  fpsim::ModuleInfo info;
  info.capacity = 32;  // the simulator's default grew to 64
  // The serial is exactly 16 characters, so the copy fills 16 bytes without a terminator, and the
  // check below compares by length, not as a string.
  std::memcpy(info.id.data(), "SIM-SERIAL-00042", 16);
  Plug(info);
  auto dev = FPDevice();
  EXPECT_EQ(OpenFPDevice(), 0);
  EXPECT_TRUE(dev->isOpened());
  EXPECT_EQ(std::memcmp(fingerOpt::GetFpDeviceSerialNum(), "SIM-SERIAL-00042", 16), 0);
  EXPECT_EQ(static_cast<VKPSDevice&>(*dev).highestIndex(), info.capacity);  // the module's store size
  EXPECT_EQ(fingerOpt::GetFpDeviceType(), 2);
  CloseFPDevice();
  EXPECT_FALSE(dev->isOpened());
  // After a close the serial is an empty string, not a null pointer; null is the answer when the
  // device object itself is gone.
  EXPECT_EQ(fingerOpt::GetFpDeviceSerialNum()[0], 0);
  EXPECT_EQ(dev->GetLastVerifyID(), 0);
}

TEST_F(DeviceTest, NoDeviceAndNoObject) {
  // The facade reports a missing object as 1, while the object's own OpenDevice below reports a
  // missing mouse as kNoDevice.
  EXPECT_EQ(OpenFPDevice(), 1);  // no device object
  EXPECT_EQ(AKInit(), 1);
  VKPSDevice dev;
  EXPECT_EQ(dev.OpenDevice(), kNoDevice);  // nothing plugged in
  EXPECT_EQ(FingerStatusOf(dev.fingerState()), FP_STATUS_FAILED);
}

TEST_F(DeviceTest, OpeningTwiceKeepsOneConnection) {
  Plug();
  EXPECT_EQ(AKInit(), 0);
  EXPECT_EQ(AKInit(), 0);
  unsigned char reply[kAKReplyCapacity];
  uint32_t len = 0;
  const unsigned char cmd[] = {0x01, 0x02};
  EXPECT_EQ(AKProcess(cmd, sizeof cmd, reply, &len), 0);
  // Openings are not counted: after two AKInit calls, one AKUnInit already ends the connection, as
  // the next call shows.
  AKUnInit();
  EXPECT_EQ(AKProcess(cmd, sizeof cmd, reply, &len), kNoDevice);
}

TEST_F(DeviceTest, TunnelEchoesThroughAKProcess) {
  Plug();
  sim_->SetFidoHandler(std::make_shared<fpsim::EchoFidoHandler>());
  ASSERT_EQ(AKInit(), 0);
  Bytes cmd(300);
  // The pattern wraps at 256 (i = 37 gives 259, stored as 3), and neighbouring bytes differ, so a
  // lost or shifted block in the echo would show up.
  for (size_t i = 0; i < cmd.size(); ++i) cmd[i] = static_cast<uint8_t>(i * 7);
  std::vector<unsigned char> reply(kAKReplyCapacity);
  // AKProcess uses the length for output only and relies on the caller's buffer holding
  // kAKReplyCapacity bytes. TransmitCmd differs: there the length also carries the buffer's size
  // in.
  uint32_t len = 12345;  // not read
  EXPECT_EQ(AKProcess(cmd.data(), static_cast<uint32_t>(cmd.size()), reply.data(), &len), 0);
  ASSERT_EQ(len, cmd.size());
  EXPECT_TRUE(std::equal(cmd.begin(), cmd.end(), reply.begin()));
}

TEST_F(DeviceTest, TunnelCarriesScriptedAnswers) {
  Plug();
  auto script = std::make_shared<fpsim::ScriptedFidoHandler>();
  script->Push(Bytes{0x02, 0x00, 0x04, 0x00, 0xAA, 0xBB, 0xCC, 0xDD});
  sim_->SetFidoHandler(script);
  ASSERT_EQ(AKInit(), 0);
  const Bytes cmd{0x01, 0x34, 0x00, 0x00};
  std::vector<unsigned char> reply(kAKReplyCapacity);
  uint32_t len = 0;
  ASSERT_EQ(AKProcess(cmd.data(), static_cast<uint32_t>(cmd.size()), reply.data(), &len), 0);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + len), (Bytes{0x02, 0x00, 0x04, 0x00, 0xAA, 0xBB, 0xCC, 0xDD}));
  ASSERT_EQ(script->Received().size(), 1u);
  EXPECT_EQ(script->Received()[0], cmd);
  // Nothing queued: the module refuses; the reply length becomes 0.
  len = 77;
  // The one scripted answer was used up by the first call, so this identical command fails.
  EXPECT_NE(AKProcess(cmd.data(), static_cast<uint32_t>(cmd.size()), reply.data(), &len), 0);
  EXPECT_EQ(len, 0u);
}

TEST_F(DeviceTest, TunnelNeedsRoomForTwoKilobytes) {
  Plug();
  sim_->SetFidoHandler(std::make_shared<fpsim::EchoFidoHandler>());
  auto dev = FPDevice();
  ASSERT_EQ(dev->OpenDevice(), 0);
  const unsigned char cmd[] = {0x05, 0x06, 0x07};
  std::vector<unsigned char> out(2048);
  // One byte short of the required 2048. The refusal depends on the room offered and not on the
  // reply's real size, which would be three bytes here.
  uint32_t len = 2047;
  const size_t before = LogSize();
  EXPECT_EQ(dev->TransmitCmd(cmd, sizeof cmd, out.data(), &len), kArgumentBad);
  EXPECT_EQ(LogSize(), before);  // nothing sent
  len = 2048;
  EXPECT_EQ(dev->TransmitCmd(cmd, sizeof cmd, out.data(), &len), 0);
  EXPECT_EQ(len, sizeof cmd);
  EXPECT_EQ(dev->TransmitCmd(nullptr, 1, out.data(), &len), kArgumentBad);
  EXPECT_EQ(dev->TransmitCmd(cmd, sizeof cmd, out.data(), nullptr), kArgumentBad);
}

TEST_F(DeviceTest, AKProcessWithoutDeviceObjectLeavesTheLengthAlone) {
  unsigned char reply[kAKReplyCapacity];
  uint32_t len = 99;
  const unsigned char cmd[] = {1};
  EXPECT_EQ(AKProcess(cmd, sizeof cmd, reply, &len), 1);
  // Without a device object the length stays untouched, whereas a failed exchange on an open
  // connection sets it to 0. Callers must therefore look at the return code before the length.
  EXPECT_EQ(len, 99u);
}

TEST_F(DeviceTest, TunnelTransportFailureGivesItsCodeAndNoReply) {
  Plug();
  sim_->SetFidoHandler(std::make_shared<fpsim::EchoFidoHandler>());
  ASSERT_EQ(AKInit(), 0);
  sim_->AddFault(fpsim::Fault::kReadError, 1, -1);
  const unsigned char cmd[] = {1, 2, 3};
  std::vector<unsigned char> reply(kAKReplyCapacity);
  uint32_t len = 50;
  EXPECT_NE(AKProcess(cmd, sizeof cmd, reply.data(), &len), 0);
  EXPECT_EQ(len, 0u);
}

// A poll the mouse leaves unanswered is asked once more, each waiting out
// its own time-out; from then on the connection asks the mouse nothing:
// every call fails at once as "no device" (0x80000000), a cancel sends
// nothing, and the next opening asks the mouse again.
TEST_F(DeviceTest, ACallLeftUnansweredEndsTheConnectionsCalls) {
  Plug();
  sim_->SetFidoHandler(std::make_shared<fpsim::EchoFidoHandler>());
  Store(10, kFinger, "index");
  usbdouble::SetGuardTimeMs(65000);  // the library's own limits govern
  ASSERT_EQ(AKInit(), 0);
  auto dev = FPDevice();
  // From the first poll on, every reply's read waits out its time-out.
  auto stalled = std::make_shared<std::atomic<bool>>(false);
  sim_->SetReplyOverride([stalled](uint8_t command, const fpsim::Bytes&, uint8_t*, fpsim::Bytes*) {
    // The exchange lets only the first poll inject the fault; the repeated poll finds the flag
    // already set and adds no second one.
    if (command == kCmdPoll && !stalled->exchange(true)) {
      usbdouble::Fault silent;
      silent.call = "libusb_bulk_transfer";
      // The high bit of 0x81 marks the device-to-host direction, so the fault hits the reads of
      // replies and not the writes of commands.
      silent.endpoint = 0x81;
      silent.stall = true;
      // The fault has no end of its own here; it lasts until ClearFaults below.
      silent.times = -1;
      usbdouble::InjectFault(silent);
    }
    return false;
  });
  // Drops the transfers of the opening, so the trace and the transfer count start with the
  // verification.
  usbdouble::ClearTrace();
  const unsigned char zeros[32] = {};
  EXPECT_EQ(dev->VerifyFingerPrint(zeros, 32), kNoDevice);
  // This count is the baseline: the list, tunnel, cancel and verify calls below must leave it
  // unchanged.
  const size_t transfers = usbdouble::CountCalls("libusb_bulk_transfer");
  std::vector<unsigned> waited;
  for (const auto& t : usbdouble::Trace()) {
    // Only failed transfers are kept, so the successful command writes do not appear among the
    // waits.
    if (t.result != 0) waited.push_back(t.timeoutMs);
  }
  EXPECT_EQ(waited, (std::vector<unsigned>{2000, 2000}));  // the poll's own wait, twice

  int count = 0;
  EXPECT_EQ(dev->GetFingerListInfo(nullptr, 0, &count), kNoDevice);
  const unsigned char cmd[] = {1, 2, 3};
  std::vector<unsigned char> reply(kAKReplyCapacity);
  uint32_t len = 0;
  EXPECT_EQ(AKProcess(cmd, sizeof cmd, reply.data(), &len), kNoDevice);
  EXPECT_EQ(dev->CancelFingerPrint(), 0);
  EXPECT_EQ(dev->VerifyFingerPrint(zeros, 32), kUserCancel);  // a cancelled flow ends as the cancel
  EXPECT_EQ(usbdouble::CountCalls("libusb_bulk_transfer"), transfers);  // nothing more reached the mouse

  AKUnInit();
  sim_->SetReplyOverride(nullptr);
  // The stall must be lifted before reopening, or the replies to the opening would time out as
  // well.
  usbdouble::ClearFaults();
  BeginOperation();  // the next operation, which the cancel above does not reach
  ASSERT_EQ(AKInit(), 0);
  EXPECT_EQ(dev->GetFingerListInfo(nullptr, 0, &count), 0);
  // The template stored at the start is still there; the broken connection cost nothing in the
  // mouse.
  EXPECT_EQ(count, 1);
}

TEST_F(DeviceTest, HidMouseWorksTheSameWay) {
  Plug(fpsim::ModuleInfo(), fpsim::kHidModule);
  sim_->SetFidoHandler(std::make_shared<fpsim::EchoFidoHandler>());
  Store(10, kFinger, "index");
  ASSERT_EQ(AKInit(), 0);
  const unsigned char cmd[] = {0x0A, 0x0B, 0x0C};
  std::vector<unsigned char> reply(kAKReplyCapacity);
  uint32_t len = 0;
  ASSERT_EQ(AKProcess(cmd, sizeof cmd, reply.data(), &len), 0);
  EXPECT_EQ(len, sizeof cmd);
  // The touch is prepared first because the verification below blocks until it has an outcome.
  sim_->Touch(kFinger);
  const unsigned char challenge[32] = {};
  EXPECT_EQ(fingerOpt::fidoCertVerify(challenge), 0);
  // The result is the template's index, 10, and not the simulator's finger number, 7.
  EXPECT_EQ(fingerOpt::GetFpVerifyID(), 10);
}

// One template sits below the ordinary range and three inside it. Their names are one, two and
// three bytes long, so a wrong nameLen shows, and the gap between 11 and 20 separates the index
// from the position in the list.
class ListTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Plug();
    Store(3, 1, "system");  // below the ordinary range
    Store(10, kFinger, "a");
    Store(11, kOtherFinger, "bb");
    Store(20, 9, "ccc");
    ASSERT_EQ(OpenFPDevice(), 0);
  }
};

TEST_F(ListTest, ListsOrdinaryFingersInDeviceOrder) {
  finger_list_info list[50] = {};
  int count = 0;
  ASSERT_EQ(fingerOpt::getFpListInfo(list, 50, &count), 0);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(list[0].index, 10u);
  EXPECT_EQ(list[0].nameLen, 1u);
  EXPECT_STREQ(list[0].name, "a");
  EXPECT_EQ(list[1].index, 11u);
  EXPECT_STREQ(list[1].name, "bb");
  EXPECT_EQ(list[2].index, 20u);
  EXPECT_EQ(list[2].nameLen, 3u);
  EXPECT_STREQ(list[2].name, "ccc");
  // A null list with capacity 0 only asks for the number. The start value of -1 proves that the
  // count is really written.
  count = -1;
  EXPECT_EQ(fingerOpt::getFpListInfo(nullptr, 0, &count), 0);
  EXPECT_EQ(count, 3);
  // This is a yes or no answer: three fingers are enrolled and the result is 1.
  EXPECT_EQ(fingerOpt::isFingerEnrolled(), 1);
}

TEST_F(ListTest, ShortListIsFilledUpToItsCapacityOnly) {
  finger_list_info list[3] = {};
  // The third entry is a guard. The call is told of room for two, so each byte of this one must
  // keep its 0xA5.
  std::memset(&list[2], 0xA5, sizeof list[2]);
  int count = 0;
  EXPECT_EQ(fingerOpt::getFpListInfo(list, 2, &count), kResultDoesNotFit);
  // Even though the call fails, the entries that fit are filled and the full number is reported,
  // so a caller can ask again with enough room.
  EXPECT_EQ(count, 3);  // the device's number
  EXPECT_EQ(list[1].index, 11u);
  for (size_t i = 0; i < sizeof list[2]; ++i) {
    ASSERT_EQ(reinterpret_cast<const unsigned char*>(&list[2])[i], 0xA5) << i;
  }
}

TEST_F(ListTest, NothingEnrolledBelowTheOrdinaryRangeCounts) {
  auto dev = FPDevice();
  // Index 0 with no name is the device object's delete-all form. Only the template at index 3 is
  // then put back.
  EXPECT_EQ(dev->DeleteFingerPrint(0, nullptr, 0), 0);
  Store(3, 1, "system");
  EXPECT_EQ(fingerOpt::isFingerEnrolled(), 0);
  EXPECT_EQ(dev->isFingerEnrolled(), 0);
}

TEST_F(ListTest, WithoutConnectionListsFail) {
  CloseFPDevice();
  int count = 0;
  // The facade replaces the device's code with the general failure, while the object keeps
  // kNoDevice. isFingerEnrolled has no way to report an error, so its 0 can also mean that there
  // was no connection.
  EXPECT_EQ(fingerOpt::getFpListInfo(nullptr, 0, &count), FP_STATUS_FAILED);
  EXPECT_EQ(FPDevice()->GetFingerListInfo(nullptr, 0, &count), kNoDevice);
  EXPECT_EQ(fingerOpt::isFingerEnrolled(), 0);
}

// Indexes 10 and 12 carry the same name, so a delete that went by name alone would be caught, and
// 11 is left empty for the case of an unused index.
class DeleteTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Plug();
    Store(10, kFinger, "abc");
    Store(12, kOtherFinger, "abc");
    Store(13, 9, "zz");
    ASSERT_EQ(OpenFPDevice(), 0);
  }
  // Reads the indexes from the simulator's store and not through the bridge, so a wrong list
  // answer cannot hide a wrong delete.
  std::vector<uint16_t> Indexes() const {
    std::vector<uint16_t> out;
    for (const auto& t : Templates()) out.push_back(t.first);
    return out;
  }
};

TEST_F(DeleteTest, ByIndexAndNamePrefix) {
  const unsigned char alias[] = {'a', 'b'};
  // The prefix "ab" fits both 10 and 12, but only the template at the given index goes.
  EXPECT_EQ(fingerOpt::fingerUserRemove(alias, 2, 12), 0);
  EXPECT_EQ(Indexes(), (std::vector<uint16_t>{10, 13}));
}

TEST_F(DeleteTest, NameMustMatchAtThatIndex) {
  const unsigned char zz[] = {'z', 'z'};
  // A delete that matches nothing still returns 0, so success does not prove that a template was
  // removed.
  EXPECT_EQ(fingerOpt::fingerUserRemove(zz, 2, 12), 0);  // 12 is "abc"
  const unsigned char abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(fingerOpt::fingerUserRemove(abc, 3, 11), 0);  // 11 holds nothing
  const unsigned char longer[] = {'a', 'b', 'c', 'd'};
  // The prefix rule works one way only: the alias may be shorter than the stored name, not longer.
  EXPECT_EQ(fingerOpt::fingerUserRemove(longer, 4, 10), 0);
  EXPECT_EQ(Indexes(), (std::vector<uint16_t>{10, 12, 13}));
}

TEST_F(DeleteTest, SingleDeleteNeverDeletesEveryFinger) {
  EXPECT_EQ(fingerOpt::fingerUserRemove(nullptr, 0, 12), FP_STATUS_FAILED);
  EXPECT_EQ(fingerOpt::fingerUserRemove(nullptr, 0, 0), FP_STATUS_FAILED);
  const unsigned char abc[] = {'a', 'b', 'c'};
  // Index 0 would mean every finger one level down, so the facade refuses it even with a valid
  // name.
  EXPECT_EQ(fingerOpt::fingerUserRemove(abc, 3, 0), FP_STATUS_FAILED);
  // The object itself refuses half-formed requests: a length without a name here, and a name with
  // index 0 on the next line.
  EXPECT_EQ(FPDevice()->DeleteFingerPrint(12, nullptr, 3), kArgumentBad);
  EXPECT_EQ(FPDevice()->DeleteFingerPrint(0, abc, 3), kArgumentBad);
  EXPECT_EQ(Indexes(), (std::vector<uint16_t>{10, 12, 13}));
}

TEST_F(DeleteTest, RemoveAllDeletesEveryFinger) {
  EXPECT_EQ(fingerOpt::fingerUserRemoveAll(), 0);
  EXPECT_TRUE(Templates().empty());
  EXPECT_EQ(fingerOpt::fingerUserRemoveAll(), 0);  // nothing left: nothing sent
}

TEST_F(DeleteTest, WithoutDeviceObject) {
  FPDeviceUnInit();
  const unsigned char abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(fingerOpt::fingerUserRemove(abc, 3, 10), FP_STATUS_FAILED);
  EXPECT_EQ(fingerOpt::fingerUserRemoveAll(), FP_STATUS_FAILED);
  int count = 0;
  EXPECT_EQ(fingerOpt::getFpListInfo(nullptr, 0, &count), FP_STATUS_FAILED);
  EXPECT_EQ(fingerOpt::isFingerEnrolled(), 0);
  // Null here, unlike the empty string of a closed device, so callers must check the pointer
  // before reading it.
  EXPECT_EQ(fingerOpt::GetFpDeviceSerialNum(), nullptr);
  EXPECT_EQ(fingerOpt::GetFpVerifyID(), FP_STATUS_FAILED);
  EXPECT_EQ(getUserEnrollStatus(), FP_STATUS_FAILED);
  EXPECT_EQ(fingerOpt::GetPubFeature(), "");
  fingerOpt::fingerCancel();  // nothing to abort
}

}  // namespace
}  // namespace bridgetest
