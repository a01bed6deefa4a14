// The exchange shapes of the disk API objects over a command-block channel
// (BaseAPIEx_Orlen, BaseAPIEx_OrlenMV or BaseAPIEx_SafeDisk):
//   raw write    vendor CDB + plain data block (optionally under a link key)
//   raw read     vendor CDB, the data read comes back as it stands
//   framed       a CmdSet_Mirova command block written, the reply block read
//                (polling while busy when asked), status through
//                RecvParser_Mirova
//   command write / pending read: the two halves of a framed command, for
//                operations whose answer is read by a later call
// Vendor CDBs are 16 bytes; sector numbers and counts in them are 32-bit
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include <openssl/crypto.h>

#include "COSAPI/protocol/BaseAPIEx_Disk.h"
#include "COSAPI/protocol/CmdSet_Disk.h"

constexpr size_t DISK_SECTOR_LEN = 512;
// The largest raw transfer: whole sectors that fit the channels' buffers
// beside the CDB length byte and the CDB.
constexpr uint64_t DISK_MAX_TRANSFER =
    (CMDSET_BUFFER_LEN - 1 - DISK_CDB_LEN) / DISK_SECTOR_LEN * DISK_SECTOR_LEN;  // 101888
// Sector numbers and counts travel in 32 bits.
constexpr uint64_t DISK_MAX_SECTOR = 0xFFFFFFFFu;

// A 16-byte vendor CDB.
struct DiskCdb {
  uint8_t bytes[DISK_CDB_LEN] = {};

  // The leading bytes as given, every other byte 0.
  static DiskCdb make(std::initializer_list<uint8_t> head) {
    DiskCdb c;
    size_t i = 0;
    for (uint8_t b : head) {
      if (i < DISK_CDB_LEN) c.bytes[i++] = b;
    }
    return c;
  }
  DiskCdb& set(size_t at, uint8_t v) {
    if (at < DISK_CDB_LEN) bytes[at] = v;
    return *this;
  }
  DiskCdb& setLe32(size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) set(at + i, static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
};

// Ownership marker of the disk API objects: every operation that sends
// checks it right after the channel.
using DiskMarker = std::unique_ptr<uint8_t>;
inline DiskMarker DiskMarker_Make() { return DiskMarker(new uint8_t(0)); }

// The frame parameters of a disk channel type.
template <class P>
struct DiskParamTag {
  using type = P;
};
template <class P>
DiskParamTag<P> DiskParamOf(BaseAPIEx_DiskChannel<P>*);
template <class Channel>
using DiskParam = typename decltype(DiskParamOf(static_cast<Channel*>(nullptr)))::type;

// A reply object and its data.
struct DiskReply {
  CmdSet_Mirova set;
  const uint8_t* data() const { return set.replyBuffer(); }
  size_t size() const { return set.replyBuffer() != nullptr ? static_cast<size_t>(set.replyLength()) : 0; }
};

// The channel's own link key record (the one every link-ciphered exchange
// of these objects passes).
template <class Channel>
const CmdCryptParam* DiskLink(Channel* channel) {
  return &channel->cryptParam();
}

// Raw vendor write of `data`, zero-filled or cut to `blockLen` bytes.
template <class Channel>
VeskRet DiskRawWrite(Channel* channel, DeviceIo_Handle* dev, _cosDeviceContext* ctx, const DiskCdb& cdb,
                     const uint8_t* data, size_t len, size_t blockLen, const CmdCryptParam* crypt) {
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[blockLen]());
  if (!block) return VESK_RET_HOST_MEMORY;
  if (data != nullptr && len != 0) std::memcpy(block.get(), data, len < blockLen ? len : blockLen);
  CmdSet_Mirova request;
  VeskRet ret = request.compose(0, block.get(), blockLen);
  if (ret == VESK_RET_OK) {
    DiskParam<Channel> param;
    param.rawTransfer = 1;
    param.cdb = cdb.bytes;
    param.cdbLen = DISK_CDB_LEN;
    ret = channel->sendOutput(dev, ctx, crypt, nullptr, &param, &request);
  }
  OPENSSL_cleanse(block.get(), blockLen);
  return ret;
}

