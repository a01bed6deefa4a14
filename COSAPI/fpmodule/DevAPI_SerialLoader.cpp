/*
 * Checks firmware images and feeds them to the boot loaders of serial fingerprint modules, one
 * record or text line per exchange. Each update path runs its checker over the image first, and
 * the sending loop then steps through the same offsets without testing bounds again, so checker
 * and loop must agree on the layout. Module commands pass through LoaderCommand, which turns the
 * module's status into a VeskRet; K815 text lines pass through sendLine instead. The K815 loader
 * therefore uses two channels, the borrowed m_channel for text and speed commands and its own
 * m_module for module frames. The first failure ends a transfer.
 */
#include "COSAPI/fpmodule/DevAPI_SerialLoader.h"

#include <cstring>

#include "COSAPI/fpmodule/DevAPI_SerialFPModule.h"
#include "COSAPI/fpmodule/FPModuleExchange.h"
#include "COSAPI/fpmodule/FirmwareProgress.h"

namespace {

constexpr uint8_t kCmdLoader = 0xEE;
constexpr uint8_t kK815VersionQuery[] = {0xE0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kK815CountQuery[] = {0xE0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kFPLoaderVersionQuery[] = {0xE0, 0xEE, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kK815LineSpeed115200[] = {0x00, 0x60, 0x11, 0x52, 0x00};
constexpr uint64_t kVersionLen = 4;
// Shorter count replies are refused, although only the first two bytes are read as the count.
constexpr uint64_t kCountReplyMin = 4;

// K815 record: the module frame's header, command byte, data and CRC.
constexpr uint64_t kK815LengthAt = 6;
// Follows the two length bytes at 6 and 7. The command byte is already counted in L, so the data
// has L - 1 bytes.
constexpr uint64_t kK815CommandAt = 8;
// Bytes of a record that L does not count: 4 sync, 2 flag, 2 length and 2 CRC. A record with L = 1
// is thus 11 bytes long.
constexpr uint64_t kK815Overhead = 10;
// Serial FP loader record: 5 header bytes, then D little-endian.
constexpr uint64_t kFPLoaderLengthAt = 5;
// Also the smallest valid record, since D may be 0.
constexpr uint64_t kFPLoaderHeader = 7;

// Bytes 01 02 give 258. The caller must know that the length bytes lie inside the image;
// K815Image_CheckRecords makes sure of it by first asking for kK815Overhead remaining bytes.
uint64_t K815RecordL(const uint8_t* record) {
  return (static_cast<uint64_t>(record[kK815LengthAt]) << 8) | record[kK815LengthAt + 1];
}

// The byte order is the reverse of K815RecordL: 01 02 gives 513 here.
uint64_t FPLoaderRecordD(const uint8_t* record) {
  return static_cast<uint64_t>(record[kFPLoaderLengthAt]) | (static_cast<uint64_t>(record[kFPLoaderLengthAt + 1]) << 8);
}

// A null image is accepted when its length is 0, so an empty image passes all three checkers with
// a count of 0.
VeskRet CheckImagePointer(const uint8_t* image, uint64_t length) {
  return image == nullptr && length != 0 ? VESK_RET_ARGUMENTBAD : VESK_RET_OK;
}

// One loader command over a module channel: single exchange, plain, the
// mapped status.
VeskRet LoaderCommand(BaseAPIEx_SerialFPModule* channel, DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t command,
                      const uint8_t* data, uint64_t length, CmdSet_SModule* reply) {
  // The reply is reset before each exchange because the update loops hand in the same object for
  // record after record.
  CmdSet_SModule cmd;
  VeskRet ret = cmd.compose(command, data, length);
  if (ret != VESK_RET_OK) return ret;
  ret = reply->resetInData();
  if (ret != VESK_RET_OK) return ret;
  ProtocalParam_SerialFPModule param;
  ret = channel->sendCommand(dev, ctx, nullptr, nullptr, &param, static_cast<const CmdSet*>(&cmd),
                             static_cast<CmdSet*>(reply));
  if (ret != VESK_RET_OK) return ret;
  // The channel's return value covers only the exchange itself. Whether the module accepted the
  // command is in the reply's status, so both must be OK before a caller moves to the next record.
  return RecvParser_SModule::receiveData2COSRet(reply->status);
}

}  // namespace

// Hops from record to record by their length fields; sync, flag and CRC are not looked at. Two
// records with L = 3 in a 26-byte image move `at` from 0 to 13 to 26 and give a count of 2.
// `count` is written only on success.
VeskRet K815Image_CheckRecords(const uint8_t* image, uint64_t length, uint64_t* count) {
  VeskRet ret = CheckImagePointer(image, length);
  if (ret != VESK_RET_OK) return ret;
  uint64_t n = 0;
  for (uint64_t at = 0; at < length; ++n) {
    // Must come before the length is read: it keeps the length bytes inside the image and stops
    // the subtraction in the next test from wrapping below zero.
    if (length - at < kK815Overhead) return VESK_RET_IN_DATA_INVALID;
    const uint64_t l = K815RecordL(image + at);
    // L = 0 would leave no command byte, and the l - 1 in updateFPModuleCOS would wrap to a huge
    // data length. Comparing against the remaining bytes, not adding to `at`, keeps the test free
    // of overflow.
    if (l == 0 || l > length - at - kK815Overhead) return VESK_RET_IN_DATA_INVALID;
    at += l + kK815Overhead;
  }
  if (count != nullptr) *count = n;
  return VESK_RET_OK;
}

VeskRet K815Image_CheckText(const uint8_t* image, uint64_t length, uint64_t* count) {
  VeskRet ret = CheckImagePointer(image, length);
  if (ret != VESK_RET_OK) return ret;
  uint64_t n = 0;
  // A byte other than the start mark ends the walk with OK, so whatever follows it is not checked,
  // and an image that begins with such a byte counts 0 lines.
  for (uint64_t at = 0; at < length && image[at] == BRASK_LINE_START; ++n) {
    // If the start mark is the last byte, the search length is 0, memchr finds nothing and the
    // image is refused. downloadCOSFile relies on this test when it searches for the same line
    // end.
    const void* end = std::memchr(image + at + 1, BRASK_LINE_END, length - at - 1);
    if (end == nullptr) return VESK_RET_ARGUMENTBAD;
    // Steps past the line end. For "UAB" and LF at offset 0 the end is at 3, so the next line is
    // expected at 4.
    at = static_cast<uint64_t>(static_cast<const uint8_t*>(end) - image) + 1;
  }
  if (count != nullptr) *count = n;
  return VESK_RET_OK;
}

// Same walk as for K815, but with a 7-byte header and no trailer, and D = 0 is allowed. A record
// with D = 5 takes 12 bytes.
VeskRet SerialFPLoaderImage_CheckRecords(const uint8_t* image, uint64_t length, uint64_t* count) {
  VeskRet ret = CheckImagePointer(image, length);
  if (ret != VESK_RET_OK) return ret;
  uint64_t n = 0;
  for (uint64_t at = 0; at < length; ++n) {
    if (length - at < kFPLoaderHeader) return VESK_RET_IN_DATA_INVALID;
    const uint64_t d = FPLoaderRecordD(image + at);
    if (d > length - at - kFPLoaderHeader) return VESK_RET_IN_DATA_INVALID;
    // The whole record is one command's data.
    if (d + kFPLoaderHeader > FPMODULE_MAX_DATA) return VESK_RET_DATA_LEN_ERROR;
    at += d + kFPLoaderHeader;
  }
  if (count != nullptr) *count = n;
  return VESK_RET_OK;
}

// ---- both loaders ---------------------------------------------------------------

template <class Channel>
SerialLoaderDevice<Channel>::SerialLoaderDevice(Channel* channel)
    : m_channel(channel), m_parser(std::make_unique<RecvParser_SModule>()) {}

template <class Channel>
SerialLoaderDevice<Channel>::~SerialLoaderDevice() = default;

template <class Channel>
VeskRet SerialLoaderDevice<Channel>::getSupportedDevInfo(uint32_t* mask) {
  if (mask == nullptr) return VESK_RET_ARGUMENTBAD;
  *mask = COSAPI_DEVINFO_COSVERSION;
  return VESK_RET_OK;
}

template <class Channel>
VeskRet SerialLoaderDevice<Channel>::initdevice(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t* name,
                                                size_t length) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  return m_channel->initCommunicateMutex(name, length);
}

template <class Channel>
VeskRet SerialLoaderDevice<Channel>::updateCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image,
                                               size_t length, COSAPI_ProgressCallback progress, void* user,
                                               int confirmation) {
  // Checked before the image is looked at or anything is sent. The call below is virtual and lands
  // in the image walk of the concrete loader.
  const VeskRet ret = checkConfirmation(confirmation);
  if (ret != VESK_RET_OK) return ret;
  return updateFPModuleCOS(dev, ctx, image, length, progress, user);
}

template <class Channel>
VeskRet SerialLoaderDevice<Channel>::sendCommand(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                 const uint8_t* command, size_t length, uint8_t* reply,
                                                 size_t* replyLength) {
  return sendCommandEx(dev, ctx, COSAPI_CMDSET_MODULE_FRAME, command, length, reply, replyLength);
}

// The template's members are defined in this file only, and the header declares these two
// instantiations extern. A loader over another channel type needs its own line here and in the
// header, or it will not link.
template class SerialLoaderDevice<BaseAPIEx_SerialBrask>;
template class SerialLoaderDevice<BaseAPIEx_SerialFPModule>;

// ---- K815 ---------------------------------------------------------------------

DevAPI_SerialK815Loader::DevAPI_SerialK815Loader(BaseAPIEx_SerialBrask* channel)
    : SerialLoaderDevice(channel), m_module(std::make_unique<BaseAPIEx_SerialFPModule>()) {}

DevAPI_SerialK815Loader::~DevAPI_SerialK815Loader() = default;

// The query travels over m_module, so m_channel plays no part here. Whichever mask passes
// checkInfoMask, the version is read, and cosVersion is the only field of `info` that is written.
VeskRet DevAPI_SerialK815Loader::getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask,
                                               _COSAPI_DevInfo* info) {
  if (!m_parser) return VESK_RET_PARSER_INVALID;
  if (info == nullptr) return VESK_RET_ARGUMENTBAD;
  VeskRet ret = checkInfoMask(mask);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_SModule reply;
  ret = LoaderCommand(m_module.get(), dev, ctx, kCmdLoader, kK815VersionQuery, sizeof kK815VersionQuery, &reply);
  if (ret != VESK_RET_OK) return ret;
  // The copy below takes a fixed four bytes, so a shorter reply has to be refused first.
  if (FPModule_ReplyLength(reply) < kVersionLen) return VESK_RET_RECEIVE_DATA_INVALID;
  std::memcpy(info->cosVersion, reply.replyBuffer(), kVersionLen);
  return VESK_RET_OK;
}

