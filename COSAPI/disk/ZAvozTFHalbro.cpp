/*
 * Drives the card's key, cipher and certificate commands. Methods check the object and arguments
 * first, then reach ZAvozTF_Command either through `command`, for a single exchange, or through
 * sendChunks for long input. Cipher runs and certificate transfers open with a command that states
 * or asks for the total length, then move the bytes in pieces of at most HALBRO_CHUNK, marked as
 * more or last; these steps must be sent in that order. Variable-length answers are gathered in a
 * vector and reach the caller through Halbro_CopyOut.
 */
#include "COSAPI/disk/ZAvozTFHalbro.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace {

struct KeyGenRow {
  uint32_t type;
  uint32_t bits;
  uint8_t p1;        // algorithm
  uint8_t sizeCode;  // P2
};

// Lists the accepted pairs of key type and bit length. Type 0 with 2048 bits, for example, is sent
// as P1 1 and P2 2. Pairs without a row are refused by genKeyPair before the card is contacted.
constexpr KeyGenRow kKeyGen[] = {
    {0, 1024, 1, 0},
    {0, 1152, 1, 1},
    {0, 2048, 1, 2},
    {1, 256, 2, 0},
};

// Answer lengths (type byte included) of each public-key type.
constexpr size_t kRsaAnswers[] = {129, 145, 257};
// One type byte and 64 key bytes. The RSA lengths above follow from the key sizes in the same way:
// 1024 / 8 + 1 = 129, 1152 / 8 + 1 = 145, 2048 / 8 + 1 = 257.
constexpr size_t kEccAnswer = 65;

constexpr uint32_t kU16Max = 0xFFFF;
constexpr size_t kCertLengthAnswer = 2;
constexpr size_t kFreeSpaceAnswer = 3;
constexpr size_t kKeyStateBytes = 2;

// Has to run before a slot is narrowed to one byte, or 0x101 would be sent as slot 01.
bool ValidSlot(uint32_t slot) { return slot >= HALBRO_SLOT_MIN && slot <= HALBRO_SLOT_MAX; }
bool ValidPair(uint32_t pairType) { return pairType == 1 || pairType == 2; }

// High byte first: 300 (0x012C) becomes 01 2C. Higher bits are dropped, so callers keep `v` within
// kU16Max.
void PutU16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  // `shift` must be signed: the loop ends when it reaches -8.
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

// Key material of a command leaves no copy behind.
struct WipedBytes {
  std::vector<uint8_t> bytes;
  ~WipedBytes() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

bool PublicKeyLengthOk(uint8_t type, size_t answerLen) {
  if (type == HALBRO_PUBKEY_RSA) {
    return std::find(std::begin(kRsaAnswers), std::end(kRsaAnswers), answerLen) != std::end(kRsaAnswers);
  }
  if (type == HALBRO_PUBKEY_ECC) return answerLen == kEccAnswer;
  return true;  // other types are the card's business
}

}  // namespace

// On entry `*outLen` is the capacity; it is replaced by the result's size only when the check
// returns OK. The check works on a 64-bit local, so a refused copy leaves the caller's value
// alone. An OK without `proceed` reports the size and copies nothing.
VeskRet Halbro_CopyOut(const std::vector<uint8_t>& result, uint8_t* out, uint32_t* outLen) {
  if (outLen == nullptr) return VESK_RET_ARGUMENTBAD;
  if (result.size() > UINT32_MAX) return VESK_RET_DATA_LEN_ERROR;
  uint64_t capacity = *outLen;
  bool proceed = false;
  const VeskRet ret = COS_CheckCapacity(out, &capacity, result.size(), ShortBuffer::KeepCapacity, &proceed);
  // An empty vector may have a null data pointer, which memcpy must not be given even for 0 bytes.
  if (proceed && !result.empty()) std::memcpy(out, result.data(), result.size());
  if (ret == VESK_RET_OK) *outLen = static_cast<uint32_t>(result.size());
  return ret;
}

HalbroAPI_ZAvozTF::HalbroAPI_ZAvozTF(BaseAPIEx_ZAvoz* channel) : m_channel(channel), m_marker(Key_NewMarker()) {}

HalbroAPI_ZAvozTF::~HalbroAPI_ZAvozTF() = default;

