// ECC and RSA command vectors of the SKF keys, laid out by hand from the
// command layouts: one byte group per field. Used by the tests and the
// reply fuzzer's seeds.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace asymvec {

using Bytes = std::vector<uint8_t>;

// Joins byte groups.
inline Bytes Cat(std::initializer_list<Bytes> groups) {
  Bytes out;
  for (const Bytes& g : groups) out.insert(out.end(), g.begin(), g.end());
  return out;
}
inline Bytes Fill(size_t n, uint8_t v) { return Bytes(n, v); }

// Application 0x0102, container 0x0A0B, session key 0x0C0D; 256-bit keys.
constexpr uint16_t kApp = 0x0102;
constexpr uint16_t kContainer = 0x0A0B;
constexpr uint16_t kKey = 0x0C0D;
constexpr uint32_t kBits = 256;

inline const Bytes kAppContainer = {0x01, 0x02, 0x0A, 0x0B};
inline const Bytes kBits256 = {0x00, 0x00, 0x01, 0x00};
// A public point X | Y (64 bytes of 0x11), a private scalar (32 x 0x22).
inline const Bytes kPoint = Fill(64, 0x11);
inline const Bytes kPrivate = Fill(32, 0x22);
// An ECC cipher as callers hold it: point (64 x 0x33) | hash (32 x 0x44) |
// 4 encrypted bytes 0x55.
inline const Bytes kCipher = Cat({Fill(64, 0x33), Fill(32, 0x44), Fill(4, 0x55)});
// The same as a data field: the count 00 00 00 04 after the hash.
inline const Bytes kCipherField = Cat({Fill(64, 0x33), Fill(32, 0x44), {0x00, 0x00, 0x00, 0x04}, Fill(4, 0x55)});
// A signature r | s (64 bytes of 0x66).
inline const Bytes kSignature = Fill(64, 0x66);
inline const Bytes kId = {'1', '2', '3', '4', '5', '6', '7', '8'};
inline const Bytes kData = {0xD0, 0xD1, 0xD2};

// 80 70 00 00 | 00 00 08 | app container | bits | Le 00 00
inline const Bytes kGenECCKeyPair = Cat({{0x80, 0x70, 0x00, 0x00, 0x00, 0x00, 0x08}, kAppContainer, kBits256, {0x00, 0x00}});
// 80 72 00 00 | 00 00 E0 | app container | word1 00000001 | word2 00000002 |
// bits | cipher field (104) | public bits | point (64) | count 00000020 |
// encrypted private key (32 x 0x77)
inline const Bytes kImportECCKeyPair =
    Cat({{0x80, 0x72, 0x00, 0x00, 0x00, 0x00, 0xE0}, kAppContainer, {0, 0, 0, 1}, {0, 0, 0, 2}, kBits256,
         kCipherField, kBits256, kPoint, {0, 0, 0, 0x20}, Fill(32, 0x77)});
// 80 74 01 00 | 00 00 13 | app container | ID count 00000008 | ID | data | Le 00 00
inline const Bytes kECCSignDataWithId =
    Cat({{0x80, 0x74, 0x01, 0x00, 0x00, 0x00, 0x13}, kAppContainer, {0, 0, 0, 8}, kId, kData, {0x00, 0x00}});
// 80 74 02 00 | 00 00 07 | app container | data | Le 00 00
inline const Bytes kECCSignDataNoId = Cat({{0x80, 0x74, 0x02, 0x00, 0x00, 0x00, 0x07}, kAppContainer, kData, {0x00, 0x00}});
// 80 76 00 00 | 00 00 8B | bits | point | data count 00000003 | data | signature (no Le)
inline const Bytes kECCVerify =
    Cat({{0x80, 0x76, 0x00, 0x00, 0x00, 0x00, 0x8B}, kBits256, kPoint, {0, 0, 0, 3}, kData, kSignature});
// 80 78 00 00 | 00 00 4C | app container | bits | point | alg 00000401 | Le 00 00
inline const Bytes kECCExportSessionKey =
    Cat({{0x80, 0x78, 0x00, 0x00, 0x00, 0x00, 0x4C}, kAppContainer, kBits256, kPoint, {0, 0, 0x04, 0x01}, {0, 0}});
