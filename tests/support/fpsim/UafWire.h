// Names of the UAF authenticator's commands, tags, status words and
// algorithm numbers as the simulated authenticator and its self-tests use
// them. Every answer is one element tagged command + kAnswerOffset holding
// the status element first.
#pragma once

#include <cstdint>

namespace fpsim {
namespace uaf {

// Added to the code as sent: 0x3403 is answered under 0x3603, and a type-1 code such as 0x3415
// under 0x3615.
constexpr uint16_t kAnswerOffset = 0x0200;

namespace cmd {
constexpr uint16_t kGetInfo = 0x3401;
constexpr uint16_t kRegister = 0x3402;
constexpr uint16_t kSign = 0x3403;
constexpr uint16_t kDeregister = 0x3404;
constexpr uint16_t kAppIds = 0x3408;           // applications holding registrations
constexpr uint16_t kGetRegistrations = 0x3409;
constexpr uint16_t kSetUuid = 0x3410;
constexpr uint16_t kGetUuid = 0x3411;
constexpr uint16_t kSetExtData = 0x3412;
constexpr uint16_t kGetExtData = 0x3413;
constexpr uint16_t kOtpGenKeyType1 = 0x3414;   // the device-type-1 codes
constexpr uint16_t kOtpSignType1 = 0x3415;
constexpr uint16_t kOtpDhKeyType1 = 0x3416;
constexpr uint16_t kReset = 0x341A;
constexpr uint16_t kPubRegister = 0x3420;
constexpr uint16_t kPubDecrypt = 0x3421;
constexpr uint16_t kPubSign = 0x3422;
constexpr uint16_t kOtpGenKey = 0x3424;
constexpr uint16_t kOtpSign = 0x3425;
constexpr uint16_t kOtpDhKey = 0x3426;
}  // namespace cmd

namespace tag {
// Command and answer fields.
constexpr uint16_t kKeyHandle = 0x2801;
constexpr uint16_t kUserVerifyToken = 0x2803;
constexpr uint16_t kAppId = 0x2804;
// Stored at registration and compared byte for byte by Sign and Deregister.
constexpr uint16_t kKhAccessToken = 0x2805;
constexpr uint16_t kUserName = 0x2806;
// Its value is itself a tag number: Register accepts kAttestationBasicSurrogate and refuses other
// values.
constexpr uint16_t kAttestationType = 0x2807;
constexpr uint16_t kStatusCode = 0x2808;
constexpr uint16_t kMetadata = 0x2809;
constexpr uint16_t kAssertionScheme = 0x280A;
constexpr uint16_t kAuthenticatorIndex = 0x280D;
constexpr uint16_t kApiVersion = 0x280E;
// Also wraps the lists that kAppIds and kGetRegistrations return, so it does not always hold a
// signed assertion.
constexpr uint16_t kAuthenticatorAssertion = 0x280F;
constexpr uint16_t kTransactionContent = 0x2810;
constexpr uint16_t kSupportedExtensionId = 0x2812;
constexpr uint16_t kDeviceId = 0x2814;
constexpr uint16_t kUuid = 0x2816;
constexpr uint16_t kExtData = 0x2817;
constexpr uint16_t kFingerIndex = 0x2819;
constexpr uint16_t kOtpDhKey = 0x2850;
constexpr uint16_t kOtpPublicKey = 0x2851;
constexpr uint16_t kOtpData = 0x2852;
constexpr uint16_t kOtpSignature = 0x2853;
constexpr uint16_t kOtpKeyId = 0x2854;
constexpr uint16_t kOtpRandom = 0x2855;
// One byte: 0 hands the sealed key over, 1 fetches it back.
constexpr uint16_t kOtpDhKeyOption = 0x2856;
// One byte: 0 registers the feature in kPubFeature, another value the finger matched last.
constexpr uint16_t kPubIsPro = 0x2860;
constexpr uint16_t kPubFeature = 0x2861;
constexpr uint16_t kPubAlias = 0x2862;
// A 16-byte IV followed by the ciphertext.
constexpr uint16_t kPubEncryptedFeature = 0x2864;
constexpr uint16_t kPubFeatureHash = 0x2865;
constexpr uint16_t kExtra = 0x28F2;
constexpr uint16_t kFiller = 0x2FFF;  // no meaning: pads an oversized answer
// Assertion fields.
constexpr uint16_t kSignature = 0x2E06;
constexpr uint16_t kKeyId = 0x2E09;
constexpr uint16_t kFinalChallengeHash = 0x2E0A;
constexpr uint16_t kAaid = 0x2E0B;
constexpr uint16_t kPublicKey = 0x2E0C;
// Two 32-bit counters in a registration, signature then registration; the signature counter alone
// in a signing assertion.
constexpr uint16_t kCounters = 0x2E0D;
// Seven bytes in a registration, 2 + 1 + 2 + 2; five in a signing assertion, which leaves out the
// key algorithm.
constexpr uint16_t kAssertionInfo = 0x2E0E;
constexpr uint16_t kAuthenticatorNonce = 0x2E0F;
// Present but empty when no transaction was sent.
constexpr uint16_t kTransactionContentHash = 0x2E10;
// Composites.
constexpr uint16_t kAuthenticatorInfo = 0x3811;
constexpr uint16_t kRegAssertion = 0x3E01;
constexpr uint16_t kAuthAssertion = 0x3E02;
constexpr uint16_t kKeyRegistrationData = 0x3E03;
constexpr uint16_t kSignedData = 0x3E04;
constexpr uint16_t kRegistrationEntry = 0x3E05;
// Doubles as the attestation type in requests and in the device information, so changing it alters
// both those values and the assertion's tag.
constexpr uint16_t kAttestationBasicSurrogate = 0x3E08;
}  // namespace tag

namespace status {
constexpr uint16_t kOk = 0x00;
// Also the answer when a handler throws or key generation fails.
constexpr uint16_t kErrUnknown = 0x01;
constexpr uint16_t kAccessDenied = 0x02;     // wrong KHAccessToken, unverified user
constexpr uint16_t kUserNotEnrolled = 0x03;
constexpr uint16_t kUserCancelled = 0x05;
constexpr uint16_t kCmdNotSupported = 0x06;
constexpr uint16_t kAttestationNotSupported = 0x07;
constexpr uint16_t kParamsInvalid = 0x08;    // malformed command, missing field
// Besides an unknown key ID, covers an OTP signature before a key exists and a fetch before a key
// was handed over.
constexpr uint16_t kKeyDisappeared = 0x09;   // no such key
constexpr uint16_t kUserLockout = 0x10;
}  // namespace status

constexpr uint16_t kAlgSignSm2Sm3Raw = 0x0007;
constexpr uint16_t kAlgKeyEccX962Raw = 0x0100;
constexpr uint8_t kModeUserVerified = 0x01;
// Chosen when the request carries a non-empty transaction, although the metadata announces no
// display.
constexpr uint8_t kModeTransactionShown = 0x02;
constexpr uint16_t kAuthenticatorVersion = 0x0001;
constexpr uint16_t kApiVersion = 0x0001;
// Written as text without its terminating zero: nine bytes, the same in the device information and
// both assertions.
constexpr char kAaid[] = "7E21#0C4B";
constexpr char kAssertionScheme[] = "UAFV1TLV";

}  // namespace uaf
}  // namespace fpsim
