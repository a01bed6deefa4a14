// What every SKF operation shares: the algorithm tables, command
// encryption and MAC, the raw pass-through and the common exchange.
#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "COSAPI/DeviceIo/CommUtility/CommUtilCipher.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtilDigest.h"
#include "COSAPI/key/SKFAPI_SKFKey.h"
#include "COSAPI/key/SKFSymmReply.h"

namespace {

struct AlgRow {
  uint32_t alg;
  // For the hash rows this is the digest length, such as 20 for SHA-1, not the 64-byte block the
  // hash works on.
  uint64_t blockLen;
  bool cipher;  // has a key length
};

// The one list of identifiers the host accepts for size queries; an algorithm absent here has
// neither a block nor a key length.
constexpr AlgRow kAlgs[] = {
    {0x101, 16, true}, {0x102, 16, true}, {0x104, 16, true}, {0x108, 16, true}, {0x110, 16, true},
    {0x201, 16, true}, {0x202, 16, true}, {0x204, 16, true}, {0x208, 16, true}, {0x210, 16, true},
    {0x401, 16, true}, {0x402, 16, true}, {0x404, 16, true}, {0x408, 16, true}, {0x410, 16, true},
    {SKF_ALG_SM3, 32, false}, {SKF_ALG_SHA1, 20, false}, {SKF_ALG_SHA256, 32, false},
};

// Matches the whole identifier, not its family bits, and gives null when there is no such row.
const AlgRow* FindAlg(uint32_t alg) {
  for (const AlgRow& r : kAlgs) {
    if (r.alg == alg) return &r;
  }
  return nullptr;
}

// Bytes wiped when they go: plain text, keys, MAC input.
struct Scratch {
  // Allocation does not throw: bytes stays null and each user tests it before use. The memory
  // starts as zeros, which the padding in encryptCmd and doCmdMAC relies on. A size of 0 still
  // allocates one byte, so null means failure alone.
  explicit Scratch(uint64_t n) : bytes(new (std::nothrow) uint8_t[n == 0 ? 1 : n]()), size(n) {}
  ~Scratch() {
    // The destructor body runs before the members go, so the bytes are cleared while still
    // allocated.
    if (bytes) OPENSSL_cleanse(bytes.get(), size);
  }
  std::unique_ptr<uint8_t[]> bytes;
  uint64_t size;
};

// One command's data field.
constexpr uint64_t kMaxField = 0xFFFF;

// With a block of 16, 13 and 16 give 16 and 17 gives 32. The block must not be 0; callers take it
// from the table.
uint64_t RoundUp(uint64_t n, uint64_t block) { return (n + block - 1) / block * block; }

}  // namespace

SKFAPI_Common::SKFAPI_Common() : m_parser(new RecvParser_SKF) {}
SKFAPI_Common::~SKFAPI_Common() = default;

// The link is tested before the parser, so an object lacking both reports the missing link.
VeskRet SKFAPI_Common::ready() const {
  if (!link().present()) return VESK_RET_BASEAPI_INVALID;
  if (!m_parser) return VESK_RET_PARSER_INVALID;
  return VESK_RET_OK;
}

// The caller's condition is evaluated before this call, so it must guard its own pointer reads,
// yet a missing link or parser is still reported ahead of a bad argument.
VeskRet SKFAPI_Common::ready(bool given) const {
  const VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  return given ? VESK_RET_OK : VESK_RET_ARGUMENTBAD;
}

// ---- auxiliary checks and sizes ---------------------------------------------

VeskRet SKFAPI_Common::checkSignType(u8 type) {
  return type == 1 || type == 2 ? VESK_RET_OK : VESK_RET_ARGUMENTBAD;
}

VeskRet SKFAPI_Common::checkPinType(u8 type) { return type <= 1 ? VESK_RET_OK : VESK_RET_ARGUMENTBAD; }

VeskRet SKFAPI_Common::checkPaddingType(u8 type) { return checkPinType(type); }

VeskRet SKFAPI_Common::checkHashAlg(u32 alg) {
  return alg == SKF_ALG_SM3 || alg == SKF_ALG_SHA1 || alg == SKF_ALG_SHA256 ? VESK_RET_OK : VESK_RET_ARGUMENTBAD;
}

