// Session keys, symmetric ciphers, digests and MACs. The key holds the
// session keys and every cipher, digest and MAC context; each call here is
// one command, and the host keeps nothing between calls. Data fields that
// carry keys or plain text are wiped when they go (SKFField), and so are
// the replies that may carry plain text (SKFSecretReply).
#include "COSAPI/key/SKFAPI_SKFKey.h"
#include "COSAPI/key/SKFSymmReply.h"

namespace {

// One command's data field, length fields included.
constexpr uint64_t kMaxField = 0xFFFF;
// Handles and the two 4-byte words ahead of a key.
constexpr uint64_t kKeyHeader = 2 + 2 + 4 + 4;
// Three handles.
constexpr uint64_t kHandles = 2 + 2 + 2;
// The hash of an ECC cipher text.
constexpr uint64_t kEccHash = 32;
// The IV length travels as a two-byte word, so a longer one would be cut short by the cast in
// buildCipherParams.
constexpr uint16_t kMaxIvLen = 0xFFFF;

// A field of `fixed` bytes and `variable` more must fit one command.
VeskRet FitsField(uint64_t fixed, uint64_t variable) {
  // Subtracting from the limit keeps a huge `variable` from wrapping a sum. `fixed` must not
  // exceed 0xFFFF, or the difference itself wraps. With 12 fixed bytes, 65523 more pass and 65524
  // are refused.
  return variable <= kMaxField - fixed ? VESK_RET_OK : VESK_RET_DATA_LEN_ERROR;
}

// P2 of the digest opening, by hash algorithm.
uint8_t DigestP2(uint32_t hashAlg) {
  // The default also takes unknown identifiers, so digestInit runs checkHashAlg before it asks for
  // P2.
  switch (hashAlg) {
    case SKF_ALG_SHA1:
      return 0x02;
    case SKF_ALG_SHA256:
      return 0x03;
    default:
      return 0x01;  // SM3
  }
}

// A hash algorithm the key digests with, and one with a known length.
VeskRet CheckDigestAlg(SKFAPI_Common& api, uint32_t hashAlg) {
  // The block length itself is dropped; only the status of the lookup counts.
  VeskRet ret = api.checkHashAlg(hashAlg);
  size_t block = 0;
  if (ret == VESK_RET_OK) ret = api.getAlgBlockLen(hashAlg, &block);
  return ret;
}

}  // namespace

// ---- importing session keys -------------------------------------------------

VeskRet SKFAPI_Common::importSessionKey(Dev dev, Ctx ctx, u16 app, u16 container, u32 alg, u8 eccWrapped,
                                        u32 eccBits, cbytes wrapped, size_t wrappedLen, u16* handle) {
  // The handle pointer is checked before anything is sent, so no session key is made in the device
  // without a place for its handle.
  VeskRet ret = ready(handle != nullptr && wrapped != nullptr);
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app).be16(container).be32(alg);
  // The unwrapped layout is one length word and the bytes as given. The ECC layout splits the
  // cipher text and puts a length word in front of its last part.
  if (eccWrapped == 0) {
    ret = FitsField(kKeyHeader, wrappedLen);
    if (ret != VESK_RET_OK) return ret;
    field.be32(static_cast<uint32_t>(wrappedLen)).bytes(wrapped, wrappedLen);
  } else {
    // X and Y, the hash, then the cipher bytes; a cipher text shorter than
    // its fixed part would leave a negative cipher length.
    const uint64_t coordinates = eccBits / 4;
    // Two coordinates of eccBits / 8 bytes each make eccBits / 4: 256 bits give 64 bytes, so at
    // least 96 bytes must come in. Passing this test also keeps the reads below inside `wrapped`.
    if (wrappedLen < coordinates + kEccHash) return VESK_RET_ARGUMENTBAD;
    // The two further words are eccBits and the cipher length, which leaves 65515 bytes for the
    // cipher text.
    ret = FitsField(kKeyHeader + 4 + 4, wrappedLen);
    if (ret != VESK_RET_OK) return ret;
    const uint64_t cipherLen = wrappedLen - coordinates - kEccHash;
    // The outer length counts those two words as well. For 256 bits and 112 wrapped bytes it is
    // 120: 4 for eccBits, 96 for coordinates and hash, 4 for the cipher length and 16 cipher
    // bytes.
    field.be32(static_cast<uint32_t>(wrappedLen + 8))
        .be32(eccBits)
        .bytes(wrapped, coordinates + kEccHash)
        .be32(static_cast<uint32_t>(cipherLen))
        .bytes(wrapped + coordinates + kEccHash, cipherLen);
  }
  return runForHandle(dev, ctx, skf::kImportSessionKey, field, handle);
}