// Works in three steps: check the image, ask the loader how many records it holds, then step over
// that many and send the rest. The count is asked for anew on every call, which is what lets a
// broken transfer be continued by calling again with the same image.
VeskRet DevAPI_SerialK815Loader::updateFPModuleCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                   const uint8_t* image, size_t length,
                                                   COSAPI_ProgressCallback progress, void* user) {
  if (!m_parser) return VESK_RET_PARSER_INVALID;
  VeskRet ret = K815Image_CheckRecords(image, length, nullptr);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_SModule reply;
  ret = LoaderCommand(m_module.get(), dev, ctx, kCmdLoader, kK815CountQuery, sizeof kK815CountQuery, &reply);
  if (ret != VESK_RET_OK) return ret;
  if (FPModule_ReplyLength(reply) < kCountReplyMin) return VESK_RET_RECEIVE_DATA_INVALID;
  // Big-endian, like the record length: reply bytes 00 03 mean that three records are held.
  const uint64_t held = (static_cast<uint64_t>(reply.replyBuffer()[0]) << 8) | reply.replyBuffer()[1];

  uint64_t at = 0;
  // The count comes from the device and may exceed the records in the image, so `at` is tested as
  // well. In that case all records are skipped, none is sent and the result is OK. With 13-byte
  // records and held = 2, sending starts at offset 26.
  for (uint64_t skipped = 0; skipped < held && at < length; ++skipped) {
    FirmwareProgress_Report(progress, user, at, length);
    at += K815RecordL(image + at) + kK815Overhead;
  }
  while (at < length) {
    FirmwareProgress_Report(progress, user, at, length);
    const uint64_t l = K815RecordL(image + at);
    // With L = 1 the command has no data and a null pointer goes with length 0. With L = 3 the
    // data is the two bytes at offsets 9 and 10 of the record.
    const uint8_t* data = l > 1 ? image + at + kK815CommandAt + 1 : nullptr;
    // Only the command byte and data are handed on; the record's own sync, flag and CRC bytes are
    // left out.
    ret = LoaderCommand(m_module.get(), dev, ctx, image[at + kK815CommandAt], data, l - 1, &reply);
    if (ret != VESK_RET_OK) return ret;
    at += l + kK815Overhead;
  }
  FirmwareProgress_Report(progress, user, length, length);
  return VESK_RET_OK;
}

