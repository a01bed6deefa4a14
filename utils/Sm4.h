// SM4 block cipher with caller-held round keys, and its modes over a raw
// 16-byte key. Direction: 1 encrypt, 0 decrypt; any other value does nothing,
// as does a null input, output, key or IV.
#pragma once

void sm4_set_key(const unsigned char* key, unsigned int* rk);
void sm4_encrypt(const unsigned char* in, unsigned char* out, const unsigned int* rk);
void sm4_decrypt(const unsigned char* in, unsigned char* out, const unsigned int* rk);

// Output holds the length rounded up to 16; a partial last block is
// zero-padded.
void sm4_ecb_encrypt(const unsigned char* in, unsigned char* out, unsigned int len, const unsigned char* key,
                     unsigned int enc);
// Encryption writes the length rounded up to 16. Decryption of a partial
// length reads the whole last input block and writes only the length.
void sm4_cbc_encrypt(const unsigned char* in, unsigned char* out, unsigned int len, const unsigned char* key,
                     const unsigned char* iv, unsigned int enc);
void sm4_cbc_mac(const unsigned char* in, unsigned char* mac, unsigned int len, const unsigned char* key,
                 const unsigned char* iv);
void sm4_cfb_encrypt(const unsigned char* in, unsigned char* out, unsigned int len, const unsigned char* key,
                     const unsigned char* iv, unsigned int enc);
void sm4_ofb_encrypt(const unsigned char* in, unsigned char* out, unsigned int len, const unsigned char* key,
                     const unsigned char* iv);
