/*
 * Builds the bridge's short commands, sends them and splits its answers into status and data. A
 * caller fills a CmdSet_Simplest with one compose overload, which picks the kind; sendOutput has
 * the codec serialize it and transfers it write-only. A later sendInput does a read-only transfer
 * with no output, and unwrapCmd stores the answer in the reply set. The status byte is stored but
 * not judged, so VESK_RET_OK from sendInput says nothing about its value.
 */
#include "COSAPI/protocol/USBMockSPI.h"

#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/protocol/SecureBytes.h"

namespace {

// The bridge codec carries only the simplest set: its own name dispatch.
VeskRet SelectSimplest(const CmdSet* set) {
  if (set == nullptr) return VESK_RET_ARGUMENTBAD;
  return set->getName() == CMDSET_NAME_SIMPLEST ? VESK_RET_OK : VESK_RET_CMDSET_UNSUPPORTED;
}

// Keeps only the low 16 bits, so the caller must check the range first; 0x0102 becomes 01 02.
void PutBe16(SecureBytes* out, uint64_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

VeskRet ModeContext(const _cosDeviceContext* ctx, int32_t mode, _cosDeviceContext* out) {
  const VeskRet ret = BaseAPIEx::init_cosctx(ctx, out);
  if (ret != VESK_RET_OK) return ret;
  out->transferMode = mode;
  return VESK_RET_OK;
}

}  // namespace

VeskRet CmdSet_Simplest::compose(uint8_t cmd, const uint8_t* d, uint64_t len) {
  // Rejects a mismatched pair before touching any field, so a refused call leaves the previous
  // command intact.
  if ((d == nullptr) != (len == 0)) return VESK_RET_ARGUMENTBAD;
  command = cmd;
  data = d;
  dataLen = len;
  kind = kWithData;
  return VESK_RET_OK;
}

// Here dataLen is a number to transmit, with no buffer behind it. Its 16-bit range is checked in
// serialize, not here.
VeskRet CmdSet_Simplest::compose(uint8_t cmd, uint64_t length) {
  command = cmd;
  data = nullptr;
  dataLen = length;
  kind = kWithLength;
  return VESK_RET_OK;
}

VeskRet CmdSet_Simplest::compose(uint8_t cmd) {
  command = cmd;
  data = nullptr;
  dataLen = 0;
  kind = kAlone;
  return VESK_RET_OK;
}

// Command 0x0A with data 01 02 gives 0A 00 02 01 02, and with length 0x0200 it gives 0A 02 00.
// kAlone, and kNone of a set not yet composed, give the command byte alone.
VeskRet CmdSet_Simplest::serialize(uint8_t* out, uint64_t* outLen) const {
  if (outLen == nullptr) return VESK_RET_ARGUMENTBAD;
  SecureBytes bytes{command};
  if (kind == kWithData || kind == kWithLength) {
    if (dataLen > MOCKSPI_MAX_FIELD) return VESK_RET_DATA_LEN_ERROR;
    // The fields are public, so they can hold a pair that compose would have refused.
    if (kind == kWithData && data == nullptr && dataLen != 0) return VESK_RET_ARGUMENTBAD;
    PutBe16(&bytes, dataLen);
    if (kind == kWithData && dataLen != 0) bytes.insert(bytes.end(), data, data + dataLen);
  }
  return CmdSet_PlaceOutput(bytes.data(), bytes.size(), out, outLen);
}

VeskRet CmdProtocal_USBMockSPI::wrapCmd(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd, uint8_t* out,
                                        uint64_t* outLen) {
  const VeskRet ret = SelectSimplest(cmd);
  if (ret != VESK_RET_OK) return ret;
  auto* s = dynamic_cast<const CmdSet_Simplest*>(cmd);
  if (s == nullptr) return VESK_RET_CMDSET_UNSUPPORTED;
  return s->serialize(out, outLen);
}

VeskRet CmdProtocal_USBMockSPI::unwrapCmd(const CmdCryptParam*, ProtocalParam*, const uint8_t* in, uint64_t inLen,
                                          CmdSet* reply) {
  if (in == nullptr) return VESK_RET_ARGUMENTBAD;
  if (inLen == 0) return VESK_RET_RECEIVE_DATA_INVALID;
  const VeskRet ret = SelectSimplest(reply);
  if (ret != VESK_RET_OK) return ret;
  auto* s = dynamic_cast<CmdSet_Simplest*>(reply);
  if (s == nullptr) return VESK_RET_CMDSET_UNSUPPORTED;
  // Set before placeReply, so the status is available even if placing the data fails. An answer 00
  // AA BB yields status 0 and data AA BB; a lone byte yields a status and no data.
  s->status = in[0];
  return s->placeReply(in + 1, inLen - 1);
}

BaseAPIEx_USBMockSPI::BaseAPIEx_USBMockSPI() : BaseAPIEx(std::make_unique<CmdProtocal_USBMockSPI>(), false) {}

VeskRet BaseAPIEx_USBMockSPI::sendOutput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam*,
                                         const CmdControlParam*, ProtocalParam_USBMockSPI* param, const CmdSet* cmd) {
  if (codec() == nullptr || cmd == nullptr) return VESK_RET_ARGUMENTBAD;
  _cosDeviceContext c;
  VeskRet ret = ModeContext(ctx, DEVIO_MODE_WRITE_ONLY, &c);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_Buffer out(CmdSet_TakeBuffer());
  CmdSet_Buffer in(CmdSet_TakeBuffer());
  if (!out || !in) return VESK_RET_HOST_MEMORY;
  uint64_t outLen = CMDSET_BUFFER_LEN;
  ret = codec()->wrapCmd(nullptr, param, cmd, out.get(), &outLen);
  if (ret != VESK_RET_OK) return ret;
  uint64_t inLen = CMDSET_BUFFER_LEN;
  return transfer(dev, &c, param, out.get(), outLen, in.get(), &inLen);
}

VeskRet BaseAPIEx_USBMockSPI::sendInput(void* dev, const _cosDeviceContext* ctx, const CmdCryptParam*,
                                        const CmdControlParam*, ProtocalParam_USBMockSPI* param, CmdSet* reply) {
  if (codec() == nullptr || reply == nullptr) return VESK_RET_ARGUMENTBAD;
  _cosDeviceContext c;
  VeskRet ret = ModeContext(ctx, DEVIO_MODE_READ_ONLY, &c);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_Buffer in(CmdSet_TakeBuffer());
  if (!in) return VESK_RET_HOST_MEMORY;
  uint64_t inLen = CMDSET_BUFFER_LEN;
  ret = transfer(dev, &c, param, nullptr, 0, in.get(), &inLen);
  if (ret != VESK_RET_OK) return ret;
  // transfer reports the received length through inLen; one beyond the buffer would make unwrapCmd
  // read past its end.
  if (inLen > CMDSET_BUFFER_LEN) return VESK_RET_RECEIVE_DATA_INVALID;
  return codec()->unwrapCmd(nullptr, param, in.get(), inLen, reply);
}
