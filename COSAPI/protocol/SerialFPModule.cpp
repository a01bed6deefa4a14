/*
 * Exchanges module frames with a fingerprint module over a serial line, where a reply can be
 * preceded by noise and has no marked end. sendInput therefore hunts for the four sync bytes,
 * reads the rest of the header and uses its length field to decide how much more to read, then
 * leaves the judging of the frame to unwrapCmd. sendCommand puts pauses around the read, and its
 * overload for module command sets repeats the whole exchange on cipher failures and failing
 * status bytes, up to fixed limits.
 */
#include "COSAPI/protocol/SerialFPModule.h"

#include <cstring>
#include <memory>

#include "COSAPI/protocol/CmdCodec.h"
#include "COSAPI/protocol/SecureBytes.h"
#include "COSAPI/protocol/SerialLine.h"

namespace {

constexpr std::initializer_list<CmdSetKind> kSerialSets = {CmdSetKind::SModule, CmdSetKind::SModuleBin,
                                                           CmdSetKind::BinStream};
constexpr uint64_t kHeaderRest = 4;  // flag word and length after the sync bytes
// Four sync bytes and the two-byte flag word come before the length, which is sent high byte
// first.
constexpr uint64_t kLengthAt = 6;
constexpr uint64_t kCrcLen = 2;

// Works from the low bit up, so poly is the bit-reversed form, and starts from 0. With 0xA001 the
// single byte 0x01 gives 0xC0C1.
uint16_t ReflectedCrc16(uint16_t poly, const uint8_t* data, uint64_t len) {
  uint16_t crc = 0;
  for (uint64_t i = 0; i < len; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ poly) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

}  // namespace

const uint8_t CmdProtocal_SerialFPModule::m_sync[4] = {0xEF, 0x01, 0xFF, 0xFF};

VeskRet CmdProtocal_SerialFPModule::getSyncByteLen(uint64_t* len) {
  if (len == nullptr) return VESK_RET_ARGUMENTBAD;
  *len = sizeof m_sync;
  return VESK_RET_OK;
}

// Checks a whole prefix and accepts further bytes behind it; checkSyncByte tests a single
// position, for input arriving byte by byte.
VeskRet CmdProtocal_SerialFPModule::checkSyncBytes(const uint8_t* bytes, uint64_t len) {
  if (bytes == nullptr) return VESK_RET_ARGUMENTBAD;
  if (len < sizeof m_sync || std::memcmp(bytes, m_sync, sizeof m_sync) != 0) return VESK_RET_RECEIVE_DATA_INVALID;
  return VESK_RET_OK;
}

VeskRet CmdProtocal_SerialFPModule::checkSyncByte(uint8_t byte, uint64_t index) {
  if (index >= sizeof m_sync || m_sync[index] != byte) return VESK_RET_RECEIVE_DATA_INVALID;
  return VESK_RET_OK;
}

uint16_t CmdProtocal_SerialFPModule::crc16_calc(const uint8_t* data, uint64_t len) {
  return ModuleFrame_Crc16(data, len);
}

// Separate from crc16_calc, which gives the module frame's own check value. Null data gives 0, the
// same as empty data.
uint16_t CmdProtocal_SerialFPModule::crc16_ibm(const uint8_t* data, uint64_t len) {
  return data == nullptr ? 0 : ReflectedCrc16(0xA001, data, len);
}

VeskRet CmdProtocal_SerialFPModule::wrapCmd(const CmdCryptParam* crypt, ProtocalParam*, const CmdSet* cmd,
                                            uint8_t* out, uint64_t* outLen) {
  CmdSetKind kind;
  VeskRet ret = CmdCodec_Select(cmd, kSerialSets, &kind);
  if (ret != VESK_RET_OK) return ret;
  if (outLen == nullptr) return VESK_RET_ARGUMENTBAD;
  // Holds the encoded command, and its allocator wipes the bytes when the function returns.
  SecureBytes frame;
  ret = CmdCodec_AppendBody(kind, crypt, *cmd, &frame);
  if (ret != VESK_RET_OK) return ret;
  return CmdSet_PlaceOutput(frame.data(), frame.size(), out, outLen);
}

VeskRet CmdProtocal_SerialFPModule::unwrapCmd(const CmdCryptParam* crypt, ProtocalParam*, const uint8_t* in,
                                              uint64_t inLen, CmdSet* reply) {
  CmdSetKind kind;
  const VeskRet ret = CmdCodec_Select(reply, kSerialSets, &kind);
  if (ret != VESK_RET_OK) return ret;
  return CmdCodec_ParseBody(kind, crypt, in, inLen, reply);
}

BaseAPIEx_SerialFPModule::BaseAPIEx_SerialFPModule()
    : BaseAPIEx(std::make_unique<CmdProtocal_SerialFPModule>(), true) {}

VeskRet BaseAPIEx_SerialFPModule::sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                             const CmdControlParam*, ProtocalParam_SerialFPModule* param,
                                             const CmdSet* cmd) {
  return SerialLine_WriteCommand(codec(), dev, ctx, crypt, param, cmd);
}

