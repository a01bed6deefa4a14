/*
 * Sends raw byte streams and module commands over Bluetooth and CCID channels, and loads firmware
 * from a text image. Commands go through SendBounded, which settles the time-out first and
 * supplies a fresh parameter object. The raw stream returns the answer bytes as they come, while
 * the loader and the printer let a parser turn the device's status into the return code. For the
 * CCID loader, initdevice sets up the communication mutex and then resets the reader.
 */
#include "COSAPI/smallfamilies/DevAPI_SmallFamilies.h"

#include <cstring>
#include <new>

#include "COSAPI/DeviceIo/CommUtility/CommUtilData.h"
#include "COSAPI/fpmodule/FPModuleExchange.h"
#include "COSAPI/fpmodule/FirmwareProgress.h"
#include "COSAPI/protocol/CmdSet_SModule.h"
#include "COSAPI/protocol/CmdSet_UKey.h"

namespace {

// Sends over the channel with a bounded wait: the caller's time-out, else
// the module default.
template <class Channel, class Param>
VeskRet SendBounded(Channel* channel, void* dev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                    const CmdSet* request, CmdSet* reply) {
  // ctx is passed by address so that the helper can point it at copy; copy therefore has to live
  // until sendCommand returns.
  _cosDeviceContext copy{};
  uint64_t effectiveMs = 0;
  const VeskRet ret = FPModule_BoundContext(&ctx, 0, &copy, &effectiveMs);
  if (ret != VESK_RET_OK) return ret;
  Param param;
  return channel->sendCommand(dev, ctx, crypt, nullptr, &param, request, reply);
}

}  // namespace

template <class Channel, class Param>
VeskRet DevAPI_RawStream<Channel, Param>::getSupportedDevInfo(uint32_t* mask) {
  if (mask == nullptr) return VESK_RET_ARGUMENTBAD;
  *mask = 0;
  return VESK_RET_OK;
}

template <class Channel, class Param>
VeskRet DevAPI_RawStream<Channel, Param>::initdevice(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t* name,
                                                     size_t length) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  return m_channel->initCommunicateMutex(name, length);
}

template <class Channel, class Param>
VeskRet DevAPI_RawStream<Channel, Param>::sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                      const uint8_t* command, size_t length, uint8_t* reply,
                                                      size_t* replyLength) {
  if (m_channel == nullptr || command == nullptr || replyLength == nullptr) return VESK_RET_BASEAPI_INVALID;
  CmdSet_BinStream request, answer;
  VeskRet ret = request.compose(command, length);
  if (ret != VESK_RET_OK) return ret;
  ret = answer.resetInData();
  if (ret != VESK_RET_OK) return ret;
  ret = SendBounded<Channel, Param>(m_channel, dev, ctx, nullptr, &request, &answer);
  if (ret != VESK_RET_OK) return ret;
  // The length goes through a uint64_t copy, and *replyLength changes only on success, so after an
  // error it still holds the caller's value.
  uint64_t n = *replyLength;
  ret = CmdSet_PlaceOutput(answer.replyBuffer(), answer.replyLength(), reply, &n);
  if (ret == VESK_RET_OK) *replyLength = static_cast<size_t>(n);
  return ret;
}

// The member bodies live in this source file, so a further channel type needs its own
// instantiation here to link.
template class DevAPI_RawStream<BaseAPIEx_Bluetooth, ProtocalParam_Bluetooth>;
template class DevAPI_RawStream<BaseAPIEx_CCIDKey, ProtocalParam_CCIDKey>;

// ---- CCID loader -------------------------------------------------------------

DevAPI_CCIDFPLoader::DevAPI_CCIDFPLoader(BaseAPIEx_CCIDKey* channel)
    : DevAPI_RawStream(channel), m_parser(new (std::nothrow) RecvParser_SKF) {}

DevAPI_CCIDFPLoader::~DevAPI_CCIDFPLoader() = default;

VeskRet DevAPI_CCIDFPLoader::initdevice(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* name,
                                        size_t length) {
  // The base call refuses a null channel, so it must come before channel() is dereferenced.
  VeskRet ret = DevAPI_RawStream::initdevice(dev, ctx, name, length);
  if (ret != VESK_RET_OK) return ret;
  uint64_t answerLen = 0;
  return channel()->resetReader(dev, ctx, nullptr, &answerLen);
}

VeskRet DevAPI_CCIDFPLoader::downloadCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image,
                                         size_t length, COSAPI_ProgressCallback progress, void* user) {
  if (image == nullptr) return VESK_RET_ARGUMENTBAD;
  return downloadCOSFile(dev, ctx, image, length, progress, user);
}

