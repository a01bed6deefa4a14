// Label, device information, device authentication, random bytes and PINs.
#include <openssl/crypto.h>

#include <cstring>

#include "COSAPI/key/SKFAPI_SKFKey.h"

namespace {

// A PIN key that is wiped when it goes.
struct PinKey {
  // OPENSSL_cleanse is used because a plain memset on an object about to die may be optimised
  // away. As a destructor it runs on each return path of the functions that hold a PinKey.
  ~PinKey() { OPENSSL_cleanse(bytes, sizeof bytes); }
  // The zero start matters to sendNewPin, which copies a shorter PIN over the front and relies on
  // the rest being zero.
  uint8_t bytes[SKF_SYMM_KEY_LEN] = {};
};

}  // namespace

VeskRet SKFAPI_Common::setLabel(Dev dev, Ctx ctx, cbytes label, size_t length) {
  VeskRet ret = ready(label != nullptr);
  if (ret != VESK_RET_OK) return ret;
  if (length > SKF_LABEL_MAX) return VESK_RET_DATA_LEN_ERROR;
  SKFField field;
  field.bytes(label, length);
  return run(dev, ctx, skf::kSetLabel, 0, 0, &field, nullptr);
}

VeskRet SKFAPI_Common::getDevInfo(Dev dev, Ctx ctx, _COSAPI_SKF_DevInfo* info) {
  VeskRet ret = ready(info != nullptr);
  if (ret != VESK_RET_OK) return ret;
  return runRecord(dev, ctx, skf::kGetDevInfo, 0, 0, nullptr, info,
                   [](SKFReplyReader& data, _COSAPI_SKF_DevInfo& record) {
                     // The reply is copied straight over the struct, so its size, padding and byte
                     // order must match what the device sends. Adding or reordering a member
                     // changes how the reply is read.
                     return data.bytes(reinterpret_cast<uint8_t*>(&record), sizeof record);
                   });
}

VeskRet SKFAPI_Common::devAuth(Dev dev, Ctx ctx, u32 alg, cbytes data, size_t length) {
  VeskRet ret = ready(data != nullptr);
  if (ret != VESK_RET_OK) return ret;
  uint8_t family = 0;
  // The algorithm identifier itself is not sent. It is mapped to a one-byte family code, which
  // goes out as the second command parameter; an identifier that cannot be mapped ends the call
  // before anything is sent.
  ret = algFamilyCode(alg, &family);
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.bytes(data, length);
  return run(dev, ctx, skf::kDevAuth, 0, family, &field, nullptr);
}

VeskRet SKFAPI_Common::changeDevAuthKey(Dev dev, Ctx ctx, u32 alg, cbytes currentKey, size_t currentLen,
                                        cbytes newKey, size_t newLen) {
  VeskRet ret = ready(newKey != nullptr && currentKey != nullptr && newLen != 0);
  if (ret != VESK_RET_OK) return ret;
  uint8_t family = 0;
  ret = algFamilyCode(alg, &family);
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  size_t encLen = newLen;
  // The new key is encrypted under the current one, straight into the space append() reserves in
  // the field, so its plain bytes never enter the command. encLen starts as newLen, the size of
  // that space.
  ret = encryptCmd(dev, ctx, alg, currentKey, currentLen, nullptr, 0, newKey, newLen, field.append(newLen), &encLen,
                   true);
  if (ret != VESK_RET_OK) return ret;
  // Exactly newLen bytes were reserved, so any other result length would leave the field not
  // matching the ciphertext.
  if (encLen != newLen) return VESK_RET_CRYPTO_FAIL;
  // The MAC is keyed with the current key too, over a field that already holds the encrypted new
  // key, so encryption has to come first.
  return runWithMac(dev, ctx, skf::kChangeDevAuthKey, 0, family, &field, alg, currentKey, currentLen, false);
}

// The key goes into the field as given, with neither encryptCmd nor runWithMac, which is why no
// current key or algorithm is asked for.
VeskRet SKFAPI_Common::changeDevAuthKey_Plain(Dev dev, Ctx ctx, cbytes key, size_t length) {
  VeskRet ret = ready(key != nullptr);
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.bytes(key, length);
  return run(dev, ctx, skf::kChangeDevAuthKeyPlain, 0, 0, &field, nullptr);
}

VeskRet SKFAPI_Common::genRandom(Dev dev, Ctx ctx, u8* out, size_t count) {
  VeskRet ret = ready(out != nullptr);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_UKeyEx reply;
  ret = run(dev, ctx, skf::kGenRandom, 0, 0, nullptr, &reply, count);
  if (ret != VESK_RET_OK) return ret;
  // A reply with fewer than count bytes is refused, so success means the whole buffer was filled.
  return SKF_ReplyData(reply).bytes(out, count) ? VESK_RET_OK : VESK_RET_RECEIVE_DATA_INVALID;
}

