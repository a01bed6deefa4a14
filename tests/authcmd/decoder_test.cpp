// Every answer of the decoder from hand-written bytes, and the failure texts.
#include <gtest/gtest.h>

#include <string>

#include "authcmd/AuthCmdVectors.h"
#include "uafcore/authenticator/ASMException.h"
#include "uafcore/authenticator/TLVCommandEncoder.h"

using asmcore::AKProcessor;
using asmcore::ASMException;
using asmcore::TLVCommandEncoder;
using authcmd_vectors::Bytes;
using authcmd_vectors::Cat;
using authcmd_vectors::El;
using authcmd_vectors::Str;

namespace {

using Response = AKProcessor::AKResponseParams;

// Decodes and returns the failure text, or "" when nothing was thrown.
std::string decode(int command, const Bytes& answer, Response& r, TLVCommandEncoder* enc = nullptr) {
  // The serial supplier returns 18 characters, two more than the 16 that GetInfo is expected to
  // keep, so the default encoder also exercises the cut. Tests that need another serial, or none,
  // pass their own encoder.
  TLVCommandEncoder local([] { return std::string("SN0123456789ABCDEF"); });
  Bytes exact = answer;  // exact size, so ASan sees any read past it
  try {
    (enc ? *enc : local).decode(static_cast<int16_t>(command), exact, r);
  } catch (const ASMException& e) {
    // Checked here so that each failure going through this helper also proves that a decoding
    // error is not reported as a user's cancellation.
    EXPECT_NE(e.getError(), vesk::asmsdk::IMatcher::CANCELED);
    return e.getDetails();
  }
  // An exception with empty details would look the same as success here, so the failure tests must
  // compare against a text that is not empty.
  return "";
}

// ---- frame and status ---------------------------------------------------------

struct FrameCase {
  // Becomes the last part of the generated test name, which gtest limits to letters, digits and
  // underscores, and which must be unique within the suite.
  const char* name;
  int command;
  // The complete answer, outer tag and length included. Tags and lengths are little-endian: 04 34
  // 00 00 is tag 0x3404 with length 0.
  Bytes answer;
  std::string text;
  // The status left in the response. The rows that throw before a status word is read expect 1, so
  // a caller that looks only at the status does not take a broken answer for success.
  int status;
};

class DecoderFrame : public ::testing::TestWithParam<FrameCase> {};

// Both the text and the response are checked, because a throw does not undo what the decoder has
// already written. The single description expected at the end is the default one that a fresh
// response holds, so nothing was appended.
TEST_P(DecoderFrame, Result) {
  const FrameCase& c = GetParam();
  Response r;
  EXPECT_EQ(decode(c.command, c.answer, r), c.text);
  EXPECT_EQ(r.status, c.status);
  EXPECT_TRUE(r.assertion.empty());
  EXPECT_EQ(r.authenticators.size(), 1u);
}

// An answer's tag is the command plus 0x0200, so 0x3404 expects 0x3604. In status_cut the status
// element declares two bytes and one remains. In status_too_short_for_its_word the element holds
// one byte but another element follows, so a decoder that read two bytes regardless would stay
// inside the buffer and take the low byte of the next tag. The refused registration carries 03 00,
// read as 3, and no assertion, yet must not throw: a status other than 0 skips the command's own
// parser.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecoderFrame,
    ::testing::Values(
        FrameCase{"too_short", 0x3404, {0x04, 0x36, 0x06}, "Unable found tag.", 1},
        FrameCase{"empty", 0x3404, {}, "Unable found tag.", 1},
        FrameCase{"wrong_outer_tag", 0x3402, authcmd_vectors::kGetInfoStatusOnly, "Invaled tag.", 1},
        FrameCase{"command_tag_echoed", 0x3404, {0x04, 0x34, 0x00, 0x00}, "Invaled tag.", 1},
        FrameCase{"missing_status", 0x3404, El(0x3604, El(0x2809, {0, 0})), "TAG_STATUS_CODE is not found.", 1},
        FrameCase{"status_cut", 0x3404, {0x04, 0x36, 0x06, 0x00, 0x08, 0x28, 0x02, 0x00, 0x00},
                  "Invalid TAG_STATUS_CODE.", 1},
        FrameCase{"status_too_short_for_its_word", 0x3404,
                  El(0x3604, Cat({El(0x2808, {0x00}), El(0x2801, {})})), "Invalid TAG_STATUS_CODE.", 1},
        FrameCase{"deregister_ok", 0x3404, authcmd_vectors::kDeregisterAnswer, "", 0},
        FrameCase{"register_refused_runs_no_parser", 0x3402, El(0x3602, El(0x2808, {0x03, 0x00})), "", 3},
        FrameCase{"unknown_command_status_only", 0x3499, El(0x3699, authcmd_vectors::kStatusOk), "", 0}),
    [](const ::testing::TestParamInfo<FrameCase>& i) { return std::string(i.param.name); });

