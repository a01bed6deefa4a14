// CCID key channel: smart cards behind a CCID reader. One APDU (or raw
// stream) is one transport exchange, unframed; the answer is the card's
// data followed by SW1 SW2. The host runs the T=0 status handling:
//   6C xx  the command goes again with its last byte (Le) set to xx;
//   61 xx  GET RESPONSE 00 C0 00 00 xx fetches the rest, repeated while
//          the answer says 61 yy; the parts are joined and end with the
//          last status word.
// It also resets the reader (the transport's Reset).
#pragma once

#include <cstdint>

#include "COSAPI/protocol/BaseAPIEx.h"

constexpr uint8_t CCID_SW1_WRONG_LE = 0x6C;
constexpr uint8_t CCID_SW1_MORE_DATA = 0x61;
constexpr uint8_t CCID_GET_RESPONSE[] = {0x00, 0xC0, 0x00, 0x00};
constexpr uint64_t CCID_STATUS_WORD_LEN = 2;
// GET RESPONSE rounds of one command: enough to fill the reply buffer with
// 256-byte parts; a card that keeps answering 61 xx beyond it is broken.
constexpr int CCID_MAX_GET_RESPONSE = static_cast<int>(CMDSET_BUFFER_LEN / 256);

class ProtocalParam_CCIDKey : public ProtocalParam {};

class CmdProtocal_CCIDKey : public CmdProtocal {
 public:
  // The APDU sets need a ProtocalParam_CCIDKey (null: 0x80000002).
  VeskRet wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, uint8_t* out,
                  uint64_t* outLen) override;
  VeskRet unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const uint8_t* in, uint64_t inLen,
                    CmdSet* reply) override;
};

class BaseAPIEx_CCIDKey : public BaseAPIEx_CommandChannel<ProtocalParam_CCIDKey> {
 public:
  BaseAPIEx_CCIDKey();

  // The reader's reset; its answer goes to `answer` (capacity in
  // `*answerLen`, length out) as the transport gives it.
  VeskRet resetReader(void* dev, const _cosDeviceContext* ctx, uint8_t* answer, uint64_t* answerLen);

 protected:
  // Link-cipher and control records are not read.
  VeskRet command(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                  const CmdControlParam* control, ProtocalParam_CCIDKey* param, const CmdSet* cmd,
                  CmdSet* reply) override;

 private:
  // Fetches the rest of an answer ending in 61 xx; `answer` becomes the
  // joined parts and the last status word.
  VeskRet getResponseChain(void* dev, const _cosDeviceContext* ctx, uint8_t* answer, uint64_t* answerLen);
};
