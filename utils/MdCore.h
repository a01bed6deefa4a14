// Internal pieces shared by the digests: big-endian words and the 64-byte
// block loop of the Merkle-Damgard digests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mdcore {

inline uint32_t Load32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void Store32(uint32_t v, unsigned char* p) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

inline uint32_t Rotl(uint32_t x, unsigned n) { return (x << (n & 31)) | (x >> ((32 - n) & 31)); }

// Feeds len bytes through the block buffer, which already holds `used`
// bytes; compress(block) runs for every complete 64-byte block, straight
// from the input where possible. Returns the bytes left in the buffer.
template <class Compress>
size_t Absorb(unsigned char* buffer, size_t used, const unsigned char* in, size_t len, Compress compress) {
  if (used > 0) {
    const size_t take = len < 64 - used ? len : 64 - used;
    std::memcpy(buffer + used, in, take);
    used += take;
    in += take;
    len -= take;
    if (used < 64) return used;
    compress(buffer);
    used = 0;
  }
  for (; len >= 64; in += 64, len -= 64) compress(in);
  if (len > 0) std::memcpy(buffer, in, len);
  return len;
}

// Standard padding: 0x80, zeros, the 64-bit big-endian bit length.
template <class Compress>
void Pad(unsigned char* buffer, size_t used, uint64_t bitLen, Compress compress) {
  buffer[used++] = 0x80;
  if (used > 56) {
    std::memset(buffer + used, 0, 64 - used);
    compress(buffer);
    used = 0;
  }
  std::memset(buffer + used, 0, 56 - used);
  Store32(static_cast<uint32_t>(bitLen >> 32), buffer + 56);
  Store32(static_cast<uint32_t>(bitLen), buffer + 60);
  compress(buffer);
}

}  // namespace mdcore
