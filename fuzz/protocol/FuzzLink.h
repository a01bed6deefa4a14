// A fixed link key for the fuzz targets (tests only, no device uses it).
#pragma once

#include "COSAPI/protocol/CmdSet.h"

inline const CmdCryptParam& FuzzLink() {
  static CmdCryptParam* p = [] {
    auto* c = new CmdCryptParam();
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const uint8_t iv[16] = {0};
    c->setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, key, sizeof key, iv, sizeof iv);
    return c;
  }();
  return *p;
}