VeskRet HalbroAPI_ZAvozTF::command(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t ins, uint8_t p1,
                                   uint8_t p2, const std::vector<uint8_t>& data, std::vector<uint8_t>* reply) {
  return ZAvozTF_Command(m_channel, dev, ctx, ins, p1, p2, data.empty() ? nullptr : data.data(), data.size(),
                         reply);
}

// Tests `outLen` before the exchange although only Halbro_CopyOut uses it, so a missing length
// pointer is reported without sending a command. The capacity itself is compared only after the
// answer is in.
VeskRet HalbroAPI_ZAvozTF::readAll(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t ins, uint8_t p1,
                                   std::vector<uint8_t>* answer, uint32_t* outLen) {
  const VeskRet ret = Key_CheckObject(m_channel, m_marker);
  if (ret != VESK_RET_OK) return ret;
  if (outLen == nullptr) return VESK_RET_ARGUMENTBAD;
  return command(dev, ctx, ins, p1, 0x00, {}, answer);
}

VeskRet HalbroAPI_ZAvozTF::getKeyID(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t keyIndex, uint8_t* out,
                                    uint32_t* outLen) {
  VeskRet ret = Key_CheckObject(m_channel, m_marker);
  if (ret != VESK_RET_OK) return ret;
  if (!ValidSlot(keyIndex)) return VESK_RET_ARGUMENTBAD;
  std::vector<uint8_t> id;
  ret = readAll(dev, ctx, HALBRO_INS_KEY_ID, static_cast<uint8_t>(keyIndex), &id, outLen);
  return ret != VESK_RET_OK ? ret : Halbro_CopyOut(id, out, outLen);
}

// `loaded` must have room for two bytes: the whole answer is copied and there is no capacity
// argument. An answer of another length leaves it unwritten.
VeskRet HalbroAPI_ZAvozTF::keyLoaded(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t keyIndex,
                                     uint8_t* loaded) {
  VeskRet ret = Key_CheckObject(m_channel, m_marker);
  if (ret != VESK_RET_OK) return ret;
  if (!ValidSlot(keyIndex) || loaded == nullptr) return VESK_RET_ARGUMENTBAD;
  std::vector<uint8_t> state;
  ret = command(dev, ctx, HALBRO_INS_KEY_LOADED, static_cast<uint8_t>(keyIndex), 0x00, {}, &state);
  if (ret != VESK_RET_OK) return ret;
  if (state.size() != kKeyStateBytes) return VESK_RET_IN_DATA_INVALID;
  std::memcpy(loaded, state.data(), kKeyStateBytes);
  return VESK_RET_OK;
}

VeskRet HalbroAPI_ZAvozTF::genKeyPair(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t keyIndex,
                                      uint32_t keyType, uint32_t keyBits) {
  const VeskRet ret = Key_CheckObject(m_channel, m_marker);
  if (ret != VESK_RET_OK) return ret;
  if (!ValidSlot(keyIndex)) return VESK_RET_ARGUMENTBAD;
  for (const KeyGenRow& row : kKeyGen) {
    if (row.type == keyType && row.bits == keyBits) {
      // P1 and P2 are taken by the algorithm and size here, so the slot goes in the data field.
      // The braces build a one-byte vector holding the slot, not a vector of that many bytes.
      return command(dev, ctx, HALBRO_INS_GEN_KEY_PAIR, row.p1, row.sizeCode, {static_cast<uint8_t>(keyIndex)},
                     nullptr);
    }
  }
  return VESK_RET_ARGUMENTBAD;
}

VeskRet HalbroAPI_ZAvozTF::exportPubKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t keyIndex,
                                        uint8_t* out, uint32_t* outLen) {
  VeskRet ret = Key_CheckObject(m_channel, m_marker);
  if (ret != VESK_RET_OK) return ret;
  if (!ValidSlot(keyIndex)) return VESK_RET_ARGUMENTBAD;
  std::vector<uint8_t> answer;
  ret = readAll(dev, ctx, HALBRO_INS_EXPORT_PUBKEY, static_cast<uint8_t>(keyIndex), &answer, outLen);
  if (ret != VESK_RET_OK) return ret;
  // The first byte selects the length rule, so an empty answer has to be excluded first. The type
  // byte counts towards the length and is dropped only afterwards: a 65-byte ECC answer gives the
  // caller 64 bytes.
  if (answer.empty() || !PublicKeyLengthOk(answer[0], answer.size())) return VESK_RET_IN_DATA_INVALID;
  answer.erase(answer.begin());
  return Halbro_CopyOut(answer, out, outLen);
}

