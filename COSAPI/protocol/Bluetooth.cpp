/*
 * Translates between command sets and the Bluetooth wire by choosing the set from its name and
 * leaving body building and parsing to the shared codec, with no envelope added.
 */
#include "COSAPI/protocol/Bluetooth.h"

#include "COSAPI/protocol/CmdCodec.h"
#include "COSAPI/protocol/CmdSet_SModule.h"
#include "COSAPI/protocol/SecureBytes.h"

namespace {
constexpr std::initializer_list<CmdSetKind> kBluetoothSets = {CmdSetKind::BinStream, CmdSetKind::SModuleBin,
                                                              CmdSetKind::SModule};
}  // namespace

VeskRet CmdProtocal_Bluetooth::wrapCmd(const CmdCryptParam* crypt, ProtocalParam*, const CmdSet* cmd, uint8_t* out,
                                       uint64_t* outLen) {
  CmdSetKind kind;
  // The set is checked before outLen, so an unsupported set is reported even when outLen is null.
  VeskRet ret = CmdCodec_Select(cmd, kBluetoothSets, &kind);
  if (ret != VESK_RET_OK) return ret;
  if (outLen == nullptr) return VESK_RET_ARGUMENTBAD;
  SecureBytes body;
  // The body is built in full even for a length query with null out, because its size is known
  // only afterwards.
  ret = CmdCodec_AppendBody(kind, crypt, *cmd, &body);
  if (ret != VESK_RET_OK) return ret;
  return CmdSet_PlaceOutput(body.data(), body.size(), out, outLen);
}

VeskRet CmdProtocal_Bluetooth::unwrapCmd(const CmdCryptParam* crypt, ProtocalParam*, const uint8_t* in,
                                         uint64_t inLen, CmdSet* reply) {
  CmdSetKind kind;
  const VeskRet ret = CmdCodec_Select(reply, kBluetoothSets, &kind);
  if (ret != VESK_RET_OK) return ret;
  return CmdCodec_ParseBody(kind, crypt, in, inLen, reply);
}

BaseAPIEx_Bluetooth::BaseAPIEx_Bluetooth()
    : BaseAPIEx_CommandChannel(std::make_unique<CmdProtocal_Bluetooth>(), true) {}