VeskRet SKFAPI_Common::getAlgBlockLen(u32 alg, size_t* length) {
  const AlgRow* row = FindAlg(alg);
  if (length == nullptr || row == nullptr) return VESK_RET_ARGUMENTBAD;
  *length = row->blockLen;
  return VESK_RET_OK;
}

VeskRet SKFAPI_Common::getAlgKeyLen(u32 alg, size_t* length) {
  const AlgRow* row = FindAlg(alg);
  // Hash identifiers have a row but no key, so they are refused here while getAlgBlockLen accepts
  // them.
  if (length == nullptr || row == nullptr || !row->cipher) return VESK_RET_ARGUMENTBAD;
  *length = SKF_SYMM_KEY_LEN;
  return VESK_RET_OK;
}

VeskRet SKFAPI_Common::algFamilyCode(uint32_t alg, uint8_t* code) {
  // Tests family bits in a fixed order and the first match wins. Unlike FindAlg it does not ask
  // whether the full identifier is listed. *code keeps its value when no family bit is set.
  if (alg & SKF_ALG_FAMILY_SM1) {
    *code = 2;
  } else if (alg & SKF_ALG_FAMILY_SM4) {
    *code = 0;
  } else if (alg & SKF_ALG_FAMILY_SSF33) {
    *code = 1;
  } else {
    return VESK_RET_ARGUMENTBAD;
  }
  return VESK_RET_OK;
}

VeskRet SKFAPI_Common::derivePinKey(const uint8_t* pin, uint64_t pinLen, uint8_t key[SKF_SYMM_KEY_LEN]) {
  if (pin == nullptr && pinLen != 0) return VESK_RET_ARGUMENTBAD;
  if (pinLen > SKF_PIN_MAX) return VESK_RET_DATA_LEN_ERROR;
  // The PIN is padded with zeros to SKF_PIN_MAX, and the hash below runs over the full block,
  // whatever the PIN's length.
  uint8_t block[SKF_PIN_MAX] = {};
  if (pinLen != 0) std::memcpy(block, pin, pinLen);
  uint8_t digest[20];
  uint64_t digestLen = sizeof digest;
  const CommUtilRet r = CommUtil_sha1(block, sizeof block, digest, &digestLen);
  OPENSSL_cleanse(block, sizeof block);
  // The key is the leading SKF_SYMM_KEY_LEN bytes of the 20-byte digest. On a hash failure the
  // caller's key is left alone, while block and digest are wiped either way.
  if (r == COMMUTIL_RET_OK) std::memcpy(key, digest, SKF_SYMM_KEY_LEN);
  OPENSSL_cleanse(digest, sizeof digest);
  return COSCommon_CommUtilRetConvert(r);
}

// ---- command encryption -----------------------------------------------------

