/*
 * Feeds firmware images to two USB boot loaders over one borrowed WBF channel. The text image is
 * decoded completely into lines first, then each line goes out as one command whose reply status
 * must convert to OK before the next is sent. The byte image is streamed instead: an open and a
 * region command, block writes at rising addresses, then a close. Apart from that close, a refused
 * command ends the transfer, and nothing already written is undone. The base class holds the
 * channel and the pass-through, and its readiness hook lets the text loader report a missing reply
 * parser.
 */
#include "COSAPI/fpmodule/DevAPI_USBBootLoader.h"

#include <cstring>
#include <new>
#include <string>

#include "COSAPI/DeviceIo/CommUtility/CommUtilData.h"
#include "COSAPI/fpmodule/FPModuleExchange.h"
#include "COSAPI/fpmodule/FirmwareProgress.h"
#include "COSAPI/protocol/CmdSet_UKey.h"

namespace {

// Low byte first, whatever the host's byte order: 0x80001000 becomes 00 10 00 80.
void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// ---- shared ------------------------------------------------------------------

VeskRet USBBootLoaderBase::getSupportedDevInfo(uint32_t* mask) {
  if (mask == nullptr) return VESK_RET_ARGUMENTBAD;
  *mask = 0;
  return VESK_RET_OK;
}

// A missing channel or parser is reported before a bad argument, and info is never written, even
// on success.
VeskRet USBBootLoaderBase::getDeviceInfo(DeviceIo_Handle*, _cosDeviceContext*, uint32_t mask,
                                         _COSAPI_DevInfo* info) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  const VeskRet ret = parserReady();
  if (ret != VESK_RET_OK) return ret;
  if (info == nullptr) return VESK_RET_ARGUMENTBAD;
  return checkInfoMask(mask);
}

VeskRet USBBootLoaderBase::sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                       const uint8_t* command, size_t length, uint8_t* reply,
                                       size_t* replyLength) {
  return sendCommandEx(dev, ctx, COSAPI_CMDSET_MODULE_FRAME, command, length, reply, replyLength);
}

VeskRet USBBootLoaderBase::sendCommandEx(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                         _COSAPI_CMDSET_TYPE kind, const uint8_t* command,
                                         size_t length, uint8_t* reply, size_t* replyLength) {
  return FPModule_PassThrough(m_channel, dev, ctx, kind, command, length, reply, replyLength);
}

// ---- WBF module loader -------------------------------------------------------

DevAPI_WBFFPLoader::DevAPI_WBFFPLoader(BaseAPIEx_WBFKey* channel)
    : USBBootLoaderBase(channel),
      m_parser(new (std::nothrow) RecvParser_SModule),
      m_feature(new (std::nothrow) COSFeature_FPModule) {}

DevAPI_WBFFPLoader::~DevAPI_WBFFPLoader() = default;

// The constructor allocates without throwing, so a failed allocation first shows here, as a return
// code.
VeskRet DevAPI_WBFFPLoader::parserReady() const {
  return m_parser ? VESK_RET_OK : VESK_RET_PARSER_INVALID;
}

// The confirmation is checked before the image is looked at. updateFPModuleCOS has no such check,
// so code calling it directly must have settled the confirmation itself.
VeskRet DevAPI_WBFFPLoader::updateCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                      const uint8_t* image, size_t length,
                                      COSAPI_ProgressCallback progress, void* user,
                                      int confirmation) {
  const VeskRet ret = checkConfirmation(confirmation);
  if (ret != VESK_RET_OK) return ret;
  return updateFPModuleCOS(dev, ctx, image, length, progress, user);
}

