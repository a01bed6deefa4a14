// Line tool for the noble cross-check (oracle.test.mjs): reads one request
// per line on stdin and answers with the curve utilities' result, as
// "ok <hex>" or "err <code in hex>".
//   pub <sk le>            compress <96 bytes>     decompress <48 bytes>
//   add <p> <q>            inf <p>
//   sign <sk le> <msg>     verify <pk> <msg> <sig>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/ec/CommUtilEC.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Turns each pair of digits into one byte, so "0aff" becomes 0a ff. An empty string succeeds with
// an empty vector, which lets main decode all three operands for every request, even when the line
// carries only one.
bool FromHex(const std::string& s, Bytes* out) {
  if (s.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    unsigned v = 0;
    if (std::sscanf(s.c_str() + i, "%2x", &v) != 1) return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

std::string ToHex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Reads out and len only on success, so a caller with no payload can pass nullptr and 0; the reply
// is then "ok " with nothing after it. The stream keeps std::hex until told otherwise, hence the
// return to std::dec.
void Answer(CommUtilRet ret, const uint8_t* out, uint64_t len) {
  if (ret == COMMUTIL_RET_OK) {
    std::cout << "ok " << ToHex(out, static_cast<size_t>(len)) << "\n";
  } else {
    std::cout << "err " << std::hex << static_cast<uint32_t>(ret) << std::dec << "\n";
  }
}

}  // namespace

int main() {
  constexpr uint32_t kBls = COMMUTIL_CURVE_BLS12_381;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string op, a, b, c;
    in >> op >> a >> b >> c;
    Bytes x, y, z;
    if (!FromHex(a, &x) || !FromHex(b, &y) || !FromHex(c, &z)) {
      std::cout << "bad request\n";
      continue;
    }
    // Sized for the longest reply, an uncompressed 96-byte point. len goes in as the capacity and
    // is then used as the reply length, so it has to start afresh with every request.
    uint8_t out[96];
    uint64_t len = sizeof out;
    if (op == "pub") {
      const CommUtilRet r = CommUtil_ec_private2public_ex(kBls, x.data(), x.size(), out, &len);
      Answer(r, out, len);
    } else if (op == "compress") {
      const CommUtilRet r = CommUtil_ec_point2compress_ex(kBls, x.data(), x.size(), out, &len);
      Answer(r, out, len);
    } else if (op == "decompress") {
      const CommUtilRet r = CommUtil_ec_compress2point_ex(kBls, x.data(), x.size(), out, &len);
      Answer(r, out, len);
    } else if (op == "add") {
      const CommUtilRet r = CommUtil_ec_point_add_ex(kBls, x.data(), x.size(), y.data(), y.size(), out, &len);
      Answer(r, out, len);
    } else if (op == "inf") {
      // Here the return code itself is the answer: OK and 1 are both valid results and go out as a
      // one-byte payload, while any other code is reported as an error.
      const CommUtilRet r = CommUtil_ec_point_is_infinity_ex(kBls, x.data(), x.size());
      const uint8_t v = static_cast<uint8_t>(r);
      if (r == COMMUTIL_RET_OK || static_cast<uint32_t>(r) == 1) {
        Answer(COMMUTIL_RET_OK, &v, 1);
      } else {
        Answer(r, nullptr, 0);
      }
    } else if (op == "sign") {
      const CommUtilRet r =
          CommUtil_ec_signature_ex(kBls, x.data(), x.size(), nullptr, 0, y.data(), y.size(), out, &len);
      Answer(r, out, len);
    } else if (op == "verify") {
      Answer(CommUtil_ec_verify_signature_ex(kBls, x.data(), x.size(), y.data(), y.size(), z.data(), z.size()), nullptr,
             0);
    } else {
      std::cout << "bad request\n";
    }
    // Pushes the reply out at once, for a peer that waits for it before writing its next request.
    std::cout.flush();
  }
  return 0;
}