VeskRet DevAPI_SerialK815Loader::downloadCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image,
                                             size_t length, COSAPI_ProgressCallback progress, void* user) {
  return downloadCOSFile(dev, ctx, image, length, progress, user);
}

// `text` comes without start mark and line end. The answer arrives on the Brask channel and
// carries a status word, so it is mapped by RecvParser_SKF and not by the module parser used in
// LoaderCommand.
VeskRet DevAPI_SerialK815Loader::sendLine(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* text,
                                          size_t length) {
  CmdSet_BraskTextCmd cmd, answer;
  VeskRet ret = cmd.compose(text, length);
  if (ret != VESK_RET_OK) return ret;
  ProtocalParam_SerialBrask param;
  ret = m_channel->sendCommand(dev, ctx, nullptr, nullptr, &param, &cmd, &answer);
  if (ret != VESK_RET_OK) return ret;
  return RecvParser_SKF::receiveData2COSRet(answer.statusWord);
}

VeskRet DevAPI_SerialK815Loader::downloadCOSFile(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image,
                                                 size_t length, COSAPI_ProgressCallback progress, void* user) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  VeskRet ret = K815Image_CheckText(image, length, nullptr);
  if (ret != VESK_RET_OK) return ret;
  for (uint64_t at = 0; at < length; ) {
    FirmwareProgress_Report(progress, user, at, length);
    // The same stop rule as in K815Image_CheckText. Both must change together, as the lines sent
    // have to be exactly the lines checked.
    if (image[at] != BRASK_LINE_START) break;
    const uint8_t* text = image + at + 1;
    // Cannot be null here, because the check above found a line end for each line up to the
    // stopping byte.
    const auto* end = static_cast<const uint8_t*>(std::memchr(text, BRASK_LINE_END, length - at - 1));
    ret = sendLine(dev, ctx, text, static_cast<size_t>(end - text));
    if (ret != VESK_RET_OK) return ret;
    at = static_cast<uint64_t>(end - image) + 1;
  }
  FirmwareProgress_Report(progress, user, length, length);
  return VESK_RET_OK;
}

