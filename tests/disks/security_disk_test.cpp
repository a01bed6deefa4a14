// Device objects of the SafeDisk, Safe2Disk and Orlen security disks.
#include <gtest/gtest.h>

#include <cstring>

#include "COSAPI/disk/DevAPI_SecurityDisk.h"
#include "DiskRig.h"
#include "support/DynamicType.h"

namespace {

using namespace disktest;
using diskvec::Aes256Ecb;
using diskvec::H;

// Opening these disks reads the challenge and writes a token made with key 1. No vendor mode is
// entered, so two CDBs are the whole exchange.
TEST(SafeDiskOpen, OpeningIsTheExternalAuthenticationWithKeyOne) {
  for (int cos : {kSafeDisk19, kSafeDisk50, kSafe2Disk}) {
    SCOPED_TRACE(cos);
    OpenDisk d(cos);
    ASSERT_EQ(d.result, VESK_RET_OK);
    EXPECT_EQ(vesktest::DynamicType(d.ctx->holder->devAPI()), typeid(DevAPI_SafeDisk));
    EXPECT_TRUE(d.peer.authenticated);
    EXPECT_EQ(d.peer.authSelector, 1);
    const auto cdbs = d.peer.cdbs();
    ASSERT_EQ(cdbs.size(), 2u);
    EXPECT_EQ(cdbs[0], Cdb("3C 06 01"));
    EXPECT_EQ(cdbs[1], Cdb("3B 07 01 01"));
    // The token block decrypts under the link key to R, cipher, zeros.
    const Bytes plain = Aes256Ecb(d.peer.linkKey(), d.peer.events()[1].wire, false);
    // 32 bytes R and 32 bytes cipher make 64. The remaining 448 bytes of the 512-byte block must
    // be zero.
    EXPECT_EQ(Bytes(plain.begin() + 64, plain.end()), Bytes(448, 0));
    EXPECT_EQ(d.Close(), VESK_RET_OK);
    // The count is still that of the opening: there is no mode to leave, unlike on the fingerprint
    // disks.
    EXPECT_EQ(d.peer.cdbs().size(), 2u);  // closing sends nothing
    EXPECT_EQ(d.peer.disconnects, 1);
  }
}

// On these disks the token is part of the connect, so a refused one leaves the caller without a
// context. The test asks for failure only and does not fix the error code.
TEST(SafeDiskOpen, RejectedTokenFailsTheConnect) {
  diskpeer::DiskPeer peer(Kind::SafeDisk, DevTypeOf(kSafe2Disk));
  peer.faults.rejectToken = true;
  _COSAPI_DevRecord rec{};
  rec.cosType = kSafe2Disk;
  std::snprintf(rec.name, sizeof rec.name, "%s", peer.name().c_str());
  _COSAPIContext* ctx = nullptr;
  EXPECT_NE(COSAPI_Connect(&rec, nullptr, &ctx), VESK_RET_OK);
  EXPECT_EQ(ctx, nullptr);
}

TEST(SafeDiskOps, InfoIsoSerialAndLoader) {
  DiskRig rig(kSafeDisk19);
  DevAPI* d = rig.devApi();
  uint32_t mask = 0;
  ASSERT_EQ(d->getSupportedDevInfo(&mask), VESK_RET_OK);
  // The id block is the one bit on offer, so the request for the COS version below is refused.
  EXPECT_EQ(mask, 0x8u);
  EXPECT_EQ(d->formatDevice(rig.dev(), nullptr, 1, nullptr, 0), VESK_RET_NOT_SUPPORTED);

  const Bytes sn = {'S', 'A', 'F', 'E'};
  // The serial goes out through writeSN and comes back through getDeviceInfo, so both sides must
  // use the same block layout.
  ASSERT_EQ(d->writeSN(rig.dev(), nullptr, sn.data(), sn.size()), VESK_RET_OK);
  _COSAPI_DevInfo info{};
  ASSERT_EQ(d->getDeviceInfo(rig.dev(), nullptr, COSAPI_DEVINFO_IDBLOCK, &info), VESK_RET_OK);
  EXPECT_STREQ(reinterpret_cast<const char*>(info.idBlock), "SAFE");
  EXPECT_EQ(d->getDeviceInfo(rig.dev(), nullptr, COSAPI_DEVINFO_COSVERSION, &info), VESK_RET_NOT_SUPPORTED);

  // 1500 bytes do not end on a sector boundary. The read asks for three sectors, 1536 bytes, and
  // returns the 1500 wanted.
  const Bytes data = diskvec::Pattern(1500);
  ASSERT_EQ(d->writeISO(rig.dev(), nullptr, 0, data.data(), data.size()), VESK_RET_OK);
  Bytes back(1500);
  size_t len = back.size();
  ASSERT_EQ(d->readISO(rig.dev(), nullptr, 0, back.data(), &len), VESK_RET_OK);
  EXPECT_EQ(back, data);
  EXPECT_EQ(rig.peer.events().back().asked, 1536u);

  ASSERT_EQ(d->clearCOS(rig.dev(), nullptr), VESK_RET_OK);
  EXPECT_TRUE(rig.peer.inLoader);
  // Opening uses key 1, but a caller may authenticate with key 0 as well.
  EXPECT_EQ(d->externalAuth(rig.dev(), nullptr, 0), VESK_RET_OK);
  EXPECT_EQ(rig.peer.authSelector, 0);
}

// With a null output buffer the call reports the answer's length, and with a buffer it copies the
// answer. The APDU travels as the payload of framed command 0x00, unencrypted.
TEST(SafeDiskApdu, PassThroughInClearWithTheTwoCallRule) {
  DiskRig rig(kSafe2Disk);
  DevAPI* d = rig.devApi();
  const Bytes apdu = H("00 84 00 00 08");
  rig.peer.apduAnswer = H("01 02 03 04 05 06 07 08 90 00");
  size_t len = 0;
  ASSERT_EQ(d->sendCommandEx(rig.dev(), nullptr, COSAPI_CMDSET_APDU, apdu.data(), apdu.size(), nullptr, &len),
            VESK_RET_OK);
  EXPECT_EQ(len, 10u);
  const auto framed = rig.peer.framedWrites();
  // The length query has itself sent the APDU, so the disk acts on it even when the caller only
  // wants the size.
  ASSERT_EQ(framed.size(), 1u);
  EXPECT_FALSE(framed[0].encrypted);
  EXPECT_EQ(framed[0].wire, Block(0x00, apdu));

  // One byte less than the ten of the answer. On this error len stays at 9 and does not tell the
  // size needed, which only the call with the null buffer does.
  Bytes out(9);
  len = out.size();
  EXPECT_EQ(d->sendCommandEx(rig.dev(), nullptr, COSAPI_CMDSET_APDU, apdu.data(), apdu.size(), out.data(), &len),
            VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 9u);
  // More room than needed: len goes in as 16 and comes back as the answer's real length.
  out.resize(16);
  len = out.size();
  ASSERT_EQ(d->sendCommandEx(rig.dev(), nullptr, COSAPI_CMDSET_APDU, apdu.data(), apdu.size(), out.data(), &len),
            VESK_RET_OK);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(len)), rig.peer.apduAnswer);

  // Cleared so that the closing check covers the refusals from here on: other command sets, an
  // empty APDU, a missing length pointer and an APDU that is too long must not reach the disk.
  rig.peer.ClearEvents();
  for (auto kind : {COSAPI_CMDSET_MODULE_FRAME, COSAPI_CMDSET_STREAM}) {
    EXPECT_EQ(d->sendCommandEx(rig.dev(), nullptr, kind, apdu.data(), apdu.size(), out.data(), &len),
              VESK_RET_NOT_SUPPORTED);
  }
  EXPECT_EQ(d->sendCommandEx(rig.dev(), nullptr, COSAPI_CMDSET_APDU, nullptr, 0, out.data(), &len),
            VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(d->sendCommandEx(rig.dev(), nullptr, COSAPI_CMDSET_APDU, apdu.data(), apdu.size(), out.data(), nullptr),
            VESK_RET_BASEAPI_INVALID);
  const Bytes tooLong(497, 0);
  EXPECT_EQ(d->sendCommandEx(rig.dev(), nullptr, COSAPI_CMDSET_APDU, tooLong.data(), tooLong.size(), out.data(), &len),
            VESK_RET_DATA_LEN_ERROR);
  EXPECT_TRUE(rig.peer.events().empty());
}

