// The natural wire body of each command set and the reading of its reply,
// shared by the frame codecs: families add their envelope around these.
#pragma once

#include <cstdint>
#include <initializer_list>
#include "COSAPI/protocol/CmdProtocal.h"
#include "COSAPI/protocol/SecureBytes.h"

// Appends the body of `cmd` (of kind `kind`) to `out`: the module frame for
// the module sets, the serialised command for the APDU and reader sets, the
// bytes themselves for the stream sets. A class that does not match its
// name text gives 0x80000058.
VeskRet CmdCodec_AppendBody(CmdSetKind kind, const CmdCryptParam* crypt, const CmdSet& cmd,
                            SecureBytes* out);

// Reads a reply body of exactly `len` bytes into `reply` by its kind.
VeskRet CmdCodec_ParseBody(CmdSetKind kind, const CmdCryptParam* crypt, const uint8_t* in, uint64_t len,
                           CmdSet* reply);

// Name dispatch: the kind of `set` when it is among `carried`, else
// 0x80000058 (0x80000002 for a null set).
VeskRet CmdCodec_Select(const CmdSet* set, std::initializer_list<CmdSetKind> carried, CmdSetKind* kind);
