// The JSON forms of the description records, by the ASM message rules.
#include "uafcore/authenticator/AuthenticatorInfo.h"

#include <variant>

#include "uafcore/asm/MessageRead.h"

namespace vesk::asmapi {
namespace {

using Descriptor = DisplayPNGCharacteristicsDescriptor;

// The scalar members of a description, in the order they are read; the
// last kWrittenOnly of them are written but never read.
using Field = std::variant<int16_t AuthenticatorInfo::*, int32_t AuthenticatorInfo::*, bool AuthenticatorInfo::*,
                           std::string AuthenticatorInfo::*>;
// The member pointer's type picks the conversion: std::visit hands it to the matching overload of
// WriteScalar or ReadScalar. One row therefore serves both directions and the JSON key is spelled
// once.
struct ScalarField {
  const char* key;
  Field member;
};
// Position matters, because Deserialize stops kWrittenOnly rows before the end. With 20 rows and 3
// written only, it reads indexes 0 to 16, so icon is the last member read. A new member that must
// be read back has to go above deviceID.
constexpr ScalarField kScalars[] = {
    {"authenticatorIndex", &AuthenticatorInfo::authenticatorIndex},
    {"isUserEnrolled", &AuthenticatorInfo::isUserEnrolled},
    {"hasSettings", &AuthenticatorInfo::hasSettings},
    {"aaid", &AuthenticatorInfo::aaid},
    {"assertionScheme", &AuthenticatorInfo::assertionScheme},
    {"authenticationAlgorithm", &AuthenticatorInfo::authenticationAlgorithm},
    {"userVerification", &AuthenticatorInfo::userVerification},
    {"keyProtection", &AuthenticatorInfo::keyProtection},
    {"matcherProtection", &AuthenticatorInfo::matcherProtection},
    {"attachmentHint", &AuthenticatorInfo::attachmentHint},
    {"isSecondFactorOnly", &AuthenticatorInfo::isSecondFactorOnly},
    {"isRoamingAuthenticator", &AuthenticatorInfo::isRoamingAuthenticator},
    {"tcDisplay", &AuthenticatorInfo::tcDisplay},
    {"tcDisplayContentType", &AuthenticatorInfo::tcDisplayContentType},
    {"title", &AuthenticatorInfo::title},
    {"description", &AuthenticatorInfo::description},
    {"icon", &AuthenticatorInfo::icon},
    {"deviceID", &AuthenticatorInfo::deviceID},
    {"isDataFull", &AuthenticatorInfo::isDataFull},
    {"akVersion", &AuthenticatorInfo::akVersion},
};
// Covers deviceID, isDataFull and akVersion, which Deserialize leaves as they were. Change it
// together with the tail of kScalars.
constexpr size_t kWrittenOnly = 3;

// One overload per alternative of Field; std::visit does not compile if an alternative has no
// overload to take it. The references are borrowed, so a visitor is built for a single visit and
// not stored.
struct WriteScalar {
  const AuthenticatorInfo& info;
  Json::Value& obj;
  const char* key;
  void operator()(int16_t AuthenticatorInfo::*m) const { obj[key] = info.*m; }
  void operator()(int32_t AuthenticatorInfo::*m) const { obj[key] = info.*m; }
  void operator()(bool AuthenticatorInfo::*m) const { obj[key] = info.*m; }
  void operator()(std::string AuthenticatorInfo::*m) const { obj[key] = info.*m; }
};

// The counterpart of WriteScalar, filling info from obj. Each kind of member has its own msgread
// reader, so the treatment of an absent or mistyped value is settled there, per kind, and not in
// this table.
struct ReadScalar {
  AuthenticatorInfo& info;
  const Json::Value& obj;
  const char* key;
  void operator()(int16_t AuthenticatorInfo::*m) const {
    info.*m = msgread::Narrow<int16_t>(msgread::IntRequired(obj, key), key);
  }
  void operator()(int32_t AuthenticatorInfo::*m) const { info.*m = msgread::IntRequired(obj, key); }
  void operator()(bool AuthenticatorInfo::*m) const { info.*m = msgread::Flag(obj, key); }
  void operator()(std::string AuthenticatorInfo::*m) const { info.*m = msgread::Text(obj, key); }
};

// Calls read(element) for each element of the list `key` (none when the
// member is absent, null or not an array).
template <typename Read>
void ForEachElement(const Json::Value& obj, const char* key, Read read) {
  const Json::Value* list = msgread::List(obj, key);
  if (list == nullptr) return;
  for (Json::ArrayIndex i = 0; i < list->size(); ++i) read((*list)[i]);
}

// The descriptor's one-byte members and their keys.
struct ByteField {
  const char* key;
  int8_t Descriptor::*member;
};
// Serialize and Deserialize both walk this table, so a byte member added here is written and read
// without further code.
constexpr ByteField kByteFields[] = {
    {"bitDepth", &Descriptor::bitDepth},   {"colourType", &Descriptor::colourType},
    {"compression", &Descriptor::compression}, {"filter", &Descriptor::filter},
    {"interlace", &Descriptor::interlace},
};

}  // namespace

void Descriptor::rgbPalletteEntry::Serialize(Json::Value& v) const {
  v["r"] = r;
  v["g"] = g;
  v["b"] = b;
}

// Each channel is read as an int and then narrowed to 16 unsigned bits: 65535 is the largest value
// that fits.
void Descriptor::rgbPalletteEntry::Deserialize(const Json::Value& v) {
  r = msgread::Narrow<uint16_t>(msgread::IntOrZero(v, "r"), "r");
  g = msgread::Narrow<uint16_t>(msgread::IntOrZero(v, "g"), "g");
  b = msgread::Narrow<uint16_t>(msgread::IntOrZero(v, "b"), "b");
}

// Plain char is signed on some platforms and unsigned on others. The casts to int8_t store the
// same value on both: a char with all eight bits set is kept as -1.
Descriptor::DisplayPNGCharacteristicsDescriptor(short w, short h, char bitDepthValue, char colourTypeValue,
                                                 char compressionValue, char filterValue, char interlaceValue)
    : width(w),
      height(h),
      bitDepth(static_cast<int8_t>(bitDepthValue)),
      colourType(static_cast<int8_t>(colourTypeValue)),
      compression(static_cast<int8_t>(compressionValue)),
      filter(static_cast<int8_t>(filterValue)),
      interlace(static_cast<int8_t>(interlaceValue)) {}

// In PNG terms, colour type 3 is an indexed image and bit depth 1 allows the indexes 0 and 1,
// hence two palette entries: 0 is (200, 0, 0) and 1 is (216, 216, 216). Their order decides which
// pixel value gets which colour.
Descriptor Descriptor::getDefaultPNGDescriptor() {
  Descriptor d(200, 400, 1, 3, 0, 0, 0);
  d.addRGBPalletteEntry(rgbPalletteEntry(200, 0, 0));
  d.addRGBPalletteEntry(rgbPalletteEntry(216, 216, 216));
  return d;
}

void Descriptor::Serialize(Json::Value& v) const {
  v["width"] = width;
  v["height"] = height;
  // An int8_t converts to Json::Value as an integer, so a bitDepth of 1 is written as the number 1
  // and not as a character.
  for (const ByteField& f : kByteFields) v[f.key] = this->*f.member;
  // The plte key comes into being with the first append. An empty palette writes no key, which
  // Deserialize takes as an empty list.
  for (const rgbPalletteEntry& e : plte) {
    Json::Value entry(Json::objectValue);
    e.Serialize(entry);
    v["plte"].append(entry);
  }
}

// Replaces the palette instead of adding to it. For a JSON null the palette is emptied, while the
// size and the one-byte members keep their earlier values.
void Descriptor::Deserialize(const Json::Value& v) {
  plte.clear();
  if (v.isNull()) return;
  width = msgread::Narrow<int16_t>(msgread::IntOrZero(v, "width"), "width");
  height = msgread::Narrow<int16_t>(msgread::IntOrZero(v, "height"), "height");
  for (const ByteField& f : kByteFields) this->*f.member = msgread::Narrow<int8_t>(msgread::IntOrZero(v, f.key), f.key);
  ForEachElement(v, "plte", [this](const Json::Value& e) {
    rgbPalletteEntry entry;
    entry.Deserialize(e);
    plte.push_back(entry);
  });
}

// Adds one object to the Authenticators array of out, so repeated calls on the same out collect
// several descriptions there.
void AuthenticatorInfo::Serialize(Json::Value& out) const {
  Json::Value obj(Json::objectValue);
  for (const ScalarField& f : kScalars) std::visit(WriteScalar{*this, obj, f.key}, f.member);
  // As with the other lists below, no element means no key in the output.
  for (const ASMVersion& version : asmVersions) {
    Json::Value v(Json::objectValue);
    version.Serialize(v);
    obj["asmVersions"].append(v);
  }
  for (int16_t type : attestationTypes) obj["attestationTypes"].append(type);
  for (const std::string& id : supportedExtensionIDs) obj["supportedExtensionIDs"].append(id);
  for (const Descriptor& d : tcDisplayPNGCharacteristics) {
    Json::Value v(Json::objectValue);
    d.Serialize(v);
    obj["tcDisplayPNGCharacteristics"].append(v);
  }
  out["Authenticators"].append(obj);
}

// Reads the scalars first, then clears each list before refilling it, so reading into a used
// object replaces its lists instead of extending them.
void AuthenticatorInfo::Deserialize(const Json::Value& v) {
  constexpr size_t kRead = sizeof kScalars / sizeof kScalars[0] - kWrittenOnly;
  for (size_t i = 0; i < kRead; ++i) std::visit(ReadScalar{*this, v, kScalars[i].key}, kScalars[i].member);

  asmVersions.clear();
  ForEachElement(v, "asmVersions", [this](const Json::Value& e) {
    ASMVersion version;
    version.Deserialize(e);
    asmVersions.push_back(version);
  });
  attestationTypes.clear();
  ForEachElement(v, "attestationTypes", [this](const Json::Value& e) {
    attestationTypes.push_back(msgread::Narrow<int16_t>(msgread::IntElement(e, "attestationTypes"), "attestationTypes"));
  });
  supportedExtensionIDs.clear();
  ForEachElement(v, "supportedExtensionIDs", [this](const Json::Value& e) {
    supportedExtensionIDs.push_back(msgread::TextElement(e, "supportedExtensionIDs"));
  });
  tcDisplayPNGCharacteristics.clear();
  // A null element still adds a descriptor, left as default construction made it.
  ForEachElement(v, "tcDisplayPNGCharacteristics", [this](const Json::Value& e) {
    Descriptor d;
    d.Deserialize(e);
    tcDisplayPNGCharacteristics.push_back(d);
  });
}

}  // namespace vesk::asmapi
