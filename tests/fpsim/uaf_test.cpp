// Self-tests of the simulated UAF authenticator behind the FIDO tunnel:
// command bytes written here, sent as module command 0x5F through libusb
// and the USB double, answers read with the tests' own TLV walker and
// signatures checked by the openssl command line.
#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include <chrono>
#include <memory>
#include <string>

#include "HostSide.h"
#include "support/TempFiles.h"
#include "support/fpsim/FpSim.h"
#include "support/fpsim/UafAuthenticator.h"
#include "support/fpsim/UafWire.h"

namespace {

using hostside::Bytes;
using hostside::Le16;
using hostside::Tlv;
using hostside::TlvNode;
namespace cmd = fpsim::uaf::cmd;
namespace tag = fpsim::uaf::tag;
namespace st = fpsim::uaf::status;

// Copies the characters with no terminating zero, so an element's length counts the text alone.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Joins the parts in the order given. An empty part adds no bytes, which is how SignCmd and
// DhKeyCmd leave out an optional element: they pass Bytes() in its place.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- test vectors: one application, its token and challenges ----
const Bytes kAppId = Text("https://rp.example/uaf/facets");
const Bytes kOtherAppId = Text("https://other.example/app");
const Bytes kToken(32, 0x4B);       // KHAccessToken of the application
// Same length as kToken and different in content, so a refusal has to come from comparing the
// bytes and not from a length check.
const Bytes kWrongToken(32, 0x4C);
const Bytes kChallenge(32, 0xC1);   // final challenge hash
const Bytes kUser = Text("alice");
// A whole element, header included, so it goes straight into Cat beside the other elements.
const Bytes kIndex0 = Tlv(tag::kAuthenticatorIndex, {0x00});

// A command without elements: its own tag and a zero length.
Bytes Empty(uint16_t command) { return Tlv(command, {}); }

// The attestation type is a parameter so that a test can ask for a type the authenticator refuses;
// the default is the type GetInfo announces.
Bytes RegisterCmd(const Bytes& appId, const Bytes& challenge, const Bytes& user,
                  const Bytes& token, uint16_t attestation = tag::kAttestationBasicSurrogate) {
  return Tlv(cmd::kRegister,
             Cat({kIndex0, Tlv(tag::kAppId, appId), Tlv(tag::kFinalChallengeHash, challenge),
                  Tlv(tag::kUserName, user), Tlv(tag::kAttestationType, Le16(attestation)),
                  Tlv(tag::kKhAccessToken, token)}));
}

// The key ID goes in twice, as key ID and as key handle. Without a transaction its element is left
// out altogether, not sent empty, because its presence changes the mode and the hash in the signed
// data.
Bytes SignCmd(const Bytes& appId, const Bytes& challenge, const Bytes& keyId, const Bytes& token,
              const Bytes& transaction = {}) {
  return Tlv(cmd::kSign,
             Cat({kIndex0, Tlv(tag::kAppId, appId), Tlv(tag::kFinalChallengeHash, challenge),
                  transaction.empty() ? Bytes() : Tlv(tag::kTransactionContent, transaction),
                  Tlv(tag::kKeyId, keyId), Tlv(tag::kKhAccessToken, token),
                  Tlv(tag::kKeyHandle, keyId)}));
}

// Names one key. The form without a key ID, which removes all registrations of an application, is
// built by hand in the test that needs it.
Bytes DeregisterCmd(const Bytes& appId, const Bytes& keyId, const Bytes& token) {
  return Tlv(cmd::kDeregister, Cat({kIndex0, Tlv(tag::kAppId, appId), Tlv(tag::kKeyId, keyId),
                                    Tlv(tag::kKhAccessToken, token)}));
}

// Carries no access token, unlike the sign and deregister commands: a listing is given without
// one.
Bytes GetRegistrationsCmd(const Bytes& appId) {
  return Tlv(cmd::kGetRegistrations, Cat({kIndex0, Tlv(tag::kAppId, appId)}));
}

// ---- answers ----
struct Answer {
  uint16_t tag = 0;
  bool hasStatus = false;
  // Stays FFFF when no usable status element is found, so a comparison with the OK status 0000
  // fails instead of passing by default.
  uint16_t status = 0xFFFF;
  Bytes raw;
};

// Takes an answer apart without judging it, so that damaged answers can be looked at too. The tag
// is the first two bytes, low byte first: 01 36 gives 3601. A status element counts only when its
// value is exactly two bytes long. The outer length field is not compared with the size here.
Answer Read(const Bytes& raw) {
  Answer a;
  a.raw = raw;
  if (raw.size() >= 2) a.tag = static_cast<uint16_t>(raw[0] | (raw[1] << 8));
  TlvNode s;
  if (hostside::TlvFind(raw, tag::kStatusCode, &s) && s.value.size() == 2) {
    a.hasStatus = true;
    a.status = static_cast<uint16_t>(s.value[0] | (s.value[1] << 8));
  }
  return a;
}

// Returns empty bytes both for a missing element and for one with an empty value. Where the
// difference matters, the tests use TlvFind or TlvFindAll instead.
Bytes Value(const Bytes& in, uint16_t t) {
  TlvNode n;
  return hostside::TlvFind(in, t, &n) ? n.value : Bytes();
}

// The assertion element's value: a plain element whose bytes hold more
// elements, searched on their own (as a host does).
Bytes Inner(const Bytes& answer) { return Value(answer, tag::kAuthenticatorAssertion); }

// Filled by ReadRegistration. Apart from krd, the byte fields are element values without tag and
// length.
struct Registration {
  Bytes krd;  // the whole key registration data element, as signed
  Bytes aaid, info, challenge, keyId, publicKey, signature;
  uint32_t signCounter = 0, regCounter = 0;
};

// Returns false and leaves *r untouched when the assertion, the key registration data or the
// surrogate attestation is missing. Other missing elements just come out empty, for the caller's
// checks to catch. A counters element of the wrong size also gives false, but after the fields
// have been filled.
bool ReadRegistration(const Bytes& answer, Registration* r) {
  TlvNode assertion, krd, attestation;
  if (!hostside::TlvFind(answer, tag::kAuthenticatorAssertion, &assertion) ||
      !hostside::TlvFind(assertion.value, tag::kKeyRegistrationData, &krd) ||
      !hostside::TlvFind(assertion.value, tag::kAttestationBasicSurrogate, &attestation)) {
    return false;
  }
  r->krd = krd.whole;
  r->aaid = Value(krd.value, tag::kAaid);
  r->info = Value(krd.value, tag::kAssertionInfo);
  r->challenge = Value(krd.value, tag::kFinalChallengeHash);
  r->keyId = Value(krd.value, tag::kKeyId);
  r->publicKey = Value(krd.value, tag::kPublicKey);
  const Bytes counters = Value(krd.value, tag::kCounters);
  // One counters element holds both numbers, four bytes each: the sign counter at offset 0 and the
  // registration counter at offset 4, hence the size of 8 required below.
  r->signCounter = hostside::Le32At(counters, 0);
  r->regCounter = hostside::Le32At(counters, 4);
  r->signature = Value(attestation.value, tag::kSignature);
  return counters.size() == 8;
}

struct Authentication {
  Bytes signedData;  // the whole signed data element
  Bytes aaid, info, nonce, challenge, transactionHash, keyId, signature;
  uint32_t signCounter = 0;
};

// Sign answers are nested one level deeper than registrations: the value of the outer assertion
// element holds a kAuthAssertion element, and that one holds the signed data with the signature
// behind it. False means a missing level or a counter of the wrong size.
bool ReadAuthentication(const Bytes& answer, Authentication* a) {
  TlvNode assertion, signedData;
  if (!hostside::TlvFind(Inner(answer), tag::kAuthAssertion, &assertion) ||
      !hostside::TlvFind(assertion.value, tag::kSignedData, &signedData)) {
    return false;
  }
  // Kept whole because the signature covers the tag and length of the signed data as well as its
  // value.
  a->signedData = signedData.whole;
  a->aaid = Value(signedData.value, tag::kAaid);
  a->info = Value(signedData.value, tag::kAssertionInfo);
  a->nonce = Value(signedData.value, tag::kAuthenticatorNonce);
  a->challenge = Value(signedData.value, tag::kFinalChallengeHash);
  a->transactionHash = Value(signedData.value, tag::kTransactionContentHash);
  a->keyId = Value(signedData.value, tag::kKeyId);
  const Bytes counter = Value(signedData.value, tag::kCounters);
  a->signCounter = hostside::Le32At(counter, 0);
  // The signature follows the signed data inside the assertion.
  const Bytes rest(assertion.value.begin() + static_cast<long>(signedData.whole.size()),
                   assertion.value.end());
  // The slice skips signedData.whole.size() bytes from the front of the assertion, which is right
  // as long as the signed data is its first element.
  a->signature = Value(rest, tag::kSignature);
  // Four bytes here against eight in a registration: a signature reports the sign counter but no
  // registration counter.
  return counter.size() == 4;
}

using TempDirectory = vesktest::TempDir;

// The simulated mouse with its authenticator, on the USB double, opened
// through libusb; commands go in plain module frames.
class FpSimUaf : public ::testing::Test {
 protected:
  // The order matters: the simulator must be attached before the open, which looks the device up
  // by vendor and product ID. A failed ASSERT ends SetUp and skips the test body, but TearDown
  // still runs.
  void SetUp() override {
    usbdouble::ResetAll();
    ASSERT_EQ(libusb_init(&ctx_), 0);
    sim_ = std::make_shared<fpsim::Simulator>(fpsim::kBulkFidoModule);
    auth_ = std::make_shared<fpsim::UafAuthenticator>();
    sim_->SetFidoHandler(auth_);
    fpsim::AttachToUsbDouble(sim_, 3, 9);
    handle_ = libusb_open_device_with_vid_pid(ctx_, fpsim::kVendorId, fpsim::kBulkFidoModule);
    ASSERT_NE(handle_, nullptr);
    port_ = std::make_unique<hostside::UsbPort>(handle_, false);
  }
  // Undoes SetUp backwards. The port uses the handle, so it goes before the close, and libusb
  // wants its handles closed before the context is released. The handle is null here if SetUp
  // stopped before or at the open.
  void TearDown() override {
    port_.reset();
    if (handle_ != nullptr) libusb_close(handle_);
    libusb_exit(ctx_);
    usbdouble::ResetAll();
  }

