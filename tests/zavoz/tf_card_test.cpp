// The TF card's device and PIN objects against the card peer: byte-exact
// commands, PIN flows with the card's try counter, the pass-through's size
// rule and the checks that send nothing.
#include <cstring>

#include "COSAPI/COSAPI.h"
#include "ZAvozFixture.h"

namespace {

using namespace zavoztest;
using namespace zavozvec;

// Follows one PIN from unset to set, changed, verified and cleared, and reads the peer's own
// verified flag beside the returned codes, so that both sides must agree. The steps depend on
// their order: each one relies on the PIN state that the step before left on the card.
TEST_F(TfCard, PinLifecycleOnTheCard) {
  // Starts at a value other than 0, so the 0 expected below must have been written by the call.
  uint8_t state = 0xAA;
  ASSERT_EQ(auth()->getPINInitState(handle(), nullptr, 1, &state), VESK_RET_OK);
  EXPECT_EQ(state, 0);
  const Bytes pin4 = H("31323334");
  ASSERT_EQ(auth()->initPIN(handle(), nullptr, 1, pin4.data(), pin4.size()), VESK_RET_OK);
  EXPECT_EQ(sent().back(), kInit4);
  ASSERT_EQ(auth()->getPINInitState(handle(), nullptr, 1, &state), VESK_RET_OK);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(sent().back(), kInitState);
  // Setting a PIN does not count as verifying it.
  EXPECT_FALSE(peer.verified());

  const Bytes pin6 = H("393837363534");
  ASSERT_EQ(auth()->changePIN(handle(), nullptr, 1, pin4.data(), pin4.size(), pin6.data(), pin6.size()),
            VESK_RET_OK);
  EXPECT_EQ(sent().back(), kChange4To6);
  // The old PIN has to fail as well; a success with the new one alone would not show that the old
  // one was replaced.
  EXPECT_EQ(auth()->verifyPIN(handle(), nullptr, 1, pin4.data(), pin4.size()), VESK_RET_DEV_PIN_VERIFY_FAIL);
  ASSERT_EQ(auth()->verifyPIN(handle(), nullptr, 1, pin6.data(), pin6.size()), VESK_RET_OK);
  EXPECT_TRUE(peer.verified());
  ASSERT_EQ(auth()->clearPINState(handle(), nullptr, 1), VESK_RET_OK);
  EXPECT_EQ(sent().back(), kClearState);
  EXPECT_FALSE(peer.verified());
}

// The counter starts at 3 and each wrong PIN takes one try: 3, 2, 1, then 0. The first two
// failures report a failed verification, while the third already reports the lock.
TEST_F(TfCard, WrongPinsCountDownUntilTheCardBlocks) {
  peer.setPin(kPin6);
  // H reads hex, so this is three zero bytes and not six digit characters.
  const Bytes wrong = H("000000");
  size_t tries = 0;
  ASSERT_EQ(auth()->getRetryCount(handle(), nullptr, 0, &tries), VESK_RET_OK);
  EXPECT_EQ(sent().back(), kRetries);
  EXPECT_EQ(tries, 3u);
  for (size_t left : {2u, 1u}) {
    EXPECT_EQ(auth()->verifyPIN(handle(), nullptr, 0, wrong.data(), wrong.size()), VESK_RET_DEV_PIN_VERIFY_FAIL);
    ASSERT_EQ(auth()->getRetryCount(handle(), nullptr, 0, &tries), VESK_RET_OK);
    EXPECT_EQ(tries, left);
  }
  EXPECT_EQ(auth()->verifyPIN(handle(), nullptr, 0, wrong.data(), wrong.size()), VESK_RET_DEV_PIN_LOCKED);
  // Once the card is locked even the right PIN gets the locked code, and the counter stays at 0.
  EXPECT_EQ(auth()->verifyPIN(handle(), nullptr, 0, kPin6.data(), kPin6.size()), VESK_RET_DEV_PIN_LOCKED);
  ASSERT_EQ(auth()->getRetryCount(handle(), nullptr, 0, &tries), VESK_RET_OK);
  EXPECT_EQ(tries, 0u);
}

TEST_F(TfCard, VerifySendsThePinAsItIs) {
  peer.setPin(kPin6);
  ASSERT_EQ(auth()->verifyPIN(handle(), nullptr, 7, kPin6.data(), kPin6.size()), VESK_RET_OK);
  // Exactly one command goes out, so verifying does not read the try counter beforehand.
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0], kVerify6);
  // A caller without a time-out gets a bounded wait.
  EXPECT_NE(dev.fake().sent().back().timeoutMs, 0u);
}

