/*
 * Starts a WBF module and has it prove its identity. The full class runs the link start, sets a
 * random link key, then checks the module's signature over a random challenge against a built-in
 * public key; a failure at any step fails the start. The Pure class adds only argument checks to
 * the inherited command path.
 */
#include "COSAPI/fpmodule/DevAPI_WBFMOSFPModule.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "COSAPI/DeviceIo/CommUtility/CommUtilSM2.h"
#include "vesk_module_constants.h"

VeskRet DevAPI_WBFMOSFPModulePure::sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                               const uint8_t* command, size_t length,
                                               uint8_t* reply, size_t* replyLength) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (command == nullptr || replyLength == nullptr) return VESK_RET_ARGUMENTBAD;
  return FPModuleDevice_WBF::sendCommand(dev, ctx, command, length, reply, replyLength);
}

VeskRet DevAPI_WBFMOSFPModule::initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                          const uint8_t* name, size_t length) {
  VeskRet ret = linkStart(dev, ctx, name, length);
  if (ret != VESK_RET_OK) return ret;

  uint8_t key[FPMODULE_MOS_LINK_KEY_LEN];
  if (RAND_bytes(key, sizeof key) != 1) return VESK_RET_CRYPTO_FAIL;
  ret = setCommCryptKey(dev, ctx, key, sizeof key);
  // Wiped before the result is looked at, so the key does not stay on the stack when setting it
  // failed.
  OPENSSL_cleanse(key, sizeof key);
  if (ret != VESK_RET_OK) return ret;

  uint8_t challenge[FPMODULE_MOS_CHALLENGE_LEN];
  // New bytes for each start keep a signature from an earlier start from passing.
  if (RAND_bytes(challenge, sizeof challenge) != 1) return VESK_RET_CRYPTO_FAIL;
  uint8_t signature[FPMODULE_MOS_SIGNATURE_LEN];
  size_t signatureLen = sizeof signature;
  ret = signWithSM2(dev, ctx, challenge, sizeof challenge, signature, &signatureLen);
  if (ret != VESK_RET_OK) return ret;

  // The challenge itself is the value signed (no identifier digest).
  const CommUtilRet verified = CommUtil_sm2_verify_signature_core(
      vesk_module_constants::sensor_verify_public_key,
      sizeof vesk_module_constants::sensor_verify_public_key, challenge, sizeof challenge, signature,
      signatureLen);
  if (verified != COMMUTIL_RET_OK) return COSCommon_CommUtilRetConvert(verified);
  return VESK_RET_OK;
}
