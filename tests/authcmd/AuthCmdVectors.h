// Byte vectors of the authenticator's commands and answers, written by hand
// from the wire layout (tag and length little-endian). Used by the unit
// tests, the fuzz seed corpora and the benchmark.
//
// Larger answers are put together with El(), which writes one element's
// header in front of its value bytes; it is independent of the codec under
// test.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace authcmd_vectors {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// tag (2 bytes LE) | length (2 bytes LE) | value
inline Bytes El(uint16_t tag, const Bytes& value) {
  Bytes out(4 + value.size());
  out[0] = static_cast<uint8_t>(tag);
  out[1] = static_cast<uint8_t>(tag >> 8);
  out[2] = static_cast<uint8_t>(value.size());
  out[3] = static_cast<uint8_t>(value.size() >> 8);
  for (size_t i = 0; i < value.size(); ++i) out[4 + i] = value[i];
  return out;
}

// ---- commands -------------------------------------------------------------

inline const Bytes kGetInfoCmd = {
    0x01, 0x34, 0x00, 0x00,  // 0x3401 GetInfo, length 0
};

// Index 0, key ID AB CD, nothing else.
inline const Bytes kDeregisterCmd = {
    0x04, 0x34, 0x0B, 0x00,        // 0x3404 Deregister, length 11
    0x0D, 0x28, 0x01, 0x00, 0x00,  //   0x280D authenticator index 0
    0x09, 0x2E, 0x02, 0x00,        //   0x2E09 key ID, length 2
    0xAB, 0xCD,
};

// Every byte vector empty: index and attestation type only.
inline const Bytes kRegisterEmptyCmd = {
    0x02, 0x34, 0x0B, 0x00,              // 0x3402 Register, length 11
    0x0D, 0x28, 0x01, 0x00, 0x00,        //   0x280D authenticator index 0
    0x07, 0x28, 0x02, 0x00, 0x00, 0x00,  //   0x2807 attestation type 0
};

// Index 1, app ID "ab", challenge hash 01 02, user "u", attestation 0x3E07,
// KHAccessToken AA, user-verification token BB, extra field CC.
inline const Bytes kRegisterFullCmd = {
    0x02, 0x34, 0x2B, 0x00,              // 0x3402 Register, length 43
    0x0D, 0x28, 0x01, 0x00, 0x01,        //   0x280D index 1
    0x04, 0x28, 0x02, 0x00, 0x61, 0x62,  //   0x2804 app ID "ab"
    0x0A, 0x2E, 0x02, 0x00, 0x01, 0x02,  //   0x2E0A final challenge hash
    0x06, 0x28, 0x01, 0x00, 0x75,        //   0x2806 user name "u"
    0x07, 0x28, 0x02, 0x00, 0x07, 0x3E,  //   0x2807 attestation 0x3E07
    0x05, 0x28, 0x01, 0x00, 0xAA,        //   0x2805 KHAccessToken
    0x03, 0x28, 0x01, 0x00, 0xBB,        //   0x2803 user-verification token
    0xF2, 0x28, 0x01, 0x00, 0xCC,        //   0x28F2 extra field, last
};

// Index 0, app ID "a", challenge hash 11, transaction 22, key ID 33 44,
// KHAccessToken 55: the key ID goes out twice.
inline const Bytes kSignCmd = {
    0x03, 0x34, 0x25, 0x00,              // 0x3403 Sign, length 37
    0x0D, 0x28, 0x01, 0x00, 0x00,        //   0x280D index 0
    0x04, 0x28, 0x01, 0x00, 0x61,        //   0x2804 app ID "a"
    0x0A, 0x2E, 0x01, 0x00, 0x11,        //   0x2E0A final challenge hash
    0x10, 0x28, 0x01, 0x00, 0x22,        //   0x2810 transaction content
    0x09, 0x2E, 0x02, 0x00, 0x33, 0x44,  //   0x2E09 key ID
    0x05, 0x28, 0x01, 0x00, 0x55,        //   0x2805 KHAccessToken
    0x01, 0x28, 0x02, 0x00, 0x33, 0x44,  //   0x2801 key handle = key ID again
};

// Index 0, app ID "a", KHAccessToken 55.
inline const Bytes kGetRegistrationsCmd = {
    0x09, 0x34, 0x0F, 0x00,        // 0x3409 GetRegistrations, length 15
    0x0D, 0x28, 0x01, 0x00, 0x00,  //   0x280D index 0
    0x04, 0x28, 0x01, 0x00, 0x61,  //   0x2804 app ID "a"
    0x05, 0x28, 0x01, 0x00, 0x55,  //   0x2805 KHAccessToken
};

