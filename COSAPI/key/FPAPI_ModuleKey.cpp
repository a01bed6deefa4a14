/*
 * Drives the fingerprint-module key by turning calls into class-FE commands. Calls that need only
 * a status word go through simple, while the export and import pairs share exportBytes and
 * importBytes and differ in the instruction byte alone. Verification takes two steps: verifyFP
 * starts it, and getVerifyFPState reads the state and then the matches. Identifier lists arrive as
 * one run of bytes, which FPKey_FillList spreads over the caller's records, whereas deletion takes
 * an index record.
 */
#include "COSAPI/key/FPAPI_ModuleKey.h"

#include <cstring>

namespace {

constexpr uint8_t kCla = 0xFE;
enum : uint8_t {
  kInsEnroll = 0x71,
  kInsVerify = 0x72,
  kInsDelete = 0x73,
  kInsAbort = 0x74,
  kInsState = 0x75,
  kInsEnrollImage = 0x77,
  kInsImage = 0x79,
  kInsImportModule = 0x7C,
  kInsExportModule = 0x7D,
  kInsImportData = 0x7E,
  kInsExportData = 0x7F,
};
constexpr uint8_t kMatches = 0x01;    // P1 of FE 75: the matching templates
constexpr uint8_t kDeleteOne = 0x01;  // P1 of FE 73: the template P2 - 1
constexpr uint8_t kImageBlock = 0x01; // P1 of FE 79: block P2

// Identifier i of a reply into `record`, in a buffer of the record's own.
VeskRet PutIdentifier(_COSAPI_FPRecord* record, const uint8_t* reply, size_t i) {
  return COSAPI_InitFPRecord_Data(record, reply + i * FPMODULEKEY_ID_LEN, FPMODULEKEY_ID_LEN);
}

}  // namespace

VeskRet FPAPI_ModuleKey::send(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const CmdSet& request,
                              CmdSet_UKeyEx* reply, bool readsData) {
  // Six arguments pick the inherited overload, which the using declaration in the class keeps
  // visible; without it this five-argument send would hide it.
  return send(dev, ctx, nullptr, request, reply, readsData);
}

VeskRet FPAPI_ModuleKey::simple(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t ins, uint8_t p1) {
  const VeskRet ret = checkObject();
  if (ret != VESK_RET_OK) return ret;
  CmdSet_UKeyEx request;
  request.compose(kCla, ins, p1, 0, 0);
  CmdSet_UKeyEx reply;
  return send(dev, ctx, request, &reply, false);
}

VeskRet FPAPI_ModuleKey::startEnrol(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  return simple(dev, ctx, kInsEnroll);
}

VeskRet FPAPI_ModuleKey::verifyFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_VerifyFPMessage*) {
  return simple(dev, ctx, kInsVerify);
}

VeskRet FPAPI_ModuleKey::getVerifyFPState(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                          const _COSAPI_GetFPStatusParam*, _COSAPI_VerifyFPResult* results,
                                          size_t* count) {
  VeskRet ret = checkObject();
  if (ret != VESK_RET_OK) return ret;
  if (count == nullptr) return VESK_RET_ARGUMENTBAD;
  // Unless readState succeeds, the call ends here with results and count untouched, so the matches
  // are asked for only after a good state.
  ret = readState(dev, ctx, 0);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_UKeyEx request;
  request.compose(kCla, kInsState, kMatches, 0, 0);
  CmdSet_UKeyEx reply;
  ret = send(dev, ctx, request, &reply, true);
  if (ret != VESK_RET_OK) return ret;
  const uint8_t* ids = reply.replyBuffer();
  // The item count is the reply length divided by 32, so 64 bytes give two records and an empty
  // reply gives none. The bytes behind ids belong to reply, which must stay alive until the list
  // is filled.
  return FPKey_FillList(results != nullptr, count, reply.replyLength() / FPMODULEKEY_ID_LEN,
                        [&](size_t i) { return PutIdentifier(&results[i].record, ids, i); });
}

VeskRet FPAPI_ModuleKey::abortFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  return simple(dev, ctx, kInsAbort);
}

VeskRet FPAPI_ModuleKey::getFPList(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_FPRecord* list,
                                   size_t* count) {
  CmdSet_UKeyEx reply;
  const VeskRet ret = listTemplates(dev, ctx, count, &reply);
  if (ret != VESK_RET_OK) return ret;
  const uint8_t* ids = reply.replyBuffer();
  return FPKey_FillList(list != nullptr, count, reply.replyLength() / FPMODULEKEY_ID_LEN,
                        [&](size_t i) { return PutIdentifier(&list[i], ids, i); });
}

