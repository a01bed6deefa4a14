/*
 * Fits the match-on-chip operations to a serial line. State queries take one of two paths, chosen
 * anew on each call from the channel's feature record: the base class's poll, or a read of a
 * report the module sends by itself. A chunked image runs as a fixed sequence of start, count
 * query, chunk reads and abort, and reaches the caller only once it is complete. Enrolment reports
 * rely on the index the base class kept from the enrolment start.
 */
#include "COSAPI/fpmodule/FPAPI_SerialMOCFPModule.h"

#include <chrono>
#include <new>
#include <vector>

#include "COSAPI/fpmodule/COSFeature_FPModule.h"

namespace {

constexpr uint8_t kCmdImageStart = 0x46;
constexpr uint8_t kCmdImageChunk = 0x47;
constexpr uint8_t kCmdList = 0x1F;
constexpr uint8_t kChunkCountQuery[] = {0x00, 0x00};
constexpr uint8_t kChunkRead = 0x01;
constexpr uint64_t kIndexBitmapBytes = 32;
// Two bytes of index followed by two bytes of value.
constexpr uint64_t kVerifyReportMin = 4;

// Answers while the finger is being placed: the chunk-count query is asked
// again. The module ends the wait with its own time-out or a cancel.
bool StillPlacing(VeskRet ret) {
  return ret == VESK_RET_DEV_WAITING || ret == VESK_RET_DEV_FP_NO_FINGER || ret == VESK_RET_DEV_FP_NOT_FULL_FINGER ||
         ret == VESK_RET_DEV_FP_WAIT_FINGEROFF;
}

// High byte first: 0x01 0x2C gives 300.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

// The values follow the field order of FPModuleMOCRules: a 32-byte bitmap (256 bits), 0x33 only
// when announced, no enrolment index kept before sending, and one send per poll. Reordering that
// struct would change their meaning.
FPAPI_SerialMOCFPModule::FPAPI_SerialMOCFPModule(BaseAPIEx_SerialFPModule* channel)
    : FPAPI_MOCFPModuleBase(channel, {kIndexBitmapBytes, true, false, 1}) {}

bool FPAPI_SerialMOCFPModule::pushesState() const {
  const COSFeature_FPModule* feature = m_exchange.channel()->feature();
  // Until a feature record is attached to the channel, the answer is no and the state is polled.
  return feature != nullptr && feature->m_pushState != 0;
}

VeskRet FPAPI_SerialMOCFPModule::readPushedReport(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                  CmdSet_SModule* reply) {
  _cosDeviceContext copy{};
  VeskRet ret = BaseAPIEx::init_cosctx(ctx, &copy);
  if (ret != VESK_RET_OK) return ret;
  // Replaces the caller's time-out, in the copy only, so the caller's context keeps its own.
  copy.timeoutFlag = 1;
  copy.timeoutMs = SERIAL_PUSHED_REPORT_MS;
  ret = reply->resetInData();
  if (ret != VESK_RET_OK) return ret;
  ProtocalParam_SerialFPModule param;
  // There is no command to send, so this goes to the channel directly instead of through
  // m_exchange.run, and the active crypt parameter has to be passed by hand.
  ret = m_exchange.channel()->sendInput(dev, &copy, m_exchange.channel()->activeCryptParam(), nullptr, &param, reply);
  if (ret != VESK_RET_OK) return ret;
  // A successful read only means that a report arrived; the module's verdict is the status inside
  // it.
  return RecvParser_SModule::receiveData2COSRet(reply->status);
}

VeskRet FPAPI_SerialMOCFPModule::getEnrollFPState(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                  const _COSAPI_GetFPStatusParam* param, _COSAPI_FPRecord* result) {
  VeskRet ret = m_exchange.ready();
  if (ret != VESK_RET_OK) return ret;
  // Must follow ready(), because pushesState() goes through the channel pointer.
  if (!pushesState()) return FPAPI_MOCFPModuleBase::getEnrollFPState(dev, ctx, param, result);
  CmdSet_SModule reply;
  ret = readPushedReport(dev, ctx, &reply);
  if (ret != VESK_RET_OK) return ret;
  // The index is not taken from the report but from the last accepted enrolment start, so that
  // start must have gone through this object. A null result asks for the status alone.
  return result != nullptr ? COSAPI_InitFPRecord_Index(result, enrollIndex()) : VESK_RET_OK;
}

VeskRet FPAPI_SerialMOCFPModule::getVerifyFPState(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                  const _COSAPI_GetFPStatusParam* param,
                                                  _COSAPI_VerifyFPResult* results, size_t* count) {
  VeskRet ret = m_exchange.ready();
  if (ret != VESK_RET_OK) return ret;
  if (count == nullptr) return VESK_RET_ARGUMENTBAD;
  if (!pushesState()) return FPAPI_MOCFPModuleBase::getVerifyFPState(dev, ctx, param, results, count);
  CmdSet_SModule reply;
  ret = readPushedReport(dev, ctx, &reply);
  if (ret != VESK_RET_OK) return ret;
  // Checked even when results is null, so a short report never counts as a match.
  if (FPModule_ReplyLength(reply) < kVerifyReportMin) return VESK_RET_RECEIVE_DATA_INVALID;
  if (results != nullptr) {
    const uint8_t* d = reply.replyBuffer();
    // Data 00 05 00 50 gives index 5 and value 80.
    ret = COSAPI_InitFPRecord_Index(&results[0].record, Be16(d));
    if (ret != VESK_RET_OK) return ret;
    results[0].value = Be16(d + 2);
  }
  *count = 1;
  return VESK_RET_OK;
}

VeskRet FPAPI_SerialMOCFPModule::readIndexTable(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                _COSAPI_FPRecord* list, size_t* count) {
  return readIndexTableWith(dev, ctx, kCmdList, list, count);
}

VeskRet FPAPI_SerialMOCFPModule::getSensorImage(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t kind,
                                                uint8_t* buffer, size_t* length) {
  if (kind != SERIAL_IMAGE_CHUNKED) return FPAPI_MOCFPModuleBase::getSensorImage(dev, ctx, kind, buffer, length);
  VeskRet ret = m_exchange.ready();
  if (ret != VESK_RET_OK) return ret;
  if (length == nullptr) return VESK_RET_ARGUMENTBAD;
  _cosDeviceContext copy{};
  ret = BaseAPIEx::init_cosctx(ctx, &copy);
  if (ret != VESK_RET_OK) return ret;
  // From here on there is a single way out, so even a refused start is followed by the abort, and
  // ret still tells how the read went.
  ret = readChunkedImage(dev, &copy, buffer, length);
  // The module leaves its image mode whatever happened.
  (void)abortFP(dev, &copy);
  return ret;
}

VeskRet FPAPI_SerialMOCFPModule::readChunkedImage(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* buffer,
                                                  size_t* length) {
  VeskRet ret = m_exchange.run(dev, ctx, kCmdImageStart, nullptr, 0);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_SModule reply;
  // The module normally ends the placing phase with its own time-out or a
  // cancel; one that keeps answering "waiting" is given up on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SERIAL_IMAGE_PLACING_MS);
  for (;;) {
    ret = m_exchange.run(dev, ctx, kCmdImageChunk, kChunkCountQuery, sizeof kChunkCountQuery, &reply);
    if (!StillPlacing(ret)) break;
    // Tested only after a "still placing" answer: a count that arrives late is still used, and the
    // wait can overrun by one exchange.
    if (std::chrono::steady_clock::now() >= deadline) return VESK_RET_DEV_TIMEOUT;
  }
  if (ret != VESK_RET_OK) return ret;
  if (FPModule_ReplyLength(reply) == 0) return VESK_RET_IN_DATA_INVALID;
  // A single byte, so at most 255 chunks, and the chunk number below always fits its request byte.
  const unsigned chunks = reply.replyBuffer()[0];

  std::vector<uint8_t> image;
  try {
    // Reserves the worst case, 255 * 3400 = 867000 bytes at most. As longer chunks are refused
    // below, the inserts never need to allocate outside this try block.
    image.reserve(chunks * SERIAL_IMAGE_CHUNK_MAX);
  } catch (const std::bad_alloc&) {
    return VESK_RET_HOST_MEMORY;
  }
  for (unsigned i = 0; i < chunks; ++i) {
    const uint8_t request[] = {kChunkRead, static_cast<uint8_t>(i)};
    ret = m_exchange.run(dev, ctx, kCmdImageChunk, request, sizeof request, &reply);
    if (ret != VESK_RET_OK) return ret;
    const uint64_t n = FPModule_ReplyLength(reply);
    if (n > SERIAL_IMAGE_CHUNK_MAX) return VESK_RET_IN_DATA_INVALID;
    image.insert(image.end(), reply.replyBuffer(), reply.replyBuffer() + n);
  }
  // Reached only with all chunks read, so a failure midway leaves the caller's buffer untouched. A
  // count of 0 hands out an empty image.
  return CmdSet_PlaceOutput(image.data(), image.size(), buffer, length);
}
