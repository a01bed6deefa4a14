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
#include <initializer_list>

#include "COSAPI/key/SKFAPI_SKFKey.h"
#include "COSAPI/key/SKFAsymReplies.h"
#include "COSAPI/key/SKFSymmReply.h"

namespace {

constexpr uint64_t kMaxField = 0xFFFF;

// A pointer with a length must point somewhere.
bool Given(const uint8_t* p, uint64_t n) { return p != nullptr || n == 0; }

// Inputs that cannot fit one data field together, whatever else goes in.
VeskRet InputsFit(std::initializer_list<uint64_t> lengths) {
  // Each length is bounded before it is added, so a huge size_t cannot wrap the sum back into
  // range. {0xFFFF, 1} passes both single checks and fails on the total of 0x10000. Fixed words
  // and counts are not included here; runFitting measures the finished field.
  uint64_t sum = 0;
  for (uint64_t n : lengths) {
    if (n > kMaxField) return VESK_RET_DATA_LEN_ERROR;
    sum += n;
  }
  return sum <= kMaxField ? VESK_RET_OK : VESK_RET_DATA_LEN_ERROR;
}

// Unlike Counted, this writes no length of its own: the bits word is the only size that goes ahead
// of the key bytes.
void EccKeyField(SKFField* f, uint32_t bits, const uint8_t* key, uint64_t len) { f->be32(bits).bytes(key, len); }

// The cast loses nothing because callers have passed n through InputsFit, which caps it at 0xFFFF.
void Counted(SKFField* f, const uint8_t* p, uint64_t n) { f->be32(static_cast<uint32_t>(n)).bytes(p, n); }

// A caller's ECC cipher as a data field, the count inserted after the point
// and the hash. A cipher shorter than those two is refused.
VeskRet EccCipherField(SKFField* f, uint32_t bits, const uint8_t* cipher, uint64_t len) {
  // With 256 bits the point takes 64 bytes and the hash 32, so head is 96. A 112-byte cipher then
  // goes out as 96 bytes, the count 00 00 00 10 and the last 16 bytes, 116 in all.
  const uint64_t head = SKF_EccPointLen(bits) + SKF_ECC_HASH_LEN;
  // Without this test len - head would wrap to a huge unsigned count. A cipher of exactly head
  // bytes passes and gets a count of 0.
  if (len < head) return VESK_RET_ARGUMENTBAD;
  f->bytes(cipher, head).be32(static_cast<uint32_t>(len - head)).bytes(cipher + head, len - head);
  return VESK_RET_OK;
}

// The output rule: a null buffer asks for the size, a short one is refused
// with the caller's length kept; otherwise the parts are copied in order.
VeskRet CopyOut(std::initializer_list<SKFSpan> parts, uint8_t* out, size_t* outLen) {
  // The spans own nothing and point into a reply held by the caller, so that reply must stay alive
  // until this returns.
  uint64_t total = 0;
  for (const SKFSpan& s : parts) total += s.size;
  bool proceed = false;
  // The flag, not ret, decides whether to copy: a size query succeeds too, yet leaves no buffer to
  // write into.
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

// A reader of (data, length, ...) over the reply's data.
template <typename Read, typename... Args>
VeskRet ReadReply(const CmdSet& reply, Read read, Args... args) {
  // The reader is const, so view() takes nothing off it and both arguments describe the whole
  // reply in whichever order they are evaluated. What the read function hands back as spans lies
  // inside the reply.
  const SKFReplyReader data = SKF_ReplyData(reply);
  return read(data.view(data.remaining()), data.remaining(), args...);
}

// The P2 an RSA signature command carries for a hash identifier.
bool RsaHashCode(uint32_t alg, uint8_t* code) {
  // An unlisted hash leaves *code alone and returns false. Callers put the result into the
  // condition given to ready(), so it comes back as an argument error and their initial code of 0
  // is not sent.
  switch (alg) {
    case SKF_ALG_SM3: *code = 1; return true;
    case SKF_ALG_SHA1: *code = 2; return true;
    case SKF_ALG_SHA256: *code = 3; return true;
    default: return false;
  }
}

// Folds any nonzero flag to 2 and zero to 1, so P1 carries one of just these two values.
uint8_t RsaFlagCode(uint8_t flag) { return flag != 0 ? 2 : 1; }

// The three replies that carry an ECC cipher: bits out, then the cipher
// (point, hash, body) by the output rule.
VeskRet HandOutCipher(const SKFEccCipherReply& got, uint32_t* bits, uint8_t* out, size_t* outLen) {
  *bits = got.bits;
  // The bit length is already stored by now, so a size query or a short buffer still delivers it.
  return CopyOut({got.point, got.hash, got.body}, out, outLen);
}

}  // namespace

// ---- ECC keys and signatures ------------------------------------------------

VeskRet SKFAPI_Common::genECCKeyPair(Dev dev, Ctx ctx, u16 app, u16 container, u32 bits, u8* out, size_t* outLen) {
  // Only outLen is required; a null out is the size query. The command runs before the output is
  // looked at, so a size query generates a key pair as well.
  VeskRet ret = ready(outLen != nullptr);
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app).be16(container).be32(bits);
  CmdSet_UKeyEx reply;
  ret = run(dev, ctx, skf::kGenECCKeyPair, 0, 0, &field, &reply);
  if (ret != VESK_RET_OK) return ret;
  const SKFReplyReader data = SKF_ReplyData(reply);
  // The reply must be exactly one point: 64 bytes for 256 bits, with 63 or 65 refused. The test
  // precedes the copy, so a wrong reply leaves the caller's buffer untouched.
  if (data.remaining() != SKF_EccPointLen(bits)) return VESK_RET_RECEIVE_DATA_INVALID;
  return SKF_CopyResult(reply, out, outLen);
}