VeskRet FPAPI_ModuleKey::deleteFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_FPRecord* list,
                                  size_t count) {
  VeskRet ret = checkObject();
  if (ret != VESK_RET_OK) return ret;
  // A null list means all templates: P1 and P2 stay 0 and count is not looked at.
  if (list == nullptr) return simple(dev, ctx, kInsDelete);
  if (count != 1 || list[0].kind != COSAPI_FPRECORD_INDEX) return VESK_RET_ARGUMENTBAD;
  // The range check has to come before the narrowing cast, or index 256 would turn into 0 and name
  // another template.
  if (list[0].value.index > FPKEY_MAX_INDEX) return VESK_RET_ARGUMENTBAD;
  const uint8_t index = static_cast<uint8_t>(list[0].value.index);
  CmdSet_UKeyEx request;
  // Index 4 travels twice, as P2 5 and as the data byte 4.
  request.compose(kCla, kInsDelete, kDeleteOne, static_cast<uint8_t>(index + 1), &index, 1);
  CmdSet_UKeyEx reply;
  return send(dev, ctx, request, &reply, false);
}

VeskRet FPAPI_ModuleKey::exportBytes(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t ins, uint8_t* buffer,
                                     size_t* length) {
  VeskRet ret = checkObject();
  if (ret != VESK_RET_OK) return ret;
  if (length == nullptr) return VESK_RET_ARGUMENTBAD;
  CmdSet_UKeyEx request;
  request.compose(kCla, ins, 0, 0, 0);
  CmdSet_UKeyEx reply;
  ret = send(dev, ctx, request, &reply, true);
  if (ret != VESK_RET_OK) return ret;
  // The capacity is judged only after the key has answered, so a call with too little room still
  // costs a full exchange.
  return Key_CopyOut(reply.replyBuffer(), reply.replyLength(), buffer, length);
}

VeskRet FPAPI_ModuleKey::importBytes(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t ins, const uint8_t* data,
                                     size_t length) {
  const VeskRet ret = checkObject();
  if (ret != VESK_RET_OK) return ret;
  // Only a null pointer is refused here; a length of 0 is still composed and sent.
  if (data == nullptr) return VESK_RET_ARGUMENTBAD;
  CmdSet_UKeyEx request;
  request.compose(kCla, ins, 0, 0, data, length);
  CmdSet_UKeyEx reply;
  return send(dev, ctx, request, &reply, false);
}

VeskRet FPAPI_ModuleKey::getEnrollFPData(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* buffer,
                                         size_t* length) {
  return exportBytes(dev, ctx, kInsExportData, buffer, length);
}

VeskRet FPAPI_ModuleKey::getEnrollFPModule(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* buffer,
                                           size_t* length) {
  return exportBytes(dev, ctx, kInsExportModule, buffer, length);
}

VeskRet FPAPI_ModuleKey::importFPData(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* data,
                                      size_t length) {
  return importBytes(dev, ctx, kInsImportData, data, length);
}

VeskRet FPAPI_ModuleKey::importFPModule(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* data,
                                        size_t length) {
  return importBytes(dev, ctx, kInsImportModule, data, length);
}

VeskRet FPAPI_ModuleKey::enrollImage(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  return simple(dev, ctx, kInsEnrollImage);
}

// Asks first for the number of blocks, then fetches them in order and joins them in the buffer.
// With a null buffer the blocks are still read, but only to add up the length.
VeskRet FPAPI_ModuleKey::getSensorImage(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t kind, uint8_t* buffer,
                                        size_t* length) {
  VeskRet ret = checkObject();
  if (ret != VESK_RET_OK) return ret;
  if (kind != FPMODULEKEY_IMAGE_TYPE) return VESK_RET_NOT_SUPPORTED;
  if (length == nullptr) return VESK_RET_ARGUMENTBAD;
  uint8_t blocks = 0;
  {
    CmdSet_UKeyEx request;
    request.compose(kCla, kInsImage, 0, 0, 0);
    CmdSet_UKeyEx reply;
    ret = send(dev, ctx, request, &reply, true);
    if (ret != VESK_RET_OK) return ret;
    // The block count is the first reply byte, so an empty reply must be turned away before that
    // byte is read. A count of 0 passes and yields length 0.
    if (reply.replyLength() == 0) return VESK_RET_RECEIVE_DATA_INVALID;
    blocks = reply.replyBuffer()[0];
  }
  uint64_t total = 0;
  for (unsigned i = 0; i < blocks; ++i) {
    CmdSet_UKeyEx request;
    request.compose(kCla, kInsImage, kImageBlock, static_cast<uint8_t>(i), 0);
    CmdSet_UKeyEx reply;
    ret = send(dev, ctx, request, &reply, true);
    if (ret != VESK_RET_OK) return ret;
    const uint64_t n = reply.replyLength();
    if (buffer != nullptr) {
      // Room is checked before each copy. With 5000 bytes of room and blocks of 3000, the first is
      // copied, the second fails and 6000 is reported, which is the size up to and including that
      // block.
      if (total + n > *length) {
        *length = total + n;
        return VESK_RET_BUFFER_TOO_SMALL;
      }
      if (n != 0) std::memcpy(buffer + total, reply.replyBuffer(), n);
    }
    total += n;
  }
  *length = total;
  return VESK_RET_OK;
}
