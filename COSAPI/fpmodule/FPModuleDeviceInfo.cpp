/*
 * Encrypts a link key in two calls to the same SM2 routine: the first passes no output buffer and
 * only learns the ciphertext size, the second writes into a vector of that size.
 */
#include "COSAPI/fpmodule/FPModuleDeviceInfo.h"

#include <new>

#include "COSAPI/DeviceIo/CommUtility/CommUtilSM2.h"
#include "vesk_module_constants.h"

VeskRet FPModule_EncryptLinkKey(const uint8_t* key, size_t length, std::vector<uint8_t>* cipher) {
  const uint8_t* pub = vesk_module_constants::link_public_key;
  const uint64_t pubLen = sizeof vesk_module_constants::link_public_key;
  uint64_t cipherLen = 0;
  CommUtilRet cret = CommUtil_sm2_encrypt(pub, pubLen, key, length, nullptr, &cipherLen);
  if (cret != COMMUTIL_RET_OK) return COSCommon_CommUtilRetConvert(cret);
  try {
    cipher->resize(static_cast<size_t>(cipherLen));
  } catch (const std::bad_alloc&) {
    return VESK_RET_HOST_MEMORY;
  }
  cret = CommUtil_sm2_encrypt(pub, pubLen, key, length, cipher->data(), &cipherLen);
  if (cret != COMMUTIL_RET_OK) return COSCommon_CommUtilRetConvert(cret);
  // The second call sets cipherLen again, so the vector ends at the length reported for the bytes
  // written.
  cipher->resize(static_cast<size_t>(cipherLen));
  return VESK_RET_OK;
}
