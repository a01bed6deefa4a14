/*
 * Runs the fingerprint commands of the SKF keys over two channels from one template, parameterised
 * by the channel and its protocol. Starting and polling are separate: enrollFP and verifyFP return
 * once the start command is answered, and the caller then asks getEnrollFPState or
 * getVerifyFPState until the state byte maps to VESK_RET_OK. An enrolment must be started and
 * polled on the same object, because the snapshot taken at the start is kept there for the
 * comparison at the end. FPAPI_HIDMOSSKFModule stands outside the template and does its own object
 * check.
 */
#include "COSAPI/key/FPAPI_SKFKey.h"

namespace {
constexpr uint8_t kListAll = 0x80;  // P1 of the list command
constexpr uint8_t kMatches = 0x01;  // P1 of the state command: matching templates
}  // namespace

template <class Channel, class Param>
VeskRet FPAPI_SKFKeyFamily<Channel, Param>::simple(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t ins) {
  // The base class depends on the template parameters, so its members are found only through
  // this->.
  const VeskRet ret = this->checkObject();
  if (ret != VESK_RET_OK) return ret;
  CmdSet_UKeyEx request;
  request.compose(SKFFP_CLA, ins, 0, 0, 0);
  CmdSet_UKeyEx reply;
  return send(dev, ctx, request, &reply, false);
}

// Makes no object check of its own, so callers run checkObject first. P1 0 asks for the state
// byte, kMatches for the matching indexes.
template <class Channel, class Param>
VeskRet FPAPI_SKFKeyFamily<Channel, Param>::state(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint8_t p1,
                                                  CmdSet_UKeyEx* reply) {
  CmdSet_UKeyEx request;
  request.compose(SKFFP_CLA, SKFFP_INS_STATE, p1, 0, 0);
  return send(dev, ctx, request, reply, true);
}

template <class Channel, class Param>
VeskRet FPAPI_SKFKeyFamily<Channel, Param>::enrollFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                     const _COSAPI_EnrollFPMessage*) {
  VeskRet ret = this->checkObject();
  if (ret != VESK_RET_OK) return ret;
  // Has to precede the start command: in a list taken later the new template could already be
  // present and would then not show up as new.
  ret = this->takeSnapshot(dev, ctx);
  if (ret != VESK_RET_OK) return ret;
  return simple(dev, ctx, SKFFP_INS_ENROLL);
}

template <class Channel, class Param>
VeskRet FPAPI_SKFKeyFamily<Channel, Param>::getEnrollFPState(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                             const _COSAPI_GetFPStatusParam*,
                                                             _COSAPI_FPRecord* result) {
  VeskRet ret = this->checkObject();
  if (ret != VESK_RET_OK) return ret;
  CmdSet_UKeyEx reply;
  ret = state(dev, ctx, 0, &reply);
  if (ret != VESK_RET_OK) return ret;
  if (reply.replyLength() == 0) return VESK_RET_RECEIVE_DATA_INVALID;
  // A state that does not map to VESK_RET_OK goes straight back to the caller, with result left
  // untouched.
  ret = RecvParser_SKF::fpState2COSRet(reply.replyBuffer()[0]);
  if (ret != VESK_RET_OK) return ret;
  // With 0, 1 and 3 in the snapshot and 0, 1, 2 and 3 listed now, index 2 is delivered.
  return this->deliverNewTemplate(dev, ctx, result);
}

template <class Channel, class Param>
VeskRet FPAPI_SKFKeyFamily<Channel, Param>::verifyFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                     const _COSAPI_VerifyFPMessage*) {
  return simple(dev, ctx, SKFFP_INS_VERIFY);
}

template <class Channel, class Param>
VeskRet FPAPI_SKFKeyFamily<Channel, Param>::verifyFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx, uint16_t index) {
  const VeskRet ret = this->checkObject();
  if (ret != VESK_RET_OK) return ret;
  // High byte first, and without the plus one used for deletion: index 5 goes out as 00 05.
  const uint8_t data[2] = {static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)};
  CmdSet_UKeyEx request;
  request.compose(SKFFP_CLA, SKFFP_INS_VERIFY, 0, 0, data, sizeof data);
  CmdSet_UKeyEx reply;
  return send(dev, ctx, request, &reply, false);
}

