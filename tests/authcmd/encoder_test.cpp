// Every command of the encoder against its bytes, element order included, and
// the refusals: unknown codes and values that do not fit the command buffer.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "authcmd/AuthCmdVectors.h"
#include "uafcore/authenticator/ASMException.h"
#include "uafcore/authenticator/TLVCommandEncoder.h"

using asmcore::AKProcessor;
using asmcore::ASMException;
using asmcore::TLVCommandEncoder;
using authcmd_vectors::Bytes;
using authcmd_vectors::Str;

namespace {

using Params = AKProcessor::AKRequestParams;

struct CommandCase {
  const char* name;
  // Receives a default-built object and usually replaces it through with(), then sets the fields
  // that matter. Fields left alone keep their defaults, so a row also shows what the encoder does
  // with empty values.
  std::function<void(Params&)> fill;
  // The bytes of the command alone; the test puts its own leading byte in front.
  Bytes expected;
};

// Takes int16_t like the command field. The codes used in the rows lie below 0x8000 and so stay
// positive.
Params with(int16_t command) {
  Params p;
  p.command = command;
  return p;
}

class EncoderCommands : public ::testing::TestWithParam<CommandCase> {};

// The whole output is compared, so a change in the order of the elements fails as surely as a
// wrong value does.
TEST_P(EncoderCommands, EncodesToTheVector) {
  Params p;
  GetParam().fill(p);
  TLVCommandEncoder enc;
  Bytes out{0xEE};  // appended to, never cleared
  enc.encode(p, out);
  Bytes expected{0xEE};
  expected.insert(expected.end(), GetParam().expected.begin(), GetParam().expected.end());
  EXPECT_EQ(out, expected);
}

// Some rows set a field that their command does not use, with a value found nowhere else in the
// row, so that it would stand out if it leaked into the output. Rows with nothing but a command
// code fix which elements are still written when their field is empty and which are left out.
INSTANTIATE_TEST_SUITE_P(
    Vectors, EncoderCommands,
    ::testing::Values(
        CommandCase{"GetInfo", [](Params& p) { p = with(0x3401); }, authcmd_vectors::kGetInfoCmd},
        CommandCase{"Deregister",
                    [](Params& p) {
                      p = with(0x3404);
                      p.keyID = {0xAB, 0xCD};
                    },
                    authcmd_vectors::kDeregisterCmd},
        CommandCase{"RegisterEmpty", [](Params& p) { p = with(0x3402); }, authcmd_vectors::kRegisterEmptyCmd},
        CommandCase{"RegisterFull",
                    [](Params& p) {
                      // Sets all the optional fields of a registration at once, with a different
                      // value in each, so two swapped elements cannot cancel out in the
                      // comparison.
                      p = with(0x3402);
                      p.authenticatorIndex = 1;
                      p.appID = Str("ab");
                      p.finalChallengeHash = {0x01, 0x02};
                      p.username = Str("u");
                      p.attestationType = 0x3E07;
                      p.khAccessToken = {0xAA};
                      p.userVerifyToken = {0xBB};
                      p.extraField = {0xCC};
                      p.keyID = {0x99};  // not part of a registration
                    },
                    authcmd_vectors::kRegisterFullCmd},
        CommandCase{"Sign",
                    [](Params& p) {
                      p = with(0x3403);
                      p.appID = Str("a");
                      p.finalChallengeHash = {0x11};
                      p.transactionContent = {0x22};
                      p.keyID = {0x33, 0x44};
                      p.khAccessToken = {0x55};
                    },
                    authcmd_vectors::kSignCmd},
        CommandCase{"GetRegistrations",
                    [](Params& p) {
                      p = with(0x3409);
                      p.appID = Str("a");
                      p.khAccessToken = {0x55};
                      p.keyID = {0x01};  // not part of this command
                    },
                    authcmd_vectors::kGetRegistrationsCmd},
        CommandCase{"SetUuidEmpty", [](Params& p) { p = with(0x3410); }, authcmd_vectors::kSetUuidEmptyCmd},
        CommandCase{"SetData",
                    [](Params& p) {
                      p = with(0x3412);
                      p.extData = {1, 2, 3};
                    },
                    authcmd_vectors::kSetDataCmd},
        CommandCase{"OtpGenKeyEmpty", [](Params& p) { p = with(0x3424); }, authcmd_vectors::kOtpGenKeyEmptyCmd},
        CommandCase{"OtpGenKeyOldCode",
                    [](Params& p) {
                      // The answer bytes are spelled out here: 14 34 is the command, 05 00 the
                      // length of what follows, then 06 28 01 00 75 is element 0x2806 with the one
                      // byte 'u'.
                      p = with(0x3414);
                      p.username = Str("u");
                    },
                    Bytes{0x14, 0x34, 0x05, 0x00, 0x06, 0x28, 0x01, 0x00, 0x75}},
        CommandCase{"OtpSign",
                    [](Params& p) {
                      p = with(0x3425);
                      p.otpData = {0x09};
                    },
                    authcmd_vectors::kOtpSignCmd},
        CommandCase{"DhKeyOpt",
                    [](Params& p) {
                      p = with(0x3426);
                      p.dhKeyOpt = 1;
                      p.otpRandom = {0x01, 0x02};
                    },
                    authcmd_vectors::kDhKeyOptCmd},
        CommandCase{"PubReg",
                    [](Params& p) {
                      // The next row differs from this one in isPro alone, so the difference
                      // between their two vectors is the effect of that field. With nothing set at
                      // all, the command still carries the one-byte element 0x2860 with value 0.
                      p = with(0x3420);
                      p.username = Str("u");
                      p.fpFeature = {0xF1, 0xF2};
                      p.aliasName = Str("n");
                    },
                    authcmd_vectors::kPubRegCmd},
        CommandCase{"PubRegPro",
                    [](Params& p) {
                      p = with(0x3420);
                      p.isPro = 1;
                      p.username = Str("u");
                      p.fpFeature = {0xF1, 0xF2};
                      p.aliasName = Str("n");
                    },
                    authcmd_vectors::kPubRegProCmd},
        CommandCase{"PubRegNothingEmpty", [](Params& p) { p = with(0x3420); },
                    Bytes{0x20, 0x34, 0x05, 0x00, 0x60, 0x28, 0x01, 0x00, 0x00}},
        CommandCase{"PubDecFeature",
                    [](Params& p) {
                      p = with(0x3421);
                      p.username = Str("u");
                      p.encFpData = {0xE1};
                    },
                    authcmd_vectors::kPubDecFeatureCmd},
        CommandCase{"PubSign",
                    [](Params& p) {
                      p = with(0x3422);
                      p.username = Str("u");
                      p.finalChallengeHash = {0x11};
                      p.fpHash = {0xA5};
                    },
                    authcmd_vectors::kPubSignCmd},
        CommandCase{"Cert5406",
                    [](Params& p) {
                      p = with(0x5406);
                      p.authenticatorIndex = 2;
                    },
                    authcmd_vectors::kCert5406Cmd},
        CommandCase{"CertStore",
                    [](Params& p) {
                      p = with(0x5404);
                      p.authenticatorIndex = 7;  // not part of this command
                      p.keyID = {0x01};
                      p.userCert = {0xC0};
                      p.certOption = 3;
                    },
                    authcmd_vectors::kCertStoreCmd},
        CommandCase{"CertSign",
                    [](Params& p) {
                      p = with(0x5402);
                      p.appID = Str("a");
                      p.finalChallengeHash = {0x11};
                      p.transData = {0x22};
                      p.keyID = {0x33};
                      p.khAccessToken = {0x44};
                      p.certOption = 1;
                    },
                    authcmd_vectors::kCertSignCmd},
        CommandCase{"CertRegister",
                    [](Params& p) {
                      // This command needs its certField: left empty, it is refused, as
                      // CertificateRegistrationNeedsItsField checks.
                      p = with(0x5401);
                      p.authenticatorIndex = 1;
                      p.username = Str("u");
                      p.certField = {0xCF};
                    },
                    authcmd_vectors::kCertRegisterCmd}),
    [](const ::testing::TestParamInfo<CommandCase>& i) { return std::string(i.param.name); });

TEST(Encoder, EmptyCommandsAreTheirHeader) {
  // Commands without a body: the code in little-endian order and a zero length, so 0x341A becomes
  // 1A 34 00 00.
  for (int code : {0x3401, 0x3408, 0x3411, 0x3413, 0x341A, 0x5408, 0x5409, 0x540A, 0x540D, 0x5411, 0x5413}) {
    Params p = with(static_cast<int16_t>(code));
    // Set on purpose, to show that a filled parameter does not give these commands a body.
    p.appID = Str("ignored");
    Bytes out;
    TLVCommandEncoder().encode(p, out);
    EXPECT_EQ(out, (Bytes{static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8), 0, 0})) << std::hex << code;
  }
}

