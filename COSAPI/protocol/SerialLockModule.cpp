/*
 * Builds, checks and exchanges the lock modules' checksummed packets. A command set is turned into
 * a packet by the codec and written in one piece; the reply is read in three steps, because its
 * length is known once the header is in, and then goes through the codec's unwrap. Packets with
 * fields and ready-made packets share one check of sync, length and checksum, while a plain byte
 * stream passes without it. The module's confirmation code is handed back in the reply, not turned
 * into the exchange's result.
 */
#include "COSAPI/protocol/SerialLockModule.h"

#include <cstring>
#include <memory>

#include "COSAPI/protocol/CmdCodec.h"
#include "COSAPI/protocol/SerialLine.h"

namespace {

constexpr uint8_t kSync[] = {0xEF, 0x01};
// Offsets from the start of the packet: 2 sync bytes and 4 address bytes put the identifier at 6,
// the length at 7 and the content at 9. The checksum also starts at the identifier, so sync and
// address are not covered by it.
constexpr uint64_t kIdAt = 6;
constexpr uint64_t kLengthAt = 7;
constexpr uint64_t kContentAt = 9;
constexpr uint64_t kMaxL = 0xFFFF;

// Links a package type to its byte on the line. The two numberings differ: type 3 is sent as 0x08
// and type 4 as 0x07, so a type must not be written to the packet directly.
struct IdentifierRow {
  int32_t type;
  uint8_t identifier;
  bool hasCommand;  // the content begins with a command byte or confirmation code
};
constexpr IdentifierRow kIdentifiers[] = {
    {CmdSet_LockModule::PACKAGE_COMMAND, 0x01, true},
    {CmdSet_LockModule::PACKAGE_DATA, 0x02, false},
    {CmdSet_LockModule::PACKAGE_END_OF_DATA, 0x08, false},
    {CmdSet_LockModule::PACKAGE_ACK, 0x07, true},
};

const IdentifierRow* RowOfType(int32_t type) {
  for (const IdentifierRow& r : kIdentifiers) {
    if (r.type == type) return &r;
  }
  return nullptr;
}

const IdentifierRow* RowOfIdentifier(uint8_t id) {
  for (const IdentifierRow& r : kIdentifiers) {
    if (r.identifier == id) return &r;
  }
  return nullptr;
}

struct CodeRow {
  uint8_t code;
  VeskRet ret;
};
// Several codes share one result (0x04, 0x05 and 0x06 all mean a bad image), so the result cannot
// be turned back into the code.
constexpr CodeRow kConfirmationCodes[] = {
    {0x00, VESK_RET_OK},
    {0x01, VESK_RET_COMMUNICATE_FAIL},
    {0x04, VESK_RET_DEV_FP_BAD_IMAGE},
    {0x05, VESK_RET_DEV_FP_BAD_IMAGE},
    {0x06, VESK_RET_DEV_FP_BAD_IMAGE},
    {0x07, VESK_RET_DEV_FP_NO_FINGER_FEATURE},
    {0x10, VESK_RET_DEV_STORAGE_ERROR},
    {0x11, VESK_RET_DEV_STORAGE_ERROR},
    {0x18, VESK_RET_DEV_STORAGE_ERROR},
    {0x26, VESK_RET_DEV_TIMEOUT},
    {0x33, VESK_RET_DEV_FP_NOT_FULL_FINGER},
};

void PutBe16(SecureBytes* out, uint64_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Lays out a packet from its fields. Example: a command 0x05 with payload 0A 0B has 3 content
// bytes, so L is 5, and the packet ends 01 00 05 05 0A 0B 00 20, where 0x20 is the sum of the six
// bytes before it.
VeskRet BuildPacket(const CmdSet_LockModule& set, SecureBytes* out) {
  const IdentifierRow* row = RowOfType(set.packageType);
  if (row == nullptr) return VESK_RET_NOT_SUPPORTED;
  const uint64_t contentLen = (row->hasCommand ? 1 : 0) + set.payload.size();
  const uint64_t l = contentLen + LOCKPACKET_CHECKSUM_LEN;
  // L has two bytes on the line, and a larger value would be cut silently by PutBe16. With a
  // command byte the payload can hold at most 65532 bytes.
  if (l > kMaxL) return VESK_RET_DATA_LEN_ERROR;
  out->assign(kSync, kSync + sizeof kSync);
  out->insert(out->end(), set.address, set.address + sizeof set.address);
  out->push_back(row->identifier);
  PutBe16(out, l);
  if (row->hasCommand) out->push_back(set.command);
  out->insert(out->end(), set.payload.begin(), set.payload.end());
  // The sum is worked out before PutBe16 appends anything, so it does not include its own two
  // bytes.
  PutBe16(out, LockPacket_Checksum(out->data() + kIdAt, out->size() - kIdAt));
  return VESK_RET_OK;
}

// Appends the checksum to a ready packet. The length field is sent as the caller wrote it, so it
// must already count the two checksum bytes. The minimum of 9 bytes also keeps bodyLen - kIdAt
// from wrapping.
VeskRet BuildBin(const CmdSet_LockModuleBin& set, SecureBytes* out) {
  if (set.body == nullptr || set.bodyLen < LOCKPACKET_HEADER_LEN) return VESK_RET_ARGUMENTBAD;
  out->assign(set.body, set.body + set.bodyLen);
  PutBe16(out, LockPacket_Checksum(set.body + kIdAt, set.bodyLen - kIdAt));
  return VESK_RET_OK;
}

// The packet's L when the bytes hold the whole packet and its checksum
// matches; the checked cursor of every decode below.
VeskRet CheckPacket(const uint8_t* in, uint64_t len, uint64_t* l) {
  // The length test comes first, so that the sync bytes and the length field can be read without
  // leaving the input.
  if (len < LOCKPACKET_HEADER_LEN + LOCKPACKET_CHECKSUM_LEN || std::memcmp(in, kSync, sizeof kSync) != 0) {
    return VESK_RET_RECEIVE_DATA_INVALID;
  }
  *l = Be16(in + kLengthAt);
  // An L below 2 would make the content length wrap in ParsePacket. Bytes after the packet are
  // allowed and ignored.
  if (*l < LOCKPACKET_CHECKSUM_LEN || LOCKPACKET_HEADER_LEN + *l > len) return VESK_RET_RECEIVE_DATA_INVALID;
  // With L = 3 the checksum is at 9 + 3 - 2 = 10: bytes 6 to 9 are summed and compared with bytes
  // 10 and 11.
  const uint64_t sumAt = LOCKPACKET_HEADER_LEN + *l - LOCKPACKET_CHECKSUM_LEN;
  if (LockPacket_Checksum(in + kIdAt, sumAt - kIdAt) != Be16(in + sumAt)) return VESK_RET_RECEIVE_DATA_INVALID;
  return VESK_RET_OK;
}

// Splits a checked packet into the reply's fields. The reply is not touched until every check has
// passed, so after a failure it still holds its old values.
VeskRet ParsePacket(const uint8_t* in, uint64_t len, CmdSet_LockModule* reply) {
  uint64_t l = 0;
  VeskRet ret = CheckPacket(in, len, &l);
  if (ret != VESK_RET_OK) return ret;
  const IdentifierRow* row = RowOfIdentifier(in[kIdAt]);
  if (row == nullptr) return VESK_RET_RECEIVE_DATA_INVALID;
  const uint64_t contentLen = l - LOCKPACKET_CHECKSUM_LEN;
  // Without a content byte, content[0] would be the first checksum byte and the payload range
  // would end before it starts.
  if (row->hasCommand && contentLen == 0) return VESK_RET_RECEIVE_DATA_INVALID;
  const uint8_t* content = in + kContentAt;
  reply->packageType = row->type;
  std::memcpy(reply->address, in + sizeof kSync, sizeof reply->address);
  // For an acknowledge this field takes the confirmation code; data packets set it to 0 and keep
  // their whole content as payload.
  reply->command = row->hasCommand ? content[0] : 0;
  const uint64_t skip = row->hasCommand ? 1 : 0;
  reply->payload.assign(content + skip, content + contentLen);
  return VESK_RET_OK;
}

constexpr uint64_t kMinBinReply = 11;

}  // namespace

// Adds in 32 bits and keeps the low 16: 300 bytes of 0xFF give 76500 (0x12AD4), which becomes
// 0x2AD4.
uint16_t LockPacket_Checksum(const uint8_t* data, uint64_t len) {
  uint32_t sum = 0;
  for (uint64_t i = 0; i < len; ++i) sum += data[i];
  return static_cast<uint16_t>(sum);
}

// Copies the address and the data, so the caller's buffers may go afterwards. The address must
// have 4 readable bytes.
VeskRet CmdSet_LockModule::compose_package(int32_t type, const uint8_t* addr, uint8_t cmd, const uint8_t* data,
                                           uint64_t length) {
  if (addr == nullptr) return VESK_RET_ARGUMENTBAD;
  packageType = type;
  std::memcpy(address, addr, sizeof address);
  command = cmd;
  if (data == nullptr || length == 0) {
    payload.clear();
  } else {
    payload.assign(data, data + length);
  }
  return VESK_RET_OK;
}

// Keeps only the pointer: the data must stay valid and unchanged until the set has been wrapped.
// Null with length 0 is accepted here, but BuildBin refuses it later.
VeskRet CmdSet_LockModuleBin::compose(const uint8_t* data, uint64_t length) {
  if (data == nullptr && length != 0) return VESK_RET_ARGUMENTBAD;
  body = data;
  bodyLen = length;
  return VESK_RET_OK;
}

// A code missing from the table gives VESK_RET_UNKOWN, so a new module code never passes for
// success.
VeskRet RecvParser_LockModule::receiveData2COSRet(uint8_t code) {
  for (const CodeRow& r : kConfirmationCodes) {
    if (r.code == code) return r.ret;
  }
  return VESK_RET_UNKOWN;
}

VeskRet CmdProtocal_SerialLockFPModule::getSyncByteLen(uint64_t* len) {
  if (len == nullptr) return VESK_RET_ARGUMENTBAD;
  *len = sizeof kSync;
  return VESK_RET_OK;
}

// Looks at the first two bytes only. The length test also catches a read that brought a single
// byte.
VeskRet CmdProtocal_SerialLockFPModule::checkSyncBytes(const uint8_t* bytes, uint64_t len) {
  if (bytes == nullptr || len < sizeof kSync || std::memcmp(bytes, kSync, sizeof kSync) != 0) {
    return VESK_RET_ARGUMENTBAD;
  }
  return VESK_RET_OK;
}

// The set's name picks the layout, and the cast then confirms that the object really has that
// type. The packet is built in a local buffer first and placed in the caller's output only when
// complete.
VeskRet CmdProtocal_SerialLockFPModule::wrapCmd(const CmdCryptParam* crypt, ProtocalParam*, const CmdSet* cmd,
                                                uint8_t* out, uint64_t* outLen) {
  if (cmd == nullptr || outLen == nullptr) return VESK_RET_ARGUMENTBAD;
  SecureBytes packet;
  VeskRet ret = VESK_RET_CMDSET_UNSUPPORTED;
  const std::string& name = cmd->getName();
  if (name == CMDSET_NAME_LOCKMODULE) {
    auto* s = dynamic_cast<const CmdSet_LockModule*>(cmd);
    ret = s != nullptr ? BuildPacket(*s, &packet) : VESK_RET_CMDSET_UNSUPPORTED;
  } else if (name == CMDSET_NAME_LOCKMODULEBIN) {
    auto* s = dynamic_cast<const CmdSet_LockModuleBin*>(cmd);
    ret = s != nullptr ? BuildBin(*s, &packet) : VESK_RET_CMDSET_UNSUPPORTED;
  } else if (name == CMDSET_NAME_BINSTREAM) {
    // A byte stream gets no header and no checksum here; it must already be what the module
    // expects.
    ret = CmdCodec_AppendBody(CmdSetKind::BinStream, crypt, *cmd, &packet);
  }
  if (ret != VESK_RET_OK) return ret;
  return CmdSet_PlaceOutput(packet.data(), packet.size(), out, outLen);
}

VeskRet CmdProtocal_SerialLockFPModule::unwrapCmd(const CmdCryptParam*, ProtocalParam*, const uint8_t* in,
                                                  uint64_t inLen, CmdSet* reply) {
  if (reply == nullptr) return VESK_RET_ARGUMENTBAD;
  const std::string& name = reply->getName();
  if (name == CMDSET_NAME_LOCKMODULE) {
    auto* s = dynamic_cast<CmdSet_LockModule*>(reply);
    if (s == nullptr) return VESK_RET_CMDSET_UNSUPPORTED;
    if (in == nullptr) return VESK_RET_ARGUMENTBAD;
    return ParsePacket(in, inLen, s);
  }
  if (name == CMDSET_NAME_LOCKMODULEBIN) {
    if (in == nullptr || inLen < kMinBinReply) return VESK_RET_ARGUMENTBAD;
    uint64_t l = 0;
    const VeskRet ret = CheckPacket(in, inLen, &l);
    if (ret != VESK_RET_OK) return ret;
    // Returns header and content without the checksum, the same form BuildBin takes. With L = 3
    // that is 10 bytes; anything after the packet is dropped.
    return reply->placeReply(in, LOCKPACKET_HEADER_LEN + l - LOCKPACKET_CHECKSUM_LEN);
  }
  if (name == CMDSET_NAME_BINSTREAM) {
    if (in == nullptr) return VESK_RET_ARGUMENTBAD;
    return reply->placeReply(in, inLen);
  }
  return VESK_RET_CMDSET_UNSUPPORTED;
}

BaseAPIEx_SerialLockFPModule::BaseAPIEx_SerialLockFPModule()
    : BaseAPIEx(std::make_unique<CmdProtocal_SerialLockFPModule>(), true) {}

VeskRet BaseAPIEx_SerialLockFPModule::sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                                 const CmdControlParam*, ProtocalParam_SerialLockFPModule* param,
                                                 const CmdSet* cmd) {
  return SerialLine_WriteCommand(codec(), dev, ctx, crypt, param, cmd);
}

