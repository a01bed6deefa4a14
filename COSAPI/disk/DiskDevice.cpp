/*
 * Runs the raw 512-byte exchanges behind authentication, command-mode switching, loader switching,
 * ISO image transfer and serial handling for a disk device. Each operation checks its arguments,
 * builds a 16-byte CDB and passes it with its data to DiskRawWrite or DiskRawRead; the second
 * identifier goes through the framed DiskCommand instead. Authentication chains three steps:
 * challenge read, token computation, token write. The channel is borrowed, and the one state that
 * changes between calls is the command-mode flag, which decides whether leaveThirdParty has
 * anything to undo.
 */
#include "COSAPI/disk/DiskDevice.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommUtilCipher.h"
#include "vesk_disk_constants.h"

// diskToLoader sends sizeof this array, so a terminating zero counted in it would change the
// length and stop the build here.
static_assert(sizeof vesk_disk_constants::loader_switch_text == 7, "seven-character loader text");

namespace {

// Byte 13/14 of the mode CDB (parameter list length 0x014F).
DiskCdb ModeCdb() {
  return DiskCdb::make({DISK_CDB_WRITE, DISK_WRITE_MODE, 0x05}).set(13, 0x01).set(14, 0x4F);
}

// Clears a borrowed buffer on scope exit, so every early return wipes it too. Declare it after its
// buffer, which must outlive it.
struct Wiped {
  uint8_t* p;
  size_t n;
  ~Wiped() { OPENSSL_cleanse(p, n); }
};

}  // namespace

// Combines the challenge with fresh random bytes R, encrypts the result and returns R followed by
// the ciphertext. All work happens in local buffers, so a failure at any step leaves out and
// *outLen as they were.
VeskRet DiskAuth_GenerateToken(const DiskAuthKeys& keys, uint64_t selector, const uint8_t* challenge,
                               size_t challengeLen, uint8_t* out, size_t* outLen) {
  if (challengeLen != DISK_CHALLENGE_LEN || outLen == nullptr || out == nullptr || challenge == nullptr) {
    return VESK_RET_ARGUMENTBAD;
  }
  if (*outLen < DISK_AUTH_TOKEN_LEN) return VESK_RET_BUFFER_TOO_SMALL;
  uint8_t r[DISK_CHALLENGE_LEN];
  uint8_t x[DISK_CHALLENGE_LEN];
  uint8_t c[DISK_CHALLENGE_LEN];
  Wiped wr{r, sizeof r}, wx{x, sizeof x}, wc{c, sizeof c};
  // A new R per call makes tokens differ even for a repeated challenge. RAND_bytes reports success
  // only as 1; any other result has to stop here, since r would not hold usable random data.
  if (RAND_bytes(r, sizeof r) != 1) return VESK_RET_CRYPTO_FAIL;
  for (size_t i = 0; i < DISK_CHALLENGE_LEN; ++i) x[i] = static_cast<uint8_t>(challenge[i] ^ r[i]);
  // The full 64-bit selector is compared, so 256 is refused rather than taken as 0. A family that
  // leaves one key null gets the same ARGUMENTBAD.
  const uint8_t* key = selector == 0 ? keys.key0 : selector == 1 ? keys.key1 : nullptr;
  if (key == nullptr) return VESK_RET_ARGUMENTBAD;
  uint64_t cLen = sizeof c;
  const VeskRet ret = COSCommon_CommUtilRetConvert(CommUtil_aes256_ecb(key, x, sizeof x, c, &cLen, 0, 1));
  if (ret != VESK_RET_OK) return ret;
  // The 32-byte input is two whole AES blocks, so exactly 32 bytes must come back; another length
  // would break the fixed 64-byte layout.
  if (cLen != sizeof c) return VESK_RET_CRYPTO_FAIL;
  std::memcpy(out, r, sizeof r);
  std::memcpy(out + sizeof r, c, sizeof c);
  *outLen = DISK_AUTH_TOKEN_LEN;
  return VESK_RET_OK;
}

template <class Channel>
VeskRet DiskDeviceBody<Channel>::guards() const {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (!m_marker) return VESK_RET_PARSER_INVALID;
  return VESK_RET_OK;
}

// The challenge is read in clear, without the link key. *len goes to the parser by value, which is
// why the caller's variable keeps its size.
template <class Channel>
VeskRet DiskDeviceBody<Channel>::readChallenge(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* out,
                                               size_t* len) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (out == nullptr || len == nullptr) return VESK_RET_ARGUMENTBAD;
  DiskReply reply;
  ret = DiskRawRead(m_channel, dev, ctx, DiskCdb::make({DISK_CDB_READ, DISK_READ_CHALLENGE, 0x01}),
                    DISK_DEFAULT_REPLY_LEN, nullptr, &reply);
  if (ret != VESK_RET_OK) return ret;
  return DiskReply_Challenge(reply.data(), reply.size(), out, *len);
}

