// Applications and the files inside them.
#include <algorithm>
#include <cstring>

#include "COSAPI/key/SKFAPI_SKFKey.h"

namespace {

// High and Low split an application handle over the two command parameters: 0x1234 goes out as
// 0x12 and 0x34. Commands that do so leave the handle out of the data field.
uint8_t High(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
uint8_t Low(uint16_t v) { return static_cast<uint8_t>(v); }

// A name: present when it has a length, at least one byte, and a length
// its 16-bit field can carry.
VeskRet CheckName(const uint8_t* name, uint64_t len) {
  if (name == nullptr || len == 0) return VESK_RET_ARGUMENTBAD;
  return len > 0xFFFF ? VESK_RET_DATA_LEN_ERROR : VESK_RET_OK;
}

// The 16-bit offset field never wraps: the whole transfer must lie below
// 0x10000.
VeskRet CheckFileSpan(uint64_t offset, uint64_t size) {
  // Comparing size with what is left after offset avoids adding the two, which could wrap in 64
  // bits. The first test keeps the subtraction from going below zero. Offset 0xFFF0 with size 0x10
  // ends at byte 0xFFFF and passes; size 0x11 is refused.
  return offset > SKF_FILE_SPAN || size > SKF_FILE_SPAN - offset ? VESK_RET_DATA_LEN_ERROR : VESK_RET_OK;
}

}  // namespace

VeskRet SKFAPI_Common::createApplication(Dev dev, Ctx ctx, const Struct_cosAPPLICATIONINFO* info) {
  VeskRet ret = ready(info != nullptr);
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  // The name and both PINs are sent at their full array size, whatever their text length, so each
  // later number keeps a fixed offset. The sizeof expressions depend on these members being
  // arrays, and the order of the calls is the wire format.
  field.bytes(info->applicationName, sizeof info->applicationName)
      .bytes(info->adminPin, sizeof info->adminPin)
      .be32(info->adminPinRetryCount)
      .bytes(info->userPin, sizeof info->userPin)
      .be32(info->userPinRetryCount)
      .be32(info->createFileRights)
      .u8(info->infoByte1)
      .u8(info->infoByte2)
      .be16(info->infoHalf);
  return run(dev, ctx, skf::kCreateApplication, 0, 0, &field, nullptr);
}

VeskRet SKFAPI_Common::enumApplication(Dev dev, Ctx ctx, u8* out, size_t* outLen) {
  VeskRet ret = ready(outLen != nullptr);
  if (ret != VESK_RET_OK) return ret;
  return runList(dev, ctx, skf::kEnumApplication, 0, 0, nullptr, out, outLen);
}

VeskRet SKFAPI_Common::deleteApplication(Dev dev, Ctx ctx, cbytes name, size_t length) {
  VeskRet ret = ready(name != nullptr && length != 0);
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.bytes(name, length);
  return run(dev, ctx, skf::kDeleteApplication, 0, 0, &field, nullptr);
}

VeskRet SKFAPI_Common::openApplication(Dev dev, Ctx ctx, cbytes name, size_t length, _COSAPI_SKF_AppOpenInfo* info) {
  // Unlike deleteApplication, an empty name is accepted here, even with a null pointer. A null
  // pointer with a nonzero length is still refused.
  VeskRet ret = ready(info != nullptr && (name != nullptr || length == 0));
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.bytes(name, length);
  return runRecord(dev, ctx, skf::kOpenApplication, 0, 0, &field, info,
                   [](SKFReplyReader& data, _COSAPI_SKF_AppOpenInfo& record) {
                     // Ten bytes in wire order, 4 + 1 + 1 + 2 + 2; the digits in the names are the
                     // offsets 0, 4, 5, 6 and 8.
                     return data.be32(&record.infoWord0) && data.u8(&record.infoByte4) &&
                            data.u8(&record.infoByte5) && data.be16(&record.infoHalf6) &&
                            data.be16(&record.infoHalf8);
                   });
}

VeskRet SKFAPI_Common::closeApplication(Dev dev, Ctx ctx, u16 app) {
  const VeskRet ret = ready();
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.be16(app);
  return run(dev, ctx, skf::kCloseApplication, 0, 0, &field, nullptr);
}

VeskRet SKFAPI_Common::createFile(Dev dev, Ctx ctx, u16 app, const _COSAPI_SKF_FileAttr* attr) {
  VeskRet ret = ready(attr != nullptr);
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  // The whole name array is sent, followed by 12 bytes for the size and the two rights words. The
  // application handle travels in the command parameters instead.
  field.bytes(attr->fileName, sizeof attr->fileName)
      .be32(attr->fileSize)
      .be32(attr->readRights)
      .be32(attr->writeRights);
  return run(dev, ctx, skf::kCreateFile, High(app), Low(app), &field, nullptr);
}

VeskRet SKFAPI_Common::deleteFile(Dev dev, Ctx ctx, u16 app, cbytes name, size_t length) {
  VeskRet ret = ready(name != nullptr && length != 0);
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.bytes(name, length);
  return run(dev, ctx, skf::kDeleteFile, High(app), Low(app), &field, nullptr);
}

VeskRet SKFAPI_Common::enumFiles(Dev dev, Ctx ctx, u16 app, u8* out, size_t* outLen) {
  VeskRet ret = ready(outLen != nullptr);
  if (ret != VESK_RET_OK) return ret;
  return runList(dev, ctx, skf::kEnumFiles, High(app), Low(app), nullptr, out, outLen);
}

VeskRet SKFAPI_Common::getFileInfo(Dev dev, Ctx ctx, u16 app, cbytes name, size_t length, _COSAPI_SKF_FileInfo* info) {
  VeskRet ret = ready(length != 0 && info != nullptr && name != nullptr);
  if (ret != VESK_RET_OK) return ret;
  SKFField field;
  field.bytes(name, length);
  return runRecord(dev, ctx, skf::kGetFileInfo, High(app), Low(app), &field, info,
                   [](SKFReplyReader& data, _COSAPI_SKF_FileInfo& record) {
                     // Needs 12 bytes, in the same order of size, read rights and write rights
                     // that createFile sends.
                     return data.be32(&record.fileSize) && data.be32(&record.readRights) &&
                            data.be32(&record.writeRights);
                   });
}

VeskRet SKFAPI_Common::readFile(Dev dev, Ctx ctx, u16 app, size_t offset, size_t size, cbytes name, size_t nameLen,
                                u8* out, size_t* outLen) {
  VeskRet ret = ready(outLen != nullptr);
  if (ret != VESK_RET_OK) return ret;
  ret = CheckName(name, nameLen);
  if (ret != VESK_RET_OK) return ret;
  if (size > *outLen) return VESK_RET_BUFFER_TOO_SMALL;
  // Without a buffer the call only reports the size and sends nothing to the device.
  if (out == nullptr) {
    *outLen = size;
    return VESK_RET_OK;
  }
  if (size == 0) return VESK_RET_OK;
  ret = CheckFileSpan(offset, size);
  if (ret != VESK_RET_OK) return ret;

  SKFField field;
  // One command per chunk: a size of two and a half chunks takes three commands, the last asking
  // for the remaining half.
  for (uint64_t done = 0; done < size; done += SKF_READ_CHUNK) {
    const uint64_t chunk = std::min<uint64_t>(SKF_READ_CHUNK, size - done);
    // The field is reused, so without clearing it each command would still carry the previous
    // one's bytes.
    field.clear();
    // The casts lose nothing: CheckFileSpan keeps offset + done at or below 0xFFFF and CheckName
    // bounds nameLen. SKF_READ_CHUNK must itself stay within 16 bits.
    field.be16(app)
        .be16(static_cast<uint16_t>(offset + done))
        .be16(static_cast<uint16_t>(chunk))
        .be16(static_cast<uint16_t>(nameLen))
        .bytes(name, nameLen);
    CmdSet_UKeyEx reply;
    ret = run(dev, ctx, skf::kReadFile, 0, 0, &field, &reply, size);
    // A failure part way leaves the chunks read so far in out, so its content must not be used
    // unless the call succeeds.
    if (ret != VESK_RET_OK) return ret;
    // A short chunk is refused; bytes beyond the chunk are not taken.
    if (!SKF_ReplyData(reply).bytes(out + done, chunk)) return VESK_RET_RECEIVE_DATA_INVALID;
  }
  return VESK_RET_OK;
}

VeskRet SKFAPI_Common::writeFile(Dev dev, Ctx ctx, u16 app, size_t offset, cbytes name, size_t nameLen, cbytes data,
                                 size_t dataLen) {
  VeskRet ret = ready(data != nullptr && dataLen != 0);
  if (ret != VESK_RET_OK) return ret;
  ret = CheckName(name, nameLen);
  if (ret != VESK_RET_OK) return ret;
  // The name must leave room for at least one data byte per command.
  if (nameLen >= SKF_WRITE_FIELD - SKF_WRITE_OVERHEAD) return VESK_RET_DATA_LEN_ERROR;
  ret = CheckFileSpan(offset, dataLen);
  if (ret != VESK_RET_OK) return ret;

  // Name and data share one field, so each extra name byte costs a data byte per command. The
  // overhead has to cover the four 2-byte numbers sent with each chunk: handle, offset, name
  // length and chunk length.
  const uint64_t chunkSize = SKF_WRITE_FIELD - SKF_WRITE_OVERHEAD - nameLen;
  SKFField field;
  for (uint64_t done = 0; done < dataLen; done += chunkSize) {
    const uint64_t chunk = std::min<uint64_t>(chunkSize, dataLen - done);
    field.clear();
    // The layout differs from readFile: the chunk length comes after the name, directly before the
    // data it counts.
    field.be16(app)
        .be16(static_cast<uint16_t>(offset + done))
        .be16(static_cast<uint16_t>(nameLen))
        .bytes(name, nameLen)
        .be16(static_cast<uint16_t>(chunk))
        .bytes(data + done, chunk);
    ret = run(dev, ctx, skf::kWriteFile, 0, 0, &field, nullptr);
    // Chunks sent before a failure are not undone here, so an error can leave the file partly
    // written.
    if (ret != VESK_RET_OK) return ret;
  }
  return VESK_RET_OK;
}
