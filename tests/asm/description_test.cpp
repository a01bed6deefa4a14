// The authenticator description record, its PNG descriptor and the
// version pair: written texts against the vectors, and the reading rules.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/asm/AsmVectors.h"
#include "uafcore/asm/MessageRead.h"
#include "uafcore/authenticator/AuthenticatorInfo.h"
#include "utils/Json.h"

using vesk::asmapi::ASMVersion;
using vesk::asmapi::AuthenticatorInfo;
using vesk::asmapi::MessageReadError;
using Descriptor = vesk::asmapi::DisplayPNGCharacteristicsDescriptor;
using Entry = Descriptor::rgbPalletteEntry;

namespace {

// A text that does not parse marks the test as failed, but the function still returns a value and
// the caller goes on. ADD_FAILURE is used because the ASSERT macros need a function that returns
// void.
Json::Value P(const std::string& text) {
  Json::Value v;
  if (!vesk::json::Parse(text, &v)) ADD_FAILURE() << "does not parse: " << text;
  return v;
}

// The text of the one object that Serialize appends.
std::string DescriptionText(const AuthenticatorInfo& info) {
  Json::Value out;
  info.Serialize(out);
  // Stays an EXPECT because the function returns a string. If the array were empty, the index
  // below would create a null element, and the comparison in the caller would fail as well.
  EXPECT_EQ(out["Authenticators"].size(), 1u);
  return vesk::json::WriteWithoutNewline(out["Authenticators"][0]);
}

// Has to stay in step with asmvectors::kMouseDescription: a value changed here without the vector
// breaks the exact text comparisons below.
AuthenticatorInfo MouseInfo() {
  AuthenticatorInfo info;
  info.authenticatorIndex = 1;
  info.asmVersions.push_back(ASMVersion(1, 0));
  info.aaid = "7E21#0C4B";
  info.assertionScheme = "UAFV1TLV";
  info.authenticationAlgorithm = 7;
  info.attestationTypes = {15879, 15880};
  info.userVerification = 2;
  // The lowest value of int16_t, bit pattern 0x8000. It checks that the number is treated as
  // signed on the way out and back.
  info.keyProtection = static_cast<int16_t>(-32768);
  info.matcherProtection = 4;
  info.attachmentHint = 2;
  info.isRoamingAuthenticator = true;
  info.supportedExtensionIDs = {"vesk asm api"};
  info.tcDisplay = 3;
  info.tcDisplayContentType = "image/png";
  info.tcDisplayPNGCharacteristics.push_back(Descriptor::getDefaultPNGDescriptor());
  info.title = "Fingerprint";
  // The inner quotes must come out escaped, otherwise the written text would not be valid JSON.
  info.description = "Mouse \"M1\"";
  info.deviceID = "SN0001";
  info.isDataFull = true;
  info.akVersion = 258;
  info.hashAlgorithmName = "SM3";
  info.icon = "data:,";
  return info;
}

TEST(AsmDescription, DefaultRecordWritesEveryScalarAndNoList) {
  EXPECT_EQ(DescriptionText(AuthenticatorInfo()), asmvectors::kDefaultDescription);
}

TEST(AsmDescription, FilledRecordWritesItsListsInOrder) {
  EXPECT_EQ(DescriptionText(MouseInfo()), asmvectors::kMouseDescription);
}

// Serialize does not replace an "Authenticators" array it finds: the second record lands behind
// the first, so the order of the calls is the order in the text.
TEST(AsmDescription, SerializeAppendsToAnExistingArray) {
  Json::Value out;
  AuthenticatorInfo().Serialize(out);
  MouseInfo().Serialize(out);
  // Write ends its text with a newline, which the vectors lack because DescriptionText uses
  // WriteWithoutNewline. That is why "\n" is added by hand here.
  EXPECT_EQ(vesk::json::Write(out), std::string("{\"Authenticators\":[") + asmvectors::kDefaultDescription + "," +
                                         asmvectors::kMouseDescription + "]}\n");
}

// Deserialize leaves deviceID, isDataFull, akVersion and hashAlgorithmName as they were before the
// call. Two of them are preset here, so "kept" and "SHA-256" must survive; the other two must stay
// at false and 0 although MouseInfo sets true and 258.
TEST(AsmDescription, ReadsBackAllButTheWriteOnlyMembers) {
  AuthenticatorInfo read;
  read.deviceID = "kept";
  read.hashAlgorithmName = "SHA-256";
  read.Deserialize(P(asmvectors::kMouseDescription));

  AuthenticatorInfo expected = MouseInfo();
  expected.deviceID = "kept";
  expected.isDataFull = false;
  expected.akVersion = 0;
  expected.hashAlgorithmName = "SHA-256";
  EXPECT_EQ(DescriptionText(read), DescriptionText(expected));
  // Checked on the member itself, so the result does not depend on whether the written text
  // carries the name.
  EXPECT_EQ(read.hashAlgorithmName, "SHA-256");
  ASSERT_EQ(read.tcDisplayPNGCharacteristics.size(), 1u);
  EXPECT_EQ(read.tcDisplayPNGCharacteristics[0].plte.size(), 2u);
}

// kDefaultDescription with one member replaced (or removed when value is
// empty).
std::string WithMember(const char* key, const char* value) {
  // Starting from a complete default record means that a refused read can only come from the one
  // member that was changed.
  Json::Value v = P(asmvectors::kDefaultDescription);
  if (*value == 0) {
    v.removeMember(key);
  } else {
    // The value is itself parsed as JSON, so "1" gives a number while "\"1\"" gives a string.
    v[key] = P(value);
  }
  return vesk::json::Write(v);
}

TEST(AsmDescription, ReadingRulesOfEachMember) {
  struct Case {
    const char* key;
    const char* value;  // "" removes the member
    bool ok;
    // Called without a test for null when ok is true, so such a row must supply it; calling an
    // empty std::function throws. Rows with ok false leave it null.
    std::function<bool(const AuthenticatorInfo&)> check;
  };
  // The first seven rows show the integers that must be present. For an integer, null gives 0,
  // true gives 1 and 2.9 is cut to 2, while strings, arrays and values out of range are refused.
  // Flags are lenient: "no" and [0] give true, {} and an absent key give false. Texts accept a
  // boolean as "true" or "false" but refuse numbers and containers. A list member that is not an
  // array reads as an empty list.
  const Case cases[] = {
      {"authenticatorIndex", "", false, nullptr},
      {"authenticationAlgorithm", "", false, nullptr},
      {"userVerification", "", false, nullptr},
      {"keyProtection", "", false, nullptr},
      {"matcherProtection", "", false, nullptr},
      {"attachmentHint", "", false, nullptr},
      {"tcDisplay", "", false, nullptr},
      {"authenticatorIndex", "\"1\"", false, nullptr},
      {"keyProtection", "[]", false, nullptr},
      {"authenticatorIndex", "null", true, [](const AuthenticatorInfo& i) { return i.authenticatorIndex == 0; }},
      {"authenticatorIndex", "true", true, [](const AuthenticatorInfo& i) { return i.authenticatorIndex == 1; }},
      {"tcDisplay", "2.9", true, [](const AuthenticatorInfo& i) { return i.tcDisplay == 2; }},
      {"userVerification", "2147483647", true,
       [](const AuthenticatorInfo& i) { return i.userVerification == 2147483647; }},
      {"userVerification", "2147483648", false, nullptr},
      {"keyProtection", "-32768", true, [](const AuthenticatorInfo& i) { return i.keyProtection == -32768; }},
      // Refused rather than wrapped into another value.
      {"keyProtection", "32768", false, nullptr},
      {"authenticatorIndex", "70000", false, nullptr},
      {"isUserEnrolled", "", true, [](const AuthenticatorInfo& i) { return !i.isUserEnrolled; }},
      {"isUserEnrolled", "\"no\"", true, [](const AuthenticatorInfo& i) { return i.isUserEnrolled; }},
      {"hasSettings", "1", true, [](const AuthenticatorInfo& i) { return i.hasSettings; }},
      {"hasSettings", "{}", true, [](const AuthenticatorInfo& i) { return !i.hasSettings; }},
      {"isSecondFactorOnly", "[0]", true, [](const AuthenticatorInfo& i) { return i.isSecondFactorOnly; }},
      {"aaid", "", true, [](const AuthenticatorInfo& i) { return i.aaid.empty(); }},
      {"aaid", "true", true, [](const AuthenticatorInfo& i) { return i.aaid == "true"; }},
      {"aaid", "12", false, nullptr},
      {"title", "{}", false, nullptr},
      {"icon", "[\"x\"]", false, nullptr},
      {"deviceID", "5", true, [](const AuthenticatorInfo& i) { return i.deviceID.empty(); }},
      {"akVersion", "\"x\"", true, [](const AuthenticatorInfo& i) { return i.akVersion == 0; }},
      {"asmVersions", "\"1.0\"", true, [](const AuthenticatorInfo& i) { return i.asmVersions.empty(); }},
      {"asmVersions", "[{\"major\":1},{}]", true,
       [](const AuthenticatorInfo& i) {
         // An empty element still counts: it becomes a default version instead of being skipped,
         // so the list keeps its length and positions.
         return i.asmVersions.size() == 2 && i.asmVersions[0] == ASMVersion(1, 0) && i.asmVersions[1] == ASMVersion();
       }},
      {"asmVersions", "[{\"major\":\"1\"}]", false, nullptr},
      {"attestationTypes", "[15879,null]", true,
       [](const AuthenticatorInfo& i) { return i.attestationTypes == std::vector<int16_t>{15879, 0}; }},
      {"attestationTypes", "[\"15879\"]", false, nullptr},
      {"attestationTypes", "[65536]", false, nullptr},
      {"supportedExtensionIDs", "[\"a\",false]", true,
       [](const AuthenticatorInfo& i) { return i.supportedExtensionIDs == std::vector<std::string>{"a", "false"}; }},
      {"supportedExtensionIDs", "[1]", false, nullptr},
      {"tcDisplayPNGCharacteristics", "{}", true,
       [](const AuthenticatorInfo& i) { return i.tcDisplayPNGCharacteristics.empty(); }},
      {"tcDisplayPNGCharacteristics", "[null]", true,
       [](const AuthenticatorInfo& i) { return i.tcDisplayPNGCharacteristics.size() == 1; }},
      {"tcDisplayPNGCharacteristics", "[{\"bitDepth\":128}]", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    AuthenticatorInfo info;
    const Json::Value v = P(WithMember(c.key, c.value));
    if (c.ok) {
      // Must be fatal, since the check on the next line only makes sense after a complete read.
      ASSERT_NO_THROW(info.Deserialize(v));
      EXPECT_TRUE(c.check(info));
    } else {
      EXPECT_THROW(info.Deserialize(v), MessageReadError);
    }
  }
}

// Reading stores member by member and does not roll back. The aaid is stored, the string in
// authenticationAlgorithm then throws, and userVerification, which comes later, keeps its 9. After
// an exception the record is a mix of new and old values, and changing the reading order changes
// that mix.
TEST(AsmDescription, AFailedReadKeepsWhatWasReadBeforeIt) {
  AuthenticatorInfo info;
  info.userVerification = 9;
  Json::Value v = P(asmvectors::kDefaultDescription);
  v["aaid"] = "X";
  v["authenticationAlgorithm"] = "7";
  EXPECT_THROW(info.Deserialize(v), std::exception);
  EXPECT_EQ(info.aaid, "X");
  EXPECT_EQ(info.userVerification, 9);
}

TEST(AsmDescription, NonObjectsDoNotRead) {
  for (const char* text : {"null", "[]", "5", "\"x\""}) {
    SCOPED_TRACE(text);
    AuthenticatorInfo info;
    // Expects only std::exception, so the test settles that the read fails but not with which
    // type.
    EXPECT_THROW(info.Deserialize(P(text)), std::exception);
  }
}

TEST(AsmDescription, CopiesAreIndependent) {
  AuthenticatorInfo a = MouseInfo();
  AuthenticatorInfo b(a);
  // Reaches into the nested palette, where a shallow copy would also change the red value 200 held
  // by a.
  b.tcDisplayPNGCharacteristics[0].plte[0].r = 1;
  b.asmVersions.clear();
  EXPECT_EQ(DescriptionText(a), asmvectors::kMouseDescription);
  a = b;
  EXPECT_EQ(a.tcDisplayPNGCharacteristics[0].plte[0].r, 1);
}

// In PNG terms colour type 3 means pixels are palette indexes, and a bit depth of 1 can address
// two entries, which agrees with the two colours here.
TEST(AsmPngDescriptor, DefaultDescriptorAndPalette) {
  const Descriptor d = Descriptor::getDefaultPNGDescriptor();
  EXPECT_EQ(d.width, 200);
  EXPECT_EQ(d.height, 400);
  EXPECT_EQ(d.bitDepth, 1);
  EXPECT_EQ(d.colourType, 3);
  EXPECT_EQ(d.compression, 0);
  EXPECT_EQ(d.filter, 0);
  EXPECT_EQ(d.interlace, 0);
  ASSERT_EQ(d.plte.size(), 2u);
  EXPECT_TRUE(d.plte[0] == Entry(200, 0, 0));
  EXPECT_TRUE(d.plte[1] == Entry(216, 216, 216));
}

// The arguments differ from each other, so two swapped members would show in the text. The
// "content" key must survive, because a transaction puts its own keys into the same object.
// Without palette entries no "plte" key appears.
TEST(AsmPngDescriptor, WritesIntoTheGivenObject) {
  Json::Value v(Json::objectValue);
  v["content"] = "x";
  Descriptor(-1, 2, -3, 4, 5, 6, 7).Serialize(v);
  EXPECT_EQ(vesk::json::WriteWithoutNewline(v),
            R"({"bitDepth":-3,"colourType":4,"compression":5,"content":"x","filter":6,"height":2,"interlace":7,"width":-1})");

  Json::Value e(Json::objectValue);
  Entry(216, 216, 216).Serialize(e);
  EXPECT_EQ(vesk::json::WriteWithoutNewline(e), R"({"b":216,"g":216,"r":216})");
  // Written into the same object again, so the three keys are overwritten. 65535 must come out
  // positive, as the colour values are unsigned.
  Entry(65535, 0, 1).Serialize(e);
  EXPECT_EQ(vesk::json::WriteWithoutNewline(e), R"({"b":1,"g":0,"r":65535})");
}

TEST(AsmPngDescriptor, Reading) {
  Descriptor d = Descriptor::getDefaultPNGDescriptor();
  // A null value clears the palette but leaves the other members alone, unlike the object below,
  // whose absent keys reset members to 0.
  d.Deserialize(Json::Value());
  EXPECT_TRUE(d.plte.empty());
  EXPECT_EQ(d.width, 200);

  d = Descriptor::getDefaultPNGDescriptor();
  d.Deserialize(P(R"({"width":200,"height":400})"));
  EXPECT_EQ(d.width, 200);
  EXPECT_EQ(d.height, 400);
  EXPECT_EQ(d.bitDepth, 0);
  EXPECT_EQ(d.colourType, 0);
  EXPECT_TRUE(d.plte.empty());

  // Components missing from a palette entry read as 0, so {"r":65535} becomes (65535, 0, 0).
  d.Deserialize(P(R"({"plte":[{"r":65535},{"g":1,"b":2}]})"));
  ASSERT_EQ(d.plte.size(), 2u);
  EXPECT_TRUE(d.plte[0] == Entry(65535, 0, 0));
  EXPECT_TRUE(d.plte[1] == Entry(0, 1, 2));

  // Covers both ends just outside the colour range 0 to 65535, a number given as a string, an
  // interlace value one below the signed 8-bit minimum of -128, and a palette entry that is not an
  // object.
  for (const char* bad : {R"({"plte":[{"r":-1}]})", R"({"plte":[{"r":65536}]})", R"({"width":"1"})",
                          R"({"interlace":-129})", R"({"plte":[5]})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(d.Deserialize(P(bad)), std::exception);
  }
}

TEST(AsmVersion, WritesAndReads) {
  Json::Value v(Json::objectValue);
  ASMVersion(1, -1).Serialize(v);
  EXPECT_EQ(vesk::json::WriteWithoutNewline(v), R"({"major":1,"minor":-1})");

  ASMVersion version(5, 5);
  // Starts from 5.5 so that an empty object is seen to reset both numbers instead of keeping them.
  version.Deserialize(P("{}"));
  EXPECT_TRUE(version == ASMVersion());
  // A null number reads as 0, and an unknown key is ignored whatever its type.
  version.Deserialize(P(R"({"major":1,"minor":null,"other":"x"})"));
  EXPECT_TRUE(version == ASMVersion(1, 0));
  for (const char* bad : {R"({"major":"1"})", R"({"minor":[]})", R"({"major":70000})", "[1]"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(version.Deserialize(P(bad)), MessageReadError);
  }
}

}  // namespace
