/*
 * Builds and reads the blocks that travel behind a disk CDB. For a write, wrapCmd puts the CDB in
 * clear after its length byte, then adds a fixed-size block or raw data, encrypted if a key record
 * is given; for a read it stops after the CDB. unwrapCmd decrypts first, then looks for the busy
 * pattern, and checks length and CRC before filling the reply. Both start with Select, which
 * settles which sets this codec accepts.
 */
#include "COSAPI/protocol/CmdProtocal_Disk.h"

#include <openssl/crypto.h>

#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommUtilCipher.h"
#include "COSAPI/protocol/CmdCodec.h"
#include "COSAPI/protocol/CmdSet_Disk.h"
#include "COSAPI/protocol/CmdSet_SModule.h"
#include "COSAPI/protocol/CmdSet_UKey.h"
#include "COSAPI/protocol/SecureBytes.h"
#include "vesk_disk_constants.h"

namespace {

// EmptyBlock copies the guard word by its own size, so a longer one would write past the end of
// the block.
static_assert(sizeof vesk_disk_constants::guard_word == DISK_BLOCK_LEN - DISK_BLOCK_GUARD_AT,
              "the guard word closes the block");

const uint8_t kBlockMagic[] = {0x55, 0xAA, 0x00};
const uint8_t kBusy[] = {0x00, 0xD0, 0x00, 0x01};
constexpr uint8_t kApduCommand = 0x00;

// The sets of the disk codecs, in their dispatch order.
enum class DiskSet { Mirova, UKey, UKeyEx, BinStream, UKeyBin };

constexpr std::initializer_list<CmdSetKind> kSharedSets = {CmdSetKind::UKey, CmdSetKind::UKeyEx,
                                                           CmdSetKind::BinStream};
constexpr std::initializer_list<CmdSetKind> kSharedSetsWithBin = {CmdSetKind::UKey, CmdSetKind::UKeyEx,
                                                                  CmdSetKind::BinStream, CmdSetKind::UKeyBin};

VeskRet Select(const CmdSet* set, bool withUKeyBin, DiskSet* kind) {
  if (set == nullptr) return VESK_RET_ARGUMENTBAD;
  // This set has no CmdSetKind, so it is recognised by name before the shared lookup, which would
  // refuse it.
  if (set->getName() == CMDSET_NAME_MIROVA) {
    *kind = DiskSet::Mirova;
    return VESK_RET_OK;
  }
  CmdSetKind k;
  const VeskRet ret = CmdCodec_Select(set, withUKeyBin ? kSharedSetsWithBin : kSharedSets, &k);
  if (ret != VESK_RET_OK) return ret;
  switch (k) {
    case CmdSetKind::UKey: *kind = DiskSet::UKey; break;
    case CmdSetKind::UKeyEx: *kind = DiskSet::UKeyEx; break;
    case CmdSetKind::UKeyBin: *kind = DiskSet::UKeyBin; break;
    // Only BinStream can get here, since the lookup returns nothing outside the two lists above.
    default: *kind = DiskSet::BinStream; break;
  }
  return VESK_RET_OK;
}

CmdSetKind SharedKind(DiskSet s) {
  switch (s) {
    case DiskSet::UKey: return CmdSetKind::UKey;
    case DiskSet::UKeyEx: return CmdSetKind::UKeyEx;
    case DiskSet::UKeyBin: return CmdSetKind::UKeyBin;
    case DiskSet::BinStream: return CmdSetKind::BinStream;
    case DiskSet::Mirova: break;
  }
  return CmdSetKind::Unknown;
}

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void PutBe16(uint8_t* p, uint64_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// A zeroed block closed by the guard word.
SecureBytes EmptyBlock() {
  // The zero fill matters: header bytes 6 and 7 and the space between the CRC and the guard word
  // are not written again.
  SecureBytes block(DISK_BLOCK_LEN, 0);
  std::memcpy(block.data() + DISK_BLOCK_GUARD_AT, vesk_disk_constants::guard_word,
              sizeof vesk_disk_constants::guard_word);
  return block;
}

// Header, data and CRC of a framed command.
VeskRet FramedBlock(uint8_t command, const uint8_t* data, uint64_t n, SecureBytes* block) {
  if (data == nullptr && n != 0) return VESK_RET_ARGUMENTBAD;
  // Must precede the writes below, which trust n to fit the fixed block.
  if (n > DISK_BLOCK_MAX_DATA) return VESK_RET_DATA_LEN_ERROR;  // also keeps n + 10 within its field
  *block = EmptyBlock();
  uint8_t* b = block->data();
  // Counts what follows this field, CRC included. For n = 5 it holds 15: 8 more header bytes, 5
  // data bytes and 2 CRC bytes, for 17 bytes in use.
  PutBe16(b, n + DISK_BLOCK_HEADER_LEN);
  std::memcpy(b + 2, kBlockMagic, sizeof kBlockMagic);
  b[5] = command;
  PutBe16(b + 8, n);
  if (n != 0) std::memcpy(b + DISK_BLOCK_HEADER_LEN, data, n);
  // The CRC leaves out the leading length field. For n = 5 it covers the 13 bytes at offsets 2 to
  // 14 and is stored at 15 and 16.
  PutBe16(b + DISK_BLOCK_HEADER_LEN + n, ModuleFrame_Crc16(b + 2, DISK_BLOCK_HEADER_LEN - 2 + n));
  return VESK_RET_OK;
}

VeskRet StreamBlock(const uint8_t* data, uint64_t n, SecureBytes* block) {
  if (data == nullptr || n == 0) return VESK_RET_ARGUMENTBAD;
  if (n > DISK_BLOCK_MAX_STREAM) return VESK_RET_DATA_LEN_ERROR;
  *block = EmptyBlock();
  uint8_t* b = block->data();
  // A stream has no magic or command byte. For n = 5 the length is 7, the data sits at offsets 2
  // to 6 and the CRC, taken over the data alone, at 7 and 8.
  PutBe16(b, n + 2);
  std::memcpy(b + 2, data, n);
  PutBe16(b + 2 + n, ModuleFrame_Crc16(data, n));
  return VESK_RET_OK;
}

// The bytes that follow the CDB on a write: the block, or the raw data.
VeskRet CommandBytes(DiskSet kind, const ProtocalParam_DiskBlock& p, const CmdSet& cmd, SecureBytes* bytes,
                     bool* whole) {
  *whole = true;
  if (kind == DiskSet::Mirova) {
    auto* m = dynamic_cast<const CmdSet_Mirova*>(&cmd);
    if (m == nullptr) return VESK_RET_CMDSET_UNSUPPORTED;
    if (m->data == nullptr && m->dataLen != 0) return VESK_RET_ARGUMENTBAD;
    // rawTransfer affects this set alone: its data goes out without header, CRC or padding to the
    // block size, and may be empty.
    if (p.rawTransfer) {
      *whole = false;
      if (m->dataLen != 0) bytes->assign(m->data, m->data + m->dataLen);
      return VESK_RET_OK;
    }
    return FramedBlock(m->command, m->data, m->dataLen, bytes);
  }
  if (kind == DiskSet::BinStream) {
    auto* s = dynamic_cast<const CmdSet_StreamBase*>(&cmd);
    if (s == nullptr) return VESK_RET_CMDSET_UNSUPPORTED;
    return StreamBlock(s->data, s->dataLen, bytes);
  }
  SecureBytes apdu;
  // No key is passed, because wrapCmd encrypts the finished block as a whole.
  const VeskRet ret = CmdCodec_AppendBody(SharedKind(kind), nullptr, cmd, &apdu);
  if (ret != VESK_RET_OK) return ret;
  return FramedBlock(kApduCommand, apdu.data(), apdu.size(), bytes);
}

}  // namespace

// Runs AES-256-ECB over len bytes from in to out. An empty input succeeds without a cipher call,
// and a result of a different length counts as failure, since both callers reserve exactly len
// bytes for it.
VeskRet DiskBlock_Aes(const CmdCryptParam& crypt, const uint8_t* in, uint64_t len, uint8_t* out, bool encrypt) {
  if (!crypt.key) return VESK_RET_ARGUMENTBAD;
  if (crypt.keyLen != DISK_AES_KEY_LEN) return VESK_RET_DATA_LEN_ERROR;
  if (len == 0) return VESK_RET_OK;
  uint64_t outLen = len;
  const VeskRet ret = COSCommon_CommUtilRetConvert(
      CommUtil_aes256_ecb(crypt.key.get(), in, len, out, &outLen, 0, encrypt ? 1 : 0));
  if (ret != VESK_RET_OK) return ret;
  return outLen == len ? VESK_RET_OK : VESK_RET_CRYPTO_FAIL;
}

VeskRet CmdProtocal_DiskBlock::wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd,
                                       uint8_t* out, uint64_t* outLen) {
  DiskSet kind;
  VeskRet ret = Select(cmd, m_carriesUKeyBin, &kind);
  if (ret != VESK_RET_OK) return ret;
  auto* p = dynamic_cast<const ProtocalParam_DiskBlock*>(param);
  if (p == nullptr || p->cdb == nullptr || p->cdbLen == 0 || outLen == nullptr) return VESK_RET_ARGUMENTBAD;
  // Checked before the length is narrowed to its single byte on the wire.
  if (p->cdbLen > DISK_CDB_MAX_LEN) return VESK_RET_DATA_LEN_ERROR;

  SecureBytes wire;
  // With a 16-byte CDB this byte is 0x10, the CDB fills offsets 1 to 16 and the block starts at
  // 17. A read therefore sends 17 bytes.
  wire.push_back(static_cast<uint8_t>(p->cdbLen));
  wire.insert(wire.end(), p->cdb, p->cdb + p->cdbLen);
  if (p->output) {
    SecureBytes bytes;
    bool whole = true;
    ret = CommandBytes(kind, *p, *cmd, &bytes, &whole);
    if (ret != VESK_RET_OK) return ret;
    const size_t at = wire.size();
    wire.resize(at + bytes.size());
    // Only the bytes after the CDB are encrypted; the CDB itself stays readable.
    if (crypt != nullptr) {
      ret = DiskBlock_Aes(*crypt, bytes.data(), bytes.size(), wire.data() + at, true);
      // Raw data may be empty, and its null data pointer must not reach memcpy.
      if (ret != VESK_RET_OK) return ret;
    } else if (!bytes.empty()) {
      std::memcpy(wire.data() + at, bytes.data(), bytes.size());
    }
  }
  return CmdSet_PlaceOutput(wire.data(), wire.size(), out, outLen);
}

