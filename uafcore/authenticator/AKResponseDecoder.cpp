// Decoding side of the command codec: the frame and status check shared by
// every answer, and the parsers of the standard and vendor answers.
#include <algorithm>

#include "uafcore/authenticator/AKAnswerReader.h"
#include "uafcore/authenticator/AKTags.h"
#include "uafcore/authenticator/ASMException.h"
#include "uafcore/authenticator/TLVCommandEncoder.h"
#include "utils/Log.h"

namespace asmcore {

const std::string AKProcessor::HashAlgorithms::SHA256 = "SHA-256";
const std::string AKProcessor::HashAlgorithms::SM3 = "SM3";

namespace {

using Response = AKProcessor::AKResponseParams;
using Bytes = AKProcessor::Bytes;
using Parser = void (TLVCommandEncoder::*)(Response&, const Bytes&);

constexpr uint16_t kAlgorithmSM3 = 7;
constexpr const char* kVeskExtension = "vesk asm api";
constexpr uint16_t kPngFixedFields = 13;  // width, height and five bytes
constexpr uint16_t kPaletteEntrySize = 3;

struct Route {
  uint16_t command;
  Parser parser;
};

constexpr Route kRoutes[] = {
    {TAG_UAFV1_GETINFO_CMD, &TLVCommandEncoder::parseGetInfo},
    {TAG_UAFV1_REGISTER_CMD, &TLVCommandEncoder::parseRegister},
    {TAG_UAFV1_SIGN_CMD, &TLVCommandEncoder::parseSign},
    {TAG_UAFV1_GET_APPIDS_CMD, &TLVCommandEncoder::parseAppID},
    {TAG_UAFV1_GET_REGISTRATIONS_CMD, &TLVCommandEncoder::parseGetReg},
    {TAG_VK_GET_UUID_CMD, &TLVCommandEncoder::parseUUID},
    {TAG_VK_GET_DATA_CMD, &TLVCommandEncoder::parseDATA},
    {TAG_VK_OTP_GENKEY_CMD, &TLVCommandEncoder::parseOtpGenKey},
    {TAG_VK_OTP_GENKEY2_CMD, &TLVCommandEncoder::parseOtpGenKey},
    {TAG_VK_OTP_SIGN_CMD, &TLVCommandEncoder::parseOtpSign},
    {TAG_VK_OTP_SIGN2_CMD, &TLVCommandEncoder::parseOtpSign},
    {TAG_VK_OTP_DHKEY_CMD, &TLVCommandEncoder::parseOtpDHKeyOpt},
    {TAG_VK_OTP_DHKEY2_CMD, &TLVCommandEncoder::parseOtpDHKeyOpt},
    {TAG_VK_PUB_REG_CMD, &TLVCommandEncoder::parsePubReg},
    {TAG_VK_PUB_DEC_FEATURE_CMD, &TLVCommandEncoder::parsePubDecFeature},
    {TAG_VK_PUB_SIGN_CMD, &TLVCommandEncoder::parsePubSign},
    {TAG_CERT_REGISTER_CMD, &TLVCommandEncoder::parseCertRegister},
    {TAG_CERT_SIGN_CMD, &TLVCommandEncoder::parseCertSign},
    {TAG_CERT_GETINFO_CMD, &TLVCommandEncoder::parseCertGetInfo},
};

// The one failure text of the vendor parsers.
constexpr const char* kVendorValueInvalid = "TAG_AUTHENTICATOR_ASSERTION value is invalid.";

enum class Form { Base64, Base64OfElement };

// Vendor answers: one element, when present, becomes a text field.
void vendorField(AnswerSearch& s, uint16_t tag, std::string& field, Form form = Form::Base64) {
  if (!s.find(tag)) return;
  field = base64Of(form == Form::Base64 ? s.value(kVendorValueInvalid) : s.element(kVendorValueInvalid));
}

void vendorAnswer(Response& r, const Bytes& answer, uint16_t tag, std::string& field, Form form = Form::Base64) {
  AnswerSearch s(answer);
  vendorField(s, tag, field, form);
  r.status = 0;
}

// Texts of the two GetInfo forms: the standard one and the certificate
// family's.
struct InfoTags {
  uint16_t indexTag;
  const char* indexAbsent;
  const char* indexLength;
  const char* indexInvalid;
  uint16_t aaidTag;
  const char* aaidAbsent;
  const char* aaidInvalid;
  bool storeMaxKeyHandles;
};

constexpr InfoTags kStandardInfo{TAG_AUTHENTICATOR_INDEX,
                                 "TAG_AUTHENTICATOR_INDEX is not found.",
                                 "TAG_AUTHENTICATOR_INDEX lenght is not 1.",
                                 "TAG_AUTHENTICATOR_INDEX value is invalid.",
                                 TAG_AAID,
                                 "TAG_AAID is not found.",
                                 "TAG_AAID value is invalid.",
                                 true};
constexpr InfoTags kCertInfo{TAG_CERT_AUTHENTICATOR_INDEX,
                             "TAG_CERT_AUTHENTICATOR_INDEX is not found.",
                             "TAG_CERT_AUTHENTICATOR_INDEX lenght is not 1.",
                             "TAG_CERT_AUTHENTICATOR_INDEX value is invalid.",
                             TAG_CERT_AAID,
                             "TAG_CERT_AAID is not found.",
                             "TAG_CERT_AAID value is invalid.",
                             false};

std::string textOf(const Bytes& v) { return std::string(v.begin(), v.end()); }

void readMetadata(AnswerSearch& s, vesk::asmapi::AuthenticatorInfo& info, Response& r, bool storeMaxKeyHandles) {
  AnswerSearch::Fields f = s.fields("TAG_AUTHENTICATOR_METADATA value is invalid.");
  const uint16_t flags = f.word("TAG_AUTHENTICATOR_METADATA value is invalid.");
  if (flags & 0x0001) info.isSecondFactorOnly = true;
  if (flags & 0x0002) info.isRoamingAuthenticator = true;
  f.skip(2, "Unable skip word.");
  const uint8_t maxKeyHandles = f.byte("maxKeyHandle value is invalid.");
  if (storeMaxKeyHandles) r.apiVersion.minor = maxKeyHandles;
  f.skip(1, "Unable skip byte.");
  info.userVerification = static_cast<int32_t>(f.dword("userVerification value is invalid."));
  f.skip(4, "Unable skip dword.");
  info.keyProtection = static_cast<int16_t>(f.word("keyProtection value is invalid."));
  f.skip(2, "Unable skip word.");
  info.matcherProtection = static_cast<int16_t>(f.word("matcherProtection value is invalid."));
  f.skip(2, "Unable skip word.");
  info.tcDisplay = static_cast<int16_t>(f.word("tcDisplay value is invalid."));
  f.skip(2, "Unable skip word.");
  const uint16_t algorithm = f.word("authenticationAlgorithm value is invalid.");
  info.authenticationAlgorithm = static_cast<int16_t>(algorithm);
  info.hashAlgorithmName =
      algorithm == kAlgorithmSM3 ? AKProcessor::HashAlgorithms::SM3 : AKProcessor::HashAlgorithms::SHA256;
}

// A dimension that a 16-bit descriptor field cannot hold is refused.
int16_t dimension(uint32_t v, const char* failText) {
  if (v > 0x7FFF) throw ASMException(failText);
  return static_cast<int16_t>(v);
}

vesk::asmapi::DisplayPNGCharacteristicsDescriptor readPng(AnswerSearch& s) {
  AnswerSearch::Fields f = s.fields("width value is invalid.");
  vesk::asmapi::DisplayPNGCharacteristicsDescriptor d;
  d.width = dimension(f.dword("width value is invalid."), "width value is invalid.");
  f.skip(4, "Unable skip dword.");
  d.height = dimension(f.dword("height value is invalid."), "height value is invalid.");
  f.skip(4, "Unable skip dword.");
  d.bitDepth = static_cast<int8_t>(f.byte("height value is invalid."));
  f.skip(1, "Unable skip byte.");
  d.colourType = static_cast<int8_t>(f.byte("ColorType value is invalid."));
  f.skip(1, "Unable skip byte.");
  d.compression = static_cast<int8_t>(f.byte("Compression value is invalid."));
  f.skip(1, "Unable skip byte.");
  d.filter = static_cast<int8_t>(f.byte("Filter value is invalid."));
  f.skip(1, "Unable skip byte.");
  d.interlace = static_cast<int8_t>(f.byte("Interlace value is invalid."));
  f.skip(1, "Unable skip byte.");
  // The palette fills the rest of the value, one red, green, blue triple an
  // entry.
  const uint32_t paletteLength = s.valueLength() - kPngFixedFields;
  if (paletteLength % kPaletteEntrySize != 0) throw ASMException("PLTE value is invalid.");
  const Bytes palette = f.bytes(static_cast<uint16_t>(paletteLength), "PLTE value is invalid.");
  for (size_t i = 0; i + 2 < palette.size(); i += kPaletteEntrySize)
    d.addRGBPalletteEntry({palette[i], palette[i + 1], palette[i + 2]});
  return d;
}

// One 0x3811 description, read from its own bounded search.
vesk::asmapi::AuthenticatorInfo readDescription(const unsigned char* value, size_t length, const InfoTags& tags,
                                                Response& r) {
  vesk::asmapi::AuthenticatorInfo info;
  AnswerSearch s(value, length);

  s.require(tags.indexTag, tags.indexAbsent);
  if (s.valueLength() != 1) throw ASMException(tags.indexLength);
  info.authenticatorIndex = s.fields(tags.indexInvalid).byte(tags.indexInvalid);

  s.require(tags.aaidTag, tags.aaidAbsent);
  info.aaid = textOf(s.value(tags.aaidInvalid));

  s.require(TAG_AUTHENTICATOR_METADATA, "TAG_AUTHENTICATOR_METADATA is not found.");
  readMetadata(s, info, r, tags.storeMaxKeyHandles);

  if (s.find(TAG_TC_DISPLAY_CONTENT_TYPE))
    info.tcDisplayContentType = textOf(s.value("TAG_TC_DISPLAY_CONTENT_TYPE value is invalid."));
  while (s.find(TAG_TC_DISPLAY_PNG_CHARACTERISTICS)) info.tcDisplayPNGCharacteristics.push_back(readPng(s));

  s.require(TAG_ASSERTION_SCHEME, "TAG_ASSERTION_SCHEME is not found.");
  info.assertionScheme = textOf(s.value("TAG_AAID value is invalid."));

  while (s.find(TAG_ATTESTATION_TYPE))
    info.attestationTypes.push_back(
        static_cast<int16_t>(s.fields("AttestationType value is invalid.").word("AttestationType value is invalid.")));
  if (info.attestationTypes.empty()) throw ASMException("TAG_ATTESTATION_TYPE value is invalid.");

  info.supportedExtensionIDs.push_back(kVeskExtension);
  while (s.find(TAG_SUPPORTED_EXTENSION_ID))
    info.supportedExtensionIDs.push_back(textOf(s.value("TAG_SUPPORTED_EXTENSION_ID value is invalid.")));
  return info;
}

uint16_t swapBytes(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

// A list element of an assertion value: a search over the element that
// starts at the offset, bounded by its own length and the value's end.
bool listEntry(const Bytes& value, size_t offset, AnswerSearch& out) {
  if (value.size() - offset < TLV_HEADER_SIZE) return false;
  const size_t declared = size_t{value[offset + 2]} | (size_t{value[offset + 3]} << 8);
  out = AnswerSearch(value.data() + offset, std::min(declared + TLV_HEADER_SIZE, value.size() - offset));
  return true;
}

}  // namespace

std::string TLVCommandEncoder::deviceId() const {
  if (!serial_) return {};
  std::string serial = serial_();
  serial = serial.substr(0, std::min(serial.size(), kDeviceIdSize));
  return serial.substr(0, serial.find('\0'));
}

void TLVCommandEncoder::decode(int16_t command, const Bytes& answer, Response& response) {
  response.status = 1;
  uint16_t tag = 0;
  uint32_t length = static_cast<uint32_t>(std::min<size_t>(answer.size(), UINT32_MAX));
  if (TLV_GetTag(&tag, answer.data(), &length, nullptr) != TLV_OK) throw ASMException("Unable found tag.");
  if (int{tag} != int{command} + TAG_RESPONSE_OFFSET) throw ASMException("Invaled tag.");

  AnswerSearch s(answer);
  s.require(TAG_STATUS_CODE, "TAG_STATUS_CODE is not found.");
  response.status = static_cast<int16_t>(s.fields("Invalid TAG_STATUS_CODE.").word("Invalid TAG_STATUS_CODE."));
  if (response.status != 0) return;

  for (const Route& r : kRoutes)
    if (r.command == static_cast<uint16_t>(command)) return (this->*r.parser)(response, answer);
}

void TLVCommandEncoder::parseInfo(Response& r, const Bytes& answer, bool certFamily) {
  AnswerSearch s(answer);
  uint16_t version = 0;
  if (certFamily) {
    s.require(TAG_CERT_DEVICE_ID, "TAG_CERT_DEVICE_ID is not found.");
    s.value("TAG_CERT_DEVICE_ID value is invalid.");
    s.require(TAG_CERT_API_VERSION, "TAG_API_VERSION is not found.");
    version = s.fields("TAG_API_VERSION value is invalid.").word("TAG_API_VERSION value is invalid.");
  } else {
    s.require(TAG_API_VERSION, "TAG_API_VERSION is not found.");
    if (s.valueLength() != 2) throw ASMException("TAG_API_VERSION value lenght is not 1.");
    version = s.fields("TAG_API_VERSION value is invalid.").word("TAG_API_VERSION value is invalid.");
    s.require(TAG_DEVICE_ID, "TAG_CERT_DEVICE_ID is not found.");
    s.value("TAG_CERT_DEVICE_ID value is invalid.");
  }
  r.apiVersion.major = static_cast<int16_t>(version);
  const std::string devId = deviceId();
  if (!certFamily) {
    WriteLog("devID:");
    WriteLog("%s", devId.c_str());
  }

  const InfoTags& tags = certFamily ? kCertInfo : kStandardInfo;
  bool any = false;
  while (s.find(TAG_AUTHENTICATOR_INFO)) {
    any = true;
    const uint32_t at = s.valueOffset("Unable TLV_GetCurrentOffset.");
    const size_t bounded = std::min<size_t>(s.valueLength(), answer.size() - at);
    vesk::asmapi::AuthenticatorInfo info = readDescription(answer.data() + at, bounded, tags, r);
    info.asmVersions.push_back(vesk::asmapi::ASMVersion(1, 0));
    info.akVersion = static_cast<int16_t>(swapBytes(version));
    info.deviceID = devId;
    r.authenticators.push_back(info);
  }
  if (!any) throw ASMException("TAG_AUTHENTICATOR_INFO is not found.");
  r.status = 0;
}

void TLVCommandEncoder::parseGetInfo(Response& r, const Bytes& answer) { parseInfo(r, answer, false); }

void TLVCommandEncoder::parseCertGetInfo(Response& r, const Bytes& answer) { parseInfo(r, answer, true); }

void TLVCommandEncoder::parseRegister(Response& r, const Bytes& answer) {
  AnswerSearch s(answer);
  s.require(TAG_UAFV1_REGISTER_CMD_RESP, "TAG_UAFV1_REGISTER_CMD_RESP is not found.");
  s.require(TAG_STATUS_CODE, "TAG_STATUS_CODE is not found.");
  r.status = static_cast<int16_t>(s.fields("Invalid TAG_STATUS_CODE.").word("Invalid TAG_STATUS_CODE."));
  if (r.status != 0) return;
  s.require(TAG_AUTHENTICATOR_ASSERTION, "TAG_AUTHENTICATOR_ASSERTION is not found.");
  const Bytes assertion = s.value("TAG_AUTHENTICATOR_ASSERTION value is invalid.");
  r.assertion = base64UrlOf(assertion);

  AnswerSearch inner(assertion);
  inner.require(TAG_UAFV1_REG_ASSERTION, "TAG_UAFV1_REG_ASSERTION is not found.");
  inner.require(TAG_UAFV1_KRD, "TAG_UAFV1_KRD is not found.");
  // The last key ID of the assertion is the one kept.
  while (inner.find(TAG_KEYID)) r.keyIDText = base64UrlOf(inner.value("TAG_KEYID value is invalid."));
}

void TLVCommandEncoder::parseSign(Response& r, const Bytes& answer) {
  AnswerSearch s(answer);
  if (s.find(TAG_AUTHENTICATOR_ASSERTION))
    r.assertion = base64UrlOf(s.value("TAG_AUTHENTICATOR_ASSERTION value is invalid."));
  r.status = 0;
}

void TLVCommandEncoder::parseAppID(Response& r, const Bytes& answer) {
  AnswerSearch s(answer);
  s.require(TAG_AUTHENTICATOR_ASSERTION, "TAG_CERT_ASSERTION_INFO value is invalid.");
  const Bytes list = s.value("TAG_AUTHENTICATOR_ASSERTION value is invalid.");
  size_t offset = 0;
  AnswerSearch entry(nullptr, 0);
  while (offset < list.size() && listEntry(list, offset, entry)) {
    if (!entry.find(TAG_APPID)) break;
    std::string appId;
    try {
      appId = entry.text("");
    } catch (const ASMException&) {
      break;  // an unreadable entry ends the list
    }
    r.appIDs.push_back(appId);
    offset += entry.valueLength() + TLV_HEADER_SIZE;
  }
  r.status = 0;
}

void TLVCommandEncoder::parseGetReg(Response& r, const Bytes& answer) {
  AnswerSearch s(answer);
  s.require(TAG_AUTHENTICATOR_ASSERTION, "TAG_CERT_ASSERTION_INFO value is invalid.");
  const Bytes list = s.value("TAG_AUTHENTICATOR_ASSERTION value is invalid.");
  size_t offset = 0;
  AnswerSearch entry(nullptr, 0);
  while (offset < list.size() && listEntry(list, offset, entry)) {
    if (!entry.find(TAG_VK_REG_ENTRY) || !entry.find(TAG_APPID)) break;
    try {
      r.regAppID = entry.text("");
    } catch (const ASMException&) {
      break;
    }
    offset += entry.valueLength() + TLV_HEADER_SIZE + TLV_HEADER_SIZE;

    AKProcessor::getRegInfo info;
    if (entry.find(TAG_KEYID)) {
      info.keyID = base64UrlOf(entry.value("TAG_CERT_KEYID value is invalid."));
      offset += entry.valueLength() + TLV_HEADER_SIZE;
    }
    if (entry.find(TAG_USERNAME)) {
      info.userName = entry.text("TAG_CERT_KEYID value is invalid.");
      offset += entry.valueLength() + TLV_HEADER_SIZE;
    }
    if (entry.find(TAG_VK_FINGER_INDEX)) {
      info.fpIndex = base64Of(entry.value("TAG_CERT_KEYID value is invalid."));
      offset += entry.valueLength() + TLV_HEADER_SIZE;
    }
    r.regInfos.push_back(info);
  }
  r.status = 0;
}

void TLVCommandEncoder::parseUUID(Response& r, const Bytes& answer) { vendorAnswer(r, answer, TAG_VK_UUID, r.uuidText); }

void TLVCommandEncoder::parseDATA(Response& r, const Bytes& answer) {
  vendorAnswer(r, answer, TAG_VK_EXT_DATA, r.extDataText);
}

void TLVCommandEncoder::parseOtpGenKey(Response& r, const Bytes& answer) {
  vendorAnswer(r, answer, TAG_VK_OTP_PUBKEY, r.otpPubKey);
}

void TLVCommandEncoder::parseOtpSign(Response& r, const Bytes& answer) {
  // The signature is sought behind the key ID, or from the start when the
  // answer has no key ID.
  AnswerSearch s(answer);
  vendorField(s, TAG_VK_OTP_KEYID, r.otpKeyID);
  vendorField(s, TAG_VK_OTP_SIGNATURE, r.otpSign);
  r.status = 0;
}

void TLVCommandEncoder::parseOtpDHKeyOpt(Response& r, const Bytes& answer) {
  vendorAnswer(r, answer, TAG_VK_OTP_DHKEY, r.otpDhKey);
}

void TLVCommandEncoder::parsePubReg(Response& r, const Bytes& answer) {
  vendorAnswer(r, answer, TAG_AUTHENTICATOR_ASSERTION, r.assertion, Form::Base64OfElement);
}

void TLVCommandEncoder::parsePubDecFeature(Response& r, const Bytes& answer) {
  vendorAnswer(r, answer, TAG_VK_PUB_FEATURE, r.fpData);
}

void TLVCommandEncoder::parsePubSign(Response& r, const Bytes& answer) {
  vendorAnswer(r, answer, TAG_AUTHENTICATOR_ASSERTION, r.assertion, Form::Base64OfElement);
}

}  // namespace asmcore
