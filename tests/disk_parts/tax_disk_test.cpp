// The tax disk's APDUs in code-0 command blocks: bytes on the wire, the
// outputs and their capacities, the refusals that send nothing, status
// words and the bounded busy wait.
#include <gtest/gtest.h>

#include <cstring>

#include "PartRig.h"

namespace {

using namespace parttest;
using partvec::TaxLc;

// What the status word 6982 converts to.
constexpr VeskRet kSw6982 = VESK_RET_DEV_NEED_PIN;  // 0x8000002A

// Drives the tax disk's command object against a simulated disk and checks both ends of each
// exchange. A test calls an operation through the rig, then compares the APDU the peer recorded
// with expected bytes and looks at the return code and the caller's buffers. Buffers and scalars
// are often preset to a marker such as 0xEE, 9 or 77, so that an unwanted write shows up. Refusals
// are judged by the peer's event log, which must stay empty or keep its earlier size. The two
// tests at the end do without the fixture: one builds the object with no channel, the other goes
// through a full connect.
class Tax : public ::testing::Test {
 protected:
  PartRig rig{kTaxDisk};
  TaxAPI* tax() { return rig.tax(); }
  DeviceIo_Handle* dev() { return rig.dev(); }
  // The APDUs the disk received.
  const std::vector<Bytes>& apdus() const { return rig.peer.taxApdus; }
  // The one command block sent, as the disk read it.
  void ExpectOneBlock(const Bytes& apdu) {
    // Works only while a single framed write is on record, so a test calls it after its first
    // command and checks later ones through `apdus()`. A failed ASSERT here leaves this helper,
    // not the calling test.
    const auto w = rig.peer.framedWrites();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_TRUE(w[0].encrypted);
    EXPECT_EQ(w[0].command, 0x00);
    EXPECT_EQ(w[0].plain, diskvec::CommandBlock(0x00, apdu, Guard()));
  }
  // Events hold reads as well as writes, so an empty log also rules out a stray poll.
  bool nothingSent() const { return rig.peer.events().empty(); }
};

TEST_F(Tax, InitKeySendsTheSixtyFourBytes) {
  Bytes key = diskvec::Pattern(64, 0x70);
  ASSERT_EQ(tax()->initKey(dev(), nullptr, key.data(), key.size()), VESK_RET_OK);
  ExpectOneBlock(TaxLc(0xA0, key));
  // Spells the header out by hand as a check on `TaxLc`: Lc 0x40 is the 64 key bytes that follow.
  EXPECT_EQ(diskvec::Cat({diskvec::H("80 A0 00 00 40"), key}), apdus().at(0));
  EXPECT_EQ(rig.peer.taxKey, key);
}

TEST_F(Tax, InitKeyRefusesOtherLengths) {
  // One byte over the valid size, so the 65-byte call still points at real memory and only the
  // length can be the reason for its refusal.
  Bytes key(65, 1);
  EXPECT_EQ(tax()->initKey(dev(), nullptr, key.data(), 63), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(tax()->initKey(dev(), nullptr, key.data(), 65), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(tax()->initKey(dev(), nullptr, nullptr, 64), VESK_RET_ARGUMENTBAD);
  // This import is refused even with a valid pointer and 64 bytes, so the answer does not depend
  // on the arguments.
  EXPECT_EQ(tax()->importManagePubKey(dev(), nullptr, key.data(), 64), VESK_RET_NOT_SUPPORTED);
  EXPECT_TRUE(nothingSent());
}

TEST_F(Tax, ChallengeOfEightAndOfTheWholeLe) {
  // Four bytes longer than the largest challenge, which leaves marker bytes behind both the 8-byte
  // and the 256-byte reply.
  Bytes out(260, 0xEE);
  ASSERT_EQ(tax()->getChallenge(dev(), nullptr, out.data(), 8), VESK_RET_OK);
  ExpectOneBlock(diskvec::H("80 84 00 00 08"));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), diskvec::Pattern(8, 0x31));
  EXPECT_EQ(out[8], 0xEE);

  ASSERT_EQ(tax()->getChallenge(dev(), nullptr, out.data(), 256), VESK_RET_OK);
  // Le is a single byte, so 256 (0x100) goes out as 00.
  EXPECT_EQ(apdus().back(), diskvec::H("80 84 00 00 00"));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 256), diskvec::Pattern(256, 0x31));
  EXPECT_EQ(out[256], 0xEE);
}