// Reads one byte at a time until the sync bytes stand at buf[0..syncLen).
// A byte that breaks a partial match is tested again as a first sync byte,
// so a frame start right after noise is not lost.
VeskRet BaseAPIEx_SerialFPModule::huntSync(void* dev, const _cosDeviceContext* ctx, uint8_t* buf, uint64_t syncLen) {
  uint64_t p = 0;
  int restarts = 0;
  // p counts the sync bytes matched so far. For 00 EF EF 01 FF FF the first byte is dropped, the
  // second EF breaks the match at p = 1 but is kept as a new start, and the last three complete
  // it.
  while (p < syncLen) {
    uint64_t got = 0;
    const VeskRet ret = SerialLine_Read(dev, ctx, buf + p, 1, &got);
    if (ret != VESK_RET_OK) return ret;
    if (codec()->checkSyncByte(buf[p], p) == VESK_RET_OK) {
      ++p;
      continue;
    }
    if (++restarts >= SERIAL_SYNC_MAX_RESTARTS) {
      // Read on as if found; the unwrap refuses what is not a frame.
      std::memset(buf + p, 0, syncLen - p);
      return VESK_RET_OK;
    }
    // Saved before p is reset, because p is its index. Trying it as the first byte is enough: EF
    // occurs once in the pattern, so no longer tail of a broken match can begin a new one.
    const uint8_t broke = buf[p];
    p = 0;
    if (codec()->checkSyncByte(broke, 0) == VESK_RET_OK) buf[p++] = broke;
  }
  return VESK_RET_OK;
}

// Fills one buffer in three reads: sync bytes, four header bytes, then body and check value. have
// counts what really arrived, so a short read reaches unwrapCmd with its true length.
VeskRet BaseAPIEx_SerialFPModule::sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                            const CmdControlParam*, ProtocalParam_SerialFPModule* param,
                                            CmdSet* reply) {
  if (codec() == nullptr || reply == nullptr) return VESK_RET_ARGUMENTBAD;
  CmdSet_Buffer in(CmdSet_TakeBuffer());
  if (!in) return VESK_RET_HOST_MEMORY;
  uint8_t* buf = in.get();
  uint64_t syncLen = 0;
  VeskRet ret = codec()->getSyncByteLen(&syncLen);
  if (ret != VESK_RET_OK) return ret;
  ret = huntSync(dev, ctx, buf, syncLen);
  if (ret != VESK_RET_OK) return ret;

  uint64_t have = syncLen;
  uint64_t got = 0;
  ret = SerialLine_Read(dev, ctx, buf + have, kHeaderRest, &got);
  if (ret != VESK_RET_OK) return ret;
  have += got;
  // The body is read only when the length field itself arrived.
  if (have >= kLengthAt + 2) {
    // A length field of 00 0C means 12 + 2 = 14 more bytes, 22 in all with the 8 already read. The
    // field can ask for up to 65537 bytes, hence the check against the buffer before reading.
    const uint64_t bodyLen = ((static_cast<uint64_t>(buf[kLengthAt]) << 8) | buf[kLengthAt + 1]) + kCrcLen;
    if (have + bodyLen > CMDSET_BUFFER_LEN) return VESK_RET_RECEIVE_DATA_INVALID;
    ret = SerialLine_Read(dev, ctx, buf + have, bodyLen, &got);
    if (ret != VESK_RET_OK) return ret;
    have += got;
  }
  return codec()->unwrapCmd(crypt, param, buf, have, reply);
}

// The first pause separates the write from the read, the second comes after a good reply; a
// failure returns without the closing pause.
VeskRet BaseAPIEx_SerialFPModule::sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                              const CmdControlParam* control, ProtocalParam_SerialFPModule* param,
                                              const CmdSet* cmd, CmdSet* reply) {
  VeskRet ret = sendOutput(dev, ctx, crypt, control, param, cmd);
  if (ret != VESK_RET_OK) return ret;
  SerialLine_Pause();
  ret = sendInput(dev, ctx, crypt, control, param, reply);
  if (ret != VESK_RET_OK) return ret;
  SerialLine_Pause();
  return VESK_RET_OK;
}

VeskRet BaseAPIEx_SerialFPModule::sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                              const CmdControlParam* control, ProtocalParam_SerialFPModule* param,
                                              const CmdSet_SModule* cmd, CmdSet_SModule* reply,
                                              const RecvParser_SModule* parser) {
  if (parser == nullptr) return VESK_RET_ARGUMENTBAD;
  // The two limits are counted apart, so a command is sent at most 1 + SERIAL_CIPHER_RETRIES +
  // SERIAL_BUSY_RETRIES times. Each repetition writes the command again, not just the read.
  int cipherFailures = 0;
  int busyAnswers = 0;
  for (;;) {
    // Each repetition reads into the whole reply buffer again.
    if (reply != nullptr && reply->replyBuffer() != nullptr) reply->setReplyLength(CMDSET_BUFFER_LEN);
    const VeskRet ret = sendCommand(dev, ctx, crypt, control, param, static_cast<const CmdSet*>(cmd),
                                    static_cast<CmdSet*>(reply));
    if (ret == VESK_RET_CRYPTO_FAIL && cipherFailures < SERIAL_CIPHER_RETRIES) {
      ++cipherFailures;
      continue;
    }
    // Past this point reply is not null, since sendInput refuses a null one.
    if (ret != VESK_RET_OK) return ret;
    // Status 0xFF is the one value that leads to a repeat. Other statuses, and 0xFF once the
    // retries are used up, return VESK_RET_OK: the result tells that the exchange worked, and the
    // caller must still look at reply->status.
    if (parser->receiveData2COSRet(reply->status) == VESK_RET_DEV_STATUS_FAIL && busyAnswers < SERIAL_BUSY_RETRIES) {
      ++busyAnswers;
      continue;
    }
    return VESK_RET_OK;
  }
}