// The data field is the key ID, the tag, then `keyData` as given. `keyLen` is only checked and is
// not sent. `keyId` must point to at least HALBRO_KEY_ID_LEN bytes, since no length comes with it.
VeskRet HalbroAPI_ZAvozTF::importMainKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* keyId,
                                         const uint8_t* keyData, uint32_t keyDataLen, uint32_t keyLen,
                                         uint32_t pairType) {
  const VeskRet ret = Key_CheckObject(m_channel, m_marker);
  if (ret != VESK_RET_OK) return ret;
  if (keyId == nullptr || keyData == nullptr || keyDataLen == 0 || keyLen != HALBRO_SYM_KEY_LEN ||
      !ValidPair(pairType)) {
    return VESK_RET_ARGUMENTBAD;
  }
  WipedBytes data;
  data.bytes.assign(keyId, keyId + HALBRO_KEY_ID_LEN);
  data.bytes.push_back(HALBRO_MAIN_KEY_TAG);
  data.bytes.insert(data.bytes.end(), keyData, keyData + keyDataLen);
  return command(dev, ctx, HALBRO_INS_IMPORT_MAIN_KEY, 0x00, static_cast<uint8_t>(pairType), data.bytes, nullptr);
}

// Unlike a main key, the work key has a fixed length and no tag before it; the two attribute bytes
// close the data field.
VeskRet HalbroAPI_ZAvozTF::importWorkKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* keyId,
                                         const uint8_t* workKey, uint32_t workKeyLen, uint32_t keyLen,
                                         uint32_t pairType, uint8_t attr1, uint8_t attr2) {
  const VeskRet ret = Key_CheckObject(m_channel, m_marker);
  if (ret != VESK_RET_OK) return ret;
  if (workKeyLen != HALBRO_SYM_KEY_LEN || keyId == nullptr || workKey == nullptr || keyLen != HALBRO_SYM_KEY_LEN ||
      !ValidPair(pairType)) {
    return VESK_RET_ARGUMENTBAD;
  }
  WipedBytes data;
  data.bytes.assign(keyId, keyId + HALBRO_KEY_ID_LEN);
  data.bytes.insert(data.bytes.end(), workKey, workKey + HALBRO_SYM_KEY_LEN);
  data.bytes.push_back(attr1);
  data.bytes.push_back(attr2);
  return command(dev, ctx, HALBRO_INS_IMPORT_WORK_KEY, 0x00, static_cast<uint8_t>(pairType), data.bytes, nullptr);
}

// Marks only the final piece as last. With C for HALBRO_CHUNK, 2C + 5 bytes go as C (more), C
// (more), 5 (last), and exactly 2C as C (more), C (last), so no empty closing command is sent. A
// length of 0 sends nothing and returns OK; callers refuse it beforehand. The first failure ends
// the run, with earlier replies still in `collected`.
VeskRet HalbroAPI_ZAvozTF::sendChunks(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t ins,
                                      const uint8_t* data, size_t len, std::vector<uint8_t>* collected) {
  size_t pos = 0;
  while (pos < len) {
    const size_t n = std::min(HALBRO_CHUNK, len - pos);
    const bool last = pos + n == len;
    std::vector<uint8_t> part;
    const VeskRet ret = ZAvozTF_Command(m_channel, dev, ctx, ins, last ? HALBRO_CHUNK_LAST : HALBRO_CHUNK_MORE,
                                        0x00, data + pos, n, collected != nullptr ? &part : nullptr);
    if (ret != VESK_RET_OK) return ret;
    if (collected != nullptr) collected->insert(collected->end(), part.begin(), part.end());
    pos += n;
  }
  return VESK_RET_OK;
}