// Runs both queries against the same fixed answers, since they must agree on what a valid answer
// is. A wrong data length counts as invalid data, a refusing status word is converted to its own
// code, and an answer without a status word is a receive error.
TEST_F(TfCard, QueryAnswersOfTheWrongLengthAndStatusWords) {
  struct Case {
    Bytes answer;
    VeskRet retries;
    VeskRet initState;
  };
  const Case cases[] = {
      {kOneTryLeft, VESK_RET_OK, VESK_RET_OK},
      {kTwoBytes, VESK_RET_IN_DATA_INVALID, VESK_RET_IN_DATA_INVALID},
      {H("9000"), VESK_RET_IN_DATA_INVALID, VESK_RET_IN_DATA_INVALID},
      {kWrongPin, VESK_RET_DEV_PIN_VERIFY_FAIL, VESK_RET_DEV_PIN_VERIFY_FAIL},
      {kNoStatus, VESK_RET_RECEIVE_DATA_INVALID, VESK_RET_RECEIVE_DATA_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.answer));
    // Answers both queries in place of the card peer. It refers to c, so each round installs its
    // own responder before it sends anything.
    dev.fake().SetResponder([&](const Bytes&, vesktest::FakeTransport::Reply* r) {
      r->bytes = c.answer;
      return true;
    });
    // Markers that must survive a failure: the outputs may be written only when the query
    // succeeds.
    size_t tries = 99;
    uint8_t state = 0x77;
    EXPECT_EQ(auth()->getRetryCount(handle(), nullptr, 0, &tries), c.retries);
    EXPECT_EQ(tries, c.retries == VESK_RET_OK ? 5u : 99u);
    EXPECT_EQ(auth()->getPINInitState(handle(), nullptr, 0, &state), c.initState);
    EXPECT_EQ(state, c.initState == VESK_RET_OK ? 5 : 0x77);  // the card's byte, not inverted
  }
}

