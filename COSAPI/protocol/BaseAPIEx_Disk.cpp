/*
 * Runs one disk command as a write transfer followed by read transfers, with a codec building the
 * wire bytes and decoding the answer. blockCommand works on its own copy of the record:
 * blockOutput sends the block, then blockInput loops over blockInputCore and the codec's unwrapCmd
 * until the answer is no longer busy. The record's output flag, set by the step that runs, tells
 * the codec whether a block follows the CDB.
 */
#include "COSAPI/protocol/BaseAPIEx_Disk.h"

#include <openssl/crypto.h>

#include <chrono>
#include <new>
#include <thread>

#include "vesk_disk_constants.h"

// The base constructor receives a bare pointer and passes on DISK_AES_KEY_LEN, so a shorter table
// would be read past its end.
static_assert(sizeof vesk_disk_constants::safe_disk_link_key == DISK_AES_KEY_LEN, "AES-256 link key");
static_assert(sizeof vesk_disk_constants::orlen_link_key == DISK_AES_KEY_LEN, "AES-256 link key");

const uint8_t BaseAPIEx_DiskBlock::m_thirdPartyWrite[DISK_CDB_LEN] = {0x3B, 0x02, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};
const uint8_t BaseAPIEx_DiskBlock::m_thirdPartyRead[DISK_CDB_LEN] = {0x3C, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                                     0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};

namespace {

// The per-call buffers; wiped on release since they hold commands.
struct CallBuffer {
  // A failed allocation leaves p null instead of throwing; the callers turn that into
  // VESK_RET_HOST_MEMORY.
  std::unique_ptr<uint8_t[]> p{new (std::nothrow) uint8_t[CMDSET_BUFFER_LEN]};
  ~CallBuffer() {
    // The destructor body runs before p is released, and OPENSSL_cleanse, unlike a plain memset,
    // is not dropped as a dead store.
    if (p) OPENSSL_cleanse(p.get(), CMDSET_BUFFER_LEN);
  }
};

}  // namespace

BaseAPIEx_DiskBlock::BaseAPIEx_DiskBlock(std::unique_ptr<CmdProtocal> codec, const uint8_t* defaultKey)
    : BaseAPIEx(std::move(codec), true) {
  (void)cryptParam().setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_ECB, defaultKey, DISK_AES_KEY_LEN, nullptr, 0);
}

VeskRet BaseAPIEx_DiskBlock::transferAs(int32_t mode, void* dev, const _cosDeviceContext* ctx, ProtocalParam* param,
                                        const uint8_t* out, uint64_t outLen, uint8_t* in, uint64_t* inLen) {
  // The transfer mode goes into a local copy, so the caller's context can serve both directions.
  _cosDeviceContext c;
  const VeskRet ret = init_cosctx(ctx, &c);
  if (ret != VESK_RET_OK) return ret;
  c.transferMode = mode;
  return transfer(dev, &c, param, out, outLen, in, inLen);
}

VeskRet BaseAPIEx_DiskBlock::blockOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                         ProtocalParam_DiskBlock* param, const CmdSet* cmd) {
  if (codec() == nullptr || cmd == nullptr || param == nullptr) return VESK_RET_ARGUMENTBAD;
  param->output = 1;
  CallBuffer out, in;
  if (!out.p || !in.p) return VESK_RET_HOST_MEMORY;
  uint64_t outLen = CMDSET_BUFFER_LEN;
  const VeskRet ret = codec()->wrapCmd(crypt, param, cmd, out.p.get(), &outLen);
  if (ret != VESK_RET_OK) return ret;
  // Whatever the transport returns on a write lands in the scratch buffer and is dropped; the
  // return code alone decides success.
  uint64_t inLen = CMDSET_BUFFER_LEN;
  return transferAs(DEVIO_MODE_WRITE_ONLY, dev, ctx, param, out.p.get(), outLen, in.p.get(), &inLen);
}