  // One command through the tunnel; the module status byte must be 00.
  Answer Send(const Bytes& command) {
    // Two statuses are in play. The module's own byte is 00 even when the authenticator refuses a
    // command; the refusal is in the UAF status code, which Read takes out of the data.
    const hostside::Reply r = hostside::Bulk(*port_, 0x5F, command);
    EXPECT_TRUE(r.ok) << r.why;
    EXPECT_EQ(r.status, 0x00);
    return Read(r.data);
  }
  // Registers with the fixed kChallenge and kToken, so later commands must present kToken to be
  // accepted. The checks are EXPECTs because an ASSERT cannot be used in a function that returns a
  // value; after a failure the caller gets whatever fields were read.
  Registration Register(const Bytes& appId = kAppId, const Bytes& user = kUser) {
    const Answer a = Send(RegisterCmd(appId, kChallenge, user, kToken));
    Registration reg;
    EXPECT_EQ(a.status, st::kOk);
    EXPECT_TRUE(ReadRegistration(a.raw, &reg));
    return reg;
  }
  bool Verifies(const Bytes& publicKey, const Bytes& message, const Bytes& signature) {
    return hostside::OpensslSm2Verify(publicKey, message, signature, dir_.path());
  }
  // Runs a module verification over `index` that `finger` matches.
  void MatchFinger(uint16_t index, uint32_t finger, const Bytes& selfData) {
    // The self data goes in before the verification starts, and the finger is pressed while the
    // verification waits for it. The ASSERTs leave just this function: the calling test goes on
    // after a failure.
    ASSERT_EQ(hostside::Bulk(*port_, 0x50, selfData).status, 0x00);
    // The index travels as one byte, so it must be below 256; 256 itself would be sent as 0.
    ASSERT_EQ(hostside::Bulk(*port_, 0x33, {static_cast<uint8_t>(index)}).status, 0x00);
    sim_->Press(finger);
    ASSERT_EQ(hostside::Bulk(*port_, 0xF1).status, 0x00);
  }

