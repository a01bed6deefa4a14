/*
 * Passes BinStream and UKeyEx sets to the TF card unframed, and drives the block disk through its
 * context alone. For the card, command hands the sets to exchange, and the codec uses CmdCodec to
 * turn a command into bytes and an answer back into the reply set. For the disk, command skips the
 * codec and calls the transport directly, so whatever the disk should do must already be in the
 * context.
 */
#include "COSAPI/protocol/ZAvoz.h"

#include "COSAPI/protocol/CmdCodec.h"
#include "COSAPI/protocol/SecureBytes.h"

namespace {
constexpr std::initializer_list<CmdSetKind> kZAvozSets = {CmdSetKind::BinStream, CmdSetKind::UKeyEx};
}  // namespace

VeskRet CmdProtocal_ZAvoz::wrapCmd(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd, uint8_t* out,
                                   uint64_t* outLen) {
  CmdSetKind kind;
  VeskRet ret = CmdCodec_Select(cmd, kZAvozSets, &kind);
  if (ret != VESK_RET_OK) return ret;
  if (outLen == nullptr) return VESK_RET_ARGUMENTBAD;
  SecureBytes body;
  // Null replaces the caller's cipher record, so the body is encoded without one even if a record
  // was passed in.
  ret = CmdCodec_AppendBody(kind, nullptr, *cmd, &body);
  if (ret != VESK_RET_OK) return ret;
  return CmdSet_PlaceOutput(body.data(), body.size(), out, outLen);
}

VeskRet CmdProtocal_ZAvoz::unwrapCmd(const CmdCryptParam*, ProtocalParam*, const uint8_t* in, uint64_t inLen,
                                     CmdSet* reply) {
  CmdSetKind kind;
  const VeskRet ret = CmdCodec_Select(reply, kZAvozSets, &kind);
  if (ret != VESK_RET_OK) return ret;
  return CmdCodec_ParseBody(kind, nullptr, in, inLen, reply);
}

// Refuses every set with an error and writes no output; the channel's own command does not go
// through this codec.
VeskRet CmdProtocal_ZAvozCryptStore::wrapCmd(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd, uint8_t*,
                                             uint64_t*) {
  return cmd == nullptr ? VESK_RET_ARGUMENTBAD : VESK_RET_CMDSET_UNSUPPORTED;
}

VeskRet CmdProtocal_ZAvozCryptStore::unwrapCmd(const CmdCryptParam*, ProtocalParam*, const uint8_t*, uint64_t,
                                               CmdSet* reply) {
  return reply == nullptr ? VESK_RET_ARGUMENTBAD : VESK_RET_CMDSET_UNSUPPORTED;
}

BaseAPIEx_ZAvoz::BaseAPIEx_ZAvoz() : BaseAPIEx_CommandChannel(std::make_unique<CmdProtocal_ZAvoz>(), true) {}

VeskRet BaseAPIEx_ZAvoz::command(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam*,
                                 const CmdControlParam*, ProtocalParam_ZAvoz* param, const CmdSet* cmd,
                                 CmdSet* reply) {
  // The embedded cipher record is never put in force.
  return exchange(dev, ctx, nullptr, param, cmd, reply);
}

BaseAPIEx_ZAvozCryptStore::BaseAPIEx_ZAvozCryptStore()
    : BaseAPIEx_CommandChannel(std::make_unique<CmdProtocal_ZAvozCryptStore>(), false) {}

VeskRet BaseAPIEx_ZAvozCryptStore::command(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam*,
                                           const CmdControlParam*, ProtocalParam_ZAvozCryptStore*, const CmdSet*,
                                           CmdSet*) {
  // The context is the whole request, so a failed conversion ends the call before the transport is
  // reached.
  _deviceContext devCtx;
  const VeskRet ret = init_devctx(ctx, &devCtx);
  if (ret != VESK_RET_OK) return ret;
  const DevRet r =
      DeviceIo_SendCmd_Ex(static_cast<DeviceIo_Handle*>(dev), &devCtx, nullptr, 0, nullptr, nullptr);
  // Transport codes are a separate set, so a failure is translated before it is returned.
  return r == DEV_RET_OK ? VESK_RET_OK : COSCommon_DeviceIoRetConvert(r);
}