VeskRet BaseAPIEx_DiskBlock::blockInputCore(void* dev, const _cosDeviceContext* ctx, ProtocalParam_DiskBlock* param,
                                            const CmdSet* set, uint8_t* buf, uint64_t* len) {
  if (codec() == nullptr || param == nullptr || len == nullptr) return VESK_RET_ARGUMENTBAD;
  param->output = 0;
  CallBuffer out, in;
  if (!out.p || !in.p) return VESK_RET_HOST_MEMORY;
  uint64_t outLen = CMDSET_BUFFER_LEN;
  // With output at 0 the codec emits just the CDB part, so no key is passed. A null set still
  // fails here, because the codec selects by its name.
  VeskRet ret = codec()->wrapCmd(nullptr, param, set, out.p.get(), &outLen);
  if (ret != VESK_RET_OK) return ret;
  const uint64_t want = readLength(*param);
  if (want > CMDSET_BUFFER_LEN) return VESK_RET_BUFFER_TOO_SMALL;
  uint64_t inLen = want;
  ret = transferAs(DEVIO_MODE_READ_ONLY, dev, ctx, param, out.p.get(), outLen, in.p.get(), &inLen);
  if (ret != VESK_RET_OK) return ret;
  // A transport that reports more than was asked for is refused before the length is used for
  // copying.
  if (inLen > want) return VESK_RET_RECEIVE_DATA_INVALID;
  return CmdSet_PlaceOutput(in.p.get(), inLen, buf, len);
}

VeskRet BaseAPIEx_DiskBlock::blockInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                        const CmdControlParam* control, ProtocalParam_DiskBlock* param,
                                        CmdSet* reply) {
  if (codec() == nullptr || param == nullptr) return VESK_RET_ARGUMENTBAD;
  const bool poll = control == nullptr || control->pollWhileBusy != 0;
  CallBuffer buf;
  if (!buf.p) return VESK_RET_HOST_MEMORY;
  const DiskBusyLimit limit = m_busyLimit;
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t reads = 0;; ++reads) {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Both limits are tested before a read, so maxReads of 0 times out without any transfer, and a
    // read under way is not cut short. With the defaults, 5 ms pauses use up the 15000 ms after
    // about 3000 reads, long before 100000.
    if (static_cast<uint64_t>(spent.count()) > limit.maxMs || reads >= limit.maxReads) return VESK_RET_DEV_TIMEOUT;
    // n is capacity on the way in and length on the way out, so it must be reset for every read.
    uint64_t n = CMDSET_BUFFER_LEN;
    VeskRet ret = blockInputCore(dev, ctx, param, reply, buf.p.get(), &n);
    if (ret != VESK_RET_OK) return ret;
    ret = codec()->unwrapCmd(crypt, param, buf.p.get(), n, reply);
    if (!poll || ret != VESK_RET_DEV_NOT_READY) return ret;
    if (limit.pauseMs != 0) std::this_thread::sleep_for(std::chrono::milliseconds(limit.pauseMs));
  }
}

VeskRet BaseAPIEx_DiskBlock::blockCommand(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                          const CmdControlParam* control, const ProtocalParam_DiskBlock* param,
                                          const CmdSet* cmd, CmdSet* reply) {
  if (param == nullptr) return VESK_RET_ARGUMENTBAD;
  // The caller's record stays unchanged and its own CDB is not used. The base type is enough here,
  // since the codec casts to ProtocalParam_DiskBlock.
  ProtocalParam_DiskBlock record;
  record.rawTransfer = param->rawTransfer;
  record.replyLengthGiven = param->replyLengthGiven;
  record.replyLength = param->replyLength;
  record.cdb = m_thirdPartyWrite;
  record.cdbLen = DISK_CDB_LEN;
  const VeskRet ret = blockOutput(dev, ctx, crypt, &record, cmd);
  if (ret != VESK_RET_OK) return ret;
  record.cdb = m_thirdPartyRead;
  // Comes after the write so that a channel can alter the read alone: SafeDisk turns a replyLength
  // of 64 into 512 here.
  commandRead(&record);
  return blockInput(dev, ctx, crypt, control, &record, reply);
}

BaseAPIEx_SafeDisk::BaseAPIEx_SafeDisk()
    : BaseAPIEx_DiskChannel(std::make_unique<CmdProtocal_SafeDisk>(), vesk_disk_constants::safe_disk_link_key) {}

BaseAPIEx_Orlen::BaseAPIEx_Orlen() : BaseAPIEx_Orlen(vesk_disk_constants::orlen_link_key) {}

BaseAPIEx_Orlen::BaseAPIEx_Orlen(const uint8_t* defaultKey)
    : BaseAPIEx_DiskChannel(std::make_unique<CmdProtocal_Orlen>(), defaultKey) {}

BaseAPIEx_OrlenMV::BaseAPIEx_OrlenMV() : BaseAPIEx_Orlen(vesk_disk_constants::safe_disk_link_key) {}
