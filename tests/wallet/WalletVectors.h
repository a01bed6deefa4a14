// Wire vectors of the HID e-wallet session, shared by the wallet tests.
#pragma once

#include <cstdint>
#include <vector>

namespace walletvec {

using Bytes = std::vector<uint8_t>;

// Instruction bytes of the session commands (class 80).
constexpr uint8_t kInsReadKey = 0x4A;
constexpr uint8_t kInsReadSignature = 0x4E;
constexpr uint8_t kInsSendKey = 0x7A;
constexpr uint8_t kInsEndSession = 0x7B;

// Status words the tests make the wallet answer.
constexpr uint16_t kSwWrongData = 0x6A80;
constexpr uint16_t kSwNotFound = 0x6A82;
constexpr uint16_t kSwConditions = 0x6985;

// Short APDUs of the session, all sent plain.
const Bytes kReadKey = {0x80, 0x4A, 0x00, 0x00,  // read wallet key
                        0x00};                   // Le 0: the modulus, big-endian
const Bytes kReadSignature = {0x80, 0x4E, 0x00, 0x00,  // read key signature
                              0x00};                   // Le 0: the authority's signature
const Bytes kSendKeyHeader = {0x80, 0x7A, 0x00, 0x00,  // send session key
                              0x80};                   // Lc 128: the raw-RSA block of a 1024-bit wallet
const Bytes kEndSession = {0x80, 0x7B, 0x00, 0x00,  // end session
                           0x00};                   // Le 0: status word only

// A command the wallet echoes (data = the command, then 90 00).
const Bytes kGetChallenge = {0x00, 0x84, 0x00, 0x00, 0x08};
const Bytes kEchoed = {0x00, 0x84, 0x00, 0x00, 0x08,  // the command
                       0x90, 0x00};                   // status word

// Key block of a 32-byte key under a 128-byte modulus:
//   00 | 20 | key (32) | 94 x BB
constexpr uint8_t kBlockFill = 0xBB;
constexpr size_t kFillAfter32ByteKey = 94;

}  // namespace walletvec
