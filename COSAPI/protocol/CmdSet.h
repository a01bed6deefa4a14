// Command objects shared by every device family: the command/reply object,
// the link-cipher and control records, the per-call device context and the
// base of the per-family frame parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/DeviceIo.h"

// Size of the reply buffer of a command object and of the channels' per-call
// wrap and receive buffers.
constexpr uint64_t CMDSET_BUFFER_LEN = 102400;

// Buffers of CMDSET_BUFFER_LEN bytes for replies and the channels' wrap
// and receive steps, kept per thread once used (a few at most), so that a
// command does not allocate and free them again: glibc would shrink and
// regrow the heap around them on every command. Take gives null when memory
// runs out. Give wipes the first `used` bytes (all of them by default)
// before it keeps or frees the buffer, so a kept buffer holds nothing of the
// command that used it; it takes null too.
uint8_t* CmdSet_TakeBuffer();
void CmdSet_GiveBuffer(uint8_t* buffer, uint64_t used = CMDSET_BUFFER_LEN);

// One taken buffer, given back when it goes. Its owner may say how far the
// data it put there reaches (heldUpTo, after a step that reported what it
// wrote); without that the whole buffer is wiped, which costs a few
// microseconds per buffer.
class CmdSet_Buffer {
 public:
  CmdSet_Buffer() = default;
  explicit CmdSet_Buffer(uint8_t* p) : m_p(p) {}
  ~CmdSet_Buffer() { CmdSet_GiveBuffer(m_p, m_used); }
  CmdSet_Buffer(CmdSet_Buffer&& o) noexcept : m_p(o.m_p), m_used(o.m_used) { o.m_p = nullptr; }
  CmdSet_Buffer& operator=(CmdSet_Buffer&& o) noexcept {
    if (this != &o) {
      reset(o.m_p);
      m_used = o.m_used;
      o.m_p = nullptr;
    }
    return *this;
  }
  CmdSet_Buffer(const CmdSet_Buffer&) = delete;
  CmdSet_Buffer& operator=(const CmdSet_Buffer&) = delete;

  // Gives the held buffer back and holds `p`, whose contents are unknown.
  void reset(uint8_t* p = nullptr) {
    CmdSet_GiveBuffer(m_p, m_used);
    m_p = p;
    m_used = CMDSET_BUFFER_LEN;
  }
  uint8_t* get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  uint8_t& operator[](size_t i) const { return m_p[i]; }

  // Everything written to the buffer since it was taken lies in its first
  // `n` bytes (more than the buffer holds counts as all of it).
  void heldUpTo(uint64_t n) { m_used = n < CMDSET_BUFFER_LEN ? n : CMDSET_BUFFER_LEN; }
  // After a step that wrote `n` bytes when it returned `ret`: a failed
  // step may have written anything.
  void heldAfter(VeskRet ret, uint64_t n) { heldUpTo(ret == VESK_RET_OK ? n : CMDSET_BUFFER_LEN); }

 private:
  uint8_t* m_p = nullptr;
  uint64_t m_used = CMDSET_BUFFER_LEN;
};

// Name texts of the command sets; codecs dispatch on them.
#define CMDSET_NAME_SMODULE "CMDSET_SMODULE"
#define CMDSET_NAME_SMODULEBIN "CMDSET_SMODULEBIN"
#define CMDSET_NAME_UKEY "CMDSET_UKEY"
#define CMDSET_NAME_UKEYEX "CMDSET_UKEYEX"
#define CMDSET_NAME_UKEYEX_LE "CMDSET_UKEYEX_LITTLEENDIAN"
#define CMDSET_NAME_UKEYBIN "CMDSET_UKEYBIN"
#define CMDSET_NAME_BINSTREAM "CMDSET_BINSTREAM"
#define CMDSET_NAME_PUREBINSTREAM "CMDSET_PUREBINSTREAM"
#define CMDSET_NAME_READER "CMDSET_READER"

// One command, or one reply once resetInData has given it a buffer.
class CmdSet {
 public:
  explicit CmdSet(std::string name) : m_name(std::move(name)) {}
  virtual ~CmdSet() = default;
  CmdSet(const CmdSet&) = delete;
  CmdSet& operator=(const CmdSet&) = delete;

  const std::string& getName() const { return m_name; }

  // Makes the object a reply: a 102400-byte buffer (kept when present) and
  // that capacity as the reply length.
  VeskRet resetInData();

  // Reply side. replyLength is the capacity before an unwrap and the data
  // length after it; without a buffer only the length is recorded.
  uint64_t replyLength() const { return m_replyLen; }
  void setReplyLength(uint64_t n) {
    m_replyLen = n;
    noteReplyBytes(n);
  }
  uint8_t* replyBuffer() { return m_reply.get(); }
  const uint8_t* replyBuffer() const { return m_reply.get(); }