// ---- GetInfo ------------------------------------------------------------------

TEST(DecoderGetInfo, FullDescription) {
  Response r;
  ASSERT_EQ(decode(0x3401, authcmd_vectors::kGetInfoAnswer, r), "");
  EXPECT_EQ(r.status, 0);
  // The major field takes a 16-bit value, not a single digit, and the minor field is reused for a
  // number that is no version at all.
  EXPECT_EQ(r.apiVersion.major, 0x0201);
  EXPECT_EQ(r.apiVersion.minor, 5);  // max key handles
  // The default description stays at index 0 and the decoded one is appended after it, which is
  // why back() is the entry to look at.
  ASSERT_EQ(r.authenticators.size(), 2u);
  const auto& a = r.authenticators.back();
  EXPECT_EQ(a.authenticatorIndex, 0);
  EXPECT_EQ(a.aaid, "7E21#0C4B");
  EXPECT_TRUE(a.isSecondFactorOnly);
  EXPECT_TRUE(a.isRoamingAuthenticator);
  EXPECT_EQ(a.userVerification, 2);
  EXPECT_EQ(a.keyProtection, 1);
  EXPECT_EQ(a.matcherProtection, 2);
  EXPECT_EQ(a.tcDisplay, 1);
  EXPECT_EQ(a.authenticationAlgorithm, 7);
  EXPECT_EQ(a.hashAlgorithmName, "SM3");
  EXPECT_EQ(a.tcDisplayContentType, "text/plain");
  // The fixed part of this record is 13 bytes, as the failure rows below show: 12 bytes lack the
  // interlace value and 14 leave a partial palette entry. With three bytes for a palette entry,
  // the two entries here need 13 + 6 = 19 bytes.
  ASSERT_EQ(a.tcDisplayPNGCharacteristics.size(), 1u);
  const auto& png = a.tcDisplayPNGCharacteristics[0];
  EXPECT_EQ(png.width, 200);
  EXPECT_EQ(png.height, 400);
  EXPECT_EQ(png.bitDepth, 1);
  EXPECT_EQ(png.colourType, 3);
  ASSERT_EQ(png.plte.size(), 2u);
  // The first component of the first entry and the last component of the last one are compared, so
  // a wrong start or a wrong step between entries shows up.
  EXPECT_EQ(png.plte[0].r, 200);
  EXPECT_EQ(png.plte[1].b, 216);
  EXPECT_EQ(a.assertionScheme, "UAFV1TLV");
  // The order of the elements in the answer is kept, and so is repetition of the tag: two elements
  // give two list entries.
  EXPECT_EQ(a.attestationTypes, (std::vector<int16_t>{0x3E07, 0x3E08}));
  EXPECT_EQ(a.supportedExtensionIDs, (std::vector<std::string>{"vesk asm api", "ext"}));
  ASSERT_EQ(a.asmVersions.size(), 1u);
  EXPECT_EQ(a.asmVersions[0], vesk::asmapi::ASMVersion(1, 0));
  EXPECT_EQ(a.akVersion, 0x0102);
  EXPECT_EQ(a.deviceID, "SN0123456789ABCD");  // the serial's first 16 bytes
}