VeskRet DevAPI_SerialK815Loader::switchSerialParameter(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                       uint32_t baudRate, uint8_t, uint8_t, uint8_t, uint8_t) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  // The command below is a fixed byte sequence with no room for the caller's value, so only the
  // one speed it stands for is accepted. The remaining four parameters are ignored.
  if (baudRate != K815_LOADER_BAUD_RATE) return VESK_RET_ARGUMENTBAD;
  CmdSet_BraskBinCmd cmd, answer;
  VeskRet ret = cmd.compose(kK815LineSpeed115200, sizeof kK815LineSpeed115200);
  if (ret != VESK_RET_OK) return ret;
  ProtocalParam_SerialBrask param;
  ret = m_channel->sendCommand(dev, ctx, nullptr, nullptr, &param, &cmd, &answer);
  if (ret != VESK_RET_OK) return ret;
  return RecvParser_SKF::receiveData2COSRet(answer.statusWord);
}

// m_channel is required even though the bytes travel over m_module.
VeskRet DevAPI_SerialK815Loader::sendCommandEx(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                               _COSAPI_CMDSET_TYPE kind, const uint8_t* command, size_t length,
                                               uint8_t* reply, size_t* replyLength) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  return FPModule_PassThrough(m_module.get(), dev, ctx, kind, command, length, reply, replyLength);
}