  // Working directory for the openssl check in Verifies.
  TempDirectory dir_;
  libusb_context* ctx_ = nullptr;
  libusb_device_handle* handle_ = nullptr;
  std::unique_ptr<hostside::UsbPort> port_;
  // Shared with the USB double, and kept here so that a test can press fingers, send control lines
  // and arm delays beside the USB traffic.
  std::shared_ptr<fpsim::Simulator> sim_;
  // Shared with the simulator, and kept here so that a test can compare the authenticator's own
  // records with what came over the wire.
  std::shared_ptr<fpsim::UafAuthenticator> auth_;
};

TEST_F(FpSimUaf, GetInfoDescribesOneSm2Authenticator) {
  const Answer a = Send(Empty(cmd::kGetInfo));
  // An answer's tag is the command's tag plus a fixed offset: GetInfo 3401 is answered with 3601.
  EXPECT_EQ(a.tag, cmd::kGetInfo + fpsim::uaf::kAnswerOffset);
  ASSERT_TRUE(a.hasStatus);
  EXPECT_EQ(a.status, st::kOk);
  EXPECT_EQ(Value(a.raw, tag::kApiVersion).size(), 2u);
  EXPECT_FALSE(Value(a.raw, tag::kDeviceId).empty());
  const std::vector<TlvNode> infos = hostside::TlvFindAll(a.raw, tag::kAuthenticatorInfo);
  // Must stop the test on failure, since infos[0] is used right after. The same holds for the
  // metadata size, without which end() - 2 could point before the start.
  ASSERT_EQ(infos.size(), 1u);
  const Bytes& info = infos[0].value;
  EXPECT_EQ(Value(info, tag::kAuthenticatorIndex), Bytes{0x00});
  EXPECT_EQ(Value(info, tag::kAaid), Text("7E21#0C4B"));
  const Bytes metadata = Value(info, tag::kMetadata);
  ASSERT_EQ(metadata.size(), 15u);
  // The last two of the 15 metadata bytes are compared with the signature algorithm, low byte
  // first.
  EXPECT_EQ(Bytes(metadata.end() - 2, metadata.end()), Le16(fpsim::uaf::kAlgSignSm2Sm3Raw));
  EXPECT_EQ(Value(info, tag::kAssertionScheme), Text("UAFV1TLV"));
  EXPECT_EQ(Value(info, tag::kAttestationType), Le16(tag::kAttestationBasicSurrogate));
}

TEST_F(FpSimUaf, RegistrationAssertionVerifiesWithOpenssl) {
  const Answer a = Send(RegisterCmd(kAppId, kChallenge, kUser, kToken));
  EXPECT_EQ(a.tag, cmd::kRegister + fpsim::uaf::kAnswerOffset);
  ASSERT_EQ(a.status, st::kOk);
  Registration reg;
  ASSERT_TRUE(ReadRegistration(a.raw, &reg));
  EXPECT_EQ(reg.aaid, Text("7E21#0C4B"));
  // Version 1, user verified, SM2/SM3 raw signature, raw X9.62 public key.
  EXPECT_EQ(reg.info, (Bytes{0x01, 0x00, 0x01, 0x07, 0x00, 0x00, 0x01}));
  EXPECT_EQ(reg.challenge, kChallenge);
  EXPECT_EQ(reg.signCounter, 0u);
  // The registration counter of a fresh authenticator gives 1 to the first key, while the key's
  // own sign counter starts at 0.
  EXPECT_EQ(reg.regCounter, 1u);
  // An uncompressed point: the byte 04 and two coordinates of 32 bytes, 1 + 32 + 32 = 65. The raw
  // signature below is two numbers of 32 bytes, so 64.
  ASSERT_EQ(reg.publicKey.size(), 65u);
  EXPECT_EQ(reg.publicKey[0], 0x04);
  ASSERT_EQ(reg.signature.size(), 64u);
  // The message is the whole key registration data element. Passing its value without tag and
  // length would not verify.
  EXPECT_TRUE(Verifies(reg.publicKey, reg.krd, reg.signature));
  Bytes otherMessage = reg.krd;
  // One flipped bit must make the check fail; this shows that the success above comes from a real
  // comparison and not from a verifier that accepts anything.
  otherMessage.back() ^= 1;
  EXPECT_FALSE(Verifies(reg.publicKey, otherMessage, reg.signature));

  // The records inside the authenticator must hold what was sent, byte for byte, and the same key
  // ID that the assertion reported.
  const std::vector<fpsim::UafRegistration> stored = auth_->Registrations();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].keyId, reg.keyId);
  EXPECT_EQ(stored[0].appId, kAppId);
  EXPECT_EQ(stored[0].userName, kUser);
  EXPECT_EQ(stored[0].khAccessToken, kToken);

  // A second registration gets its own key and the next counter.
  const Registration second = Register(kAppId, Text("bob"));
  EXPECT_EQ(second.regCounter, 2u);
  EXPECT_NE(second.keyId, reg.keyId);
  EXPECT_NE(second.publicKey, reg.publicKey);
}

TEST_F(FpSimUaf, SignaturesVerifyAndTheCounterRises) {
  const Registration reg = Register();
  // The counter steps before it is reported: the first signature carries 1 and the second 2, and
  // the one with a transaction after the loop carries 3.
  for (uint32_t want = 1; want <= 2; ++want) {
    const Answer a = Send(SignCmd(kAppId, kChallenge, reg.keyId, kToken));
    EXPECT_EQ(a.tag, cmd::kSign + fpsim::uaf::kAnswerOffset);
    ASSERT_EQ(a.status, st::kOk);
    Authentication auth;
    ASSERT_TRUE(ReadAuthentication(a.raw, &auth));
    EXPECT_EQ(auth.signCounter, want);
    EXPECT_EQ(auth.aaid, Text("7E21#0C4B"));
    EXPECT_EQ(auth.info, (Bytes{0x01, 0x00, 0x01, 0x07, 0x00}));
    EXPECT_EQ(auth.challenge, kChallenge);
    EXPECT_EQ(auth.keyId, reg.keyId);
    EXPECT_GE(auth.nonce.size(), 8u);
    // Without a transaction in the command the signed data has no hash for it, and Value gives
    // empty bytes.
    EXPECT_TRUE(auth.transactionHash.empty());
    EXPECT_TRUE(Verifies(reg.publicKey, auth.signedData, auth.signature));
  }
  // With transaction content: mode 2 and the content's SM3 hash.
  const Bytes transaction = Text("pay 10 to bob");
  Authentication auth;
  ASSERT_TRUE(ReadAuthentication(Send(SignCmd(kAppId, kChallenge, reg.keyId, kToken, transaction)).raw,
                                 &auth));
  // The third byte of the assertion info is the mode. In the loop above it was 01 for a verified
  // user; transaction content changes it.
  EXPECT_EQ(auth.info[2], fpsim::uaf::kModeTransactionShown);
  EXPECT_EQ(auth.transactionHash, fpsim::Sm3(transaction));
  EXPECT_EQ(auth.signCounter, 3u);
  EXPECT_TRUE(Verifies(reg.publicKey, auth.signedData, auth.signature));
}