template <class Channel, class Param>
VeskRet FPAPI_SKFKeyFamily<Channel, Param>::getVerifyFPState(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                             const _COSAPI_GetFPStatusParam*,
                                                             _COSAPI_VerifyFPResult* results, size_t* count) {
  VeskRet ret = this->checkObject();
  if (ret != VESK_RET_OK) return ret;
  if (count == nullptr) return VESK_RET_ARGUMENTBAD;
  {
    CmdSet_UKeyEx reply;
    ret = state(dev, ctx, 0, &reply);
    if (ret != VESK_RET_OK) return ret;
    if (reply.replyLength() == 0) return VESK_RET_RECEIVE_DATA_INVALID;
    ret = RecvParser_SKF::fpState2COSRet(reply.replyBuffer()[0]);
    if (ret != VESK_RET_OK) return ret;
  }
  CmdSet_UKeyEx reply;
  ret = state(dev, ctx, kMatches, &reply);
  if (ret != VESK_RET_OK) return ret;
  const uint8_t* bytes = reply.replyBuffer();
  // Each reply byte is one template index, so the reply length is the record count, and the bytes
  // 02 07 become the indexes 2 and 7.
  return FPKey_FillList(results != nullptr, count, reply.replyLength(), [&](size_t i) {
    FPKey_SetIndexRecord(&results[i].record, bytes[i]);
    return VESK_RET_OK;
  });
}

template <class Channel, class Param>
VeskRet FPAPI_SKFKeyFamily<Channel, Param>::abortFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  return simple(dev, ctx, SKFFP_INS_ABORT);
}

template <class Channel, class Param>
VeskRet FPAPI_SKFKeyFamily<Channel, Param>::getFPList(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                      _COSAPI_FPRecord* list, size_t* count) {
  VeskRet ret = this->checkObject();
  if (ret != VESK_RET_OK) return ret;
  if (count == nullptr) return VESK_RET_ARGUMENTBAD;
  CmdSet_UKeyEx request;
  request.compose(SKFFP_CLA, SKFFP_INS_LIST, kListAll, 0, 0);
  CmdSet_UKeyEx reply;
  ret = send(dev, ctx, request, &reply, true);
  if (ret != VESK_RET_OK) return ret;
  const uint8_t* bytes = reply.replyBuffer();
  return FPKey_FillList(list != nullptr, count, reply.replyLength(), [&](size_t i) {
    FPKey_SetIndexRecord(&list[i], bytes[i]);
    return VESK_RET_OK;
  });
}

template <class Channel, class Param>
VeskRet FPAPI_SKFKeyFamily<Channel, Param>::deleteFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                     const _COSAPI_FPRecord* list, size_t count) {
  const VeskRet ret = this->checkObject();
  if (ret != VESK_RET_OK) return ret;
  if (list == nullptr) return simple(dev, ctx, SKFFP_INS_DELETE);
  if (count != 1) return VESK_RET_NOT_SUPPORTED;
  if (list[0].kind != COSAPI_FPRECORD_INDEX || list[0].value.index > FPKEY_MAX_INDEX) return VESK_RET_ARGUMENTBAD;
  // Case 3 with no data: Lc 0.
  CmdSet_UKeyEx request;
  // P1 carries index + 1 because 0 there is the delete-all form sent by simple: index 4 goes as 5,
  // and the largest allowed, 254, as 255.
  request.compose(SKFFP_CLA, SKFFP_INS_DELETE, static_cast<uint8_t>(list[0].value.index + 1), 0, nullptr, 0);
  CmdSet_UKeyEx reply;
  return send(dev, ctx, request, &reply, false);
}

// The member bodies are visible only in this file, so a further channel needs its own
// instantiation here or its users will not link.
template class FPAPI_SKFKeyFamily<BaseAPIEx_HIDKey, ProtocalParam_HIDSKFKey>;
template class FPAPI_SKFKeyFamily<BaseAPIEx_WBFKey, ProtocalParam_WBFKey>;

VeskRet FPAPI_HIDMOSSKFModule::abortFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  const VeskRet ret = Key_CheckObject(m_channel, m_marker);
  if (ret != VESK_RET_OK) return ret;
  CmdSet_UKeyEx request;
  request.compose(SKFFP_CLA, SKFFP_INS_ABORT, 0, 0, 0);
  CmdSet_UKeyEx reply;
  // The cipher parameter is asked of the channel at each call, where the template family passes
  // null.
  return Key_Exchange<ProtocalParam_HIDSKFKey>(m_channel, dev, ctx, m_channel->activeCryptParam(), request, &reply,
                                               false);
}
