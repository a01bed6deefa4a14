/*
 * Frames commands for the key as prefix, two-byte body length and body, and checks and strips the
 * same frame from replies. The codec settles the set kind first, then takes the prefix from the
 * ProtocalParam_WBFKey and leaves the body to CmdCodec. PureBinStream sets skip the frame in both
 * directions and need no such parameter. After an exchange, afterExchange can pause for a
 * configured delay.
 */
#include "COSAPI/protocol/WBFKey.h"

#include <climits>
#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/CommUtilData.h"
#include "COSAPI/protocol/CmdCodec.h"
#include "COSAPI/protocol/CmdSet_SModule.h"

namespace {
const uint8_t kPrefix[] = {'K', 'D', 'R', 'B', 0xC0};

constexpr std::initializer_list<CmdSetKind> kWbfSets = {CmdSetKind::UKeyEx, CmdSetKind::BinStream,
                                                        CmdSetKind::SModuleBin, CmdSetKind::SModule,
                                                        CmdSetKind::PureBinStream};
}  // namespace

// Each object owns its two prefix copies, so replacing one affects no other object. A prefix and
// its length must change together, since the codec reads the array by that length.
ProtocalParam_WBFKey::ProtocalParam_WBFKey()
    : sendPrefix(new uint8_t[sizeof kPrefix]),
      sendPrefixLen(sizeof kPrefix),
      recvPrefix(new uint8_t[sizeof kPrefix]),
      recvPrefixLen(sizeof kPrefix) {
  std::memcpy(sendPrefix.get(), kPrefix, sizeof kPrefix);
  std::memcpy(recvPrefix.get(), kPrefix, sizeof kPrefix);
}

VeskRet CmdProtocal_WBFKey::wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd,
                                    uint8_t* out, uint64_t* outLen) {
  CmdSetKind kind;
  VeskRet ret = CmdCodec_Select(cmd, kWbfSets, &kind);
  if (ret != VESK_RET_OK) return ret;
  if (outLen == nullptr) return VESK_RET_ARGUMENTBAD;
  SecureBytes packet;
  if (kind == CmdSetKind::PureBinStream) {
    ret = CmdCodec_AppendBody(kind, crypt, *cmd, &packet);
    if (ret != VESK_RET_OK) return ret;
    return CmdSet_PlaceOutput(packet.data(), packet.size(), out, outLen);
  }
  auto* p = dynamic_cast<const ProtocalParam_WBFKey*>(param);
  if (p == nullptr || !p->sendPrefix || p->sendPrefixLen == 0) return VESK_RET_ARGUMENTBAD;
  packet.assign(p->sendPrefix.get(), p->sendPrefix.get() + p->sendPrefixLen);
  // The length is known only once the body is encoded, so two bytes are held for it. With the
  // 5-byte default prefix, a 300-byte body (0x012C) puts 01 2C at offsets 5 and 6 of a 307-byte
  // packet.
  packet.resize(packet.size() + 2);  // body length, filled below
  ret = CmdCodec_AppendBody(kind, crypt, *cmd, &packet);
  if (ret != VESK_RET_OK) return ret;
  const uint64_t bodyLen = packet.size() - p->sendPrefixLen - 2;
  // A longer body would lose its high bits in the two casts below.
  if (bodyLen > WBF_MAX_BODY) return VESK_RET_DATA_LEN_ERROR;
  packet[p->sendPrefixLen] = static_cast<uint8_t>(bodyLen >> 8);
  packet[p->sendPrefixLen + 1] = static_cast<uint8_t>(bodyLen);
  return CmdSet_PlaceOutput(packet.data(), packet.size(), out, outLen);
}

VeskRet CmdProtocal_WBFKey::unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in,
                                      uint64_t inLen, CmdSet* reply) {
  CmdSetKind kind;
  const VeskRet ret = CmdCodec_Select(reply, kWbfSets, &kind);
  if (ret != VESK_RET_OK) return ret;
  if (in == nullptr) return VESK_RET_ARGUMENTBAD;
  if (kind == CmdSetKind::PureBinStream) return reply->placeReply(in, inLen);

  auto* p = dynamic_cast<const ProtocalParam_WBFKey*>(param);
  if (p == nullptr || !p->recvPrefix || p->recvPrefixLen == 0) return VESK_RET_ARGUMENTBAD;
  const uint64_t n = p->recvPrefixLen;
  if (kind == CmdSetKind::SModuleBin && inLen < n + 13) return VESK_RET_ARGUMENTBAD;
  const uint64_t minLen = n + (kind == CmdSetKind::UKeyEx ? 4 : 2);
  // The length test must run first, as memcmp and the two length bytes read from in.
  if (inLen < minLen || std::memcmp(in, p->recvPrefix.get(), n) != 0) return VESK_RET_RECEIVE_DATA_INVALID;
  const uint64_t m = (static_cast<uint64_t>(in[n]) << 8) | in[n + 1];
  // inLen is at least n + 2 here, so the subtraction cannot wrap. Twelve bytes with a 5-byte
  // prefix allow m up to 5; bytes beyond the body are ignored.
  if (m > inLen - n - 2) return VESK_RET_RECEIVE_DATA_INVALID;
  const bool moduleFrame = kind == CmdSetKind::SModule || kind == CmdSetKind::SModuleBin;
  if (moduleFrame && m <= MODULE_FRAME_OVERHEAD) return VESK_RET_RECEIVE_DATA_INVALID;
  return CmdCodec_ParseBody(kind, crypt, in + n + 2, m, reply);
}

BaseAPIEx_WBFKey::BaseAPIEx_WBFKey() : BaseAPIEx_CommandChannel(std::make_unique<CmdProtocal_WBFKey>(), true) {}

BaseAPIEx_WBFKey::BaseAPIEx_WBFKey(uint64_t delayMs) : BaseAPIEx_WBFKey() { m_delayMs = delayMs; }

void BaseAPIEx_WBFKey::afterExchange() {
  for (uint64_t left = m_delayMs; left != 0;) {
    // CommUtil_Sleep takes an int32_t, so long delays are split: 3000000000 ms becomes 2147483647
    // and then 852516353.
    const uint64_t step = left > INT32_MAX ? INT32_MAX : left;
    CommUtil_Sleep(static_cast<int32_t>(step));
    left -= step;
  }
}