// Returns the failure text, or a fixed phrase when nothing was thrown, so a missing refusal reads
// clearly in the test output. Pass a buffer to inspect what the encoder left in it after the
// throw.
std::string failure(const Params& p, Bytes* out = nullptr) {
  Bytes local;
  try {
    TLVCommandEncoder().encode(p, out ? *out : local);
  } catch (const ASMException& e) {
    return e.getDetails();
  }
  return "no exception";
}

TEST(Encoder, UnknownCodesAreRefusedAndAppendNothing) {
  // Covers gaps between known codes, the answer tag 0x3602 in place of a command, zero, and a
  // negative code.
  for (int code : {0x3405, 0x3400, 0x3417, 0x5407, 0x0000, 0x3602, -1}) {
    // Starts with one byte so that the check below catches both added output and a cleared buffer.
    Bytes out{0x01};
    EXPECT_EQ(failure(with(static_cast<int16_t>(code)), &out), "Not supported AK command") << code;
    EXPECT_EQ(out, Bytes{0x01});
  }
}

TEST(Encoder, CertificateRegistrationNeedsItsField) {
  // The field is left empty, which this command refuses instead of leaving the element out.
  Params p = with(0x5401);
  EXPECT_EQ(failure(p), "certField value is invalid.");
}

// The command buffer is 4096 bytes: the largest value that fits is accepted
// whole and one byte more is refused, never cut.
TEST(Encoder, LargestFeatureFitsAndOneMoreIsRefused) {
  Params p = with(0x3420);
  // Nothing else is set, so the feature shares the buffer with the command header and the one-byte
  // element, 9 bytes as in the PubRegNothingEmpty row, and its own tag and length. Setting a
  // username as well would make the largest value smaller.
  p.fpFeature.assign(TLVCommandEncoder::kMaxPubFeatureSize, 0x5A);
  Bytes out;
  TLVCommandEncoder().encode(p, out);
  // Equality, not just an upper limit: it proves that the constant is the true maximum and wastes
  // no byte.
  EXPECT_EQ(out.size(), TLVCommandEncoder::kCommandBufferSize);

  p.fpFeature.push_back(0x5A);
  Bytes refused;
  EXPECT_EQ(failure(p, &refused), "Unable TLV_SetByteArray.");
  // The caller's buffer receives nothing from a command that failed halfway, although the header
  // and the first element had fitted.
  EXPECT_TRUE(refused.empty());
}

