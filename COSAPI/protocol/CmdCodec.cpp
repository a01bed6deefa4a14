/*
 * Maps a command set's kind to the code that serialises its body or parses its reply. A frame
 * codec first calls CmdCodec_Select with the kinds it carries, then passes the resulting kind to
 * CmdCodec_AppendBody or CmdCodec_ParseBody. Those two check the object's class again with
 * dynamic_cast, because the kind comes from the name text and says nothing certain about the
 * class.
 */
#include "COSAPI/protocol/CmdCodec.h"

#include <algorithm>

#include "COSAPI/protocol/CmdSet_SModule.h"
#include "COSAPI/protocol/CmdSet_UKey.h"

namespace {

template <typename T>
VeskRet AppendSerialized(const T& set, SecureBytes* out) {
  // The first call, with null output, asks for the length; the second writes into room reserved
  // for it.
  uint64_t n = 0;
  VeskRet ret = set.serialize(nullptr, &n);
  if (ret != VESK_RET_OK) return ret;
  // An offset is kept rather than a pointer, because resize may move the storage. On failure it
  // also restores the bytes that were there before.
  const size_t at = out->size();
  out->resize(at + n);
  ret = set.serialize(out->data() + at, &n);
  if (ret != VESK_RET_OK) out->resize(at);
  return ret;
}

}  // namespace

VeskRet CmdCodec_Select(const CmdSet* set, std::initializer_list<CmdSetKind> carried, CmdSetKind* kind) {
  if (set == nullptr) return VESK_RET_ARGUMENTBAD;
  const CmdSetKind k = CmdSet_KindOf(*set);
  // Unknown is refused even if a caller lists it, and *kind is left untouched on failure.
  if (k == CmdSetKind::Unknown || std::find(carried.begin(), carried.end(), k) == carried.end()) {
    return VESK_RET_CMDSET_UNSUPPORTED;
  }
  *kind = k;
  return VESK_RET_OK;
}

VeskRet CmdCodec_AppendBody(CmdSetKind kind, const CmdCryptParam* crypt, const CmdSet& cmd,
                            SecureBytes* out) {
  switch (kind) {
    case CmdSetKind::SModule:
      if (auto* s = dynamic_cast<const CmdSet_SModule*>(&cmd)) return ModuleFrame_Build(crypt, *s, out);
      break;
    case CmdSetKind::SModuleBin:
      if (auto* s = dynamic_cast<const CmdSet_SModuleBin*>(&cmd)) return ModuleFrame_BuildBin(*s, out);
      break;
    case CmdSetKind::UKey:
    case CmdSetKind::UKeyEx:
    case CmdSetKind::UKeyExLittleEndian:
      if (auto* s = dynamic_cast<const CmdSet_Apdu*>(&cmd)) {
        // Gives serializeApdu the name that AppendSerialized expects. It holds a reference, which
        // is valid because cmd outlives the call.
        struct Adapter {
          const CmdSet_Apdu& a;
          VeskRet serialize(uint8_t* o, uint64_t* l) const { return a.serializeApdu(o, l); }
        };
        return AppendSerialized(Adapter{*s}, out);
      }
      break;
    case CmdSetKind::UKeyBin:
      if (auto* s = dynamic_cast<const CmdSet_UKeyBin*>(&cmd)) return AppendSerialized(*s, out);
      break;
    case CmdSetKind::Reader:
      if (auto* s = dynamic_cast<const CmdSet_Reader*>(&cmd)) return AppendSerialized(*s, out);
      break;
    case CmdSetKind::BinStream:
    case CmdSetKind::PureBinStream:
      if (auto* s = dynamic_cast<const CmdSet_StreamBase*>(&cmd)) {
        // Null data is refused even with a zero length; a non-null pointer with zero length
        // appends nothing and succeeds.
        if (s->data == nullptr) return VESK_RET_ARGUMENTBAD;
        out->insert(out->end(), s->data, s->data + s->dataLen);
        return VESK_RET_OK;
      }
      break;
    case CmdSetKind::Unknown:
      break;
  }
  // A class that does not match its kind breaks out of the switch and ends here, with nothing
  // appended.
  return VESK_RET_CMDSET_UNSUPPORTED;
}

VeskRet CmdCodec_ParseBody(CmdSetKind kind, const CmdCryptParam* crypt, const uint8_t* in, uint64_t len,
                           CmdSet* reply) {
  if (in == nullptr || reply == nullptr) return VESK_RET_ARGUMENTBAD;
  switch (kind) {
    case CmdSetKind::SModule:
      if (auto* s = dynamic_cast<CmdSet_SModule*>(reply)) return ModuleFrame_Parse(crypt, in, len, s);
      break;
    case CmdSetKind::SModuleBin:
      if (auto* s = dynamic_cast<CmdSet_SModuleBin*>(reply)) return ModuleFrame_ParseBin(in, len, s);
      break;
    case CmdSetKind::UKey:
    case CmdSetKind::UKeyEx:
    case CmdSetKind::UKeyExLittleEndian:
    case CmdSetKind::Reader:
      if (auto* s = dynamic_cast<CmdSet_StatusWordReply*>(reply)) return CmdSet_ParseStatusWordReply(in, len, s);
      break;
    case CmdSetKind::UKeyBin:
    case CmdSetKind::BinStream:
    case CmdSetKind::PureBinStream:
      // These sets have no structure to check, so the reply receives the whole body, including any
      // trailing status bytes.
      return reply->placeReply(in, len);
    case CmdSetKind::Unknown:
      break;
  }
  return VESK_RET_CMDSET_UNSUPPORTED;
}
