#include "COSAPI/protocol/CmdSet_SModule.h"

#include <openssl/crypto.h>

#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommUtilCipher.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtilSm4Rounds.h"

VeskRet CmdSet_SModule::compose(uint8_t cmd, const uint8_t* d, uint64_t len) {
  if ((d == nullptr) != (len == 0)) return VESK_RET_ARGUMENTBAD;
  command = cmd;
  data = d;
  dataLen = len;
  return VESK_RET_OK;
}

VeskRet CmdSet_SModuleBin::compose(const uint8_t* b, uint64_t len) {
  if (b == nullptr && len != 0) return VESK_RET_ARGUMENTBAD;
  body = b;
  bodyLen = len;
  return VESK_RET_OK;
}

namespace {

constexpr uint16_t MakeCrcEntry(uint16_t i) {
  uint16_t c = i;
  for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0x8408) : static_cast<uint16_t>(c >> 1);
  return c;
}

// Slice-by-8: v[k][b] is the CRC of byte b followed by k zero bytes, so
// eight input bytes fold into the CRC with eight independent lookups.
struct CrcTable {
  uint16_t v[8][256];
  constexpr CrcTable() : v() {
    for (uint16_t i = 0; i < 256; ++i) v[0][i] = MakeCrcEntry(i);
    for (int k = 1; k < 8; ++k) {
      for (int i = 0; i < 256; ++i) {
        const uint16_t prev = v[k - 1][i];
        v[k][i] = static_cast<uint16_t>((prev >> 8) ^ v[0][prev & 0xFF]);
      }
    }
  }
};
constexpr CrcTable kCrcTable;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void PutBe16(SecureBytes* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

void PutHeader(SecureBytes* out, bool encrypted, uint16_t len) {
  const uint8_t head[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, static_cast<uint8_t>(encrypted ? 0x01 : 0x00)};
  out->insert(out->end(), head, head + sizeof head);
  PutBe16(out, len);
}

// Shared checks of a received frame: length against the envelope, CRC.
VeskRet CheckFrame(const uint8_t* frame, uint64_t len, uint16_t* payloadLen) {
  if (len < MODULE_FRAME_OVERHEAD + 1) return VESK_RET_RECEIVE_DATA_INVALID;
  const uint16_t l = Be16(frame + 6);
  if (l == 0 || static_cast<uint64_t>(l) + MODULE_FRAME_OVERHEAD != len) return VESK_RET_RECEIVE_DATA_INVALID;
  if (ModuleFrame_Crc16(frame + MODULE_FRAME_HEADER_LEN, l) != Be16(frame + len - 2)) {
    return VESK_RET_RECEIVE_DATA_INVALID;
  }
  *payloadLen = l;
  return VESK_RET_OK;
}

}  // namespace

uint16_t ModuleFrame_Crc16(const uint8_t* data, uint64_t len) {
  const auto& t = kCrcTable.v;
  uint32_t crc = 0;
  for (; len >= 8; data += 8, len -= 8) {
    const uint32_t x = crc ^ (uint32_t{data[0]} | (uint32_t{data[1]} << 8));
    crc = uint32_t{t[7][x & 0xFF]} ^ t[6][x >> 8] ^ t[5][data[2]] ^ t[4][data[3]] ^ t[3][data[4]] ^ t[2][data[5]] ^
          t[1][data[6]] ^ t[0][data[7]];
  }
  for (; len > 0; ++data, --len) crc = (crc >> 8) ^ t[0][(crc ^ *data) & 0xFF];
  return static_cast<uint16_t>(crc);
}

namespace {

// The link key's round keys: the ones kept in the record when they still
// belong to its key, else scheduled here for this frame and wiped after.
class LinkRoundKeys {
 public:
  explicit LinkRoundKeys(const CmdCryptParam& crypt) {
    if (crypt.sm4Scheduled && CRYPTO_memcmp(crypt.scheduledKey, crypt.key.get(), CMDCRYPT_SM4_KEY_LEN) == 0) {
      rk_ = crypt.sm4RoundKeys;
    } else {
      commutil::sm4::SetKey(crypt.key.get(), own_);
      rk_ = own_;
    }
  }
  ~LinkRoundKeys() { OPENSSL_cleanse(own_, sizeof own_); }
  LinkRoundKeys(const LinkRoundKeys&) = delete;
  LinkRoundKeys& operator=(const LinkRoundKeys&) = delete;
  const uint32_t* get() const { return rk_; }