// ---- serial FP loader ---------------------------------------------------------

DevAPI_SerialFPLoader::DevAPI_SerialFPLoader(BaseAPIEx_SerialFPModule* channel) : SerialLoaderDevice(channel) {}

DevAPI_SerialFPLoader::~DevAPI_SerialFPLoader() = default;

VeskRet DevAPI_SerialFPLoader::getDeviceInfo(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint32_t mask,
                                             _COSAPI_DevInfo* info) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (!m_parser) return VESK_RET_PARSER_INVALID;
  if (info == nullptr) return VESK_RET_ARGUMENTBAD;
  VeskRet ret = checkInfoMask(mask);
  if (ret != VESK_RET_OK) return ret;
  // Nothing is sent when the version was not asked for; the call succeeds and leaves `info` as it
  // was.
  if ((mask & COSAPI_DEVINFO_COSVERSION) == 0) return VESK_RET_OK;
  CmdSet_SModule reply;
  ret = LoaderCommand(m_channel, dev, ctx, kCmdLoader, kFPLoaderVersionQuery, sizeof kFPLoaderVersionQuery, &reply);
  if (ret != VESK_RET_OK) return ret;
  if (FPModule_ReplyLength(reply) == 0) return VESK_RET_RECEIVE_DATA_INVALID;
  // The version is the first reply byte plus one, cut to eight bits: 0x01 is stored as 0x02, and
  // 0xFF becomes 0x00. The other bytes of cosVersion keep what the caller had in them.
  info->cosVersion[0] = static_cast<uint8_t>(reply.replyBuffer()[0] + 1);
  return VESK_RET_OK;
}

VeskRet DevAPI_SerialFPLoader::downloadCOS(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t*, size_t,
                                           COSAPI_ProgressCallback, void*) {
  return m_channel == nullptr ? VESK_RET_BASEAPI_INVALID : VESK_RET_OK;
}

// Unlike the K815 update there is no count query, so each call starts again with the first record.
VeskRet DevAPI_SerialFPLoader::updateFPModuleCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image,
                                                 size_t length, COSAPI_ProgressCallback progress, void* user) {
  if (!m_parser) return VESK_RET_PARSER_INVALID;
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  VeskRet ret = SerialFPLoaderImage_CheckRecords(image, length, nullptr);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_SModule reply;
  for (uint64_t at = 0; at < length;) {
    FirmwareProgress_Report(progress, user, at, length);
    const uint64_t recordLen = FPLoaderRecordD(image + at) + kFPLoaderHeader;
    // The record goes out with its 7 header bytes, so D = 5 sends 12 bytes. The checker has
    // already held this total against FPMODULE_MAX_DATA, so an oversized record is found before
    // the first one is sent.
    ret = LoaderCommand(m_channel, dev, ctx, kCmdLoader, image + at, recordLen, &reply);
    if (ret != VESK_RET_OK) return ret;
    at += recordLen;
  }
  FirmwareProgress_Report(progress, user, length, length);
  return VESK_RET_OK;
}

VeskRet DevAPI_SerialFPLoader::sendCommandEx(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_CMDSET_TYPE kind,
                                             const uint8_t* command, size_t length, uint8_t* reply,
                                             size_t* replyLength) {
  return FPModule_PassThrough(m_channel, dev, ctx, kind, command, length, reply, replyLength);
}
