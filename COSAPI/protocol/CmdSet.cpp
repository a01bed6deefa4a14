/*
 * Keeps reply buffers in a per-thread pool, stores reply data in command objects and holds the
 * link key material. A command object takes a buffer in resetInData, placeReply fills it, and its
 * destruction sends the buffer through CmdSet_GiveBuffer, which wipes it before pooling or
 * freeing. A buffer joins the pool of the thread that releases it, whichever thread took it.
 * CmdCryptParam keeps its SM4 round keys in step with the stored key.
 */
#include "COSAPI/protocol/CmdSet.h"

#include <openssl/crypto.h>

#include <string.h>

#include <cstring>
#include <new>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/CommUtilSm4Rounds.h"

namespace {

constexpr size_t kKeptBuffers = 4;

// Trivially destructible, so it can still be read after the pool below is
// gone (objects released late in a thread's or the process's exit).
thread_local bool tPoolGone = false;

struct BufferPool {
  // CmdSet_GiveBuffer runs inside destructors, where a throwing push_back would end the program,
  // so the room is set aside here.
  BufferPool() { free.reserve(kKeptBuffers); }
  ~BufferPool() {
    for (uint8_t* p : free) delete[] p;
    tPoolGone = true;
  }
  std::vector<uint8_t*> free;
};
thread_local BufferPool tPool;

}  // namespace

uint8_t* CmdSet_TakeBuffer() {
  if (!tPoolGone && !tPool.free.empty()) {
    uint8_t* p = tPool.free.back();
    tPool.free.pop_back();
    return p;
  }
  // Fresh memory is uninitialised, so callers must write before they read.
  return new (std::nothrow) uint8_t[CMDSET_BUFFER_LEN];
}

void CmdSet_GiveBuffer(uint8_t* buffer, uint64_t used) {
  if (buffer == nullptr) return;
  // explicit_bzero is glibc's optimised memset that is never elided; it
  // wipes a whole buffer in a tenth of the time OPENSSL_cleanse's byte and
  // word loop takes.
  explicit_bzero(buffer, used < CMDSET_BUFFER_LEN ? used : CMDSET_BUFFER_LEN);
  if (!tPoolGone && tPool.free.size() < kKeptBuffers) {
    tPool.free.push_back(buffer);  // within the reserved capacity: no allocation
    return;
  }
  delete[] buffer;
}

VeskRet CmdSet::resetInData() {
  if (!m_reply) {
    m_reply.reset(CmdSet_TakeBuffer());
    if (!m_reply) return VESK_RET_HOST_MEMORY;
    m_replyHeld = 0;
    m_reply.heldUpTo(0);  // taken clean; only reply data goes in
  }
  // Stored directly because setReplyLength would count the full capacity as written data and widen
  // the wipe to the whole buffer.
  m_replyLen = CMDSET_BUFFER_LEN;
  return VESK_RET_OK;
}

VeskRet CmdSet::placeReply(const uint8_t* data, uint64_t len) {
  if (m_reply) {
    // m_replyLen is the capacity only until the first placement: after a 20-byte reply, a 21-byte
    // one fails unless resetInData runs in between.
    if (len > m_replyLen) return VESK_RET_BUFFER_TOO_SMALL;
    if (len != 0) std::memcpy(m_reply.get(), data, len);
    noteReplyBytes(len);
  }
  m_replyLen = len;
  return VESK_RET_OK;
}

VeskRet CmdSet_PlaceOutput(const uint8_t* frame, uint64_t frameLen, uint8_t* out, uint64_t* outLen) {
  bool proceed = false;
  const VeskRet ret = COS_CheckCapacity(out, outLen, frameLen, ShortBuffer::KeepCapacity, &proceed);
  if (!proceed) return ret;
  if (frameLen != 0) std::memcpy(out, frame, frameLen);
  *outLen = frameLen;
  return VESK_RET_OK;
}

namespace {

void Wipe(std::unique_ptr<uint8_t[]>& buf, uint64_t len) {
  if (buf && len != 0) OPENSSL_cleanse(buf.get(), len);
}

VeskRet StoreInto(std::unique_ptr<uint8_t[]>& buf, uint64_t& bufLen, const uint8_t* src, uint64_t len) {
  // Empty input keeps the old contents and length, so setSymmKey without an IV leaves the earlier
  // IV in force.
  if (src == nullptr || len == 0) return VESK_RET_OK;
  if (len > CMDCRYPT_BUFFER_LEN) return VESK_RET_DATA_LEN_ERROR;
  if (!buf) {
    buf.reset(new (std::nothrow) uint8_t[CMDCRYPT_BUFFER_LEN]());
    if (!buf) return VESK_RET_HOST_MEMORY;
  }
  // Clears the full buffer so that a 16-byte key replacing a 32-byte one leaves no old tail; `src`
  // must therefore not point into `buf`.
  OPENSSL_cleanse(buf.get(), CMDCRYPT_BUFFER_LEN);
  std::memcpy(buf.get(), src, len);
  bufLen = len;
  return VESK_RET_OK;
}

}  // namespace

CmdCryptParam::~CmdCryptParam() {
  OPENSSL_cleanse(sm4RoundKeys, sizeof sm4RoundKeys);
  OPENSSL_cleanse(scheduledKey, sizeof scheduledKey);
  Wipe(key, CMDCRYPT_BUFFER_LEN);
  Wipe(iv, CMDCRYPT_BUFFER_LEN);
  // The extra buffers are wiped by their recorded lengths, which must not exceed what was
  // allocated.
  Wipe(extra1, extra1Len);
  Wipe(extra2, extra2Len);
}

VeskRet CmdCryptParam::allocate() {
  if (!key) key.reset(new (std::nothrow) uint8_t[CMDCRYPT_BUFFER_LEN]());
  if (!iv) iv.reset(new (std::nothrow) uint8_t[CMDCRYPT_BUFFER_LEN]());
  return (key && iv) ? VESK_RET_OK : VESK_RET_HOST_MEMORY;
}

VeskRet CmdCryptParam::setSymmKey(_CmdCryptAlgID alg, _CmdCryptMode cryptMode, const uint8_t* keyIn,
                                  uint64_t keyLenIn, const uint8_t* ivIn, uint64_t ivLenIn) {
  algId = alg;
  mode = cryptMode;
  VeskRet ret = StoreInto(key, keyLen, keyIn, keyLenIn);
  if (ret != VESK_RET_OK) return ret;
  if (keyIn != nullptr && keyLenIn != 0) {
    OPENSSL_cleanse(sm4RoundKeys, sizeof sm4RoundKeys);
    OPENSSL_cleanse(scheduledKey, sizeof scheduledKey);
    // Only the length decides, not `alg`; any other key length leaves the schedule zeroed and
    // unmarked.
    sm4Scheduled = keyLen == CMDCRYPT_SM4_KEY_LEN;
    if (sm4Scheduled) {
      commutil::sm4::SetKey(key.get(), sm4RoundKeys);
      std::memcpy(scheduledKey, key.get(), sizeof scheduledKey);
    }
  }
  // A failure here leaves the new algorithm, mode and key in place.
  return StoreInto(iv, ivLen, ivIn, ivLenIn);
}
