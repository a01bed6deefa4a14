// Reply blocks of the disk channels, for every reply set of both codecs,
// plain and under the default link key, framed and raw; and the simple
// disk channel's replies. Input: one flag byte (bit 0 key, bit 1 raw
// transfer, bit 2 Orlen codec), then the reply as received.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "COSAPI/protocol/CmdProtocal_Disk.h"
#include "COSAPI/protocol/CmdSet_Disk.h"
#include "COSAPI/protocol/CmdSet_UKey.h"
#include "COSAPI/protocol/SimpleDisk.h"
#include "vesk_disk_constants.h"

namespace {

const CmdCryptParam& Key() {
  static CmdCryptParam* p = [] {
    auto* c = new CmdCryptParam();
    c->setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_ECB, vesk_disk_constants::safe_disk_link_key,
                  sizeof vesk_disk_constants::safe_disk_link_key, nullptr, 0);
    return c;
  }();
  return *p;
}

template <typename Set>
void Parse(CmdProtocal& codec, const CmdCryptParam* crypt, ProtocalParam_DiskBlock* param, const uint8_t* in,
           size_t len) {
  Set reply;
  reply.resetInData();
  const VeskRet ret = codec.unwrapCmd(crypt, param, in, len, &reply);
  // What a decoded reply holds never exceeds what was received.
  if (ret == VESK_RET_OK && reply.replyLength() > len) abort();
  Set counter;  // no buffer: a size query
  codec.unwrapCmd(crypt, param, in, len, &counter);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::vector<uint8_t> in(data + 1, data + size);
  const uint8_t* p = in.empty() ? nullptr : in.data();
  const CmdCryptParam* crypt = (flags & 1) ? &Key() : nullptr;
  ProtocalParam_DiskBlock param;
  param.rawTransfer = (flags & 2) ? 1 : 0;

  CmdProtocal_SafeDisk safe;
  CmdProtocal_Orlen orlen;
  CmdProtocal& codec = (flags & 4) ? static_cast<CmdProtocal&>(orlen) : safe;
  Parse<CmdSet_Mirova>(codec, crypt, &param, p, in.size());
  Parse<CmdSet_UKey>(codec, crypt, &param, p, in.size());
  Parse<CmdSet_UKeyEx>(codec, crypt, &param, p, in.size());
  Parse<CmdSet_UKeyBin>(codec, crypt, &param, p, in.size());
  Parse<CmdSet_BinStream>(codec, crypt, &param, p, in.size());

  CmdProtocal_SimpleDisk simple;
  ProtocalParam_SimpleDisk sp;
  CmdSet_KVR kvr;
  kvr.resetInData();
  simple.unwrapCmd(nullptr, &sp, p, in.size(), &kvr);
  return 0;
}