TEST(DecoderGetInfo, DeviceIdStopsAtZeroAndIsEmptyWithoutDevice) {
  // The explicit length 5 is needed: built from the literal alone, the string would end at its
  // zero byte and the supplier would return just "AB".
  TLVCommandEncoder withZero([] { return std::string("AB\0CD", 5); });
  Response r;
  ASSERT_EQ(decode(0x3401, authcmd_vectors::kGetInfoAnswer, r, &withZero), "");
  EXPECT_EQ(r.authenticators.back().deviceID, "AB");
  // Built without a serial supplier. The decoder must then leave the device ID empty and still
  // complete the rest of the description.
  TLVCommandEncoder none;
  // A fresh response, because decoding appends to the list of descriptions and does not replace
  // it.
  Response r2;
  ASSERT_EQ(decode(0x3401, authcmd_vectors::kGetInfoAnswer, r2, &none), "");
  EXPECT_EQ(r2.authenticators.back().deviceID, "");
}

TEST(DecoderGetInfo, TwoDescriptionsEachWithTheirOwnValues) {
  // The 15 bytes start with two bytes of flags and one for the key handle count, and end with the
  // algorithm as a little-endian word: 01 00 is 1. Zero flags make isSecondFactorOnly false, the
  // opposite of what the full description expects.
  const Bytes md1 = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};  // algorithm 1
  const Bytes answer = authcmd_vectors::GetInfoAnswer(
      Cat({authcmd_vectors::Description(1, "AAAA#0001", md1, {0x3E07}, false),
           authcmd_vectors::Description(2, "AAAA#0002", authcmd_vectors::kMetadataSm3, {0x3E08}, false)}));
  Response r;
  ASSERT_EQ(decode(0x3401, answer, r), "");
  // One default description plus two decoded ones.
  ASSERT_EQ(r.authenticators.size(), 3u);
  EXPECT_EQ(r.authenticators[1].aaid, "AAAA#0001");
  // The hash name follows from the algorithm number: 1 gives SHA-256 here, while 7 gives SM3 in
  // the full description.
  EXPECT_EQ(r.authenticators[1].hashAlgorithmName, "SHA-256");
  EXPECT_FALSE(r.authenticators[1].isSecondFactorOnly);
  EXPECT_EQ(r.authenticators[1].attestationTypes, std::vector<int16_t>{0x3E07});
  EXPECT_EQ(r.authenticators[2].authenticatorIndex, 2);
  EXPECT_EQ(r.authenticators[2].attestationTypes, std::vector<int16_t>{0x3E08});
  // Starts at 1 to pass over the default description. A size of exactly 1 shows that the second
  // entry did not inherit or add to the version list of the first.
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(r.authenticators[i].asmVersions.size(), 1u);
    EXPECT_EQ(r.authenticators[i].supportedExtensionIDs.front(), "vesk asm api");
  }
}

struct InfoFailure {
  const char* name;
  Bytes answer;
  std::string text;
  size_t kept;  // descriptions appended before the throw
};

class DecoderGetInfoFailures : public ::testing::TestWithParam<InfoFailure> {};

// These answers have a good status word, so the failure comes from the GetInfo parser itself.
// Descriptions completed before the throw stay in the response, hence 1 for the default one plus
// the expected number kept.
TEST_P(DecoderGetInfoFailures, Text) {
  Response r;
  EXPECT_EQ(decode(0x3401, GetParam().answer, r), GetParam().text);
  EXPECT_EQ(r.status, 0) << "a parser's throw keeps the status word";
  EXPECT_EQ(r.authenticators.size(), 1 + GetParam().kept);
}

namespace v = authcmd_vectors;
// Must stay above kMeta, which is built from it: objects at namespace scope in one source file are
// initialised in the order of their definitions, and a later kMd would still be empty at that
// point.
const Bytes kMd = v::kMetadataSm3;
Bytes infoAnswer(const Bytes& description) { return v::GetInfoAnswer(description); }
// Wraps the given elements as one description. Concatenating several results gives an answer with
// several descriptions.
Bytes entry(const Bytes& inside) { return El(0x3811, inside); }
// This and the four elements that follow are enough for a valid description, as the kept entry in
// second_description_broken shows. A failure row leaves one out or replaces it, so its text can be
// traced to that single change.
const Bytes kIdx = El(0x280D, {0});
const Bytes kAaid = El(0x2E0B, Str("7E21#0C4B"));
const Bytes kMeta = El(0x2809, kMd);
const Bytes kScheme = El(0x280A, Str("UAFV1TLV"));
// Little-endian, so the bytes 07 3E are attestation type 0x3E07.
const Bytes kAtt = El(0x2807, {0x07, 0x3E});