TEST_F(Tax, ChallengeLengthsLeCannotCarryAreRefused) {
  Bytes out(300, 0);
  // 257 is 0x101 and would shrink to Le 01, asking for one byte instead of 257.
  EXPECT_EQ(tax()->getChallenge(dev(), nullptr, out.data(), 257), VESK_RET_DATA_LEN_ERROR);
  // Zero has to be refused rather than sent, because Le 00 already stands for 256.
  EXPECT_EQ(tax()->getChallenge(dev(), nullptr, out.data(), 0), VESK_RET_DATA_LEN_ERROR);
  EXPECT_EQ(tax()->getChallenge(dev(), nullptr, nullptr, 8), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(nothingSent());
}

TEST_F(Tax, AShortChallengeIsRefusedAndTheOutputKept) {
  rig.peer.faults.shortTaxBy = 1;
  Bytes out(8, 0xEE);
  EXPECT_EQ(tax()->getChallenge(dev(), nullptr, out.data(), 8), VESK_RET_RECEIVE_DATA_INVALID);
  // The reply length must be checked before the copy; otherwise the bytes that did arrive would
  // have replaced part of the marker.
  EXPECT_EQ(out, Bytes(8, 0xEE));
}

TEST_F(Tax, ExportKeysBySetAndCapacity) {
  Bytes out(100, 0xEE);
  size_t len = out.size();
  ASSERT_EQ(tax()->exportKeys(dev(), nullptr, 2, out.data(), &len), VESK_RET_OK);
  // The set number travels in P1, the third byte: 02 here, 03 in the last call of this test.
  ExpectOneBlock(diskvec::H("80 A4 02 00 00"));
  // `len` goes in as the capacity, 100, and comes back as the reply's size, 48.
  EXPECT_EQ(len, 48u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 48), diskvec::Pattern(48, 0x42));
  EXPECT_EQ(Bytes(out.begin() + 48, out.end()), Bytes(52, 0xEE));  // never past the reply

  // The length is the capacity: one short of the reply is refused with the
  // needed length and nothing is written.
  Bytes small(47, 0xEE);
  len = small.size();
  EXPECT_EQ(tax()->exportKeys(dev(), nullptr, 1, small.data(), &len), VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 48u);
  EXPECT_EQ(small, Bytes(47, 0xEE));
  // A capacity equal to the reply is enough: 47 is refused above, 48 passes here.
  len = 48;
  ASSERT_EQ(tax()->exportKeys(dev(), nullptr, 3, out.data(), &len), VESK_RET_OK);
  EXPECT_EQ(apdus().back(), diskvec::H("80 A4 03 00 00"));
}

