// Key pairs, signatures, key agreement and RSA: not in this build yet;
// each answers NOT_SUPPORTED and sends nothing.
#include "COSAPI/key/SKFAPI_SKFKey.h"

VeskRet SKFAPI_Common::genECCKeyPair(Dev, Ctx, u16, u16, u32, u8*, size_t*) { return VESK_RET_NOT_SUPPORTED; }

VeskRet SKFAPI_Common::importECCKeyPair(Dev, Ctx, u16, u16, u32, u32, u32, cbytes, size_t, u32, cbytes, size_t, cbytes,
                                        size_t) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet SKFAPI_Common::eccSignData(Dev, Ctx, u16, u16, u8, cbytes, size_t, cbytes, size_t, u32*, u8*, size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet SKFAPI_Common::eccVerify(Dev, Ctx, u32, cbytes, size_t, cbytes, size_t, cbytes, size_t) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet SKFAPI_Common::eccExportSessionKey(Dev, Ctx, u16, u16, u32, cbytes, size_t, u32, u32*, u8*, size_t*, u16*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet SKFAPI_Common::eccExportSessionKeyEx(Dev, Ctx, u16, u16, u16, u32, cbytes, size_t, u32*, u8*, size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet SKFAPI_Common::extECCEncrypt(Dev, Ctx, u32, cbytes, size_t, cbytes, size_t, u32*, u8*, size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet SKFAPI_Common::extECCDecrypt(Dev, Ctx, u32, cbytes, size_t, cbytes, size_t, u8*, size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet SKFAPI_Common::extECCSign(Dev, Ctx, u32, cbytes, size_t, cbytes, size_t, u8*, size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet SKFAPI_Common::generateAgreementDataWithECC(Dev, Ctx, u16, u16, u32, cbytes, size_t, u32*, u8*, size_t*, u32*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet SKFAPI_Common::generateAgreementDataAndKeyWithECC(Dev, Ctx, u16, u16, u32, u32, cbytes, size_t, u32, cbytes,
                                                          size_t, cbytes, size_t, cbytes, size_t, u32*, u8*, size_t*,
                                                          u16*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet SKFAPI_Common::generateKeyWithECC(Dev, Ctx, u16, u16, u32, u32, cbytes, size_t, u32, cbytes, size_t, cbytes,
                                          size_t, u16*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet SKFAPI_Common::exportPublicKey(Dev, Ctx, u16, u16, u8, u8*, u32*, u8*, size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet SKFAPI_Common::genExtRSAKey(Dev, Ctx, u16, _COSAPI_SKF_RSAPRIVATEKEYBLOB*) { return VESK_RET_NOT_SUPPORTED; }

VeskRet SKFAPI_Common::genRSAKeyPair(Dev, Ctx, u16, u16, u16, u8*, size_t*) { return VESK_RET_NOT_SUPPORTED; }

VeskRet SKFAPI_Common::importRSAKeyPair(Dev, Ctx, u16, u16, u32, cbytes, u32, u32, cbytes, u32) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet SKFAPI_Common::RSASignData(Dev, Ctx, u16, u16, u8, u32, cbytes, size_t, u8*, size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet SKFAPI_Common::RSAVerify(Dev, Ctx, u8, u32, u32, cbytes, size_t, cbytes, size_t, cbytes, size_t) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet SKFAPI_Common::RSAExportSessionKey(Dev, Ctx, u16, u16, u32, u32, cbytes, size_t, u8*, size_t*, u16*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet SKFAPI_Common::RSAExportSessionKeyEx(Dev, Ctx, u16, u16, u16, u32, cbytes, size_t, u8*, size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet SKFAPI_Common::extRSAPubKeyOperation(Dev, Ctx, u32, cbytes, size_t, cbytes, size_t, u8*, size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet SKFAPI_Common::extRSAPriKeyOperation(Dev, Ctx, _COSAPI_SKF_RSAPRIVATEKEYBLOB*, cbytes, size_t, u8*, size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}
