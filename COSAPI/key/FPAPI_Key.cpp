/*
 * Drives enrolment, verification, deletion and image capture on the fingerprint key. Enrolment and
 * verification only start here; the caller learns the outcome by polling the matching state
 * method. Image capture instead blocks: it starts the sensor, polls until the key reports a block
 * count, collects the blocks in order and always finishes with an abort. The image commands use
 * the channel's active cipher parameters, while the others pass none.
 */
#include "COSAPI/key/FPAPI_Key.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr uint8_t kCla = 0xFE;
enum : uint8_t {
  kInsAbort = 0x10,
  kInsEnroll = 0x71,
  kInsVerify = 0x72,
  kInsDelete = 0x73,
  kInsImageStart = 0x77,
  kInsImage = 0x78,
};
constexpr uint8_t kImagePoll = 0x00;    // P1 of FE 78: poll
constexpr uint8_t kImageBlock = 0x01;   // P1 of FE 78: block P2
constexpr uint64_t kStateLe = 1;

const char kEnrollText[] = "u2f enroll fp";
const char kVerifyText[] = "u2f verify fp";
const char kDeleteText[] = "u2f delete fp";

template <size_t N>
void ComposeText(CmdSet_UKeyEx* request, uint8_t ins, uint8_t p1, const char (&text)[N]) {
  // N counts the terminating NUL, which is not sent: "u2f enroll fp" has N = 14 and travels as 13
  // bytes.
  request->compose(kCla, ins, p1, 0, reinterpret_cast<const uint8_t*>(text), N - 1);
}

// The four states in which the key still waits for a proper finger.
bool StillWaiting(VeskRet state) {
  return state == VESK_RET_DEV_WAITING || state == VESK_RET_DEV_FP_NO_FINGER ||
         state == VESK_RET_DEV_FP_NOT_FULL_FINGER || state == VESK_RET_DEV_FP_WAIT_FINGEROFF;
}

}  // namespace

VeskRet FPAPI_Key::startEnrol(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  CmdSet_UKeyEx request;
  ComposeText(&request, kInsEnroll, 0, kEnrollText);
  CmdSet_UKeyEx reply;
  return send(dev, ctx, nullptr, request, &reply, false);
}

VeskRet FPAPI_Key::verifyFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_VerifyFPMessage*) {
  const VeskRet ret = checkObject();
  if (ret != VESK_RET_OK) return ret;
  CmdSet_UKeyEx request;
  ComposeText(&request, kInsVerify, 0, kVerifyText);
  CmdSet_UKeyEx reply;
  // Success means only that the key took the command; the match itself is reported through
  // getVerifyFPState.
  return send(dev, ctx, nullptr, request, &reply, false);
}

VeskRet FPAPI_Key::getVerifyFPState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_GetFPStatusParam*,
                                    _COSAPI_VerifyFPResult*, size_t* count) {
  VeskRet ret = checkObject();
  if (ret != VESK_RET_OK) return ret;
  if (count == nullptr) return VESK_RET_ARGUMENTBAD;
  ret = readState(dev, ctx, kStateLe);
  // Until the state is success, its code is returned and count keeps the caller's value. On
  // success count becomes 0, since this key delivers no result records.
  if (ret != VESK_RET_OK) return ret;
  *count = 0;
  return VESK_RET_OK;
}

VeskRet FPAPI_Key::abortFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  const VeskRet ret = checkObject();
  if (ret != VESK_RET_OK) return ret;
  CmdSet_UKeyEx request;
  request.compose(kCla, kInsAbort, 0, 0);
  CmdSet_UKeyEx reply;
  return send(dev, ctx, nullptr, request, &reply, false);
}

VeskRet FPAPI_Key::getFPList(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_FPRecord* list, size_t* count) {
  CmdSet_UKeyEx reply;
  const VeskRet ret = listTemplates(dev, ctx, count, &reply);
  if (ret != VESK_RET_OK) return ret;
  const uint8_t* bytes = reply.replyBuffer();
  // Each reply byte stands for one template, so the reply length is the number of entries. With a
  // null list the flag tells the helper that there are no records to fill.
  return FPKey_FillList(list != nullptr, count, reply.replyLength(), [&](size_t i) {
    FPKey_SetIndexRecord(&list[i], bytes[i]);
    return VESK_RET_OK;
  });
}

