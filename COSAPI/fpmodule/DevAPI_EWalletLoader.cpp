/*
 * Loads firmware into a module through a HID key channel by replaying an image made of command
 * records. updateCOS passes the confirmation check and hands over to updateFPModuleCOS, which
 * validates the record chain, then sends the records one by one and stops at the first failure.
 * sendCommand is a separate path that carries a caller's raw bytes over the same channel.
 */
#include "COSAPI/fpmodule/DevAPI_EWalletLoader.h"

#include <new>

#include "COSAPI/fpmodule/FPModuleExchange.h"
#include "COSAPI/fpmodule/FirmwareProgress.h"
#include "COSAPI/protocol/CmdSet_UKey.h"

namespace {

// The data length is little-endian in bytes 5-6: 34 12 means 0x1234, or 4660 bytes, and the
// maximum is 65535. Byte 4 is not read.
uint64_t RecordDataLength(const uint8_t* record) {
  return static_cast<uint64_t>(record[5]) | (static_cast<uint64_t>(record[6]) << 8);
}

}  // namespace

// A failed allocation leaves m_parser null instead of throwing; updateFPModuleCOS tests for that
// before it sends.
DevAPI_EWalletLoader::DevAPI_EWalletLoader(BaseAPIEx_HIDKey* channel)
    : m_channel(channel), m_parser(new (std::nothrow) RecvParser_SKF) {}

DevAPI_EWalletLoader::~DevAPI_EWalletLoader() = default;

VeskRet DevAPI_EWalletLoader::getSupportedDevInfo(uint32_t* mask) {
  if (mask == nullptr) return VESK_RET_ARGUMENTBAD;
  *mask = 0;
  return VESK_RET_OK;
}

VeskRet DevAPI_EWalletLoader::getDeviceInfo(DeviceIo_Handle*, _cosDeviceContext*, uint32_t,
                                            _COSAPI_DevInfo*) {
  return VESK_RET_NOT_SUPPORTED;
}

VeskRet DevAPI_EWalletLoader::initdevice(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t* name,
                                         size_t length) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  return m_channel->initCommunicateMutex(name, length);
}

VeskRet DevAPI_EWalletLoader::updateCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                        const uint8_t* image, size_t length,
                                        COSAPI_ProgressCallback progress, void* user,
                                        int confirmation) {
  VeskRet ret = checkConfirmation(confirmation);
  if (ret != VESK_RET_OK) return ret;
  return updateFPModuleCOS(dev, ctx, image, length, progress, user);
}

VeskRet DevAPI_EWalletLoader::checkFirmwareImage(const uint8_t* image, size_t length) {
  // An empty image passes even with a null pointer; the update then sends nothing and only reports
  // completion.
  if (length == 0) return VESK_RET_OK;
  if (image == nullptr) return VESK_RET_ARGUMENTBAD;
  uint64_t offset = 0;
  while (offset < length) {
    // Both tests subtract from the remaining length, which cannot wrap: offset never exceeds
    // length, and the header is known to fit before its size is taken off. The header must also be
    // checked before RecordDataLength reads from it.
    if (length - offset < LOADER_RECORD_HEADER) return VESK_RET_ARGUMENTBAD;
    const uint64_t dataLen = RecordDataLength(image + offset);
    if (length - offset - LOADER_RECORD_HEADER < dataLen) return VESK_RET_ARGUMENTBAD;
    offset += LOADER_RECORD_HEADER + dataLen;
  }
  return VESK_RET_OK;
}

VeskRet DevAPI_EWalletLoader::updateFPModuleCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                const uint8_t* image, size_t length,
                                                COSAPI_ProgressCallback progress, void* user) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (!m_parser) return VESK_RET_PARSER_INVALID;
  // A truncated image is refused before the loader sees any of it.
  VeskRet ret = checkFirmwareImage(image, length);
  if (ret != VESK_RET_OK) return ret;

  uint64_t offset = 0;
  while (offset < length) {
    // Reported before the send, so offset counts only bytes of records already accepted; the first
    // report is 0.
    FirmwareProgress_Report(progress, user, offset, length);
    const uint8_t* record = image + offset;
    const uint64_t dataLen = RecordDataLength(record);
    CmdSet_UKeyEx_LittleEndian apdu;
    // Bytes 0-3 of the record become the command header. A record without data takes the short
    // form, since for the last record the data pointer would already be at the image's end.
    ret = dataLen == 0 ? apdu.compose(record[0], record[1], record[2], record[3])
                       : apdu.compose(record[0], record[1], record[2], record[3],
                                      record + LOADER_RECORD_HEADER, dataLen);
    if (ret != VESK_RET_OK) return ret;
    CmdSet_UKeyEx_LittleEndian reply;
    ret = FPModule_SendBounded(m_channel, dev, ctx, nullptr, &apdu, &reply);
    if (ret != VESK_RET_OK) return ret;
    // A successful transfer only means that an answer arrived; the status word in it decides
    // whether the record was accepted. On refusal the loop ends without undoing earlier records,
    // and a new call starts again from the first one.
    ret = m_parser->receiveData2COSRet(reply.statusWord);
    if (ret != VESK_RET_OK) return ret;
    offset += LOADER_RECORD_HEADER + dataLen;
  }
  // Reached only after all records were accepted, so a failed update never reports the full
  // length.
  FirmwareProgress_Report(progress, user, length, length);
  return VESK_RET_OK;
}

VeskRet DevAPI_EWalletLoader::sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                          const uint8_t* command, size_t length, uint8_t* reply,
                                          size_t* replyLength) {
  if (m_channel == nullptr || command == nullptr || replyLength == nullptr) {
    return VESK_RET_BASEAPI_INVALID;
  }
  CmdSet_BinStream request, answer;
  VeskRet ret = request.compose(command, length);
  if (ret != VESK_RET_OK) return ret;
  ret = answer.resetInData();
  if (ret != VESK_RET_OK) return ret;
  // Unlike the update loop, this does not run the answer through m_parser; the caller receives the
  // reply bytes and must judge any status in them.
  ret = FPModule_SendBounded(m_channel, dev, ctx, nullptr, &request, &answer);
  if (ret != VESK_RET_OK) return ret;
  return CmdSet_PlaceOutput(answer.replyBuffer(), answer.replyLength(), reply, replyLength);
}