// Sends a key as given behind an explicit length word, then reads the new handle from the reply
// through runForHandle.
VeskRet SKFAPI_Common::importSymmKey(Dev dev, Ctx ctx, u16 app, u16 container, u32 alg, cbytes key, size_t keyLen,
                                     u16* handle) {
  VeskRet ret = ready(key != nullptr && handle != nullptr);
  // Checked before the field is built, so the 32-bit cast of keyLen below cannot lose bits.
  if (ret == VESK_RET_OK) ret = FitsField(kKeyHeader, keyLen);
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app).be16(container).be32(alg).be32(static_cast<uint32_t>(keyLen)).bytes(key, keyLen);
  return runForHandle(dev, ctx, skf::kImportSymmKey, field, handle);
}

// Differs from importSymmKey in the instruction and in having no length word: the key simply runs
// to the end of the data field.
VeskRet SKFAPI_Common::setSymmKey(Dev dev, Ctx ctx, u16 app, u16 container, u32 alg, cbytes key, size_t keyLen,
                                  u16* handle) {
  VeskRet ret = ready(key != nullptr && handle != nullptr);
  // Without the length word the header is 8 bytes, so up to 65527 key bytes fit.
  if (ret == VESK_RET_OK) ret = FitsField(kKeyHeader - 4, keyLen);
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app).be16(container).be32(alg).bytes(key, keyLen);
  return runForHandle(dev, ctx, skf::kSetSymmKey, field, handle);
}

// ---- cipher and MAC contexts ------------------------------------------------

VeskRet SKFAPI_Common::buildCipherParams(SKFField* field, uint16_t app, uint16_t container, uint16_t key,
                                         uint32_t alg, const uint8_t* iv, uint64_t ivLen, uint32_t padding,
                                         uint32_t feedBits) {
  // An IV length without an IV would have the key read an IV nobody sent.
  if (iv == nullptr && ivLen != 0) return VESK_RET_ARGUMENTBAD;
  if (ivLen > kMaxIvLen) return VESK_RET_DATA_LEN_ERROR;
  // The fixed part is 20 bytes, so this is the tighter limit: an IV of 65516 to 65535 bytes passes
  // the test above and is refused here.
  const VeskRet ret = FitsField(kHandles + 4 + 2 + 4 + 4, ivLen);
  if (ret != VESK_RET_OK) return ret;
  // The IV length is written even when it is 0, which keeps the later words in a findable place.
  field->be16(app).be16(container).be16(key).be32(alg).be16(static_cast<uint16_t>(ivLen));
  if (iv != nullptr) field->bytes(iv, ivLen);
  // Any nonzero padding value goes out as 1; feedBits goes out unchanged.
  field->be32(padding != 0 ? 1 : 0).be32(feedBits);
  return VESK_RET_OK;
}

// Shared by the three Init calls, whose rows return a status only, hence no reply object. Nothing
// is sent if the parameters are refused.
VeskRet SKFAPI_Common::runContextInit(Dev dev, Ctx ctx, const SKFCommand& row, uint16_t app, uint16_t container,
                                      uint16_t key, uint32_t alg, const uint8_t* iv, uint64_t ivLen,
                                      uint32_t padding, uint32_t feedBits) {
  VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  ret = buildCipherParams(&field, app, container, key, alg, iv, ivLen, padding, feedBits);
  if (ret != VESK_RET_OK) return ret;
  return run(dev, ctx, row, 0, 0, &field, nullptr);
}

// Does not call ready() itself, so each caller must do so first. The row decides whether a reply
// is read.
VeskRet SKFAPI_Common::runKeyData(Dev dev, Ctx ctx, const SKFCommand& row, uint16_t app, uint16_t container,
                                  uint16_t key, const uint8_t* data, uint64_t dataLen, uint8_t* out,
                                  size_t* outLen) {
  // Null data counts as no bytes whatever dataLen says; otherwise up to 65529 bytes fit after the
  // handles.
  VeskRet ret = FitsField(kHandles, data != nullptr ? dataLen : 0);
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app).be16(container).be16(key);
  if (data != nullptr) field.bytes(data, dataLen);
  // macUpdate and destroySessionKey pass null for both outputs, so their rows must leave here,
  // before the copy.
  if (row.reply == SKFReplyUse::StatusOnly) return run(dev, ctx, row, 0, 0, &field, nullptr);
  SKFSecretReply reply;
  ret = run(dev, ctx, row, 0, 0, &field, &reply);
  if (ret != VESK_RET_OK) return ret;
  // The key has already carried out the command by now, so an error from the copy does not undo
  // it.
  return SKF_CopyResult(reply, out, outLen);
}

