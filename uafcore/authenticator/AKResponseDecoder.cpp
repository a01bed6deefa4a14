// Decoding side of the command codec: the frame and status check shared by
// every answer, and the parsers of the standard and vendor answers.
#include <algorithm>

#include "uafcore/authenticator/AKAnswerReader.h"
#include "uafcore/authenticator/AKTags.h"
#include "uafcore/authenticator/ASMException.h"
#include "uafcore/authenticator/TLVCommandEncoder.h"
#include "utils/Log.h"

namespace asmcore {

// Turns the raw bytes of an authenticator answer into the fields of a Response. decode() checks
// the outer tag and the status word, then picks one parser by command code from a route table. The
// parsers move an AnswerSearch forward through the answer, so elements are sought in the order
// they are expected. Descriptions and list entries get their own searches, bounded by their
// length. Tables of steps drive the fixed-width parts. Unreadable or missing mandatory elements
// surface as ASMException, while an authenticator refusal is left as a raw status word for the
// caller to map.
const std::string AKProcessor::HashAlgorithms::SHA256 = "SHA-256";
const std::string AKProcessor::HashAlgorithms::SM3 = "SM3";

namespace {

using Response = AKProcessor::AKResponseParams;
using Bytes = AKProcessor::Bytes;
using Parser = void (TLVCommandEncoder::*)(Response&, const Bytes&);

// Compared with the authentication algorithm word of the metadata to choose the hash name. A word
// other than 7 gives SHA-256.
constexpr uint16_t kAlgorithmSM3 = 7;
// Put first in the extension list of each description, whether or not the answer names extensions.
constexpr const char* kVeskExtension = "vesk asm api";
constexpr uint16_t kPngFixedFields = 13;  // width, height and five bytes
constexpr uint16_t kPaletteEntrySize = 3;

// Pairs a command code, not its response tag, with the member function that reads the answer.
struct Route {
  uint16_t command;
  Parser parser;
};

// A command missing from this table is no error: decode() then returns the status word and fills
// no other field. The generation pairs, such as the two OTP key commands, share a parser because
// the same element is sought in both answers.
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

// The one failure text of the vendor parsers and the sign answer.
constexpr const char* kVendorValueInvalid = "TAG_AUTHENTICATOR_ASSERTION value is invalid.";

// How an element found becomes a text field.
enum class Form {
  Base64,           // the value, standard Base64
  Base64Url,        // the value, Base64url
  Base64OfElement,  // the element with its header, standard Base64
  // Unlike textOf(), which keeps zero bytes and whatever follows them.
  Text,             // the value up to its first zero byte
};

// Works on the element the search found last, so a successful find() or require() must come first.
// failText is handed to the reader for the case that the element cannot be read.
std::string textField(AnswerSearch& s, Form form, const char* failText) {
  switch (form) {
    case Form::Base64:
      return base64Of(s.value(failText));
    case Form::Base64Url:
      return base64UrlOf(s.value(failText));
    case Form::Base64OfElement:
      return base64Of(s.element(failText));
    case Form::Text:
      break;
  }
  return s.text(failText);
}

// Vendor answers: one element, when present, becomes a text field.
void vendorField(AnswerSearch& s, uint16_t tag, std::string& field, Form form = Form::Base64) {
  // An absent element leaves the field as it was and raises nothing; only one that is present but
  // unreadable counts as a failure.
  if (s.find(tag)) field = textField(s, form, kVendorValueInvalid);
}

// Covers answers with a single interesting element. Status 0 is reported even when that element is
// absent, so a caller that needs the field must check it for emptiness.
void vendorAnswer(Response& r, const Bytes& answer, uint16_t tag, std::string& field, Form form = Form::Base64) {
  AnswerSearch s(answer);
  vendorField(s, tag, field, form);
  r.status = 0;
}

// Fixed-width fields of an element's value, in wire order, each read and
// then stepped over; store() keeps the value read (and may refuse it).
enum class Width : uint16_t { Byte = 1, Word = 2, Dword = 4 };

// The width serves both the read and the skip, so the two cannot drift apart. store() is a plain
// function pointer, hence the lambdas in the tables capture nothing and reach their destination
// through target.
template <typename Target>
struct FieldStep {
  Width width;
  const char* failText;
  void (*store)(Target& target, uint32_t value);
};

uint32_t readField(AnswerSearch::Fields& f, Width width, const char* failText) {
  switch (width) {
    case Width::Byte:
      return f.byte(failText);
    case Width::Word:
      return f.word(failText);
    case Width::Dword:
      break;
  }
  return f.dword(failText);
}

const char* skipText(Width width) {
  switch (width) {
    case Width::Byte:
      return "Unable skip byte.";
    case Width::Word:
      return "Unable skip word.";
    case Width::Dword:
      break;
  }
  return "Unable skip dword.";
}

// Usable at compile time, which lets a static_assert tie a table to the size its reader assumes.
template <typename Target, size_t N>
constexpr size_t fieldBytes(const FieldStep<Target> (&steps)[N]) {
  size_t total = 0;
  for (const FieldStep<Target>& step : steps) total += static_cast<size_t>(step.width);
  return total;
}

// Reading does not advance the cursor; the skip does. A step that throws ends the walk, with the
// fields stored before it keeping their new values.
template <typename Target, size_t N>
void readFields(AnswerSearch::Fields& f, const FieldStep<Target> (&steps)[N], Target& target) {
  for (const FieldStep<Target>& step : steps) {
    step.store(target, readField(f, step.width, step.failText));
    f.skip(static_cast<uint16_t>(step.width), skipText(step.width));
  }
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
  // True lets the metadata reader write the key handle limit into apiVersion.minor; false still
  // reads and steps over that byte.
  bool storeMaxKeyHandles;
};

// Initialised by position: the neighbouring texts all have the same type, so swapping two of them
// compiles and only yields misleading errors. Keep the order of InfoTags.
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

// Where the metadata fields go: the description, and the key handle limit
// into the answer's version record for the standard form only.
struct Metadata {
  // Only references are held, so this bundle must not outlive the description and answer being
  // filled. It exists because store() takes a single target.
  vesk::asmapi::AuthenticatorInfo& info;
  Response& r;
  bool storeMaxKeyHandles;
};

// Bit masks for the first metadata word: 0x0003 sets both flags, 0x0002 only the roaming one.
constexpr uint16_t kSecondFactorOnly = 0x0001;
constexpr uint16_t kRoamingAuthenticator = 0x0002;

// Table order is wire order: 2 + 1 + 4 + 2 + 2 + 2 + 2 = 15 bytes. Moving or dropping a row shifts
// each field behind it.
constexpr FieldStep<Metadata> kMetadataFields[] = {
    {Width::Word, "TAG_AUTHENTICATOR_METADATA value is invalid.",
     [](Metadata& m, uint32_t v) {
       // Flags are only ever raised here; a clear bit relies on the false default in
       // AuthenticatorInfo.
       if (v & kSecondFactorOnly) m.info.isSecondFactorOnly = true;
       if (v & kRoamingAuthenticator) m.info.isRoamingAuthenticator = true;
     }},
    {Width::Byte, "maxKeyHandle value is invalid.",
     [](Metadata& m, uint32_t v) {
       // Each standard description overwrites this, so with several authenticators the last one's
       // limit remains.
       if (m.storeMaxKeyHandles) m.r.apiVersion.minor = static_cast<int16_t>(v);
     }},
    {Width::Dword, "userVerification value is invalid.",
     [](Metadata& m, uint32_t v) { m.info.userVerification = static_cast<int32_t>(v); }},
    {Width::Word, "keyProtection value is invalid.",
     [](Metadata& m, uint32_t v) { m.info.keyProtection = static_cast<int16_t>(v); }},
    {Width::Word, "matcherProtection value is invalid.",
     [](Metadata& m, uint32_t v) { m.info.matcherProtection = static_cast<int16_t>(v); }},
    {Width::Word, "tcDisplay value is invalid.",
     [](Metadata& m, uint32_t v) { m.info.tcDisplay = static_cast<int16_t>(v); }},
    {Width::Word, "authenticationAlgorithm value is invalid.",
     [](Metadata& m, uint32_t v) {
       m.info.authenticationAlgorithm = static_cast<int16_t>(v);
       m.info.hashAlgorithmName =
           v == kAlgorithmSM3 ? AKProcessor::HashAlgorithms::SM3 : AKProcessor::HashAlgorithms::SHA256;
     }},
};

// Expects the metadata element to be the one found last. Bytes behind the fifteen fixed ones are
// not looked at.
void readMetadata(AnswerSearch& s, vesk::asmapi::AuthenticatorInfo& info, Response& r, bool storeMaxKeyHandles) {
  AnswerSearch::Fields f = s.fields("TAG_AUTHENTICATOR_METADATA value is invalid.");
  Metadata target{info, r, storeMaxKeyHandles};
  readFields(f, kMetadataFields, target);
}

// A dimension that a 16-bit descriptor field cannot hold is refused.
int16_t dimension(uint32_t v, const char* failText) {
  // 32767 is the largest value kept. Without the check 32768 would turn into -32768 in the cast.
  if (v > 0x7FFF) throw ASMException(failText);
  return static_cast<int16_t>(v);
}

using Png = vesk::asmapi::DisplayPNGCharacteristicsDescriptor;

// The two dimensions take four bytes each on the wire although the descriptor holds 16 bits, so
// they pass through dimension(); the five single bytes are stored directly.
constexpr FieldStep<Png> kPngFields[] = {
    {Width::Dword, "width value is invalid.",
     [](Png& d, uint32_t v) { d.width = dimension(v, "width value is invalid."); }},
    {Width::Dword, "height value is invalid.",
     [](Png& d, uint32_t v) { d.height = dimension(v, "height value is invalid."); }},
    {Width::Byte, "height value is invalid.", [](Png& d, uint32_t v) { d.bitDepth = static_cast<int8_t>(v); }},
    {Width::Byte, "ColorType value is invalid.", [](Png& d, uint32_t v) { d.colourType = static_cast<int8_t>(v); }},
    {Width::Byte, "Compression value is invalid.",
     [](Png& d, uint32_t v) { d.compression = static_cast<int8_t>(v); }},
    {Width::Byte, "Filter value is invalid.", [](Png& d, uint32_t v) { d.filter = static_cast<int8_t>(v); }},
    {Width::Byte, "Interlace value is invalid.", [](Png& d, uint32_t v) { d.interlace = static_cast<int8_t>(v); }},
};

// Evaluates 4 + 4 + 5 x 1 = 13. A changed table fails to build here rather than shifting the
// palette length computed in readPng().
static_assert(fieldBytes(kPngFields) == kPngFixedFields, "the palette starts behind the fixed fields");

Png readPng(AnswerSearch& s) {
  AnswerSearch::Fields f = s.fields("width value is invalid.");
  Png d;
  // Has to run before the palette is read, because it leaves the cursor on the first palette byte.
  readFields(f, kPngFields, d);
  // The palette fills the rest of the value, one red, green, blue triple an
  // entry.
  const uint32_t paletteLength = s.valueLength() - kPngFixedFields;
  // A value of 19 bytes leaves 6 for the palette, which makes two entries; 20 bytes leave 7 and
  // are refused. A remainder of 0 passes and gives an empty palette.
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
  // Limiting the search to this description keeps a missing element from being satisfied by the
  // next authenticator's.
  AnswerSearch s(value, length);

  // From here on the calls follow the element order. Optional elements use find(), which leaves
  // the place unchanged when nothing matches, so the mandatory ones behind them can still be
  // reached.
  s.require(tags.indexTag, tags.indexAbsent);
  if (s.valueLength() != 1) throw ASMException(tags.indexLength);
  info.authenticatorIndex = s.fields(tags.indexInvalid).byte(tags.indexInvalid);

  s.require(tags.aaidTag, tags.aaidAbsent);
  info.aaid = textOf(s.value(tags.aaidInvalid));

  // readMetadata() reads the element found last, so nothing may be sought between these two calls.
  s.require(TAG_AUTHENTICATOR_METADATA, "TAG_AUTHENTICATOR_METADATA is not found.");
  readMetadata(s, info, r, tags.storeMaxKeyHandles);

  // Display content type and PNG descriptors are optional; without them the text stays empty and
  // the list has no entries.
  if (s.find(TAG_TC_DISPLAY_CONTENT_TYPE))
    info.tcDisplayContentType = textOf(s.value("TAG_TC_DISPLAY_CONTENT_TYPE value is invalid."));
  while (s.find(TAG_TC_DISPLAY_PNG_CHARACTERISTICS)) info.tcDisplayPNGCharacteristics.push_back(readPng(s));

  s.require(TAG_ASSERTION_SCHEME, "TAG_ASSERTION_SCHEME is not found.");
  info.assertionScheme = textOf(s.value("TAG_AAID value is invalid."));

  while (s.find(TAG_ATTESTATION_TYPE))
    info.attestationTypes.push_back(
        static_cast<int16_t>(s.fields("AttestationType value is invalid.").word("AttestationType value is invalid.")));
  // The loop above accepts any number of types, but a description must carry at least one.
  if (info.attestationTypes.empty()) throw ASMException("TAG_ATTESTATION_TYPE value is invalid.");

  info.supportedExtensionIDs.push_back(kVeskExtension);
  while (s.find(TAG_SUPPORTED_EXTENSION_ID))
    info.supportedExtensionIDs.push_back(textOf(s.value("TAG_SUPPORTED_EXTENSION_ID value is invalid.")));
  return info;
}

// Used for akVersion: a version word of 0x0100 becomes 0x0001.
uint16_t swapBytes(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

// A list element of an assertion value: a search over the element that
// starts at the offset, bounded by its own length and the value's end.
bool listEntry(const Bytes& value, size_t offset, AnswerSearch& out) {
  // The caller must guarantee offset <= value.size(), or this unsigned subtraction would wrap. A
  // tail too short for a header is reported as no entry.
  if (value.size() - offset < TLV_HEADER_SIZE) return false;
  // The length sits behind the two-byte tag, low byte first: bytes 0x10 0x01 mean 0x0110, or 272.
  const size_t declared = size_t{value[offset + 2]} | (size_t{value[offset + 3]} << 8);
  // An element that declares more than is left is cut rather than refused: 100 declared bytes with
  // 60 remaining give a search over 60.
  out = AnswerSearch(value.data() + offset, std::min(declared + TLV_HEADER_SIZE, value.size() - offset));
  return true;
}

// The entries of the list an answer's assertion value carries, one bounded
// search each. readEntry returns how many bytes of the list the entry took,
// or 0 to end the list there.
template <typename ReadEntry>
void walkAssertionList(const Bytes& answer, ReadEntry readEntry) {
  AnswerSearch s(answer);
  s.require(TAG_AUTHENTICATOR_ASSERTION, "TAG_CERT_ASSERTION_INFO value is invalid.");
  // Held in a local for the whole loop, since the entry searches are built on its bytes.
  const Bytes list = s.value("TAG_AUTHENTICATOR_ASSERTION value is invalid.");
  size_t offset = 0;
  // An empty placeholder; listEntry() replaces it before readEntry sees it.
  AnswerSearch entry(nullptr, 0);
  // The offset test comes first because listEntry() depends on it. An offset pushed beyond the end
  // by the last entry simply stops the loop.
  while (offset < list.size() && listEntry(list, offset, entry)) {
    const size_t taken = readEntry(entry);
    // Stopping on 0 also guarantees progress: the offset grows on every further round. Entries
    // already stored are kept.
    if (taken == 0) break;
    offset += taken;
  }
}

// The text of the element found last; false when it cannot be read, which
// ends a list.
bool entryText(AnswerSearch& entry, std::string& out) {
  try {
    // The failure text is empty because the exception is swallowed just below and nobody reads it.
    out = entry.text("");
  } catch (const ASMException&) {
    return false;
  }
  return true;
}

// The optional elements of a registration entry, sought in this order.
struct RegField {
  uint16_t tag;
  // A pointer to member, so one loop in parseGetReg() can fill whichever string the row names.
  std::string AKProcessor::getRegInfo::*field;
  Form form;
};

// Because searching only moves forward, a new row belongs at the place its element has on the
// wire.
constexpr RegField kRegFields[] = {
    {TAG_KEYID, &AKProcessor::getRegInfo::keyID, Form::Base64Url},
    {TAG_USERNAME, &AKProcessor::getRegInfo::userName, Form::Text},
    {TAG_VK_FINGER_INDEX, &AKProcessor::getRegInfo::fpIndex, Form::Base64},
};

}  // namespace

std::string TLVCommandEncoder::deviceId() const {
  // Without a serial source the ID is empty, which is not treated as an error.
  if (!serial_) return {};
  std::string serial = serial_();
  // Cut to size first, then at the first zero byte, so a zero-padded serial "AB12" gives just
  // those four characters. With no zero byte, find() returns npos and the whole cut string is
  // kept.
  serial = serial.substr(0, std::min(serial.size(), kDeviceIdSize));
  return serial.substr(0, serial.find('\0'));
}

void TLVCommandEncoder::decode(int16_t command, const Bytes& answer, Response& response) {
  // Stays in place if the tag or status checks below throw, so a response that never got a status
  // word does not read as success.
  response.status = 1;
  uint16_t tag = 0;
  // Clamped so that the conversion to 32 bits cannot wrap to a small length.
  uint32_t length = static_cast<uint32_t>(std::min<size_t>(answer.size(), UINT32_MAX));
  if (TLV_GetTag(&tag, answer.data(), &length, nullptr) != TLV_OK) throw ASMException("Unable found tag.");
  if (int{tag} != int{command} + TAG_RESPONSE_OFFSET) throw ASMException("Invaled tag.");

  // A fresh search, started at the beginning of the answer and independent of the tag check above.
  AnswerSearch s(answer);
  s.require(TAG_STATUS_CODE, "TAG_STATUS_CODE is not found.");
  response.status = static_cast<int16_t>(s.fields("Invalid TAG_STATUS_CODE.").word("Invalid TAG_STATUS_CODE."));
  // A refusal carries no payload to parse. The raw word is left for processAK() to map: 5 becomes
  // ASM status 3, for example.
  if (response.status != 0) return;

  // The cast gives the signed command code the unsigned type of the table, so codes with the top
  // bit set compare correctly.
  for (const Route& r : kRoutes)
    if (r.command == static_cast<uint16_t>(command)) return (this->*r.parser)(response, answer);
}

// Shared by both GetInfo forms. They differ in tags and in order: the certificate form has its
// device ID ahead of the version, the standard form behind it, so the two branches cannot be
// merged into one sequence.
void TLVCommandEncoder::parseInfo(Response& r, const Bytes& answer, bool certFamily) {
  AnswerSearch s(answer);
  uint16_t version = 0;
  if (certFamily) {
    s.require(TAG_CERT_DEVICE_ID, "TAG_CERT_DEVICE_ID is not found.");
    // The value is read only to prove that it can be; the ID reported comes from deviceId()
    // instead.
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
  // The version word goes in unswapped, unlike akVersion below: 0x0100 gives 256 here and 1 there.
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
    // The offset is relative to the start of the answer, which is why it is added to answer.data()
    // below.
    const uint32_t at = s.valueOffset("Unable TLV_GetCurrentOffset.");
    // A declared length that runs beyond the answer is cut at its end, so the nested search cannot
    // leave the buffer.
    const size_t bounded = std::min<size_t>(s.valueLength(), answer.size() - at);
    vesk::asmapi::AuthenticatorInfo info = readDescription(answer.data() + at, bounded, tags, r);
    // Fixed at 1.0 for each authenticator, independent of the version in the answer.
    info.asmVersions.push_back(vesk::asmapi::ASMVersion(1, 0));
    info.akVersion = static_cast<int16_t>(swapBytes(version));
    info.deviceID = devId;
    r.authenticators.push_back(info);
  }
  // An answer with no description at all is a failure, not an empty list.
  if (!any) throw ASMException("TAG_AUTHENTICATOR_INFO is not found.");
  r.status = 0;
}

void TLVCommandEncoder::parseGetInfo(Response& r, const Bytes& answer) { parseInfo(r, answer, false); }

void TLVCommandEncoder::parseCertGetInfo(Response& r, const Bytes& answer) { parseInfo(r, answer, true); }

void TLVCommandEncoder::parseRegister(Response& r, const Bytes& answer) {
  AnswerSearch s(answer);
  // The search starts at the outer response tag, and the status is read again on the way to the
  // assertion.
  s.require(TAG_UAFV1_REGISTER_CMD_RESP, "TAG_UAFV1_REGISTER_CMD_RESP is not found.");
  s.require(TAG_STATUS_CODE, "TAG_STATUS_CODE is not found.");
  r.status = static_cast<int16_t>(s.fields("Invalid TAG_STATUS_CODE.").word("Invalid TAG_STATUS_CODE."));
  if (r.status != 0) return;
  s.require(TAG_AUTHENTICATOR_ASSERTION, "TAG_AUTHENTICATOR_ASSERTION is not found.");
  const Bytes assertion = s.value("TAG_AUTHENTICATOR_ASSERTION value is invalid.");
  // The text form holds the complete assertion value; the key ID is then dug out of the same raw
  // bytes.
  r.assertion = base64UrlOf(assertion);

  // The two require() calls set the starting point, so only key IDs behind the KRD tag are
  // considered. If there is none, keyIDText stays as it was and no error is raised.
  AnswerSearch inner(assertion);
  inner.require(TAG_UAFV1_REG_ASSERTION, "TAG_UAFV1_REG_ASSERTION is not found.");
  inner.require(TAG_UAFV1_KRD, "TAG_UAFV1_KRD is not found.");
  // The last key ID of the assertion is the one kept.
  while (inner.find(TAG_KEYID)) r.keyIDText = base64UrlOf(inner.value("TAG_KEYID value is invalid."));
}

void TLVCommandEncoder::parseSign(Response& r, const Bytes& answer) {
  vendorAnswer(r, answer, TAG_AUTHENTICATOR_ASSERTION, r.assertion, Form::Base64Url);
}

void TLVCommandEncoder::parseAppID(Response& r, const Bytes& answer) {
  walkAssertionList(answer, [&r](AnswerSearch& entry) -> size_t {
    std::string appId;
    // An entry without a readable app ID ends the list quietly; those collected before it are
    // still reported with status 0.
    if (!entry.find(TAG_APPID) || !entryText(entry, appId)) return 0;
    r.appIDs.push_back(appId);
    // The entry is the app ID element itself, so the step is its value plus one header.
    return entry.valueLength() + TLV_HEADER_SIZE;
  });
  r.status = 0;
}

void TLVCommandEncoder::parseGetReg(Response& r, const Bytes& answer) {
  walkAssertionList(answer, [&r](AnswerSearch& entry) -> size_t {
    // regAppID is a single field for the whole answer, so each entry overwrites it and the last
    // one read remains.
    if (!entry.find(TAG_VK_REG_ENTRY) || !entry.find(TAG_APPID) || !entryText(entry, r.regAppID)) return 0;
    // Two headers: the entry's own and the app ID's. With a 20-byte app ID and a 32-byte key ID as
    // the only elements, the step totals 52 bytes plus three headers.
    size_t taken = entry.valueLength() + TLV_HEADER_SIZE + TLV_HEADER_SIZE;
    AKProcessor::getRegInfo info;
    for (const RegField& f : kRegFields) {
      if (!entry.find(f.tag)) continue;
      // Unlike an unreadable app ID, which ends the list, an unreadable optional element throws
      // and abandons the answer.
      info.*f.field = textField(entry, f.form, "TAG_CERT_KEYID value is invalid.");
      // The step to the next entry counts only elements listed in kRegFields, so an element added
      // to the entry format needs a row there too.
      taken += entry.valueLength() + TLV_HEADER_SIZE;
    }
    r.regInfos.push_back(info);
    return taken;
  });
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
  // Both fields are optional, and the order of these two calls matters: seeking the signature
  // first would move the search beyond a key ID that precedes it.
  vendorField(s, TAG_VK_OTP_KEYID, r.otpKeyID);
  vendorField(s, TAG_VK_OTP_SIGNATURE, r.otpSign);
  r.status = 0;
}

void TLVCommandEncoder::parseOtpDHKeyOpt(Response& r, const Bytes& answer) {
  vendorAnswer(r, answer, TAG_VK_OTP_DHKEY, r.otpDhKey);
}

void TLVCommandEncoder::parsePubReg(Response& r, const Bytes& answer) {
  // Encodes the element including its tag and length, in standard Base64, whereas parseSign()
  // takes the bare value as Base64url. The two texts are not interchangeable although both land in
  // r.assertion.
  vendorAnswer(r, answer, TAG_AUTHENTICATOR_ASSERTION, r.assertion, Form::Base64OfElement);
}

void TLVCommandEncoder::parsePubDecFeature(Response& r, const Bytes& answer) {
  vendorAnswer(r, answer, TAG_VK_PUB_FEATURE, r.fpData);
}

void TLVCommandEncoder::parsePubSign(Response& r, const Bytes& answer) {
  vendorAnswer(r, answer, TAG_AUTHENTICATOR_ASSERTION, r.assertion, Form::Base64OfElement);
}

}  // namespace asmcore