// The rows follow the order in which the parser needs its elements; a row must be complete up to
// the element it tests, or an earlier failure would hide it. Metadata 03 00 ends after the flags,
// and 03 00 05 01 leaves one byte for the user verification. In png_too_short, 01 00 00 00 is a
// whole width and two bytes remain for the height. In png_width_beyond_record, 00 80 00 00 is
// 32768, one more than a signed 16-bit number holds, and is refused instead of being cut.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecoderGetInfoFailures,
    ::testing::Values(
        InfoFailure{"no_api_version", El(0x3601, v::kStatusOk), "TAG_API_VERSION is not found.", 0},
        InfoFailure{"api_version_one_byte", El(0x3601, Cat({v::kStatusOk, El(0x280E, {1})})),
                    "TAG_API_VERSION value lenght is not 1.", 0},
        InfoFailure{"no_device_id", El(0x3601, Cat({v::kStatusOk, El(0x280E, {1, 2})})),
                    "TAG_CERT_DEVICE_ID is not found.", 0},
        InfoFailure{"device_id_cut", Cat({El(0x3601, Cat({v::kStatusOk, El(0x280E, {1, 2})})), {0x14, 0x28, 0x09, 0x00, 1}}),
                    "TAG_CERT_DEVICE_ID value is invalid.", 0},
        InfoFailure{"no_description", El(0x3601, Cat({v::kStatusOk, El(0x280E, {1, 2}), El(0x2814, {})})),
                    "TAG_AUTHENTICATOR_INFO is not found.", 0},
        InfoFailure{"no_index", infoAnswer(entry(Cat({kAaid, kMeta, kScheme, kAtt}))), "TAG_AUTHENTICATOR_INDEX is not found.", 0},
        InfoFailure{"index_two_bytes", infoAnswer(entry(Cat({El(0x280D, {0, 0}), kAaid, kMeta, kScheme, kAtt}))),
                    "TAG_AUTHENTICATOR_INDEX lenght is not 1.", 0},
        InfoFailure{"no_aaid", infoAnswer(entry(Cat({kIdx, kMeta, kScheme, kAtt}))), "TAG_AAID is not found.", 0},
        InfoFailure{"no_metadata", infoAnswer(entry(Cat({kIdx, kAaid, kScheme, kAtt}))),
                    "TAG_AUTHENTICATOR_METADATA is not found.", 0},
        InfoFailure{"metadata_empty", infoAnswer(entry(Cat({kIdx, kAaid, El(0x2809, {}), kScheme, kAtt}))),
                    "TAG_AUTHENTICATOR_METADATA value is invalid.", 0},
        InfoFailure{"metadata_ends_after_flags", infoAnswer(entry(Cat({kIdx, kAaid, El(0x2809, {3, 0}), kScheme, kAtt}))),
                    "maxKeyHandle value is invalid.", 0},
        InfoFailure{"metadata_ends_in_user_verification",
                    infoAnswer(entry(Cat({kIdx, kAaid, El(0x2809, {3, 0, 5, 1}), kScheme, kAtt}))),
                    "userVerification value is invalid.", 0},
        InfoFailure{"metadata_without_algorithm",
                    infoAnswer(entry(Cat({kIdx, kAaid, El(0x2809, Bytes(kMd.begin(), kMd.end() - 2)), kScheme, kAtt}))),
                    "authenticationAlgorithm value is invalid.", 0},
        InfoFailure{"png_too_short",
                    infoAnswer(entry(Cat({kIdx, kAaid, kMeta, El(0x280B, {1, 0, 0, 0, 1, 0}), kScheme, kAtt}))),
                    "height value is invalid.", 0},
        InfoFailure{"png_without_interlace",
                    infoAnswer(entry(Cat({kIdx, kAaid, kMeta, El(0x280B, Bytes(12, 0)), kScheme, kAtt}))),
                    "Interlace value is invalid.", 0},
        InfoFailure{"png_partial_palette_entry",
                    infoAnswer(entry(Cat({kIdx, kAaid, kMeta, El(0x280B, Bytes(14, 0)), kScheme, kAtt}))),
                    "PLTE value is invalid.", 0},
        InfoFailure{"png_width_beyond_record",
                    infoAnswer(entry(Cat({kIdx, kAaid, kMeta, El(0x280B, Cat({{0, 0x80, 0, 0}, Bytes(9, 0)})), kScheme, kAtt}))),
                    "width value is invalid.", 0},
        InfoFailure{"no_scheme", infoAnswer(entry(Cat({kIdx, kAaid, kMeta, kAtt}))), "TAG_ASSERTION_SCHEME is not found.", 0},
        InfoFailure{"no_attestation", infoAnswer(entry(Cat({kIdx, kAaid, kMeta, kScheme}))),
                    "TAG_ATTESTATION_TYPE value is invalid.", 0},
        InfoFailure{"attestation_one_byte", infoAnswer(entry(Cat({kIdx, kAaid, kMeta, kScheme, El(0x2807, {7})}))),
                    "AttestationType value is invalid.", 0},
        InfoFailure{"second_description_broken",
                    infoAnswer(Cat({entry(Cat({kIdx, kAaid, kMeta, kScheme, kAtt})), entry(Cat({kIdx, kAaid}))})),
                    "TAG_AUTHENTICATOR_METADATA is not found.", 1}),
    [](const ::testing::TestParamInfo<InfoFailure>& i) { return std::string(i.param.name); });

