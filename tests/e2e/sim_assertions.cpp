// Assertions straight from the simulated mouse's authenticator, for the
// relying-party check's own test: one registration and two signatures with
// the registered key, optionally with a misbehaviour (a flipped signature
// bit, a falling counter) that the check must catch.
//
//   e2e_sim_assertions [--bad-signature] [--counter-back] APPID FCH_REG FCH_AUTH1 FCH_AUTH2
//
// The final challenge hashes are hex. Prints "reg HEX", "auth HEX", "auth
// HEX": the value of each answer's assertion element.
#include <cstdio>
#include <string>
#include <vector>

#include "support/fpsim/SimTlv.h"
#include "support/fpsim/UafAuthenticator.h"

namespace {

using fpsim::Bytes;
namespace tlv = fpsim::tlv;

constexpr uint16_t kRegister = 0x3402;
constexpr uint16_t kSign = 0x3403;
constexpr uint16_t kTagAppId = 0x2804;
constexpr uint16_t kTagToken = 0x2805;
constexpr uint16_t kTagUserName = 0x2806;
constexpr uint16_t kTagAttestationType = 0x2807;
constexpr uint16_t kTagStatus = 0x2808;
constexpr uint16_t kTagAssertion = 0x280F;
constexpr uint16_t kTagFinalChallengeHash = 0x2E0A;
constexpr uint16_t kTagKeyId = 0x2E09;
constexpr uint16_t kSurrogateBasic = 0x3E08;

bool FromHex(const std::string& hex, Bytes* out) {
  if (hex.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned v = 0;
    if (std::sscanf(hex.c_str() + i, "%2x", &v) != 1) return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

std::string ToHex(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t v : b) {
    s += digits[v >> 4];
    s += digits[v & 15];
  }
  return s;
}

// The assertion element's value of a status-0 answer; empty otherwise.
Bytes AssertionOf(const Bytes& answer) {
  tlv::Element outer;
  std::vector<tlv::Element> inner;
  if (!tlv::ReadOne(answer, &outer) || !tlv::ReadAll(outer.value, &inner)) return {};
  uint16_t status = 0xFFFF;
  for (const auto& e : inner) {
    if (e.tag == kTagStatus && !tlv::AsU16(e.value, &status)) return {};
    if (e.tag == kTagAssertion && status == 0) return e.value;
  }
  return {};
}

// The key ID inside a registration assertion (0x3E01 {0x3E03 {... 0x2E09}}).
Bytes KeyIdOf(const Bytes& assertion) {
  tlv::Element reg, krd;
  std::vector<tlv::Element> regParts, krdParts;
  if (!tlv::ReadOne(assertion, &reg) || !tlv::ReadAll(reg.value, &regParts) || regParts.empty()) return {};
  if (!tlv::ReadAll(regParts[0].value, &krdParts)) return {};
  for (const auto& e : krdParts) {
    if (e.tag == kTagKeyId) return e.value;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  fpsim::UafConfig config;
  int i = 1;
  for (; i < argc && std::string(argv[i]).rfind("--", 0) == 0; ++i) {
    const std::string flag = argv[i];
    if (flag == "--bad-signature") {
      config.corruptSignature = true;
    } else if (flag == "--counter-back") {
      config.counterBackwards = true;
      config.onlyCommand = kSign;
    } else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  Bytes fch[3];
  if (argc - i != 4 || !FromHex(argv[i + 1], &fch[0]) || !FromHex(argv[i + 2], &fch[1]) ||
      !FromHex(argv[i + 3], &fch[2])) {
    std::fprintf(stderr, "usage: e2e_sim_assertions [--bad-signature] [--counter-back] APPID FCH FCH FCH\n");
    return 2;
  }
  const std::string app = argv[i];
  const Bytes appId(app.begin(), app.end());
  const Bytes token(32, 0x5A);
  const std::string user = "alice";

  fpsim::UafAuthenticator authenticator;
  authenticator.SetConfig(config);
  uint8_t statusByte = 0;
  const Bytes reg = AssertionOf(authenticator.Handle(
      tlv::Put(kRegister, tlv::Cat({tlv::Put(kTagAppId, appId), tlv::Put(kTagFinalChallengeHash, fch[0]),
                                    tlv::Put(kTagUserName, Bytes(user.begin(), user.end())),
                                    tlv::Put(kTagAttestationType, tlv::U16(kSurrogateBasic)),
                                    tlv::Put(kTagToken, token)})),
      &statusByte));
  if (reg.empty()) {
    std::fprintf(stderr, "registration failed\n");
    return 1;
  }
  std::printf("reg %s\n", ToHex(reg).c_str());
  const Bytes keyId = KeyIdOf(reg);
  for (int n = 1; n <= 2; ++n) {
    const Bytes auth = AssertionOf(authenticator.Handle(
        tlv::Put(kSign, tlv::Cat({tlv::Put(kTagAppId, appId), tlv::Put(kTagFinalChallengeHash, fch[n]),
                                  tlv::Put(kTagToken, token), tlv::Put(kTagKeyId, keyId)})),
        &statusByte));
    if (auth.empty()) {
      std::fprintf(stderr, "signature %d failed\n", n);
      return 1;
    }
    std::printf("auth %s\n", ToHex(auth).c_str());
  }
  return 0;
}