inline const Bytes kSetUuidEmptyCmd = {
    0x10, 0x34, 0x04, 0x00,  // 0x3410 store UUID, length 4
    0x16, 0x28, 0x00, 0x00,  //   0x2816 UUID, empty but present
};

inline const Bytes kSetDataCmd = {
    0x12, 0x34, 0x07, 0x00,              // 0x3412 store extension data
    0x17, 0x28, 0x03, 0x00,              //   0x2817 extension data, length 3
    0x01, 0x02, 0x03,
};

inline const Bytes kOtpGenKeyEmptyCmd = {
    0x24, 0x34, 0x00, 0x00,  // 0x3424 OTP key generation, no user name
};

inline const Bytes kOtpSignCmd = {
    0x25, 0x34, 0x05, 0x00,        // 0x3425 OTP signature
    0x52, 0x28, 0x01, 0x00, 0x09,  //   0x2852 OTP data
};

// Option 1, random 01 02, no DH key.
inline const Bytes kDhKeyOptCmd = {
    0x26, 0x34, 0x0B, 0x00,              // 0x3426 OTP DH key operation
    0x56, 0x28, 0x01, 0x00, 0x01,        //   0x2856 option 1
    0x55, 0x28, 0x02, 0x00, 0x01, 0x02,  //   0x2855 random value
};

// User "u", not pro, feature F1 F2, alias "n".
inline const Bytes kPubRegCmd = {
    0x20, 0x34, 0x15, 0x00,              // 0x3420 pub register, length 21
    0x06, 0x28, 0x01, 0x00, 0x75,        //   0x2806 user name "u"
    0x60, 0x28, 0x01, 0x00, 0x00,        //   0x2860 "is pro" 0
    0x61, 0x28, 0x02, 0x00, 0xF1, 0xF2,  //   0x2861 feature
    0x62, 0x28, 0x01, 0x00, 0x6E,        //   0x2862 alias "n"
};

// The same with "is pro" 1: the feature stays out.
inline const Bytes kPubRegProCmd = {
    0x20, 0x34, 0x0F, 0x00,        // 0x3420 pub register, length 15
    0x06, 0x28, 0x01, 0x00, 0x75,  //   0x2806 user name "u"
    0x60, 0x28, 0x01, 0x00, 0x01,  //   0x2860 "is pro" 1
    0x62, 0x28, 0x01, 0x00, 0x6E,  //   0x2862 alias "n"
};

inline const Bytes kPubDecFeatureCmd = {
    0x21, 0x34, 0x0A, 0x00,        // 0x3421 pub decrypt
    0x06, 0x28, 0x01, 0x00, 0x75,  //   0x2806 user name "u"
    0x64, 0x28, 0x01, 0x00, 0xE1,  //   0x2864 encrypted feature
};

inline const Bytes kPubSignCmd = {
    0x22, 0x34, 0x0F, 0x00,        // 0x3422 pub sign
    0x06, 0x28, 0x01, 0x00, 0x75,  //   0x2806 user name "u"
    0x0A, 0x2E, 0x01, 0x00, 0x11,  //   0x2E0A final challenge hash
    0x65, 0x28, 0x01, 0x00, 0xA5,  //   0x2865 feature hash
};

inline const Bytes kCert5406Cmd = {
    0x06, 0x54, 0x05, 0x00,        // 0x5406, length 5
    0x0C, 0x52, 0x01, 0x00, 0x02,  //   0x520C index 2
};

// Key ID 01, user certificate C0, option 3; no index element.
inline const Bytes kCertStoreCmd = {
    0x04, 0x54, 0x10, 0x00,              // 0x5404 store user certificate
    0x06, 0x55, 0x01, 0x00, 0x01,        //   0x5506 key ID
    0x0A, 0x52, 0x01, 0x00, 0xC0,        //   0x520A user certificate
    0x20, 0x52, 0x02, 0x00, 0x03, 0x00,  //   0x5220 option 3
};

inline const Bytes kCertSignCmd = {
    0x02, 0x54, 0x24, 0x00,              // 0x5402 certificate sign, length 36
    0x0C, 0x52, 0x01, 0x00, 0x00,        //   0x520C index 0
    0x02, 0x52, 0x01, 0x00, 0x61,        //   0x5202 app ID "a"
    0x03, 0x52, 0x01, 0x00, 0x11,        //   0x5203 final challenge hash
    0x11, 0x52, 0x01, 0x00, 0x22,        //   0x5211 transaction content
    0x06, 0x55, 0x01, 0x00, 0x33,        //   0x5506 key ID
    0x04, 0x52, 0x01, 0x00, 0x44,        //   0x5204 KHAccessToken
    0x20, 0x52, 0x02, 0x00, 0x01, 0x00,  //   0x5220 option 1
};