VeskRet BaseAPIEx_SerialLockFPModule::sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                                const CmdControlParam*, ProtocalParam_SerialLockFPModule* param,
                                                CmdSet* reply) {
  if (codec() == nullptr || reply == nullptr) return VESK_RET_ARGUMENTBAD;
  CmdSet_Buffer in(CmdSet_TakeBuffer());
  if (!in) return VESK_RET_HOST_MEMORY;
  uint8_t* buf = in.get();
  uint64_t got = 0;
  VeskRet ret = SerialLine_Read(dev, ctx, buf, sizeof kSync, &got);
  if (ret != VESK_RET_OK) return ret;
  // A read may bring fewer bytes than asked for, so the count received is passed on instead of the
  // size of the sync.
  if (codec()->checkSyncBytes(buf, got) != VESK_RET_OK) return VESK_RET_RECEIVE_DATA_INVALID;
  uint64_t have = got;
  ret = SerialLine_Read(dev, ctx, buf + have, LOCKPACKET_HEADER_LEN - sizeof kSync, &got);
  if (ret != VESK_RET_OK) return ret;
  have += got;
  // The rest is read only when the length field itself arrived.
  if (have == LOCKPACKET_HEADER_LEN) {
    const uint64_t l = Be16(buf + kLengthAt);
    // SerialLine_Read refuses a count of 0, so a zero L skips the read and is left for the unwrap
    // to judge.
    if (l != 0) {
      ret = SerialLine_Read(dev, ctx, buf + have, l, &got);
      if (ret != VESK_RET_OK) return ret;
      // Counts what really arrived. If the line delivered less than L, CheckPacket sees that the
      // packet does not fit and refuses it.
      have += got;
    }
  }
  return codec()->unwrapCmd(crypt, param, buf, have, reply);
}

// Success means that a reply arrived and was unwrapped, not that the module carried out the
// command: the caller still has to look at the confirmation code. After a failure the function
// returns without the closing pause.
VeskRet BaseAPIEx_SerialLockFPModule::sendCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                                  const CmdControlParam* control,
                                                  ProtocalParam_SerialLockFPModule* param, const CmdSet* cmd,
                                                  CmdSet* reply) {
  VeskRet ret = sendOutput(dev, ctx, crypt, control, param, cmd);
  if (ret != VESK_RET_OK) return ret;
  SerialLine_Pause();
  ret = sendInput(dev, ctx, crypt, control, param, reply);
  if (ret != VESK_RET_OK) return ret;
  SerialLine_Pause();
  return VESK_RET_OK;
}
