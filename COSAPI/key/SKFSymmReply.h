// Readers of the session-key, cipher, digest and MAC replies: the new
// session-key handle (the first two data bytes, big-endian) and the output
// copy of a cipher, digest or MAC result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/protocol/CmdSet_UKey.h"

// A reply whose data may be plain text or a key: the received bytes are
// wiped when it goes, so nothing is left in the pooled reply buffer.
class SKFSecretReply : public CmdSet_UKeyEx {
 public:
  SKFSecretReply() = default;
  SKFSecretReply(const SKFSecretReply&) = delete;
  SKFSecretReply& operator=(const SKFSecretReply&) = delete;
  ~SKFSecretReply() override;
};

// The new handle; 0x8000000F when fewer than two data bytes came, and then
// `handle` is left as it was.
VeskRet SKF_ReadKeyHandle(const CmdSet& reply, uint16_t* handle);

// The reply data by the output-copy rule: `out` null reports the length;
// a buffer shorter than the data is 0x80000008 with `outLen` unchanged;
// else the data is copied and `outLen` becomes its length.
VeskRet SKF_CopyResult(const CmdSet& reply, uint8_t* out, size_t* outLen);