TEST_F(FpSimUaf, WrongTokenUnknownKeyAndBadCommandsAreRefused) {
  // The table below needs this key ID, so the registration comes first. It also gives the refused
  // commands something they could wrongly change.
  const Registration reg = Register();
  // A right key ID and token under another application count as an unknown key, not as a denied
  // one. In the overlong command the outer length says 8 although 5 bytes follow it, and the inner
  // length says 9 although a single byte follows.
  struct Case {
    const char* what;
    Bytes command;
    uint16_t status;
  } cases[] = {
      {"sign, wrong token", SignCmd(kAppId, kChallenge, reg.keyId, kWrongToken), st::kAccessDenied},
      {"sign, unknown key", SignCmd(kAppId, kChallenge, Bytes(32, 7), kToken), st::kKeyDisappeared},
      {"sign, other application", SignCmd(kOtherAppId, kChallenge, reg.keyId, kToken),
       st::kKeyDisappeared},
      {"deregister, wrong token", DeregisterCmd(kAppId, reg.keyId, kWrongToken), st::kAccessDenied},
      {"deregister, unknown key", DeregisterCmd(kAppId, Bytes(32, 7), kToken), st::kKeyDisappeared},
      {"register without token",
       Tlv(cmd::kRegister, Cat({kIndex0, Tlv(tag::kAppId, kAppId),
                                Tlv(tag::kFinalChallengeHash, kChallenge), Tlv(tag::kUserName, kUser),
                                Tlv(tag::kAttestationType, Le16(tag::kAttestationBasicSurrogate))})),
       st::kParamsInvalid},
      {"register, full attestation", RegisterCmd(kAppId, kChallenge, kUser, kToken, 0x3E07),
       st::kAttestationNotSupported},
      {"element longer than the command", Bytes{0x02, 0x34, 0x08, 0x00, 0x04, 0x28, 0x09, 0x00, 'a'},
       st::kParamsInvalid},
      {"unknown command", Empty(0x3405), st::kCmdNotSupported},
  };
  for (const Case& c : cases) {
    const Answer a = Send(c.command);
    EXPECT_EQ(a.status, c.status) << c.what;
    // A refusal must not bring an assertion along with its error status.
    EXPECT_EQ(hostside::TlvFindAll(a.raw, tag::kAuthenticatorAssertion).size(), 0u) << c.what;
  }
  // Nothing was removed, and the counter did not move.
  ASSERT_EQ(auth_->Registrations().size(), 1u);
  // Two of the refused commands named this key and its application with a wrong token, so a
  // counter that moved before the token check would show here.
  EXPECT_EQ(auth_->Registrations()[0].signCounter, 0u);
}

TEST_F(FpSimUaf, DeregisteredKeyIsGoneFromTheListings) {
  const Registration first = Register(kAppId, Text("alice"));
  const Registration second = Register(kAppId, Text("bob"));
  // A second application, whose registration must outlive the removal of everything under kAppId.
  Register(kOtherAppId, Text("carol"));

  Answer apps = Send(Empty(cmd::kAppIds));
  ASSERT_EQ(apps.status, st::kOk);
  TlvNode list;
  ASSERT_TRUE(hostside::TlvFind(apps.raw, tag::kAuthenticatorAssertion, &list));
  // An application is listed once however many keys it has: kAppId has two registrations and
  // appears a single time, ahead of the one registered later.
  EXPECT_EQ(list.value, Cat({Tlv(tag::kAppId, kAppId), Tlv(tag::kAppId, kOtherAppId)}));

  Answer regs = Send(GetRegistrationsCmd(kAppId));
  ASSERT_EQ(regs.status, st::kOk);
  std::vector<TlvNode> entries = hostside::TlvFindAll(Inner(regs.raw), tag::kRegistrationEntry);
  ASSERT_EQ(entries.size(), 2u);
  // Compares the complete entry, so anything extra would fail, the access token included. There is
  // no finger index because no verification ran before these registrations.
  EXPECT_EQ(entries[0].value, Cat({Tlv(tag::kAppId, kAppId), Tlv(tag::kKeyId, first.keyId),
                                   Tlv(tag::kUserName, Text("alice"))}));

  ASSERT_EQ(Send(DeregisterCmd(kAppId, first.keyId, kToken)).status, st::kOk);
  entries = hostside::TlvFindAll(Inner(Send(GetRegistrationsCmd(kAppId)).raw), tag::kRegistrationEntry);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(Value(entries[0].value, tag::kKeyId), second.keyId);
  // A removed key answers like one that never existed, even with the right token.
  EXPECT_EQ(Send(SignCmd(kAppId, kChallenge, first.keyId, kToken)).status, st::kKeyDisappeared);

  // Without a key ID every registration of the application goes.
  ASSERT_EQ(Send(Tlv(cmd::kDeregister, Cat({kIndex0, Tlv(tag::kAppId, kAppId),
                                            Tlv(tag::kKhAccessToken, kToken)})))
                .status,
            st::kOk);
  // Asks again after the removal without a key ID: kAppId has vanished from the list along with
  // its last key.
  ASSERT_TRUE(hostside::TlvFind(Send(Empty(cmd::kAppIds)).raw, tag::kAuthenticatorAssertion, &list));
  EXPECT_EQ(list.value, Tlv(tag::kAppId, kOtherAppId));
}