VeskRet SKFAPI_Common::encryptCmd(Dev, Ctx, u32 alg, cbytes key, size_t keyLen, cbytes iv, size_t ivLen,
                                  cbytes data, size_t dataLen, u8* out, size_t* outLen, bool raw) {
  // In raw mode the data goes to the cipher as given, without prefix or padding, so the size
  // equals dataLen.
  uint64_t needed = dataLen;
  if (!raw) {
    size_t block = 0;
    const VeskRet ret = getAlgBlockLen(alg, &block);
    if (ret != VESK_RET_OK) return ret;
    // Two length bytes, the data and the 0x80 marker, rounded up: 13 data bytes make 16, while 14
    // make 17 and so need 32.
    needed = RoundUp(dataLen + 3, block);
  }
  if (outLen == nullptr) return VESK_RET_ARGUMENTBAD;
  // Size queries are answered before the mode, key and data checks, so they work without a key.
  if (out == nullptr) {
    *outLen = needed;
    return VESK_RET_OK;
  }
  // A short buffer gets the needed length back, unlike copyList, which leaves the caller's value.
  if (*outLen < needed) {
    *outLen = needed;
    return VESK_RET_BUFFER_TOO_SMALL;
  }
  const bool chained = alg == SKF_ALG_SM4_CBC || alg == SKF_ALG_SM4_CFB || alg == SKF_ALG_SM4_OFB;
  if (alg != SKF_ALG_SM4_ECB && !chained) return VESK_RET_NOT_SUPPORTED;
  // The cipher reads 16 bytes of key and IV whatever it is handed.
  if (key == nullptr || keyLen != SKF_SYMM_KEY_LEN) return VESK_RET_ARGUMENTBAD;
  if (chained && (iv == nullptr || ivLen != SKF_SYMM_KEY_LEN)) return VESK_RET_ARGUMENTBAD;
  if (data == nullptr && dataLen != 0) return VESK_RET_ARGUMENTBAD;
  // The length prefix has 16 bits.
  if (!raw && dataLen > 0xFFFF) return VESK_RET_DATA_LEN_ERROR;

  Scratch plain(needed);
  if (!plain.bytes) return VESK_RET_HOST_MEMORY;
  uint8_t* p = plain.bytes.get();
  if (raw) {
    if (dataLen != 0) std::memcpy(p, data, dataLen);
  } else {
    // The prefix has its low byte first, unlike the big-endian command fields: 300 bytes is
    // written as 2C 01.
    p[0] = static_cast<uint8_t>(dataLen);
    p[1] = static_cast<uint8_t>(dataLen >> 8);
    if (dataLen != 0) std::memcpy(p + 2, data, dataLen);
    // Marks the end of the data; the bytes after it up to the block boundary are still zero from
    // Scratch.
    p[2 + dataLen] = 0x80;
  }
  // Goes in as the capacity of out and comes back as the number of bytes written.
  uint64_t produced = *outLen;
  CommUtilRet r;
  switch (alg) {
    case SKF_ALG_SM4_ECB:
      r = CommUtil_sm4_ecb(key, p, needed, out, &produced, 0, 1);
      break;
    case SKF_ALG_SM4_CBC:
      r = CommUtil_sm4_cbc(key, iv, p, needed, out, &produced, 0, 1);
      break;
    case SKF_ALG_SM4_CFB:
      r = CommUtil_sm4_cfb(key, iv, p, needed, out, &produced, 0, 1);
      break;
    // Only OFB can get here, since other algorithms were refused above.
    default:
      r = CommUtil_sm4_ofb(key, iv, p, needed, out, &produced, 0, 1);
      break;
  }
  if (r != COMMUTIL_RET_OK) return COSCommon_CommUtilRetConvert(r);
  *outLen = produced;
  return VESK_RET_OK;
}

// ---- command MAC ------------------------------------------------------------

