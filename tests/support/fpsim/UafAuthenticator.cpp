/*
 * Answers binary UAF commands from memory, as a fingerprint authenticator would: a TLV command is
 * parsed, dispatched on its two-byte code and answered with one element that holds a status and
 * the result. Handle drives this path: it checks the required fields, lets Run pick the handler,
 * logs the outcome and has Frame build the bytes. The handlers share registrations, feature
 * records, OTP keys and counters under one mutex, which Handle holds throughout, so nothing called
 * from Run may lock again. Injected faults act through active_, which Handle sets before a handler
 * or Frame reads it. Control changes the same state from text lines.
 */
#include "support/fpsim/UafAuthenticator.h"

#include <algorithm>
#include <array>
#include <sstream>

#include "support/fpsim/SimTlv.h"
#include "support/fpsim/UafWire.h"

namespace fpsim {

using tlv::Cat;
using tlv::Put;
using tlv::U16;
using tlv::U32;
using tlv::U8;

namespace {

namespace cmd = uaf::cmd;
namespace tag = uaf::tag;
namespace st = uaf::status;

constexpr size_t kKeyIdSize = 32;
constexpr size_t kNonceSize = 8;
constexpr size_t kBlock = 16;
// The identification block's first 16 bytes, as the device information
// reports them.
constexpr char kDeviceId[] = "VESK-FPSIM-0001-";

// Metadata of the one authenticator: fingerprint, keys in a secure element,
// matcher on chip, no transaction display, SM2 with SM3.
constexpr uint16_t kTypeFlags = 0x0000;
constexpr uint8_t kMaxKeyHandles = 1;
constexpr uint32_t kUserVerifyFingerprint = 0x00000002;
constexpr uint16_t kKeyProtection = 0x000A;     // hardware, secure element
constexpr uint16_t kMatcherOnChip = 0x0004;
constexpr uint16_t kNoTransactionDisplay = 0x0000;

// Fields a command cannot do without; the answer is kParamsInvalid when one
// is absent.
struct Required {
  // Holds the canonical code, so a type-1 OTP command has to pass through Canonical before it is
  // looked up here.
  uint16_t command;
  // Presence is what counts: a field sent with an empty value passes, and the handler has to judge
  // its content. Commands without a row, such as kGetInfo, are not checked.
  std::array<uint16_t, 5> tags;  // 0: unused
};
constexpr Required kRequired[] = {
    {cmd::kRegister,
     {tag::kAppId, tag::kFinalChallengeHash, tag::kUserName, tag::kKhAccessToken,
      tag::kAttestationType}},
    {cmd::kSign, {tag::kAppId, tag::kFinalChallengeHash, tag::kKhAccessToken, 0, 0}},
    {cmd::kDeregister, {tag::kAppId, tag::kKhAccessToken, 0, 0, 0}},
    {cmd::kSetUuid, {tag::kUuid, 0, 0, 0, 0}},
    {cmd::kSetExtData, {tag::kExtData, 0, 0, 0, 0}},
    {cmd::kOtpSign, {tag::kOtpData, 0, 0, 0, 0}},
    {cmd::kOtpDhKey, {tag::kOtpDhKeyOption, tag::kOtpRandom, 0, 0, 0}},
    {cmd::kPubRegister, {tag::kUserName, tag::kPubIsPro, 0, 0, 0}},
    {cmd::kPubDecrypt, {tag::kUserName, tag::kPubEncryptedFeature, 0, 0, 0}},
    {cmd::kPubSign, {tag::kUserName, tag::kFinalChallengeHash, tag::kPubFeatureHash, 0, 0}},
};

// The device-type-1 OTP codes run as their 0x342x twins.
uint16_t Canonical(uint16_t command) {
  switch (command) {
    case cmd::kOtpGenKeyType1: return cmd::kOtpGenKey;
    case cmd::kOtpSignType1: return cmd::kOtpSign;
    case cmd::kOtpDhKeyType1: return cmd::kOtpDhKey;
    default: return command;
  }
}

// The length stops at the terminating zero, so the 16 characters of kDeviceId become 16 bytes, not
// 17.
Bytes Text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

// Uncompressed point: 04 X Y.
Bytes RawPoint(const Bytes& xy) {
  // Filling the whole buffer with 04 sets the prefix; the copy then overwrites everything after
  // it. A 64-byte X||Y gives 65 bytes.
  Bytes p(xy.size() + 1, 0x04);
  std::copy(xy.begin(), xy.end(), p.begin() + 1);
  return p;
}

// Key that seals the OTP key on its way: SM3 of the host's random text,
// the digest's halves XORed.
Bytes SealKey(const Bytes& random) {
  const Bytes d = Sm3(random);
  Bytes key(kBlock);
  // The digest has 32 bytes, so byte 0 of the key is d[0] ^ d[16] and byte 15 is d[15] ^ d[31].
  for (size_t i = 0; i < kBlock; ++i) key[i] = static_cast<uint8_t>(d[i] ^ d[i + kBlock]);
  return key;
}

std::string Hex4(uint16_t v) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  // Takes the highest four bits first and keeps leading zeros: 0x0009 becomes "0009".
  for (int shift = 12; shift >= 0; shift -= 4) s += digits[(v >> shift) & 15];
  return s;
}

}  // namespace

