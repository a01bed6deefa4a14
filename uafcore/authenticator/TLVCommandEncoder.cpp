// Encoding side of the command codec: the dispatch by command code and one
// field table per command, read in order.
#include "uafcore/authenticator/TLVCommandEncoder.h"

#include <array>
#include <utility>

#include "uafcore/authenticator/AKTags.h"
#include "uafcore/authenticator/ASMException.h"
#include "uafcore/authenticator/AKCodecTexts.h"
#include "utils/Log.h"

namespace asmcore {

namespace {

using Params = AKProcessor::AKRequestParams;
using Bytes = AKProcessor::Bytes;

// Tells putField how to read a row's value and whether to write it. A Byte or Word row goes out
// even when its value is 0.
enum class Put {
  Byte,         // always written, one byte
  Word,         // always written, 16-bit little-endian
  Bytes,        // always written, also when empty
  Optional,     // written only when not empty
  FeatureIfNotPro,  // optional, and only when the "is pro" flag is 0
};

// Logged around an optional element of the certificate family.
struct LogNote {
  const char* present;
  const char* absent;
};

// Exactly one of the three member pointers is set, the one that put calls for. putField follows it
// without a null check, so a row whose kind and pointer disagree has undefined behaviour; the
// helpers below keep the two in step.
struct Field {
  uint16_t tag;
  Put put;
  uint8_t Params::*byte;
  uint16_t Params::*word;
  Bytes Params::*bytes;
  LogNote note;
};

constexpr Field byteField(uint16_t tag, uint8_t Params::*m) { return {tag, Put::Byte, m, nullptr, nullptr, {}}; }
constexpr Field wordField(uint16_t tag, uint16_t Params::*m) { return {tag, Put::Word, nullptr, m, nullptr, {}}; }
constexpr Field bytesField(uint16_t tag, Bytes Params::*m) { return {tag, Put::Bytes, nullptr, nullptr, m, {}}; }
constexpr Field opt(uint16_t tag, Bytes Params::*m, LogNote note = {}) {
  return {tag, Put::Optional, nullptr, nullptr, m, note};
}

constexpr LogNote kKeyIdNote{"add params.keyID", "add params.keyID err"};
constexpr LogNote kUserCertNote{"add params.userCert", "add params.userCert"};

// Row order is byte order in the command. With every optional member empty, the command still
// holds the authenticator index and the attestation type, even when both are 0.
constexpr Field kRegister[] = {
    byteField(TAG_AUTHENTICATOR_INDEX, &Params::authenticatorIndex),
    opt(TAG_APPID, &Params::appID),
    opt(TAG_FINAL_CHALLENGE_HASH, &Params::finalChallengeHash),
    opt(TAG_USERNAME, &Params::username),
    wordField(TAG_ATTESTATION_TYPE, &Params::attestationType),
    opt(TAG_KEYHANDLE_ACCESS_TOKEN, &Params::khAccessToken),
    opt(TAG_USERVERIFY_TOKEN, &Params::userVerifyToken),
    opt(TAG_EXTRA_FIELD, &Params::extraField),
};
// Both key rows read keyID, so an empty key ID drops TAG_KEYID and TAG_KEYHANDLE together.
constexpr Field kSign[] = {
    byteField(TAG_AUTHENTICATOR_INDEX, &Params::authenticatorIndex),
    opt(TAG_APPID, &Params::appID),
    opt(TAG_FINAL_CHALLENGE_HASH, &Params::finalChallengeHash),
    opt(TAG_TRANSACTION_CONTENT, &Params::transactionContent),
    opt(TAG_KEYID, &Params::keyID),
    opt(TAG_KEYHANDLE_ACCESS_TOKEN, &Params::khAccessToken),
    opt(TAG_USERVERIFY_TOKEN, &Params::userVerifyToken),
    opt(TAG_KEYHANDLE, &Params::keyID),  // the key ID again, as key handle
    opt(TAG_EXTRA_FIELD, &Params::extraField),
};
constexpr Field kDeregister[] = {
    byteField(TAG_AUTHENTICATOR_INDEX, &Params::authenticatorIndex),
    opt(TAG_APPID, &Params::appID),
    opt(TAG_KEYID, &Params::keyID),
    opt(TAG_KEYHANDLE_ACCESS_TOKEN, &Params::khAccessToken),
    opt(TAG_EXTRA_FIELD, &Params::extraField),
};
constexpr Field kGetRegistrations[] = {
    byteField(TAG_AUTHENTICATOR_INDEX, &Params::authenticatorIndex),
    opt(TAG_APPID, &Params::appID),
    opt(TAG_KEYHANDLE_ACCESS_TOKEN, &Params::khAccessToken),
    opt(TAG_EXTRA_FIELD, &Params::extraField),
};

// A bytesField row reaches putBytes even when uuid is empty, where an opt row would be skipped;
// kSetData follows the same rule.
constexpr Field kSetUUID[] = {bytesField(TAG_VK_UUID, &Params::uuid)};
constexpr Field kSetData[] = {bytesField(TAG_VK_EXT_DATA, &Params::extData)};
constexpr Field kOtpGenKey[] = {opt(TAG_USERNAME, &Params::username)};
constexpr Field kOtpSign[] = {opt(TAG_VK_OTP_DATA, &Params::otpData)};
constexpr Field kDhKeyOpt[] = {
    byteField(TAG_VK_OTP_DHKEY_OPT, &Params::dhKeyOpt),
    opt(TAG_VK_OTP_RANDOM, &Params::otpRandom),
    opt(TAG_VK_OTP_DHKEY, &Params::dhKey),
};
// The isPro member is written and also decides whether the feature follows: with isPro 1,
// fpFeature is left out even if it is filled.
constexpr Field kPubReg[] = {
    opt(TAG_USERNAME, &Params::username),
    byteField(TAG_VK_PUB_ISPRO, &Params::isPro),
    {TAG_VK_PUB_FEATURE, Put::FeatureIfNotPro, nullptr, nullptr, &Params::fpFeature, {}},
    opt(TAG_VK_PUB_ALIASNAME, &Params::aliasName),
};
constexpr Field kPubDecFeature[] = {
    opt(TAG_USERNAME, &Params::username),
    opt(TAG_VK_PUB_ENC_FEATURE, &Params::encFpData),
};
constexpr Field kPubSign[] = {
    opt(TAG_USERNAME, &Params::username),
    opt(TAG_FINAL_CHALLENGE_HASH, &Params::finalChallengeHash),
    opt(TAG_VK_PUB_FEATURE_HASH, &Params::fpHash),
};

constexpr Field kCertRegister[] = {
    byteField(TAG_CERT_AUTHENTICATOR_INDEX, &Params::authenticatorIndex),
    opt(TAG_CERT_APPID, &Params::appID),
    opt(TAG_CERT_FINAL_CHALLENGE_HASH, &Params::finalChallengeHash),
    opt(TAG_CERT_USERNAME, &Params::username),
    opt(TAG_CERT_FIELD, &Params::certField),
    opt(TAG_CERT_KHACCESS_TOKEN, &Params::khAccessToken),
};
constexpr Field kCertSign[] = {
    byteField(TAG_CERT_AUTHENTICATOR_INDEX, &Params::authenticatorIndex),
    opt(TAG_CERT_APPID, &Params::appID),
    opt(TAG_CERT_FINAL_CHALLENGE_HASH, &Params::finalChallengeHash),
    opt(TAG_CERT_TRANSCATION_CONTENT, &Params::transData),
    opt(TAG_CERT_KEYID, &Params::keyID),
    opt(TAG_CERT_KHACCESS_TOKEN, &Params::khAccessToken),
    wordField(TAG_CERT_OPTION, &Params::certOption),
};
constexpr Field kCertDeregister[] = {
    byteField(TAG_CERT_AUTHENTICATOR_INDEX, &Params::authenticatorIndex),
    opt(TAG_CERT_APPID, &Params::appID),
    opt(TAG_CERT_KEYID, &Params::keyID, kKeyIdNote),
    opt(TAG_CERT_KHACCESS_TOKEN, &Params::khAccessToken),
};
// Unlike the other certificate tables, this one carries no authenticator index. certOption is
// always written, also when it is 0.
constexpr Field kCertStore[] = {
    opt(TAG_CERT_APPID, &Params::appID),
    opt(TAG_CERT_KEYID, &Params::keyID, kKeyIdNote),
    opt(TAG_CERT_KHACCESS_TOKEN, &Params::khAccessToken),
    opt(TAG_CERT_USERCERT_INFO, &Params::userCert, kUserCertNote),
    wordField(TAG_CERT_OPTION, &Params::certOption),
};
constexpr Field kCertQuery[] = {
    byteField(TAG_CERT_AUTHENTICATOR_INDEX, &Params::authenticatorIndex),
    opt(TAG_CERT_APPID, &Params::appID),
    opt(TAG_CERT_KEYID, &Params::keyID, kKeyIdNote),
};
constexpr Field kCert5406[] = {
    byteField(TAG_CERT_AUTHENTICATOR_INDEX, &Params::authenticatorIndex),
    opt(TAG_CERT_APPID, &Params::appID),
};

// The array reference lets the compiler deduce N, so a row added to a table is counted without
// another edit.
template <size_t N>
constexpr std::pair<const Field*, size_t> table(const Field (&t)[N]) {
  return {t, N};
}

// Turns a failed TLV step into an exception. The text names the step that failed, not the tag or
// the command.
void check(int rc, const char* text) {
  if (rc != TLV_OK) throw ASMException(text);
}

// The null buffer and zero size open a nested element in the buffer that build gave to the outer
// one. Each start needs its end before the next field is written.
void putByte(tlv_context_t& ctx, uint16_t tag, uint8_t v) {
  check(TLV_Start(&ctx, tag, nullptr, 0), kTextUnableStart);
  check(TLV_SetByte(&ctx, v), kTextUnableSetByte);
  check(TLV_End(&ctx, nullptr, nullptr), kTextUnableEnd);
}

void putWord(tlv_context_t& ctx, uint16_t tag, uint16_t v) {
  check(TLV_Start(&ctx, tag, nullptr, 0), kTextUnableStart);
  check(TLV_SetWord(&ctx, v), kTextUnableSetWord);
  check(TLV_End(&ctx, nullptr, nullptr), kTextUnableEnd);
}

// A value longer than a length field can count does not fit any command.
uint16_t arrayLength(const Bytes& v) {
  // Without this test the cast would wrap: 65,536 bytes would become length 0 and 70,000 would
  // become 4,464, giving a wrong element with no error.
  if (v.size() > 0xFFFF) throw ASMException(kTextUnableSetByteArray);
  return static_cast<uint16_t>(v.size());
}

// arrayLength runs after the element is started, so an oversized value throws with the element
// still open. The context must then be dropped, as build does.
void putBytes(tlv_context_t& ctx, uint16_t tag, const Bytes& v) {
  check(TLV_Start(&ctx, tag, nullptr, 0), kTextUnableStart);
  check(TLV_SetByteArray(&ctx, arrayLength(v), v.data()), kTextUnableSetByteArray);
  check(TLV_End(&ctx, nullptr, nullptr), kTextUnableEnd);
}

void putField(tlv_context_t& ctx, const Field& f, const Params& p) {
  switch (f.put) {
    case Put::Byte:
      putByte(ctx, f.tag, p.*f.byte);
      return;
    case Put::Word:
      putWord(ctx, f.tag, p.*f.word);
      return;
    case Put::Bytes:
      putBytes(ctx, f.tag, p.*f.bytes);
      return;
    case Put::FeatureIfNotPro:
      // The flag skips the feature here and appendTag skips an empty one, so it goes out only with
      // isPro 0 and at least one byte.
      if (p.isPro != 0) return;
      TLVCommandEncoder::appendTag(ctx, f.tag, p.*f.bytes);
      return;
    case Put::Optional:
      // Only rows given a note are logged. The text is chosen before the write, so the "present"
      // note can appear for an element that then fails to be written.
      if (f.note.present != nullptr || f.note.absent != nullptr) {
        const char* note = (p.*f.bytes).empty() ? f.note.absent : f.note.present;
        if (note != nullptr) WriteLog("%s", note);
      }
      TLVCommandEncoder::appendTag(ctx, f.tag, p.*f.bytes);
      return;
  }
}

// One outer element with the command tag holding the table's fields, built in
// a fresh command buffer; the bytes reach the output only once it is closed.
void build(uint16_t command, std::pair<const Field*, size_t> fields, const Params& p, Bytes& out) {
  Bytes buffer(TLVCommandEncoder::kCommandBufferSize);
  tlv_context_t ctx{};
  check(TLV_Start(&ctx, command, buffer.data(), static_cast<uint32_t>(buffer.size())), kTextUnableStart);
  for (size_t i = 0; i < fields.second; ++i) putField(ctx, fields.first[i], p);
  uint32_t total = 0;
  // Closing the outer element yields the size of the whole command, header included. For kCert5406
  // with a 3-byte app ID, total is 4 for the outer header, 5 for the index and 7 for the app ID,
  // 16 in all; the rest of the buffer is not copied.
  check(TLV_End(&ctx, &total, nullptr), kTextUnableEnd);
  out.insert(out.end(), buffer.begin(), buffer.begin() + total);
}

using Builder = void (TLVCommandEncoder::*)(uint16_t, const Params&, Bytes&);

struct Route {
  uint16_t command;
  Builder builder;  // null: an empty command
};

// The first match wins, so a code belongs here once. A new code sent to prepareCommand or
// prepareCommand_Cert also needs a case in that method's switch, or it is refused there. Codes
// that share a table, such as TAG_VK_OTP_GENKEY_CMD and TAG_VK_OTP_GENKEY2_CMD, differ only in the
// outer tag.
constexpr Route kRoutes[] = {
    {TAG_UAFV1_GETINFO_CMD, nullptr},
    {TAG_UAFV1_GET_APPIDS_CMD, nullptr},
    {TAG_VK_GET_UUID_CMD, nullptr},
    {TAG_VK_GET_DATA_CMD, nullptr},
    {TAG_VK_RESET_CMD, nullptr},
    {TAG_CERT_0x5408_CMD, nullptr},
    {TAG_CERT_GETINFO_CMD, nullptr},
    {TAG_CERT_0x540A_CMD, nullptr},
    {TAG_CERT_TOKEN_CMD, nullptr},
    {TAG_CERT_0x5411_CMD, nullptr},
    {TAG_CERT_0x5413_CMD, nullptr},
    {TAG_UAFV1_REGISTER_CMD, &TLVCommandEncoder::prepareCommand},
    {TAG_UAFV1_SIGN_CMD, &TLVCommandEncoder::prepareCommand},
    {TAG_UAFV1_DEREGISTER_CMD, &TLVCommandEncoder::prepareCommand},
    {TAG_UAFV1_GET_REGISTRATIONS_CMD, &TLVCommandEncoder::prepareCommand},
    {TAG_VK_SET_UUID_CMD, &TLVCommandEncoder::setDeviceUUID},
    {TAG_VK_SET_DATA_CMD, &TLVCommandEncoder::setDeviceData},
    {TAG_VK_OTP_GENKEY_CMD, &TLVCommandEncoder::genOtpKey},
    {TAG_VK_OTP_GENKEY2_CMD, &TLVCommandEncoder::genOtpKey},
    {TAG_VK_OTP_SIGN_CMD, &TLVCommandEncoder::otpSign},
    {TAG_VK_OTP_SIGN2_CMD, &TLVCommandEncoder::otpSign},
    {TAG_VK_OTP_DHKEY_CMD, &TLVCommandEncoder::dhkeyOpt},
    {TAG_VK_OTP_DHKEY2_CMD, &TLVCommandEncoder::dhkeyOpt},
    {TAG_VK_PUB_REG_CMD, &TLVCommandEncoder::pubReg},
    {TAG_VK_PUB_DEC_FEATURE_CMD, &TLVCommandEncoder::pubDecFeature},
    {TAG_VK_PUB_SIGN_CMD, &TLVCommandEncoder::pubSign},
    {TAG_CERT_REGISTER_CMD, &TLVCommandEncoder::prepareCommand_Cert},
    {TAG_CERT_SIGN_CMD, &TLVCommandEncoder::prepareCommand_Cert},
    {TAG_CERT_DEREGISTER_CMD, &TLVCommandEncoder::prepareCommand_Cert},
    {TAG_CERT_STORE_CERT_CMD, &TLVCommandEncoder::prepareCommand_Cert},
    {TAG_CERT_QUERY_CERT_CMD, &TLVCommandEncoder::prepareCommand_Cert},
    {TAG_CERT_0x5406_CMD, &TLVCommandEncoder::prepareCommand_Cert},
};

}  // namespace

// Looks up the route by code. The code is passed on to the builder because it becomes the outer
// tag and, for the two prepare methods, picks the field table.
void TLVCommandEncoder::encode(const Params& params, Bytes& out) {
  const uint16_t command = static_cast<uint16_t>(params.command);
  for (const Route& r : kRoutes) {
    if (r.command != command) continue;
    if (r.builder == nullptr)
      emptyCommand(command, out);
    else
      (this->*r.builder)(command, params, out);
    return;
  }
  // Reached only when no route matched, so out has not been touched.
  throw ASMException(kTextNotSupported);
}

// The object must have been created with new and must not be used after this call. The interface's
// destructor is protected, so holders of an interface pointer end its life here.
void TLVCommandEncoder::release() { delete this; }

// The buffer is exactly one element header long, because an outer element with no value needs
// nothing more.
void TLVCommandEncoder::emptyCommand(uint16_t command, Bytes& out) {
  uint8_t buffer[TLV_HEADER_SIZE];
  tlv_context_t ctx{};
  check(TLV_Start(&ctx, command, buffer, sizeof buffer), kTextUnableStart);
  uint32_t total = 0;
  check(TLV_End(&ctx, &total, nullptr), kTextUnableEnd);
  out.insert(out.end(), buffer, buffer + total);
}

// Absent and empty values look the same in the command, because both leave no element. The caller
// must already have an outer element open in ctx.
void TLVCommandEncoder::appendTag(tlv_context_t& ctx, uint16_t tag, const Bytes& value) {
  if (value.empty()) return;
  putBytes(ctx, tag, value);
}

void TLVCommandEncoder::prepareCommand(uint16_t command, const Params& params, Bytes& out) {
  switch (command) {
    case TAG_UAFV1_REGISTER_CMD:
      return build(command, table(kRegister), params, out);
    case TAG_UAFV1_SIGN_CMD:
      return build(command, table(kSign), params, out);
    case TAG_UAFV1_DEREGISTER_CMD:
      return build(command, table(kDeregister), params, out);
    case TAG_UAFV1_GET_REGISTRATIONS_CMD:
      return build(command, table(kGetRegistrations), params, out);
    default:
      throw ASMException(kTextNotSupported);
  }
}

// This and the other single-table builders down to pubSign do not check command; whatever code
// comes in becomes the outer tag.
void TLVCommandEncoder::setDeviceUUID(uint16_t command, const Params& params, Bytes& out) {
  build(command, table(kSetUUID), params, out);
}

// The largest extData is kMaxDeviceDataSize, 4096 - 4 - 4 = 4088 bytes, which with both headers
// fills the buffer exactly.
void TLVCommandEncoder::setDeviceData(uint16_t command, const Params& params, Bytes& out) {
  build(command, table(kSetData), params, out);
}

// Serves two routes. An empty username leaves a command that is only the outer header.
void TLVCommandEncoder::genOtpKey(uint16_t command, const Params& params, Bytes& out) {
  build(command, table(kOtpGenKey), params, out);
}

void TLVCommandEncoder::otpSign(uint16_t command, const Params& params, Bytes& out) {
  build(command, table(kOtpSign), params, out);
}

// dhKeyOpt is sent even when 0, while the other two go out only when filled; nothing here ties
// their presence to the option's value.
void TLVCommandEncoder::dhkeyOpt(uint16_t command, const Params& params, Bytes& out) {
  build(command, table(kDhKeyOpt), params, out);
}

void TLVCommandEncoder::pubReg(uint16_t command, const Params& params, Bytes& out) {
  build(command, table(kPubReg), params, out);
}

void TLVCommandEncoder::pubDecFeature(uint16_t command, const Params& params, Bytes& out) {
  build(command, table(kPubDecFeature), params, out);
}

void TLVCommandEncoder::pubSign(uint16_t command, const Params& params, Bytes& out) {
  build(command, table(kPubSign), params, out);
}

void TLVCommandEncoder::prepareCommand_Cert(uint16_t command, const Params& params, Bytes& out) {
  switch (command) {
    // The certField row is optional, so without this check an empty field would be dropped
    // silently and the command built without it.
    case TAG_CERT_REGISTER_CMD:
      // The registration needs the field it hands to the authenticator.
      if (params.certField.empty()) throw ASMException(kTextCertFieldInvalid);
      return build(command, table(kCertRegister), params, out);
    case TAG_CERT_SIGN_CMD:
      return build(command, table(kCertSign), params, out);
    case TAG_CERT_DEREGISTER_CMD:
      return build(command, table(kCertDeregister), params, out);
    case TAG_CERT_STORE_CERT_CMD:
      return build(command, table(kCertStore), params, out);
    case TAG_CERT_QUERY_CERT_CMD:
      return build(command, table(kCertQuery), params, out);
    case TAG_CERT_0x5406_CMD:
      return build(command, table(kCert5406), params, out);
    default:
      throw ASMException(kTextNotSupported);
  }
}

AKProcessor::Bytes TLVCommandEncoder::prepareTCToken(const Bytes&, const Bytes&) { return {}; }

}  // namespace asmcore