VeskRet SKFAPI_Common::doCmdMAC(Dev dev, Ctx ctx, u32 alg, cbytes key, size_t keyLen, cbytes cmd, size_t cmdLen,
                                u8* mac, size_t* macLen) {
  VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  size_t block = 0;
  ret = getAlgBlockLen(alg, &block);
  if (ret != VESK_RET_OK) return ret;
  if (block < SKF_MAC_LEN || macLen == nullptr) return VESK_RET_ARGUMENTBAD;
  // The length is answered before key and command are examined and without any exchange, which
  // runWithMac uses for its optional query.
  if (mac == nullptr) {
    *macLen = SKF_MAC_LEN;
    return VESK_RET_OK;
  }
  if (*macLen < SKF_MAC_LEN) {
    *macLen = SKF_MAC_LEN;
    return VESK_RET_BUFFER_TOO_SMALL;
  }
  if (key == nullptr || keyLen != SKF_SYMM_KEY_LEN) return VESK_RET_ARGUMENTBAD;
  // Only a serialised extended case-3 command: header, Lc, then exactly Lc
  // data bytes.
  SKFReplyReader command(cmd, cmdLen);
  // CLA, INS, P1, P2 and the zero byte that opens an extended Lc; the two length bytes are read
  // separately.
  uint8_t header[5];
  uint16_t lc = 0;
  // The remainder must equal Lc, so a command with a trailing Le is refused as well as a truncated
  // one.
  if (cmd == nullptr || !command.bytes(header, sizeof header) || !command.be16(&lc) || command.remaining() != lc) {
    return VESK_RET_ARGUMENTBAD;
  }
  // The MAC'd header carries the length the command has once the MAC is on.
  if (lc + SKF_MAC_LEN > 0xFFFF) return VESK_RET_DATA_LEN_ERROR;

  CmdSet_UKeyEx challenge;
  // Sent only after the input checks, so a malformed command costs no exchange. The random bytes
  // become the IV, which ties the MAC to this one challenge.
  ret = run(dev, ctx, skf::kGenRandom, 0, 0, nullptr, &challenge, SKF_CHALLENGE_LEN);
  if (ret != VESK_RET_OK) return ret;
  // Zero-filled, so any IV bytes beyond the challenge are 0.
  Scratch iv(block);
  if (!iv.bytes) return VESK_RET_HOST_MEMORY;
  if (!SKF_ReplyData(challenge).bytes(iv.bytes.get(), SKF_CHALLENGE_LEN)) return VESK_RET_RECEIVE_DATA_INVALID;

  // The extra byte is for the 0x80 marker: a 12-byte command fills 16 bytes, while a 16-byte one
  // grows to 32.
  const uint64_t n = RoundUp(cmdLen + 1, block);
  Scratch input(n);
  if (!input.bytes) return VESK_RET_HOST_MEMORY;
  uint8_t* p = input.bytes.get();
  // The MAC covers the class byte with bit 0x04 set; a class that already has it is unchanged.
  p[0] = static_cast<uint8_t>(header[0] | 0x04);
  std::memcpy(p + 1, header + 1, 4);
  // The length under the MAC is that of the command as finally sent, so runWithMac has to append
  // exactly SKF_MAC_LEN bytes.
  const uint64_t macLc = lc + SKF_MAC_LEN;
  p[5] = static_cast<uint8_t>(macLc >> 8);
  p[6] = static_cast<uint8_t>(macLc);
  if (lc != 0) std::memcpy(p + 7, cmd + 7, lc);
  p[7 + lc] = 0x80;

  // Only the family is tested: any listed SM4 mode gives the same CBC computation below.
  if (!(alg & SKF_ALG_FAMILY_SM4)) return VESK_RET_NOT_SUPPORTED;
  Scratch cipher(n);
  if (!cipher.bytes) return VESK_RET_HOST_MEMORY;
  uint64_t produced = n;
  const CommUtilRet r = CommUtil_sm4_cbc(key, iv.bytes.get(), p, n, cipher.bytes.get(), &produced, 0, 1);
  if (r != COMMUTIL_RET_OK) return COSCommon_CommUtilRetConvert(r);
  if (produced != n) return VESK_RET_CRYPTO_FAIL;
  // Through CBC chaining the last block depends on all the input; its first SKF_MAC_LEN bytes are
  // the MAC.
  std::memcpy(mac, cipher.bytes.get() + n - block, SKF_MAC_LEN);
  *macLen = SKF_MAC_LEN;
  return VESK_RET_OK;
}

// ---- exchanges --------------------------------------------------------------

VeskRet SKFAPI_Common::run(Dev dev, Ctx ctx, const SKFCommand& row, uint8_t p1, uint8_t p2, const SKFField* data,
                           CmdSet_UKeyEx* reply, uint64_t callerLe) const {
  // Does not call ready(), so callers check the object first. A null data composes a command
  // without a data field.
  CmdSet_UKeyEx request;
  VeskRet ret = SKF_ComposeRequest(row, p1, p2, data != nullptr ? data->data() : nullptr,
                                   data != nullptr ? data->size() : 0, callerLe, &request);
  if (ret != VESK_RET_OK) return ret;
  // Takes the reply when the caller wants the status alone.
  CmdSet_UKeyEx statusOnly;
  return link().exchange(dev, ctx, row, request, reply != nullptr ? reply : &statusOnly);
}

VeskRet SKFAPI_Common::runFitting(Dev dev, Ctx ctx, const SKFCommand& row, uint8_t p1, uint8_t p2,
                                  const SKFField& data, CmdSet_UKeyEx* reply, uint64_t callerLe) const {
  // Measures the finished field, with the fixed words and counts that InputsFit does not see.
  if (data.size() > kMaxField) return VESK_RET_DATA_LEN_ERROR;
  return run(dev, ctx, row, p1, p2, &data, reply, callerLe);
}