// The host does not record that a context was opened; later data calls just send the same three
// handles, and the caller must keep the order Init, Update, Final.
VeskRet SKFAPI_Common::encryptInit(Dev dev, Ctx ctx, u16 app, u16 container, u16 key, u32 alg, cbytes iv,
                                   size_t ivLen, u32 padding, u32 feedBits) {
  return runContextInit(dev, ctx, skf::kEncryptInit, app, container, key, alg, iv, ivLen, padding, feedBits);
}

VeskRet SKFAPI_Common::decryptInit(Dev dev, Ctx ctx, u16 app, u16 container, u16 key, u32 alg, cbytes iv,
                                   size_t ivLen, u32 padding, u32 feedBits) {
  return runContextInit(dev, ctx, skf::kDecryptInit, app, container, key, alg, iv, ivLen, padding, feedBits);
}

VeskRet SKFAPI_Common::macInit(Dev dev, Ctx ctx, u16 app, u16 container, u16 key, u32 alg, cbytes iv, size_t ivLen,
                               u32 padding, u32 feedBits) {
  return runContextInit(dev, ctx, skf::kMacInit, app, container, key, alg, iv, ivLen, padding, feedBits);
}

// ---- cipher data --------------------------------------------------------------

// One-shot and Update calls need their data; Final calls may go without.
VeskRet SKFAPI_Common::runCipherData(Dev dev, Ctx ctx, const SKFCommand& row, bool dataRequired, u16 app,
                                     u16 container, u16 key, cbytes data, size_t dataLen, u8* out, size_t* outLen) {
  // `out` is not tested here but handed on to SKF_CopyResult; outLen is required even for a Final
  // call.
  const VeskRet ret = ready(outLen != nullptr && (!dataRequired || data != nullptr));
  if (ret != VESK_RET_OK) return ret;
  // A zero length turns into null data, so the field is then the six handle bytes alone.
  return runKeyData(dev, ctx, row, app, container, key, dataLen != 0 ? data : nullptr, dataLen, out, outLen);
}

VeskRet SKFAPI_Common::encrypt(Dev dev, Ctx ctx, u16 app, u16 container, u16 key, cbytes data, size_t dataLen,
                               u8* out, size_t* outLen) {
  return runCipherData(dev, ctx, skf::kEncrypt, true, app, container, key, data, dataLen, out, outLen);
}

VeskRet SKFAPI_Common::encryptUpdate(Dev dev, Ctx ctx, u16 app, u16 container, u16 key, cbytes data, size_t dataLen,
                                     u8* out, size_t* outLen) {
  return runCipherData(dev, ctx, skf::kEncryptUpdate, true, app, container, key, data, dataLen, out, outLen);
}

VeskRet SKFAPI_Common::encryptFinal(Dev dev, Ctx ctx, u16 app, u16 container, u16 key, cbytes data, size_t dataLen,
                                    u8* out, size_t* outLen) {
  // Passing false lets the caller close the stream without a last piece of data.
  return runCipherData(dev, ctx, skf::kEncryptFinal, false, app, container, key, data, dataLen, out, outLen);
}

VeskRet SKFAPI_Common::decrypt(Dev dev, Ctx ctx, u16 app, u16 container, u16 key, cbytes data, size_t dataLen,
                               u8* out, size_t* outLen) {
  // This row sends no Le, unlike kEncrypt, yet its reply data is still read.
  return runCipherData(dev, ctx, skf::kDecrypt, true, app, container, key, data, dataLen, out, outLen);
}

VeskRet SKFAPI_Common::decryptUpdate(Dev dev, Ctx ctx, u16 app, u16 container, u16 key, cbytes data, size_t dataLen,
                                     u8* out, size_t* outLen) {
  return runCipherData(dev, ctx, skf::kDecryptUpdate, true, app, container, key, data, dataLen, out, outLen);
}

VeskRet SKFAPI_Common::decryptFinal(Dev dev, Ctx ctx, u16 app, u16 container, u16 key, cbytes data, size_t dataLen,
                                    u8* out, size_t* outLen) {
  return runCipherData(dev, ctx, skf::kDecryptFinal, false, app, container, key, data, dataLen, out, outLen);
}

// ---- MAC ----------------------------------------------------------------------

VeskRet SKFAPI_Common::mac(Dev dev, Ctx ctx, u16 app, u16 container, u16 key, cbytes data, size_t dataLen, u8* out,
                           size_t* outLen) {
  return runCipherData(dev, ctx, skf::kMac, true, app, container, key, data, dataLen, out, outLen);
}

// Goes to runKeyData directly because runCipherData would demand an outLen, which a status-only
// command does not have.
VeskRet SKFAPI_Common::macUpdate(Dev dev, Ctx ctx, u16 app, u16 container, u16 key, cbytes data, size_t dataLen) {
  const VeskRet ret = ready(data != nullptr);
  if (ret != VESK_RET_OK) return ret;
  return runKeyData(dev, ctx, skf::kMacUpdate, app, container, key, data, dataLen, nullptr, nullptr);
}