VeskRet CmdProtocal_DiskBlock::unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                                         uint64_t inLen, CmdSet* reply) {
  DiskSet kind;
  VeskRet ret = Select(reply, m_carriesUKeyBin, &kind);
  if (ret != VESK_RET_OK) return ret;
  auto* p = dynamic_cast<const ProtocalParam_DiskBlock*>(param);
  if (p == nullptr || (in == nullptr && inLen != 0)) return VESK_RET_ARGUMENTBAD;

  SecureBytes plain;
  const uint8_t* r = in;
  // From here on r points at readable bytes, either the input itself or the decrypted copy, which
  // lives until the function returns.
  if (crypt != nullptr && inLen != 0) {
    plain.resize(inLen);
    ret = DiskBlock_Aes(*crypt, in, inLen, plain.data(), false);
    if (ret != VESK_RET_OK) return ret;
    r = plain.data();
  }
  // Raw replies skip the busy test as well as the framing, so blockInput does not repeat a raw
  // read on a busy answer.
  if (kind == DiskSet::Mirova && p->rawTransfer) return reply->placeReply(r, inLen);
  // Precedes the length and CRC checks because a busy answer need not be a complete frame. This
  // code is what makes blockInput poll again.
  if (inLen >= sizeof kBusy && std::memcmp(r, kBusy, sizeof kBusy) == 0) return VESK_RET_DEV_NOT_READY;

  if (inLen < DISK_REPLY_HEADER_LEN) return VESK_RET_RECEIVE_DATA_INVALID;
  // The length comes from the disk: 01 02 means 258 data bytes. It is compared with inLen before
  // anything past the header is read; surplus bytes after the CRC are ignored, as a read may ask
  // for more than the reply fills.
  const uint64_t l = Be16(r + 6);
  if (inLen < DISK_REPLY_HEADER_LEN + l + DISK_BLOCK_CRC_LEN) return VESK_RET_RECEIVE_DATA_INVALID;
  // An APDU reply needs room for at least SW1 and SW2.
  if ((kind == DiskSet::UKey || kind == DiskSet::UKeyEx) && l < 2) return VESK_RET_RECEIVE_DATA_INVALID;
  // Unlike on a write, the CRC starts at the first byte and covers the whole header plus data.
  if (ModuleFrame_Crc16(r, DISK_REPLY_HEADER_LEN + l) != Be16(r + DISK_REPLY_HEADER_LEN + l)) {
    return VESK_RET_RECEIVE_DATA_INVALID;
  }
  const uint8_t* data = r + DISK_REPLY_HEADER_LEN;
  switch (kind) {
    case DiskSet::Mirova: {
      auto* m = dynamic_cast<CmdSet_Mirova*>(reply);
      if (m == nullptr) return VESK_RET_CMDSET_UNSUPPORTED;
      // The disk's status is handed over as a field and not turned into an error code, so callers
      // must look at it even on success.
      m->command = r[3];
      m->status = r[5];
      return m->placeReply(data, l);
    }
    case DiskSet::UKey:
    case DiskSet::UKeyEx: {
      auto* s = dynamic_cast<CmdSet_StatusWordReply*>(reply);
      if (s == nullptr) return VESK_RET_CMDSET_UNSUPPORTED;
      return CmdSet_ParseStatusWordReply(data, l, s);
    }
    case DiskSet::UKeyBin:
      return reply->placeReply(data, l);
    case DiskSet::BinStream:
      // A stream reply keeps the header in front of its data, unlike the other framed sets; the
      // CRC is left off.
      return reply->placeReply(r, DISK_REPLY_HEADER_LEN + l);
  }
  return VESK_RET_CMDSET_UNSUPPORTED;
}
