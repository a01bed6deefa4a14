// The Lumo disk's fingerprint-module steps: the module's switch to its
// loader and the record-by-record module firmware update.
#include "COSAPI/DeviceIo/CommUtility/CommUtilData.h"
#include "COSAPI/disk/DevAPI_FPDisk.h"
#include "COSAPI/disk/FPDiskModuleImage.h"
#include "COSAPI/fpmodule/FirmwareProgress.h"
#include "COSAPI/protocol/CmdSet_UKey.h"
#include "vesk_disk_constants.h"

// fpModuleToLoader sends the array with its sizeof as payload length, so a change of the array
// would change the frame.
static_assert(sizeof vesk_disk_constants::lumo_module_loader_auth == FPDISK_MODULE_LOADER_AUTH_LEN,
              "128-byte authorisation block");

namespace {

// Reply-block offsets of the detail and status bytes.
constexpr uint64_t kReplyDetailAt = 3;
constexpr uint64_t kReplyStatusAt = 5;

}  // namespace

// Walks the image from record to record without sending anything. Records of 100 and 60 bytes in a
// 160-byte image move the position from 0 to 100 to 160 and give a count of 2; cut to 150 bytes,
// the second no longer fits and the image is refused. An empty image passes with count 0, and
// count may be null.
VeskRet FPDiskModuleImage_Check(const uint8_t* image, uint64_t length, uint64_t* count) {
  if (image == nullptr && length != 0) return VESK_RET_ARGUMENTBAD;
  uint64_t n = 0;
  for (uint64_t at = 0; at < length; ++n) {
    if (length - at < FPDISK_MODULE_RECORD_HEADER) return VESK_RET_IN_DATA_INVALID;
    const uint64_t r = FPDiskModuleImage_RecordLength(image + at);
    // Tested before the fit, so an oversized record gives the length error even when the image is
    // also cut short.
    if (r > FPDISK_MODULE_RECORD_MAX) return VESK_RET_DATA_LEN_ERROR;
    if (r > length - at) return VESK_RET_IN_DATA_INVALID;
    at += r;
  }
  if (count != nullptr) *count = n;
  return VESK_RET_OK;
}

// The confirmation is checked before anything is sent, and the two value arguments are ignored.
VeskRet DevAPI_FPDiskLumo::toLoader(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uintptr_t, uintptr_t,
                                    int confirmation) {
  const VeskRet ret = checkConfirmation(confirmation);
  if (ret != VESK_RET_OK) return ret;
  return fpModuleToLoader(dev, ctx);
}

VeskRet DevAPI_FPDiskLumo::updateCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image,
                                     size_t length, COSAPI_ProgressCallback progress, void* user, int kind) {
  const VeskRet ret = checkConfirmation(kind);
  if (ret != VESK_RET_OK) return ret;
  return updateFPModuleCOS(dev, ctx, image, length, progress, user);
}

VeskRet DevAPI_FPDiskLumo::fpModuleToLoader(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  ret = DiskCommand(m_channel, dev, ctx, DISK_CMD_MODULE_TO_LOADER, vesk_disk_constants::lumo_module_loader_auth,
                    sizeof vesk_disk_constants::lumo_module_loader_auth, nullptr);
  if (ret != VESK_RET_OK) return ret;
  // Reached only when the command was accepted; gives the module 256 ms before the caller's next
  // command.
  CommUtil_Sleep(FPDISK_MODULE_LOADER_PAUSE_MS);
  return VESK_RET_OK;
}

// Sends the records in image order, each waiting for its own status. It does not switch the module
// to its loader; toLoader is the separate call for that. A failure stops the update with the
// earlier records already sent.
VeskRet DevAPI_FPDiskLumo::updateFPModuleCOS(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* image,
                                             size_t length, COSAPI_ProgressCallback progress, void* user) {
  // An empty image is an error here although FPDiskModuleImage_Check accepts one, so the loop
  // below runs at least once.
  if (m_channel == nullptr || length == 0 || image == nullptr) return VESK_RET_BASEAPI_INVALID;
  // The whole image is checked before the module sees its first record.
  VeskRet ret = FPDiskModuleImage_Check(image, length, nullptr);
  if (ret != VESK_RET_OK) return ret;
  for (uint64_t offset = 0; offset < length;) {
    FirmwareProgress_Report(progress, user, offset, length);
    const uint64_t r = FPDiskModuleImage_RecordLength(image + offset);
    CmdSet_BinStream request;
    ret = request.compose(image + offset, r);
    if (ret != VESK_RET_OK) return ret;
    CmdSet_BinStream reply;
    ret = reply.resetInData();
    if (ret != VESK_RET_OK) return ret;
    ProtocalParam_Orlen param;
    CmdControlParam poll;
    poll.pollWhileBusy = 1;
    ret = m_channel->sendCommand(dev, ctx, DiskLink(m_channel), &poll, &param, &request, &reply);
    if (ret != VESK_RET_OK) return ret;
    // The status is read at offset 5, so at least six reply bytes are needed before either byte is
    // used.
    if (reply.replyBuffer() == nullptr || reply.replyLength() <= kReplyStatusAt) return VESK_RET_RECEIVE_DATA_INVALID;
    ret = RecvParser_Mirova::receiveData2COSRet(reply.replyBuffer()[kReplyDetailAt],
                                                reply.replyBuffer()[kReplyStatusAt]);
    if (ret != VESK_RET_OK) return ret;
    // Advances only after the module has accepted the record, by the same length the check used,
    // so offset ends exactly at length.
    offset += r;
  }
  // Reached only after the last record was accepted; a failed update never reports completion.
  FirmwareProgress_Report(progress, user, length, length);
  return VESK_RET_OK;
}