// The channel and marker are checked inside readChallenge, before anything is sent. len is still
// 32 afterwards, the only challenge length the token generator accepts. A selector above 1 fails
// there, after the challenge read but before any token is written.
template <class Channel>
VeskRet DiskDeviceBody<Channel>::authenticate(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t selector) {
  uint8_t challenge[DISK_CHALLENGE_LEN] = {};
  uint8_t token[DISK_AUTH_TOKEN_LEN] = {};
  Wiped wt{token, sizeof token};
  size_t len = sizeof challenge;
  VeskRet ret = readChallenge(dev, ctx, challenge, &len);
  if (ret != VESK_RET_OK) return ret;
  size_t tokenLen = sizeof token;
  ret = generateAuthData(selector, challenge, len, token, &tokenLen);
  if (ret != VESK_RET_OK) return ret;
  return innerExternalAuth(dev, ctx, selector, token, tokenLen);
}

template <class Channel>
VeskRet DiskDeviceBody<Channel>::innerExternalAuth(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t selector,
                                                   const uint8_t* token, size_t tokenLen) {
  const VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  // At most 511 bytes pass; DiskRawWrite fills the rest of the block with zeros, so a 64-byte
  // token is followed by 448 zero bytes.
  if (token == nullptr || tokenLen >= DISK_BLOCK_LEN) return VESK_RET_ARGUMENTBAD;
  // Only the low byte of the selector travels in the CDB. Through authenticate it is 0 or 1 by
  // this point.
  const DiskCdb cdb = DiskCdb::make({DISK_CDB_WRITE, DISK_WRITE_AUTH, 0x01, static_cast<uint8_t>(selector)});
  return DiskRawWrite(m_channel, dev, ctx, cdb, token, tokenLen, DISK_BLOCK_LEN, DiskLink(m_channel));
}

// Sends the two mark bytes at the start of an otherwise zero block. The order of the pair alone
// tells entering from leaving, as the CDB is the same for both.
template <class Channel>
VeskRet DiskDeviceBody<Channel>::modeBlock(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t first,
                                           uint8_t second) {
  const VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  const uint8_t mark[] = {first, second};
  return DiskRawWrite(m_channel, dev, ctx, ModeCdb(), mark, sizeof mark, DISK_BLOCK_LEN, DiskLink(m_channel));
}

template <class Channel>
VeskRet DiskDeviceBody<Channel>::connectThirdParty(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  const VeskRet ret = modeBlock(dev, ctx, 0xAA, 0x55);
  // Set only after the write succeeded, so leaveThirdParty never tries to undo a switch that
  // failed.
  if (ret == VESK_RET_OK) m_thirdPartyMode = true;
  return ret;
}

template <class Channel>
VeskRet DiskDeviceBody<Channel>::disconnectThirdParty(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  const VeskRet ret = modeBlock(dev, ctx, 0x55, 0xAA);
  // A failed leave keeps the flag set, so a later leaveThirdParty tries once more.
  if (ret == VESK_RET_OK) m_thirdPartyMode = false;
  return ret;
}

template <class Channel>
void DiskDeviceBody<Channel>::leaveThirdParty(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  if (m_thirdPartyMode) (void)disconnectThirdParty(dev, ctx);
  // Cleared even when the leave failed: cleanup makes one attempt and a second call sends nothing.
  m_thirdPartyMode = false;
}

template <class Channel>
VeskRet DiskDeviceBody<Channel>::diskToLoader(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  const VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  return DiskRawWrite(m_channel, dev, ctx, DiskCdb::make({DISK_CDB_WRITE, DISK_WRITE_TO_LOADER}),
                      vesk_disk_constants::loader_switch_text, sizeof vesk_disk_constants::loader_switch_text,
                      DISK_BLOCK_LEN, DiskLink(m_channel));
}

namespace {

// First sector and sector count of a sector-aligned transfer of `length`
// bytes; the rounded length goes to *rounded.
VeskRet IsoSpan(uint64_t offset, size_t length, uint32_t* first, uint32_t* count, size_t* rounded) {
  // The offset must be sector-aligned, but the length need not be. Offset 1024 with length 700
  // gives first 2, rounded 1024 and count 2.
  if (length == 0 || offset % DISK_SECTOR_LEN != 0) return VESK_RET_ARGUMENTBAD;
  // Checking the length before rounding keeps the addition below from overflowing. The limit,
  // 101888, is itself 199 whole sectors, so rounding cannot pass it. A first sector above
  // 0xFFFFFFFF would not fit its four CDB bytes.
  if (length > DISK_MAX_TRANSFER || offset / DISK_SECTOR_LEN > DISK_MAX_SECTOR) return VESK_RET_DATA_LEN_ERROR;
  *rounded = (length + DISK_SECTOR_LEN - 1) / DISK_SECTOR_LEN * DISK_SECTOR_LEN;
  *first = static_cast<uint32_t>(offset / DISK_SECTOR_LEN);
  *count = static_cast<uint32_t>(*rounded / DISK_SECTOR_LEN);
  return VESK_RET_OK;
}

}  // namespace

