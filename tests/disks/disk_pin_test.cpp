// PIN objects of the fingerprint, Lumo, Orlen and Safe2Disk disks.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "COSAPI/disk/AuthAPI_Disk.h"
#include "DiskRig.h"
#include "support/DynamicType.h"

namespace {

using namespace disktest;
using diskvec::H;

// Runs the PIN operations of six disk types through one set of parameterised tests and then covers
// what differs between families. The main difference on the wire is that Lumo puts a type byte
// before the PIN data, which the fixture adds when it builds the expected bytes. Tests send a
// command through the auth object, compare the peer's last framed write, and read states and retry
// counts back to see the effect. Refused calls must leave the event log empty, and the polling
// test swaps in its own busy limits.
class Pins : public ::testing::TestWithParam<int> {
 protected:
  bool typed() const { return GetParam() == kLumo; }
  // The data a PIN command carries for this family.
  Bytes Data(uint8_t type, const Bytes& rest) const {
    // For type 0 and PIN "12", Lumo carries 00 31 32 and the other families 31 32.
    Bytes d;
    if (typed()) d.push_back(type);
    d.insert(d.end(), rest.begin(), rest.end());
    return d;
  }
};
INSTANTIATE_TEST_SUITE_P(Families, Pins, ::testing::Values(kFPDisk1, kFPDisk2, kFPDisk3, kLumo, kOrlen13, kSafe2Disk));

TEST_P(Pins, VerifyRightAndWrongCountsTries) {
  DiskRig rig(GetParam());
  AuthAPI* a = rig.auth();
  ASSERT_NE(a, nullptr);
  const Bytes pin = {'1', '2', '3', '4', '5', '6'};
  ASSERT_EQ(a->verifyPIN(rig.dev(), nullptr, 0, pin.data(), pin.size()), VESK_RET_OK);
  const auto w = rig.peer.framedWrites().back();
  EXPECT_EQ(w.plain, Block(0x53, Data(0, pin)));
  EXPECT_TRUE(w.encrypted);
  // Decrypts the raw bytes with the link key, so the encryption itself is checked and not just the
  // peer's own view of the block.
  EXPECT_EQ(diskvec::Aes256Ecb(rig.peer.linkKey(), w.wire, false), Block(0x53, Data(0, pin)));
  uint8_t state = 9;
  ASSERT_EQ(a->getPINVerifyState(rig.dev(), nullptr, 0, &state), VESK_RET_OK);
  EXPECT_EQ(state, 1);
  // The type is in the upper four bits and the lower four hold 1, so type 0 gives 0x01; the Lumo
  // test below shows 0x21 for type 2.
  EXPECT_EQ(rig.peer.framedWrites().back().data, H("01"));

  const Bytes wrong = {'0', '0', '0', '0'};
  EXPECT_EQ(a->verifyPIN(rig.dev(), nullptr, 0, wrong.data(), wrong.size()), VESK_RET_DEV_PIN_VERIFY_FAIL);
  size_t tries = 0;
  ASSERT_EQ(a->getRetryCount(rig.dev(), nullptr, 0, &tries), VESK_RET_OK);
  // A fresh peer allows 5 tries, and the one wrong PIN has used one.
  EXPECT_EQ(tries, 4u);
  ASSERT_EQ(a->getPINVerifyState(rig.dev(), nullptr, 0, &state), VESK_RET_OK);
  // A wrong PIN also takes away the verified state that the right one had set.
  EXPECT_EQ(state, 0);
  uint8_t init = 9;
  ASSERT_EQ(a->getPINInitState(rig.dev(), nullptr, 0, &init), VESK_RET_OK);
  EXPECT_EQ(init, 1);
  EXPECT_EQ(rig.peer.framedWrites().back().data, Data(0, {}));
}

TEST_P(Pins, ChangeSendsOldSeparatorNew) {
  DiskRig rig(GetParam());
  AuthAPI* a = rig.auth();
  const Bytes oldPin = {'1', '2', '3', '4', '5', '6'}, newPin = {'9', '8', '7', '6'};
  ASSERT_EQ(a->changePIN(rig.dev(), nullptr, 0, oldPin.data(), oldPin.size(), newPin.data(), newPin.size()),
            VESK_RET_OK);
  Bytes rest = oldPin;
  // 0xFF is the only mark between the old and the new PIN, as no lengths are sent.
  rest.push_back(0xFF);
  rest.insert(rest.end(), newPin.begin(), newPin.end());
  EXPECT_EQ(rig.peer.framedWrites().back().data, Data(0, rest));
  EXPECT_EQ(a->verifyPIN(rig.dev(), nullptr, 0, newPin.data(), newPin.size()), VESK_RET_OK);

  rig.peer.ClearEvents();
  // A PIN containing 0xFF would make the disk split the data in the wrong place, so it is refused
  // as the new PIN and as the old one.
  const Bytes withSeparator = {'1', 0xFF, '2'};
  EXPECT_EQ(a->changePIN(rig.dev(), nullptr, 0, newPin.data(), newPin.size(), withSeparator.data(), 3),
            VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(a->changePIN(rig.dev(), nullptr, 0, withSeparator.data(), 3, newPin.data(), newPin.size()),
            VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(a->changePIN(rig.dev(), nullptr, 0, nullptr, 2, newPin.data(), newPin.size()), VESK_RET_ARGUMENTBAD);
  const Bytes huge(300, '1');
  // Each PIN is 300 bytes; with the separator that makes 601, more than one command block takes.
  EXPECT_EQ(a->changePIN(rig.dev(), nullptr, 0, huge.data(), huge.size(), huge.data(), huge.size()),
            VESK_RET_DATA_LEN_ERROR);
  EXPECT_TRUE(rig.peer.events().empty());
}

TEST_P(Pins, RefusalsAndDefaultsSendNothing) {
  DiskRig rig(GetParam());
  AuthAPI* a = rig.auth();
  uint8_t state = 0;
  // The type has only four bits in the command, so 16 is the first that does not fit.
  EXPECT_EQ(a->getPINVerifyState(rig.dev(), nullptr, 16, &state), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(a->getPINVerifyState(rig.dev(), nullptr, 0, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(a->getRetryCount(rig.dev(), nullptr, 0, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(a->getPINInitState(rig.dev(), nullptr, 0, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(a->verifyPIN(rig.dev(), nullptr, 0, nullptr, 4), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(a->initPIN(rig.dev(), nullptr, 0, nullptr, 0), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(a->clearPINState(rig.dev(), nullptr, 0), VESK_RET_NOT_SUPPORTED);
  if (!typed()) {
    const uint8_t pin = '1';
    EXPECT_EQ(a->reloadPIN(rig.dev(), nullptr, 0, &pin, 1, 1, &pin, 1), VESK_RET_NOT_SUPPORTED);
  }
  // One byte too many in both cases: Lumo's type byte brings its 496 up to the same 497.
  const Bytes tooLong(typed() ? 496 : 497, '1');
  EXPECT_EQ(a->verifyPIN(rig.dev(), nullptr, 0, tooLong.data(), tooLong.size()), VESK_RET_DATA_LEN_ERROR);
  EXPECT_TRUE(rig.peer.events().empty());
}

// The reads the disk saw, in order.
std::vector<DiskPeer::Event> Reads(const DiskPeer& peer) {
  std::vector<DiskPeer::Event> out;
  for (const auto& e : peer.events()) {
    if (!e.write) out.push_back(e);
  }
  return out;
}

TEST_P(Pins, BusyDiskIsPolledWithinTheLimit) {
  DiskRig rig(GetParam());
  rig.peer.ClearEvents();
  rig.peer.faults.busyBeforeReply = 4;
  size_t tries = 0;
  ASSERT_EQ(rig.auth()->getRetryCount(rig.dev(), nullptr, 0, &tries), VESK_RET_OK);
  EXPECT_EQ(tries, 5u);
  EXPECT_EQ(Reads(rig.peer).size(), 5u);  // four busy answers, then the reply
  auto* channel = dynamic_cast<BaseAPIEx_DiskBlock*>(rig.channel());
  ASSERT_NE(channel, nullptr);
  const uint8_t pin = '1';
  rig.peer.faults.alwaysBusy = true;

  // A disk that stays busy is read again until the count runs out...
  channel->setBusyLimit({60000, 3});
  rig.peer.ClearEvents();
  EXPECT_EQ(rig.auth()->verifyPIN(rig.dev(), nullptr, 0, &pin, 1), VESK_RET_DEV_TIMEOUT);
  EXPECT_EQ(Reads(rig.peer).size(), 3u);

  // ...or the time: not before the limit has passed, and the reads are
  // paced, not spun. How many fit depends on the host, so only the pause
  // between them is judged.
  const std::chrono::milliseconds limit{60};
  // The roles are swapped: the read count is practically unlimited, so only the 60 ms can end the
  // wait.
  channel->setBusyLimit({static_cast<uint64_t>(limit.count()), UINT64_MAX});
  rig.peer.ClearEvents();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rig.auth()->verifyPIN(rig.dev(), nullptr, 0, &pin, 1), VESK_RET_DEV_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, limit);
  const auto reads = Reads(rig.peer);
  // Makes sure the disk was polled at all; with no reads the loop below would pass without
  // checking anything.
  ASSERT_GE(reads.size(), 1u);
  for (size_t i = 1; i < reads.size(); ++i) {
    if (reads[i].at - reads[i - 1].at < std::chrono::milliseconds(DISK_BUSY_PAUSE_MS)) {
      ADD_FAILURE() << "read " << i << " of " << reads.size() << " came less than a pause after the one before";
      // One short gap proves the point, so the rest are not reported as well.
      break;
    }
  }
}

TEST(LumoPins, TypedCommandsAndReload) {
  DiskRig rig(kLumo);
  AuthAPI* a = rig.auth();
  const Bytes pin = {'4', '3', '2', '1'};
  // Only the second type, 2, and the new PIN reach the disk; the leading type 7 and its empty PIN
  // leave no trace in the data.
  ASSERT_EQ(a->reloadPIN(rig.dev(), nullptr, 7, nullptr, 0, 2, pin.data(), pin.size()), VESK_RET_OK);
  EXPECT_EQ(rig.peer.framedWrites().back().data, H("02 34 33 32 31"));
  EXPECT_EQ(a->verifyPIN(rig.dev(), nullptr, 2, pin.data(), pin.size()), VESK_RET_OK);
  EXPECT_EQ(rig.peer.framedWrites().back().data, H("02 34 33 32 31"));
  uint8_t state = 0;
  ASSERT_EQ(a->getPINVerifyState(rig.dev(), nullptr, 2, &state), VESK_RET_OK);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(rig.peer.framedWrites().back().data, H("21"));
  // An empty PIN sends the type byte alone.
  rig.peer.pins[5].value = {'9'};
  EXPECT_EQ(a->verifyPIN(rig.dev(), nullptr, 5, nullptr, 0), VESK_RET_DEV_PIN_VERIFY_FAIL);
  EXPECT_EQ(rig.peer.framedWrites().back().data, H("05"));
}

TEST(DiskPins, EmptyPinForms) {
  DiskRig rig(kFPDisk1);
  const uint8_t b = '1';
  // A pointer with length 0 is refused, while null with length 0 below is the accepted way to give
  // an empty PIN and sends a block without data.
  EXPECT_EQ(rig.auth()->verifyPIN(rig.dev(), nullptr, 0, &b, 0), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(rig.peer.events().empty());
  EXPECT_EQ(rig.auth()->verifyPIN(rig.dev(), nullptr, 0, nullptr, 0), VESK_RET_DEV_PIN_VERIFY_FAIL);
  EXPECT_EQ(rig.peer.framedWrites().back().plain, Block(0x53, {}));
}

TEST(DiskPins, ObjectsPerFamily) {
  struct Case {
    int cos;
    // A pointer rather than a reference, so that null can mark a disk type without a PIN object.
    const std::type_info* auth;
  };
  for (const Case& c : {Case{kFPDisk1, &typeid(AuthAPI_FPDiskType1)}, Case{kFPDisk2, &typeid(AuthAPI_FPDiskType2)},
                        Case{kFPDisk3, &typeid(AuthAPI_FPDiskType3)}, Case{kLumo, &typeid(AuthAPI_FPDiskLumo)},
                        Case{kOrlen14, &typeid(AuthAPI_OrlenDisk)}, Case{kSafe2Disk, &typeid(AuthAPI_Safe2Disk)},
                        Case{kSafeDisk50, nullptr}}) {
    DiskRig rig(c.cos);
    if (c.auth == nullptr) {
      EXPECT_EQ(rig.auth(), nullptr);
    } else {
      ASSERT_NE(rig.auth(), nullptr);
      EXPECT_EQ(vesktest::DynamicType(rig.auth()), *c.auth);
    }
  }
}

}  // namespace