// 80 80 00 00 | 00 00 4A | app container | key 0C 0D | bits | point | Le 00 00
inline const Bytes kECCExportSessionKeyEx =
    Cat({{0x80, 0x80, 0x00, 0x00, 0x00, 0x00, 0x4A}, kAppContainer, {0x0C, 0x0D}, kBits256, kPoint, {0, 0}});
// 80 7A 00 00 | 00 00 4B | bits | point | count 00000003 | data | Le 00 00
inline const Bytes kExtECCEncrypt =
    Cat({{0x80, 0x7A, 0x00, 0x00, 0x00, 0x00, 0x4B}, kBits256, kPoint, {0, 0, 0, 3}, kData, {0, 0}});
// 80 7C 00 00 | 00 00 8C | bits | private key | cipher field (104) | Le 00 00
inline const Bytes kExtECCDecrypt =
    Cat({{0x80, 0x7C, 0x00, 0x00, 0x00, 0x00, 0x8C}, kBits256, kPrivate, kCipherField, {0, 0}});
// 80 7E 00 00 | 00 00 2B | bits | private key | count 00000003 | data | Le 00 00
inline const Bytes kExtECCSign =
    Cat({{0x80, 0x7E, 0x00, 0x00, 0x00, 0x00, 0x2B}, kBits256, kPrivate, {0, 0, 0, 3}, kData, {0, 0}});
// 80 82 00 00 | 00 00 14 | app container | alg 00000401 | ID count | ID | Le 00 00
inline const Bytes kGenerateAgreementData =
    Cat({{0x80, 0x82, 0x00, 0x00, 0x00, 0x00, 0x14}, kAppContainer, {0, 0, 0x04, 0x01}, {0, 0, 0, 8}, kId, {0, 0}});
// 80 84 00 00 | 00 00 A2 | app container | alg | bits | point | bits | temp
// point (64 x 0x99) | own ID count | own ID | sponsor ID count | "AB" | Le 00 00
inline const Bytes kGenerateAgreementDataAndKey =
    Cat({{0x80, 0x84, 0x00, 0x00, 0x00, 0x00, 0xA2}, kAppContainer, {0, 0, 0x04, 0x01}, kBits256, kPoint, kBits256,
         Fill(64, 0x99), {0, 0, 0, 8}, kId, {0, 0, 0, 2}, {'A', 'B'}, {0, 0}});
// 80 86 00 00 | 00 00 9C | app container | agreement 00010203 | bits | point |
// bits | temp point | ID count | ID | Le 00 04
inline const Bytes kGenerateKey =
    Cat({{0x80, 0x86, 0x00, 0x00, 0x00, 0x00, 0x9C}, kAppContainer, {0, 1, 2, 3}, kBits256, kPoint, kBits256,
         Fill(64, 0x99), {0, 0, 0, 8}, kId, {0x00, 0x04}});
// 80 88 01 00 | 00 00 04 | app container | Le 00 00
inline const Bytes kExportPublicKey = Cat({{0x80, 0x88, 0x01, 0x00, 0x00, 0x00, 0x04}, kAppContainer, {0, 0}});

// ---- replies (data only) ----
// An ECC cipher reply: bits | point (64 x 0x33) | hash (32 x 0x44) | count
// 00000010 | 16 bytes 0x55 | handle 00 07 (read by the session-key export only)
inline const Bytes kCipherReply =
    Cat({kBits256, Fill(64, 0x33), Fill(32, 0x44), {0, 0, 0, 0x10}, Fill(16, 0x55), {0x00, 0x07}});