TEST(DecoderGetInfo, DescriptionSearchDoesNotLeaveItsEntry) {
  // The second entry's scheme and attestation must not complete the first.
  const Bytes answer = infoAnswer(Cat({entry(Cat({kIdx, kAaid, kMeta})), entry(Cat({kIdx, kAaid, kMeta, kScheme, kAtt}))}));
  // Just the text is checked: what matters is that the first entry fails for its own missing
  // element even though the answer contains one further on.
  Response r;
  EXPECT_EQ(decode(0x3401, answer, r), "TAG_ASSERTION_SCHEME is not found.");
}

// ---- Register, Sign, lists ------------------------------------------------------

TEST(DecoderRegister, AssertionAndLastKeyIdInUrlSafeBase64) {
  Response r;
  ASSERT_EQ(decode(0x3402, v::kRegisterAnswer, r), "");
  EXPECT_EQ(r.status, 0);
  // The two bytes FB FF. Standard base64 would write them as "+/8=", so this one value covers both
  // replaced characters and the dropped padding.
  EXPECT_EQ(r.keyIDText, "-_8");
  EXPECT_EQ(r.assertion.find_first_of("+/="), std::string::npos);
  EXPECT_FALSE(r.assertion.empty());
}

TEST(DecoderRegister, Failures) {
  // A valid block with a valid key ID. In the last row a second key ID follows it, declaring nine
  // bytes and carrying none; the expected failure shows that the decoder goes on to the last key
  // ID and does not settle for the first good one.
  const Bytes krd = El(0x3E03, El(0x2E09, {1}));
  struct {
    Bytes answer;
    const char* text;
  } cases[] = {
      {El(0x3602, Cat({v::kStatusOk, El(0x2801, {})})), "TAG_AUTHENTICATOR_ASSERTION is not found."},
      {El(0x3602, Cat({v::kStatusOk, El(0x280F, El(0x3E03, {}))})), "TAG_UAFV1_REG_ASSERTION is not found."},
      {El(0x3602, Cat({v::kStatusOk, El(0x280F, El(0x3E01, El(0x2E09, {1})))})), "TAG_UAFV1_KRD is not found."},
      {Cat({El(0x3602, v::kStatusOk), {0x0F, 0x28, 0x20, 0x00, 0x01}}), "TAG_AUTHENTICATOR_ASSERTION value is invalid."},
      {El(0x3602, Cat({v::kStatusOk, El(0x280F, El(0x3E01, Cat({krd, {0x09, 0x2E, 0x09, 0x00}})))})),
       "TAG_KEYID value is invalid."},
  };
  // The response is created inside the loop so that no row sees fields filled by the one before.
  for (const auto& c : cases) {
    Response r;
    EXPECT_EQ(decode(0x3402, c.answer, r), c.text);
  }
}

TEST(DecoderSign, AssertionOrNothing) {
  Response r;
  ASSERT_EQ(decode(0x3403, v::kSignAnswer, r), "");
  // The bytes FB FF 01, again in the URL-safe alphabet; three bytes need no padding in either
  // form.
  EXPECT_EQ(r.assertion, "-_8B");
  // A sign answer without an assertion is a success with an empty field, whereas the same gap in a
  // registration answer throws.
  Response none;
  ASSERT_EQ(decode(0x3403, v::kSignAnswerNoAssertion, none), "");
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.assertion, "");
}