 private:
  uint32_t own_[32] = {};
  const uint32_t* rk_;
};

// Key and IV present at their sizes (16-byte key, IV of at least 16 bytes).
VeskRet CheckLinkKey(const CmdCryptParam& crypt) {
  if (!crypt.key || !crypt.iv) return VESK_RET_ARGUMENTBAD;
  if (crypt.keyLen != CMDCRYPT_SM4_KEY_LEN || crypt.ivLen < CMDCRYPT_SM4_IV_LEN) return VESK_RET_DATA_LEN_ERROR;
  return VESK_RET_OK;
}

// SM4-CBC with PKCS#7 of `head` (0 or 1 byte) followed by `in`, written as
// 16 * (n / 16 + 1) bytes to `out`: the command byte needs no copy of the
// body in front of it.
void LinkSeal(const CmdCryptParam& crypt, const uint8_t* head, uint64_t headLen, const uint8_t* in, uint64_t inLen,
              uint8_t* out) {
  const LinkRoundKeys rk(crypt);
  const uint64_t n = headLen + inLen;
  const uint8_t* chain = crypt.iv.get();
  uint8_t block[16];
  for (uint64_t pos = 0; pos <= n; pos += 16, out += 16) {
    const uint64_t take = n - pos < 16 ? n - pos : 16;
    const uint8_t pad = static_cast<uint8_t>(16 - take);
    for (uint64_t j = 0; j < 16; ++j) {
      const uint64_t at = pos + j;
      const uint8_t b = j >= take ? pad : at < headLen ? head[at] : in[at - headLen];
      block[j] = static_cast<uint8_t>(b ^ chain[j]);
    }
    commutil::sm4::Crypt(block, out, rk.get(), 0, 1);
    chain = out;
  }
  OPENSSL_cleanse(block, sizeof block);
}

// SM4-CBC decryption of whole blocks into `out` (at least inLen bytes; it may
// be `in`) after the PKCS#7 check of the last block. Returns the plaintext
// length, or -1 for bad padding with `out` untouched.
int64_t LinkOpen(const CmdCryptParam& crypt, const uint8_t* in, uint64_t inLen, uint8_t* out) {
  const LinkRoundKeys rk(crypt);
  // The last block alone first: its padding decides before anything is written.
  uint8_t last[16];
  commutil::sm4::Crypt(in + inLen - 16, last, rk.get(), 31, -1);
  const uint8_t* before = inLen > 16 ? in + inLen - 32 : crypt.iv.get();
  for (int j = 0; j < 16; ++j) last[j] = static_cast<uint8_t>(last[j] ^ before[j]);
  const uint8_t pad = last[15];
  uint8_t diff = 0;  // all sixteen bytes are read whatever they hold
  for (int j = 0; j < 16; ++j) {
    const uint8_t inPad = static_cast<uint8_t>(0 - static_cast<uint8_t>(16 - j <= pad));
    diff = static_cast<uint8_t>(diff | ((last[j] ^ pad) & inPad));
  }
  OPENSSL_cleanse(last, sizeof last);
  if (pad == 0 || pad > 16 || diff != 0) return -1;

  uint8_t chain[16], cipher[16];
  std::memcpy(chain, crypt.iv.get(), 16);
  for (uint64_t pos = 0; pos < inLen; pos += 16) {
    std::memcpy(cipher, in + pos, 16);  // saved first: input and output may be one
    commutil::sm4::Crypt(cipher, out + pos, rk.get(), 31, -1);
    for (int j = 0; j < 16; ++j) out[pos + j] = static_cast<uint8_t>(out[pos + j] ^ chain[j]);
    std::memcpy(chain, cipher, 16);
  }
  return static_cast<int64_t>(inLen - pad);
}

}  // namespace

VeskRet ModuleFrame_Sm4(const CmdCryptParam& crypt, const uint8_t* in, uint64_t inLen, uint8_t* out,
                        uint64_t* outLen, bool encrypt) {
  const VeskRet ret = CheckLinkKey(crypt);
  if (ret != VESK_RET_OK) return ret;
  // Our own rounds over the kept key schedule where the result fits the
  // caller's buffer; the cipher wrapper covers every other case (its rules
  // for arguments, sizes and length queries).
  if (in != nullptr && out != nullptr && outLen != nullptr && inLen != 0 && inLen <= MODULE_FRAME_MAX_PAYLOAD) {
    if (encrypt && *outLen >= 16 * (inLen / 16 + 1)) {
      LinkSeal(crypt, nullptr, 0, in, inLen, out);
      *outLen = 16 * (inLen / 16 + 1);
      return VESK_RET_OK;
    }
    if (!encrypt && inLen % 16 == 0 && *outLen >= inLen) {
      const int64_t n = LinkOpen(crypt, in, inLen, out);
      if (n < 0) return COSCommon_CommUtilRetConvert(COMMUTIL_RET_CRYPTO_FINAL_FAIL);
      *outLen = static_cast<uint64_t>(n);
      return VESK_RET_OK;
    }
  }
  return COSCommon_CommUtilRetConvert(
      CommUtil_sm4_cbc(crypt.key.get(), crypt.iv.get(), in, inLen, out, outLen, 1, encrypt ? 1 : 0));
}