// Elements stay in the order they arrived, so when a tag is repeated the first one wins. Lookups
// are linear.
struct UafAuthenticator::Fields {
  std::vector<tlv::Element> elements;
  // The pointer reaches into elements and is good as long as this object lives unchanged. Null
  // means absent, which differs from a present but empty value.
  const Bytes* Find(uint16_t t) const {
    for (const tlv::Element& e : elements) {
      if (e.tag == t) return &e.value;
    }
    return nullptr;
  }
  // Returns a copy, and an empty one for an absent tag. Use Find where absent and empty must be
  // told apart, as Deregister does for the key ID.
  Bytes Get(uint16_t t) const {
    const Bytes* v = Find(t);
    return v ? *v : Bytes();
  }
};

// The sealing key is random for each instance, so a feature sealed by one authenticator cannot be
// opened by another.
UafAuthenticator::UafAuthenticator() : featureKey_(RandomBytes(kBlock)) {}

Bytes UafAuthenticator::Handle(const Bytes& command, uint8_t* statusByte) {
  return Handle(command, FidoContext(), statusByte);
}

// The status byte parameter is left untouched; the status travels inside the answer. The lock
// covers parsing, running, logging and framing, so concurrent commands are handled one after
// another.
Bytes UafAuthenticator::Handle(const Bytes& command, const FidoContext& context, uint8_t*) {
  std::lock_guard<std::mutex> lock(mu_);
  // The tag is little-endian: bytes 02 34 give 0x3402. A command shorter than two bytes gets code
  // 0 and so is answered under tag 0x0200.
  const uint16_t code =
      command.size() >= 2 ? static_cast<uint16_t>(command[0] | (command[1] << 8)) : 0;
  tlv::Element outer;
  Fields f;
  const bool readable = tlv::ReadOne(command, &outer) && tlv::ReadAll(outer.value, &f.elements);
  // Compared with the code as sent, not the canonical one: a fault set for 0x3425 leaves 0x3415
  // alone.
  const bool misbehave = config_.onlyCommand == 0 || config_.onlyCommand == code;
  active_ = misbehave;

  uint16_t status = st::kOk;
  Bytes body;
  // Comes before the readability check, so a forced status also answers a malformed command.
  // Forcing 0 gives a success without a body, and no handler runs.
  if (misbehave && config_.forcedStatus >= 0) {
    status = static_cast<uint16_t>(config_.forcedStatus);
  } else if (!readable) {
    status = st::kParamsInvalid;
  } else {
    const uint16_t canonical = Canonical(code);
    for (const Required& r : kRequired) {
      if (r.command != canonical) continue;
      for (uint16_t t : r.tags) {
        // The loop goes on after a miss, which is harmless because the status can only be set to
        // the same value again.
        if (t != 0 && f.Find(t) == nullptr) status = st::kParamsInvalid;
      }
    }
    try {
      // Handlers may throw, for instance from SignOrFail; the exception must end here so that the
      // caller still receives an answer.
      if (status == st::kOk) status = Run(canonical, f, context, &body);
    } catch (const std::exception&) {
      status = st::kErrUnknown;  // an answer that does not fit its fields
    }
  }
  // A handler may have filled the body before it failed, and an error answer carries the status
  // element alone.
  if (status != st::kOk) body.clear();

  UafLogEntry entry;
  // An unreadable command is logged as 0 even when its first two bytes gave a code, while Frame
  // still answers under that code.
  entry.command = readable ? code : 0;
  entry.status = status;
  entry.finalChallengeHash = f.Get(tag::kFinalChallengeHash);
  entry.context = context;
  log_.push_back(std::move(entry));
  try {
    // If building the answer throws, the body is dropped and a bare unknown-error answer is framed
    // in its place.
    return Frame(code, status, body);
  } catch (const std::exception&) {
    return Frame(code, st::kErrUnknown, {});
  }
}

