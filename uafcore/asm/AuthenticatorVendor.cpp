// The vendor operations of the ASM: user UUID and extension data, reset,
// the registration query, the one-time-password key, Diffie-Hellman key and
// signature, and the exportable fingerprint feature ("pub") flow. Every
// Base64 input decodes into a sized area; one that does not fit is refused
// with status 1 before anything is sent.
#include <algorithm>
#include <memory>

#include "uafcore/asm/Authenticator.h"
#include "uafcore/authenticator/AKTags.h"
#include "uafcore/authenticator/FingerOpt.h"
#include "uafcore/client/VkFp.h"
#include "utils/Helpers.h"
#include "utils/Log.h"

namespace asmcore {

namespace {

// Bounds three things in otpDhKeyOpt: the key text taken from the caller, the decoded key from the
// device, and the work buffers given to CryptoDHkey.
constexpr size_t kOtpKeyArea = 1024;
constexpr size_t kPubFeatureArea = 4098;
constexpr size_t kPubSignArea = 128;
// The device type that selects the first generation of OTP commands.
constexpr int kFirstOtpDeviceType = 1;
// With this option the caller supplies the key, which is sealed before it is sent; with the next
// one the device's answer carries a sealed key, which is opened for the caller.
constexpr int32_t kDhKeyToDevice = 0;
constexpr int32_t kDhKeyFromDevice = 1;
// "Pub" enrolment codes with a status of their own.
constexpr int kPubEnrollCancelled = 5101;
constexpr int kPubEnrollTimeout = 5110;

// Copies the characters alone, without a terminating zero, so the length of the vector is the
// length of the text.
Authenticator::Bytes bytesOf(const std::string& s) { return Authenticator::Bytes(s.begin(), s.end()); }

// The three tags of one generation travel together, so a caller picks an operation and cannot mix
// generations.
struct OtpCommands {
  uaf_tag_t genKey;
  uaf_tag_t sign;
  uaf_tag_t dhKey;
};

// The device type is asked for on each call and not cached. Type 1 gives TAG_VK_OTP_GENKEY_CMD for
// key generation; every other value gives TAG_VK_OTP_GENKEY2_CMD.
OtpCommands otpCommands() {
  if (fingerOpt::GetFpDeviceType() == kFirstOtpDeviceType)
    return {TAG_VK_OTP_GENKEY_CMD, TAG_VK_OTP_SIGN_CMD, TAG_VK_OTP_DHKEY_CMD};
  return {TAG_VK_OTP_GENKEY2_CMD, TAG_VK_OTP_SIGN2_CMD, TAG_VK_OTP_DHKEY2_CMD};
}

// The challenge passed to verifyUser by operations whose request brings none. It is static so that
// the returned reference stays valid after the call.
const Authenticator::Bytes& zeroChallenge() {
  static const Authenticator::Bytes zeros(32, 0);
  return zeros;
}

}  // namespace

// Sets nothing but the command, so the caller must have put the UUID into req beforehand.
Authenticator::Result Authenticator::setUUIDOpt(Request& req, Response& resp) {
  releaseResult();
  req.command = static_cast<int16_t>(TAG_VK_SET_UUID_CMD);
  // When nothing was sent, resp.status holds no answer from the device, so the error status
  // replaces it.
  if (!exchange(req, resp)) resp.status = UAF_ASM_STATUS_ERROR;
  return finish(resp.status, nullptr);
}

// Success is judged by the returned text and not by resp.status. resp must therefore arrive with
// uuidText empty, or a leftover would pass for an answer. The other operations here that test a
// response field work the same way.
Authenticator::Result Authenticator::getUUIDOpt(Request& req, Response& resp) {
  releaseResult();
  req.command = static_cast<int16_t>(TAG_VK_GET_UUID_CMD);
  exchange(req, resp);
  if (resp.uuidText.empty()) return finishWith(UAF_ASM_STATUS_ERROR, nullptr, resp);
  auto out = std::make_unique<vesk::asmapi::GetUUIDOut>();
  out->UUID = resp.uuidText;
  return finishWith(UAF_ASM_STATUS_OK, out.release(), resp);
}

Authenticator::Result Authenticator::setDataOpt(Request& req, Response& resp) {
  releaseResult();
  req.command = static_cast<int16_t>(TAG_VK_SET_DATA_CMD);
  if (!exchange(req, resp)) resp.status = UAF_ASM_STATUS_ERROR;
  return finish(resp.status, nullptr);
}

Authenticator::Result Authenticator::getDataOpt(Request& req, Response& resp) {
  releaseResult();
  req.command = static_cast<int16_t>(TAG_VK_GET_DATA_CMD);
  exchange(req, resp);
  if (resp.extDataText.empty()) return finishWith(UAF_ASM_STATUS_ERROR, nullptr, resp);
  auto out = std::make_unique<vesk::asmapi::GetDataOut>();
  out->extData = resp.extDataText;
  return finishWith(UAF_ASM_STATUS_OK, out.release(), resp);
}

Authenticator::Result Authenticator::resetDevice(Request& req, Response& resp) {
  releaseResult();
  WriteLog("重置设备 -------------------");
  req.command = static_cast<int16_t>(TAG_VK_RESET_CMD);
  if (!exchange(req, resp)) resp.status = UAF_ASM_STATUS_ERROR;
  WriteLog("重置设备 END-------------------");
  return finish(resp.status, nullptr);
}

// Works in two stages: one command fetches the application IDs, then appendRegistrations runs once
// per ID and gathers the entries in a single message. With no IDs, the status of the first command
// is returned without a message.
Authenticator::Result Authenticator::querryRegistrations(Request& req, Response& resp) {
  releaseResult();
  auto out = std::make_unique<vesk::asmapi::GetRegistrationsOut>();
  // Cleared so that IDs left from an earlier exchange are not taken for this answer.
  resp.appIDs.clear();
  req.command = static_cast<int16_t>(TAG_UAFV1_GET_APPIDS_CMD);
  if (!exchange(req, resp)) resp.status = UAF_ASM_STATUS_ERROR;
  if (resp.appIDs.empty()) return finish(resp.status, nullptr);
  // Copied because the exchanges in the loop reuse resp, and a change to resp.appIDs would
  // invalidate the iteration.
  const std::vector<std::string> appIDs = resp.appIDs;
  for (const std::string& appID : appIDs) {
    req.appID = bytesOf(appID);
    appendRegistrations(req, resp, *out);
  }
  return finish(resp.status, out.release());
}

// OTPGenKey serves as both request and result: in brings the username, and a new object carries
// the public key back.
Authenticator::Result Authenticator::otpGenOpt(vesk::asmapi::OTPGenKey& in, Request& req, Response& resp) {
  releaseResult();
  req.command = static_cast<int16_t>(otpCommands().genKey);
  req.username = bytesOf(in.username);
  exchange(req, resp);
  if (resp.otpPubKey.empty()) return finishWith(UAF_ASM_STATUS_ERROR, nullptr, resp);
  auto out = std::make_unique<vesk::asmapi::OTPGenKey>();
  out->pubKey = resp.otpPubKey;
  return finishWith(UAF_ASM_STATUS_OK, out.release(), resp);
}

Authenticator::Result Authenticator::otpDhKeyOpt(vesk::asmapi::OTPGetDhKey& in, Request& req, Response& resp) {
  releaseResult();
  req.command = static_cast<int16_t>(otpCommands().dhKey);
  req.otpRandom = bytesOf(in.random);
  req.dhKeyOpt = static_cast<uint8_t>(in.opt & 0xFF);
  if (in.opt == kDhKeyToDevice) {
    // A key that does not fit its area is refused, never cut.
    if (in.dhKey.size() > kOtpKeyArea) return finish(UAF_ASM_STATUS_ERROR, nullptr);
    // CryptoDHkey works in the full area and reports the length it used; only that many bytes go
    // into the request. Its first argument is 1 for sealing here and 0 for opening below.
    Bytes sealed(kOtpKeyArea, 0);
    int sealedLength = 0;
    CryptoDHkey(1, reinterpret_cast<const unsigned char*>(in.dhKey.data()), static_cast<int>(in.dhKey.size()),
                sealed.data(), &sealedLength);
    req.dhKey.assign(sealed.begin(), sealed.begin() + sealedLength);
    std::fill(sealed.begin(), sealed.end(), 0);
  }
  exchange(req, resp);
  auto out = std::make_unique<vesk::asmapi::OTPGetDhKey>();
  if (in.opt == kDhKeyFromDevice) {
    if (resp.otpDhKey.empty()) return finish(UAF_ASM_STATUS_ERROR, nullptr);
    Bytes sealed;
    if (!decodeInto(resp.otpDhKey, false, kOtpKeyArea, sealed)) return finish(UAF_ASM_STATUS_ERROR, nullptr);
    Bytes opened(kOtpKeyArea, 0);
    int openedLength = 0;
    CryptoDHkey(0, sealed.data(), static_cast<int>(sealed.size()), opened.data(), &openedLength);
    // The opened key is text that may end in a zero byte. If openedLength is 48 and the first zero
    // is at index 40, the caller gets 40 characters; without a zero, all 48.
    const auto end = std::find(opened.begin(), opened.begin() + openedLength, 0);
    out->dhKey.assign(opened.begin(), end);
    // Clears the work buffer, which must wait until the key has been copied into out.
    std::fill(opened.begin(), opened.end(), 0);
  }
  return finish(UAF_ASM_STATUS_OK, out.release());
}

Authenticator::Result Authenticator::otpGetSign(vesk::asmapi::OTPSign& in, Request& req, Response& resp) {
  releaseResult();
  req.command = static_cast<int16_t>(otpCommands().sign);
  req.otpData = bytesOf(in.data);
  // Verification comes before the exchange, so a user who is not verified causes no signing
  // command. The result is already an ASM status and is returned as it is.
  const int32_t verified = verifyUser(zeroChallenge());
  if (verified != UAF_ASM_STATUS_OK) return finish(verified, nullptr);
  exchange(req, resp);
  if (resp.otpSign.empty()) return finish(UAF_ASM_STATUS_ERROR, nullptr);
  auto out = std::make_unique<vesk::asmapi::OTPSign>();
  out->sign = resp.otpSign;
  out->keyID = resp.otpKeyID;
  return finish(UAF_ASM_STATUS_OK, out.release());
}

// Has two routes. A non-zero isPro has the user verified and sends no feature; zero enrols a
// finger through the matcher and sends the feature that fingerOpt then provides.
Authenticator::Result Authenticator::pubFpRegister(vesk::asmapi::PubFpReg& in, Request& req, Response& resp) {
  releaseResult();
  // A reused req could still hold a feature, and the isPro route does not overwrite it.
  req.fpFeature.clear();
  req.command = static_cast<int16_t>(TAG_VK_PUB_REG_CMD);
  req.username = bytesOf(in.username);
  req.aliasName = bytesOf(in.aliasName);
  req.isPro = static_cast<uint8_t>(in.isPro & 0xFF);
  if (in.isPro != 0) {
    const int32_t verified = verifyUser(zeroChallenge());
    if (verified != UAF_ASM_STATUS_OK) return finish(verified, nullptr);
  } else {
    const int code = matcher_.pubEnroll();
    // 5101 becomes status 3 and 5110 becomes status 6; any other non-zero code is returned
    // unchanged.
    if (code == kPubEnrollCancelled) return finish(UAF_ASM_STATUS_USER_CANCELLED, nullptr);
    if (code == kPubEnrollTimeout) return finish(UAF_ASM_STATUS_TIMEOUT, nullptr);
    if (code != 0) return finish(code, nullptr);
    Bytes feature;
    if (!decodeInto(fingerOpt::GetPubFeature(), false, kPubFeatureArea, feature))
      return finish(UAF_ASM_STATUS_ERROR, nullptr);
    req.fpFeature = std::move(feature);
  }
  exchange(req, resp);
  // The feature is overwritten once the exchange has used it, before the answer is examined, so
  // this also happens when the command fails.
  std::fill(req.fpFeature.begin(), req.fpFeature.end(), 0);
  if (resp.assertion.empty()) return finish(UAF_ASM_STATUS_ERROR, nullptr);
  auto out = std::make_unique<vesk::asmapi::PubFpReg>();
  out->assertion = resp.assertion;
  return finish(UAF_ASM_STATUS_OK, out.release());
}

Authenticator::Result Authenticator::pubFpDec(vesk::asmapi::PubDecFpData& in, Request& req, Response& resp) {
  releaseResult();
  req.command = static_cast<int16_t>(TAG_VK_PUB_DEC_FEATURE_CMD);
  req.username = bytesOf(in.username);
  // Decoded into a local first, so refused input leaves req.encFpData untouched.
  Bytes encrypted;
  if (!decodeInto(in.encFpData, true, kPubFeatureArea, encrypted)) return finish(UAF_ASM_STATUS_ERROR, nullptr);
  req.encFpData = std::move(encrypted);
  exchange(req, resp);
  if (resp.fpData.empty()) return finish(UAF_ASM_STATUS_ERROR, nullptr);
  auto out = std::make_unique<vesk::asmapi::PubDecFpData>();
  out->fpData = resp.fpData;
  return finish(UAF_ASM_STATUS_OK, out.release());
}

Authenticator::Result Authenticator::pubFpSign(vesk::asmapi::PubSignData& in, Request& req, Response& resp) {
  releaseResult();
  req.command = static_cast<int16_t>(TAG_VK_PUB_SIGN_CMD);
  req.username = bytesOf(in.username);
  Bytes challenge;
  Bytes hash;
  // Both inputs must decode before either is moved into req. The challenge is read as Base64url
  // first, the hash as plain Base64 of at most 128 bytes, which is 172 characters with padding.
  if (!decodeInto(in.finalChallenge, true, kVkFpPubChallengeMax, challenge) ||
      !decodeInto(in.fpHash, false, kPubSignArea, hash))
    return finish(UAF_ASM_STATUS_ERROR, nullptr);
  req.finalChallengeHash = std::move(challenge);
  req.fpHash = std::move(hash);
  exchange(req, resp);
  if (resp.assertion.empty()) return finish(UAF_ASM_STATUS_ERROR, nullptr);
  auto out = std::make_unique<vesk::asmapi::PubSignData>();
  out->assertion = resp.assertion;
  return finish(UAF_ASM_STATUS_OK, out.release());
}

}  // namespace asmcore