// Challenge and response: the PIN is turned into a key, the device supplies random bytes through
// genRandom, and those bytes encrypted under the key are sent back after the application handle.
// The PIN itself is not put into the command.
VeskRet SKFAPI_Common::verifyPin(Dev dev, Ctx ctx, u8 type, u16 app, cbytes pin, size_t pinLen) {
  VeskRet ret = ready(pin != nullptr);
  if (ret != VESK_RET_OK) return ret;
  ret = checkPinType(type);
  if (ret != VESK_RET_OK) return ret;
  PinKey key;
  ret = derivePinKey(pin, pinLen, key.bytes);
  if (ret != VESK_RET_OK) return ret;

  uint8_t challenge[SKF_CHALLENGE_LEN];
  ret = genRandom(dev, ctx, challenge, sizeof challenge);
  // From here on failures fall through instead of returning, so that the challenge is wiped on
  // each path.
  if (ret == VESK_RET_OK) {
    SKFField field;
    field.be16(app);
    size_t encLen = 0;
    // The first call has no output buffer and only yields the encrypted length. The second writes
    // into a field space of just that length.
    ret = encryptCmd(dev, ctx, SKF_ALG_SM4_ECB, key.bytes, sizeof key.bytes, nullptr, 0, challenge,
                     sizeof challenge, nullptr, &encLen, false);
    if (ret == VESK_RET_OK) {
      ret = encryptCmd(dev, ctx, SKF_ALG_SM4_ECB, key.bytes, sizeof key.bytes, nullptr, 0, challenge,
                       sizeof challenge, field.append(encLen), &encLen, false);
    }
    if (ret == VESK_RET_OK) ret = run(dev, ctx, skf::kVerifyPin, 0, type, &field, nullptr);
  }
  OPENSSL_cleanse(challenge, sizeof challenge);
  return ret;
}

// Common part of changePin and unlockPin. The key comes from the PIN that authorises the change:
// the old PIN for the one, the administrator's for the other. The new PIN is zero-filled,
// encrypted under that key, and the command then gets a MAC made with the same key.
VeskRet SKFAPI_Common::sendNewPin(Dev dev, Ctx ctx, const SKFCommand& row, uint8_t p2, uint16_t app,
                                  const uint8_t* keyPin, uint64_t keyPinLen, const uint8_t* newPin,
                                  uint64_t newPinLen) {
  // This bound protects the memcpy into block below, so SKF_PIN_MAX must not exceed the size of
  // PinKey::bytes.
  if (newPinLen > SKF_PIN_MAX) return VESK_RET_DATA_LEN_ERROR;
  PinKey key;
  VeskRet ret = derivePinKey(keyPin, keyPinLen, key.bytes);
  if (ret != VESK_RET_OK) return ret;
  PinKey block;  // the new PIN, zero-filled to its 16-byte field
  // A 6-byte PIN leaves 10 zero bytes behind it. An empty one skips the copy and leaves the block
  // all zero.
  if (newPinLen != 0) std::memcpy(block.bytes, newPin, newPinLen);

  SKFField field;
  field.be16(app);
  size_t encLen = 0;
  ret = encryptCmd(dev, ctx, SKF_ALG_SM4_ECB, key.bytes, sizeof key.bytes, nullptr, 0, block.bytes,
                   sizeof block.bytes, nullptr, &encLen, false);
  if (ret != VESK_RET_OK) return ret;
  ret = encryptCmd(dev, ctx, SKF_ALG_SM4_ECB, key.bytes, sizeof key.bytes, nullptr, 0, block.bytes,
                   sizeof block.bytes, field.append(encLen), &encLen, false);
  if (ret != VESK_RET_OK) return ret;
  // The block was encrypted with SM4 in ECB mode, while the MAC uses the CBC identifier.
  return runWithMac(dev, ctx, row, 0, p2, &field, SKF_ALG_SM4_CBC, key.bytes, sizeof key.bytes, true);
}

VeskRet SKFAPI_Common::changePin(Dev dev, Ctx ctx, u8 type, u16 app, cbytes oldPin, size_t oldLen, cbytes newPin,
                                 size_t newLen) {
  VeskRet ret = ready(oldPin != nullptr && newPin != nullptr);
  if (ret != VESK_RET_OK) return ret;
  ret = checkPinType(type);
  if (ret != VESK_RET_OK) return ret;
  return sendNewPin(dev, ctx, skf::kChangePin, type, app, oldPin, oldLen, newPin, newLen);
}

VeskRet SKFAPI_Common::unlockPin(Dev dev, Ctx ctx, u16 app, cbytes adminPin, size_t adminLen, cbytes newPin,
                                 size_t newLen) {
  VeskRet ret = ready(newPin != nullptr && adminPin != nullptr);
  if (ret != VESK_RET_OK) return ret;
  // No PIN type is taken here, so the second parameter is 0, where changePin sends the type.
  return sendNewPin(dev, ctx, skf::kUnlockPin, 0, app, adminPin, adminLen, newPin, newLen);
}

VeskRet SKFAPI_Common::getPinInfo(Dev dev, Ctx ctx, u8 type, u16 app, _COSAPI_SKF_PinInfo* info) {
  VeskRet ret = ready(info != nullptr);
  if (ret != VESK_RET_OK) return ret;
  ret = checkPinType(type);
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app);
  return runRecord(dev, ctx, skf::kGetPinInfo, 0, type, &field, info,
                   [](SKFReplyReader& data, _COSAPI_SKF_PinInfo& record) {
                     // Three single bytes in wire order. The && chain stops at the first missing
                     // one, so the order of the reads is part of the format.
                     return data.u8(&record.maxRetryCount) && data.u8(&record.remainRetryCount) &&
                            data.u8(&record.isDefaultPin);
                   });
}

VeskRet SKFAPI_Common::clearSecureState(Dev dev, Ctx ctx, u16 app) {
  const VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app);
  return run(dev, ctx, skf::kClearSecureState, 0, 0, &field, nullptr);
}
