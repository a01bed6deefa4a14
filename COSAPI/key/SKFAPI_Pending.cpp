// Session keys, ciphers and digests: not in this build yet; each answers
// NOT_SUPPORTED and sends nothing.
#include "COSAPI/key/SKFAPI_SKFKey.h"

// Returns without calling ready(), so the answer is the same for any arguments, null pointers
// included. The handle behind the last pointer is not written, and a caller must not read it.
VeskRet SKFAPI_Common::importSessionKey(Dev, Ctx, u16, u16, u32, u8, u32, cbytes, size_t, u16*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet SKFAPI_Common::importSymmKey(Dev, Ctx, u16, u16, u32, cbytes, size_t, u16*) { return VESK_RET_NOT_SUPPORTED; }

VeskRet SKFAPI_Common::setSymmKey(Dev, Ctx, u16, u16, u32, cbytes, size_t, u16*) { return VESK_RET_NOT_SUPPORTED; }

// The later steps of the cipher give the same answer as this one, so a caller that checks the
// result here can stop at once.
VeskRet SKFAPI_Common::encryptInit(Dev, Ctx, u16, u16, u16, u32, cbytes, size_t, u32, u32) {
  return VESK_RET_NOT_SUPPORTED;
}

// Neither the output buffer nor its length is touched. A caller that asks for a size first must
// check the return code before using *outLen.
VeskRet SKFAPI_Common::encrypt(Dev, Ctx, u16, u16, u16, cbytes, size_t, u8*, size_t*) { return VESK_RET_NOT_SUPPORTED; }

VeskRet SKFAPI_Common::encryptUpdate(Dev, Ctx, u16, u16, u16, cbytes, size_t, u8*, size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet SKFAPI_Common::encryptFinal(Dev, Ctx, u16, u16, u16, cbytes, size_t, u8*, size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet SKFAPI_Common::decryptInit(Dev, Ctx, u16, u16, u16, u32, cbytes, size_t, u32, u32) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet SKFAPI_Common::decrypt(Dev, Ctx, u16, u16, u16, cbytes, size_t, u8*, size_t*) { return VESK_RET_NOT_SUPPORTED; }

VeskRet SKFAPI_Common::decryptUpdate(Dev, Ctx, u16, u16, u16, cbytes, size_t, u8*, size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet SKFAPI_Common::decryptFinal(Dev, Ctx, u16, u16, u16, cbytes, size_t, u8*, size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

// No digest state is set up, here or on the device.
VeskRet SKFAPI_Common::digestInit(Dev, Ctx, u32, u32, cbytes, size_t, cbytes, size_t) { return VESK_RET_NOT_SUPPORTED; }

VeskRet SKFAPI_Common::digest(Dev, Ctx, u32, cbytes, size_t, u8*, size_t*) { return VESK_RET_NOT_SUPPORTED; }

VeskRet SKFAPI_Common::digestUpdate(Dev, Ctx, cbytes, size_t) { return VESK_RET_NOT_SUPPORTED; }

VeskRet SKFAPI_Common::digestFinal(Dev, Ctx, u32, cbytes, size_t, u8*, size_t*) { return VESK_RET_NOT_SUPPORTED; }

VeskRet SKFAPI_Common::macInit(Dev, Ctx, u16, u16, u16, u32, cbytes, size_t, u32, u32) {
  return VESK_RET_NOT_SUPPORTED;
}

// As with the ciphers, the output length keeps whatever value the caller gave it.
VeskRet SKFAPI_Common::mac(Dev, Ctx, u16, u16, u16, cbytes, size_t, u8*, size_t*) { return VESK_RET_NOT_SUPPORTED; }

VeskRet SKFAPI_Common::macUpdate(Dev, Ctx, u16, u16, u16, cbytes, size_t) { return VESK_RET_NOT_SUPPORTED; }

VeskRet SKFAPI_Common::macFinal(Dev, Ctx, u16, u16, u16, cbytes, size_t, u8*, size_t*) {
  return VESK_RET_NOT_SUPPORTED;
}

// No command goes out, so this call leaves the state of the device unchanged.
VeskRet SKFAPI_Common::destroySessionKey(Dev, Ctx, u16, u16, u16) { return VESK_RET_NOT_SUPPORTED; }