template <class Channel>
VeskRet DiskDeviceBody<Channel>::isoWrite(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t offset,
                                          const uint8_t* data, size_t length) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (data == nullptr) return VESK_RET_ARGUMENTBAD;
  uint32_t first = 0, count = 0;
  size_t rounded = 0;
  ret = IsoSpan(offset, length, &first, &count, &rounded);
  if (ret != VESK_RET_OK) return ret;
  DiskCdb cdb = DiskCdb::make({DISK_CDB_WRITE, DISK_WRITE_ISO, 0x00});
  // First sector in bytes 3 to 6, count in bytes 7 to 10, low byte first: sector 0x12345 is stored
  // as 45 23 01 00.
  cdb.setLe32(3, first).setLe32(7, count);
  // Whole sectors are written, so a partial last one is padded with zeros: 700 bytes overwrite
  // 1024, the final 324 with zeros.
  return DiskRawWrite(m_channel, dev, ctx, cdb, data, length, rounded, nullptr);
}

template <class Channel>
VeskRet DiskDeviceBody<Channel>::isoRead(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t offset,
                                         uint8_t* out, size_t* length) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (length == nullptr) return VESK_RET_ARGUMENTBAD;
  uint32_t first = 0, count = 0;
  size_t rounded = 0;
  ret = IsoSpan(offset, *length, &first, &count, &rounded);
  if (ret != VESK_RET_OK) return ret;
  DiskCdb cdb = DiskCdb::make({DISK_CDB_READ, DISK_READ_ISO, 0x00});
  cdb.setLe32(3, first).setLe32(7, count);
  DiskReply reply;
  // Asks for the rounded length, since the disk transfers whole sectors; only *length bytes are
  // handed on.
  ret = DiskRawRead(m_channel, dev, ctx, cdb, rounded, nullptr, &reply);
  if (ret != VESK_RET_OK) return ret;
  // A reply without a buffer has size 0 and, as *length is at least 1, is refused here before the
  // copy. *length is never changed.
  if (reply.size() < *length) return VESK_RET_RECEIVE_DATA_INVALID;
  // With a null out the read still takes place and its length is checked, but the data is dropped.
  if (out != nullptr) std::memcpy(out, reply.data(), *length);
  return VESK_RET_OK;
}

template <class Channel>
VeskRet DiskDeviceBody<Channel>::serialWrite(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* sn,
                                             size_t snLen) {
  const VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (sn == nullptr || snLen == 0) return VESK_RET_ARGUMENTBAD;
  // Keeps the serial within what the serial read can return, and its length within the single byte
  // at block[0].
  if (snLen >= DISK_SERIAL_FIELD_LEN) return VESK_RET_DATA_LEN_ERROR;
  uint8_t block[DISK_BLOCK_LEN] = {};
  block[0] = static_cast<uint8_t>(snLen);
  std::memcpy(block + 1, sn, snLen);
  std::memcpy(block + DISK_BLOCK_GUARD_AT, vesk_disk_constants::guard_word, sizeof vesk_disk_constants::guard_word);
  return DiskRawWrite(m_channel, dev, ctx, DiskCdb::make({DISK_CDB_WRITE, DISK_WRITE_SERIAL}), block, sizeof block,
                      DISK_BLOCK_LEN, nullptr);
}

// Relies on the caller having run guards() and passing a non-null info; neither is checked here.
template <class Channel>
VeskRet DiskDeviceBody<Channel>::readSerial(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_DevInfo* info) {
  DiskReply reply;
  const VeskRet ret = DiskRawRead(m_channel, dev, ctx, DiskCdb::make({DISK_CDB_READ, DISK_READ_SERIAL}),
                                  DISK_DEFAULT_REPLY_LEN, nullptr, &reply);
  if (ret != VESK_RET_OK) return ret;
  return DiskReply_Serial(reply.data(), reply.size(), info->idBlock);
}

// Also expects guards() to have passed. DiskCommand polls while the disk is busy and converts the
// reply status, so the parser sees only replies of successful commands.
template <class Channel>
VeskRet DiskDeviceBody<Channel>::readSecondId(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* out,
                                              size_t size) {
  DiskReply reply;
  const VeskRet ret = DiskCommand(m_channel, dev, ctx, DISK_CMD_SECOND_ID, nullptr, 0, &reply);
  if (ret != VESK_RET_OK) return ret;
  return DiskReply_SecondId(reply.data(), reply.size(), out, size);
}

template <class Channel>
const uint8_t DiskDeviceBody<Channel>::m_thirdPartyWrite[DISK_CDB_LEN] = {
    0x3B, 0x02, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};
template <class Channel>
const uint8_t DiskDeviceBody<Channel>::m_thirdPartyRead[DISK_CDB_LEN] = {
    0x3C, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};

// The member bodies are visible only in this source, and the header declares these instantiations
// extern. Another channel type needs a line in both places, or its users fail to link.
template class DiskDeviceBody<BaseAPIEx_Orlen>;
template class DiskDeviceBody<BaseAPIEx_SafeDisk>;
