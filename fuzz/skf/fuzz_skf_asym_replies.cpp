// Replies of the SKF ECC and RSA commands as received (data then status
// word) through every operation that reads reply data, and through the
// readers on their own. Input: one byte choosing the operation, then the
// reply. Outputs live in exact-size heap buffers, so a read or write past
// them is caught; what an operation hands out never exceeds what came in.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "COSAPI/key/SKFAsymReplies.h"
#include "skf/ScriptedSkf.h"

namespace {

using skftest::Bytes;
using skftest::ScriptedSkf;

const uint8_t kKey[64] = {1};
const uint8_t kData[32] = {2};
const uint8_t kCipher[100] = {3};

void Check(bool ok) {
  if (!ok) abort();
}

size_t DataOf(const Bytes& reply) { return reply.size() >= 2 ? reply.size() - 2 : 0; }

// The two-call rule with an exact-size second buffer; the result is at most
// the reply data.
template <class Call>
void TwoCalls(ScriptedSkf& skf, const Bytes& reply, Call call) {
  size_t len = 0;
  skf.link_.ReplyRaw(reply);
  if (call(nullptr, &len) != VESK_RET_OK) return;
  Check(len <= DataOf(reply));
  std::vector<uint8_t> out(len);
  skf.link_.ReplyRaw(reply);
  size_t again = len;
  Check(call(out.data(), &again) == VESK_RET_OK && again == len);
}

void RunOperation(uint8_t op, const Bytes& reply) {
  ScriptedSkf skf;
  uint32_t bits = 0, agreement = 0;
  uint16_t handle = 0;
  uint8_t flag = 0;
  switch (op % 13) {
    case 0:
      TwoCalls(skf, reply, [&](uint8_t* o, size_t* l) { return skf.genECCKeyPair(nullptr, nullptr, 1, 2, 256, o, l); });
      break;
    case 1:
      TwoCalls(skf, reply, [&](uint8_t* o, size_t* l) {
        return skf.eccSignData(nullptr, nullptr, 1, 2, 2, nullptr, 0, kData, 32, &bits, o, l);
      });
      break;
    case 2:
      TwoCalls(skf, reply, [&](uint8_t* o, size_t* l) {
        return skf.eccExportSessionKey(nullptr, nullptr, 1, 2, 256, kKey, 64, 0x401, &bits, o, l, &handle);
      });
      break;
    case 3:
      TwoCalls(skf, reply, [&](uint8_t* o, size_t* l) {
        return skf.extECCEncrypt(nullptr, nullptr, 256, kKey, 64, kData, 32, &bits, o, l);
      });
      break;
    case 4:
      TwoCalls(skf, reply, [&](uint8_t* o, size_t* l) {
        return skf.extECCDecrypt(nullptr, nullptr, 256, kKey, 32, kCipher, sizeof kCipher, o, l);
      });
      break;
    case 5: {
      // The signature's size follows the caller's bit length.
      const uint32_t signBits = reply.empty() ? 256 : reply[0] * 8u;
      TwoCalls(skf, reply, [&](uint8_t* o, size_t* l) {
        return skf.extECCSign(nullptr, nullptr, signBits, kKey, 32, kData, 32, o, l);
      });
      break;
    }
    case 6:
      TwoCalls(skf, reply, [&](uint8_t* o, size_t* l) {
        return skf.generateAgreementDataWithECC(nullptr, nullptr, 1, 2, 0x401, kData, 8, &bits, o, l, &agreement);
      });
      break;
    case 7:
      TwoCalls(skf, reply, [&](uint8_t* o, size_t* l) {
        return skf.generateAgreementDataAndKeyWithECC(nullptr, nullptr, 1, 2, 0x401, 256, kKey, 64, 256, kKey, 64,
                                                      kData, 8, kData, 8, &bits, o, l, &handle);
      });
      break;
    case 8:
      skf.link_.ReplyRaw(reply);
      skf.generateKeyWithECC(nullptr, nullptr, 1, 2, 3, 256, kKey, 64, 256, kKey, 64, kData, 8, &handle);
      break;
    case 9:
      TwoCalls(skf, reply, [&](uint8_t* o, size_t* l) {
        return skf.exportPublicKey(nullptr, nullptr, 1, 2, 1, &flag, &bits, o, l);
      });
      break;
    case 10: {
      // The blob is written whole or not at all.
      auto* blob = new _COSAPI_SKF_RSAPRIVATEKEYBLOB;
      std::memset(blob, 0xEE, sizeof *blob);
      skf.link_.ReplyRaw(reply);
      const uint16_t rsaBits = reply.empty() ? 1024 : static_cast<uint16_t>((reply[0] % 17) * 128);
      if (skf.genExtRSAKey(nullptr, nullptr, rsaBits, blob) != VESK_RET_OK) Check(blob->AlgID == 0xEEEEEEEE);
      delete blob;
      break;
    }
    case 11:
      TwoCalls(skf, reply, [&](uint8_t* o, size_t* l) {
        return skf.RSAExportSessionKey(nullptr, nullptr, 1, 2, 0x401, 512, kKey, 64, o, l, &handle);
      });
      break;
    default:
      TwoCalls(skf, reply, [&](uint8_t* o, size_t* l) {
        return skf.RSASignData(nullptr, nullptr, 1, 2, 0, 4, kData, 32, o, l);
      });
      break;
  }
}

// The readers straight on the input: every span they hand back lies inside it.
void RunReaders(const Bytes& in) {
  const uint8_t* begin = in.data();
  const uint8_t* end = in.data() + in.size();
  auto inside = [&](const SKFSpan& s) { Check(s.size == 0 || (s.data >= begin && s.data + s.size <= end)); };
  SKFEccCipherReply cipher;
  if (SKF_ReadEccCipher(in.data(), in.size(), true, &cipher) == VESK_RET_OK) {
    inside(cipher.point);
    inside(cipher.hash);
    inside(cipher.body);
    Check(cipher.cipherLen() + 10 <= in.size());
  }
  SKFEccSignatureReply sig;
  if (SKF_ReadEccSignature(in.data(), in.size(), &sig) == VESK_RET_OK) inside(sig.signature);
  SKFSpan plain;
  if (SKF_ReadCounted(in.data(), in.size(), &plain) == VESK_RET_OK) inside(plain);
  SKFAgreementReply agreement;
  if (SKF_ReadAgreement(in.data(), in.size(), &agreement) == VESK_RET_OK) inside(agreement.point);
  SKFPublicKeyReply pub;
  if (SKF_ReadPublicKey(in.data(), in.size(), &pub) == VESK_RET_OK) {
    inside(pub.key);
    Check(pub.key.size + 4 == in.size());
  }
  SKFSpan key;
  uint16_t handle = 0;
  if (SKF_ReadRSAExport(in.data(), in.size(), &handle, &key) == VESK_RET_OK) inside(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Bytes reply(data + 1, data + size);
  RunOperation(data[0], reply);
  RunReaders(Bytes(data + 1, data + size));
  return 0;
}
