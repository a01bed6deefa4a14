// Command blocks: whatever the command, a wrap that succeeds hands the
// transport the CDB and exactly one 512-byte block closed by the guard
// word, whose length fields and CRC describe the data. Input: command
// byte, flag byte (bit 0 stream set), then the data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "COSAPI/protocol/BaseAPIEx_Disk.h"
#include "COSAPI/protocol/CmdSet_Disk.h"
#include "COSAPI/protocol/CmdSet_SModule.h"
#include "COSAPI/protocol/CmdSet_UKey.h"
#include "vesk_disk_constants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t command = data[0];
  const bool stream = (data[1] & 1) != 0;
  const uint8_t* d = size > 2 ? data + 2 : nullptr;
  const uint64_t n = size - 2;

  CmdSet_Mirova mirova;
  CmdSet_BinStream bin;
  if (mirova.compose(command, d, n) != VESK_RET_OK || bin.compose(d, n) != VESK_RET_OK) return 0;
  const CmdSet* cmd = stream ? static_cast<const CmdSet*>(&bin) : &mirova;

  ProtocalParam_DiskBlock param;
  param.cdb = BaseAPIEx_DiskBlock::m_thirdPartyWrite;
  param.cdbLen = DISK_CDB_LEN;
  param.output = 1;
  CmdProtocal_SafeDisk codec;
  std::vector<uint8_t> out(1 + DISK_CDB_LEN + DISK_BLOCK_LEN + 64);
  uint64_t outLen = out.size();
  if (codec.wrapCmd(nullptr, &param, cmd, out.data(), &outLen) != VESK_RET_OK) {
    if (stream ? (n != 0 && n <= DISK_BLOCK_MAX_STREAM) : n <= DISK_BLOCK_MAX_DATA) abort();
    return 0;
  }
  if (outLen != 1 + DISK_CDB_LEN + DISK_BLOCK_LEN || out[0] != DISK_CDB_LEN) abort();
  const uint8_t* b = out.data() + 1 + DISK_CDB_LEN;
  if (std::memcmp(b + DISK_BLOCK_GUARD_AT, vesk_disk_constants::guard_word, 4) != 0) abort();
  const uint64_t head = stream ? 2 : DISK_BLOCK_HEADER_LEN;
  const uint64_t total = (static_cast<uint64_t>(b[0]) << 8) | b[1];
  if (total != n + head) abort();
  if (n != 0 && std::memcmp(b + head, d, n) != 0) abort();
  const uint16_t crc = stream ? ModuleFrame_Crc16(b + 2, n) : ModuleFrame_Crc16(b + 2, head - 2 + n);
  if (b[head + n] != (crc >> 8) || b[head + n + 1] != (crc & 0xFF)) abort();
  for (uint64_t i = head + n + 2; i < DISK_BLOCK_GUARD_AT; ++i) {
    if (b[i] != 0) abort();
  }
  return 0;
}