TEST(DecoderLists, AppIdsStopAtZeroByte) {
  Response r;
  ASSERT_EQ(decode(0x3408, v::kAppIdAnswer, r), "");
  EXPECT_EQ(r.appIDs, (std::vector<std::string>{"abc", "xy"}));
  EXPECT_EQ(r.status, 0);
}

TEST(DecoderLists, AppIdListEndsSilentlyAtAForeignOrCutEntry) {
  // The foreign element 0x2801 stands between two good entries. It ends the list and is not
  // skipped, so "b" is never reached.
  const Bytes answer = El(0x3608, Cat({v::kStatusOk, El(0x280F, Cat({El(0x2804, Str("a")), El(0x2801, {1}),
                                                                      El(0x2804, Str("b"))}))}));
  Response r;
  ASSERT_EQ(decode(0x3408, answer, r), "");
  EXPECT_EQ(r.appIDs, std::vector<std::string>{"a"});

  // The second entry has three bytes, 04 28 09, one short of the four that a tag and a length
  // take. What was read before it is kept.
  const Bytes cut = El(0x3608, Cat({v::kStatusOk, El(0x280F, Cat({El(0x2804, Str("a")), {0x04, 0x28, 0x09}}))}));
  Response r2;
  ASSERT_EQ(decode(0x3408, cut, r2), "");
  EXPECT_EQ(r2.appIDs, std::vector<std::string>{"a"});

  // A missing container is an error, unlike a bad entry inside one. The two must stay apart, since
  // otherwise an answer without a list would look like an empty list.
  Response r3;
  EXPECT_EQ(decode(0x3408, El(0x3608, v::kStatusOk), r3), "TAG_CERT_ASSERTION_INFO value is invalid.");
}

TEST(DecoderLists, Registrations) {
  Response r;
  ASSERT_EQ(decode(0x3409, v::kGetRegAnswer, r), "");
  EXPECT_EQ(r.regAppID, "app");
  ASSERT_EQ(r.regInfos.size(), 2u);
  // Key IDs use the URL-safe form without padding here too: "-_8" is FB FF, and "AQ" below is the
  // single byte 01.
  EXPECT_EQ(r.regInfos[0].keyID, "-_8");
  EXPECT_EQ(r.regInfos[0].userName, "bob");
  // The bytes 01 02 03.
  EXPECT_EQ(r.regInfos[0].fpIndex, "AQID");
  EXPECT_EQ(r.regInfos[1].keyID, "AQ");
  EXPECT_EQ(r.regInfos[1].userName, "") << "not carried over from the previous entry";
  EXPECT_EQ(r.regInfos[1].fpIndex, "");
}

TEST(DecoderLists, RegistrationsEndAtAMissingAppIdAndEmptyListIsFine) {
  // The second registration has a key ID but no app ID element 0x2804. It ends the list without a
  // throw, and the first registration stays.
  const Bytes answer = El(0x3609, Cat({v::kStatusOk, El(0x280F, Cat({El(0x3E05, Cat({El(0x2804, Str("x")),
                                                                                    El(0x2E09, {1})})),
                                                                      El(0x3E05, El(0x2E09, {2}))}))}));
  Response r;
  ASSERT_EQ(decode(0x3409, answer, r), "");
  EXPECT_EQ(r.regInfos.size(), 1u);
  // A container of length 0 is a valid answer meaning that there are no registrations.
  Response empty;
  ASSERT_EQ(decode(0x3409, El(0x3609, Cat({v::kStatusOk, El(0x280F, {})})), empty), "");
  EXPECT_TRUE(empty.regInfos.empty());
  EXPECT_EQ(empty.status, 0);
}

// ---- vendor answers -------------------------------------------------------------

struct VendorCase {
  const char* name;
  int command;
  Bytes answer;
  // A pointer to member, so one test body can check a different string field for each row.
  std::string Response::*field;
  std::string expected;
};

class DecoderVendor : public ::testing::TestWithParam<VendorCase> {};

