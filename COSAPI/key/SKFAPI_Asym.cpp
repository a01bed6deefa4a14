// ECC and RSA keys: key pairs in containers, signatures, encryption with
// given keys, key agreement, session-key export. The key does all the
// arithmetic; the host builds the data fields and takes the replies apart
// (SKFAsymReplies.h).
//
// Data fields (big-endian):
//   ECC key field     bits(4) | key bytes
//   counted string    count(4) | bytes
//   ECC cipher field  point(bits/4) | hash(32) | count(4) | encrypted bytes
// A caller's ECC cipher is the same without the count.
//
// Every field must fit the 16-bit Lc of one command: longer input is
// DATA_LEN_ERROR before anything is sent. Fields wipe themselves, and the
// replies that carry private keys or plain text are wiped when they go.
#include <openssl/crypto.h>

#include <initializer_list>

#include "COSAPI/key/SKFAPI_SKFKey.h"
#include "COSAPI/key/SKFAsymReplies.h"

namespace {

constexpr uint64_t kMaxField = 0xFFFF;

// A pointer with a length must point somewhere.
bool Given(const uint8_t* p, uint64_t n) { return p != nullptr || n == 0; }

// Inputs that cannot fit one data field together, whatever else goes in.
VeskRet InputsFit(std::initializer_list<uint64_t> lengths) {
  uint64_t sum = 0;
  for (uint64_t n : lengths) {
    if (n > kMaxField) return VESK_RET_DATA_LEN_ERROR;
    sum += n;
  }
  return sum <= kMaxField ? VESK_RET_OK : VESK_RET_DATA_LEN_ERROR;
}

VeskRet FieldFits(const SKFField& field) {
  return field.size() <= kMaxField ? VESK_RET_OK : VESK_RET_DATA_LEN_ERROR;
}

void EccKeyField(SKFField* f, uint32_t bits, const uint8_t* key, uint64_t len) { f->be32(bits).bytes(key, len); }

void Counted(SKFField* f, const uint8_t* p, uint64_t n) { f->be32(static_cast<uint32_t>(n)).bytes(p, n); }

// A caller's ECC cipher as a data field, the count inserted after the point
// and the hash. A cipher shorter than those two is refused.
VeskRet EccCipherField(SKFField* f, uint32_t bits, const uint8_t* cipher, uint64_t len) {
  const uint64_t head = SKF_EccPointLen(bits) + SKF_ECC_HASH_LEN;
  if (len < head) return VESK_RET_ARGUMENTBAD;
  f->bytes(cipher, head).be32(static_cast<uint32_t>(len - head)).bytes(cipher + head, len - head);
  return VESK_RET_OK;
}

// The output rule: a null buffer asks for the size, a short one is refused
// with the caller's length kept; otherwise the parts are copied in order.
VeskRet CopyOut(std::initializer_list<SKFSpan> parts, uint8_t* out, size_t* outLen) {
  uint64_t total = 0;
  for (const SKFSpan& s : parts) total += s.size;
  bool proceed = false;
  const VeskRet ret = COS_CheckCapacity(out, outLen, total, ShortBuffer::KeepCapacity, &proceed);
  if (!proceed) return ret;
  uint64_t at = 0;
  for (const SKFSpan& s : parts) {
    SKFReplyReader(s.data, s.size).bytes(out + at, s.size);
    at += s.size;
  }
  *outLen = total;
  return VESK_RET_OK;
}

VeskRet CopyReply(const CmdSet& reply, uint8_t* out, size_t* outLen) {
  const SKFReplyReader data = SKF_ReplyData(reply);
  return CopyOut({SKFSpan{data.view(data.remaining()), data.remaining()}}, out, outLen);
}

// A reply whose bytes are secret: wiped when it goes, on every path.
class SecretReply : public CmdSet_UKeyEx {
 public:
  ~SecretReply() override {
    if (replyBuffer() != nullptr && replyLength() != 0) OPENSSL_cleanse(replyBuffer(), replyLength());
  }
};

// The P2 an RSA signature command carries for a hash identifier.
bool RsaHashCode(uint32_t alg, uint8_t* code) {
  switch (alg) {
    case SKF_ALG_SM3: *code = 1; return true;
    case SKF_ALG_SHA1: *code = 2; return true;
    case SKF_ALG_SHA256: *code = 3; return true;
    default: return false;
  }
}

uint8_t RsaFlagCode(uint8_t flag) { return flag != 0 ? 2 : 1; }

// The three replies that carry an ECC cipher: bits out, then the cipher
// (point, hash, body) by the output rule.
VeskRet HandOutCipher(const SKFEccCipherReply& got, uint32_t* bits, uint8_t* out, size_t* outLen) {
  *bits = got.bits;
  return CopyOut({got.point, got.hash, got.body}, out, outLen);
}

}  // namespace

