/*
 * Drives a disk whose controller runs its boot loader, building loader commands and sending them
 * over a borrowed simple disk channel. Reads go through LoaderRead and writes through
 * FPDiskLoader_Write, and both poll while the device is busy. initdevice sets up the channel lock
 * and then checks the model text by handshake. The firmware calls validate the complete part list
 * before touching flash, then write chunk by chunk, and switch to the user firmware only after
 * each write has succeeded. updateCOSImages also erases first, which downloadCOSImages does not.
 */
#include "COSAPI/disk/DevAPI_FPDiskLoader.h"

#include <cstring>

#include "COSAPI/disk/DiskReplies.h"
#include "vesk_disk_constants.h"

static_assert(sizeof vesk_disk_constants::disk_loader_model == FPDISK_LOADER_MODEL_LEN, "four-character model text");
// downloadCOSFile puts the chunk length into two bytes with PutLe, which drops higher bits: a
// chunk of 0x10000 would be announced as length 0.
static_assert(FPDISK_LOADER_CHUNK <= 0xFFFF, "the chunk length travels in 16 bits");

namespace {

const uint8_t kHandshake[] = {0x04, 0x00, 'K', 'V', 'R', 0x00};
const uint8_t kSwitchToUser[] = {0x00, 0x00, 0x00, 0x00};
// Shares its code and first six bytes with an erase of sector 0. The 0x02 in byte 6 is all that
// tells the two apart, so eraseFlashData must keep that byte zero.
const uint8_t kClearUser[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};
// 32 bytes at 0x79000.
const uint8_t kReadSerial[] = {0x20, 0x00, 0x00, 0x90, 0x07, 0x00};

// Writes the low n bytes of v, lowest first, whatever the host byte order. 0x7F000 in four bytes
// becomes 00 F0 07 00.
void PutLe(uint8_t* p, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One loader read of `replyLen` bytes into `reply` (polling flag set).
VeskRet LoaderRead(BaseAPIEx_SimpleDisk* channel, DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t code,
                   const uint8_t* first, uint64_t firstLen, uint64_t replyLen, CmdSet_KVR* reply) {
  // The same object carries the command out and the reply back, so the command is composed first
  // and the receiving side prepared after it.
  VeskRet ret = reply->compose(code, first, firstLen, nullptr, 0);
  if (ret != VESK_RET_OK) return ret;
  ret = reply->resetInData();
  if (ret != VESK_RET_OK) return ret;
  ProtocalParam_SimpleDisk param;
  param.replyLength = replyLen;
  CmdControlParam poll;
  poll.pollWhileBusy = 1;
  return channel->sendInput(dev, ctx, nullptr, &poll, &param, reply);
}

const uint8_t* ReplyData(const CmdSet_KVR& reply) { return reply.replyBuffer(); }
// Reports 0 when there is no buffer, so a caller that checks the length first does not go on to
// use a null pointer.
uint64_t ReplyLen(const CmdSet_KVR& reply) { return reply.replyBuffer() != nullptr ? reply.replyLength() : 0; }

}  // namespace

VeskRet FPDiskLoader_Write(BaseAPIEx_SimpleDisk* channel, DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t code,
                           const uint8_t* first, uint64_t firstLen, const uint8_t* part, uint64_t partLen) {
  if (channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  CmdSet_KVR cmd;
  // An empty part is passed as null, which lets commands without a data part, such as the switch
  // and the erase, use the same path as chunk writes.
  const VeskRet ret = cmd.compose(code, first, firstLen, partLen != 0 ? part : nullptr, partLen);
  if (ret != VESK_RET_OK) return ret;
  ProtocalParam_SimpleDisk param;  // reply length 0: a write
  CmdControlParam poll;
  poll.pollWhileBusy = 1;
  return channel->sendOutput(dev, ctx, nullptr, &poll, &param, &cmd);
}

// Compares by subtraction because address + length could wrap around in 64 bits. At 0xFFFFF000 a
// length of 0x1000 fits and 0x1001 does not. An address at the limit is refused even for length 0.
bool FPDiskLoader_AddressesFit(uint64_t address, uint64_t length) {
  return address < FPDISK_LOADER_ADDRESS_LIMIT && length <= FPDISK_LOADER_ADDRESS_LIMIT - address;
}

// The ranges are 0 to 0x21000 and 0x7F000 to 0x80000, ends exclusive for the data. A part of
// 0x2000 bytes at 0x1F000 just fits. Each range is tested alone, so a part reaching across the gap
// fails, and testing address <= to first keeps the subtraction from wrapping.
bool FPDiskLoader_InErasedRange(const COSImagePart& part) {
  struct Range {
    uint64_t from, to;
  };
  const Range erased[] = {{0, FPDISK_LOADER_LAST_COS_SECTOR + FPDISK_LOADER_SECTOR},
                          {FPDISK_LOADER_CONFIG_SECTOR, FPDISK_LOADER_CONFIG_SECTOR + FPDISK_LOADER_SECTOR}};
  for (const Range& r : erased) {
    if (part.address >= r.from && part.address <= r.to && part.length <= r.to - part.address) return true;
  }
  return false;
}

DevAPI_FPDiskLoader::~DevAPI_FPDiskLoader() = default;

VeskRet DevAPI_FPDiskLoader::getSupportedDevInfo(uint32_t* mask) {
  if (mask == nullptr) return VESK_RET_ARGUMENTBAD;
  *mask = FPDISK_LOADER_SUPPORTED_DEVINFO;
  return VESK_RET_OK;
}

VeskRet DevAPI_FPDiskLoader::getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask,
                                           _COSAPI_DevInfo* info) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (info == nullptr) return VESK_RET_ARGUMENTBAD;
  VeskRet ret = checkInfoMask(mask);
  if (ret != VESK_RET_OK) return ret;
  // A permitted mask without the serial bit succeeds without any traffic and leaves info
  // unchanged.
  if ((mask & COSAPI_DEVINFO_IDBLOCK) == 0) return VESK_RET_OK;
  CmdSet_KVR reply;
  ret = LoaderRead(m_channel, dev, ctx, FPDISK_LOADER_READ, kReadSerial, sizeof kReadSerial,
                   FPDISK_LOADER_SERIAL_RECORD_LEN, &reply);
  if (ret != VESK_RET_OK) return ret;
  return DiskReply_Serial(ReplyData(reply), static_cast<size_t>(ReplyLen(reply)), info->idBlock);
}