VeskRet FPAPI_Key::deleteFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_FPRecord* list,
                            size_t count) {
  VeskRet ret = checkObject();
  if (ret != VESK_RET_OK) return ret;
  CmdSet_UKeyEx reply;
  // A null list sends a single delete with P1 0, a value the indexed deletes below do not use. An
  // empty list that is not null is an error, so a count of 0 cannot turn into that command.
  if (list == nullptr) {
    CmdSet_UKeyEx request;
    ComposeText(&request, kInsDelete, 0, kDeleteText);
    return send(dev, ctx, nullptr, request, &reply, false);
  }
  if (count == 0) return VESK_RET_APDU_CASE_INVALID;
  // An index that P1 cannot carry is refused before any command goes.
  for (size_t i = 0; i < count; ++i) {
    if (list[i].kind == COSAPI_FPRECORD_INDEX && list[i].value.index > FPKEY_MAX_INDEX) {
      return VESK_RET_ARGUMENTBAD;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    if (list[i].kind != COSAPI_FPRECORD_INDEX) return VESK_RET_ARGUMENTBAD;
    CmdSet_UKeyEx request;
    // P1 is the index plus one: index 0 goes as 1 and index 4 as 5. Each template takes its own
    // command, so a failure at the third entry leaves the first two deleted.
    ComposeText(&request, kInsDelete, static_cast<uint8_t>(list[i].value.index + 1), kDeleteText);
    ret = send(dev, ctx, nullptr, request, &reply, false);
    if (ret != VESK_RET_OK) return ret;
  }
  return VESK_RET_OK;
}

VeskRet FPAPI_Key::getSensorImage(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t kind, uint8_t* buffer,
                                  size_t* length) {
  const VeskRet ret = captureImage(dev, ctx, kind, buffer, length);
  // Sent after success and failure alike, so that the key is not left in image capture; the caller
  // gets the capture's result.
  abortFP(dev, ctx);  // its own result does not count
  return ret;
}

// Polls FE 78 00 00 until the key has the image; *blocks := its block count.
VeskRet FPAPI_Key::waitForImage(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* blocks) {
  // The steady clock keeps the wait unaffected by changes to the system time. The deadline is
  // tested only after a waiting answer, so at least one poll is made and an image that is ready
  // late is still accepted.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_imageDeadlineMs);
  for (;;) {
    CmdSet_UKeyEx request;
    request.compose(kCla, kInsImage, kImagePoll, 0);
    CmdSet_UKeyEx reply;
    VeskRet ret = send(dev, ctx, channel()->activeCryptParam(), request, &reply, true);
    if (ret != VESK_RET_OK) return ret;
    if (reply.replyLength() == 0) return VESK_RET_RECEIVE_DATA_INVALID;
    ret = RecvParser_SKF::fpState2COSRet(reply.replyBuffer()[0]);
    if (ret == VESK_RET_OK) {
      // Only the success state needs the second byte, the block count; the other states may come
      // as a single byte.
      if (reply.replyLength() < 2) return VESK_RET_IN_DATA_INVALID;
      *blocks = reply.replyBuffer()[1];
      return VESK_RET_OK;
    }
    // Any state outside the waiting four is final and ends the poll at once, without using up the
    // deadline.
    if (!StillWaiting(ret)) return ret;
    if (std::chrono::steady_clock::now() >= deadline) return VESK_RET_DEV_TIMEOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(FPKEY_IMAGE_POLL_PAUSE_MS));
  }
}

VeskRet FPAPI_Key::captureImage(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t kind, uint8_t* buffer,
                                size_t* length) {
  VeskRet ret = checkObject();
  if (ret != VESK_RET_OK) return ret;
  if (length == nullptr) return VESK_RET_ARGUMENTBAD;
  if (kind != FPKEY_IMAGE_TYPE) return VESK_RET_NOT_SUPPORTED;
  {
    CmdSet_UKeyEx request;
    request.compose(kCla, kInsImageStart, 0, 0);
    CmdSet_UKeyEx reply;
    ret = send(dev, ctx, channel()->activeCryptParam(), request, &reply, false);
    if (ret != VESK_RET_OK) return ret;
  }
  uint8_t blocks = 0;
  ret = waitForImage(dev, ctx, &blocks);
  if (ret != VESK_RET_OK) return ret;
  std::vector<uint8_t> image;
  try {
    // Room for the largest possible image is taken once, here, where running out of memory can be
    // reported. Blocks over the maximum are refused below, so the later inserts never outgrow it
    // and need no handler.
    image.reserve(blocks * FPKEY_IMAGE_BLOCK_MAX);
  } catch (const std::bad_alloc&) {
    return VESK_RET_HOST_MEMORY;
  }
  for (unsigned i = 0; i < blocks; ++i) {
    CmdSet_UKeyEx request;
    // The count came from one byte, so i is at most 254 and the cast to P2 loses nothing.
    request.compose(kCla, kInsImage, kImageBlock, static_cast<uint8_t>(i));
    CmdSet_UKeyEx reply;
    ret = send(dev, ctx, channel()->activeCryptParam(), request, &reply, true);
    if (ret != VESK_RET_OK) return ret;
    if (reply.replyLength() > FPKEY_IMAGE_BLOCK_MAX) return VESK_RET_IN_DATA_INVALID;
    // Blocks are joined by their actual length, so a short one leaves no gap in the image.
    image.insert(image.end(), reply.replyBuffer(), reply.replyBuffer() + reply.replyLength());
  }
  // The caller's buffer is first touched here, so a block that fails midway leaves no partial
  // image in it.
  return Key_CopyOut(image.data(), image.size(), buffer, length);
}