// ---- Orlen ------------------------------------------------------------------------

TEST(OrlenOpen, IdentificationThenVendorModeOnEveryType) {
  for (int cos : {kOrlen13, kOrlen14, kOrlen15}) {
    SCOPED_TRACE(cos);
    OpenDisk d(cos);
    ASSERT_EQ(d.result, VESK_RET_OK);
    EXPECT_EQ(vesktest::DynamicType(d.ctx->holder->devAPI()), typeid(DevAPI_OrlenDisk));
    EXPECT_TRUE(d.peer.authenticated);
    EXPECT_TRUE(d.peer.thirdParty);
    const auto cdbs = d.peer.cdbs();
    // The random bytes are read first, because the identification block is encrypted with a key
    // made from them. The mode block comes last.
    ASSERT_EQ(cdbs.size(), 3u);
    EXPECT_EQ(cdbs[0], Cdb("3C 06 01 00 00 00 00 00 01 00 00 00 00 00 4F"));
    EXPECT_EQ(cdbs[1], Cdb("3B 07 01 00 00 00 00 00 01 00 00 00 00 00 4F"));
    EXPECT_EQ(cdbs[2], Cdb("3B 03 05 00 00 00 00 00 00 00 00 00 00 01 4F"));
    // Our own check: the block is the identification block under the
    // reversed random bytes.
    const Bytes key(d.peer.orlenRandom.rbegin(), d.peer.orlenRandom.rend());
    Bytes id = B(vesk_disk_constants::orlen_id_block);
    // The constant is shorter than a sector, and the decrypted wire block is compared whole, so it
    // is padded with zeros to 512 bytes.
    id.resize(512, 0);
    EXPECT_EQ(Aes256Ecb(key, d.peer.events()[1].wire, false), id);
    EXPECT_EQ(d.Close(), VESK_RET_OK);
    // Closing takes the disk out of vendor mode again, as on the fingerprint disks.
    EXPECT_FALSE(d.peer.thirdParty);
  }
}