inline const Bytes kCertRegisterCmd = {
    0x01, 0x54, 0x0F, 0x00,        // 0x5401 certificate register
    0x0C, 0x52, 0x01, 0x00, 0x01,  //   0x520C index 1
    0x01, 0x52, 0x01, 0x00, 0x75,  //   0x5201 user name "u"
    0x1E, 0x52, 0x01, 0x00, 0xCF,  //   0x521E certificate field
};

// ---- answers --------------------------------------------------------------

inline const Bytes kStatusOk = {0x08, 0x28, 0x02, 0x00, 0x00, 0x00};  // 0x2808 status 0

inline const Bytes kDeregisterAnswer = {
    0x04, 0x36, 0x06, 0x00,              // 0x3604 answer to Deregister
    0x08, 0x28, 0x02, 0x00, 0x00, 0x00,  //   0x2808 status 0
};

inline const Bytes kGetInfoStatusOnly = {
    0x01, 0x36, 0x06, 0x00,              // 0x3601
    0x08, 0x28, 0x02, 0x00, 0x00, 0x00,  //   0x2808 status 0
};

// Metadata: flags 3, max key handles 5, user verification 2, key
// protection 1, matcher protection 2, transaction display 1, algorithm 7.
inline const Bytes kMetadataSm3 = {
    0x03, 0x00,              // type flags
    0x05,                    // max key handles
    0x02, 0x00, 0x00, 0x00,  // user verification
    0x01, 0x00,              // key protection
    0x02, 0x00,              // matcher protection
    0x01, 0x00,              // transaction display
    0x07, 0x00,              // authentication algorithm 7 (SM3)
};

// 200 x 400, bit depth 1, colour type 3, palette (200,0,0), (216,216,216).
inline const Bytes kPng = {
    0xC8, 0x00, 0x00, 0x00,              // width 200
    0x90, 0x01, 0x00, 0x00,              // height 400
    0x01, 0x03, 0x00, 0x00, 0x00,        // bit depth, colour, compression, filter, interlace
    0xC8, 0x00, 0x00, 0xD8, 0xD8, 0xD8,  // palette
};

// One 0x3811 description with the given index, AAID, metadata and
// attestation types.
inline Bytes Description(uint8_t index, const std::string& aaid, const Bytes& metadata,
                         std::initializer_list<uint16_t> attestation, bool withOptional) {
  Bytes v = Cat({El(0x280D, {index}), El(0x2E0B, Str(aaid)), El(0x2809, metadata)});
  if (withOptional) v = Cat({v, El(0x280C, Str("text/plain")), El(0x280B, kPng)});
  v = Cat({v, El(0x280A, Str("UAFV1TLV"))});
  for (uint16_t a : attestation) v = Cat({v, El(0x2807, {static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8)})});
  if (withOptional) v = Cat({v, El(0x2812, Str("ext"))});
  return El(0x3811, v);
}

// API version value 01 02, device identifier "DEV", one full description.
inline Bytes GetInfoAnswer(const Bytes& descriptions) {
  return El(0x3601, Cat({kStatusOk,                         // 0x2808 status 0
                         El(0x280E, {0x01, 0x02}),          // 0x280E API version 0x0201
                         El(0x2814, Str("DEV")),            // 0x2814 device identifier
                         descriptions}));
}

inline const Bytes kGetInfoAnswer =
    GetInfoAnswer(Description(0, "7E21#0C4B", kMetadataSm3, {0x3E07, 0x3E08}, true));

// Key ID FB FF: standard Base64 "+/8=", URL-safe "-_8".
inline const Bytes kRegKeyId = {0xFB, 0xFF};
inline const Bytes kRegAssertion =
    El(0x3E01, Cat({El(0x3E03, Cat({El(0x2E0B, Str("7E21#0C4B")),  // AAID inside the KRD
                                    El(0x2E09, kRegKeyId)})),      // key ID
                    El(0x2E07, {0x5A, 0x5A})}));                   // signature
inline const Bytes kRegisterAnswer = El(0x3602, Cat({kStatusOk, El(0x280F, kRegAssertion)}));