VeskRet DevAPI_CCIDFPLoader::downloadCOSFile(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image,
                                             size_t length, COSAPI_ProgressCallback progress, void* user) {
  if (channel() == nullptr) return VESK_RET_BASEAPI_INVALID;
  // The constructor allocates the parser with nothrow, so a failed allocation shows up here as an
  // error code.
  if (!m_parser) return VESK_RET_PARSER_INVALID;
  if (image == nullptr) return VESK_RET_ARGUMENTBAD;
  const char* text = reinterpret_cast<const char*>(image);

  size_t pos = 0;
  // Each pass sends one line of hexadecimal text as one command and checks its status; the first
  // failure stops the load, and lines already sent are not undone.
  for (;;) {
    // Only the `length` bytes given are read.
    size_t end = pos;
    while (end < length && text[end] != '\n' && text[end] != '\0') ++end;
    // Only a non-empty line closed by a line feed is sent. An empty line, a NUL byte or the end of
    // the image finishes the load with success.
    if (end >= length || text[end] != '\n' || end == pos) {
      FirmwareProgress_Report(progress, user, 100, 100);
      return VESK_RET_OK;
    }
    // Reported before the line is sent: two 200-byte lines give 0 of 400, 200 of 400 and, at the
    // end, 100 of 100.
    FirmwareProgress_Report(progress, user, pos, length);

    size_t lineLen = end - pos;
    if (text[end - 1] == '\r') --lineLen;
    // The buffer has one byte more than this limit, for the zero that ends the string;
    // CommUtil_String2Hex is given no length.
    if (lineLen > CCID_LOADER_MAX_LINE) return VESK_RET_DATA_LEN_ERROR;
    char line[CCID_LOADER_MAX_LINE + 1];
    std::memcpy(line, text + pos, lineLen);
    line[lineLen] = '\0';

    uint8_t apdu[CCID_LOADER_MAX_APDU];
    uint64_t n = sizeof apdu;
    const CommUtilRet hex = CommUtil_String2Hex(line, apdu, &n);
    if (hex != COMMUTIL_RET_OK) return COSCommon_CommUtilRetConvert(hex);
    // The header and the Lc data bytes it announces must all be on the line.
    if (n < CCID_LOADER_APDU_HEADER || n - CCID_LOADER_APDU_HEADER < apdu[4]) return VESK_RET_ARGUMENTBAD;

    CmdSet_UKey request, reply;
    VeskRet ret = request.compose(apdu[0], apdu[1], apdu[2], apdu[3], apdu + CCID_LOADER_APDU_HEADER, apdu[4]);
    if (ret != VESK_RET_OK) return ret;
    ret = SendBounded<BaseAPIEx_CCIDKey, ProtocalParam_CCIDKey>(channel(), dev, ctx, nullptr, &request, &reply);
    if (ret != VESK_RET_OK) return ret;
    ret = m_parser->receiveData2COSRet(reply.statusWord);
    if (ret != VESK_RET_OK) return ret;
    pos = end + 1;
  }
}

// ---- printer -------------------------------------------------------------------

PrinterAPI_BluetoothPrinter::PrinterAPI_BluetoothPrinter(BaseAPIEx_Bluetooth* channel)
    : m_channel(channel), m_parser(new (std::nothrow) RecvParser_SModule) {}

PrinterAPI_BluetoothPrinter::~PrinterAPI_BluetoothPrinter() = default;

VeskRet PrinterAPI_BluetoothPrinter::setPrinterConfig(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                      const char* configuration) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (!m_parser) return VESK_RET_PARSER_INVALID;
  if (configuration == nullptr) return VESK_RET_ARGUMENTBAD;
  const size_t len = std::strlen(configuration);
  CmdSet_SModule request, reply;
  // An empty string is passed as null with length 0; the terminating zero is not part of the data.
  VeskRet ret = request.compose(PRINTER_CMD_SET_CONFIG, len ? reinterpret_cast<const uint8_t*>(configuration)
                                                            : nullptr, len);
  if (ret != VESK_RET_OK) return ret;
  // Unlike the raw stream and the loader, which pass null, the printer uses the channel's active
  // cipher parameters.
  ret = SendBounded<BaseAPIEx_Bluetooth, ProtocalParam_Bluetooth>(m_channel, dev, ctx,
                                                                  m_channel->activeCryptParam(), &request, &reply);
  if (ret != VESK_RET_OK) return ret;
  return m_parser->receiveData2COSRet(reply.status);
}