TEST_F(FpSimUaf, UuidAndExtensionDataAreKeptAndResetClearsEverything) {
  const Bytes uuid = fpsim::RandomBytes(16);
  const Bytes ext = {1, 2, 3, 4, 5};
  ASSERT_EQ(Send(Tlv(cmd::kSetUuid, Tlv(tag::kUuid, uuid))).status, st::kOk);
  ASSERT_EQ(Send(Tlv(cmd::kSetExtData, Tlv(tag::kExtData, ext))).status, st::kOk);
  EXPECT_EQ(Value(Send(Empty(cmd::kGetUuid)).raw, tag::kUuid), uuid);
  EXPECT_EQ(Value(Send(Empty(cmd::kGetExtData)).raw, tag::kExtData), ext);
  // A key and an OTP key join the UUID and the extension data, so that the reset has one thing of
  // each kind to clear.
  const Registration reg = Register();
  ASSERT_EQ(Send(Tlv(cmd::kOtpGenKey, Tlv(tag::kUserName, kUser))).status, st::kOk);

  const Answer reset = Send(Empty(cmd::kReset));
  // The answer is a status and nothing else: a four-byte header whose length is 6, then one
  // element of six bytes whose two-byte value is 0000.
  EXPECT_EQ(reset.raw, (Bytes{0x1A, 0x36, 0x06, 0x00, 0x08, 0x28, 0x02, 0x00, 0x00, 0x00}));
  const Answer uuidGone = Send(Empty(cmd::kGetUuid));
  // An unset UUID is no error: the status is OK and the element is left out. TlvFindAll is used
  // below because Value could not tell a missing element from an empty one.
  EXPECT_EQ(uuidGone.status, st::kOk);
  EXPECT_TRUE(hostside::TlvFindAll(uuidGone.raw, tag::kUuid).empty());
  EXPECT_TRUE(hostside::TlvFindAll(Send(Empty(cmd::kGetExtData)).raw, tag::kExtData).empty());
  TlvNode list;
  ASSERT_TRUE(hostside::TlvFind(Send(Empty(cmd::kAppIds)).raw, tag::kAuthenticatorAssertion, &list));
  // With no registrations the list element is still present, with an empty value.
  EXPECT_TRUE(list.value.empty());
  EXPECT_TRUE(hostside::TlvFindAll(Inner(Send(GetRegistrationsCmd(kAppId)).raw), tag::kRegistrationEntry)
                  .empty());
  EXPECT_EQ(Send(SignCmd(kAppId, kChallenge, reg.keyId, kToken)).status, st::kKeyDisappeared);
  // The OTP key was cleared as well, so signing with it reports a missing key.
  EXPECT_EQ(Send(Tlv(cmd::kOtpSign, Tlv(tag::kOtpData, Text("123456")))).status,
            st::kKeyDisappeared);
}