// Walks the text by line feeds. For "0A1B\r\n" the feed is found at 5, the carriage return cuts
// the length from 5 to 4, the digits decode to the two bytes 0A 1B, and the next line starts at 6.
// On failure the vector may already hold earlier lines, so it is usable only after OK.
VeskRet DevAPI_WBFFPLoader::decodeImage(const uint8_t* image, size_t length,
                                        std::vector<Line>* lines) {
  if (lines == nullptr || (image == nullptr && length != 0)) return VESK_RET_ARGUMENTBAD;
  lines->clear();
  const char* text = reinterpret_cast<const char*>(image);
  size_t pos = 0;
  while (pos < length) {
    const void* found = std::memchr(text + pos, '\n', length - pos);
    if (found == nullptr) break;  // no final line feed: the rest is not sent
    const size_t end = static_cast<size_t>(static_cast<const char*>(found) - text);
    if (end == pos) break;  // an empty line ends the image
    size_t lineLen = end - pos;
    // The line has at least one character here, since an empty one has left the loop, so the index
    // stays inside it. The digit limit below counts without the carriage return: 2048 digits plus
    // both line end characters still pass.
    if (text[pos + lineLen - 1] == '\r') --lineLen;
    if (lineLen > WBF_LOADER_LINE_MAX_DIGITS) return VESK_RET_DATA_LEN_ERROR;
    // The decoder reads up to a zero byte; one inside the line is no digit.
    if (std::memchr(text + pos, '\0', lineLen) != nullptr) {
      return COSCommon_CommUtilRetConvert(COMMUTIL_RET_ARGUMENTBAD);
    }
    // The image has no terminator after a line, so the digits are copied to give the decoder a
    // zero-ended string.
    const std::string digits(text + pos, lineLen);
    Line line{pos, std::vector<uint8_t>(WBF_LOADER_LINE_MAX_BYTES)};
    // Goes in as the room in the buffer and comes back as the number of decoded bytes, to which
    // the buffer is then cut.
    uint64_t n = line.bytes.size();
    const CommUtilRet decoded = CommUtil_String2Hex(digits.c_str(), line.bytes.data(), &n);
    if (decoded != COMMUTIL_RET_OK) return COSCommon_CommUtilRetConvert(decoded);
    line.bytes.resize(n);
    lines->push_back(std::move(line));
    pos = end + 1;
  }
  return VESK_RET_OK;
}

VeskRet DevAPI_WBFFPLoader::updateFPModuleCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                              const uint8_t* image, size_t length,
                                              COSAPI_ProgressCallback progress, void* user) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  VeskRet ret = parserReady();
  if (ret != VESK_RET_OK) return ret;
  // A broken line anywhere stops the update before the loader sees any.
  std::vector<Line> lines;
  ret = decodeImage(image, length, &lines);
  if (ret != VESK_RET_OK) return ret;

  for (const Line& line : lines) {
    // Progress follows the position in the text, not the number of lines, so the first line
    // reports 0.
    FirmwareProgress_Report(progress, user, line.offset, length);
    CmdSet_BinStream request, reply;
    ret = request.compose(line.bytes.data(), line.bytes.size());
    if (ret != VESK_RET_OK) return ret;
    ret = reply.resetInData();
    if (ret != VESK_RET_OK) return ret;
    ret = FPModule_SendBounded(m_channel, dev, ctx, nullptr, &request, &reply);
    if (ret != VESK_RET_OK) return ret;
    // The reply is a module frame; one too short to hold its status byte
    // is no answer.
    if (reply.replyBuffer() == nullptr || reply.replyLength() <= WBF_LOADER_REPLY_STATUS_OFFSET) {
      return VESK_RET_RECEIVE_DATA_INVALID;
    }
    // A status that does not convert to OK ends the update here, with the earlier lines already
    // taken by the loader.
    ret = m_parser->receiveData2COSRet(reply.replyBuffer()[WBF_LOADER_REPLY_STATUS_OFFSET]);
    if (ret != VESK_RET_OK) return ret;
  }
  // Reports the full length even if an empty line ended the image early, so the caller still sees
  // completion.
  FirmwareProgress_Report(progress, user, length, length);
  return VESK_RET_OK;
}

// ---- Egis sensor loader ------------------------------------------------------

void DevAPI_USBEgisBootLoader::writeHeader(uint32_t address, uint16_t length,
                                           uint8_t header[EGIS_WRITE_HEADER]) {
  header[0] = EGIS_CMD_WRITE;
  PutLE32(header + 1, address);
  header[5] = EGIS_WRITE_FLAG;
  header[6] = static_cast<uint8_t>(length);
  header[7] = static_cast<uint8_t>(length >> 8);
  header[8] = 0;
  header[9] = 0;
}