// Faults are applied in a fixed order: status element, outer tag, padding, then truncation.
// Padding has to precede the outer Put so that its length covers the filler; truncation follows it
// so that the length no longer fits.
Bytes UafAuthenticator::Frame(uint16_t command, uint16_t statusWord, const Bytes& body) const {
  const bool m = active_;
  Bytes value = (m && config_.missingStatus) ? Bytes() : Put(tag::kStatusCode, U16(statusWord));
  value.insert(value.end(), body.begin(), body.end());
  // Register, 0x3402, is answered as 0x3602, or as 0x3603 when the wrong tag is switched on.
  const uint16_t outerTag =
      static_cast<uint16_t>(command + uaf::kAnswerOffset + ((m && config_.wrongOuterTag) ? 1 : 0));
  constexpr size_t kHeaders = 8;  // the outer element's and the filler's
  // The filler makes the whole answer padTo bytes long. With padTo 100 and a bare 6-byte status
  // element, it holds 100 - 6 - 8 = 86 zeros. The comparison also keeps the unsigned subtraction
  // from wrapping; an answer already that long is left as it is.
  if (m && config_.padTo > value.size() + kHeaders) {
    value = Cat({value, Put(tag::kFiller, Bytes(config_.padTo - value.size() - kHeaders, 0))});
  }
  Bytes answer = Put(outerTag, value);
  if (m && config_.truncateBy > 0) {
    // The length fields stay as written: they announce more than arrives.
    answer.resize(answer.size() - std::min(config_.truncateBy, answer.size()));
  }
  return answer;
}

// Expects the canonical code and the lock held. Required fields are known to be present by now,
// but not to be well formed.
uint16_t UafAuthenticator::Run(uint16_t command, const Fields& f, const FidoContext& ctx,
                               Bytes* body) {
  switch (command) {
    case cmd::kGetInfo: return GetInfo(body);
    case cmd::kRegister: return Register(f, ctx, body);
    case cmd::kSign: return Sign(f, ctx, body);
    case cmd::kDeregister: return Deregister(f);
    case cmd::kAppIds: return AppIds(body);
    case cmd::kGetRegistrations: return GetRegistrations(f, body);
    case cmd::kSetUuid: return StoreData(f, tag::kUuid, &uuid_, &hasUuid_);
    case cmd::kSetExtData: return StoreData(f, tag::kExtData, &extData_, &hasExtData_);
    case cmd::kGetUuid:
      // Before a UUID is set the answer is a success without the element. The flag, not the
      // length, decides, so a UUID stored as empty comes back as an empty element.
      if (hasUuid_) *body = Put(tag::kUuid, uuid_);
      return st::kOk;
    case cmd::kGetExtData:
      if (hasExtData_) *body = Put(tag::kExtData, extData_);
      return st::kOk;
    // Must be the unlocked variant: Handle already holds mu_, and std::mutex is not recursive, so
    // Reset would lock it a second time.
    case cmd::kReset: ResetLocked(); return st::kOk;
    case cmd::kOtpGenKey: return OtpGenKey(f, body);
    case cmd::kOtpSign: return OtpSign(f, body);
    case cmd::kOtpDhKey: return OtpDhKey(f, body);
    case cmd::kPubRegister: return PubRegister(f, ctx, body);
    case cmd::kPubDecrypt: return PubDecrypt(f, body);
    case cmd::kPubSign: return PubSign(f, ctx, body);
    default: return st::kCmdNotSupported;
  }
}

uint16_t UafAuthenticator::GetInfo(Bytes* body) {
  // The metadata fields have no tags of their own and are told apart by position alone: 2 + 1 + 4
  // + 2 + 2 + 2 + 2 = 15 bytes. Changing the order or a width shifts what follows.
  const Bytes metadata = Cat({U16(kTypeFlags), U8(kMaxKeyHandles), U32(kUserVerifyFingerprint),
                              U16(kKeyProtection), U16(kMatcherOnChip),
                              U16(kNoTransactionDisplay), U16(uaf::kAlgSignSm2Sm3Raw)});
  const Bytes info = Cat({Put(tag::kAuthenticatorIndex, U8(0)), Put(tag::kAaid, Text(uaf::kAaid)),
                          Put(tag::kMetadata, metadata),
                          Put(tag::kAssertionScheme, Text(uaf::kAssertionScheme)),
                          Put(tag::kAttestationType, U16(tag::kAttestationBasicSurrogate))});
  *body = Cat({Put(tag::kApiVersion, U16(uaf::kApiVersion)), Put(tag::kDeviceId, Text(kDeviceId)),
               Put(tag::kAuthenticatorInfo, info)});
  return st::kOk;
}