TEST_P(DecoderVendor, FieldText) {
  const VendorCase& c = GetParam();
  Response r;
  // A value that no row expects, so the 0 checked below must have been written by the decoder and
  // cannot be left over from construction.
  r.status = 9;
  ASSERT_EQ(decode(c.command, c.answer, r), "");
  EXPECT_EQ(r.*c.field, c.expected);
  EXPECT_EQ(r.status, 0);
}

// These fields use standard base64 with padding, unlike the key IDs and assertions above: FF EE
// gives "/+4=". The whole_element rows return the tag and length with the value: "DygCAAEC" is 0F
// 28 02 00 01 02, that is tag 0x280F, length 2, value 01 02. The signature is looked for after the
// key ID when there is one, so it stays empty when it comes first, but it is found when the key ID
// is absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecoderVendor,
    ::testing::Values(
        VendorCase{"uuid", 0x3411, v::kUuidAnswer, &Response::uuidText, "AQID"},
        VendorCase{"uuid_absent", 0x3411, El(0x3611, v::kStatusOk), &Response::uuidText, ""},
        VendorCase{"ext_data", 0x3413, v::kExtDataAnswer, &Response::extDataText, "/+4="},
        VendorCase{"otp_pubkey", 0x3424, v::kOtpGenKeyAnswer, &Response::otpPubKey, "BAU="},
        VendorCase{"otp_pubkey_old_code", 0x3414, El(0x3614, Cat({v::kStatusOk, El(0x2851, {0x04, 0x05})})),
                   &Response::otpPubKey, "BAU="},
        VendorCase{"otp_key_id", 0x3425, v::kOtpSignAnswer, &Response::otpKeyID, "Cg=="},
        VendorCase{"otp_sign", 0x3425, v::kOtpSignAnswer, &Response::otpSign, "Cww="},
        VendorCase{"otp_sign_before_key_id", 0x3425, v::kOtpSignReversed, &Response::otpSign, ""},
        VendorCase{"otp_sign_without_key_id", 0x3425, El(0x3625, Cat({v::kStatusOk, El(0x2853, {0x0B, 0x0C})})),
                   &Response::otpSign, "Cww="},
        VendorCase{"otp_dh_key", 0x3426, v::kOtpDhKeyAnswer, &Response::otpDhKey, "ECAw"},
        VendorCase{"pub_reg_whole_element", 0x3420, v::kPubRegAnswer, &Response::assertion, "DygCAAEC"},
        VendorCase{"pub_dec", 0x3421, v::kPubDecAnswer, &Response::fpData, "Bw=="},
        VendorCase{"pub_sign_whole_element", 0x3422, v::kPubSignAnswer, &Response::assertion, "DygBAAM="}),
    [](const ::testing::TestParamInfo<VendorCase>& i) { return std::string(i.param.name); });

TEST(DecoderVendor, ValueRunningPastTheAnswerIsRefused) {
  // The element 0x2816 declares eight bytes and one follows. An absent element gives an empty
  // text, as the uuid_absent row shows; a cut one must throw.
  const Bytes answer = Cat({El(0x3611, v::kStatusOk), {0x16, 0x28, 0x08, 0x00, 0x01}});
  Response r;
  EXPECT_EQ(decode(0x3411, answer, r), "TAG_AUTHENTICATOR_ASSERTION value is invalid.");
}

TEST(DecoderVendor, OtpSignReversedStillFillsKeyId) {
  // The counterpart of the otp_sign_before_key_id row: the order of the elements costs the
  // signature but not the key ID.
  Response r;
  ASSERT_EQ(decode(0x3425, v::kOtpSignReversed, r), "");
  EXPECT_EQ(r.otpKeyID, "Cg==");
}

TEST(DecoderRecords, FreshResponseHoldsOneDefaultDescription) {
  Response r;
  // The counts in the GetInfo tests rest on this entry; if a fresh response became empty, they
  // would all be one too high.
  ASSERT_EQ(r.authenticators.size(), 1u);
  EXPECT_TRUE(r.authenticators[0].aaid.empty());
  // The default is true, so a description that does not touch this field reports an enrolled user.
  EXPECT_TRUE(r.authenticators[0].isUserEnrolled);
  EXPECT_EQ(AKProcessor::HashAlgorithms::SHA256, "SHA-256");
  EXPECT_EQ(AKProcessor::HashAlgorithms::SM3, "SM3");
}

}  // namespace
