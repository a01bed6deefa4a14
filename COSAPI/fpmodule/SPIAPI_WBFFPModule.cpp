/*
 * Drives a sensor's reset, chip-select, SPI and interrupt lines over a USB channel. Each operation
 * composes a small command and passes it to one shared exchange, which writes it and, if given a
 * reply set, reads the answer and maps its status. The two pin setters pass no reply set, so their
 * result is that of the write alone. The device object at the end causes no traffic.
 */
#include "COSAPI/fpmodule/SPIAPI_WBFFPModule.h"

#include <cstring>
#include <new>

namespace {

// The caller's context, or a copy with a bounded wait when it sets none.
const _cosDeviceContext* Bounded(const _cosDeviceContext* ctx, _cosDeviceContext* copy) {
  // The flag with a time of 0 counts as no wait set, so such a context is also replaced by the
  // bounded copy.
  if (ctx != nullptr && ctx->timeoutFlag != 0 && ctx->timeoutMs != 0) return ctx;
  // A failed copy does not stop the command: it goes out with the caller's own context.
  if (BaseAPIEx::init_cosctx(ctx, copy) != VESK_RET_OK) return ctx;
  copy->timeoutFlag = 1;
  copy->timeoutMs = MOCKSPI_DEFAULT_WAIT_MS;
  return copy;
}

}  // namespace

SPIAPI_WBFFPModule::SPIAPI_WBFFPModule(BaseAPIEx_USBMockSPI* channel)
    : m_channel(channel), m_parser(new (std::nothrow) RecvParser_Simplest) {}

SPIAPI_WBFFPModule::~SPIAPI_WBFFPModule() = default;

// Uses m_channel unchecked, so every caller tests it first. `copy` lives here because `c` may
// point to it during both the write and the read.
VeskRet SPIAPI_WBFFPModule::exchange(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const CmdSet_Simplest& cmd,
                                     CmdSet_Simplest* reply) {
  _cosDeviceContext copy{};
  const _cosDeviceContext* c = Bounded(ctx, &copy);
  ProtocalParam_USBMockSPI param;
  VeskRet ret = m_channel->sendOutput(dev, c, nullptr, nullptr, &param, &cmd);
  if (ret != VESK_RET_OK || reply == nullptr) return ret;
  ret = reply->resetInData();
  if (ret != VESK_RET_OK) return ret;
  ret = m_channel->sendInput(dev, c, nullptr, nullptr, &param, reply);
  if (ret != VESK_RET_OK) return ret;
  return RecvParser_Simplest::receiveData2COSRet(reply->status);
}

// Any nonzero level means high: 0 sends the low command, 1 and 255 both send the high one.
VeskRet SPIAPI_WBFFPModule::sensorSetReset(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t level) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  CmdSet_Simplest cmd;
  cmd.compose(level != 0 ? MOCKSPI_CMD_RESET_HIGH : MOCKSPI_CMD_RESET_LOW);
  return exchange(dev, ctx, cmd, nullptr);
}

VeskRet SPIAPI_WBFFPModule::setCS(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t level) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  CmdSet_Simplest cmd;
  cmd.compose(level != 0 ? MOCKSPI_CMD_CS_HIGH : MOCKSPI_CMD_CS_LOW);
  return exchange(dev, ctx, cmd, nullptr);
}

VeskRet SPIAPI_WBFFPModule::spiWrite(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const uint8_t* data,
                                     size_t length) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  CmdSet_Simplest cmd;
  VeskRet ret = cmd.compose(MOCKSPI_CMD_WRITE, data, length);
  if (ret != VESK_RET_OK) return ret;
  // Tested before the exchange, so data longer than MOCKSPI_MAX_FIELD is never sent.
  if (length > MOCKSPI_MAX_FIELD) return VESK_RET_DATA_LEN_ERROR;
  // The reply set is passed only for its status: the write counts as done when the module reports
  // success.
  CmdSet_Simplest reply;
  return exchange(dev, ctx, cmd, &reply);
}

// `*length` is the count to read on entry and the count received on success. With 16 asked and 12
// received, 12 bytes are copied and `*length` becomes 12. A null buffer still runs the read but
// returns only the count.
VeskRet SPIAPI_WBFFPModule::spiRead(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* buffer, size_t* length) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (length == nullptr) return VESK_RET_ARGUMENTBAD;
  if (*length > MOCKSPI_MAX_FIELD) return VESK_RET_DATA_LEN_ERROR;
  CmdSet_Simplest cmd;
  cmd.compose(MOCKSPI_CMD_READ, static_cast<uint64_t>(*length));
  CmdSet_Simplest reply;
  const VeskRet ret = exchange(dev, ctx, cmd, &reply);
  if (ret != VESK_RET_OK) return ret;
  const uint64_t n = reply.replyBuffer() != nullptr ? reply.replyLength() : 0;
  if (buffer == nullptr) {
    *length = static_cast<size_t>(n);
    return VESK_RET_OK;
  }
  // A reply longer than asked for is refused whole, with nothing copied and `*length` left as it
  // was.
  if (n > *length) return VESK_RET_BUFFER_TOO_SMALL;
  if (n != 0) std::memcpy(buffer, reply.replyBuffer(), static_cast<size_t>(n));
  *length = static_cast<size_t>(n);
  return VESK_RET_OK;
}

VeskRet SPIAPI_WBFFPModule::getIntLevel(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t* level) {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (level == nullptr) return VESK_RET_ARGUMENTBAD;
  CmdSet_Simplest cmd;
  cmd.compose(MOCKSPI_CMD_INT_LEVEL, 1);
  CmdSet_Simplest reply;
  const VeskRet ret = exchange(dev, ctx, cmd, &reply);
  if (ret != VESK_RET_OK) return ret;
  // An empty reply is an error, so `*level` is written only from a byte that was received.
  if (reply.replyBuffer() == nullptr || reply.replyLength() == 0) return VESK_RET_RECEIVE_DATA_INVALID;
  *level = reply.replyBuffer()[0];
  return VESK_RET_OK;
}

// It sends nothing of its own: the module's class holds the channel.
DevAPI_USBMockSPI::DevAPI_USBMockSPI(BaseAPIEx_USBMockSPI*)
    : m_parser(new (std::nothrow) RecvParser_Simplest) {}

DevAPI_USBMockSPI::~DevAPI_USBMockSPI() = default;

VeskRet DevAPI_USBMockSPI::getSupportedDevInfo(uint32_t*) { return VESK_RET_NOT_SUPPORTED; }

VeskRet DevAPI_USBMockSPI::getDeviceInfo(DeviceIo_Handle*, _cosDeviceContext*, uint32_t, _COSAPI_DevInfo*) {
  return VESK_RET_NOT_SUPPORTED;
}

// Succeeds without looking at its arguments, whereas the information calls above refuse.
VeskRet DevAPI_USBMockSPI::initdevice(DeviceIo_Handle*, _cosDeviceContext*, const uint8_t*, size_t) {
  return VESK_RET_OK;
}