  // Data written straight into replyBuffer() is recorded with
  // setReplyLength: every length stored there or by placeReply counts
  // toward how much of the buffer is wiped when the object goes.

  // Places reply data by the shared rule: larger than the capacity gives
  // 0x80000008 (length unchanged), else copies and stores the length; with
  // no buffer only the length is stored.
  VeskRet placeReply(const uint8_t* data, uint64_t len);

 private:
  void noteReplyBytes(uint64_t n) {
    if (n > m_replyHeld) m_replyHeld = n;
    m_reply.heldUpTo(m_replyHeld);
  }

  std::string m_name;
  uint64_t m_replyLen = 0;
  uint64_t m_replyHeld = 0;  // the furthest any reply data reached
  CmdSet_Buffer m_reply;
};

// Two-call output rule of the codecs and serialisers: null `out` asks for
// the length; a short buffer gives 0x80000008 with the length unchanged.
VeskRet CmdSet_PlaceOutput(const uint8_t* frame, uint64_t frameLen, uint8_t* out, uint64_t* outLen);

enum _CmdCryptAlgID : int32_t {
  CMDCRYPT_ALG_NONE = 0,
  CMDCRYPT_ALG_AES256 = 2,
  CMDCRYPT_ALG_SM4 = 3,
};

enum _CmdCryptMode : int32_t {
  CMDCRYPT_MODE_NONE = 0,
  CMDCRYPT_MODE_ECB = 1,
  CMDCRYPT_MODE_CBC = 2,
};

constexpr uint64_t CMDCRYPT_BUFFER_LEN = 128;
constexpr uint64_t CMDCRYPT_SM4_KEY_LEN = 16;
constexpr uint64_t CMDCRYPT_SM4_IV_LEN = 16;

// Link-cipher parameters. A channel embeds one; a null pointer in a call
// means plain frames. Key material is wiped when replaced or released.
struct CmdCryptParam {
  CmdCryptParam() = default;
  ~CmdCryptParam();
  CmdCryptParam(const CmdCryptParam&) = delete;
  CmdCryptParam& operator=(const CmdCryptParam&) = delete;

  // Allocates the 128-byte key and IV buffers (what the channels do when
  // they are built).
  VeskRet allocate();

  // Stores algorithm and mode, then a non-empty key, then a non-empty IV;
  // more than 128 bytes of either gives 0x80000035 at that step.
  VeskRet setSymmKey(_CmdCryptAlgID alg, _CmdCryptMode mode, const uint8_t* keyIn, uint64_t keyLenIn,
                     const uint8_t* ivIn, uint64_t ivLenIn);

  std::unique_ptr<uint8_t[]> key;
  uint64_t keyLen = 0;
  std::unique_ptr<uint8_t[]> iv;
  uint64_t ivLen = 0;
  _CmdCryptAlgID algId = CMDCRYPT_ALG_NONE;
  _CmdCryptMode mode = CMDCRYPT_MODE_NONE;
  std::unique_ptr<uint8_t[]> extra1;
  uint64_t extra1Len = 0;
  std::unique_ptr<uint8_t[]> extra2;
  uint64_t extra2Len = 0;
  uint8_t channelByte = 0;  // e-wallet reports only

  // SM4 round keys of a 16-byte `key`, scheduled when setSymmKey stores it
  // so that a module frame costs no key set-up; `scheduledKey` is the key
  // they were made from (a frame checks it still matches). Wiped with the key.
  uint32_t sm4RoundKeys[32] = {};
  uint8_t scheduledKey[CMDCRYPT_SM4_KEY_LEN] = {};
  bool sm4Scheduled = false;
};

// Poll-while-busy flag; only the disk channels read it.
struct CmdControlParam {
  uint8_t pollWhileBusy = 0;
};

// The caller's per-call context; the same fields, in the same order, as the
// transport's _deviceContext.
struct _cosDeviceContext {
  int32_t transferMode;
  int32_t requestKind;
  void* requestParams;
  uint8_t optByte;
  int32_t optInt1;
  int32_t optInt2;
  uint8_t timeoutFlag;
  uint64_t timeoutMs;
  uint8_t optByte2;
  uint8_t optByte3;
  int32_t optInt3;
  // The caller's cancel, asked while a transfer waits (DeviceIo.h).
  int (*cancelled)(void* cancelUser);
  void* cancelUser;
};

// Base of the per-family frame parameters. Every family record derives
// from it so that a codec can check what it was handed.
class ProtocalParam {
 public:
  ProtocalParam() = default;
  virtual ~ProtocalParam() = default;
  ProtocalParam(const ProtocalParam&) = delete;
  ProtocalParam& operator=(const ProtocalParam&) = delete;
};
