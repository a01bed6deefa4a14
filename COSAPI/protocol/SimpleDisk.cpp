/*
 * Turns a KVR command set into the disk's command bytes and moves them in separate write and read
 * calls. sendOutput has wrapCmd build the bytes and passes them to transfer in write-only mode;
 * sendInput hands one set to exchange as both command and reply in read-only mode. For reads,
 * transfer sets the receive length to the caller's replyLength before the base class takes over.
 * Both calls work on a local context, so the mode in the caller's context does not decide the
 * direction.
 */
#include "COSAPI/protocol/SimpleDisk.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <new>

#include "COSAPI/protocol/CmdSet_Disk.h"
#include "COSAPI/protocol/SecureBytes.h"

namespace {

// Requires both the name and the dynamic type to match, so a set that merely carries the KVR name
// is refused instead of being read as one.
VeskRet SelectKvr(const CmdSet* set, const CmdSet_KVR** kvr) {
  if (set == nullptr) return VESK_RET_ARGUMENTBAD;
  if (set->getName() != CMDSET_NAME_KVR) return VESK_RET_CMDSET_UNSUPPORTED;
  *kvr = dynamic_cast<const CmdSet_KVR*>(set);
  return *kvr ? VESK_RET_OK : VESK_RET_CMDSET_UNSUPPORTED;
}

}  // namespace

VeskRet CmdProtocal_SimpleDisk::wrapCmd(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd, uint8_t* out,
                                        uint64_t* outLen) {
  const CmdSet_KVR* k = nullptr;
  const VeskRet ret = SelectKvr(cmd, &k);
  if (ret != VESK_RET_OK) return ret;
  if ((k->dataPart == nullptr && k->dataPartLen != 0) || outLen == nullptr) return VESK_RET_ARGUMENTBAD;

  const bool withParams = k->cdbParams != nullptr && k->cdbParamsLen != 0;
  if (withParams && k->cdbParamsLen > SIMPLE_DISK_MAX_CDB_PARAMS) return VESK_RET_DATA_LEN_ERROR;
  const bool withData = k->dataPart != nullptr && k->dataPartLen != 0;
  const uint64_t cdbLen = withParams ? SIMPLE_DISK_LONG_CDB_LEN : SIMPLE_DISK_SHORT_CDB_LEN;
  // Keeps the sum in total from wrapping, which would let a huge data part pass the capacity check
  // with a tiny size.
  if (withData && k->dataPartLen > UINT64_MAX - 1 - cdbLen) return VESK_RET_DATA_LEN_ERROR;
  const uint64_t total = 1 + cdbLen + (withData ? k->dataPartLen : 0);
  bool proceed = false;
  const VeskRet fits = COS_CheckCapacity(out, outLen, total, ShortBuffer::KeepCapacity, &proceed);
  if (!proceed) return fits;

  // Starts as zeros, so unused parameter bytes need no further padding. Five parameters and three
  // data bytes give cdbLen 16: byte 0 is 16, parameters fill 3 to 7, zeros 8 to 16 and data 17 to
  // 19, 20 bytes in all.
  SecureBytes wire(1 + cdbLen, 0);
  wire[0] = static_cast<uint8_t>(cdbLen);
  wire[1] = SIMPLE_DISK_OPCODE;
  wire[2] = k->command;
  if (withParams) std::copy(k->cdbParams, k->cdbParams + k->cdbParamsLen, wire.begin() + 3);
  if (withData) wire.insert(wire.end(), k->dataPart, k->dataPart + k->dataPartLen);
  std::copy(wire.begin(), wire.end(), out);
  *outLen = wire.size();
  OPENSSL_cleanse(wire.data(), wire.size());
  return VESK_RET_OK;
}

VeskRet CmdProtocal_SimpleDisk::unwrapCmd(const CmdCryptParam*, ProtocalParam*, const uint8_t* in, uint64_t inLen,
                                          CmdSet* reply) {
  // k only proves the type; the bytes go to placeReply unchanged.
  const CmdSet_KVR* k = nullptr;
  const VeskRet ret = SelectKvr(reply, &k);
  if (ret != VESK_RET_OK) return ret;
  if (in == nullptr && inLen != 0) return VESK_RET_ARGUMENTBAD;
  return reply->placeReply(in, inLen);
}

BaseAPIEx_SimpleDisk::BaseAPIEx_SimpleDisk()
    : BaseAPIEx_CommandChannel(std::make_unique<CmdProtocal_SimpleDisk>(), false) {}

VeskRet BaseAPIEx_SimpleDisk::transfer(void* dev, const _cosDeviceContext* ctx, ProtocalParam* param,
                                       const uint8_t* out, uint64_t outLen, uint8_t* in, uint64_t* inLen) {
  auto* p = dynamic_cast<const ProtocalParam_SimpleDisk*>(param);
  if (p == nullptr || ctx == nullptr) return VESK_RET_ARGUMENTBAD;
  if (ctx->transferMode == DEVIO_MODE_READ_ONLY) {
    // In read mode the buffer size in *inLen becomes the request size: with 4096 available and
    // replyLength 512, 512 is passed on. A larger replyLength would ask for more than the buffer
    // holds.
    if (p->replyLength > *inLen) return VESK_RET_BUFFER_TOO_SMALL;
    *inLen = p->replyLength;
  }
  return BaseAPIEx::transfer(dev, ctx, param, out, outLen, in, inLen);
}

VeskRet BaseAPIEx_SimpleDisk::sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam*,
                                         const CmdControlParam*, ProtocalParam_SimpleDisk* param, const CmdSet* cmd) {
  if (codec() == nullptr || cmd == nullptr || param == nullptr) return VESK_RET_ARGUMENTBAD;
  std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[CMDSET_BUFFER_LEN]);
  std::unique_ptr<uint8_t[]> in(new (std::nothrow) uint8_t[CMDSET_BUFFER_LEN]);
  if (!out || !in) return VESK_RET_HOST_MEMORY;
  uint64_t outLen = CMDSET_BUFFER_LEN;
  const VeskRet ret = codec()->wrapCmd(nullptr, param, cmd, out.get(), &outLen);
  if (ret != VESK_RET_OK) return ret;
  _cosDeviceContext c;
  init_cosctx(ctx, &c);
  c.transferMode = DEVIO_MODE_WRITE_ONLY;
  uint64_t inLen = CMDSET_BUFFER_LEN;
  return transfer(dev, &c, param, out.get(), outLen, in.get(), &inLen);
}

VeskRet BaseAPIEx_SimpleDisk::sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam*,
                                        const CmdControlParam*, ProtocalParam_SimpleDisk* param, CmdSet* set) {
  if (codec() == nullptr || param == nullptr) return VESK_RET_ARGUMENTBAD;
  _cosDeviceContext c;
  init_cosctx(ctx, &c);
  c.transferMode = DEVIO_MODE_READ_ONLY;
  return exchange(dev, &c, nullptr, param, set, set);
}
