// The description of one authenticator that a GetInfo answer carries, the
// PNG display descriptor of its transaction display, and the extension
// record of the ASM envelopes.
//
// JSON form of one description (keys written in byte order):
//   "aaid", "assertionScheme", "tcDisplayContentType", "title",
//   "description", "icon", "deviceID"                       strings
//   "authenticatorIndex", "authenticationAlgorithm", "keyProtection",
//   "matcherProtection", "tcDisplay", "akVersion" (16-bit),
//   "userVerification", "attachmentHint" (32-bit)           integers
//   "isUserEnrolled", "hasSettings", "isSecondFactorOnly",
//   "isRoamingAuthenticator", "isDataFull"                   booleans
//   "asmVersions" [{"major","minor"}], "attestationTypes" [integer],
//   "supportedExtensionIDs" [string],
//   "tcDisplayPNGCharacteristics" [descriptor]              arrays, left
//                                                           out when empty
// The hash algorithm name is never written.
// Here, below the ASM, because the authenticator's GetInfo decoder fills
// these records; their JSON forms are in uafcore/asm/AuthenticatorInfo.cpp.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

#include "uafcore/authenticator/ASMVersion.h"

namespace vesk::asmapi {

// An extension of a request or answer. Nothing fills one and it has no
// JSON form; the envelopes keep an empty list of them.
struct Extension {
  std::string id;
  std::string data;
};

// PNG characteristics of a transaction display. Its keys are written into
// and read from the object given, not a nested one:
//   "width", "height", "bitDepth", "colourType", "compression", "filter",
//   "interlace" (integers), "plte" [{"b","g","r"}] (left out when empty).
struct DisplayPNGCharacteristicsDescriptor {
  struct rgbPalletteEntry {
    uint16_t r = 0;
    uint16_t g = 0;
    uint16_t b = 0;

    rgbPalletteEntry() = default;
    rgbPalletteEntry(unsigned short red, unsigned short green, unsigned short blue) : r(red), g(green), b(blue) {}

    void Serialize(Json::Value& v) const;
    // Absent or null components give 0. Throws a standard exception on a
    // component that is not an integer or does not fit 0-65535.
    void Deserialize(const Json::Value& v);
    bool operator==(const rgbPalletteEntry& o) const { return r == o.r && g == o.g && b == o.b; }
  };

  int16_t width = 0;
  int16_t height = 0;
  int8_t bitDepth = 0;
  int8_t colourType = 0;
  int8_t compression = 0;
  int8_t filter = 0;
  int8_t interlace = 0;
  std::vector<rgbPalletteEntry> plte;

  DisplayPNGCharacteristicsDescriptor() = default;
  DisplayPNGCharacteristicsDescriptor(short w, short h, char bitDepthValue, char colourTypeValue, char compressionValue,
                                      char filterValue, char interlaceValue);

  void addRGBPalletteEntry(rgbPalletteEntry e) { plte.push_back(e); }
  // 200 x 400, bit depth 1, colour type 3, palette (200,0,0), (216,216,216).
  static DisplayPNGCharacteristicsDescriptor getDefaultPNGDescriptor();

  void Serialize(Json::Value& v) const;
  // Empties the palette; a null v leaves the other fields as they are.
  // Absent numbers give 0. Throws a standard exception on a member of the
  // wrong type or a number that does not fit its field.
  void Deserialize(const Json::Value& v);
};

struct AuthenticatorInfo {
  int16_t authenticatorIndex = 0;
  std::vector<ASMVersion> asmVersions;
  bool isUserEnrolled = true;
  bool hasSettings = false;
  std::string aaid;
  std::string assertionScheme;
  int16_t authenticationAlgorithm = 0;
  std::vector<int16_t> attestationTypes;
  int32_t userVerification = 0;
  int16_t keyProtection = 0;
  int16_t matcherProtection = 0;
  int32_t attachmentHint = 0;
  bool isSecondFactorOnly = false;
  bool isRoamingAuthenticator = false;
  std::vector<std::string> supportedExtensionIDs;
  int16_t tcDisplay = 0;
  std::string tcDisplayContentType;
  std::vector<DisplayPNGCharacteristicsDescriptor> tcDisplayPNGCharacteristics;
  std::string title;
  std::string description;
  std::string deviceID;
  bool isDataFull = false;
  int16_t akVersion = 0;
  std::string hashAlgorithmName;  // "SM3" or "SHA-256"; not part of the JSON form
  std::string icon;

  AuthenticatorInfo() = default;
  AuthenticatorInfo(const AuthenticatorInfo&) = default;
  AuthenticatorInfo& operator=(const AuthenticatorInfo&) = default;

  // Builds the description's object and appends it to out["Authenticators"]
  // (created when absent).
  void Serialize(Json::Value& out) const;
  // Reads the description from the object v. The seven integers
  // ("authenticatorIndex", "authenticationAlgorithm", "userVerification",
  // "keyProtection", "matcherProtection", "attachmentHint", "tcDisplay")
  // must be present; "deviceID", "isDataFull", "akVersion" and the hash
  // algorithm name are not read. Throws a standard exception on a missing
  // integer, a member of the wrong type or a number that does not fit its
  // field; the fields read before keep their new values.
  void Deserialize(const Json::Value& v);
};

}  // namespace vesk::asmapi
