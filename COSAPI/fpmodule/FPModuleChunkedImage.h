// The chunked sensor image of the match-on-chip modules that have one (the
// Kestrin and serial classes): start it, wait for the finger while asking
// for the chunk count, read the chunks, and abort the operation in the
// module whatever happened.
#pragma once

#include <chrono>
#include <cstdint>
#include <new>
#include <vector>

#include "COSAPI/fpmodule/FPModuleExchange.h"

constexpr uint8_t FPMODULE_CMD_IMAGE_START = 0x46;
constexpr uint8_t FPMODULE_CMD_IMAGE_CHUNK = 0x47;
constexpr uint8_t FPMODULE_IMAGE_CHUNK_COUNT = 0x00;  // first data byte: ask for the count
constexpr uint8_t FPMODULE_IMAGE_CHUNK_READ = 0x01;   // first data byte: read chunk i
constexpr uint64_t FPMODULE_IMAGE_CHUNK_MAX = 3400;
// How long the chunk-count request is repeated while the finger is being
// placed, when the caller's context sets no time-out.
constexpr uint64_t FPMODULE_IMAGE_FINGER_WAIT_MS = 60000;

// Codes of the chunk-count request that mean "the finger is not ready yet".
inline bool FPModule_ImageFingerPending(VeskRet code) {
  return code == VESK_RET_DEV_WAITING || code == VESK_RET_DEV_FP_NO_FINGER ||
         code == VESK_RET_DEV_FP_NOT_FULL_FINGER || code == VESK_RET_DEV_FP_WAIT_FINGEROFF;
}

// `abort(ctx)` is the object's own abort; its result is not looked at. The
// image goes out by the two-call size rule. The finger wait ends with
// DEV_TIMEOUT after the caller's time-out (or FPMODULE_IMAGE_FINGER_WAIT_MS).
template <typename Channel, typename Abort>
VeskRet FPModule_ChunkedImage(const FPModuleExchange<Channel>& exchange, DeviceIo_Handle* dev,
                              const _cosDeviceContext* ctx, uint8_t* buffer, size_t* length,
                              Abort abort) {
  VeskRet ret = exchange.ready();
  if (ret != VESK_RET_OK) return ret;
  if (length == nullptr) return VESK_RET_ARGUMENTBAD;
  _cosDeviceContext copy{};
  ret = BaseAPIEx::init_cosctx(ctx, &copy);
  if (ret != VESK_RET_OK) return ret;

  auto image = [&]() -> VeskRet {
    VeskRet r = exchange.run(dev, &copy, FPMODULE_CMD_IMAGE_START, nullptr, 0);
    if (r != VESK_RET_OK) return r;

    const uint64_t waitMs =
        copy.timeoutFlag != 0 && copy.timeoutMs != 0 ? copy.timeoutMs : FPMODULE_IMAGE_FINGER_WAIT_MS;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    const uint8_t countRequest[] = {FPMODULE_IMAGE_CHUNK_COUNT, 0x00};
    // A chunk reply may be larger than a channel's default read.
    FPModuleWait chunkRead;
    chunkRead.replyBytes = FPMODULE_LARGEST_FRAME;
    CmdSet_SModule reply;
    for (;;) {
      r = exchange.run(dev, &copy, FPMODULE_CMD_IMAGE_CHUNK, countRequest, sizeof countRequest, &reply);
      if (!FPModule_ImageFingerPending(r)) break;
      if (std::chrono::steady_clock::now() >= deadline) return VESK_RET_DEV_TIMEOUT;
    }
    if (r != VESK_RET_OK) return r;
    if (FPModule_ReplyLength(reply) == 0) return VESK_RET_IN_DATA_INVALID;
    const uint64_t chunks = reply.replyBuffer()[0];

    std::vector<uint8_t> assembled;
    try {
      assembled.reserve(static_cast<size_t>(chunks * FPMODULE_IMAGE_CHUNK_MAX));
    } catch (const std::bad_alloc&) {
      return VESK_RET_HOST_MEMORY;
    }
    for (uint64_t i = 0; i < chunks; ++i) {
      const uint8_t chunkRequest[] = {FPMODULE_IMAGE_CHUNK_READ, static_cast<uint8_t>(i)};
      r = exchange.run(dev, &copy, FPMODULE_CMD_IMAGE_CHUNK, chunkRequest, sizeof chunkRequest, &reply, chunkRead);
      if (r != VESK_RET_OK) return r;
      const uint64_t n = FPModule_ReplyLength(reply);
      if (n > FPMODULE_IMAGE_CHUNK_MAX) return VESK_RET_IN_DATA_INVALID;
      if (n != 0) assembled.insert(assembled.end(), reply.replyBuffer(), reply.replyBuffer() + n);
    }
    return CmdSet_PlaceOutput(assembled.data(), assembled.size(), buffer, length);
  };

  const VeskRet result = image();
  (void)abort(&copy);
  return result;
}
