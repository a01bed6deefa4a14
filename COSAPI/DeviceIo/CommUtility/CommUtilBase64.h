// Standard Base64 (RFC 4648 alphabet, "=" padding), one unbroken line.
#pragma once

#include <cstdint>

#include "COSAPI/DeviceIo/CommUtility/CommUtilRet.h"

// The text is NUL-terminated and its reported length counts the NUL.
CommUtilRet CommUtil_EncodeBase64(const uint8_t* data, uint64_t dataLen, char* out, uint64_t* outLen);
// Line breaks in the text are skipped; any other character outside the
// alphabet gives COMMUTIL_RET_CRYPTO_CALC_FAIL.
CommUtilRet CommUtil_DecodeBase64(const char* text, uint64_t textLen, uint8_t* out, uint64_t* outLen);