// The steps stop at the first failure: random read and identification make two CDBs, and the mode
// block would be the third. The caller gets the authentication error, where a refused token on a
// fingerprint disk gives a communication failure.
TEST(OrlenOpen, FailedIdentificationIsAuthFailAndSendsNoModeBlock) {
  DiskRig rig(kOrlen13);
  rig.peer.faults.rejectIdentification = true;
  EXPECT_EQ(rig.devApi()->initdevice(rig.dev(), nullptr, nullptr, 0), VESK_RET_DEV_AUTH_FAIL);
  EXPECT_EQ(rig.peer.cdbs().size(), 2u);
  EXPECT_FALSE(rig.peer.thirdParty);
}

TEST(OrlenOps, RandomDevAuthAndDiskInfo) {
  DiskRig rig(kOrlen14);
  auto* orlen = dynamic_cast<DevAPI_OrlenDisk*>(rig.devApi());
  ASSERT_NE(orlen, nullptr);
  size_t len = 0;
  // With a null buffer only the length, 32, is reported, but the disk is read nonetheless.
  ASSERT_EQ(orlen->genRandom(rig.dev(), nullptr, nullptr, &len), VESK_RET_OK);
  EXPECT_EQ(len, 32u);
  EXPECT_EQ(rig.peer.cdbs().size(), 1u);  // read all the same
  uint8_t out[32];
  len = 31;
  EXPECT_EQ(orlen->genRandom(rig.dev(), nullptr, out, &len), VESK_RET_BUFFER_TOO_SMALL);
  len = 32;
  ASSERT_EQ(orlen->genRandom(rig.dev(), nullptr, out, &len), VESK_RET_OK);
  EXPECT_EQ(Bytes(out, out + 32), rig.peer.orlenRandom);

  rig.peer.ClearEvents();
  // One byte more than a key may have. The null pointer is then tried with the right length, so
  // each refusal has a single cause.
  const Bytes key(33, 1);
  EXPECT_EQ(orlen->devAuth(rig.dev(), nullptr, key.data(), 33), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(orlen->devAuth(rig.dev(), nullptr, nullptr, 32), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(rig.peer.events().empty());

  // The information block starts with two 16-bit words, low byte first, so 34 12 reads as 0x1234.
  // The texts follow at bytes 4, 12 and 28 with 8, 16 and 20 characters.
  Bytes info512(512, 0);
  info512[0] = 0x34;
  info512[1] = 0x12;
  info512[2] = 0x02;
  const std::string t1 = "ABCDEFGH", t2 = "0123456789ABCDEF", t3 = "twenty-characters-xx";
  std::copy(t1.begin(), t1.end(), info512.begin() + 4);
  std::copy(t2.begin(), t2.end(), info512.begin() + 12);
  std::copy(t3.begin(), t3.end(), info512.begin() + 28);
  rig.peer.diskInfo = info512;
  _Orlen_DiskInfo di{};
  ASSERT_EQ(orlen->getDiskInfo(rig.dev(), nullptr, &di), VESK_RET_OK);
  EXPECT_EQ(di.diskWord1, 0x1234);
  EXPECT_EQ(di.diskWord2, 2);
  // The texts fill their places with no NUL between them, so the reader must end each one itself.
  // Otherwise the first would run on into the second.
  EXPECT_STREQ(di.diskText1, "ABCDEFGH");
  EXPECT_STREQ(di.diskText2, "0123456789ABCDEF");
  EXPECT_STREQ(di.diskText3, "twenty-characters-xx");
}

// These disks have no version record. The version is taken from the description text after "-v",
// and the serial comes from the second id command, 0x7E.
TEST(OrlenInfo, VersionFromTheTextAndSerialAfterIt) {
  struct Case {
    std::string text;
    VeskRet want;
    Bytes version;
  };
  // "2.07" becomes 2, 0, 0, 7, with the second byte fixed at zero. The last row gives its length
  // of 8 explicitly, so the characters after the NUL reach the peer; the text ends at the NUL, and
  // the version behind it must not be found.
  const Case cases[] = {
      {"FW-v2.07", VESK_RET_OK, {2, 0, 0, 7}},
      {"Orlen-v1.23 build", VESK_RET_OK, {1, 0, 2, 3}},
      {"no version", VESK_RET_RECEIVE_DATA_INVALID, {}},
      {"cut-v1.2", VESK_RET_RECEIVE_DATA_INVALID, {}},  // ends before the fifth place
      {std::string("x\0-v1.23", 8), VESK_RET_RECEIVE_DATA_INVALID, {}},  // after the NUL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DiskRig rig(kOrlen15);
    rig.peer.description.assign(c.text.begin(), c.text.end());
    rig.peer.secondId = Bytes(32, 'Q');
    _COSAPI_DevInfo info{};
    EXPECT_EQ(rig.devApi()->getDeviceInfo(rig.dev(), nullptr, ORLENDISK_SUPPORTED_DEVINFO, &info), c.want);
    const auto framed = rig.peer.framedWrites();
    if (c.want == VESK_RET_OK) {
      EXPECT_EQ(Bytes(info.cosVersion, info.cosVersion + 4), c.version);
      ASSERT_EQ(framed.size(), 2u);
      EXPECT_EQ(framed[0].command, 0x7F);
      EXPECT_EQ(framed[1].command, 0x7E);
      // The id fills all 32 bytes with no terminator, so it must be read as raw bytes. One byte
      // more, as tried below, is refused.
      EXPECT_EQ(Bytes(info.idBlock, info.idBlock + 32), Bytes(32, 'Q'));
    } else {
      EXPECT_EQ(framed.size(), 1u);  // no serial step after a failed version
    }
  }
  DiskRig rig(kOrlen13);
  rig.peer.secondId = Bytes(33, 1);
  _COSAPI_DevInfo info{};
  EXPECT_EQ(rig.devApi()->getDeviceInfo(rig.dev(), nullptr, COSAPI_DEVINFO_IDBLOCK, &info), VESK_RET_BUFFER_TOO_SMALL);
  // The description has no bit of its own here, although its text is read to get the version.
  EXPECT_EQ(rig.devApi()->getDeviceInfo(rig.dev(), nullptr, COSAPI_DEVINFO_DESCRIPTION, &info),
            VESK_RET_NOT_SUPPORTED);
}

TEST(OrlenOps, FormatAndDefaults) {
  DiskRig rig(kOrlen13);
  EXPECT_EQ(rig.devApi()->formatDevice(rig.dev(), nullptr, 0, nullptr, 0), VESK_RET_OK);
  EXPECT_EQ(rig.peer.formats, 1);
  EXPECT_TRUE(rig.peer.framedWrites().back().encrypted);
  // A valid buffer and length, so the refusals below come from the missing support and not from
  // bad arguments.
  uint8_t b = 0;
  size_t len = 1;
  EXPECT_EQ(rig.devApi()->getChallenge(rig.dev(), nullptr, &b, &len), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(rig.devApi()->writeISO(rig.dev(), nullptr, 0, &b, 1), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(rig.devApi()->clearCOS(rig.dev(), nullptr), VESK_RET_NOT_SUPPORTED);
}

}  // namespace