// Passes at once unless the switch is on and applies to this command. Otherwise the last match
// must have succeeded and its self data must equal the challenge byte for byte.
bool UafAuthenticator::ChallengeVerified(const Bytes& finalChallenge, const FidoContext& ctx) const {
  if (!(active_ && config_.requireVerifiedChallenge)) return true;
  return ctx.matched && ctx.matchSelfData == finalChallenge;
}

// Changes the stored counter and returns the new value, so a key registered with 0 signs first
// with 1. Going backwards, 5 becomes 4, and 0 stays 0 rather than wrapping to the largest value.
uint32_t UafAuthenticator::NextCounter(uint32_t* counter) const {
  if (active_ && config_.counterBackwards) {
    if (*counter > 0) --*counter;
  } else {
    ++*counter;
  }
  return *counter;
}

// Reports failure by exception, because its callers return bytes and have no status to pass on;
// Handle turns it into kErrUnknown.
Bytes UafAuthenticator::SignOrFail(const Bytes& privateKey, const Bytes& data) {
  Bytes rs;
  if (!Sm2SignMessage(privateKey, data, &rs)) throw std::runtime_error("signing failed");
  // Flipping the lowest bit of the last byte keeps the signature's length, so the answer still
  // parses and fails only at verification.
  if (active_ && config_.corruptSignature) rs.back() ^= 0x01;
  return rs;
}

// Reads regCounter_ as it stands, so the caller has to raise it first. The signature covers the
// complete registration data element, its tag and length included.
Bytes UafAuthenticator::RegAssertion(const Bytes& finalChallenge, const Bytes& keyId,
                                     uint32_t signCounter, const Bytes& privateKey,
                                     const Bytes& publicKey) {
  const Bytes info = Cat({U16(uaf::kAuthenticatorVersion), U8(uaf::kModeUserVerified),
                          U16(uaf::kAlgSignSm2Sm3Raw), U16(uaf::kAlgKeyEccX962Raw)});
  const Bytes krd = Put(
      tag::kKeyRegistrationData,
      Cat({Put(tag::kAaid, Text(uaf::kAaid)), Put(tag::kAssertionInfo, info),
           Put(tag::kFinalChallengeHash, finalChallenge), Put(tag::kKeyId, keyId),
           Put(tag::kCounters, Cat({U32(signCounter), U32(regCounter_)})),
           Put(tag::kPublicKey, RawPoint(publicKey))}));
  // Surrogate basic attestation: the new key signs its own registration.
  const Bytes attestation =
      Put(tag::kAttestationBasicSurrogate, Put(tag::kSignature, SignOrFail(privateKey, krd)));
  return Put(tag::kRegAssertion, Cat({krd, attestation}));
}

Bytes UafAuthenticator::AuthAssertion(const Bytes& finalChallenge, const Bytes& transaction,
                                      const Bytes& keyId, uint32_t signCounter,
                                      const Bytes& privateKey) {
  // An empty transaction counts as none: the mode stays user-verified and the content hash element
  // is still written, but empty. The fresh nonce makes two assertions over the same challenge
  // differ.
  const bool shown = !transaction.empty();
  const Bytes info =
      Cat({U16(uaf::kAuthenticatorVersion),
           U8(shown ? uaf::kModeTransactionShown : uaf::kModeUserVerified),
           U16(uaf::kAlgSignSm2Sm3Raw)});
  const Bytes signedData =
      Put(tag::kSignedData,
          Cat({Put(tag::kAaid, Text(uaf::kAaid)), Put(tag::kAssertionInfo, info),
               Put(tag::kAuthenticatorNonce, RandomBytes(kNonceSize)),
               Put(tag::kFinalChallengeHash, finalChallenge),
               Put(tag::kTransactionContentHash, shown ? Sm3(transaction) : Bytes()),
               Put(tag::kKeyId, keyId), Put(tag::kCounters, U32(signCounter))}));
  return Put(tag::kAuthAssertion,
             Cat({signedData, Put(tag::kSignature, SignOrFail(privateKey, signedData))}));
}

