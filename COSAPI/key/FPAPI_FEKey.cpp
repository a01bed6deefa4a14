/*
 * Runs the enrolment steps common to two fingerprint objects over unencrypted FE commands.
 * enrollFP records the present templates and then calls the derived key's startEnrol; the caller
 * afterwards repeats getEnrollFPState until the state turns to success and the new template is
 * delivered. The snapshot links the two calls, so enrollFP has to come first.
 */
#include "COSAPI/key/FPAPI_FEKey.h"

namespace {

constexpr uint8_t kCla = 0xFE;
constexpr uint8_t kInsState = 0x75;
constexpr uint8_t kInsList = 0x76;
constexpr uint8_t kListAll = 0x80;  // P1 of the list command
constexpr uint64_t kEnrolStateLe = 1;

}  // namespace

VeskRet FPAPI_FEKey::send(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                          const CmdSet& request, CmdSet_UKeyEx* reply, bool readsData) {
  return Key_Exchange<ProtocalParam_HIDKey>(channel(), dev, ctx, crypt, request, reply, readsData);
}

VeskRet FPAPI_FEKey::readState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint64_t le) {
  CmdSet_UKeyEx request;
  request.compose(kCla, kInsState, 0, 0, le);
  CmdSet_UKeyEx reply;
  const VeskRet ret = send(dev, ctx, nullptr, request, &reply, true);
  if (ret != VESK_RET_OK) return ret;
  // The state is the first reply byte, so an empty reply has none to map even if its status word
  // was good.
  if (reply.replyLength() == 0) return VESK_RET_RECEIVE_DATA_INVALID;
  return RecvParser_SKF::fpState2COSRet(reply.replyBuffer()[0]);
}

VeskRet FPAPI_FEKey::listTemplates(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const size_t* count,
                                   CmdSet_UKeyEx* reply) {
  const VeskRet ret = checkObject();
  if (ret != VESK_RET_OK) return ret;
  if (count == nullptr) return VESK_RET_ARGUMENTBAD;
  CmdSet_UKeyEx request;
  request.compose(kCla, kInsList, kListAll, 0, 0);
  return send(dev, ctx, nullptr, request, reply, true);
}

VeskRet FPAPI_FEKey::enrollFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_EnrollFPMessage*) {
  VeskRet ret = checkObject();
  if (ret != VESK_RET_OK) return ret;
  // Must precede the start command: a list read later could already hold the new template, which
  // would then no longer stand out as new.
  ret = takeSnapshot(dev, ctx);
  if (ret != VESK_RET_OK) return ret;
  return startEnrol(dev, ctx);
}

VeskRet FPAPI_FEKey::getEnrollFPState(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_GetFPStatusParam*,
                                      _COSAPI_FPRecord* result) {
  VeskRet ret = checkObject();
  if (ret != VESK_RET_OK) return ret;
  ret = readState(dev, ctx, kEnrolStateLe);
  // A state such as waiting for a finger also leaves here as a return code, and the template list
  // is then not consulted.
  if (ret != VESK_RET_OK) return ret;
  return deliverNewTemplate(dev, ctx, result);
}