TEST(Encoder, LargestDeviceDataFitsAndOneMoreIsRefused) {
  Params p = with(0x3412);
  // This command has its own limit because other elements share its buffer; the total must again
  // come to the full buffer size.
  p.extData.assign(TLVCommandEncoder::kMaxDeviceDataSize, 1);
  Bytes out;
  TLVCommandEncoder().encode(p, out);
  EXPECT_EQ(out.size(), TLVCommandEncoder::kCommandBufferSize);
  p.extData.push_back(1);
  EXPECT_EQ(failure(p), "Unable TLV_SetByteArray.");
}

TEST(Encoder, ValueBeyondALengthFieldIsRefusedNotWrapped) {
  Params p = with(0x3403);
  p.keyID.assign(0x10001, 0x33);  // would read as a 1-byte key ID if cut to 16 bits
  EXPECT_EQ(failure(p), "Unable TLV_SetByteArray.");
  p = with(0x3402);
  // This length fits a 16-bit field, so here the buffer is the limit. With the layout worked out
  // in the next test, 4 + 5 + 4 bytes come before the value, and 13 + 4090 = 4103 is over 4096.
  p.username.assign(4090, 'u');
  EXPECT_EQ(failure(p), "Unable TLV_SetByteArray.");
}

TEST(Encoder, FieldThatNoLongerFitsItsHeaderIsRefused) {
  // The value fills the buffer so that the attestation element's header has
  // no room left.
  Params p = with(0x3402);
  // The subtracted bytes are the command header (4), a one-byte element (5), the username's own
  // tag and length (4) and two spare bytes. The username is then 4081 bytes long and fits, but the
  // next element finds two bytes where its tag and length need four. The failure therefore comes
  // from starting an element, not from writing a value.
  p.username.assign(4096 - 4 - 5 - 4 - 2, 'u');
  EXPECT_EQ(failure(p), "Unable TLV_Start.");
}

