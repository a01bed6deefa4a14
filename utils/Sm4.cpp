/*
 * Runs the SM4 block cipher through shared round functions and builds ECB, CBC, CBC-MAC, CFB and
 * OFB on top of it. The single-block functions take round keys the caller holds; the mode
 * functions check their arguments, schedule the key for that one call in RoundKeys, and walk the
 * data with it. CBC encryption and the MAC share one chain loop, and CFB and OFB share one
 * register loop. No cipher state is kept between calls.
 */
#include "utils/Sm4.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommUtilSm4Rounds.h"

namespace {

// Round keys scheduled on the stack and wiped when the call ends.
struct RoundKeys {
  // sm4_set_key returns without writing when the key is null, which would leave rk uninitialized,
  // so the mode functions reject a null key before building this.
  explicit RoundKeys(const unsigned char* key) { sm4_set_key(key, rk); }
  ~RoundKeys() { OPENSSL_cleanse(rk, sizeof rk); }
  RoundKeys(const RoundKeys&) = delete;
  RoundKeys& operator=(const RoundKeys&) = delete;
  void Block(const unsigned char* in, unsigned char* out, bool enc) const {
    if (enc) {
      sm4_encrypt(in, out, rk);
    } else {
      sm4_decrypt(in, out, rk);
    }
  }
  unsigned int rk[32];
};

// ECB has no IV and passes its key twice; the MAC and OFB have no direction and pass 1.
bool BadArgs(const void* in, const void* out, const void* key, const void* iv, unsigned int enc) {
  return in == nullptr || out == nullptr || key == nullptr || iv == nullptr || enc > 1;
}

// CBC encryption chain; outStride 0 keeps only the last block (the MAC).
void CbcEncrypt(const unsigned char* in, unsigned char* out, size_t outStride, unsigned int len,
                const RoundKeys& keys, const unsigned char* iv) {
  unsigned char chain[16], block[16];
  std::memcpy(chain, iv, 16);
  for (size_t pos = 0; pos < len; pos += 16, out += outStride) {
    const size_t take = len - pos < 16 ? len - pos : 16;
    std::memcpy(block, chain, 16);
    // A short tail mixes in only its own bytes and the rest of block keeps the chain value, which
    // equals zero padding. With len 20 the second round takes 4 input bytes.
    for (size_t j = 0; j < take; ++j) block[j] = static_cast<unsigned char>(block[j] ^ in[pos + j]);
    keys.Block(block, chain, true);
    // The input block is already folded into block, so out may be the same buffer as in.
    std::memcpy(out, chain, 16);
  }
  OPENSSL_cleanse(block, sizeof block);
}

// CFB and OFB share the register walk; only the feedback differs.
void Stream(const unsigned char* in, unsigned char* out, unsigned int len, const unsigned char* key,
            const unsigned char* iv, bool cfb, bool enc) {
  const RoundKeys keys(key);
  unsigned char reg[16];
  std::memcpy(reg, iv, 16);
  // 16 marks the register as used up, so the first byte encrypts the IV before anything is output.
  unsigned int used = 16;
  for (unsigned int i = 0; i < len; ++i) {
    if (used == 16) {
      // The cipher runs forward for decryption too, since both directions need the same keystream.
      keys.Block(reg, reg, true);
      used = 0;
    }
    const unsigned char c = in[i];
    out[i] = static_cast<unsigned char>(c ^ reg[used]);
    // CFB feeds the ciphertext back: out[i] when encrypting, c when decrypting. c was read before
    // out[i] was written, so working in place is possible. OFB leaves the keystream byte in the
    // register.
    if (cfb) reg[used] = enc ? out[i] : c;
    ++used;
  }
  OPENSSL_cleanse(reg, sizeof reg);
}

}  // namespace

void sm4_set_key(const unsigned char* key, unsigned int* rk) {
  if (key == nullptr || rk == nullptr) return;
  commutil::sm4::SetKey(key, rk);
}

void sm4_encrypt(const unsigned char* in, unsigned char* out, const unsigned int* rk) {
  if (in == nullptr || out == nullptr || rk == nullptr) return;
  commutil::sm4::Crypt(in, out, rk, 0, 1);
}

void sm4_decrypt(const unsigned char* in, unsigned char* out, const unsigned int* rk) {
  if (in == nullptr || out == nullptr || rk == nullptr) return;
  // SM4 decryption is the same rounds with the 32 round keys in reverse order, hence 31 and -1
  // here against 0 and 1 for encryption.
  commutil::sm4::Crypt(in, out, rk, 31, -1);
}

void sm4_ecb_encrypt(const unsigned char* in, unsigned char* out, unsigned int len, const unsigned char* key,
                     unsigned int enc) {
  if (BadArgs(in, out, key, key, enc)) return;
  const RoundKeys keys(key);
  size_t pos = 0;
  // pos never passes len, so the subtraction cannot wrap. With len 40 this handles two blocks and
  // leaves 8 bytes for the tail.
  for (; len - pos >= 16; pos += 16) keys.Block(in + pos, out + pos, enc == 1);
  if (pos < len) {
    unsigned char block[16] = {0};
    std::memcpy(block, in + pos, len - pos);
    keys.Block(block, out + pos, enc == 1);
    OPENSSL_cleanse(block, sizeof block);
  }
}

void sm4_cbc_encrypt(const unsigned char* in, unsigned char* out, unsigned int len, const unsigned char* key,
                     const unsigned char* iv, unsigned int enc) {
  if (BadArgs(in, out, key, iv, enc)) return;
  const RoundKeys keys(key);
  if (enc == 1) {
    CbcEncrypt(in, out, 16, len, keys, iv);
    return;
  }
  unsigned char chain[16], cipher[16], plain[16];
  std::memcpy(chain, iv, 16);
  for (size_t pos = 0; pos < len; pos += 16) {
    const size_t take = len - pos < 16 ? len - pos : 16;
    std::memcpy(cipher, in + pos, 16);  // saved first: input and output may overlap
    keys.Block(cipher, plain, false);
    for (size_t j = 0; j < take; ++j) out[pos + j] = static_cast<unsigned char>(plain[j] ^ chain[j]);
    std::memcpy(chain, cipher, 16);
  }
  OPENSSL_cleanse(plain, sizeof plain);
}

void sm4_cbc_mac(const unsigned char* in, unsigned char* mac, unsigned int len, const unsigned char* key,
                 const unsigned char* iv) {
  if (BadArgs(in, mac, key, iv, 1)) return;
  const RoundKeys keys(key);
  // mac needs room for 16 bytes whatever len is, and it is rewritten for each block, so it must
  // not overlap input still to be read.
  CbcEncrypt(in, mac, 0, len, keys, iv);
}

void sm4_cfb_encrypt(const unsigned char* in, unsigned char* out, unsigned int len, const unsigned char* key,
                     const unsigned char* iv, unsigned int enc) {
  if (BadArgs(in, out, key, iv, enc)) return;
  Stream(in, out, len, key, iv, true, enc == 1);
}

void sm4_ofb_encrypt(const unsigned char* in, unsigned char* out, unsigned int len, const unsigned char* key,
                     const unsigned char* iv) {
  if (BadArgs(in, out, key, iv, 1)) return;
  Stream(in, out, len, key, iv, false, true);
}
