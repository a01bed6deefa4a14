// SHA-256 on a caller-owned context, and a one-shot form.
#pragma once

struct VKSHA256state_st {
  unsigned int h[8];
  unsigned int Nl, Nh;      // bit length: low and high words
  unsigned int data[16];    // block buffer
  unsigned int num;         // bytes buffered
  unsigned int md_len;      // 32
};

int VK_SHA256_Init(VKSHA256state_st* c);
int VK_SHA256_Update(VKSHA256state_st* c, const void* data, unsigned int len);
int VK_SHA256_Final(VKSHA256state_st* c, unsigned char* md);

// Digest into md, or into one process-wide buffer when md is null (that
// form is not thread-safe). Null for a negative length or null data.
unsigned char* VK_SHA256(const unsigned char* d, int n, unsigned char* md);