// The checks run before a key is made or the counter moves, so a refused request leaves no trace
// but its log entry.
uint16_t UafAuthenticator::Register(const Fields& f, const FidoContext& ctx, Bytes* body) {
  uint16_t attestation = 0;
  if (!tlv::AsU16(f.Get(tag::kAttestationType), &attestation)) return st::kParamsInvalid;
  if (attestation != tag::kAttestationBasicSurrogate) return st::kAttestationNotSupported;
  const Bytes challenge = f.Get(tag::kFinalChallengeHash);
  if (!ChallengeVerified(challenge, ctx)) return st::kAccessDenied;
  UafRegistration reg;
  if (!Sm2GenerateKey(&reg.privateKey, &reg.publicKey)) return st::kErrUnknown;
  reg.appId = f.Get(tag::kAppId);
  reg.keyId = RandomBytes(kKeyIdSize);
  reg.khAccessToken = f.Get(tag::kKhAccessToken);
  reg.userName = f.Get(tag::kUserName);
  // Without a match the index stays empty, and GetRegistrations then leaves the element out. The
  // index is cut to one byte.
  if (ctx.matched) reg.fingerIndex = U8(static_cast<uint8_t>(ctx.matchIndex));
  // Raised before RegAssertion reads it, so the first registration reports 1. Feature
  // registrations draw on the same counter.
  ++regCounter_;
  *body = Put(tag::kAuthenticatorAssertion,
              RegAssertion(challenge, reg.keyId, reg.signCounter, reg.privateKey, reg.publicKey));
  // Stored after the assertion is built: if signing throws, no registration remains that the
  // caller never heard of. The move must also come last, since the assertion reads reg.
  registrations_.push_back(std::move(reg));
  return st::kOk;
}

uint16_t UafAuthenticator::Sign(const Fields& f, const FidoContext& ctx, Bytes* body) {
  const Bytes* keyId = f.Find(tag::kKeyId);
  // Either tag may name the key, which is why neither is in the required table; the key ID wins
  // when both are sent.
  if (keyId == nullptr) keyId = f.Find(tag::kKeyHandle);
  if (keyId == nullptr) return st::kParamsInvalid;
  const Bytes appId = f.Get(tag::kAppId);
  auto reg = std::find_if(registrations_.begin(), registrations_.end(), [&](const UafRegistration& r) {
    // The key must belong to the named application, so a valid key ID under another application's
    // ID is answered as a missing key.
    return r.appId == appId && r.keyId == *keyId;
  });
  if (reg == registrations_.end()) return st::kKeyDisappeared;
  if (reg->khAccessToken != f.Get(tag::kKhAccessToken)) return st::kAccessDenied;
  const Bytes challenge = f.Get(tag::kFinalChallengeHash);
  if (!ChallengeVerified(challenge, ctx)) return st::kAccessDenied;
  // Moves after the checks, so refused requests do not use up a counter value. It stays moved if
  // signing then throws.
  const uint32_t counter = NextCounter(&reg->signCounter);
  *body = Put(tag::kAuthenticatorAssertion,
              AuthAssertion(challenge, f.Get(tag::kTransactionContent), reg->keyId, counter,
                            reg->privateKey));
  return st::kOk;
}

// With a key ID, an unknown key and a wrong token are both errors. Without one the answer is a
// success even when nothing matched or was removed.
uint16_t UafAuthenticator::Deregister(const Fields& f) {
  const Bytes appId = f.Get(tag::kAppId);
  const Bytes token = f.Get(tag::kKhAccessToken);
  const Bytes* keyId = f.Find(tag::kKeyId);
  auto matches = [&](const UafRegistration& r) {
    return r.appId == appId && (keyId == nullptr || r.keyId == *keyId);
  };
  const auto found = std::count_if(registrations_.begin(), registrations_.end(), matches);
  if (keyId != nullptr && found == 0) return st::kKeyDisappeared;
  // Without a key ID every registration of the application goes that this
  // token opened; with one, a wrong token removes nothing.
  const bool anyOtherToken = std::any_of(registrations_.begin(), registrations_.end(),
                                         [&](const UafRegistration& r) {
                                           return matches(r) && r.khAccessToken != token;
                                         });
  if (keyId != nullptr && anyOtherToken) return st::kAccessDenied;
  // Of three registrations of one application, two opened with this token and one with another, a
  // request without a key ID removes the two and keeps the third.
  registrations_.erase(std::remove_if(registrations_.begin(), registrations_.end(),
                                      [&](const UafRegistration& r) {
                                        return matches(r) && r.khAccessToken == token;
                                      }),
                       registrations_.end());
  return st::kOk;
}

