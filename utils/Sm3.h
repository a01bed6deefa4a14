// SM3 digest and HMAC-SM3. These never fail.
#pragma once

struct SM3state_st {
  unsigned int state[8];
  unsigned int bitlen[2];   // low, high
  unsigned int block[16];   // pending message bytes as big-endian words
  unsigned int num;         // pending bytes plus the 0x80 marker, 0 when none
};

void SM3_Init(SM3state_st* ctx);
// Any number of calls per message.
void SM3_Update(SM3state_st* ctx, const unsigned char* data, int len);
void SM3_Final(unsigned char* md, SM3state_st* ctx);

void sm3(const unsigned char* data, int len, unsigned char* md);
// Returns md, or null for a null output or a negative length.
unsigned char* sm3_hmac(const unsigned char* key, int keylen, const unsigned char* data, int len,
                        unsigned char* md);