VeskRet SKFAPI_Common::runList(Dev dev, Ctx ctx, const SKFCommand& row, uint8_t p1, uint8_t p2, const SKFField* data,
                               uint8_t* out, size_t* outLen) const {
  CmdSet_UKeyEx reply;
  const VeskRet ret = run(dev, ctx, row, p1, p2, data, &reply);
  if (ret != VESK_RET_OK) return ret;
  return copyList(reply, out, outLen);
}

VeskRet SKFAPI_Common::runForHandle(Dev dev, Ctx ctx, const SKFCommand& row, const SKFField& data,
                                    uint16_t* handle) const {
  CmdSet_UKeyEx reply;
  const VeskRet ret = run(dev, ctx, row, 0, 0, &data, &reply);
  // *handle is touched only after a successful exchange.
  return ret != VESK_RET_OK ? ret : SKF_ReadKeyHandle(reply, handle);
}

VeskRet SKFAPI_Common::runWithMac(Dev dev, Ctx ctx, const SKFCommand& row, uint8_t p1, uint8_t p2, SKFField* field,
                                  uint32_t alg, const uint8_t* key, uint64_t keyLen, bool askMacLength) {
  CmdSet_UKeyEx request;
  VeskRet ret = SKF_ComposeRequest(row, p1, p2, field->data(), field->size(), 0, &request);
  if (ret != VESK_RET_OK) return ret;
  uint64_t apduLen = 0;
  // The first call, with null, yields the length and the second fills the buffer.
  ret = request.serialize(nullptr, &apduLen);
  if (ret != VESK_RET_OK) return ret;
  Scratch apdu(apduLen);
  if (!apdu.bytes) return VESK_RET_HOST_MEMORY;
  ret = request.serialize(apdu.bytes.get(), &apduLen);
  if (ret != VESK_RET_OK) return ret;

  size_t macLen = SKF_MAC_LEN;
  if (askMacLength) {
    // Checks the MAC length without sending anything; a wrong length ends the call before the
    // challenge is drawn.
    ret = doCmdMAC(dev, ctx, alg, key, keyLen, apdu.bytes.get(), apduLen, nullptr, &macLen);
    if (ret != VESK_RET_OK) return ret;
    if (macLen != SKF_MAC_LEN) return VESK_RET_CRYPTO_FAIL;
  }
  uint8_t mac[SKF_MAC_LEN];
  ret = doCmdMAC(dev, ctx, alg, key, keyLen, apdu.bytes.get(), apduLen, mac, &macLen);
  if (ret != VESK_RET_OK) return ret;
  // The MAC was taken over the field without it. Appending it now raises Lc by SKF_MAC_LEN,
  // matching the header under the MAC. The caller's field keeps the MAC, so it cannot be used for
  // a second call.
  field->bytes(mac, sizeof mac);
  return run(dev, ctx, row, p1, p2, field, nullptr);
}

VeskRet SKFAPI_Common::sendCommand(Dev dev, Ctx ctx, cbytes command, size_t length, u8* reply, size_t* replyLength) {
  const VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  if (command == nullptr || replyLength == nullptr) return VESK_RET_ARGUMENTBAD;
  // The command is forwarded as given, without composing or measuring it here.
  return link().raw(dev, ctx, command, length, reply, replyLength);
}

VeskRet SKFAPI_Common::copyList(const CmdSet& reply, uint8_t* out, size_t* outLen) {
  SKFReplyReader data = SKF_ReplyData(reply);
  const uint64_t n = data.remaining();
  static const uint8_t kEmptyList[1] = {0};
  // An empty reply is handed out as a single zero byte, so the caller gets a length of 1 and a
  // list that ends at once.
  if (n == 0) data = SKFReplyReader(kEmptyList, sizeof kEmptyList);
  const uint64_t size = data.remaining();
  bool proceed = false;
  const VeskRet ret = COS_CheckCapacity(out, outLen, size, ShortBuffer::KeepCapacity, &proceed);
  if (!proceed) return ret;
  data.bytes(out, size);
  *outLen = size;
  return VESK_RET_OK;
}

VeskRet SKFAPI_Common::checkContainerName(const uint8_t* name, uint64_t len) {
  // The length is checked in bytes; the characters themselves are not examined.
  return name != nullptr && len >= 1 && len <= SKF_CONTAINER_NAME_MAX ? VESK_RET_OK : VESK_RET_ARGUMENTBAD;
}