// Raw vendor read of `length` bytes (decrypted under `crypt` when given)
// into `reply`.
template <class Channel>
VeskRet DiskRawRead(Channel* channel, DeviceIo_Handle* dev, _cosDeviceContext* ctx, const DiskCdb& cdb,
                    uint64_t length, const CmdCryptParam* crypt, DiskReply* reply) {
  VeskRet ret = reply->set.resetInData();
  if (ret != VESK_RET_OK) return ret;
  DiskParam<Channel> param;
  param.rawTransfer = 1;
  param.replyLengthGiven = 1;
  param.replyLength = length;
  param.cdb = cdb.bytes;
  param.cdbLen = DISK_CDB_LEN;
  return channel->sendInput(dev, ctx, crypt, nullptr, &param, &reply->set);
}

// A framed command and its reply status. `reply` null: only the status
// comes back (the reply object gets no buffer).
template <class Channel>
VeskRet DiskFramed(Channel* channel, DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t code,
                   const uint8_t* data, size_t len, const CmdCryptParam* crypt, const CmdControlParam* control,
                   DiskReply* reply) {
  CmdSet_Mirova request;
  VeskRet ret = request.compose(code, len != 0 ? data : nullptr, len);
  if (ret != VESK_RET_OK) return ret;
  DiskReply statusOnly;
  DiskReply* r = reply != nullptr ? reply : &statusOnly;
  if (reply != nullptr) {
    ret = reply->set.resetInData();
    if (ret != VESK_RET_OK) return ret;
  }
  DiskParam<Channel> param;
  ret = channel->sendCommand(dev, ctx, crypt, control, &param, &request, &r->set);
  if (ret != VESK_RET_OK) return ret;
  return RecvParser_Mirova::receiveData2COSRet(r->set.command, r->set.status);
}

// Framed command that polls while the disk answers busy (the usual form).
template <class Channel>
VeskRet DiskCommand(Channel* channel, DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t code,
                    const uint8_t* data, size_t len, DiskReply* reply) {
  CmdControlParam poll;
  poll.pollWhileBusy = 1;
  return DiskFramed(channel, dev, ctx, code, data, len, DiskLink(channel), &poll, reply);
}

// The write half alone: the command block goes out, its answer is read later.
template <class Channel>
VeskRet DiskCommandWrite(Channel* channel, DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t code,
                         const uint8_t* data, size_t len) {
  CmdSet_Mirova request;
  const VeskRet ret = request.compose(code, len != 0 ? data : nullptr, len);
  if (ret != VESK_RET_OK) return ret;
  DiskParam<Channel> param;
  param.cdb = BaseAPIEx_DiskBlock::m_thirdPartyWrite;
  param.cdbLen = DISK_CDB_LEN;
  CmdControlParam control;
  return channel->sendOutput(dev, ctx, DiskLink(channel), &control, &param, &request);
}

// The read half: one read of the pending answer, no waiting. A busy disk
// gives DEV_WAITING; otherwise the converted reply status.
template <class Channel>
VeskRet DiskPendingRead(Channel* channel, DeviceIo_Handle* dev, _cosDeviceContext* ctx, DiskReply* reply) {
  VeskRet ret = reply->set.resetInData();
  if (ret != VESK_RET_OK) return ret;
  DiskParam<Channel> param;
  param.cdb = BaseAPIEx_DiskBlock::m_thirdPartyRead;
  param.cdbLen = DISK_CDB_LEN;
  CmdControlParam once;  // flag clear: read exactly once
  ret = channel->sendInput(dev, ctx, DiskLink(channel), &once, &param, &reply->set);
  if (ret == VESK_RET_DEV_NOT_READY) return VESK_RET_DEV_WAITING;
  if (ret != VESK_RET_OK) return ret;
  return RecvParser_Mirova::receiveData2COSRet(reply->set.command, reply->set.status);
}