VeskRet DevAPI_FPDiskLoader::initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name,
                                        size_t length) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  const VeskRet ret = m_channel->initCommunicateMutex(name, length);
  if (ret != VESK_RET_OK) return ret;
  return handshake(dev, ctx);
}

VeskRet DevAPI_FPDiskLoader::clearCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx) { return clearUserCOS(dev, ctx); }

// Identifies the loader by its model text. The exact length is checked before memcmp, so a short
// or absent reply is never compared; it gives the same VESK_RET_DEV_AUTH_FAIL as a wrong text.
VeskRet DevAPI_FPDiskLoader::handshake(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  CmdSet_KVR reply;
  const VeskRet ret = LoaderRead(m_channel, dev, ctx, FPDISK_LOADER_HANDSHAKE, kHandshake, sizeof kHandshake,
                                 FPDISK_LOADER_MODEL_LEN, &reply);
  if (ret != VESK_RET_OK) return ret;
  if (ReplyLen(reply) != FPDISK_LOADER_MODEL_LEN ||
      std::memcmp(ReplyData(reply), vesk_disk_constants::disk_loader_model, FPDISK_LOADER_MODEL_LEN) != 0) {
    return VESK_RET_DEV_AUTH_FAIL;
  }
  return VESK_RET_OK;
}

// Writes only and never erases, so the target sectors have to be prepared beforehand. An empty
// image succeeds without sending anything. A failure ends the loop but leaves the earlier chunks
// in flash.
VeskRet DevAPI_FPDiskLoader::downloadCOSFile(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image,
                                             size_t length, uint64_t address) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (image == nullptr && length != 0) return VESK_RET_ARGUMENTBAD;
  if (!FPDiskLoader_AddressesFit(address, length)) return VESK_RET_ARGUMENTBAD;
  VeskRet ret = VESK_RET_OK;
  for (uint64_t offset = 0; offset < length; offset += FPDISK_LOADER_CHUNK) {
    // The last chunk takes what is left: 0x12000 bytes at address 0 go out as 0x8000 at 0, 0x8000
    // at 0x8000 and 0x2000 at 0x10000.
    const uint64_t n = length - offset < FPDISK_LOADER_CHUNK ? length - offset : FPDISK_LOADER_CHUNK;
    uint8_t first[6];
    PutLe(first, n, 2);
    PutLe(first + 2, address + offset, 4);
    ret = FPDiskLoader_Write(m_channel, dev, ctx, FPDISK_LOADER_WRITE, first, sizeof first, image + offset, n);
    if (ret != VESK_RET_OK) return ret;
  }
  return ret;
}

VeskRet DevAPI_FPDiskLoader::updateCOSFile(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image,
                                           size_t length, uint64_t address, COSAPI_ProgressCallback, void*) {
  return downloadCOSFile(dev, ctx, image, length, address);
}