// ---- ECC keys and signatures ------------------------------------------------

VeskRet SKFAPI_Common::genECCKeyPair(Dev dev, Ctx ctx, u16 app, u16 container, u32 bits, u8* out, size_t* outLen) {
  VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  if (outLen == nullptr) return VESK_RET_ARGUMENTBAD;
  SKFField field;
  field.be16(app).be16(container).be32(bits);
  CmdSet_UKeyEx reply;
  ret = run(dev, ctx, skf::kGenECCKeyPair, 0, 0, &field, &reply);
  if (ret != VESK_RET_OK) return ret;
  const SKFReplyReader data = SKF_ReplyData(reply);
  if (data.remaining() != SKF_EccPointLen(bits)) return VESK_RET_RECEIVE_DATA_INVALID;
  return CopyReply(reply, out, outLen);
}

VeskRet SKFAPI_Common::importECCKeyPair(Dev dev, Ctx ctx, u16 app, u16 container, u32 word1, u32 word2, u32 bits,
                                        cbytes cipher, size_t cipherLen, u32 pubBits, cbytes pub, size_t pubLen,
                                        cbytes priv, size_t privLen) {
  VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  if (cipher == nullptr || pub == nullptr || priv == nullptr) return VESK_RET_ARGUMENTBAD;
  if (cipherLen < SKF_EccPointLen(bits) + SKF_ECC_HASH_LEN) return VESK_RET_ARGUMENTBAD;
  ret = InputsFit({cipherLen, pubLen, privLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app).be16(container).be32(word1).be32(word2).be32(bits);
  ret = EccCipherField(&field, bits, cipher, cipherLen);
  if (ret != VESK_RET_OK) return ret;
  EccKeyField(&field, pubBits, pub, pubLen);
  Counted(&field, priv, privLen);
  ret = FieldFits(field);
  if (ret != VESK_RET_OK) return ret;
  return run(dev, ctx, skf::kImportECCKeyPair, 0, 0, &field, nullptr);
}

VeskRet SKFAPI_Common::eccSignData(Dev dev, Ctx ctx, u16 app, u16 container, u8 type, cbytes id, size_t idLen,
                                   cbytes data, size_t dataLen, u32* bits, u8* sig, size_t* sigLen) {
  VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  if (bits == nullptr || sigLen == nullptr || data == nullptr) return VESK_RET_ARGUMENTBAD;
  ret = checkSignType(type);
  if (ret != VESK_RET_OK) return ret;
  const bool withId = type == 1;
  if (withId && id == nullptr) return VESK_RET_ARGUMENTBAD;
  ret = InputsFit({withId ? idLen : 0, dataLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app).be16(container);
  if (withId) Counted(&field, id, idLen);
  field.bytes(data, dataLen);
  ret = FieldFits(field);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_UKeyEx reply;
  ret = run(dev, ctx, skf::kECCSignData, type, 0, &field, &reply);
  if (ret != VESK_RET_OK) return ret;
  const SKFReplyReader received = SKF_ReplyData(reply);
  SKFEccSignatureReply got;
  ret = SKF_ReadEccSignature(received.view(received.remaining()), received.remaining(), &got);
  if (got.hasBits) *bits = got.bits;
  if (ret != VESK_RET_OK) return ret;
  return CopyOut({got.signature}, sig, sigLen);
}

VeskRet SKFAPI_Common::eccVerify(Dev dev, Ctx ctx, u32 bits, cbytes pub, size_t pubLen, cbytes data, size_t dataLen,
                                 cbytes sig, size_t sigLen) {
  VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  if (sig == nullptr || data == nullptr || pub == nullptr) return VESK_RET_ARGUMENTBAD;
  ret = InputsFit({pubLen, dataLen, sigLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  EccKeyField(&field, bits, pub, pubLen);
  Counted(&field, data, dataLen);
  field.bytes(sig, sigLen);
  ret = FieldFits(field);
  if (ret != VESK_RET_OK) return ret;
  return run(dev, ctx, skf::kECCVerify, 0, 0, &field, nullptr);
}

VeskRet SKFAPI_Common::extECCSign(Dev dev, Ctx ctx, u32 bits, cbytes priv, size_t privLen, cbytes data,
                                  size_t dataLen, u8* sig, size_t* sigLen) {
  VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  if (sigLen == nullptr || data == nullptr || priv == nullptr) return VESK_RET_ARGUMENTBAD;
  ret = InputsFit({privLen, dataLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  EccKeyField(&field, bits, priv, privLen);
  Counted(&field, data, dataLen);
  ret = FieldFits(field);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_UKeyEx reply;
  ret = run(dev, ctx, skf::kExtECCSign, 0, 0, &field, &reply);
  if (ret != VESK_RET_OK) return ret;
  // The signature is the first bits/4 bytes; anything after it is dropped.
  const SKFReplyReader received = SKF_ReplyData(reply);
  const uint64_t n = SKF_EccPointLen(bits);
  const uint8_t* signature = received.view(n);
  if (signature == nullptr) return VESK_RET_RECEIVE_DATA_INVALID;
  return CopyOut({SKFSpan{signature, n}}, sig, sigLen);
}

VeskRet SKFAPI_Common::exportPublicKey(Dev dev, Ctx ctx, u16 app, u16 container, u8 selector, u8* flag, u32* bits,
                                       u8* out, size_t* outLen) {
  VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  if (bits == nullptr || outLen == nullptr || flag == nullptr) return VESK_RET_ARGUMENTBAD;
  SKFField field;
  field.be16(app).be16(container);
  CmdSet_UKeyEx reply;
  ret = run(dev, ctx, skf::kExportPublicKey, selector, 0, &field, &reply);
  if (ret != VESK_RET_OK) return ret;
  const SKFReplyReader received = SKF_ReplyData(reply);
  SKFPublicKeyReply got;
  ret = SKF_ReadPublicKey(received.view(received.remaining()), received.remaining(), &got);
  if (got.hasBits) *bits = got.bits;
  if (ret != VESK_RET_OK) return ret;
  *flag = got.flag;
  return CopyOut({got.key}, out, outLen);
}

// ---- ECC encryption, session-key export and agreement -------------------------

VeskRet SKFAPI_Common::eccExportSessionKey(Dev dev, Ctx ctx, u16 app, u16 container, u32 bits, cbytes pub,
                                           size_t pubLen, u32 alg, u32* bitsOut, u8* out, size_t* outLen,
                                           u16* handle) {
  VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  if (handle == nullptr || outLen == nullptr || bitsOut == nullptr || pub == nullptr) return VESK_RET_ARGUMENTBAD;
  ret = InputsFit({pubLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app).be16(container);
  EccKeyField(&field, bits, pub, pubLen);
  field.be32(alg);
  ret = FieldFits(field);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_UKeyEx reply;
  ret = run(dev, ctx, skf::kECCExportSessionKey, 0, 0, &field, &reply);
  if (ret != VESK_RET_OK) return ret;
  const SKFReplyReader received = SKF_ReplyData(reply);
  SKFEccCipherReply got;
  ret = SKF_ReadEccCipher(received.view(received.remaining()), received.remaining(), true, &got);
  if (ret != VESK_RET_OK) return ret;
  *handle = got.handle;
  return HandOutCipher(got, bitsOut, out, outLen);
}

VeskRet SKFAPI_Common::eccExportSessionKeyEx(Dev dev, Ctx ctx, u16 app, u16 container, u16 key, u32 bits,
                                             cbytes pub, size_t pubLen, u32* bitsOut, u8* out, size_t* outLen) {
  VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  if (outLen == nullptr || bitsOut == nullptr || pub == nullptr) return VESK_RET_ARGUMENTBAD;
  ret = InputsFit({pubLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app).be16(container).be16(key);
  EccKeyField(&field, bits, pub, pubLen);
  ret = FieldFits(field);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_UKeyEx reply;
  ret = run(dev, ctx, skf::kECCExportSessionKeyEx, 0, 0, &field, &reply);
  if (ret != VESK_RET_OK) return ret;
  const SKFReplyReader received = SKF_ReplyData(reply);
  SKFEccCipherReply got;
  ret = SKF_ReadEccCipher(received.view(received.remaining()), received.remaining(), false, &got);
  if (ret != VESK_RET_OK) return ret;
  return HandOutCipher(got, bitsOut, out, outLen);
}

VeskRet SKFAPI_Common::extECCEncrypt(Dev dev, Ctx ctx, u32 bits, cbytes pub, size_t pubLen, cbytes plain,
                                     size_t plainLen, u32* bitsOut, u8* out, size_t* outLen) {
  VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  if (bitsOut == nullptr || outLen == nullptr || plain == nullptr || pub == nullptr) return VESK_RET_ARGUMENTBAD;
  ret = InputsFit({pubLen, plainLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  EccKeyField(&field, bits, pub, pubLen);
  Counted(&field, plain, plainLen);
  ret = FieldFits(field);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_UKeyEx reply;
  ret = run(dev, ctx, skf::kExtECCEncrypt, 0, 0, &field, &reply);
  if (ret != VESK_RET_OK) return ret;
  const SKFReplyReader received = SKF_ReplyData(reply);
  SKFEccCipherReply got;
  ret = SKF_ReadEccCipher(received.view(received.remaining()), received.remaining(), false, &got);
  if (ret != VESK_RET_OK) return ret;
  return HandOutCipher(got, bitsOut, out, outLen);
}

VeskRet SKFAPI_Common::extECCDecrypt(Dev dev, Ctx ctx, u32 bits, cbytes priv, size_t privLen, cbytes cipher,
                                     size_t cipherLen, u8* out, size_t* outLen) {
  VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  if (outLen == nullptr || cipher == nullptr || priv == nullptr) return VESK_RET_ARGUMENTBAD;
  if (cipherLen < SKF_EccPointLen(bits) + SKF_ECC_HASH_LEN) return VESK_RET_ARGUMENTBAD;
  ret = InputsFit({privLen, cipherLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  EccKeyField(&field, bits, priv, privLen);
  ret = EccCipherField(&field, bits, cipher, cipherLen);
  if (ret != VESK_RET_OK) return ret;
  ret = FieldFits(field);
  if (ret != VESK_RET_OK) return ret;
  SecretReply reply;
  ret = run(dev, ctx, skf::kExtECCDecrypt, 0, 0, &field, &reply);
  if (ret != VESK_RET_OK) return ret;
  const SKFReplyReader received = SKF_ReplyData(reply);
  SKFSpan plain;
  ret = SKF_ReadCounted(received.view(received.remaining()), received.remaining(), &plain);
  if (ret != VESK_RET_OK) return ret;
  return CopyOut({plain}, out, outLen);
}

VeskRet SKFAPI_Common::generateAgreementDataWithECC(Dev dev, Ctx ctx, u16 app, u16 container, u32 alg, cbytes id,
                                                    size_t idLen, u32* bitsOut, u8* out, size_t* outLen,
                                                    u32* agreement) {
  VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  if (agreement == nullptr || outLen == nullptr || bitsOut == nullptr || id == nullptr) return VESK_RET_ARGUMENTBAD;
  ret = InputsFit({idLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app).be16(container).be32(alg);
  Counted(&field, id, idLen);
  ret = FieldFits(field);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_UKeyEx reply;
  ret = run(dev, ctx, skf::kGenerateAgreementData, 0, 0, &field, &reply);
  if (ret != VESK_RET_OK) return ret;
  const SKFReplyReader received = SKF_ReplyData(reply);
  SKFAgreementReply got;
  ret = SKF_ReadAgreement(received.view(received.remaining()), received.remaining(), &got);
  if (ret != VESK_RET_OK) return ret;
  *bitsOut = got.bits;
  *agreement = got.handleField;
  return CopyOut({got.point}, out, outLen);
}

VeskRet SKFAPI_Common::generateAgreementDataAndKeyWithECC(Dev dev, Ctx ctx, u16 app, u16 container, u32 alg,
                                                          u32 pubBits, cbytes pub, size_t pubLen, u32 tmpBits,
                                                          cbytes tmp, size_t tmpLen, cbytes ownId, size_t ownIdLen,
                                                          cbytes sponsorId, size_t sponsorIdLen, u32* bitsOut,
                                                          u8* out, size_t* outLen, u16* handle) {
  VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  if (outLen == nullptr || handle == nullptr || bitsOut == nullptr || ownId == nullptr || sponsorId == nullptr ||
      pub == nullptr || tmp == nullptr) {
    return VESK_RET_ARGUMENTBAD;
  }
  ret = InputsFit({pubLen, tmpLen, ownIdLen, sponsorIdLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app).be16(container).be32(alg);
  EccKeyField(&field, pubBits, pub, pubLen);
  EccKeyField(&field, tmpBits, tmp, tmpLen);
  Counted(&field, ownId, ownIdLen);
  Counted(&field, sponsorId, sponsorIdLen);
  ret = FieldFits(field);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_UKeyEx reply;
  ret = run(dev, ctx, skf::kGenerateAgreementDataAndKey, 0, 0, &field, &reply);
  if (ret != VESK_RET_OK) return ret;
  const SKFReplyReader received = SKF_ReplyData(reply);
  SKFAgreementReply got;
  ret = SKF_ReadAgreement(received.view(received.remaining()), received.remaining(), &got);
  if (ret != VESK_RET_OK) return ret;
  *bitsOut = got.bits;
  *handle = static_cast<uint16_t>(got.handleField);
  return CopyOut({got.point}, out, outLen);
}

VeskRet SKFAPI_Common::generateKeyWithECC(Dev dev, Ctx ctx, u16 app, u16 container, u32 agreement, u32 pubBits,
                                          cbytes pub, size_t pubLen, u32 tmpBits, cbytes tmp, size_t tmpLen,
                                          cbytes id, size_t idLen, u16* handle) {
  VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  if (handle == nullptr || id == nullptr || pub == nullptr || tmp == nullptr) return VESK_RET_ARGUMENTBAD;
  ret = InputsFit({pubLen, tmpLen, idLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app).be16(container).be32(agreement);
  EccKeyField(&field, pubBits, pub, pubLen);
  EccKeyField(&field, tmpBits, tmp, tmpLen);
  Counted(&field, id, idLen);
  ret = FieldFits(field);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_UKeyEx reply;
  ret = run(dev, ctx, skf::kGenerateKey, 0, 0, &field, &reply);
  if (ret != VESK_RET_OK) return ret;
  uint32_t value = 0;
  if (!SKF_ReplyData(reply).be32(&value)) return VESK_RET_RECEIVE_DATA_INVALID;
  *handle = static_cast<uint16_t>(value);
  return VESK_RET_OK;
}

// ---- RSA keys -----------------------------------------------------------------

VeskRet SKFAPI_Common::genExtRSAKey(Dev dev, Ctx ctx, u16 bits, _COSAPI_SKF_RSAPRIVATEKEYBLOB* blob) {
  VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  // The blob holds keys of at most 2048 bits.
  if (bits == 0 || bits > SKF_RSA_MAX_BITS || blob == nullptr) return VESK_RET_ARGUMENTBAD;
  SKFField field;
  field.be16(bits);
  SecretReply reply;
  ret = run(dev, ctx, skf::kGenExtRSAKey, 0, 0, &field, &reply, 9 * uint64_t{bits / 8u} + 4);
  if (ret != VESK_RET_OK) return ret;
  const SKFReplyReader received = SKF_ReplyData(reply);
  return SKF_ReadRSAKeyPair(received.view(received.remaining()), received.remaining(), bits, blob);
}

VeskRet SKFAPI_Common::genRSAKeyPair(Dev dev, Ctx ctx, u16 app, u16 container, u16 bits, u8* out, size_t* outLen) {
  VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  if (outLen == nullptr || bits == 0) return VESK_RET_ARGUMENTBAD;
  SKFField field;
  field.be16(app).be16(container).be16(bits);
  CmdSet_UKeyEx reply;
  ret = run(dev, ctx, skf::kGenRSAKeyPair, 0, 0, &field, &reply);
  if (ret != VESK_RET_OK) return ret;
  return CopyReply(reply, out, outLen);
}

VeskRet SKFAPI_Common::importRSAKeyPair(Dev dev, Ctx ctx, u16 app, u16 container, u32 alg, cbytes wrapped,
                                        u32 wrappedLen, u32 param, cbytes pair, u32 pairLen) {
  VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  if (pairLen == 0 || param == 0 || wrappedLen == 0) return VESK_RET_ARGUMENTBAD;
  if (!Given(wrapped, wrappedLen) || !Given(pair, pairLen)) return VESK_RET_ARGUMENTBAD;
  ret = InputsFit({wrappedLen, pairLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app).be16(container).be32(alg).be32(wrappedLen).bytes(wrapped, wrappedLen);
  field.be32(param).be32(pairLen).bytes(pair, pairLen);
  ret = FieldFits(field);
  if (ret != VESK_RET_OK) return ret;
  return run(dev, ctx, skf::kImportRSAKeyPair, 0, 0, &field, nullptr);
}

VeskRet SKFAPI_Common::RSASignData(Dev dev, Ctx ctx, u16 app, u16 container, u8 flag, u32 hash, cbytes data,
                                   size_t dataLen, u8* sig, size_t* sigLen) {
  VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  uint8_t hashCode = 0;
  if (data == nullptr || sigLen == nullptr || !RsaHashCode(hash, &hashCode)) return VESK_RET_ARGUMENTBAD;
  ret = InputsFit({dataLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app).be16(container).bytes(data, dataLen);
  ret = FieldFits(field);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_UKeyEx reply;
  ret = run(dev, ctx, skf::kRSASignData, RsaFlagCode(flag), hashCode, &field, &reply);
  if (ret != VESK_RET_OK) return ret;
  return CopyReply(reply, sig, sigLen);
}

VeskRet SKFAPI_Common::RSAVerify(Dev dev, Ctx ctx, u8 flag, u32 hash, u32 bits, cbytes pub, size_t pubLen,
                                 cbytes data, size_t dataLen, cbytes sig, size_t sigLen) {
  VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  uint8_t hashCode = 0;
  if (data == nullptr || sig == nullptr || pub == nullptr) return VESK_RET_ARGUMENTBAD;
  if (sigLen != bits / 8 || !RsaHashCode(hash, &hashCode)) return VESK_RET_ARGUMENTBAD;
  // The signature's length travels in two bytes.
  ret = InputsFit({pubLen, dataLen, sigLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be32(bits).bytes(pub, pubLen).be32(static_cast<uint32_t>(dataLen)).bytes(data, dataLen);
  field.be16(static_cast<uint16_t>(sigLen)).bytes(sig, sigLen);
  ret = FieldFits(field);
  if (ret != VESK_RET_OK) return ret;
  return run(dev, ctx, skf::kRSAVerify, RsaFlagCode(flag), hashCode, &field, nullptr);
}

VeskRet SKFAPI_Common::RSAExportSessionKey(Dev dev, Ctx ctx, u16 app, u16 container, u32 alg, u32 bits, cbytes pub,
                                           size_t pubLen, u8* out, size_t* outLen, u16* handle) {
  VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  if (outLen == nullptr || handle == nullptr || pub == nullptr) return VESK_RET_ARGUMENTBAD;
  ret = InputsFit({pubLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app).be16(container).be32(alg).be32(bits).bytes(pub, pubLen);
  ret = FieldFits(field);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_UKeyEx reply;
  ret = run(dev, ctx, skf::kRSAExportSessionKey, 0, 0, &field, &reply);
  if (ret != VESK_RET_OK) return ret;
  const SKFReplyReader received = SKF_ReplyData(reply);
  SKFSpan key;
  ret = SKF_ReadRSAExport(received.view(received.remaining()), received.remaining(), handle, &key);
  if (ret != VESK_RET_OK) return ret;
  return CopyOut({key}, out, outLen);
}

VeskRet SKFAPI_Common::RSAExportSessionKeyEx(Dev dev, Ctx ctx, u16 app, u16 container, u16 key, u32 bits,
                                             cbytes pub, size_t pubLen, u8* out, size_t* outLen) {
  VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  if (outLen == nullptr || pub == nullptr) return VESK_RET_ARGUMENTBAD;
  // The expected length goes out as Le, in two bytes.
  if (bits / 8 > kMaxField) return VESK_RET_DATA_LEN_ERROR;
  ret = InputsFit({pubLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app).be16(container).be16(key).be32(bits).bytes(pub, pubLen);
  ret = FieldFits(field);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_UKeyEx reply;
  ret = run(dev, ctx, skf::kRSAExportSessionKeyEx, 0, 0, &field, &reply, bits / 8);
  if (ret != VESK_RET_OK) return ret;
  return CopyReply(reply, out, outLen);
}

VeskRet SKFAPI_Common::extRSAPubKeyOperation(Dev dev, Ctx ctx, u32 bits, cbytes pub, size_t pubLen, cbytes in,
                                             size_t inLen, u8* out, size_t* outLen) {
  VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  if (outLen == nullptr || in == nullptr || pub == nullptr) return VESK_RET_ARGUMENTBAD;
  ret = InputsFit({pubLen, inLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be32(bits).bytes(pub, pubLen).be32(static_cast<uint32_t>(inLen)).bytes(in, inLen);
  ret = FieldFits(field);
  if (ret != VESK_RET_OK) return ret;
  SecretReply reply;
  ret = run(dev, ctx, skf::kExtRSAPubKeyOperation, 0, 0, &field, &reply);
  if (ret != VESK_RET_OK) return ret;
  return CopyReply(reply, out, outLen);
}

VeskRet SKFAPI_Common::extRSAPriKeyOperation(Dev dev, Ctx ctx, _COSAPI_SKF_RSAPRIVATEKEYBLOB* blob, cbytes in,
                                             size_t inLen, u8* out, size_t* outLen) {
  VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  if (outLen == nullptr || in == nullptr || blob == nullptr) return VESK_RET_ARGUMENTBAD;
  // Past 2048 bits the components would be read beyond their fields.
  if (blob->BitLen > SKF_RSA_MAX_BITS) return VESK_RET_ARGUMENTBAD;
  ret = InputsFit({inLen});
  if (ret != VESK_RET_OK) return ret;
  const uint64_t e = blob->BitLen / 8, h = blob->BitLen / 16;
  SKFField field;
  field.be32(blob->BitLen).bytes(blob->Modulus, e).bytes(blob->PublicExponent, sizeof blob->PublicExponent);
  field.bytes(blob->PrivateExponent, e);
  for (const uint8_t* part : {blob->Prime1, blob->Prime2, blob->Prime1Exponent, blob->Prime2Exponent,
                              blob->Coefficient}) {
    field.bytes(part, h);
  }
  field.be32(static_cast<uint32_t>(inLen)).bytes(in, inLen);
  ret = FieldFits(field);
  if (ret != VESK_RET_OK) return ret;
  SecretReply reply;
  ret = run(dev, ctx, skf::kExtRSAPriKeyOperation, 0, 0, &field, &reply);
  if (ret != VESK_RET_OK) return ret;
  return CopyReply(reply, out, outLen);
}
