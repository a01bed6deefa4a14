// Device objects of the fingerprint disks on the disk peer.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

#include "COSAPI/disk/DevAPI_FPDisk.h"
#include "DiskRig.h"
#include "support/DynamicType.h"

namespace {

using namespace disktest;
using diskvec::Aes256Ecb;
using diskvec::H;

// The CDB expected when vendor mode is switched on. The direction is carried by the first two
// bytes of the data block, not told here.
const Bytes kModeCdb = Cdb("3B 03 05 00 00 00 00 00 00 00 00 00 00 01 4F");

// Builds the one-sector data block of a mode switch: two marker bytes, then zeros. AA 55 enters
// vendor mode and 55 AA leaves it, so swapping the arguments turns one request into the other.
Bytes ModeBlock(uint8_t a, uint8_t b) {
  Bytes blk(512, 0);
  blk[0] = a;
  blk[1] = b;
  return blk;
}

// Every listed fingerprint-disk family connects: vendor mode on, then off
// again when it closes, and the device object is the family's own.
TEST(FPDiskOpen, EveryTypeEntersAndLeavesVendorMode) {
  struct Case {
    int cos;
    // A reference, because std::type_info cannot be copied. The objects typeid yields live until
    // the program ends, so it stays valid.
    const std::type_info& dev;
  };
  for (const Case& c : {Case{kFPDisk1, typeid(DevAPI_FPDiskType1)}, Case{kFPDisk2, typeid(DevAPI_FPDiskType2)},
                        Case{kFPDisk3, typeid(DevAPI_FPDiskType3)}, Case{kLumo, typeid(DevAPI_FPDiskLumo)}}) {
    SCOPED_TRACE(c.cos);
    OpenDisk d(c.cos);
    ASSERT_EQ(d.result, VESK_RET_OK);
    EXPECT_EQ(vesktest::DynamicType(d.ctx->holder->devAPI()), c.dev);
    EXPECT_TRUE(d.peer.thirdParty);
    // Connecting a fingerprint disk sends the mode block and nothing else. Authentication is a
    // separate call.
    ASSERT_EQ(d.peer.events().size(), 1u);
    const auto& on = d.peer.events()[0];
    EXPECT_EQ(on.cdb, kModeCdb);
    EXPECT_TRUE(on.encrypted);
    EXPECT_EQ(on.plain, ModeBlock(0xAA, 0x55));
    // The test's own decryption of the wire bytes agrees.
    EXPECT_EQ(Aes256Ecb(d.peer.linkKey(), on.wire, false), ModeBlock(0xAA, 0x55));

    EXPECT_EQ(d.Close(), VESK_RET_OK);
    EXPECT_FALSE(d.peer.thirdParty);
    // The leave block has to go out while the transport is still open, so it is the last event
    // before the single disconnect.
    EXPECT_EQ(d.peer.events().back().plain, ModeBlock(0x55, 0xAA));
    EXPECT_EQ(d.peer.disconnects, 1);
  }
}

// Calls initdevice directly on the rig's device object, so the state left behind by a failed
// switch can be looked at. The connect path is covered by the next test.
TEST(FPDiskOpen, FailedModeSwitchFailsTheConnectAndSendsNoLeave) {
  DiskRig rig(kFPDisk1);
  rig.peer.faults.rejectModeSwitch = true;
  EXPECT_EQ(rig.devApi()->initdevice(rig.dev(), nullptr, nullptr, 0), VESK_RET_COMMUNICATE_FAIL);
  // From here the peer would accept a mode block again, so only the device's own flag holds back
  // the leave below.
  rig.peer.faults.rejectModeSwitch = false;
  // uninitdevice closes the transport; the rig must not close it again.
  auto* fp = dynamic_cast<FPDiskDevice*>(rig.devApi());
  ASSERT_NE(fp, nullptr);
  EXPECT_FALSE(fp->thirdPartyMode());
  // Drops what the failed attempt recorded, so that the empty list speaks for leaveThirdParty
  // alone.
  rig.peer.ClearEvents();
  fp->leaveThirdParty(rig.dev(), nullptr);
  EXPECT_TRUE(rig.peer.events().empty());
}

// The same refusal seen through COSAPI_Connect: the disk's error reaches the caller and no context
// is handed out.
TEST(FPDiskOpen, ConnectFailsWhenTheDiskRefusesTheMode) {
  diskpeer::DiskPeer peer(Kind::FPDisk, DevTypeOf(kFPDisk2));
  peer.faults.rejectModeSwitch = true;
  _COSAPI_DevRecord rec{};
  rec.cosType = kFPDisk2;
  // The record finds the peer by its name. snprintf cuts the name to the field and keeps it
  // terminated.
  std::snprintf(rec.name, sizeof rec.name, "%s", peer.name().c_str());
  _COSAPIContext* ctx = nullptr;
  EXPECT_EQ(COSAPI_Connect(&rec, nullptr, &ctx), VESK_RET_COMMUNICATE_FAIL);
  EXPECT_EQ(ctx, nullptr);
  // The caller got no context to close, so the failed connect has to close the transport itself,
  // and just once.
  EXPECT_EQ(peer.disconnects, 1);
}

// The peer checks the token against its challenge and its copy of the key.
TEST(FPDiskAuth, ExternalAuthenticationIsAcceptedByTheDiskForBothKeys) {
  for (int cos : {kFPDisk1, kLumo}) {
    for (uint8_t sel : {0, 1}) {
      // Puts both loop values into one number: the last digit is the selector, the digits before
      // it the disk type.
      SCOPED_TRACE(cos * 10 + sel);
      // A new rig for each pair, so that an earlier success cannot leave authenticated set. The
      // rig does not go through the connect, which is why no mode block shows up in the CDB count.
      DiskRig rig(cos);
      EXPECT_EQ(rig.devApi()->externalAuth(rig.dev(), nullptr, sel), VESK_RET_OK);
      EXPECT_TRUE(rig.peer.authenticated);
      EXPECT_EQ(rig.peer.authSelector, sel);
      const auto cdbs = rig.peer.cdbs();
      // One read for the challenge, then one write for the token. The token depends on the
      // challenge, so the order is fixed.
      ASSERT_EQ(cdbs.size(), 2u);
      EXPECT_EQ(cdbs[0], Cdb("3C 06 01"));
      Bytes tokenCdb = Cdb("3B 07 01");
      tokenCdb[3] = sel;  // the selector in byte 3
      EXPECT_EQ(cdbs[1], tokenCdb);
      EXPECT_TRUE(rig.peer.events()[1].encrypted);
    }
  }
}

// Selector 2 is refused only after the challenge has been read, so one CDB is on record when the
// error comes back. Moving the check to the front would change this traffic.
TEST(FPDiskAuth, SelectorOutsideTheKeysReadsTheChallengeAndSendsNoToken) {
  DiskRig rig(kFPDisk3);
  EXPECT_EQ(rig.devApi()->externalAuth(rig.dev(), nullptr, 2), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(rig.peer.cdbs(), std::vector<Bytes>{Cdb("3C 06 01")});
}

TEST(FPDiskAuth, WrongKeyOrRejectedTokenIsTheDisksVerdict) {
  DiskRig rig(kFPDisk1);
  rig.peer.faults.rejectToken = true;
  // The disk refuses the token write, and the caller sees that as a communication failure, not as
  // a separate authentication error.
  EXPECT_EQ(rig.devApi()->externalAuth(rig.dev(), nullptr, 0), VESK_RET_COMMUNICATE_FAIL);
  EXPECT_FALSE(rig.peer.authenticated);
}

// A token is 64 bytes: 32 bytes R, then the AES-256-ECB encryption of challenge XOR R under the
// key the selector names. The test rebuilds the second half from the first, so it need not know R
// beforehand.
TEST(FPDiskAuth, TokenLayoutAndArguments) {
  DiskRig rig(kFPDisk1);
  auto* body = dynamic_cast<FPDiskDevice*>(rig.devApi());
  ASSERT_NE(body, nullptr);
  const Bytes challenge = diskvec::Pattern(32, 3);
  uint8_t token[64] = {};
  size_t len = 64;
  ASSERT_EQ(body->generateAuthData(1, challenge.data(), 32, token, &len), VESK_RET_OK);
  EXPECT_EQ(len, 64u);
  Bytes x(32);
  for (size_t i = 0; i < 32; ++i) x[i] = challenge[i] ^ token[i];
  // Selector 1 must use key 1. With the other key the halves would not match.
  EXPECT_EQ(Aes256Ecb(B(vesk_disk_constants::fp_disk_auth_key_1), x, true), Bytes(token + 32, token + 64));

  // One byte less than the token needs.
  len = 63;
  EXPECT_EQ(body->generateAuthData(0, challenge.data(), 32, token, &len), VESK_RET_BUFFER_TOO_SMALL);
  // Set again, so that the two refusals below are due to the challenge and not to the buffer size.
  len = 64;
  EXPECT_EQ(body->generateAuthData(0, challenge.data(), 31, token, &len), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(body->generateAuthData(0, nullptr, 32, token, &len), VESK_RET_ARGUMENTBAD);
  // The array holds 64 bytes, so a length of 512 must be refused before anything is copied from
  // it.
  EXPECT_EQ(body->innerExternalAuth(rig.dev(), nullptr, 0, token, 512), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(rig.peer.events().empty());
}

TEST(FPDiskAuth, ChallengeCopiesTheRequestedBytesAndRefusesShortReplies) {
  DiskRig rig(kFPDisk2);
  uint8_t out[40] = {};
  // On input the number of challenge bytes wanted, on return the number copied. Fewer than the
  // full 32 may be asked for.
  size_t len = 8;
  ASSERT_EQ(rig.devApi()->getChallenge(rig.dev(), nullptr, out, &len), VESK_RET_OK);
  EXPECT_EQ(len, 8u);
  // The peer now leaves one byte off its reply. With all 32 bytes wanted, the last one is missing,
  // and the call fails instead of handing out a partial challenge.
  rig.peer.faults.shortChallengeBy = 1;
  len = 32;
  EXPECT_EQ(rig.devApi()->getChallenge(rig.dev(), nullptr, out, &len), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(rig.devApi()->getChallenge(rig.dev(), nullptr, nullptr, &len), VESK_RET_ARGUMENTBAD);
}

// ---- device information ----------------------------------------------------------

TEST(FPDiskInfo, AllBitsFromTheirReads) {
  DiskRig rig(kLumo);
  rig.peer.serial = {'L', 'U', 'M', 'O', '-', '7'};
  // Zeroed at the start, so bytes that a short reply does not reach can be checked as zeros
  // further down.
  _COSAPI_DevInfo info{};
  ASSERT_EQ(rig.devApi()->getDeviceInfo(rig.dev(), nullptr, FPDISK_SUPPORTED_DEVINFO, &info), VESK_RET_OK);
  EXPECT_STREQ(reinterpret_cast<const char*>(info.idBlock), "LUMO-7");
  EXPECT_EQ(Bytes(info.cosVersion, info.cosVersion + 4), H("01020304"));
  // The name is exactly 24 characters and fills its place without a NUL, so it is compared by
  // length and not as a C string.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.name), 24), "VESK FINGER DISK TEST 24");
  EXPECT_STREQ(info.description, "VESK-v1.23");
  EXPECT_EQ(Bytes(info.secondId, info.secondId + 4), H("11223344"));
  EXPECT_EQ(Bytes(info.secondId + 4, info.secondId + 64), Bytes(60, 0));
  // Serial, one version read for both bits, then the two framed commands.
  const auto cdbs = rig.peer.cdbs();
  // One CDB for the serial and one for the version record leave four for the two framed commands.
  // Reading the version once per bit would make it seven.
  ASSERT_EQ(cdbs.size(), 6u);
  EXPECT_EQ(cdbs[0], Cdb("3C 03"));
  EXPECT_EQ(cdbs[1], Cdb("3C 05 01"));
  const auto framed = rig.peer.framedWrites();
  ASSERT_EQ(framed.size(), 2u);
  // The description is asked for with 0x7F and the second id with 0x7E, in that order and both
  // without payload.
  EXPECT_EQ(framed[0].plain, Block(0x7F, {}));
  EXPECT_EQ(framed[1].plain, Block(0x7E, {}));
  EXPECT_TRUE(framed[0].encrypted);
}

TEST(FPDiskInfo, TypeThreeHasNoNameBitAndSendsNothing) {
  DiskRig rig(kFPDisk3);
  _COSAPI_DevInfo info{};
  uint32_t mask = 0;
  ASSERT_EQ(rig.devApi()->getSupportedDevInfo(&mask), VESK_RET_OK);
  // Four bits: 0x10000, 0x8000, 0x10 and 0x8. A request for a bit outside the mask is refused
  // before any command goes out.
  EXPECT_EQ(mask, 0x18018u);
  EXPECT_EQ(rig.devApi()->getDeviceInfo(rig.dev(), nullptr, COSAPI_DEVINFO_NAME, &info), VESK_RET_NOT_SUPPORTED);
  EXPECT_TRUE(rig.peer.events().empty());
  // The same request on type two succeeds, so the refusal above depends on the type and not on the
  // arguments.
  DiskRig other(kFPDisk2);
  EXPECT_EQ(other.devApi()->getDeviceInfo(other.dev(), nullptr, COSAPI_DEVINFO_NAME, &info), VESK_RET_OK);
}

// Each field is tried at the longest reply it takes and at one byte more. Serial and text keep a
// place for the NUL, 31 + 1 and 127 + 1, while the second id is raw bytes and may use all 32.
TEST(FPDiskInfo, ReplyLimits) {
  struct Case {
    const char* what;
    uint32_t mask;
    // What the peer will answer. The mask picks one of the three, and the others are filled with a
    // harmless single byte.
    Bytes serial, description, secondId;
    VeskRet want;
  };
  const Bytes ok = {'x'};
  const Bytes text127(127, 'a'), text128(128, 'a');
  const Case cases[] = {
      {"serial 31", COSAPI_DEVINFO_IDBLOCK, Bytes(31, 's'), ok, ok, VESK_RET_OK},
      {"serial 32", COSAPI_DEVINFO_IDBLOCK, Bytes(32, 's'), ok, ok, VESK_RET_BUFFER_TOO_SMALL},
      {"text 127", COSAPI_DEVINFO_DESCRIPTION, ok, text127, ok, VESK_RET_OK},
      {"text 128", COSAPI_DEVINFO_DESCRIPTION, ok, text128, ok, VESK_RET_RECEIVE_DATA_INVALID},
      {"id 32", COSAPI_DEVINFO_SECONDID, ok, ok, Bytes(32, 7), VESK_RET_OK},
      {"id 33", COSAPI_DEVINFO_SECONDID, ok, ok, Bytes(33, 7), VESK_RET_BUFFER_TOO_SMALL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiskRig rig(kFPDisk1);
    rig.peer.serial = c.serial;
    rig.peer.description = c.description;
    rig.peer.secondId = c.secondId;
    _COSAPI_DevInfo info{};
    // Filled with a non-zero value first. Otherwise the zeros expected after a refused serial
    // could be left over from the initialisation.
    std::memset(info.idBlock, 0xEE, sizeof info.idBlock);
    EXPECT_EQ(rig.devApi()->getDeviceInfo(rig.dev(), nullptr, c.mask, &info), c.want);
    if (c.mask == COSAPI_DEVINFO_IDBLOCK && c.want != VESK_RET_OK) {
      EXPECT_EQ(Bytes(info.idBlock, info.idBlock + 32), Bytes(32, 0));  // cleared, nothing copied
    }
    if (c.mask == COSAPI_DEVINFO_DESCRIPTION && c.want == VESK_RET_OK) {
      // 127 characters and the NUL fill the whole description field, so nothing was cut off.
      EXPECT_EQ(std::strlen(info.description), 127u);
    }
  }
}

TEST(FPDiskInfo, NullRecordSendsNothing) {
  DiskRig rig(kFPDisk1);
  EXPECT_EQ(rig.devApi()->getDeviceInfo(rig.dev(), nullptr, COSAPI_DEVINFO_IDBLOCK, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(rig.peer.events().empty());
}

// ---- ISO area, serial number, format, loader -------------------------------------

TEST(FPDiskIso, OneByteWritesOneSectorAndReadsBack) {
  DiskRig rig(kFPDisk1);
  const uint8_t byte = 0x42;
  // The offset is in bytes and must lie on a sector boundary: 512 * 3 is sector 3. In the CDB the
  // sector starts at byte 3 and the sector count at byte 7, both four bytes with the lowest first.
  ASSERT_EQ(rig.devApi()->writeISO(rig.dev(), nullptr, 512 * 3, &byte, 1), VESK_RET_OK);
  const auto& w = rig.peer.events().back();
  EXPECT_EQ(w.cdb, Cdb("3B 05 00 03 00 00 00 01 00 00 00"));
  EXPECT_FALSE(w.encrypted);
  // The disk takes whole sectors, so the one data byte is followed by 511 zeros. The rest of the
  // sector's former content is overwritten.
  Bytes sector(512, 0);
  sector[0] = 0x42;
  EXPECT_EQ(w.wire, sector);

  const Bytes data = diskvec::Pattern(700);
  // 700 bytes from offset 1024 take sectors 2 and 3.
  ASSERT_EQ(rig.devApi()->writeISO(rig.dev(), nullptr, 1024, data.data(), data.size()), VESK_RET_OK);
  Bytes back(700);
  size_t len = back.size();
  ASSERT_EQ(rig.devApi()->readISO(rig.dev(), nullptr, 1024, back.data(), &len), VESK_RET_OK);
  EXPECT_EQ(back, data);
  // The read asks the disk for two full sectors, 1024 bytes, but hands the caller only the 700
  // requested.
  EXPECT_EQ(len, 700u);
  EXPECT_EQ(rig.peer.events().back().cdb, Cdb("3C 02 00 02 00 00 00 02 00 00 00"));
  EXPECT_EQ(rig.peer.events().back().asked, 1024u);
}

TEST(FPDiskIso, RefusalsSendNothing) {
  DiskRig rig(kFPDisk1);
  Bytes big(DISK_MAX_TRANSFER + 1);
  uint8_t b = 0;
  // Lengths for readISO go in by pointer, so each refused value needs a variable of its own.
  size_t one = 1, zero = 0, huge = big.size();
  struct Case {
    const char* what;
    VeskRet got;
    VeskRet want;
  };
  DevAPI* d = rig.devApi();
  // The calls run while the table is being filled, in the order written, and the loop below only
  // compares. In the last row the offset gives sector 4294967296, which needs 33 bits and would
  // turn into sector 0 in the four-byte CDB field.
  const Case cases[] = {
      {"write unaligned", d->writeISO(rig.dev(), nullptr, 513, &b, 1), VESK_RET_ARGUMENTBAD},
      {"read unaligned", d->readISO(rig.dev(), nullptr, 513, &b, &one), VESK_RET_ARGUMENTBAD},
      {"write empty", d->writeISO(rig.dev(), nullptr, 0, &b, 0), VESK_RET_ARGUMENTBAD},
      {"write null", d->writeISO(rig.dev(), nullptr, 0, nullptr, 1), VESK_RET_ARGUMENTBAD},
      {"read zero", d->readISO(rig.dev(), nullptr, 0, &b, &zero), VESK_RET_ARGUMENTBAD},
      {"read null length", d->readISO(rig.dev(), nullptr, 0, &b, nullptr), VESK_RET_ARGUMENTBAD},
      {"write too large", d->writeISO(rig.dev(), nullptr, 0, big.data(), big.size()), VESK_RET_DATA_LEN_ERROR},
      {"read too large", d->readISO(rig.dev(), nullptr, 0, big.data(), &huge), VESK_RET_DATA_LEN_ERROR},
      {"sector past 32 bits", d->writeISO(rig.dev(), nullptr, (1ull << 32) * 512, &b, 1), VESK_RET_DATA_LEN_ERROR},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Has to come before the largest transfer, which does reach the peer.
  EXPECT_TRUE(rig.peer.events().empty());
  // The largest transfer goes through.
  Bytes max(DISK_MAX_TRANSFER, 1);
  EXPECT_EQ(d->writeISO(rig.dev(), nullptr, 0, max.data(), max.size()), VESK_RET_OK);
}

TEST(FPDiskSerial, LumoWritesTheBlockWithTheGuardWordAndReadsItBack) {
  DiskRig rig(kLumo);
  const Bytes sn = {'V', 'K', '0', '0', '9'};
  ASSERT_EQ(rig.devApi()->writeSN(rig.dev(), nullptr, sn.data(), sn.size()), VESK_RET_OK);
  const auto& w = rig.peer.events().back();
  EXPECT_EQ(w.cdb, Cdb("3B 04"));
  EXPECT_FALSE(w.encrypted);
  // The serial block: a length byte, the characters, zeros, and the guard word in the last four
  // bytes, 508 to 511. It goes out unencrypted.
  Bytes expected(512, 0);
  expected[0] = 5;
  std::copy(sn.begin(), sn.end(), expected.begin() + 1);
  std::copy(std::begin(vesk_disk_constants::guard_word), std::end(vesk_disk_constants::guard_word),
            expected.begin() + 508);
  EXPECT_EQ(w.wire, expected);
  _COSAPI_DevInfo info{};
  // Reading the serial back shows that writer and reader agree on the length byte in front.
  ASSERT_EQ(rig.devApi()->getDeviceInfo(rig.dev(), nullptr, COSAPI_DEVINFO_IDBLOCK, &info), VESK_RET_OK);
  EXPECT_STREQ(reinterpret_cast<const char*>(info.idBlock), "VK009");
}

// writeSN refuses a serial that getDeviceInfo could not read back. 32 characters leave no place
// for the NUL, and 300 does not fit the length byte, where it would become 44. The 31 characters
// further down are the longest accepted.
TEST(FPDiskSerial, UnreadableLengthsAreRefusedAndTypesHaveNoWrite) {
  DiskRig rig(kLumo);
  const Bytes sn(300, 'a');
  EXPECT_EQ(rig.devApi()->writeSN(rig.dev(), nullptr, sn.data(), 300), VESK_RET_DATA_LEN_ERROR);
  EXPECT_EQ(rig.devApi()->writeSN(rig.dev(), nullptr, sn.data(), 32), VESK_RET_DATA_LEN_ERROR);
  EXPECT_EQ(rig.devApi()->writeSN(rig.dev(), nullptr, sn.data(), 0), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(rig.devApi()->writeSN(rig.dev(), nullptr, nullptr, 4), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(rig.peer.events().empty());
  EXPECT_EQ(rig.devApi()->writeSN(rig.dev(), nullptr, sn.data(), 31), VESK_RET_OK);
  DiskRig type1(kFPDisk1);
  EXPECT_EQ(type1.devApi()->writeSN(type1.dev(), nullptr, sn.data(), 4), VESK_RET_NOT_SUPPORTED);
}

TEST(FPDiskCommands, FormatAndLoaderSwitch) {
  DiskRig rig(kFPDisk2);
  const uint8_t junk[3] = {1, 2, 3};
  // The additional arguments have no effect on the wire: the framed block below is command 0x55
  // with an empty payload, whatever was passed.
  EXPECT_EQ(rig.devApi()->formatDevice(rig.dev(), nullptr, 9, junk, 3), VESK_RET_OK);
  EXPECT_EQ(rig.peer.formats, 1);
  EXPECT_EQ(rig.peer.framedWrites().back().plain, Block(0x55, {}));
  // The peer reports busy three times before it answers. The format still succeeds, so the device
  // must keep asking and not take the first busy reply as a failure.
  rig.peer.faults.busyBeforeReply = 3;
  EXPECT_EQ(rig.devApi()->formatDevice(rig.dev(), nullptr, 0, nullptr, 0), VESK_RET_OK);

  // clearCOS sends one block with the switch text, padded with zeros to 512 bytes and encrypted
  // under the link key. Afterwards the peer is in its loader.
  ASSERT_EQ(rig.devApi()->clearCOS(rig.dev(), nullptr), VESK_RET_OK);
  EXPECT_TRUE(rig.peer.inLoader);
  const auto& w = rig.peer.events().back();
  EXPECT_EQ(w.cdb, Cdb("3B 01"));
  Bytes expected(512, 0);
  std::copy(std::begin(vesk_disk_constants::loader_switch_text), std::end(vesk_disk_constants::loader_switch_text),
            expected.begin());
  EXPECT_EQ(Aes256Ecb(rig.peer.linkKey(), w.wire, false), expected);
}

TEST(FPDiskCommands, DefaultsStayNotSupported) {
  DiskRig rig(kFPDisk1);
  DevAPI* d = rig.devApi();
  EXPECT_EQ(d->toLoader(rig.dev(), nullptr, 0, 0, 1), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(d->setCommCryptKey(rig.dev(), nullptr, nullptr, 0), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(d->sendCommandEx(rig.dev(), nullptr, COSAPI_CMDSET_APDU, nullptr, 0, nullptr, nullptr),
            VESK_RET_NOT_SUPPORTED);
  // Checked before the two calls at the end, so it covers the unsupported commands only.
  EXPECT_TRUE(rig.peer.events().empty());
  // loaderChannel and handshake are reached through the concrete class, hence the cast. Both give
  // a usable result although toLoader is not supported.
  auto* fp = dynamic_cast<FPDiskDevice*>(d);
  ASSERT_NE(fp, nullptr);
  EXPECT_NE(fp->loaderChannel(), nullptr);
  EXPECT_EQ(fp->handshake(), VESK_RET_OK);
}

}  // namespace
