// The simulated module's own CRC and cipher code, written apart from the
// production codecs so that a test compares two implementations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fpsim {

using Bytes = std::vector<uint8_t>;

// CRC-16/KERMIT (reflected 0x1021, init 0, no final XOR), bit by bit.
uint16_t Crc16Kermit(const uint8_t* data, size_t len);

// SM4-CBC with PKCS#7 padding. Decryption returns false on a bad length or
// padding.
bool Sm4CbcEncrypt(const Bytes& key, const Bytes& iv, const Bytes& plain, Bytes* out);
bool Sm4CbcDecrypt(const Bytes& key, const Bytes& iv, const Bytes& cipher, Bytes* out);

// SM2 with raw keys: 32-byte private key, 64-byte X||Y public key.
// Decrypts the raw C1(x||y) C3 C2 form.
bool Sm2Decrypt(const Bytes& privateKey, const Bytes& raw, Bytes* plain);
// Signs the 32-byte value e as it stands; writes r||s (64 bytes).
bool Sm2SignDigest(const Bytes& privateKey, const Bytes& e, Bytes* rs);
// The public point of a private key, X||Y.
bool Sm2PublicKey(const Bytes& privateKey, Bytes* publicKey);
// A fresh SM2 key pair: 32-byte private key, X||Y public key.
bool Sm2GenerateKey(Bytes* privateKey, Bytes* publicKey);
// Signs `message` the standard way: e = SM3(Z || message), Z over the
// default user ID "1234567812345678"; writes r||s (64 bytes).
bool Sm2SignMessage(const Bytes& privateKey, const Bytes& message, Bytes* rs);
// SM4-ECB without padding: the input must be whole 16-byte blocks.
bool Sm4Ecb(bool encrypt, const Bytes& key, const Bytes& in, Bytes* out);
// SM3 digest.
Bytes Sm3(const Bytes& data);

Bytes RandomBytes(size_t n);

}  // namespace fpsim