inline const Bytes kSignAnswer = El(0x3603, Cat({kStatusOk, El(0x280F, {0xFB, 0xFF, 0x01})}));
inline const Bytes kSignAnswerNoAssertion = El(0x3603, kStatusOk);

// "abc", zero, "def" in one value, then "xy".
inline const Bytes kAppIdAnswer =
    El(0x3608, Cat({kStatusOk, El(0x280F, Cat({El(0x2804, {'a', 'b', 'c', 0x00, 'd', 'e', 'f'}),
                                              El(0x2804, Str("xy"))}))}));

// Two registrations of "app": the first with key ID, user and finger index,
// the second with a key ID only.
inline const Bytes kGetRegAnswer = El(
    0x3609, Cat({kStatusOk,
                 El(0x280F, Cat({El(0x3E05, Cat({El(0x2804, Str("app")), El(0x2E09, {0xFB, 0xFF}),
                                                  El(0x2806, Str("bob")), El(0x2819, {0x01, 0x02, 0x03})})),
                                 El(0x3E05, Cat({El(0x2804, Str("app")), El(0x2E09, {0x01})}))}))}));

inline const Bytes kUuidAnswer = El(0x3611, Cat({kStatusOk, El(0x2816, {0x01, 0x02, 0x03})}));
inline const Bytes kExtDataAnswer = El(0x3613, Cat({kStatusOk, El(0x2817, {0xFF, 0xEE})}));
inline const Bytes kOtpGenKeyAnswer = El(0x3624, Cat({kStatusOk, El(0x2851, {0x04, 0x05})}));
inline const Bytes kOtpSignAnswer = El(0x3625, Cat({kStatusOk, El(0x2854, {0x0A}), El(0x2853, {0x0B, 0x0C})}));
inline const Bytes kOtpSignReversed = El(0x3625, Cat({kStatusOk, El(0x2853, {0x0B, 0x0C}), El(0x2854, {0x0A})}));
inline const Bytes kOtpDhKeyAnswer = El(0x3626, Cat({kStatusOk, El(0x2850, {0x10, 0x20, 0x30})}));
inline const Bytes kPubRegAnswer = El(0x3620, Cat({kStatusOk, El(0x280F, {0x01, 0x02})}));
inline const Bytes kPubDecAnswer = El(0x3621, Cat({kStatusOk, El(0x2861, {0x07})}));
inline const Bytes kPubSignAnswer = El(0x3622, Cat({kStatusOk, El(0x280F, {0x03})}));

// Certificate family.
inline Bytes CertGetInfoAnswer() {
  const Bytes description = El(0x3811, Cat({El(0x520C, {0x03}), El(0x520B, Str("7E21#0C4B")),
                                            El(0x2809, kMetadataSm3), El(0x280A, Str("UAFV1TLV")),
                                            El(0x2807, {0x07, 0x3E})}));
  return El(0x5609, Cat({kStatusOk, El(0x5304, Str("DEV")), El(0x5305, {0x02, 0x01}), description}));
}

// Register answer: assertion 0x5302 { 0x5502 { AAID, 0x5501 D1 D2, signature } },
// then key ID FB FF, public key and signature data.
inline Bytes CertRegisterAnswer(const Bytes& pubKey, const Bytes& signData) {
  const Bytes assertion = Cat({El(0x5502, Cat({El(0x2E0B, Str("AA")), El(0x5501, {0xD1, 0xD2}),
                                              El(0x2E07, {0xE1})}))});
  return El(0x5601, Cat({kStatusOk, El(0x5301, {0x00, 0x00}), El(0x5302, assertion), El(0x5506, {0xFB, 0xFF}),
                         El(0x5217, pubKey), El(0x5501, signData)}));
}

// Sign answer: assertion 0x5302 (holding 0x5507 and 0x5303 when asked),
// then the user certificate, transaction content and signature given.
inline Bytes CertSignAnswer(const Bytes& cert, const Bytes& content, const Bytes& signature, bool withBlocks) {
  Bytes assertion;
  if (withBlocks) assertion = Cat({El(0x5507, {0x01, 0x02}), El(0x5303, {0x03})});
  Bytes fields = Cat({kStatusOk, El(0x5302, assertion)});
  if (!cert.empty()) fields = Cat({fields, El(0x520A, cert)});
  if (!content.empty()) fields = Cat({fields, El(0x5211, content)});
  if (!signature.empty()) fields = Cat({fields, El(0x520F, signature)});
  return El(0x5602, fields);
}

}  // namespace authcmd_vectors