VeskRet SKFAPI_Common::importECCKeyPair(Dev dev, Ctx ctx, u16 app, u16 container, u32 word1, u32 word2, u32 bits,
                                        cbytes cipher, size_t cipherLen, u32 pubBits, cbytes pub, size_t pubLen,
                                        cbytes priv, size_t privLen) {
  // The cipher is given without its count, so its shortest legal form is point plus hash. All
  // three pointers must be non-null, even for a zero length.
  VeskRet ret = ready(cipher != nullptr && pub != nullptr && priv != nullptr &&
                      cipherLen >= SKF_EccPointLen(bits) + SKF_ECC_HASH_LEN);
  // Runs only when the arguments passed, so a bad argument is reported ahead of an excess length.
  if (ret == VESK_RET_OK) ret = InputsFit({cipherLen, pubLen, privLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  // bits describes the wrapped cipher that follows; the public key after it brings its own
  // pubBits, and the two are not compared. The private part comes last with a count.
  field.be16(app).be16(container).be32(word1).be32(word2).be32(bits);
  ret = EccCipherField(&field, bits, cipher, cipherLen);
  if (ret != VESK_RET_OK) return ret;
  EccKeyField(&field, pubBits, pub, pubLen);
  Counted(&field, priv, privLen);
  return runFitting(dev, ctx, skf::kImportECCKeyPair, 0, 0, field, nullptr);
}

VeskRet SKFAPI_Common::eccSignData(Dev dev, Ctx ctx, u16 app, u16 container, u8 type, cbytes id, size_t idLen,
                                   cbytes data, size_t dataLen, u32* bits, u8* sig, size_t* sigLen) {
  // Type 1 puts the signer's id ahead of the data. With type 2 the id and its length are ignored,
  // so they may be null or anything else.
  const bool withId = type == 1;
  VeskRet ret = ready(bits != nullptr && sigLen != nullptr && data != nullptr);
  if (ret == VESK_RET_OK) ret = checkSignType(type);
  if (ret != VESK_RET_OK) return ret;
  // With type 1 a null id is refused even when idLen is 0; an empty id needs a non-null pointer.
  if (withId && id == nullptr) return VESK_RET_ARGUMENTBAD;
  // An id that will not be sent counts as 0, so a stray idLen cannot cause a length error.
  ret = InputsFit({withId ? idLen : 0, dataLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app).be16(container);
  if (withId) Counted(&field, id, idLen);
  // The data has no count and runs to the end of the field, so nothing may be appended after it.
  field.bytes(data, dataLen);
  CmdSet_UKeyEx reply;
  // The type is sent as P1, which tells the key whether a counted id precedes the data.
  ret = runFitting(dev, ctx, skf::kECCSignData, type, 0, field, &reply);
  if (ret != VESK_RET_OK) return ret;
  SKFEccSignatureReply got;
  ret = ReadReply(reply, SKF_ReadEccSignature, &got);
  // Stored ahead of the error test: when the reader got as far as the bit length, the caller
  // receives it even if the rest of the reply was refused.
  if (got.hasBits) *bits = got.bits;
  if (ret != VESK_RET_OK) return ret;
  return CopyOut({got.signature}, sig, sigLen);
}

VeskRet SKFAPI_Common::eccVerify(Dev dev, Ctx ctx, u32 bits, cbytes pub, size_t pubLen, cbytes data, size_t dataLen,
                                 cbytes sig, size_t sigLen) {
  // All three pointers are required; a zero length does not excuse a null one.
  VeskRet ret = ready(sig != nullptr && data != nullptr && pub != nullptr);
  if (ret == VESK_RET_OK) ret = InputsFit({pubLen, dataLen, sigLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  EccKeyField(&field, bits, pub, pubLen);
  Counted(&field, data, dataLen);
  // The signature has no count and takes whatever is left of the field, so it has to stay last.
  // The data before it needs its count for the same reason.
  field.bytes(sig, sigLen);
  // The verdict arrives as the status word, so there is no reply data to read and the return value
  // is the whole result.
  return runFitting(dev, ctx, skf::kECCVerify, 0, 0, field, nullptr);
}

VeskRet SKFAPI_Common::extECCSign(Dev dev, Ctx ctx, u32 bits, cbytes priv, size_t privLen, cbytes data,
                                  size_t dataLen, u8* sig, size_t* sigLen) {
  VeskRet ret = ready(sigLen != nullptr && data != nullptr && priv != nullptr);
  // Covers the private key and the data together; the bit length and the count are added later and
  // caught by runFitting.
  if (ret == VESK_RET_OK) ret = InputsFit({privLen, dataLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  EccKeyField(&field, bits, priv, privLen);
  Counted(&field, data, dataLen);
  CmdSet_UKeyEx reply;
  ret = runFitting(dev, ctx, skf::kExtECCSign, 0, 0, field, &reply);
  if (ret != VESK_RET_OK) return ret;
  // The signature is the first bits/4 bytes; anything after it is dropped.
  const SKFReplyReader received = SKF_ReplyData(reply);
  // For 256 bits this is 64 bytes, so a 70-byte reply yields its first 64.
  const uint64_t n = SKF_EccPointLen(bits);
  const uint8_t* signature = received.view(n);
  // view() gives null when the reply holds fewer than n bytes; only a shorter reply is refused,
  // not a longer one.
  if (signature == nullptr) return VESK_RET_RECEIVE_DATA_INVALID;
  // The span points into reply, which is still in scope here.
  return CopyOut({SKFSpan{signature, n}}, sig, sigLen);
}

VeskRet SKFAPI_Common::exportPublicKey(Dev dev, Ctx ctx, u16 app, u16 container, u8 selector, u8* flag, u32* bits,
                                       u8* out, size_t* outLen) {
  VeskRet ret = ready(bits != nullptr && outLen != nullptr && flag != nullptr);
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app).be16(container);
  CmdSet_UKeyEx reply;
  // The selector goes out unchanged as P1, and the host does not check its range.
  ret = run(dev, ctx, skf::kExportPublicKey, selector, 0, &field, &reply);
  if (ret != VESK_RET_OK) return ret;
  SKFPublicKeyReply got;
  ret = ReadReply(reply, SKF_ReadPublicKey, &got);
  // As in eccSignData, the bit length survives a reply that fails further on. The flag does not:
  // it is written only once the whole reply has been read.
  if (got.hasBits) *bits = got.bits;
  if (ret != VESK_RET_OK) return ret;
  *flag = got.flag;
  // Both flag and bits are set by now, so a size query returns them together with the length.
  return CopyOut({got.key}, out, outLen);
}

// ---- ECC encryption, session-key export and agreement -------------------------

VeskRet SKFAPI_Common::eccExportSessionKey(Dev dev, Ctx ctx, u16 app, u16 container, u32 bits, cbytes pub,
                                           size_t pubLen, u32 alg, u32* bitsOut, u8* out, size_t* outLen,
                                           u16* handle) {
  // Handle, length and bit length are all outputs and all required; only the cipher buffer may be
  // null.
  VeskRet ret = ready(handle != nullptr && outLen != nullptr && bitsOut != nullptr && pub != nullptr);
  if (ret == VESK_RET_OK) ret = InputsFit({pubLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app).be16(container);
  // The algorithm follows the key bytes directly, with only the bits word ahead of them to tell
  // where the key ends.
  EccKeyField(&field, bits, pub, pubLen);
  field.be32(alg);
  CmdSet_UKeyEx reply;
  ret = runFitting(dev, ctx, skf::kECCExportSessionKey, 0, 0, field, &reply);
  if (ret != VESK_RET_OK) return ret;
  SKFEccCipherReply got;
  // The true says that this reply carries a key handle besides the cipher; the other callers of
  // SKF_ReadEccCipher pass false and leave got.handle unused.
  ret = ReadReply(reply, SKF_ReadEccCipher, true, &got);
  if (ret != VESK_RET_OK) return ret;
  *handle = got.handle;
  // The handle is handed out before the buffer is checked, so the caller holds it even when the
  // cipher did not fit.
  return HandOutCipher(got, bitsOut, out, outLen);
}

VeskRet SKFAPI_Common::eccExportSessionKeyEx(Dev dev, Ctx ctx, u16 app, u16 container, u16 key, u32 bits,
                                             cbytes pub, size_t pubLen, u32* bitsOut, u8* out, size_t* outLen) {
  VeskRet ret = ready(outLen != nullptr && bitsOut != nullptr && pub != nullptr);
  if (ret == VESK_RET_OK) ret = InputsFit({pubLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  // Here a 16-bit key value takes the place of the algorithm in eccExportSessionKey, so no handle
  // comes back.
  field.be16(app).be16(container).be16(key);
  EccKeyField(&field, bits, pub, pubLen);
  CmdSet_UKeyEx reply;
  ret = runFitting(dev, ctx, skf::kECCExportSessionKeyEx, 0, 0, field, &reply);
  if (ret != VESK_RET_OK) return ret;
  SKFEccCipherReply got;
  ret = ReadReply(reply, SKF_ReadEccCipher, false, &got);
  if (ret != VESK_RET_OK) return ret;
  // Leaves the cipher as point, hash and body without a count, the caller's form.
  return HandOutCipher(got, bitsOut, out, outLen);
}

VeskRet SKFAPI_Common::extECCEncrypt(Dev dev, Ctx ctx, u32 bits, cbytes pub, size_t pubLen, cbytes plain,
                                     size_t plainLen, u32* bitsOut, u8* out, size_t* outLen) {
  VeskRet ret = ready(bitsOut != nullptr && outLen != nullptr && plain != nullptr && pub != nullptr);
  // Key and plain text share one command, so a longer key leaves less room for text; there is no
  // splitting over several commands.
  if (ret == VESK_RET_OK) ret = InputsFit({pubLen, plainLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  EccKeyField(&field, bits, pub, pubLen);
  Counted(&field, plain, plainLen);
  CmdSet_UKeyEx reply;
  ret = runFitting(dev, ctx, skf::kExtECCEncrypt, 0, 0, field, &reply);
  if (ret != VESK_RET_OK) return ret;
  SKFEccCipherReply got;
  ret = ReadReply(reply, SKF_ReadEccCipher, false, &got);
  if (ret != VESK_RET_OK) return ret;
  // The result has no count between hash and body, which is the layout extECCDecrypt takes, so the
  // output can be passed there as it is.
  return HandOutCipher(got, bitsOut, out, outLen);
}

VeskRet SKFAPI_Common::extECCDecrypt(Dev dev, Ctx ctx, u32 bits, cbytes priv, size_t privLen, cbytes cipher,
                                     size_t cipherLen, u8* out, size_t* outLen) {
  // The length test is done here, ahead of building the field, so a short cipher is refused before
  // the private key is copied into it.
  VeskRet ret = ready(outLen != nullptr && cipher != nullptr && priv != nullptr &&
                      cipherLen >= SKF_EccPointLen(bits) + SKF_ECC_HASH_LEN);
  if (ret == VESK_RET_OK) ret = InputsFit({privLen, cipherLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  EccKeyField(&field, bits, priv, privLen);
  // Puts back the count that the caller's form lacks; see EccCipherField for the sizes.
  ret = EccCipherField(&field, bits, cipher, cipherLen);
  if (ret != VESK_RET_OK) return ret;
  // Holds the decrypted text and wipes it on every way out of this method, including the error
  // returns.
  SKFSecretReply reply;
  ret = runFitting(dev, ctx, skf::kExtECCDecrypt, 0, 0, field, &reply);
  if (ret != VESK_RET_OK) return ret;
  SKFSpan plain;
  ret = ReadReply(reply, SKF_ReadCounted, &plain);
  if (ret != VESK_RET_OK) return ret;
  // plain is a view into reply, so the copy has to happen before reply goes out of scope.
  return CopyOut({plain}, out, outLen);
}

VeskRet SKFAPI_Common::generateAgreementDataWithECC(Dev dev, Ctx ctx, u16 app, u16 container, u32 alg, cbytes id,
                                                    size_t idLen, u32* bitsOut, u8* out, size_t* outLen,
                                                    u32* agreement) {
  // A non-null id is required even for idLen 0, where the field then carries a count of 0 and no
  // bytes.
  VeskRet ret = ready(agreement != nullptr && outLen != nullptr && bitsOut != nullptr && id != nullptr);
  if (ret == VESK_RET_OK) ret = InputsFit({idLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app).be16(container).be32(alg);
  Counted(&field, id, idLen);
  CmdSet_UKeyEx reply;
  ret = runFitting(dev, ctx, skf::kGenerateAgreementData, 0, 0, field, &reply);
  if (ret != VESK_RET_OK) return ret;
  SKFAgreementReply got;
  ret = ReadReply(reply, SKF_ReadAgreement, &got);
  if (ret != VESK_RET_OK) return ret;
  *bitsOut = got.bits;
  *agreement = got.handleField;
  // All 32 bits of the handle field have gone to *agreement, since generateKeyWithECC sends that
  // value back as a 32-bit word. Both outputs are set even on a size query.
  return CopyOut({got.point}, out, outLen);
}

VeskRet SKFAPI_Common::generateAgreementDataAndKeyWithECC(Dev dev, Ctx ctx, u16 app, u16 container, u32 alg,
                                                          u32 pubBits, cbytes pub, size_t pubLen, u32 tmpBits,
                                                          cbytes tmp, size_t tmpLen, cbytes ownId, size_t ownIdLen,
                                                          cbytes sponsorId, size_t sponsorIdLen, u32* bitsOut,
                                                          u8* out, size_t* outLen, u16* handle) {
  VeskRet ret = ready(outLen != nullptr && handle != nullptr && bitsOut != nullptr && ownId != nullptr &&
                      sponsorId != nullptr && pub != nullptr && tmp != nullptr);
  // Four caller lengths share one field, so each may fit by itself and the sum still be refused.
  if (ret == VESK_RET_OK) ret = InputsFit({pubLen, tmpLen, ownIdLen, sponsorIdLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app).be16(container).be32(alg);
  // The fixed public key goes before the temporary one, and the own id before the sponsor's. Each
  // pair has the same layout, so nothing on the host would notice a swap.
  EccKeyField(&field, pubBits, pub, pubLen);
  EccKeyField(&field, tmpBits, tmp, tmpLen);
  Counted(&field, ownId, ownIdLen);
  Counted(&field, sponsorId, sponsorIdLen);
  CmdSet_UKeyEx reply;
  ret = runFitting(dev, ctx, skf::kGenerateAgreementDataAndKey, 0, 0, field, &reply);
  if (ret != VESK_RET_OK) return ret;
  SKFAgreementReply got;
  // The reply has the same form as for generateAgreementDataWithECC, but its 32-bit handle field
  // is cut to 16 bits here: 0x00000012 becomes 0x0012.
  ret = ReadReply(reply, SKF_ReadAgreement, &got);
  if (ret != VESK_RET_OK) return ret;
  *bitsOut = got.bits;
  *handle = static_cast<uint16_t>(got.handleField);
  return CopyOut({got.point}, out, outLen);
}

VeskRet SKFAPI_Common::generateKeyWithECC(Dev dev, Ctx ctx, u16 app, u16 container, u32 agreement, u32 pubBits,
                                          cbytes pub, size_t pubLen, u32 tmpBits, cbytes tmp, size_t tmpLen,
                                          cbytes id, size_t idLen, u16* handle) {
  VeskRet ret = ready(handle != nullptr && id != nullptr && pub != nullptr && tmp != nullptr);
  if (ret == VESK_RET_OK) ret = InputsFit({pubLen, tmpLen, idLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  // agreement is the value generateAgreementDataWithECC handed out, so that call has to come
  // first.
  field.be16(app).be16(container).be32(agreement);
  EccKeyField(&field, pubBits, pub, pubLen);
  EccKeyField(&field, tmpBits, tmp, tmpLen);
  Counted(&field, id, idLen);
  CmdSet_UKeyEx reply;
  ret = runFitting(dev, ctx, skf::kGenerateKey, 0, 0, field, &reply);
  if (ret != VESK_RET_OK) return ret;
  uint32_t value = 0;
  // be32 fails on a reply of fewer than four bytes, and *handle then keeps its old value.
  // Otherwise only the low 16 bits are kept, and any bytes after the word are ignored.
  if (!SKF_ReplyData(reply).be32(&value)) return VESK_RET_RECEIVE_DATA_INVALID;
  *handle = static_cast<uint16_t>(value);
  return VESK_RET_OK;
}

// ---- RSA keys -----------------------------------------------------------------

VeskRet SKFAPI_Common::genExtRSAKey(Dev dev, Ctx ctx, u16 bits, _COSAPI_SKF_RSAPRIVATEKEYBLOB* blob) {
  // The blob holds keys of at most 2048 bits.
  VeskRet ret = ready(bits != 0 && bits <= SKF_RSA_MAX_BITS && blob != nullptr);
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  // bits fits the two bytes sent, being a 16-bit argument.
  field.be16(bits);
  SKFSecretReply reply;
  ret = run(dev, ctx, skf::kGenExtRSAKey, 0, 0, &field, &reply, 9 * uint64_t{bits / 8u} + 4);
  if (ret != VESK_RET_OK) return ret;
  // The components are separated by sizes that follow from bits, so the reader needs the same
  // value that went out in the request. The blob is filled while the self-wiping reply is still
  // alive.
  return ReadReply(reply, SKF_ReadRSAKeyPair, bits, blob);
}

VeskRet SKFAPI_Common::genRSAKeyPair(Dev dev, Ctx ctx, u16 app, u16 container, u16 bits, u8* out, size_t* outLen) {
  // No upper limit on bits, unlike genExtRSAKey: the result goes to a buffer of the caller's size,
  // not into a fixed blob.
  VeskRet ret = ready(outLen != nullptr && bits != 0);
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app).be16(container).be16(bits);
  CmdSet_UKeyEx reply;
  ret = run(dev, ctx, skf::kGenRSAKeyPair, 0, 0, &field, &reply);
  if (ret != VESK_RET_OK) return ret;
  // The reply is passed on as it came, with no check of its length against bits.
  return SKF_CopyResult(reply, out, outLen);
}

VeskRet SKFAPI_Common::importRSAKeyPair(Dev dev, Ctx ctx, u16 app, u16 container, u32 alg, cbytes wrapped,
                                        u32 wrappedLen, u32 param, cbytes pair, u32 pairLen) {
  // Both lengths are nonzero by the time Given is asked, so a null pointer is refused in either
  // place.
  VeskRet ret =
      ready(pairLen != 0 && param != 0 && wrappedLen != 0 && Given(wrapped, wrappedLen) && Given(pair, pairLen));
  if (ret == VESK_RET_OK) ret = InputsFit({wrappedLen, pairLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  // Wrapped key first, then the key pair, each behind a 32-bit length that tells where it ends;
  // param sits between the two.
  field.be16(app).be16(container).be32(alg).be32(wrappedLen).bytes(wrapped, wrappedLen);
  field.be32(param).be32(pairLen).bytes(pair, pairLen);
  return runFitting(dev, ctx, skf::kImportRSAKeyPair, 0, 0, field, nullptr);
}

VeskRet SKFAPI_Common::RSASignData(Dev dev, Ctx ctx, u16 app, u16 container, u8 flag, u32 hash, cbytes data,
                                   size_t dataLen, u8* sig, size_t* sigLen) {
  uint8_t hashCode = 0;
  // RsaHashCode runs while the argument is evaluated, so hashCode is set by the time ready()
  // returns success.
  VeskRet ret = ready(data != nullptr && sigLen != nullptr && RsaHashCode(hash, &hashCode));
  if (ret == VESK_RET_OK) ret = InputsFit({dataLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  // The data has no count and fills the rest of the field, so it stays last.
  field.be16(app).be16(container).bytes(data, dataLen);
  CmdSet_UKeyEx reply;
  // P1 carries the flag as 1 or 2 and P2 the hash code from 1 to 3.
  ret = runFitting(dev, ctx, skf::kRSASignData, RsaFlagCode(flag), hashCode, field, &reply);
  if (ret != VESK_RET_OK) return ret;
  return SKF_CopyResult(reply, sig, sigLen);
}

VeskRet SKFAPI_Common::RSAVerify(Dev dev, Ctx ctx, u8 flag, u32 hash, u32 bits, cbytes pub, size_t pubLen,
                                 cbytes data, size_t dataLen, cbytes sig, size_t sigLen) {
  uint8_t hashCode = 0;
  // The signature must be as long as the modulus: 256 bytes for 2048 bits, with 255 refused before
  // anything is sent.
  VeskRet ret = ready(data != nullptr && sig != nullptr && pub != nullptr && sigLen == bits / 8 &&
                      RsaHashCode(hash, &hashCode));
  // The signature's length travels in two bytes.
  if (ret == VESK_RET_OK) ret = InputsFit({pubLen, dataLen, sigLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  // The public key goes without a length of its own behind bits, while the data gets a 32-bit
  // count.
  field.be32(bits).bytes(pub, pubLen).be32(static_cast<uint32_t>(dataLen)).bytes(data, dataLen);
  // The cast is exact because InputsFit has capped sigLen at 0xFFFF.
  field.be16(static_cast<uint16_t>(sigLen)).bytes(sig, sigLen);
  return runFitting(dev, ctx, skf::kRSAVerify, RsaFlagCode(flag), hashCode, field, nullptr);
}

VeskRet SKFAPI_Common::RSAExportSessionKey(Dev dev, Ctx ctx, u16 app, u16 container, u32 alg, u32 bits, cbytes pub,
                                           size_t pubLen, u8* out, size_t* outLen, u16* handle) {
  VeskRet ret = ready(outLen != nullptr && handle != nullptr && pub != nullptr);
  if (ret == VESK_RET_OK) ret = InputsFit({pubLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  // The algorithm precedes bits here, whereas eccExportSessionKey puts it after the key.
  field.be16(app).be16(container).be32(alg).be32(bits).bytes(pub, pubLen);
  CmdSet_UKeyEx reply;
  ret = runFitting(dev, ctx, skf::kRSAExportSessionKey, 0, 0, field, &reply);
  if (ret != VESK_RET_OK) return ret;
  SKFSpan key;
  // The reader writes straight through the caller's handle pointer and leaves the wrapped key as a
  // view into reply.
  ret = ReadReply(reply, SKF_ReadRSAExport, handle, &key);
  if (ret != VESK_RET_OK) return ret;
  return CopyOut({key}, out, outLen);
}

VeskRet SKFAPI_Common::RSAExportSessionKeyEx(Dev dev, Ctx ctx, u16 app, u16 container, u16 key, u32 bits,
                                             cbytes pub, size_t pubLen, u8* out, size_t* outLen) {
  VeskRet ret = ready(outLen != nullptr && pub != nullptr);
  if (ret != VESK_RET_OK) return ret;
  // The expected length goes out as Le, in two bytes.
  if (bits / 8 > kMaxField) return VESK_RET_DATA_LEN_ERROR;
  // Comes after the Le test, so an oversized bits is reported without looking at pubLen.
  ret = InputsFit({pubLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app).be16(container).be16(key).be32(bits).bytes(pub, pubLen);
  CmdSet_UKeyEx reply;
  // Asks for exactly one modulus length, for example 256 bytes when bits is 2048.
  ret = runFitting(dev, ctx, skf::kRSAExportSessionKeyEx, 0, 0, field, &reply, bits / 8);
  if (ret != VESK_RET_OK) return ret;
  return SKF_CopyResult(reply, out, outLen);
}

VeskRet SKFAPI_Common::extRSAPubKeyOperation(Dev dev, Ctx ctx, u32 bits, cbytes pub, size_t pubLen, cbytes in,
                                             size_t inLen, u8* out, size_t* outLen) {
  VeskRet ret = ready(outLen != nullptr && in != nullptr && pub != nullptr);
  if (ret == VESK_RET_OK) ret = InputsFit({pubLen, inLen});
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  // The public key is bounded only by what bits implies; the input after it has its own count.
  field.be32(bits).bytes(pub, pubLen).be32(static_cast<uint32_t>(inLen)).bytes(in, inLen);
  SKFSecretReply reply;
  ret = runFitting(dev, ctx, skf::kExtRSAPubKeyOperation, 0, 0, field, &reply);
  if (ret != VESK_RET_OK) return ret;
  return SKF_CopyResult(reply, out, outLen);
}

VeskRet SKFAPI_Common::extRSAPriKeyOperation(Dev dev, Ctx ctx, _COSAPI_SKF_RSAPRIVATEKEYBLOB* blob, cbytes in,
                                             size_t inLen, u8* out, size_t* outLen) {
  // Past 2048 bits the components would be read beyond their fields.
  VeskRet ret = ready(outLen != nullptr && in != nullptr && blob != nullptr && blob->BitLen <= SKF_RSA_MAX_BITS);
  // Only inLen is under the caller's control here. The key components are added below, and
  // runFitting refuses the field if the two together are too long.
  if (ret == VESK_RET_OK) ret = InputsFit({inLen});
  if (ret != VESK_RET_OK) return ret;
  // Modulus and private exponent take e bytes, the five prime-related parts h bytes each. For 2048
  // bits that is 256 and 128, so those seven parts come to 2 * 256 + 5 * 128 = 1152 bytes.
  const uint64_t e = blob->BitLen / 8, h = blob->BitLen / 16;
  SKFField field;
  // Components are taken from the start of their arrays for the length in use; the public exponent
  // is sent whole at every key size.
  field.be32(blob->BitLen).bytes(blob->Modulus, e).bytes(blob->PublicExponent, sizeof blob->PublicExponent);
  field.bytes(blob->PrivateExponent, e);
  // The parts go out back to back without lengths, so this order is part of the command format.
  for (const uint8_t* part : {blob->Prime1, blob->Prime2, blob->Prime1Exponent, blob->Prime2Exponent,
                              blob->Coefficient}) {
    field.bytes(part, h);
  }
  // Counted and last, after components whose sizes follow from BitLen.
  field.be32(static_cast<uint32_t>(inLen)).bytes(in, inLen);
  SKFSecretReply reply;
  ret = runFitting(dev, ctx, skf::kExtRSAPriKeyOperation, 0, 0, field, &reply);
  if (ret != VESK_RET_OK) return ret;
  return SKF_CopyResult(reply, out, outLen);
}