TEST(Encoder, ExceptionCarriesNoCancellationAndKeepsTheGenericWhat) {
  Bytes out;
  try {
    TLVCommandEncoder().encode(with(0x3405), out);
    // Without this the test would pass when no exception is thrown, since the checks are in the
    // handler.
    FAIL();
  } catch (const ASMException& e) {
    EXPECT_NE(e.getError(), vesk::asmsdk::IMatcher::CANCELED);
    // The text of std::exception::what() depends on the standard library, so it is compared with a
    // fresh object and not with a literal. The useful text is in getDetails() alone.
    EXPECT_STREQ(e.what(), std::exception().what());
  }
  // The constructor that takes an error code must keep that code; the encoder's own failures above
  // must not use this one.
  ASMException both(vesk::asmsdk::IMatcher::CANCELED, "x");
  EXPECT_EQ(both.getError(), vesk::asmsdk::IMatcher::CANCELED);
  EXPECT_EQ(both.getDetails(), "x");
}

TEST(Encoder, CertificateKeyIdAndUserCertStepsAreLogged) {
  // Both the key ID and the user certificate are empty, so the key ID step logs its "err" form.
  Params p = with(0x5404);
  Bytes out;
  ::testing::internal::CaptureStdout();
  TLVCommandEncoder().encode(p, out);
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("add params.keyID err"), std::string::npos) << log;
  EXPECT_NE(log.find("add params.userCert"), std::string::npos) << log;
  // Searches from the certificate's message onward: finding no key ID error there, after both
  // messages were found above, means that the key ID came first.
  EXPECT_EQ(log.find("add params.keyID err", log.find("add params.userCert")), std::string::npos)
      << "key ID step comes first";

  // With a key ID present the same step must log without "err". The second command is appended to
  // the same buffer, which does not matter because just the log is checked.
  p.keyID = {0x01};
  ::testing::internal::CaptureStdout();
  TLVCommandEncoder().encode(p, out);
  log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("add params.keyID"), std::string::npos);
  EXPECT_EQ(log.find("add params.keyID err"), std::string::npos);

  // The standard commands log nothing.
  ::testing::internal::CaptureStdout();
  TLVCommandEncoder().encode(with(0x3403), out);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(Encoder, ReleaseFreesTheEncoder) {
  // Held through the interface and given up with release(), never with delete; after release() the
  // pointer must not be used again.
  asmcore::IAKCommandEncoder* enc = new TLVCommandEncoder();
  enc->release();  // ASan reports a leak otherwise
}

}  // namespace