// Encryption and decryption differ only in `ins`. The opening command carries the key ID and total
// length; the chunks follow under the same instruction. `out` is written only after the last chunk
// has succeeded, so a failed run delivers no partial result.
VeskRet HalbroAPI_ZAvozTF::workKeyCipher(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t ins,
                                         const uint8_t* in, uint32_t inLen, const uint8_t* keyId, uint8_t* out,
                                         uint32_t* outLen) {
  VeskRet ret = Key_CheckObject(m_channel, m_marker);
  if (ret != VESK_RET_OK) return ret;
  if (in == nullptr || inLen == 0 || keyId == nullptr || outLen == nullptr) return VESK_RET_ARGUMENTBAD;
  // The opening command announces the length in two bytes.
  if (inLen > kU16Max) return VESK_RET_DATA_LEN_ERROR;
  std::vector<uint8_t> open(keyId, keyId + HALBRO_KEY_ID_LEN);
  PutU16(&open, inLen);
  ret = command(dev, ctx, ins, HALBRO_CHUNK_OPEN, 0x00, open, nullptr);
  if (ret != VESK_RET_OK) return ret;
  // The collected reply is plain text when decrypting, hence the wiping buffer.
  WipedBytes result;
  ret = sendChunks(dev, ctx, ins, in, inLen, &result.bytes);
  if (ret != VESK_RET_OK) return ret;
  return Halbro_CopyOut(result.bytes, out, outLen);
}

VeskRet HalbroAPI_ZAvozTF::encryptWithWorkKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* in,
                                              uint32_t inLen, const uint8_t* keyId, uint8_t* out,
                                              uint32_t* outLen) {
  return workKeyCipher(dev, ctx, HALBRO_INS_ENCRYPT, in, inLen, keyId, out, outLen);
}

VeskRet HalbroAPI_ZAvozTF::decryptWithWorkKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* in,
                                              uint32_t inLen, const uint8_t* keyId, uint8_t* out,
                                              uint32_t* outLen) {
  return workKeyCipher(dev, ctx, HALBRO_INS_DECRYPT, in, inLen, keyId, out, outLen);
}

VeskRet HalbroAPI_ZAvozTF::destroySEKey(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  const VeskRet ret = Key_CheckObject(m_channel, m_marker);
  if (ret != VESK_RET_OK) return ret;
  VeskRet first = VESK_RET_OK;
  // A failed command does not stop the loop, so the remaining destroy commands are still sent. The
  // return value is the first failure: if P1 0 fails and P1 1 succeeds, the caller sees the error
  // of P1 0.
  for (uint8_t p1 = 0; p1 < HALBRO_DESTROY_COMMANDS; ++p1) {
    const VeskRet r = command(dev, ctx, HALBRO_INS_DESTROY_KEY, p1, 0x00, {}, nullptr);
    if (first == VESK_RET_OK) first = r;
  }
  return first;
}

VeskRet HalbroAPI_ZAvozTF::whoAmI(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* out, uint32_t* outLen) {
  std::vector<uint8_t> id;
  const VeskRet ret = readAll(dev, ctx, HALBRO_INS_WHO_AM_I, 0x00, &id, outLen);
  if (ret != VESK_RET_OK) return ret;
  // Turns digit values in this range into ASCII: 7 becomes 0x37. The second bound covers an answer
  // shorter than the range.
  for (size_t i = HALBRO_WHOAMI_DIGITS_FIRST; i < HALBRO_WHOAMI_DIGITS_END && i < id.size(); ++i) {
    id[i] = static_cast<uint8_t>(id[i] + '0');
  }
  return Halbro_CopyOut(id, out, outLen);
}

VeskRet HalbroAPI_ZAvozTF::getFlashID(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* out,
                                      uint32_t* outLen) {
  std::vector<uint8_t> id;
  const VeskRet ret = readAll(dev, ctx, HALBRO_INS_FLASH_ID, 0x00, &id, outLen);
  return ret != VESK_RET_OK ? ret : Halbro_CopyOut(id, out, outLen);
}

VeskRet HalbroAPI_ZAvozTF::writeCert(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t certId,
                                     const uint8_t* data, uint32_t dataLen) {
  VeskRet ret = Key_CheckObject(m_channel, m_marker);
  if (ret != VESK_RET_OK) return ret;
  if (data == nullptr || dataLen == 0) return VESK_RET_ARGUMENTBAD;
  if (dataLen > kU16Max) return VESK_RET_DATA_LEN_ERROR;
  // The length comes first, then the full certificate ID, whose low byte is also sent as P2. For
  // 1000 bytes and ID 0x0102 the data field is 03 E8 00 00 01 02 and P2 is 02.
  std::vector<uint8_t> open;
  PutU16(&open, dataLen);
  PutU32(&open, certId);
  ret = command(dev, ctx, HALBRO_INS_WRITE_CERT, HALBRO_CHUNK_OPEN, static_cast<uint8_t>(certId), open, nullptr);
  if (ret != VESK_RET_OK) return ret;
  return sendChunks(dev, ctx, HALBRO_INS_WRITE_CERT, data, dataLen, nullptr);
}

