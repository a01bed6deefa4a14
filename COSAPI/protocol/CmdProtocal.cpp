/*
 * Resolves a command set's name text to the kind that codecs switch on, and supplies the default
 * answers for codecs without sync bytes.
 */
#include "COSAPI/protocol/CmdProtocal.h"

#include <cstring>

CmdSetKind CmdSet_KindOf(const CmdSet& set) {
  // A new set needs a row here as well as an enumerator; without one it resolves to Unknown and
  // CmdCodec_Select refuses it.
  static const struct {
    const char* name;
    CmdSetKind kind;
  } kNames[] = {
      {CMDSET_NAME_SMODULE, CmdSetKind::SModule},
      {CMDSET_NAME_SMODULEBIN, CmdSetKind::SModuleBin},
      {CMDSET_NAME_UKEY, CmdSetKind::UKey},
      {CMDSET_NAME_UKEYEX, CmdSetKind::UKeyEx},
      {CMDSET_NAME_UKEYEX_LE, CmdSetKind::UKeyExLittleEndian},
      {CMDSET_NAME_UKEYBIN, CmdSetKind::UKeyBin},
      {CMDSET_NAME_BINSTREAM, CmdSetKind::BinStream},
      {CMDSET_NAME_PUREBINSTREAM, CmdSetKind::PureBinStream},
      {CMDSET_NAME_READER, CmdSetKind::Reader},
  };
  for (const auto& n : kNames) {
    if (set.getName() == n.name) return n.kind;
  }
  return CmdSetKind::Unknown;
}

// These defaults ignore their arguments, so *len stays unwritten; a codec that hunts for frame
// starts overrides them.
VeskRet CmdProtocal::getSyncByteLen(uint64_t*) { return VESK_RET_NOT_SUPPORTED; }
VeskRet CmdProtocal::checkSyncBytes(const uint8_t*, uint64_t) { return VESK_RET_NOT_SUPPORTED; }
VeskRet CmdProtocal::checkSyncByte(uint8_t, uint64_t) { return VESK_RET_NOT_SUPPORTED; }
