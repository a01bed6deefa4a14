// BLS12-381 test vectors of curve id 4, shared by the tests (the fuzz seeds
// in fuzz/bls/corpus are made of the same bytes). Hex strings; points in the
// ZCash encoding: the top three bits of the first byte are the flags
// compressed (0x80), infinity (0x40) and larger y (0x20).
#pragma once

namespace blsvectors {

// G1 generator, compressed: flags 0x80 | x (0x17f1...).
inline constexpr char kG1Generator[] =
    "97f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905a14e3a3f171bac586c55e83ff97a1aeffb3af00adb22c6bb";
// G1 generator, uncompressed: x | y, no flags.
inline constexpr char kG1GeneratorXY[] =
    "17f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905a14e3a3f171bac586c55e83ff97a1aeffb3af00adb22c6bb"
    "08b3f481e3aaa0f1a09e30ed741d8ae4fcf5e095d5d00af600db18cb2c04b3edd03cc744a2888ae40caa232946c5e7e1";
// The neutral point of G1, compressed: flags 0xc0, then zeros.
inline constexpr char kG1Infinity[] =
    "c00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000";
// The group order r, little-endian (the secret key byte order).
inline constexpr char kOrderLe[] = "01000000fffffffffe5bfeff02a4bd5305d8a10908d83933487d9d2953a7ed73";
// The field modulus p, big-endian (48 bytes).
inline constexpr char kP[] =
    "1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaaab";

// Signature of "abc" under the secret key 1 (ciphersuite
// BLS_SIG_BLS12381G2_XMD:SHA-256_SSWU_RO_NUL_), as computed by
// @noble/curves: flags 0x80 | x.c1 (48 bytes) | x.c0 (48 bytes).
inline constexpr char kSigAbcKey1[] =
    "89d977002d7afe013debf409d2d95f6b49495d92e904874a9b35c2c314cdf95d35b61ab2b4218c22ffbb82eb2c4aeef6"
    "0eb30ce531087cd542cf33a5940752f71d49584b1c6db73277661ca69f253d28ec8e67c45384da8af75a2c9c56a8ff77";

// The hash-to-curve document's expand_message_xmd (SHA-256) vectors.
inline constexpr char kExpandDst[] = "QUUX-V01-CS02-with-expander-SHA256-128";
struct ExpandVector {
  const char* msg;
  const char* uniform32;  // 32 output bytes
};
inline constexpr ExpandVector kExpand[] = {
    {"", "68a985b87eb6b46952128911f2a4412bbc302a9d759667f87f7a21d803f07235"},
    {"abc", "d8ccab23b5985ccea865c6c97b6e5b8350e794e603b4b97902f53a8a0d605615"},
};

// Its BLS12381G2_XMD:SHA-256_SSWU_RO_ vectors: the affine point
// (x0 + x1 u, y0 + y1 u) for each message.
inline constexpr char kHashDst[] = "QUUX-V01-CS02-with-BLS12381G2_XMD:SHA-256_SSWU_RO_";
struct HashVector {
  const char* msg;
  const char *x0, *x1, *y0, *y1;
};
inline constexpr HashVector kHashToG2[] = {
    {"", "0141ebfbdca40eb85b87142e130ab689c673cf60f1a3e98d69335266f30d9b8d4ac44c1038e9dcdd5393faf5c41fb78a",
     "05cb8437535e20ecffaef7752baddf98034139c38452458baeefab379ba13dff5bf5dd71b72418717047f5b0f37da03d",
     "0503921d7f6a12805e72940b963c0cf3471c7b2a524950ca195d11062ee75ec076daf2d4bc358c4b190c0c98064fdd92",
     "12424ac32561493f3fe3c260708a12b7c620e7be00099a974e259ddc7d1f6395c3c811cdd19f1e8dbf3e9ecfdcbab8d6"},
    {"abc", "02c2d18e033b960562aae3cab37a27ce00d80ccd5ba4b7fe0e7a210245129dbec7780ccc7954725f4168aff2787776e6",
     "139cddbccdc5e91b9623efd38c49f81a6f83f175e80b06fc374de9eb4b41dfe4ca3a230ed250fbe3a2acf73a41177fd8",
     "1787327b68159716a37440985269cf584bcb1e621d3a7202be6ea05c4cfe244aeb197642555a0645fb87bf7466b2ba48",
     "00aa65dae3c8d732d10ecd2c50f8a1baf3001578f71c694e03866e9f3d49ac1e1ce70dd94a733534f106d4cec0eddd16"},
};

}  // namespace blsvectors