uint16_t UafAuthenticator::AppIds(Bytes* body) {
  std::vector<Bytes> seen;
  Bytes list;
  for (const UafRegistration& r : registrations_) {
    // Lists an application once however many registrations it has, in the order of first
    // registration. No registrations give an empty list, not an error.
    if (std::find(seen.begin(), seen.end(), r.appId) != seen.end()) continue;
    seen.push_back(r.appId);
    list = Cat({list, Put(tag::kAppId, r.appId)});
  }
  *body = Put(tag::kAuthenticatorAssertion, list);
  return st::kOk;
}

uint16_t UafAuthenticator::GetRegistrations(const Fields& f, Bytes* body) {
  // Both filters are optional and combine: a missing tag lets everything through, while a present
  // but empty one matches only empty values.
  const Bytes* appId = f.Find(tag::kAppId);
  const Bytes* token = f.Find(tag::kKhAccessToken);
  Bytes list;
  for (const UafRegistration& r : registrations_) {
    if (appId != nullptr && r.appId != *appId) continue;
    if (token != nullptr && r.khAccessToken != *token) continue;
    Bytes entry = Cat({Put(tag::kAppId, r.appId), Put(tag::kKeyId, r.keyId),
                       Put(tag::kUserName, r.userName)});
    if (!r.fingerIndex.empty()) entry = Cat({entry, Put(tag::kFingerIndex, r.fingerIndex)});
    list = Cat({list, Put(tag::kRegistrationEntry, entry)});
  }
  *body = Put(tag::kAuthenticatorAssertion, list);
  return st::kOk;
}

// Overwrites an earlier value. The flag lets the get commands tell a stored empty value from one
// never set.
uint16_t UafAuthenticator::StoreData(const Fields& f, uint16_t t, Bytes* store, bool* has) {
  *store = f.Get(t);
  *has = true;
  return st::kOk;
}

uint16_t UafAuthenticator::OtpGenKey(const Fields& f, Bytes* body) {
  OtpKey key;
  if (!Sm2GenerateKey(&key.privateKey, &key.publicKey)) return st::kErrUnknown;
  key.userName = f.Get(tag::kUserName);
  key.keyId = RandomBytes(kKeyIdSize);
  *body = Put(tag::kOtpPublicKey, RawPoint(key.publicKey));
  // Earlier keys are kept, but OtpSign uses the last one, so a new key takes over signing from
  // here on.
  otpKeys_.push_back(std::move(key));
  return st::kOk;
}

uint16_t UafAuthenticator::OtpSign(const Fields& f, Bytes* body) {
  if (otpKeys_.empty()) return st::kKeyDisappeared;
  const OtpKey& key = otpKeys_.back();
  *body = Cat({Put(tag::kOtpKeyId, key.keyId),
               Put(tag::kOtpSignature, SignOrFail(key.privateKey, f.Get(tag::kOtpData)))});
  return st::kOk;
}

// Moves the key text in either direction under a key derived from the random text in the same
// request. Option 0 stores what the host sent; option 1 returns the stored text, sealed under the
// new random text.
uint16_t UafAuthenticator::OtpDhKey(const Fields& f, Bytes* body) {
  constexpr uint8_t kHandOver = 0;
  constexpr uint8_t kFetch = 1;
  uint8_t option = 0;
  const Bytes random = f.Get(tag::kOtpRandom);
  if (!tlv::AsU8(f.Get(tag::kOtpDhKeyOption), &option) || random.empty()) {
    return st::kParamsInvalid;
  }
  const Bytes key = SealKey(random);
  if (option == kHandOver) {
    Bytes plain;
    if (!Sm4Ecb(false, key, f.Get(tag::kOtpDhKey), &plain) || plain.empty()) {
      return st::kParamsInvalid;
    }
    // The text ends at its zero padding.
    plain.erase(std::find(plain.begin(), plain.end(), 0), plain.end());
    // Text that begins with a zero byte ends up empty here, and a later fetch then answers
    // kKeyDisappeared.
    dhKey_ = plain;
    return st::kOk;
  }
  if (option != kFetch) return st::kParamsInvalid;
  if (dhKey_.empty()) return st::kKeyDisappeared;
  Bytes padded = dhKey_;
  // Rounds up to whole blocks, since ECB takes nothing less: 33 bytes become 48, and 32 stay 32.
  // The zeros added are what the hand-over branch strips.
  padded.resize((padded.size() + kBlock - 1) / kBlock * kBlock, 0);
  Bytes sealed;
  if (!Sm4Ecb(true, key, padded, &sealed)) return st::kErrUnknown;
  *body = Put(tag::kOtpDhKey, sealed);
  return st::kOk;
}