VeskRet SKFAPI_Common::macFinal(Dev dev, Ctx ctx, u16 app, u16 container, u16 key, cbytes data, size_t dataLen,
                                u8* out, size_t* outLen) {
  return runCipherData(dev, ctx, skf::kMacFinal, false, app, container, key, data, dataLen, out, outLen);
}

// Sends only the three handles. The row asks for an Le but is status-only, so no reply data is
// read.
VeskRet SKFAPI_Common::destroySessionKey(Dev dev, Ctx ctx, u16 app, u16 container, u16 key) {
  const VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  return runKeyData(dev, ctx, skf::kDestroySessionKey, app, container, key, nullptr, 0, nullptr, nullptr);
}

// ---- digests --------------------------------------------------------------------

VeskRet SKFAPI_Common::digestInit(Dev dev, Ctx ctx, u32 hashAlg, u32 pubKeyBits, cbytes pubKey, size_t pubKeyLen,
                                  cbytes userId, size_t userIdLen) {
  VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  ret = checkHashAlg(hashAlg);
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  // The signer's public key and ID go only as a pair.
  if (pubKey != nullptr && userId != nullptr) {
    // The first check keeps 8 + pubKeyLen within the limit, so the subtraction in the second
    // cannot wrap. A 64-byte public key leaves 65463 bytes for the ID.
    ret = FitsField(4 + 4, pubKeyLen);
    if (ret == VESK_RET_OK) ret = FitsField(4 + 4 + pubKeyLen, userIdLen);
    if (ret != VESK_RET_OK) return ret;
    field.be32(pubKeyBits).bytes(pubKey, pubKeyLen).be32(static_cast<uint32_t>(userIdLen)).bytes(userId, userIdLen);
  }
  // If either half of the pair is null, the field goes out empty and only P2 tells the key what to
  // do.
  return run(dev, ctx, skf::kDigestInit, 0, DigestP2(hashAlg), &field, nullptr);
}

VeskRet SKFAPI_Common::runDigestData(Dev dev, Ctx ctx, const SKFCommand& row, cbytes data, size_t dataLen, u8* out,
                                     size_t* outLen) {
  // Also bounds the zero fill below, which would otherwise allocate whatever dataLen asks for.
  VeskRet ret = FitsField(0, dataLen);
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  // Without data the field is dataLen zero bytes, as the key has always
  // been sent.
  if (data != nullptr) {
    field.bytes(data, dataLen);
  } else {
    // Only digestFinal gets here, since digest and digestUpdate refuse null data; with dataLen 0
    // the field stays empty.
    field.append(dataLen);
  }
  // digestUpdate leaves here, as it passes null for both outputs.
  if (row.reply == SKFReplyUse::StatusOnly) return run(dev, ctx, row, 0, 0, &field, nullptr);
  CmdSet_UKeyEx reply;
  ret = run(dev, ctx, row, 0, 0, &field, &reply);
  if (ret != VESK_RET_OK) return ret;
  return SKF_CopyResult(reply, out, outLen);
}

VeskRet SKFAPI_Common::digest(Dev dev, Ctx ctx, u32 hashAlg, cbytes data, size_t dataLen, u8* out, size_t* outLen) {
  VeskRet ret = ready(data != nullptr && outLen != nullptr);
  if (ret != VESK_RET_OK) return ret;
  // hashAlg only gates the call. runDigestData sends P1 and P2 as 0, so the algorithm is not part
  // of this command.
  ret = CheckDigestAlg(*this, hashAlg);
  if (ret != VESK_RET_OK) return ret;
  return runDigestData(dev, ctx, skf::kDigest, data, dataLen, out, outLen);
}

VeskRet SKFAPI_Common::digestUpdate(Dev dev, Ctx ctx, cbytes data, size_t dataLen) {
  const VeskRet ret = ready(data != nullptr);
  if (ret != VESK_RET_OK) return ret;
  return runDigestData(dev, ctx, skf::kDigestUpdate, data, dataLen, nullptr, nullptr);
}

// Data may be null here. As in digest, hashAlg is checked but not sent, so the host cannot notice
// one that differs from digestInit's.
VeskRet SKFAPI_Common::digestFinal(Dev dev, Ctx ctx, u32 hashAlg, cbytes data, size_t dataLen, u8* out,
                                   size_t* outLen) {
  VeskRet ret = ready(outLen != nullptr);
  if (ret != VESK_RET_OK) return ret;
  ret = CheckDigestAlg(*this, hashAlg);
  if (ret != VESK_RET_OK) return ret;
  return runDigestData(dev, ctx, skf::kDigestFinal, data, dataLen, out, outLen);
}