// Each call breaks one rule with the other arguments kept usable, so the code it returns belongs
// to that rule. Bad PIN buffers give the parser error, null outputs the bad-argument error. The
// empty command list checked after these calls proves that the refusals come before any traffic,
// so they cannot cost a try on the card.
TEST_F(TfCard, RefusedArgumentsSendNothing) {
  const Bytes pin33(33, '1');
  const Bytes empty;
  size_t tries = 0;
  EXPECT_EQ(auth()->verifyPIN(handle(), nullptr, 0, pin33.data(), pin33.size()), VESK_RET_PARSER_INVALID);
  EXPECT_EQ(auth()->verifyPIN(handle(), nullptr, 0, kPin6.data(), 0), VESK_RET_PARSER_INVALID);
  EXPECT_EQ(auth()->verifyPIN(handle(), nullptr, 0, nullptr, 6), VESK_RET_PARSER_INVALID);
  EXPECT_EQ(auth()->initPIN(handle(), nullptr, 0, pin33.data(), pin33.size()), VESK_RET_PARSER_INVALID);
  // The old PIN is acceptable here, so the refusal must come from the new one; the next call swaps
  // the roles.
  EXPECT_EQ(auth()->changePIN(handle(), nullptr, 0, kPin6.data(), 6, pin33.data(), pin33.size()),
            VESK_RET_PARSER_INVALID);
  EXPECT_EQ(auth()->changePIN(handle(), nullptr, 0, nullptr, 6, kPin6.data(), 6), VESK_RET_PARSER_INVALID);
  EXPECT_EQ(auth()->getRetryCount(handle(), nullptr, 0, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(auth()->getPINInitState(handle(), nullptr, 0, nullptr), VESK_RET_ARGUMENTBAD);
  // Well-formed arguments show that the operation itself is unsupported, not this particular call.
  EXPECT_EQ(auth()->reloadPIN(handle(), nullptr, 0, kPin6.data(), 6, 0, kPin6.data(), 6), VESK_RET_NOT_SUPPORTED);
  uint8_t state = 0;
  EXPECT_EQ(auth()->getPINVerifyState(handle(), nullptr, 0, &state), VESK_RET_NOT_SUPPORTED);
  EXPECT_TRUE(sent().empty());

  // An object without a base API has to report that even when the PIN and the outputs are fine.
  AuthAPI_ZAvozTF orphan(nullptr);
  EXPECT_EQ(orphan.verifyPIN(handle(), nullptr, 0, kPin6.data(), 6), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(orphan.getRetryCount(handle(), nullptr, 0, &tries), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(orphan.clearPINState(handle(), nullptr, 0), VESK_RET_BASEAPI_INVALID);
}

// The size argument goes in as the capacity of the buffer and comes out as the length of the
// answer, which is why n is set again before calls that pass a buffer. A null buffer asks for the
// length only.
TEST_F(TfCard, PassThroughReturnsTheWholeAnswer) {
  peer.setPin(kPin6);
  size_t n = 0;
  ASSERT_EQ(device()->sendCommand(handle(), nullptr, kRetries.data(), kRetries.size(), nullptr, &n), VESK_RET_OK);
  EXPECT_EQ(n, 3u);  // one data byte and the status word
  uint8_t out[3] = {};
  // One byte short of the three needed. The call must fail and leave n at 2, so a caller learns
  // the needed size from the null-buffer call and not from this error.
  n = 2;
  EXPECT_EQ(device()->sendCommand(handle(), nullptr, kRetries.data(), kRetries.size(), out, &n),
            VESK_RET_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 2u);
  n = sizeof out;
  ASSERT_EQ(device()->sendCommand(handle(), nullptr, kRetries.data(), kRetries.size(), out, &n), VESK_RET_OK);
  EXPECT_EQ(Bytes(out, out + n), H("03 9000"));
  // A refusal is not interpreted: its status word is the answer.
  const Bytes bad = H("00FF0000 00 0000");
  n = sizeof out;
  ASSERT_EQ(device()->sendCommand(handle(), nullptr, bad.data(), bad.size(), out, &n), VESK_RET_OK);
  EXPECT_EQ(Bytes(out, out + n), H("6E00"));
  EXPECT_EQ(sent().back(), bad);
  EXPECT_EQ(device()->sendCommand(handle(), nullptr, nullptr, 0, out, &n), VESK_RET_BASEAPI_INVALID);
  EXPECT_EQ(device()->sendCommand(handle(), nullptr, bad.data(), bad.size(), out, nullptr), VESK_RET_BASEAPI_INVALID);
  // A card that stays silent is no error for the pass-through: the call succeeds and n drops from
  // 3 to 0.
  peer.misbehave.silent = true;
  n = sizeof out;
  EXPECT_EQ(device()->sendCommand(handle(), nullptr, bad.data(), bad.size(), out, &n), VESK_RET_OK);
  EXPECT_EQ(n, 0u);
}

TEST_F(TfCard, DeviceInformationIsEmpty) {
  // Starts with bits set, so the 0 below shows that the call clears the mask.
  uint32_t mask = 0xFFFF;
  ASSERT_EQ(device()->getSupportedDevInfo(&mask), VESK_RET_OK);
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(device()->getSupportedDevInfo(nullptr), VESK_RET_ARGUMENTBAD);
  _COSAPI_DevInfo info{};
  // A marker to show that neither the successful empty query nor the refused one touches this
  // field.
  info.cosType = 0x5A;
  EXPECT_EQ(device()->getDeviceInfo(handle(), nullptr, 0, &info), VESK_RET_OK);
  EXPECT_EQ(device()->getDeviceInfo(handle(), nullptr, COSAPI_DEVINFO_IDBLOCK, &info), VESK_RET_NOT_SUPPORTED);
  EXPECT_EQ(device()->getDeviceInfo(handle(), nullptr, 0, nullptr), VESK_RET_ARGUMENTBAD);
  EXPECT_EQ(info.cosType, 0x5A);
  // The size passed on includes the terminating zero, 8 bytes in all.
  const uint8_t name[] = "tf-card";
  EXPECT_EQ(device()->initdevice(handle(), nullptr, name, sizeof name), VESK_RET_OK);
  EXPECT_EQ(DevAPI_ZAvozTF(nullptr).initdevice(handle(), nullptr, name, sizeof name), VESK_RET_BASEAPI_INVALID);
  EXPECT_TRUE(sent().empty());
}

TEST_F(TfCard, TransportFailuresComeBackConverted) {
  peer.setPin(kPin6);
  dev.fake().SetResponder([](const Bytes&, vesktest::FakeTransport::Reply* r) {
    r->ret = DEV_RET_TIMEOUT;
    return true;
  });
  EXPECT_EQ(auth()->verifyPIN(handle(), nullptr, 0, kPin6.data(), kPin6.size()),
            COSCommon_DeviceIoRetConvert(DEV_RET_TIMEOUT));
}

// The whole connection road: the card's device type (38 for COS type 39)
// behind a user row, connected, used and disconnected.
TEST(TfConnection, ConnectUseAndDisconnect) {
  vesktest::FakeTransport row(38, {"tf-card-0"});
  tfpeer::TfCardPeer card(row);
  card.setPin(kPin6);
  // The record must carry both the COS type and the same name as the row above, and its remaining
  // fields start as zero.
  _COSAPI_DevRecord rec{};
  rec.cosType = kTfCOSType;
  std::strcpy(rec.name, "tf-card-0");
  _COSAPIContext* ctx = nullptr;
  ASSERT_EQ(COSAPI_Connect(&rec, nullptr, &ctx), VESK_RET_OK);
  EXPECT_EQ(row.connects(), 1);
  // Stops the test here on null, because the next line calls through this pointer.
  ASSERT_NE(ctx->holder->authAPI(), nullptr);
  EXPECT_EQ(ctx->holder->authAPI()->verifyPIN(ctx->device, nullptr, 0, kPin6.data(), kPin6.size()), VESK_RET_OK);
  EXPECT_TRUE(card.verified());
  EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), VESK_RET_OK);
  EXPECT_EQ(row.disconnects(), 1);
}

}  // namespace