// Needs no channel check of its own, since FPDiskLoader_Write makes it before composing anything;
// clearUserCOS relies on the same check.
VeskRet DevAPI_FPDiskLoader::switchToUserCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  return FPDiskLoader_Write(m_channel, dev, ctx, FPDISK_LOADER_SWITCH, kSwitchToUser, sizeof kSwitchToUser);
}

VeskRet DevAPI_FPDiskLoader::clearUserCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  return FPDiskLoader_Write(m_channel, dev, ctx, FPDISK_LOADER_ERASE, kClearUser, sizeof kClearUser);
}

VeskRet DevAPI_FPDiskLoader::eraseFlashData(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t address) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (address >= FPDISK_LOADER_ADDRESS_LIMIT) return VESK_RET_ARGUMENTBAD;
  // Bytes 0, 1, 6 and 7 stay zero and the address fills bytes 2 to 5. For 0x7F000 the result is 00
  // 00 00 F0 07 00 00 00.
  uint8_t first[8] = {};
  PutLe(first + 2, address, 4);
  return FPDiskLoader_Write(m_channel, dev, ctx, FPDISK_LOADER_ERASE, first, sizeof first);
}

VeskRet DevAPI_FPDiskLoader::downloadCOSImages(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                               const COSImagePart* parts, size_t count) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (parts == nullptr || count != FPDISK_LOADER_DOWNLOAD_PARTS) return VESK_RET_ARGUMENTBAD;
  // Checks each part before the first is written, so a bad third part cannot leave the first two
  // in flash.
  for (size_t i = 0; i < count; ++i) {
    if (parts[i].image == nullptr || !FPDiskLoader_AddressesFit(parts[i].address, parts[i].length)) {
      return VESK_RET_ARGUMENTBAD;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const VeskRet ret = downloadCOSFile(dev, ctx, parts[i].image, parts[i].length, parts[i].address);
    if (ret != VESK_RET_OK) return ret;
  }
  return switchToUserCOS(dev, ctx);
}

VeskRet DevAPI_FPDiskLoader::updateCOSImages(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const COSImagePart* parts,
                                             size_t count, COSAPI_ProgressCallback progress, void* user, int kind) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (kind != FPDISK_LOADER_UPDATE_KIND || parts == nullptr || count != FPDISK_LOADER_UPDATE_PARTS) {
    return VESK_RET_ARGUMENTBAD;
  }
  // Nothing is erased for an image that would not land where the erase
  // makes room for it.
  for (size_t i = 0; i < count; ++i) {
    if (parts[i].image == nullptr || !FPDiskLoader_InErasedRange(parts[i])) return VESK_RET_ARGUMENTBAD;
  }
  // Each later step runs only while ret is still OK, so a failed erase skips the remaining erases,
  // both writes and the switch.
  VeskRet ret = eraseFlashData(dev, ctx, FPDISK_LOADER_CONFIG_SECTOR);
  // The last sector is included: 0x20000 / 0x1000 + 1 gives 33 erases here, 34 with the
  // configuration sector. The upper end in FPDiskLoader_InErasedRange has to match this bound.
  for (uint64_t sector = 0; ret == VESK_RET_OK && sector <= FPDISK_LOADER_LAST_COS_SECTOR;
       sector += FPDISK_LOADER_SECTOR) {
    ret = eraseFlashData(dev, ctx, sector);
  }
  for (size_t i = 0; ret == VESK_RET_OK && i < count; ++i) {
    ret = updateCOSFile(dev, ctx, parts[i].image, parts[i].length, parts[i].address, progress, user);
  }
  // After a failure the switch is withheld, so the disk is not told to start a partly written
  // firmware.
  if (ret != VESK_RET_OK) return ret;
  return switchToUserCOS(dev, ctx);
}

// Measures the file by seeking to its end, so the caller's file position is lost. With a null buf
// it only reports the size; with too small a buffer it reports the needed size as well, and in
// both cases the file is back at its start for the next call.
VeskRet DevAPI_FPDiskLoader::readFileData(FILE* file, uint8_t* buf, size_t* len) {
  if (file == nullptr || len == nullptr) return VESK_RET_ARGUMENTBAD;
  if (std::fseek(file, 0, SEEK_END) != 0) return VESK_RET_IN_DATA_INVALID;
  const long end = std::ftell(file);
  if (end < 0) return VESK_RET_IN_DATA_INVALID;
  std::rewind(file);
  const size_t size = static_cast<size_t>(end);
  if (buf == nullptr) {
    *len = size;
    return VESK_RET_OK;
  }
  if (*len < size) {
    *len = size;
    return VESK_RET_BUFFER_TOO_SMALL;
  }
  // A file that ends before its measured size is refused, not padded.
  if (std::fread(buf, 1, size, file) != size) return VESK_RET_IN_DATA_INVALID;
  *len = size;
  return VESK_RET_OK;
}