// One raw exchange, used for each step of the download. The reply is bound to this call and is not
// handed back; callers learn only whether the loader accepted.
VeskRet DevAPI_USBEgisBootLoader::command(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                          const uint8_t* bytes, size_t length, bool checkReply) {
  CmdSet_PureBinStream request, reply;
  VeskRet ret = request.compose(bytes, length);
  if (ret != VESK_RET_OK) return ret;
  ret = reply.resetInData();
  if (ret != VESK_RET_OK) return ret;
  ret = FPModule_SendBounded(m_channel, dev, ctx, nullptr, &request, &reply);
  // Without the reply check the channel's own result is still returned, and it is up to the caller
  // to ignore it.
  if (ret != VESK_RET_OK || !checkReply) return ret;
  // Accepted: the reply begins 00 00. A shorter reply is a refusal.
  const uint8_t* r = reply.replyBuffer();
  if (r == nullptr || reply.replyLength() < 2 || r[0] != 0 || r[1] != 0) {
    return VESK_RET_DEV_RUN_COMMAND_FAIL;
  }
  return VESK_RET_OK;
}

VeskRet DevAPI_USBEgisBootLoader::downloadCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                              const uint8_t* image, size_t length,
                                              COSAPI_ProgressCallback progress, void* user) {
  return downloadFPModuleCOS(dev, ctx, image, length, progress, user);
}

// The loop ends on a block shorter than 4096 bytes. An image of 10000 bytes is written as 4096,
// 4096 and 1808. One of 8192 is written as 4096, 4096 and then a header with no data, and an empty
// image gives that bare header alone.
VeskRet DevAPI_USBEgisBootLoader::downloadFPModuleCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                      const uint8_t* image, size_t length,
                                                      COSAPI_ProgressCallback progress,
                                                      void* user) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (image == nullptr && length != 0) return VESK_RET_ARGUMENTBAD;
  // Every block address must stay a 32-bit address above the first one.
  if (length / EGIS_BLOCK > (UINT32_MAX - EGIS_FIRST_ADDRESS) / EGIS_BLOCK) return VESK_RET_DATA_LEN_ERROR;

  FirmwareProgress_Start(progress, user);
  const uint8_t open[] = {EGIS_CMD_OPEN};
  VeskRet ret = command(dev, ctx, open, sizeof open, true);
  if (ret != VESK_RET_OK) return ret;
  // The address fills bytes 1 to 4 and the size bytes 5 to 8; the initializer leaves bytes 9 to 11
  // zero, and they are sent too.
  uint8_t region[12] = {EGIS_CMD_REGION};
  PutLE32(region + 1, EGIS_FIRST_ADDRESS);
  PutLE32(region + 5, EGIS_REGION_SIZE);
  ret = command(dev, ctx, region, sizeof region, true);
  if (ret != VESK_RET_OK) return ret;

  std::vector<uint8_t> block(EGIS_WRITE_HEADER + EGIS_BLOCK);
  // The length check above allows at most 524287 whole blocks, so the last write starts no higher
  // than 0xFFFFF000 and this sum cannot wrap.
  uint32_t address = EGIS_FIRST_ADDRESS;
  size_t position = 0;
  for (;;) {
    const size_t chunk = length - position >= EGIS_BLOCK ? EGIS_BLOCK : length - position;
    writeHeader(address, static_cast<uint16_t>(chunk), block.data());
    if (chunk != 0) std::memcpy(block.data() + EGIS_WRITE_HEADER, image + position, chunk);
    // The buffer is reused for each block, so the length must follow the chunk: a short last block
    // would otherwise carry bytes of the one before.
    ret = command(dev, ctx, block.data(), EGIS_WRITE_HEADER + chunk, true);
    if (ret != VESK_RET_OK) return ret;
    // The last block (shorter than a whole one, possibly empty) gets no
    // report of its own.
    if (chunk < EGIS_BLOCK) break;
    position += EGIS_BLOCK;
    address += EGIS_BLOCK;
    FirmwareProgress_Report(progress, user, position, length);
  }

  const uint8_t close[] = {EGIS_CMD_CLOSE, EGIS_CLOSE_ARG};
  (void)command(dev, ctx, close, sizeof close, false);  // the loader restarts; its answer is not read
  // Reached whatever became of the close command: the download counts as done once the last block
  // is accepted.
  FirmwareProgress_Report(progress, user, length, length);
  return VESK_RET_OK;
}