VeskRet HalbroAPI_ZAvozTF::readCert(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t certId, uint8_t* out,
                                    uint32_t* outLen) {
  VeskRet ret = Key_CheckObject(m_channel, m_marker);
  if (ret != VESK_RET_OK) return ret;
  if (outLen == nullptr) return VESK_RET_ARGUMENTBAD;
  std::vector<uint8_t> id, announced;
  PutU32(&id, certId);
  ret = command(dev, ctx, HALBRO_INS_READ_CERT, HALBRO_CHUNK_OPEN, 0x00, id, &announced);
  if (ret != VESK_RET_OK) return ret;
  if (announced.size() != kCertLengthAnswer) return VESK_RET_IN_DATA_INVALID;
  // Big-endian: 02 58 announces 600 bytes. Two bytes cap the total at 65535, so `asked` below fits
  // PutU16. An announced 0 skips the loop and yields an empty certificate.
  size_t remaining = (static_cast<size_t>(announced[0]) << 8) | announced[1];

  std::vector<uint8_t> cert;
  // The requests carry a length but no offset, so each relies on the card continuing after the
  // previous part. A part may be shorter than asked; `remaining` falls by what arrived, and the
  // last marker can then go out more than once.
  while (remaining != 0) {
    const size_t asked = std::min(HALBRO_CHUNK, remaining);
    std::vector<uint8_t> request, part;
    PutU16(&request, static_cast<uint32_t>(asked));
    ret = command(dev, ctx, HALBRO_INS_READ_CERT, remaining > HALBRO_CHUNK ? HALBRO_CHUNK_MORE : HALBRO_CHUNK_LAST,
                  0x00, request, &part);
    if (ret != VESK_RET_OK) return ret;
    // What arrived counts: an empty part would never end, a longer one
    // would run past the announced length.
    if (part.empty() || part.size() > asked) return VESK_RET_IN_DATA_INVALID;
    cert.insert(cert.end(), part.begin(), part.end());
    remaining -= part.size();
  }
  return Halbro_CopyOut(cert, out, outLen);
}

VeskRet HalbroAPI_ZAvozTF::innerDeleteCert(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t certId,
                                           uint8_t all) {
  const VeskRet ret = Key_CheckObject(m_channel, m_marker);
  if (ret != VESK_RET_OK) return ret;
  // P1 0 with no data covers all certificates, and `certId` is ignored; P1 1 with the four-byte ID
  // names one.
  if (all != 0) return command(dev, ctx, HALBRO_INS_DELETE_CERT, 0x00, 0x00, {}, nullptr);
  std::vector<uint8_t> id;
  PutU32(&id, certId);
  return command(dev, ctx, HALBRO_INS_DELETE_CERT, 0x01, 0x00, id, nullptr);
}

VeskRet HalbroAPI_ZAvozTF::deleteCert(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t certId) {
  return innerDeleteCert(dev, ctx, certId, 0);
}

VeskRet HalbroAPI_ZAvozTF::deleteAllCerts(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  return innerDeleteCert(dev, ctx, 0, 1);
}

VeskRet HalbroAPI_ZAvozTF::getFreeSpaceSize(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t* size) {
  VeskRet ret = Key_CheckObject(m_channel, m_marker);
  if (ret != VESK_RET_OK) return ret;
  if (size == nullptr) return VESK_RET_PARSER_INVALID;
  std::vector<uint8_t> answer;
  ret = command(dev, ctx, HALBRO_INS_FREE_SPACE, 0x00, 0x00, {}, &answer);
  if (ret != VESK_RET_OK) return ret;
  // Three big-endian bytes: 01 02 03 gives 0x010203, or 66051. The largest value is 0xFFFFFF.
  if (answer.size() != kFreeSpaceAnswer) return VESK_RET_IN_DATA_INVALID;
  *size = (static_cast<uint32_t>(answer[0]) << 16) | (static_cast<uint32_t>(answer[1]) << 8) | answer[2];
  return VESK_RET_OK;
}
