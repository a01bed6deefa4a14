/*
 * Implements the Keccak sponge and a one-call 256-bit hash on top of it. An init function sets the
 * capacity, sha3_Update XORs input into the state lane by lane and runs keccakf whenever the rate
 * is full, and sha3_Finalize pads, permutes once more and returns the digest. Between updates an
 * incomplete lane waits in saved, with byteIndex counting its bytes and wordIndex naming the lane
 * it will go to. A context must be initialised again before it hashes another message.
 */
#include "COSAPI/DeviceIo/CommUtility/CommUtilKeccak.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

namespace {

constexpr int kRounds = 24;

constexpr uint64_t keccakf_rndc[kRounds] = {
    0x0000000000000001ull, 0x0000000000008082ull, 0x800000000000808aull, 0x8000000080008000ull,
    0x000000000000808bull, 0x0000000080000001ull, 0x8000000080008081ull, 0x8000000000008009ull,
    0x000000000000008aull, 0x0000000000000088ull, 0x0000000080008009ull, 0x000000008000000aull,
    0x000000008000808bull, 0x800000000000008bull, 0x8000000000008089ull, 0x8000000000008003ull,
    0x8000000000008002ull, 0x8000000000000080ull, 0x000000000000800aull, 0x800000008000000aull,
    0x8000000080008081ull, 0x8000000000008080ull, 0x0000000080000001ull, 0x8000000080008008ull};

constexpr unsigned keccakf_rotc[24] = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                   27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};

constexpr unsigned keccakf_piln[24] = {10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4,
                                   15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};

// n must be 1 to 63, since a shift by 64 is undefined; the offsets in use run from 1 to 62.
inline uint64_t Rotl(uint64_t x, unsigned n) { return (x << n) | (x >> (64 - n)); }

void Init(sha3_context* ctx, unsigned bits) {
  std::memset(ctx, 0, sizeof *ctx);
  // The capacity is twice the digest size: 256 bits give 8 words, which leaves a rate of 17 words
  // or 136 bytes.
  ctx->capacityWords = 2 * bits / (8 * sizeof(uint64_t));
}

// Absorbs one completed input word.
void AbsorbWord(sha3_context* ctx, uint64_t w) {
  ctx->s[ctx->wordIndex] ^= w;
  if (++ctx->wordIndex == 25 - ctx->capacityWords) {
    keccakf(ctx->s);
    ctx->wordIndex = 0;
  }
}

}  // namespace

namespace {

// Rho and pi as one chain through the lanes, unrolled at compile time from
// the published offset and lane tables so that every index is a constant.
template <size_t I>
inline void RhoPiStep(uint64_t* s, uint64_t& t) {
  constexpr unsigned j = keccakf_piln[I];
  const uint64_t next = s[j];
  s[j] = Rotl(t, keccakf_rotc[I]);
  t = next;
}

template <size_t... I>
inline void RhoPi(uint64_t* s, std::index_sequence<I...>) {
  // The chain starts with lane 1, which goes to lane 10; the old lane 10 goes to lane 7, and so on
  // until the last step fills lane 1. Lane 0 neither moves nor rotates.
  uint64_t t = s[1];
  (RhoPiStep<I>(s, t), ...);
}

template <size_t... X>
inline void Theta(uint64_t* s, std::index_sequence<X...>) {
  const uint64_t bc[5] = {(s[X] ^ s[X + 5] ^ s[X + 10] ^ s[X + 15] ^ s[X + 20])...};
  // d is complete before any lane changes, because each column needs the old parity of both
  // neighbours. Adding 4 modulo 5 stands for x - 1 without going negative.
  const uint64_t d[5] = {(bc[(X + 4) % 5] ^ Rotl(bc[(X + 1) % 5], 1))...};
  ((s[X] ^= d[X], s[X + 5] ^= d[X], s[X + 10] ^= d[X], s[X + 15] ^= d[X], s[X + 20] ^= d[X]), ...);
}

template <size_t Row, size_t... X>
inline void ChiRow(uint64_t* s, std::index_sequence<X...>) {
  // The row is copied first, as each new lane depends on the old values of the next two.
  const uint64_t bc[5] = {s[Row + X]...};
  ((s[Row + X] = bc[X] ^ (~bc[(X + 1) % 5] & bc[(X + 2) % 5])), ...);
}

template <size_t... Row>
inline void Chi(uint64_t* s, std::index_sequence<Row...>) {
  (ChiRow<5 * Row>(s, std::make_index_sequence<5>()), ...);
}

}  // namespace