VeskRet ModuleFrame_Build(const CmdCryptParam* crypt, const CmdSet_SModule& cmd, SecureBytes* out) {
  if (out == nullptr || (cmd.data == nullptr && cmd.dataLen != 0)) return VESK_RET_ARGUMENTBAD;
  const uint64_t bodyLen = 1 + cmd.dataLen;
  const uint64_t payloadLen = crypt ? 16 * (bodyLen / 16 + 1) : bodyLen;
  if (cmd.dataLen > MODULE_FRAME_MAX_PAYLOAD || payloadLen > MODULE_FRAME_MAX_PAYLOAD) {
    return VESK_RET_DATA_LEN_ERROR;
  }
  if (crypt != nullptr) {
    const VeskRet ret = CheckLinkKey(*crypt);
    if (ret != VESK_RET_OK) return ret;
  }
  out->reserve(out->size() + MODULE_FRAME_OVERHEAD + payloadLen);
  PutHeader(out, crypt != nullptr, static_cast<uint16_t>(payloadLen));
  const size_t payloadAt = out->size();
  if (crypt == nullptr) {
    out->push_back(cmd.command);
    if (cmd.dataLen) out->insert(out->end(), cmd.data, cmd.data + cmd.dataLen);
  } else {
    out->resize(payloadAt + payloadLen);
    LinkSeal(*crypt, &cmd.command, 1, cmd.data, cmd.dataLen, out->data() + payloadAt);
  }
  PutBe16(out, ModuleFrame_Crc16(out->data() + payloadAt, payloadLen));
  return VESK_RET_OK;
}

VeskRet ModuleFrame_BuildBin(const CmdSet_SModuleBin& cmd, SecureBytes* out) {
  if (out == nullptr || cmd.body == nullptr || cmd.bodyLen <= MODULE_FRAME_HEADER_LEN) return VESK_RET_ARGUMENTBAD;
  out->insert(out->end(), cmd.body, cmd.body + cmd.bodyLen);
  PutBe16(out, ModuleFrame_Crc16(cmd.body + MODULE_FRAME_HEADER_LEN, cmd.bodyLen - MODULE_FRAME_HEADER_LEN));
  return VESK_RET_OK;
}

VeskRet ModuleFrame_Parse(const CmdCryptParam* crypt, const uint8_t* frame, uint64_t len, CmdSet_SModule* reply) {
  if (frame == nullptr || reply == nullptr) return VESK_RET_ARGUMENTBAD;
  uint16_t l = 0;
  VeskRet ret = CheckFrame(frame, len, &l);
  if (ret != VESK_RET_OK) return ret;
  const uint8_t* payload = frame + MODULE_FRAME_HEADER_LEN;
  if ((frame[5] & 0x01) == 0) {
    reply->status = payload[0];
    return reply->placeReply(payload + 1, l - 1u);
  }
  if (crypt == nullptr) return VESK_RET_ARGUMENTBAD;
  SecureBytes plain(l);
  uint64_t plainLen = plain.size();
  ret = ModuleFrame_Sm4(*crypt, payload, l, plain.data(), &plainLen, false);
  if (ret == VESK_RET_OK && (plainLen == 0 || plainLen > plain.size())) ret = VESK_RET_RECEIVE_DATA_INVALID;
  if (ret == VESK_RET_OK) {
    reply->status = plain[0];
    ret = reply->placeReply(plain.data() + 1, plainLen - 1);
  }
  return ret;
}

VeskRet ModuleFrame_ParseBin(const uint8_t* frame, uint64_t len, CmdSet_SModuleBin* reply) {
  if (frame == nullptr || reply == nullptr || len < MODULE_FRAME_OVERHEAD + 1) return VESK_RET_ARGUMENTBAD;
  uint16_t l = 0;
  const VeskRet ret = CheckFrame(frame, len, &l);
  if (ret != VESK_RET_OK) return ret;
  return reply->placeReply(frame, len - 2);
}
