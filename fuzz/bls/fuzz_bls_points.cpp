// The BLS12-381 point readers of the curve utilities on outside bytes: the
// first byte picks the reader, the rest is the encoding. Whatever they
// accept must encode back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/ec/BlsGroups.h"
#include "COSAPI/DeviceIo/CommUtility/ec/CommUtilEC.h"

namespace {

constexpr uint32_t kBls = COMMUTIL_CURVE_BLS12_381;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0] % 3;
  const uint8_t* in = data + 1;
  const size_t n = size - 1;
  uint8_t out[96];
  uint64_t len = sizeof out;
  if (pick == 0) {
    // Compressed G1 through the utilities' own length checks.
    const CommUtilRet ret = CommUtil_ec_compress2point_ex(kBls, in, n, out, &len);
    if (ret == COMMUTIL_RET_OK) {
      uint8_t back[48];
      uint64_t backLen = sizeof back;
      Check(CommUtil_ec_point2compress_ex(kBls, out, len, back, &backLen) == COMMUTIL_RET_OK);
      Check(n == 48 && std::memcmp(back, in, 48) == 0);
    }
    const CommUtilRet inf = CommUtil_ec_point_is_infinity_ex(kBls, in, n);
    Check((ret == COMMUTIL_RET_OK) == (inf == COMMUTIL_RET_OK || static_cast<uint32_t>(inf) == 1));
  } else if (pick == 1) {
    if (CommUtil_ec_point2compress_ex(kBls, in, n, out, &len) == COMMUTIL_RET_OK) {
      uint8_t back[96];
      uint64_t backLen = sizeof back;
      Check(CommUtil_ec_compress2point_ex(kBls, out, len, back, &backLen) == COMMUTIL_RET_OK);
      Check(n == 96 && std::memcmp(back, in, 96) == 0);
    }
  } else if (n == commutil::bls::kG2Compressed) {
    using namespace commutil::bls;
    try {
      BlsScope scope;
      G2 p;
      if (DecodeG2(in, &p) == Decoded::kOk) {
        EncodeG2(p, out);
        Check(std::memcmp(out, in, kG2Compressed) == 0);
      }
    } catch (const BlsError&) {
      std::abort();
    }
  }
  return 0;
}