void keccakf(uint64_t st[25]) {
  // Work on a local copy the compiler can keep in registers.
  uint64_t s[25];
  std::memcpy(s, st, sizeof s);
  for (int round = 0; round < kRounds; ++round) {
    Theta(s, std::make_index_sequence<5>());
    RhoPi(s, std::make_index_sequence<24>());
    Chi(s, std::make_index_sequence<5>());
    s[0] ^= keccakf_rndc[round];  // iota
  }
  std::memcpy(st, s, sizeof s);
}

namespace {

// Eight input bytes as a little-endian lane, whatever the host order.
inline uint64_t LoadLane(const uint8_t* p) {
  uint64_t w = 0;
  // Going from byte 7 down leaves p[0] in the lowest bits. Reading single bytes also means p needs
  // no alignment.
  for (int b = 7; b >= 0; --b) w = (w << 8) | p[b];
  return w;
}

}  // namespace

void sha3_Init256(sha3_context* ctx) { Init(ctx, 256); }
void sha3_Init384(sha3_context* ctx) { Init(ctx, 384); }
void sha3_Init512(sha3_context* ctx) { Init(ctx, 512); }

// The input may be split between calls in any way. After 3 bytes, a call with 10 uses 5 to finish
// the lane and keeps the other 5 in saved.
void sha3_Update(sha3_context* ctx, const void* data, size_t len) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Finish a partly filled word byte by byte, then take whole lanes.
  while (len > 0 && ctx->byteIndex != 0) {
    ctx->saved |= static_cast<uint64_t>(*p++) << (8 * ctx->byteIndex);
    --len;
    if (++ctx->byteIndex == 8) {
      AbsorbWord(ctx, ctx->saved);
      ctx->saved = 0;
      ctx->byteIndex = 0;
    }
  }
  const unsigned rate = 25 - ctx->capacityWords;
  for (; len >= 8; p += 8, len -= 8) {
    ctx->s[ctx->wordIndex] ^= LoadLane(p);
    if (++ctx->wordIndex == rate) {
      keccakf(ctx->s);
      ctx->wordIndex = 0;
    }
  }
  // At most 7 bytes are left, so byteIndex stays below 8 and the shift stays in range.
  for (; len > 0; --len) ctx->saved |= static_cast<uint64_t>(*p++) << (8 * ctx->byteIndex++);
}

const uint8_t* sha3_Finalize(sha3_context* ctx) {
  // Padding starts with 0x01, as in original Keccak, where FIPS 202 SHA-3 uses 0x06, so the
  // digests differ from standard SHA-3.
  ctx->s[ctx->wordIndex] ^= ctx->saved ^ (static_cast<uint64_t>(0x01) << (8 * ctx->byteIndex));
  // The closing bit goes into the top byte of the last rate lane. If only one byte of the block is
  // free, both marks share it as 0x81.
  ctx->s[25 - ctx->capacityWords - 1] ^= 0x8000000000000000ull;
  keccakf(ctx->s);
  // Hand the state out as little-endian bytes.
  uint8_t* bytes = reinterpret_cast<uint8_t*>(ctx->s);
  for (int i = 0; i < 25; ++i) {
    const uint64_t w = ctx->s[i];
    // Each lane is read into w before its own bytes are overwritten, so the conversion can work in
    // place.
    for (int b = 0; b < 8; ++b) bytes[8 * i + b] = static_cast<uint8_t>(w >> (8 * b));
  }
  ctx->saved = 0;
  ctx->byteIndex = 0;
  ctx->wordIndex = 0;
  // The pointer leads into ctx itself, so the digest has to be copied before the context is
  // cleared or reused.
  return bytes;
}

CommUtilRet CommUtil_sha3(const uint8_t* data, uint64_t dataLen, uint8_t* out, uint64_t* outLen) {
  if (data == nullptr || outLen == nullptr || dataLen == 0) return COMMUTIL_RET_ARGUMENTBAD;
  bool done = false;
  const CommUtilRet fits = CommUtil_CheckCapacity(out, outLen, 32, false, &done);  // a digest keeps the length
  if (done) return fits;
  sha3_context ctx;
  sha3_Init256(&ctx);
  sha3_Update(&ctx, data, static_cast<size_t>(dataLen));
  std::memcpy(out, sha3_Finalize(&ctx), 32);
  *outLen = 32;
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return COMMUTIL_RET_OK;
}