uint16_t UafAuthenticator::PubRegister(const Fields& f, const FidoContext& ctx, Bytes* body) {
  uint8_t isPro = 0;
  if (!tlv::AsU8(f.Get(tag::kPubIsPro), &isPro)) return st::kParamsInvalid;
  PubRecord rec;
  rec.userName = f.Get(tag::kUserName);
  rec.alias = f.Get(tag::kPubAlias);
  Bytes challenge;
  Bytes sealed;
  // The two kinds differ in what the new key signs: the hash of the supplied feature here, the
  // self data of the last match in the other branch, which leaves featureHash empty.
  if (isPro == 0) {
    // A feature exported from the module: the server keeps it sealed and
    // hands it back for decryption before a signature.
    const Bytes feature = f.Get(tag::kPubFeature);
    if (feature.empty()) return st::kParamsInvalid;
    rec.featureHash = Sm3(feature);
    challenge = rec.featureHash;
    const Bytes iv = RandomBytes(kBlock);
    Bytes cipher;
    if (!Sm4CbcEncrypt(featureKey_, iv, feature, &cipher)) return st::kErrUnknown;
    // The IV goes in front because PubDecrypt has to split it off again; sealing one feature twice
    // gives different bytes.
    sealed = Cat({iv, cipher});
  } else {
    if (!ctx.matched) return st::kUserNotEnrolled;
    challenge = ctx.matchSelfData;
  }
  if (!Sm2GenerateKey(&rec.privateKey, &rec.publicKey)) return st::kErrUnknown;
  rec.keyId = RandomBytes(kKeyIdSize);
  ++regCounter_;
  Bytes value = RegAssertion(challenge, rec.keyId, 0, rec.privateKey, rec.publicKey);
  if (!sealed.empty()) value = Cat({value, Put(tag::kPubEncryptedFeature, sealed)});
  *body = Put(tag::kAuthenticatorAssertion, value);
  pubRecords_.push_back(std::move(rec));
  return st::kOk;
}

uint16_t UafAuthenticator::PubDecrypt(const Fields& f, Bytes* body) {
  const Bytes sealed = f.Get(tag::kPubEncryptedFeature);
  const Bytes user = f.Get(tag::kUserName);
  Bytes feature;
  // Needs 32 bytes, a 16-byte IV and at least one cipher block; the size test comes first because
  // the slices would otherwise run past the end.
  if (sealed.size() < 2 * kBlock ||
      !Sm4CbcDecrypt(featureKey_, Bytes(sealed.begin(), sealed.begin() + kBlock),
                     Bytes(sealed.begin() + kBlock, sealed.end()), &feature)) {
    return st::kAccessDenied;
  }
  const Bytes hash = Sm3(feature);
  // Decrypting is not enough: the feature's hash must belong to a record of the same user. After a
  // reset an old sealed feature is therefore refused, although featureKey_ still opens it.
  const bool own = std::any_of(pubRecords_.begin(), pubRecords_.end(), [&](const PubRecord& r) {
    return r.userName == user && r.featureHash == hash;
  });
  if (!own) return st::kAccessDenied;
  *body = Put(tag::kPubFeature, feature);
  return st::kOk;
}

uint16_t UafAuthenticator::PubSign(const Fields& f, const FidoContext& ctx, Bytes* body) {
  const Bytes user = f.Get(tag::kUserName);
  const Bytes hash = f.Get(tag::kPubFeatureHash);
  auto rec = std::find_if(pubRecords_.begin(), pubRecords_.end(), [&](const PubRecord& r) {
    // Records made from a match have an empty hash; without the emptiness test, a request with an
    // empty hash field would select one of them. Among equal records the oldest signs.
    return r.userName == user && !r.featureHash.empty() && r.featureHash == hash;
  });
  if (rec == pubRecords_.end()) return st::kKeyDisappeared;
  const Bytes challenge = f.Get(tag::kFinalChallengeHash);
  if (!ChallengeVerified(challenge, ctx)) return st::kAccessDenied;
  const uint32_t counter = NextCounter(&rec->signCounter);
  *body = Put(tag::kAuthenticatorAssertion,
              AuthAssertion(challenge, {}, rec->keyId, counter, rec->privateKey));
  return st::kOk;
}