// The host seals the OTP key with SM4-ECB under SM3(random) halves XORed.
Bytes SealKey(const Bytes& random) {
  // SM3 gives 32 bytes and SM4 takes a key of 16, so the two halves are folded together: key[0] is
  // d[0] ^ d[16] and key[15] is d[15] ^ d[31].
  const Bytes d = fpsim::Sm3(random);
  Bytes key(16);
  for (size_t i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(d[i] ^ d[i + 16]);
  return key;
}

// Option 0 hands a sealed key to the authenticator and option 1 fetches it back; a fetch passes
// empty bytes for `sealed`, which leaves the element out. The command code is a parameter because
// two codes share this layout.
Bytes DhKeyCmd(uint16_t command, uint8_t option, const Bytes& random, const Bytes& sealed) {
  return Tlv(command, Cat({Tlv(tag::kOtpDhKeyOption, {option}), Tlv(tag::kOtpRandom, random),
                           sealed.empty() ? Bytes() : Tlv(tag::kOtpDhKey, sealed)}));
}

TEST_F(FpSimUaf, OtpKeySealingAndSignature) {
  const Answer gen = Send(Tlv(cmd::kOtpGenKey, Tlv(tag::kUserName, kUser)));
  ASSERT_EQ(gen.status, st::kOk);
  const Bytes otpPublic = Value(gen.raw, tag::kOtpPublicKey);
  ASSERT_EQ(otpPublic.size(), 65u);

  // No key handed over yet.
  EXPECT_EQ(Send(DhKeyCmd(cmd::kOtpDhKey, 1, Text("00112233445566778899AABBCCDDEEFF"), {})).status,
            st::kKeyDisappeared);
  // SM4 works on blocks of 16 bytes, and 48 is three whole blocks, so ECB needs no padding here.
  const Bytes dhKey = Text("0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF");  // 48 digits
  const Bytes random1 = Text("8F1E2D3C4B5A69788796A5B4C3D2E1F0");
  ASSERT_EQ(Send(DhKeyCmd(cmd::kOtpDhKey, 0, random1, hostside::Sm4Ecb(true, SealKey(random1), dhKey)))
                .status,
            st::kOk);
  // Fetched under another random text: sealed with that one.
  const Bytes random2 = Text("00112233445566778899AABBCCDDEEFF");
  const Answer fetched = Send(DhKeyCmd(cmd::kOtpDhKey, 1, random2, {}));
  ASSERT_EQ(fetched.status, st::kOk);
  // The key went in sealed under random1 and comes out sealed under random2. Getting the same text
  // back shows that the authenticator opened it and sealed it anew, rather than storing the sealed
  // bytes.
  EXPECT_EQ(hostside::Sm4Ecb(false, SealKey(random2), Value(fetched.raw, tag::kOtpDhKey)), dhKey);
  // The device-type-1 code does the same.
  EXPECT_EQ(hostside::Sm4Ecb(false, SealKey(random2),
                             Value(Send(DhKeyCmd(cmd::kOtpDhKeyType1, 1, random2, {})).raw,
                                   tag::kOtpDhKey)),
            dhKey);
  // 20 bytes are not a whole number of 16-byte blocks, so they cannot be a sealed key. The next
  // line tries an option that is neither 0 nor 1.
  EXPECT_EQ(Send(DhKeyCmd(cmd::kOtpDhKey, 0, random1, Bytes(20, 1))).status, st::kParamsInvalid);
  EXPECT_EQ(Send(DhKeyCmd(cmd::kOtpDhKey, 2, random1, {})).status, st::kParamsInvalid);

  const Bytes otp = Text("493817");
  const Answer signedOtp = Send(Tlv(cmd::kOtpSign, Tlv(tag::kOtpData, otp)));
  ASSERT_EQ(signedOtp.status, st::kOk);
  EXPECT_FALSE(Value(signedOtp.raw, tag::kOtpKeyId).empty());
  // The key ID comes before the signature.
  TlvNode keyId, signature;
  ASSERT_TRUE(hostside::TlvFind(signedOtp.raw, tag::kOtpKeyId, &keyId));
  ASSERT_TRUE(hostside::TlvFind(signedOtp.raw, tag::kOtpSignature, &signature));
  // Compares the places where the two whole elements begin in the same buffer; TlvFind has already
  // shown that both exist.
  EXPECT_LT(std::search(signedOtp.raw.begin(), signedOtp.raw.end(), keyId.whole.begin(),
                        keyId.whole.end()),
            std::search(signedOtp.raw.begin(), signedOtp.raw.end(), signature.whole.begin(),
                        signature.whole.end()));
  // The signature covers the OTP digits themselves, not an element around them, and belongs to the
  // key that kOtpGenKey returned.
  EXPECT_TRUE(Verifies(otpPublic, otp, signature.value));
}

TEST_F(FpSimUaf, FingerprintFeatureIsSealedDecryptedMatchedAndSigned) {
  // Made for finger 31, the same number that is pressed after the import below; the match depends
  // on it.
  const Bytes feature = fpsim::Simulator::MakeTemplate(31);
  const Answer reg = Send(Tlv(cmd::kPubRegister,
                              Cat({Tlv(tag::kUserName, kUser), Tlv(tag::kPubIsPro, {0}),
                                   Tlv(tag::kPubFeature, feature), Tlv(tag::kPubAlias, Text("pub"))})));
  ASSERT_EQ(reg.status, st::kOk);
  Registration pub;
  ASSERT_TRUE(ReadRegistration(reg.raw, &pub));
  EXPECT_TRUE(Verifies(pub.publicKey, pub.krd, pub.signature));
  const Bytes sealed = Value(Inner(reg.raw), tag::kPubEncryptedFeature);
  ASSERT_GE(sealed.size(), 32u);
  // Looks for just the first 16 bytes of the feature: if even this piece stood in the sealed data
  // in the clear, the search would not reach the end.
  EXPECT_EQ(std::search(sealed.begin(), sealed.end(), feature.begin(), feature.begin() + 16),
            sealed.end())
      << "the feature leaves the authenticator sealed";

  // Decrypted for its own user only.
  const Answer dec = Send(Tlv(cmd::kPubDecrypt, Cat({Tlv(tag::kUserName, kUser),
                                                     Tlv(tag::kPubEncryptedFeature, sealed)})));
  ASSERT_EQ(dec.status, st::kOk);
  const Bytes plain = Value(dec.raw, tag::kPubFeature);
  EXPECT_EQ(plain, feature);
  // The sealed bytes are intact and only the user name differs, so the refusal comes from the
  // user.
  EXPECT_EQ(Send(Tlv(cmd::kPubDecrypt, Cat({Tlv(tag::kUserName, Text("mallory")),
                                           Tlv(tag::kPubEncryptedFeature, sealed)})))
                .status,
            st::kAccessDenied);

  // Imported into a feature slot the same finger matches.
  Bytes import = {56};
  import.insert(import.end(), plain.begin(), plain.end());
  // The import command takes the slot number in its first byte and the feature right behind it.
  ASSERT_EQ(hostside::Bulk(*port_, 0x51, import).status, 0x00);
  MatchFinger(56, 31, Bytes(32, 0));

  const Bytes challenge = Text("server challenge bytes");
  // Everything but the feature hash stays fixed, so the two uses below differ in that hash alone.
  auto signCmd = [&](const Bytes& hash) {
    return Tlv(cmd::kPubSign, Cat({Tlv(tag::kUserName, kUser), Tlv(tag::kFinalChallengeHash, challenge),
                                   Tlv(tag::kPubFeatureHash, hash)}));
  };
  // Hashes the decrypted feature, as a host would that had received just the sealed one. The hash
  // selects the key: a hash of no registered feature ends in a missing key further down.
  const Answer sig = Send(signCmd(fpsim::Sm3(plain)));
  ASSERT_EQ(sig.status, st::kOk);
  Authentication auth;
  ASSERT_TRUE(ReadAuthentication(sig.raw, &auth));
  EXPECT_EQ(auth.challenge, challenge);
  EXPECT_EQ(auth.keyId, pub.keyId);
  EXPECT_EQ(auth.signCounter, 1u);
  EXPECT_TRUE(Verifies(pub.publicKey, auth.signedData, auth.signature));
  EXPECT_EQ(Send(signCmd(Bytes(32, 9))).status, st::kKeyDisappeared);
}

TEST_F(FpSimUaf, SelfDataOfTheLastMatchMeetsTheNextFinalChallenge) {
  // Finger 5 is stored in slot 12, so the verification below can succeed; storing alone does not
  // satisfy the requirement set next.
  sim_->StoreTemplate(12, 5);
  fpsim::UafConfig config;
  config.requireVerifiedChallenge = true;
  auth_->SetConfig(config);
  // No verification yet: refused.
  EXPECT_EQ(Send(RegisterCmd(kAppId, kChallenge, kUser, kToken)).status, st::kAccessDenied);

  // The self data of this verification is the final challenge hash of the commands that follow;
  // the authenticator compares the two.
  MatchFinger(12, 5, kChallenge);
  EXPECT_EQ(sim_->LastMatch().matchIndex, 12);
  EXPECT_EQ(sim_->LastMatch().matchSelfData, kChallenge);
  const Answer a = Send(RegisterCmd(kAppId, kChallenge, kUser, kToken));
  ASSERT_EQ(a.status, st::kOk);
  // Copies the entry, so the commands sent below cannot change it.
  const fpsim::UafLogEntry last = auth_->Log().back();
  EXPECT_EQ(last.command, cmd::kRegister);
  EXPECT_TRUE(last.context.matched);
  EXPECT_EQ(last.context.matchSelfData, last.finalChallengeHash);
  // The registration remembers the finger that matched.
  EXPECT_EQ(Value(Inner(Send(GetRegistrationsCmd(kAppId)).raw), tag::kFingerIndex), Bytes{12});

  // A challenge other than the verified one is refused.
  Registration reg;
  ASSERT_TRUE(ReadRegistration(a.raw, &reg));
  EXPECT_EQ(Send(SignCmd(kAppId, Bytes(32, 0xEE), reg.keyId, kToken)).status, st::kAccessDenied);
  // One match serves more than one command: it let the registration through and still covers this
  // signature, even after the refused one in between.
  EXPECT_EQ(Send(SignCmd(kAppId, kChallenge, reg.keyId, kToken)).status, st::kOk);
}

// One misbehaviour of each kind, as the host receives it.
TEST_F(FpSimUaf, EachMisbehaviourReachesTheHostAsWritten) {
  const Registration reg = Register();
  // Puts the default settings back before it returns, so a misbehaviour applies to this one
  // command and a plain Send afterwards behaves normally. It returns the bytes as received, since
  // some of them are damaged on purpose.
  auto with = [&](fpsim::UafConfig c, const Bytes& command) {
    auth_->SetConfig(c);
    const hostside::Reply r = hostside::Bulk(*port_, 0x5F, command);
    EXPECT_TRUE(r.ok) << r.why;
    auth_->SetConfig(fpsim::UafConfig());
    return r.data;
  };
  fpsim::UafConfig c;
  for (int forced : {3, 5, 16, 29, 0x8001}) {
    c = fpsim::UafConfig();
    c.forcedStatus = forced;
    const Answer a = Read(with(c, SignCmd(kAppId, kChallenge, reg.keyId, kToken)));
    // The 16-bit status is widened to int for the comparison, so 8001 compares as 32769 and not as
    // a negative number.
    EXPECT_EQ(a.status, forced);
    EXPECT_EQ(a.tag, cmd::kSign + fpsim::uaf::kAnswerOffset);
    EXPECT_TRUE(hostside::TlvFindAll(a.raw, tag::kAuthenticatorAssertion).empty());
  }
  ASSERT_EQ(auth_->Registrations().size(), 1u);
  EXPECT_EQ(auth_->Registrations()[0].signCounter, 0u) << "a forced status runs nothing";

  c = fpsim::UafConfig();
  c.wrongOuterTag = true;
  // The right tag would be 3601.
  EXPECT_EQ(Read(with(c, Empty(cmd::kGetInfo))).tag, 0x3602);

  c = fpsim::UafConfig();
  c.missingStatus = true;
  const Answer noStatus = Read(with(c, Empty(cmd::kGetInfo)));
  EXPECT_EQ(noStatus.tag, 0x3601);
  EXPECT_FALSE(noStatus.hasStatus);
  EXPECT_FALSE(hostside::TlvFindAll(noStatus.raw, tag::kAuthenticatorInfo).empty());

  c = fpsim::UafConfig();
  c.truncateBy = 5;
  // Setting fields in c changes nothing until `with` installs it, so this Send still gets the full
  // answer to compare the cut one with.
  const Bytes whole = Send(Empty(cmd::kGetInfo)).raw;
  const Bytes cut = with(c, Empty(cmd::kGetInfo));
  EXPECT_EQ(cut, Bytes(whole.begin(), whole.end() - 5)) << "length fields as written";

  c = fpsim::UafConfig();
  c.padTo = 9000;
  const Bytes big = with(c, Empty(cmd::kGetInfo));
  EXPECT_EQ(big.size(), 9000u);
  // The answer must still parse after being filled up to 9000 bytes.
  EXPECT_EQ(Read(big).status, st::kOk);

  c = fpsim::UafConfig();
  c.corruptSignature = true;
  Authentication bad;
  ASSERT_TRUE(ReadAuthentication(with(c, SignCmd(kAppId, kChallenge, reg.keyId, kToken)), &bad));
  // The counter advances although the signature is spoilt: 1 here, then 2 for the good signature
  // that follows. The backward step then reports 1 again, under a signature that verifies, so a
  // host can notice it by the counter alone.
  EXPECT_EQ(bad.signCounter, 1u);
  EXPECT_FALSE(Verifies(reg.publicKey, bad.signedData, bad.signature));

  Authentication up;
  ASSERT_TRUE(ReadAuthentication(Send(SignCmd(kAppId, kChallenge, reg.keyId, kToken)).raw, &up));
  EXPECT_EQ(up.signCounter, 2u);
  c = fpsim::UafConfig();
  c.counterBackwards = true;
  Authentication down;
  ASSERT_TRUE(ReadAuthentication(with(c, SignCmd(kAppId, kChallenge, reg.keyId, kToken)), &down));
  EXPECT_EQ(down.signCounter, 1u);
  EXPECT_TRUE(Verifies(reg.publicKey, down.signedData, down.signature));

  // Limited to one command, the others answer as always.
  c = fpsim::UafConfig();
  // Set directly and not through `with`, because two commands must meet the same settings. Nothing
  // is put back, since SetUp gives the next test a new authenticator.
  c.onlyCommand = cmd::kSign;
  c.forcedStatus = st::kUserLockout;
  auth_->SetConfig(c);
  EXPECT_EQ(Send(Empty(cmd::kGetInfo)).status, st::kOk);
  EXPECT_EQ(Send(SignCmd(kAppId, kChallenge, reg.keyId, kToken)).status, st::kUserLockout);
}

TEST_F(FpSimUaf, ControlLinesSetTheRecordAndReadTheLog) {
  EXPECT_EQ(sim_->Control("uaf config status 5"), "ok");
  EXPECT_EQ(auth_->Config().forcedStatus, 5);
  EXPECT_EQ(Send(Empty(cmd::kGetInfo)).status, st::kUserCancelled);
  // Config lines add to one record: status 5 from above stays set but now applies to 3403 alone,
  // which is why the GetInfo below is answered with OK.
  EXPECT_EQ(sim_->Control("uaf config only 3403"), "ok");
  EXPECT_EQ(sim_->Control("uaf config wrong-tag"), "ok");
  // A trailing 0 switches a flag off; the wrong-tag line without a number switched its flag on.
  EXPECT_EQ(sim_->Control("uaf config counter-back 0"), "ok");
  const fpsim::UafConfig c = auth_->Config();
  EXPECT_EQ(c.onlyCommand, cmd::kSign);
  EXPECT_TRUE(c.wrongOuterTag);
  EXPECT_FALSE(c.counterBackwards);
  EXPECT_EQ(Send(Empty(cmd::kGetInfo)).status, st::kOk);
  EXPECT_EQ(sim_->Control("uaf clear-config"), "ok");
  Register();
  // One entry for each command sent through the tunnel, oldest first, as command/status: GetInfo
  // with the forced 5, GetInfo after the limit to 3403, then Register. The control lines
  // themselves leave no entry.
  EXPECT_EQ(sim_->Control("uaf log"), "ok 3401/0005 3401/0000 3402/0000");
  EXPECT_EQ(sim_->Control("uaf registrations"), "ok 1");
  EXPECT_EQ(sim_->Control("uaf reset"), "ok");
  EXPECT_EQ(sim_->Control("uaf registrations"), "ok 0");
  EXPECT_EQ(sim_->Control("uaf clear-log"), "ok");
  EXPECT_EQ(sim_->Control("uaf log"), "ok");
  // 70000 does not fit in 16 bits, whose largest value is 65535. The others are an unknown
  // setting, a flag value other than 0 or 1, and an unknown line.
  for (const char* bad : {"uaf config status 70000", "uaf config pad 70000", "uaf config nothing",
                          "uaf config wrong-tag 2", "uaf frobnicate"}) {
    EXPECT_EQ(sim_->Control(bad).rfind("error", 0), 0u) << bad;
  }
  // The echo handler has no authenticator lines.
  sim_->SetFidoHandler(nullptr);
  EXPECT_EQ(sim_->Control("uaf log").rfind("error", 0), 0u);
}

// A slow authenticator through libusb and the USB double: Register runs at
// once and its answer waits, so a transfer that ends before the delay times
// out and a later one gets the answer whole. A Sign held for good times
// the host out, and the busy module holds the next request's answer too.
TEST_F(FpSimUaf, LateCommandRunsAtOnceAndIsAnsweredAfterTheDelay) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kDelay(300);
  // Write and read are separate here, unlike in Send, so the test can look at the authenticator
  // while the answer is still held back.
  auto write = [&](const Bytes& command) {
    return port_->Write(hostside::Packet(hostside::Frame(0x5F, command, {})));
  };
  // Cuts the buffer to the bytes received, or to nothing after an error, so old contents cannot be
  // taken for an answer. Returns libusb's own code because the tests tell a timeout from other
  // failures.
  auto readWithin = [&](unsigned timeoutMs, Bytes* in) {
    in->assign(102400, 0);
    int n = 0;
    const int r = libusb_bulk_transfer(handle_, 0x81, in->data(), static_cast<int>(in->size()), &n, timeoutMs);
    in->resize(r == 0 ? static_cast<size_t>(n) : 0);
    return r;
  };

  // The count of 1 makes just this registration late; the Sign sent after it is answered at once.
  sim_->AnswerLate(fpsim::CommandKind::Uaf(cmd::kRegister), kDelay, 1);
  // Taken before the write, so start + kDelay can never lie after the moment the answer becomes
  // readable. Taken later, it could fail a correct answer.
  const auto start = Clock::now();
  ASSERT_EQ(write(RegisterCmd(kAppId, kChallenge, kUser, kToken)), 0);
  ASSERT_EQ(auth_->Registrations().size(), 1u) << "the key is made at once";
  Bytes in;
  int r = readWithin(20, &in);
  // Judged only if the read ended in time. On a slow machine the 20 ms read may return after the
  // 300 ms have passed, and finding an answer is then correct.
  if (Clock::now() < start + kDelay) {
    EXPECT_EQ(r, LIBUSB_ERROR_TIMEOUT) << "nothing before the delay";
  }
  // Repeats after timeouts only, up to ten reads of 2 s, so about 20 s at most. Any other error
  // ends the loop and fails the check below.
  for (int i = 0; i < 10 && r == LIBUSB_ERROR_TIMEOUT; ++i) r = readWithin(2000, &in);
  ASSERT_EQ(r, 0);
  EXPECT_GE(Clock::now() - start, kDelay);
  // The module frame starts behind the first seven bytes of the packet; without more than seven
  // there is nothing to parse.
  ASSERT_GT(in.size(), 7u);
  hostside::Reply reply;
  ASSERT_TRUE(hostside::ParseFrame(Bytes(in.begin() + 7, in.end()), {}, &reply.status, &reply.data,
                                   &reply.encrypted, &reply.why))
      << reply.why;
  EXPECT_EQ(reply.status, 0x00);
  const Answer answer = Read(reply.data);
  EXPECT_EQ(answer.status, st::kOk);
  Registration reg;
  ASSERT_TRUE(ReadRegistration(answer.raw, &reg));
  // The late answer must describe the key that was already stored when the write returned, not one
  // made at reading time.
  EXPECT_EQ(reg.keyId, auth_->Registrations()[0].keyId);
  EXPECT_TRUE(Verifies(reg.publicKey, reg.krd, reg.signature));
  EXPECT_EQ(Send(SignCmd(kAppId, kChallenge, reg.keyId, kToken)).status, st::kOk) << "not late";

  // Given without a count, so the rule is not used up by one Sign; ten minutes is far beyond the
  // reads below.
  sim_->AnswerLate(fpsim::CommandKind::Uaf(cmd::kSign), std::chrono::minutes(10));
  EXPECT_EQ(Send(Empty(cmd::kGetInfo)).status, st::kOk) << "another UAF command";
  ASSERT_EQ(write(SignCmd(kAppId, kChallenge, reg.keyId, kToken)), 0);
  EXPECT_EQ(readWithin(50, &in), LIBUSB_ERROR_TIMEOUT);
  // The Sign answered above took the counter to 1 and the held one to 2, although its answer has
  // not been read.
  EXPECT_EQ(auth_->Registrations()[0].signCounter, 2u) << "signed at once";
  ASSERT_EQ(write(Empty(cmd::kGetInfo)), 0);
  EXPECT_EQ(readWithin(50, &in), LIBUSB_ERROR_TIMEOUT) << "the module is still busy";
}

TEST_F(FpSimUaf, StoreHoldsTheFingerprintFeatureSlots) {
  // Slots count from 0, so slot 58, used below, needs room for at least 59.
  EXPECT_GE(sim_->Info().capacity, 59);
  Bytes import = {58};
  const Bytes t = fpsim::Simulator::MakeTemplate(44);
  import.insert(import.end(), t.begin(), t.end());
  ASSERT_EQ(hostside::Bulk(*port_, 0x51, import).status, 0x00);
  // The finger number must equal the one given to MakeTemplate, and the slot the one in the
  // import's first byte.
  MatchFinger(58, 44, Bytes(32, 1));
}

}  // namespace