TEST_F(Tax, ExportKeysRefusals) {
  Bytes out(64, 0);
  size_t len = out.size();
  // 4 is the first set number past the range, as set 3 is sent in the test above.
  EXPECT_EQ(tax()->exportKeys(dev(), nullptr, 4, out.data(), &len), VESK_RET_ARGUMENTBAD);
  // From here each call has a single null pointer and is otherwise valid, so each refusal has one
  // possible cause.
  EXPECT_EQ(tax()->exportKeys(dev(), nullptr, 0, nullptr, &len), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(tax()->exportKeys(dev(), nullptr, 0, out.data(), nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(tax()->readProtectPubKey(dev(), nullptr, nullptr, &len), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(tax()->readProtectPubKey(dev(), nullptr, out.data(), nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_TRUE(nothingSent());
}

TEST_F(Tax, ReadProtectPubKey) {
  Bytes out(65, 0);
  // Exactly the size of the reply, so this also covers the boundary where the capacity just fits.
  size_t len = 65;
  ASSERT_EQ(tax()->readProtectPubKey(dev(), nullptr, out.data(), &len), VESK_RET_OK);
  ExpectOneBlock(diskvec::H("80 A2 00 00 00"));
  EXPECT_EQ(len, 65u);
  EXPECT_EQ(out, diskvec::Pattern(65, 0x04));
}

// One row per command. The three methods share a signature, which lets a single test body call
// them through a member pointer; `name` becomes part of the test name, so it must be unique and
// hold only letters, digits or underscores.
struct DataCase {
  const char* name;
  uint8_t ins;
  VeskRet (TaxAPI::*op)(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t*, size_t, uint8_t*, size_t*);
};

class TaxData : public ::testing::TestWithParam<DataCase> {};
INSTANTIATE_TEST_SUITE_P(Commands, TaxData,
                         ::testing::Values(DataCase{"InternalAuth", 0xA6, &TaxAPI::internalAuth},
                                           DataCase{"OpenOnline", 0xA8, &TaxAPI::openDiskOnline},
                                           DataCase{"OpenOffline", 0xAC, &TaxAPI::openDiskOffline}),
                         [](const ::testing::TestParamInfo<DataCase>& i) { return i.param.name; });

TEST_P(TaxData, DataInAllReplyOut) {
  PartRig rig(kTaxDisk);
  const DataCase& c = GetParam();
  const Bytes in = diskvec::Pattern(16, 0x21);
  Bytes out(40, 0xEE);
  size_t len = out.size();
  ASSERT_EQ((rig.tax()->*c.op)(rig.dev(), nullptr, in.data(), in.size(), out.data(), &len), VESK_RET_OK);
  EXPECT_EQ(rig.peer.taxApdus.at(0), TaxLc(c.ins, in));
  // The peer answers with the INS byte followed by the complement of each input byte, so 16 bytes
  // in give 17 out. An input byte 0x21, for example, comes back as 0xDE.
  Bytes expected{c.ins};
  for (uint8_t b : in) expected.push_back(static_cast<uint8_t>(~b));
  ASSERT_EQ(len, expected.size());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 17), expected);
  EXPECT_EQ(out[17], 0xEE);

  // Too small: the needed length, nothing written.
  len = 16;
  // The successful call above filled the first 17 bytes, so the marker has to be restored before
  // "nothing written" can be checked.
  out.assign(40, 0xEE);
  EXPECT_EQ((rig.tax()->*c.op)(rig.dev(), nullptr, in.data(), in.size(), out.data(), &len),
            VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(len, 17u);
  EXPECT_EQ(out, Bytes(40, 0xEE));

  // Empty input goes as Lc 00.
  len = out.size();
  // A null input is accepted only because its length is 0; the same null with length 3 is refused
  // below.
  ASSERT_EQ((rig.tax()->*c.op)(rig.dev(), nullptr, nullptr, 0, out.data(), &len), VESK_RET_OK);
  EXPECT_EQ(rig.peer.taxApdus.back(), (Bytes{0x80, c.ins, 0x00, 0x00, 0x00}));
  // With no input to complement, the reply is the INS byte alone.
  EXPECT_EQ(len, 1u);
  // Earlier calls did talk to the disk, so the refusals are measured against this count instead of
  // an empty log.
  const size_t sent = rig.peer.events().size();

  // Refused before sending: a null input with a length, null outputs, and
  // input that Lc cannot carry.
  const Bytes big(256, 1);
  EXPECT_EQ((rig.tax()->*c.op)(rig.dev(), nullptr, nullptr, 3, out.data(), &len), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ((rig.tax()->*c.op)(rig.dev(), nullptr, in.data(), in.size(), nullptr, &len), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ((rig.tax()->*c.op)(rig.dev(), nullptr, in.data(), in.size(), out.data(), nullptr), VESK_RET_ARGUMENTBAD);
  // 256 is one more than a one-byte Lc can hold. Cut to a byte it would be 00, the same as empty
  // input.
  EXPECT_EQ((rig.tax()->*c.op)(rig.dev(), nullptr, big.data(), big.size(), out.data(), &len),
            VESK_RET_DATA_LEN_ERROR);
  EXPECT_EQ(rig.peer.events().size(), sent);
}

TEST_F(Tax, ExternalAuthSendsOnlyTheSecondBuffer) {
  const Bytes first = {1, 2, 3}, auth = diskvec::Pattern(16, 0x55);
  ASSERT_EQ(tax()->externalAuth(dev(), nullptr, 3, first.data(), first.size(), auth.data(), auth.size()),
            VESK_RET_OK);
  // The first buffer's 1, 2, 3 appear nowhere in the APDU. The mode shows only in the INS: 3 gives
  // AF, 0 gives AE below.
  ExpectOneBlock(TaxLc(0xAF, auth));
  // As the first buffer is not sent, null with length 0 is accepted for it.
  ASSERT_EQ(tax()->externalAuth(dev(), nullptr, 0, nullptr, 0, auth.data(), auth.size()), VESK_RET_OK);
  EXPECT_EQ(apdus().back(), TaxLc(0xAE, auth));
  EXPECT_EQ(rig.peer.taxExternalAuths, 2);
  const size_t sent = rig.peer.events().size();
  // Neighbours of the accepted 0 and 3 plus the largest byte value, so a plain range check such as
  // "up to 3" would fail this loop.
  for (uint8_t mode : {1, 2, 4, 0xFF}) {
    EXPECT_EQ(tax()->externalAuth(dev(), nullptr, mode, first.data(), first.size(), auth.data(), auth.size()),
              VESK_RET_ARGUMENTBAD);
  }
  EXPECT_EQ(tax()->externalAuth(dev(), nullptr, 0, first.data(), first.size(), nullptr, 4), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(rig.peer.events().size(), sent);
}

TEST_F(Tax, AuthStateByteAndTheLateRefusal) {
  // Three different bytes, so the result shows which position of the reply was picked.
  rig.peer.taxAuthState = {0x10, 0x11, 0x12};
  uint32_t state = 0;
  ASSERT_EQ(tax()->getAuthState(dev(), nullptr, 1, &state), VESK_RET_OK);
  // The index is not on the wire: the command stays the same and `which` only selects a byte of
  // the reply, here the second, 0x11.
  ExpectOneBlock(diskvec::H("80 B0 00 00 00"));
  EXPECT_EQ(state, 0x11u);
  ASSERT_EQ(tax()->getAuthState(dev(), nullptr, 2, &state), VESK_RET_OK);
  EXPECT_EQ(state, 0x12u);

  // which above 2 is refused after the command went out.
  state = 77;
  EXPECT_EQ(tax()->getAuthState(dev(), nullptr, 5, &state), VESK_RET_ARGUMENTBAD);
  // Two good calls plus the refused one make three, which proves that this refusal comes after the
  // exchange.
  EXPECT_EQ(apdus().size(), 3u);
  EXPECT_EQ(apdus().back(), diskvec::H("80 B0 00 00 00"));
  EXPECT_EQ(state, 77u);

  // A reply shorter than the byte asked for.
  rig.peer.taxAuthState = {0x10};
  // One byte came back, so index 0 would exist but index 1 lies past the end.
  EXPECT_EQ(tax()->getAuthState(dev(), nullptr, 1, &state), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(state, 77u);
  EXPECT_EQ(tax()->getAuthState(dev(), nullptr, 0, nullptr), VESK_RET_ARGUMENTBAD);
  // The short reply was the fourth command. The null output added none, so unlike a bad index it
  // is caught before sending.
  EXPECT_EQ(apdus().size(), 4u);
}

TEST_F(Tax, ClearAuthStateAndWorkMode) {
  // Nonzero flags, so that the zeros checked below can only come from the clear command.
  rig.peer.taxAuthState = {1, 1, 1};
  ASSERT_EQ(tax()->clearAuthState(dev(), nullptr), VESK_RET_OK);
  ExpectOneBlock(diskvec::H("80 B6 00 00 00"));
  EXPECT_EQ(rig.peer.taxAuthState, (Bytes{0, 0, 0}));

  ASSERT_EQ(tax()->setWorkMode(dev(), nullptr, 2), VESK_RET_OK);
  // The mode is the one data byte, announced by Lc 01; in the read below the final 01 is Le, the
  // one byte expected back.
  EXPECT_EQ(apdus().back(), diskvec::H("80 B8 00 00 01 02"));
  uint8_t mode = 0;
  ASSERT_EQ(tax()->getWorkMode(dev(), nullptr, &mode), VESK_RET_OK);
  EXPECT_EQ(apdus().back(), diskvec::H("80 BA 00 00 01"));
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(tax()->getWorkMode(dev(), nullptr, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(apdus().size(), 3u);

  // An answer without the mode byte.
  rig.peer.faults.shortTaxBy = 1;
  mode = 9;
  EXPECT_EQ(tax()->getWorkMode(dev(), nullptr, &mode), VESK_RET_RECEIVE_DATA_INVALID);
  EXPECT_EQ(mode, 9);
}

TEST_F(Tax, StatusWordsComeBackConvertedWithOutputsKept) {
  rig.peer.faults.taxStatus = 0x6982;
  Bytes out(64, 0xEE);
  size_t len = out.size();
  EXPECT_EQ(tax()->exportKeys(dev(), nullptr, 0, out.data(), &len), kSw6982);
  // A failed status leaves the capacity alone, whereas a buffer that is too small has it replaced
  // by the needed length.
  EXPECT_EQ(len, 64u);
  EXPECT_EQ(out, Bytes(64, 0xEE));
  uint8_t mode = 9;
  EXPECT_EQ(tax()->getWorkMode(dev(), nullptr, &mode), kSw6982);
  EXPECT_EQ(mode, 9);
  uint32_t state = 9;
  EXPECT_EQ(tax()->getAuthState(dev(), nullptr, 0, &state), kSw6982);
  EXPECT_EQ(state, 9u);
  EXPECT_EQ(tax()->clearAuthState(dev(), nullptr), kSw6982);
}

TEST_F(Tax, BusyDiskIsPolledAndTheWaitIsBounded) {
  rig.peer.faults.busyBeforeReply = 3;
  uint8_t mode = 9;
  ASSERT_EQ(tax()->getWorkMode(dev(), nullptr, &mode), VESK_RET_OK);
  // The peer's mode is still 0, so the change from 9 proves that the output was written after the
  // wait.
  EXPECT_EQ(mode, 0);
  size_t reads = 0;
  for (const auto& e : rig.peer.events()) reads += e.write ? 0 : 1;
  // Three busy answers and then the real one: 3 + 1 = 4 reads.
  EXPECT_EQ(reads, 4u);

  // The count at the end covers one command only, so the events of the first half have to go.
  rig.peer.ClearEvents();
  rig.peer.faults.alwaysBusy = true;
  auto* channel = dynamic_cast<BaseAPIEx_DiskBlock*>(rig.holder()->channel());
  ASSERT_NE(channel, nullptr);
  // The time limit is far larger than six reads need, so the read count is what ends the wait.
  channel->setBusyLimit(DiskBusyLimit{60000, 6, 0});
  EXPECT_EQ(tax()->getWorkMode(dev(), nullptr, &mode), VESK_RET_DEV_TIMEOUT);
  EXPECT_EQ(rig.peer.events().size(), 1u + 6u);  // the command block, then at most six reads
}

TEST(TaxObject, NoChannel) {
  TaxAPI_TaxDisk t(nullptr);
  uint8_t b = 0;
  size_t len = 1;
  uint32_t s = 0;
  // The arguments are otherwise acceptable, so the missing channel alone decides the result; the
  // null device must not be touched on the way.
  EXPECT_EQ(t.getChallenge(nullptr, nullptr, &b, 1), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(t.readProtectPubKey(nullptr, nullptr, &b, &len), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(t.getAuthState(nullptr, nullptr, 0, &s), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(t.clearAuthState(nullptr, nullptr), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(t.setWorkMode(nullptr, nullptr, 1), VESK_RET_BASEAPI_INVALID);
  // Here the fixed "not supported" answer wins over both the missing channel and the null key.
  EXPECT_EQ(t.importManagePubKey(nullptr, nullptr, nullptr, 0), VESK_RET_NOT_SUPPORTED);
}

TEST(TaxObject, ThroughAnOpenedTaxDisk) {
  DiskPeer peer(Kind::Lumo, DevTypeOf(kTaxDisk));
  // Set before the connect, so the peer already acts as a tax disk when the connect sequence
  // reaches it.
  peer.taxDisk = true;
  _COSAPI_DevRecord rec{};
  rec.cosType = kTaxDisk;
  std::snprintf(rec.name, sizeof rec.name, "%s", peer.name().c_str());
  _COSAPIContext* ctx = nullptr;
  ASSERT_EQ(COSAPI_Connect(&rec, nullptr, &ctx), VESK_RET_OK);
  // The connect switches this state on in the disk and the disconnect must switch it off again, as
  // the last check confirms.
  EXPECT_TRUE(peer.thirdParty);
  // Borrowed from the context's holder, so it is used only before the disconnect.
  TaxAPI* tax = ctx->holder->taxAPI();
  ASSERT_NE(tax, nullptr);
  ASSERT_EQ(tax->setWorkMode(ctx->device, nullptr, 5), VESK_RET_OK);
  uint8_t mode = 0;
  ASSERT_EQ(tax->getWorkMode(ctx->device, nullptr, &mode), VESK_RET_OK);
  EXPECT_EQ(mode, 5);
  EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), VESK_RET_OK);
  EXPECT_FALSE(peer.thirdParty);
}

}  // namespace