// The caller must hold mu_. The registration counter, the feature key, the configuration and the
// log are kept, so registration numbers go on rising across a reset.
void UafAuthenticator::ResetLocked() {
  registrations_.clear();
  pubRecords_.clear();
  otpKeys_.clear();
  uuid_.clear();
  hasUuid_ = false;
  extData_.clear();
  hasExtData_ = false;
  dhKey_.clear();
}

void UafAuthenticator::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  ResetLocked();
}

void UafAuthenticator::SetConfig(const UafConfig& config) {
  std::lock_guard<std::mutex> lock(mu_);
  config_ = config;
}

UafConfig UafAuthenticator::Config() const {
  std::lock_guard<std::mutex> lock(mu_);
  return config_;
}

// Hands out a copy, so the caller can read it without the lock while commands go on changing the
// original.
std::vector<UafRegistration> UafAuthenticator::Registrations() const {
  std::lock_guard<std::mutex> lock(mu_);
  return registrations_;
}

std::vector<UafLogEntry> UafAuthenticator::Log() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

void UafAuthenticator::ClearLog() {
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
}

Bytes UafAuthenticator::Uuid() const {
  std::lock_guard<std::mutex> lock(mu_);
  return uuid_;
}

// ------------------------------------------------------------ control lines

std::string UafAuthenticator::Control(const std::string& line) {
  // Must not hold mu_ here, because Config, SetConfig, Log and the other methods called below take
  // it themselves.
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  // Reads the next word and accepts it only if it is a number to its last character and within
  // max. "12x" fails, and so does "-1", which wraps to a huge value.
  auto number = [&](unsigned long max, unsigned long* v, int base = 10) {
    std::string s;
    if (!(in >> s)) return false;
    try {
      size_t used = 0;
      *v = std::stoul(s, &used, base);
      return used == s.size() && *v <= max;
    } catch (...) {
      return false;
    }
  };
  if (verb == "config") {
    // "config KEY [VALUE]": one field of the misbehaviour record.
    std::string key;
    in >> key;
    unsigned long v = 1;
    UafConfig c = Config();
    // The command is read as hexadecimal, "3402", but the status below as decimal: status 0x10 is
    // written 16. A bad number falls through the chain to "error config".
    if (key == "only" && number(0xFFFF, &v, 16)) {
      c.onlyCommand = static_cast<uint16_t>(v);
    } else if (key == "status" && number(0xFFFF, &v)) {
      // A negative status cannot be entered, so clear-config is the way back to forcing none.
      c.forcedStatus = static_cast<int>(v);
    } else if (key == "truncate" && number(0xFFFF, &v)) {
      c.truncateBy = v;
    } else if (key == "pad" && number(60000, &v)) {
      c.padTo = v;
    } else if (key == "wrong-tag" || key == "no-status" || key == "bad-signature" ||
               key == "counter-back" || key == "require-match") {
      bool on = true;  // a switch without a value turns on
      std::string s;
      if (in >> s) {
        if (s != "0" && s != "1") return "error config value";
        on = s == "1";
      }
      if (key == "wrong-tag") c.wrongOuterTag = on;
      if (key == "no-status") c.missingStatus = on;
      if (key == "bad-signature") c.corruptSignature = on;
      if (key == "counter-back") c.counterBackwards = on;
      if (key == "require-match") c.requireVerifiedChallenge = on;
    } else {
      return "error config";
    }
    // Reached only after the value was accepted, so a rejected line leaves the configuration as it
    // was.
    SetConfig(c);
    return "ok";
  }
  if (verb == "clear-config") return SetConfig(UafConfig()), "ok";
  if (verb == "log") {
    // Command and status only: the challenge is the test's to read in process.
    std::string s = "ok";
    // A successful registration shows up as " 3402/0000", oldest command first.
    for (const UafLogEntry& e : Log()) s += " " + Hex4(e.command) + "/" + Hex4(e.status);
    return s;
  }
  if (verb == "clear-log") return ClearLog(), "ok";
  if (verb == "registrations") return "ok " + std::to_string(Registrations().size());
  if (verb == "otp-key-sm3") {
    // A digest, never the key: a test compares it with the key it derived.
    std::lock_guard<std::mutex> lock(mu_);
    if (dhKey_.empty()) return "ok none";
    static const char* digits = "0123456789abcdef";
    std::string s = "ok ";
    for (uint8_t b : Sm3(dhKey_)) s += std::string{digits[b >> 4], digits[b & 15]};
    return s;
  }
  if (verb == "reset") return Reset(), "ok";
  return "error unknown uaf command";
}

}  // namespace fpsim