// What callers get from it: point | hash | the 16 bytes (112 bytes).
inline const Bytes kCipherOut = Cat({Fill(64, 0x33), Fill(32, 0x44), Fill(16, 0x55)});
// A signature reply: bits | 64 signature bytes.
inline const Bytes kSignatureReply = Cat({kBits256, kSignature});
// Decrypted data: count 00000004 | DE AD BE EF
inline const Bytes kPlainReply = {0, 0, 0, 4, 0xDE, 0xAD, 0xBE, 0xEF};
// Agreement data: bits | point (64 x 0x88) | handle field 00 01 02 03
inline const Bytes kAgreementReply = Cat({kBits256, Fill(64, 0x88), {0x00, 0x01, 0x02, 0x03}});
// Agreement data and key: bits | point | handle field 12 34 00 07
inline const Bytes kAgreementKeyReply = Cat({kBits256, Fill(64, 0x88), {0x12, 0x34, 0x00, 0x07}});
// A container's ECC public key: bits | point
inline const Bytes kEccPublicKeyReply = Cat({kBits256, kPoint});
// A container's RSA public key: bits 00000800 | modulus (256 x 0xAB) | exponent 00 01 00 01
inline const Bytes kRsaPublicKeyReply = Cat({{0, 0, 0x08, 0}, Fill(256, 0xAB), {0, 1, 0, 1}});

// ---- RSA ----
// 80 52 00 00 | 00 00 02 | bits 04 00 | Le 04 84 (9 x 128 + 4 = 1156)
inline const Bytes kGenExtRSAKey1024 = {0x80, 0x52, 0x00, 0x00, 0x00, 0x00, 0x02, 0x04, 0x00, 0x04, 0x84};
// 80 54 00 00 | 00 00 06 | app container | bits 04 00 | Le 00 00
inline const Bytes kGenRSAKeyPair = Cat({{0x80, 0x54, 0x00, 0x00, 0x00, 0x00, 0x06}, kAppContainer, {0x04, 0x00}, {0, 0}});
// 80 56 00 00 | 00 00 1B | app container | alg 00000401 | wrapped length
// 00000003 | A1 A2 A3 | parameter 00000001 | pair length 00000004 | B1..B4
inline const Bytes kImportRSAKeyPair =
    Cat({{0x80, 0x56, 0x00, 0x00, 0x00, 0x00, 0x1B}, kAppContainer, {0, 0, 0x04, 0x01}, {0, 0, 0, 3}, {0xA1, 0xA2, 0xA3},
         {0, 0, 0, 1}, {0, 0, 0, 4}, {0xB1, 0xB2, 0xB3, 0xB4}});
// 80 58 01 03 | 00 00 07 | app container | data (flag 0, SHA-256; no Le)
inline const Bytes kRSASignData = Cat({{0x80, 0x58, 0x01, 0x03, 0x00, 0x00, 0x07}, kAppContainer, kData});
// 80 5E 02 01 | 00 01 0D | bits 00000400 | modulus (128 x 0xAB) | data length
// 00000003 | data | signature length 00 80 | signature (128 x 0x5A)  (flag 5, SM3)
inline const Bytes kRSAVerify =
    Cat({{0x80, 0x5E, 0x02, 0x01, 0x00, 0x01, 0x0D}, {0, 0, 0x04, 0}, Fill(128, 0xAB), {0, 0, 0, 3}, kData, {0x00, 0x80},
         Fill(128, 0x5A)});
// 80 5A 00 00 | 00 00 8C | app container | alg | bits 00000400 | modulus (no Le)
inline const Bytes kRSAExportSessionKey =
    Cat({{0x80, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x8C}, kAppContainer, {0, 0, 0x04, 0x01}, {0, 0, 0x04, 0}, Fill(128, 0xAB)});
// 80 5C 00 00 | 00 01 0A | app container | key 0C 0D | bits 00000800 |
// modulus (256 x 0xAB) | Le 01 00
inline const Bytes kRSAExportSessionKeyEx =
    Cat({{0x80, 0x5C, 0x00, 0x00, 0x00, 0x01, 0x0A}, kAppContainer, {0x0C, 0x0D}, {0, 0, 0x08, 0}, Fill(256, 0xAB),
         {0x01, 0x00}});
// 80 60 00 00 | 00 01 08 | bits 00000400 | modulus | input length 00000080 | input (128 x 0x5A)
inline const Bytes kExtRSAPubKeyOperation =
    Cat({{0x80, 0x60, 0x00, 0x00, 0x00, 0x01, 0x08}, {0, 0, 0x04, 0}, Fill(128, 0xAB), {0, 0, 0, 0x80}, Fill(128, 0x5A)});

}  // namespace asymvec
