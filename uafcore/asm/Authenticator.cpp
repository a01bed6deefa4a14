// The standard UAF operations of the ASM: GetInfo, Register, Authenticate,
// Deregister and GetRegistrations, with the final-challenge digest and the
// KHAccessToken.
#include "uafcore/asm/Authenticator.h"

#include <cstring>
#include <memory>

#include "uafcore/asm/GetInfoOut.h"
#include "uafcore/authenticator/AKTags.h"
#include "uafcore/authenticator/ASMException.h"
#include "utils/Base64.h"
#include "utils/Helpers.h"
#include "utils/Log.h"
#include "utils/Sm3.h"

// Hex text, 64 characters for 32 bytes. It is hashed into the KHAccessToken in decoded form, so
// changing it changes the token of every application.
const char* const asm_token = "5A8C3E1F07B24D69A1E6C0F3582B7D94E03F6A1C9D2758B4F16E0A3C87D25B19";

// The one instance that the dispatcher works on. It outlives single requests, so info_ read by one
// GetInfo is still there for a later registration, while the processor is replaced around each
// request.
asmcore::Authenticator authenticator;

namespace asmcore {

namespace {

using vesk::asmsdk::IMatcher;

// This text and the next go into the KHAccessToken hash byte for byte; a changed character gives a
// different token.
constexpr const char* kCallerID = "CallerID";
constexpr const char* kPersonaID = "DEDODUD";
constexpr size_t kDigestSize = 32;
// Work area of the KHAccessToken's concatenation.
constexpr size_t kAccessTokenArea = 256;
// Base64url key IDs and transaction contents decode into this much.
constexpr size_t kKeyIdArea = 1024;

struct MatcherMapping {
  int matcher;
  int32_t status;
};

// The matcher never produces 4; it keeps its status all the same. 7 is a
// device that failed, the status that reads "no device".
constexpr MatcherMapping kMatcherMap[] = {
    {IMatcher::CANCELED, UAF_ASM_STATUS_USER_CANCELLED}, {4, UAF_ASM_STATUS_MATCHER_4},
    {IMatcher::NO_MATCH, UAF_ASM_STATUS_NO_MATCH},       {IMatcher::TIMEOUT, UAF_ASM_STATUS_TIMEOUT},
    {IMatcher::DEVICE_FAILED, UAF_ASM_STATUS_MATCHER_7}, {IMatcher::BAD_IMAGE, UAF_ASM_STATUS_BAD_IMAGE},
};

// A codec failure: cancelled when the exception says so, otherwise an
// error, also when the answer's status word had been 0.
int32_t exceptionStatus(const ASMException& e) {
  // The exception's error number is compared with the matcher's cancel code, so both share one
  // numbering here.
  return e.getError() == IMatcher::CANCELED ? UAF_ASM_STATUS_USER_CANCELLED : UAF_ASM_STATUS_ERROR;
}

AKProcessor::Bytes bytesOf(const std::string& s) { return AKProcessor::Bytes(s.begin(), s.end()); }

}  // namespace

// Success has no row and would come out as an error, so callers test for it first, as verifyUser
// does.
int32_t matcherStatus(int result) {
  for (const MatcherMapping& m : kMatcherMap)
    if (m.matcher == result) return m.status;
  return UAF_ASM_STATUS_ERROR;
}

// Decodes Base64 or, with url set, Base64url text into at most capacity bytes. With capacity 100,
// a value of 101 bytes still fits the area, but its length 101 exceeds 100 and it is refused
// instead of cut. On failure out is emptied. Success does not promise a non-empty result, so
// callers that need content test for it themselves.
bool decodeInto(const std::string& text, bool url, size_t capacity, std::vector<unsigned char>& out) {
  const std::string b64 = url ? CBase64::UrlDecode(text) : text;
  std::vector<unsigned char> area(capacity + 1, 0);
  // One byte more than the area tells an overlong value from one that fits.
  unsigned long length = static_cast<unsigned long>(area.size());
  // Decode takes the size of the area in length and puts the decoded size back into it.
  if (CBase64::Decode(b64, area.data(), &length) != 1 || length > capacity) {
    out.clear();
    return false;
  }
  out.assign(area.begin(), area.begin() + static_cast<long>(length));
  return true;
}

Authenticator::~Authenticator() = default;

// Valid only for an object created with new; the global instance above must not be released this
// way.
void Authenticator::release() { delete this; }

void Authenticator::getCallerID() { callerID_ = kCallerID; }
void Authenticator::getPersonaID() { personaID_ = kPersonaID; }
void Authenticator::getASMToken() { asmToken_ = asm_token; }

// result_ is owned here, so pointers handed out in a Result end with this call. Resetting it to
// null makes a second call harmless.
void Authenticator::releaseResult() {
  delete result_;
  result_ = nullptr;
}

// Every operation ends here. The object takes ownership of result and deletes the one before,
// unless it is the same pointer: authenticate stores its result early and passes it again at the
// end, and deleting it then would return a dangling pointer.
Authenticator::Result Authenticator::finish(int32_t status, vesk::asmapi::IAuthenticator* result) {
  if (result_ != result) delete result_;
  status_ = status;
  result_ = result;
  return {status_, result_};
}

Authenticator::Result Authenticator::finishWith(int32_t status, vesk::asmapi::IAuthenticator* result,
                                                Response& resp) {
  // Keeps the status in the response equal to the returned one; finish alone leaves the response's
  // status as the exchange set it.
  resp.status = static_cast<int16_t>(status);
  return finish(status, result);
}

// False means only that no processor is installed, so nothing was sent. A refusal by the device
// shows in resp.status and a codec failure arrives as an ASMException, so callers have to look at
// those too.
bool Authenticator::exchange(const Request& req, Response& resp) {
  if (processor_ == nullptr) return false;
  processor_->processAK(req, resp);
  return true;
}

void Authenticator::appendRegistrations(Request& req, Response& resp, vesk::asmapi::GetRegistrationsOut& out) {
  // Entries from an earlier use must not be listed if this exchange fails.
  resp.regInfos.clear();
  req.command = static_cast<int16_t>(TAG_UAFV1_GET_REGISTRATIONS_CMD);
  if (!exchange(req, resp)) resp.status = UAF_ASM_STATUS_ERROR;
  // appReg serves as a collector: it is cleared, takes all key IDs under the one application ID of
  // the response, and is then copied into appRegs as a single entry.
  out.appReg.ClearBuff();
  for (const AKProcessor::getRegInfo& r : resp.regInfos)
    out.appReg.setKeyIDtoObject(resp.regAppID, r.keyID, r.userName, r.fpIndex);
  out.appRegs.push_back(out.appReg);
}

// Blocks the operation until the matcher has decided; any result but success is translated through
// the table above.
int32_t Authenticator::verifyUser(const Bytes& challenge) {
  const int r = matcher_.verify(challenge);
  return r == IMatcher::SUCCESS ? UAF_ASM_STATUS_OK : matcherStatus(r);
}

void Authenticator::prepareFinalChallenge(const std::string& finalChallenge, Bytes& out) {
  // The hash function takes its length as an int, so a longer text would turn into a wrong or
  // negative length in the cast below.
  if (finalChallenge.size() > static_cast<size_t>(INT32_MAX)) throw ASMException("Not supported hash algorithm.");
  out.assign(kDigestSize, 0);
  sm3(reinterpret_cast<const unsigned char*>(finalChallenge.data()), static_cast<int>(finalChallenge.size()),
      out.data());
}

// Hashes application ID, caller ID, decoded ASM token and persona ID, in that order, with SM3. An
// empty return means refusal, which setAccessToken reports as false. The order and the raw joining
// without separators are part of the value, so any change here yields different tokens.
AKProcessor::Bytes Authenticator::getKHAccessToken(const std::string& appID, const std::string& callerID,
                                      const std::string& asmToken, const std::string& personaID) {
  unsigned char token[kDigestSize] = {};
  int tokenLength = 0;
  // An odd digit count cannot form whole bytes, and more than 64 digits would overrun the 32-byte
  // token buffer, so both are refused before the conversion writes anything.
  if (asmToken.empty() || asmToken.size() % 2 != 0 || asmToken.size() > 2 * kDigestSize ||
      asctohex(reinterpret_cast<const unsigned char*>(asmToken.data()), static_cast<int>(asmToken.size()), token,
               &tokenLength) != 0)
    return {};
  const size_t total = appID.size() + callerID.size() + static_cast<size_t>(tokenLength) + personaID.size();
  // The fixed parts take 8 + 32 + 7 = 47 bytes, which leaves 209 for the application ID: 209 gives
  // exactly 256 and passes, 210 is refused.
  if (total > kAccessTokenArea) return {};
  Bytes area;
  // Reserving the full size keeps the inserts from reallocating, so the token bytes lie in one
  // buffer that the fill below can clear.
  area.reserve(total);
  area.insert(area.end(), appID.begin(), appID.end());
  area.insert(area.end(), callerID.begin(), callerID.end());
  area.insert(area.end(), token, token + tokenLength);
  area.insert(area.end(), personaID.begin(), personaID.end());
  Bytes digest(kDigestSize, 0);
  sm3(area.data(), static_cast<int>(area.size()), digest.data());
  std::memset(token, 0, sizeof token);
  std::fill(area.begin(), area.end(), 0);
  return digest;
}

// Loads the three fixed parts into the members and stores the digest in the request. It has to
// succeed before the command is sent.
bool Authenticator::setAccessToken(const std::string& appID, Request& req) {
  getCallerID();
  getPersonaID();
  getASMToken();
  req.khAccessToken = getKHAccessToken(appID, callerID_, asmToken_, personaID_);
  return !req.khAccessToken.empty();
}

Authenticator::Result Authenticator::getInfo(Request& req, Response& resp) {
  req.command = static_cast<int16_t>(TAG_UAFV1_GETINFO_CMD);
  auto out = std::make_unique<vesk::asmapi::GetInfoOut>();
  const bool enrolled = matcher_.isUserEnrolled() != 0;
  exchange(req, resp);
  info_ = resp.authenticators.back();
  // The enrolment flag comes from the matcher and replaces whatever the device's answer said. The
  // completed record stays in info_, where registration takes its authenticator index and both
  // registration and authentication take the assertion scheme.
  info_.isUserEnrolled = enrolled;
  out->authenticators.push_back(info_);
  return finish(UAF_ASM_STATUS_OK, out.release());
}

// Runs the checks that need no user first, then the fingerprint, then the exchange, so a request
// that cannot succeed does not ask for a touch. Every failure returns a null result; the output
// stays with the unique_ptr until the last line hands it over.
Authenticator::Result Authenticator::registr(vesk::asmapi::RegisterIn& in, Request& req, Response& resp) {
  releaseResult();
  auto out = std::make_unique<vesk::asmapi::RegisterOut>();
  if (in.appID.empty() || in.username.empty() || in.finalChallenge.empty())
    return finishWith(UAF_ASM_STATUS_ERROR, nullptr, resp);
  try {
    Bytes digest;
    prepareFinalChallenge(in.finalChallenge, digest);
    if (!matcher_.isUserEnrolled()) return finishWith(UAF_ASM_STATUS_NOT_ENROLLED, nullptr, resp);
    // Checked before the touch: an application ID that does not fit the
    // token's work area is refused, never cut.
    if (!setAccessToken(in.appID, req)) return finishWith(UAF_ASM_STATUS_ERROR, nullptr, resp);
    const int32_t verified = verifyUser(digest);
    if (verified != UAF_ASM_STATUS_OK) return finishWith(verified, nullptr, resp);

    // The index is taken from the last GetInfo and not from the request, and only its low byte is
    // sent.
    req.authenticatorIndex = static_cast<uint8_t>(info_.authenticatorIndex & 0xFF);
    req.appID = bytesOf(in.appID);
    req.finalChallengeHash = digest;
    req.username = bytesOf(in.username);
    req.attestationType = static_cast<uint16_t>(in.attestationType);
    req.command = static_cast<int16_t>(TAG_UAFV1_REGISTER_CMD);
    if (!exchange(req, resp)) return finishWith(UAF_ASM_STATUS_ERROR, nullptr, resp);
  } catch (const ASMException& e) {
    WriteLog("registr: codec failure");
    return finishWith(exceptionStatus(e), nullptr, resp);
  }
  // The device's own status is passed on unchanged.
  if (resp.status != UAF_ASM_STATUS_OK) return finishWith(resp.status, nullptr, resp);
  // An answer of status 0 without an assertion registered nothing usable.
  if (resp.assertion.empty()) return finishWith(UAF_ASM_STATUS_ERROR, nullptr, resp);
  out->assertion = resp.assertion;
  out->assertionScheme = info_.assertionScheme;
  return finishWith(UAF_ASM_STATUS_OK, out.release(), resp);
}

Authenticator::Result Authenticator::authenticate(vesk::asmapi::AuthenticateIn& in, Request& req,
                                                  Response& resp) {
  WriteLogData("authenticate:", std::string("authenticate in"));
  auto* out = new vesk::asmapi::AuthenticateOut();
  // Hands the new object over at once, so it is owned on every path below, including exceptions.
  // Failures therefore return this object too, and the dispatcher writes it out only for status 0.
  finish(status_, out);
  if (in.appID.empty() || in.finalChallenge.empty()) return finishWith(UAF_ASM_STATUS_ERROR, out, resp);
  if (!matcher_.isUserEnrolled()) return finishWith(UAF_ASM_STATUS_NOT_ENROLLED, out, resp);
  try {
    Bytes digest;
    prepareFinalChallenge(in.finalChallenge, digest);
    // Only the first transaction is used, and empty content counts as no transaction; content that
    // does not decode ends the request.
    if (!in.transaction.empty() && !in.transaction.front().content.empty()) {
      Bytes content;
      if (!decodeInto(in.transaction.front().content, true, kKeyIdArea, content) || content.empty())
        return finishWith(UAF_ASM_STATUS_ERROR, out, resp);
      req.transactionContent = content;
    }
    req.command = static_cast<int16_t>(TAG_UAFV1_SIGN_CMD);
    req.appID = bytesOf(in.appID);
    if (!setAccessToken(in.appID, req)) return finishWith(UAF_ASM_STATUS_ERROR, out, resp);
    // Fixed at 0, unlike registration, which uses the index from info_.
    req.authenticatorIndex = 0;
    req.finalChallengeHash = digest;
    if (in.keyIDs.empty()) return finishWith(UAF_ASM_STATUS_ACCESS_DENIED_NO_KEYS, out, resp);
    // Empty entries are skipped and one that does not decode ends the request. Each decoded ID
    // replaces the one before, so the request carries the last.
    for (const std::string& keyID : in.keyIDs) {
      if (keyID.empty()) continue;
      Bytes decoded;
      if (!decodeInto(keyID, true, kKeyIdArea, decoded)) return finishWith(UAF_ASM_STATUS_ERROR, out, resp);
      req.keyID = decoded;
    }
    // The touch comes after all checks of the input, and it is bound to the same digest that the
    // device is given to sign.
    const int32_t verified = verifyUser(digest);
    if (verified != UAF_ASM_STATUS_OK) return finishWith(verified, out, resp);
    WriteLogData("processAK:", std::string("processAK in"));
    const bool sent = exchange(req, resp);
    WriteLogData("processAK:", std::string("processAK out"));
    if (!sent) return finishWith(UAF_ASM_STATUS_ERROR, out, resp);
  } catch (const ASMException& e) {
    WriteLog("authenticate: codec failure");
    return finishWith(exceptionStatus(e), out, resp);
  }
  if (resp.status != UAF_ASM_STATUS_OK) return finishWith(resp.status, out, resp);
  // A signature answer without an assertion signed nothing.
  if (resp.assertion.empty()) return finishWith(UAF_ASM_STATUS_ERROR, out, resp);
  out->assertion = resp.assertion;
  out->assertionScheme = info_.assertionScheme;
  return finishWith(UAF_ASM_STATUS_OK, out, resp);
}

// Reports OK on every path, also when nothing was sent or the exchange failed, so the status does
// not tell whether a key was removed.
Authenticator::Result Authenticator::deregister(vesk::asmapi::DeregisterIn& in, Request& req, Response& resp) {
  releaseResult();
  if (in.keyID.empty() || in.appID.empty()) return finishWith(UAF_ASM_STATUS_OK, nullptr, resp);
  Bytes keyID;
  // A key ID or application ID that does not fit its area sends nothing.
  if (!decodeInto(in.keyID, true, kKeyIdArea, keyID)) return finishWith(UAF_ASM_STATUS_OK, nullptr, resp);
  req.keyID = keyID;
  if (!setAccessToken(in.appID, req)) return finishWith(UAF_ASM_STATUS_OK, nullptr, resp);
  req.authenticatorIndex = static_cast<uint8_t>(info_.authenticatorIndex & 0xFF);
  req.appID = bytesOf(in.appID);
  req.command = static_cast<int16_t>(TAG_UAFV1_DEREGISTER_CMD);
  try {
    exchange(req, resp);
  } catch (const ASMException&) {
    WriteLog("deregister: codec failure");
  }
  // Overwrites the status the device may have left in the response.
  return finishWith(UAF_ASM_STATUS_OK, nullptr, resp);
}

Authenticator::Result Authenticator::getRegistrations(Request& req, Response& resp) {
  releaseResult();
  auto out = std::make_unique<vesk::asmapi::GetRegistrationsOut>();
  appendRegistrations(req, resp, *out);
  // Without registrations the result is null and the unique_ptr frees the unused list; the status
  // still tells an empty list from a failed exchange.
  if (resp.regInfos.empty()) return finish(resp.status, nullptr);
  return finish(resp.status, out.release());
}

}  // namespace asmcore
