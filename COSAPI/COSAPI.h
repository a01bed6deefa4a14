// Internal device API: connections (_COSAPIContext), enumeration into COS
// types, and one wrapper per device-interface operation. Not exported; the
// exported VESK_FingerDev_* layer sits on it.
//
// Every wrapper: a null context is ARGUMENTBAD; a holder without the needed
// API object is NOT_SUPPORTED; otherwise the operation's own result,
// unchanged, called with the connection's transport and `devCtx`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/COSAPI_Records.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/interfaces/InterfaceTypes.h"
#include "COSAPI/protocol/CmdSet.h"

// A forward declaration is enough because the context stores only a pointer. Code that calls
// through the holder has to include COSAPI/COSInstance.h.
class COSInstance;

// One open connection.
struct _COSAPIContext {
  // Freeing the context leaves this handle open, so it must be closed separately and before the
  // last copy of the pointer is lost.
  DeviceIo_Handle* device;  // the transport connection
  // Comes from COSFactory and is given back to it by COSAPI_Inner_FreeContext, so it must not be
  // deleted directly.
  COSInstance* holder;      // channel and API objects
  // The type the connection was opened with. COSAPI_GetDeviceInfo answers from this copy without
  // asking the device.
  int32_t cosType;
};

// ---- connections ---------------------------------------------------------------
// A zeroed context with the COS type's holder; on failure *out is null.
VeskRet COSAPI_Inner_InitContext(_COSAPIContext** out, DeviceIo_Handle* device, int cosType);
// Releases the holder and the context (not the transport); null is ignored.
VeskRet COSAPI_Inner_FreeContext(_COSAPIContext* ctx);

// Every found device once per COS type it may run. A null list asks for the
// count; a short list gives BUFFER_TOO_SMALL with *count the total.
VeskRet COSAPI_EnumDevice(void* reserved, _COSAPI_DevRecord* list, uint64_t* count);
// Opens the transport, builds the holder and starts the device (initdevice);
// on failure nothing stays open.
VeskRet COSAPI_Connect(const _COSAPI_DevRecord* device, _cosDeviceContext* deviceContext, _COSAPIContext** out);
// Ends the device's use (which closes the transport) and releases the context.
VeskRet COSAPI_DisConnect(_COSAPIContext* ctx, _cosDeviceContext* deviceContext);

// One setting for all connections. It replaces the whole byte, accepts any value and cannot fail.
VeskRet COSAPI_SetLibraryConfigure(uint8_t value);
// Returns the value itself and not a VeskRet, so a 0 here means unset or set to 0, not success.
uint8_t COSAPI_GetLibraryConfigure();
// The direction COSAPI_Connect needs: a COS type leads to one device type, while the reverse
// lookup can give several.
VeskRet COSAPI_DevTypeFromCOSType(int cosType, int* devType);
// A null cosTypes asks for the number alone. An array of COSFACTORY_MAX_COSTYPES_PER_DEVTYPE
// entries is what the enumeration uses to receive the types.
VeskRet COSAPI_COSTypesFromDevType(int devType, int* cosTypes, uint64_t* count);

// ---- disk device names -----------------------------------------------------------
bool COSAPI_Inner_IsDiskDevice(int devType);
// path "x&name1&y&name2&<number>...#name3"
VeskRet COSAPI_Inner_GetDiskSeperateNames(const char* path, char* name1, size_t cap1, char* name2, size_t cap2,
                                          char* name3, size_t cap3, uint64_t* number);
// On success same and newer are each 0 or 1, and newer is 1 only together with same. On an error
// neither is written. Both paths must have the form described above.
VeskRet MV_COSAPI_Inner_IsDiskNameNeedUpdate(const char* oldPath, const char* newPath, uint8_t* same,
                                             uint8_t* newer);

// ---- device -----------------------------------------------------------------------
// Zeroes the record; bit 0x2 is answered here (the connection's COS type) and
// the rest of the mask goes to the device object.
VeskRet COSAPI_GetDeviceInfo(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint32_t mask, _COSAPI_DevInfo* info);
// mode, data and length are handed on without a check, so a null or empty data reaches the device
// object as it is.
VeskRet COSAPI_FormatDevice(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t mode, const uint8_t* data,
                            size_t length);
// This layer tests neither the signature buffer nor signatureLength; their rules are those of the
// device object.
VeskRet COSAPI_SignWithSM2(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const uint8_t* data, size_t length,
                           uint8_t* signature, size_t* signatureLength);
VeskRet COSAPI_SetCommCryptKey(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const uint8_t* key, size_t length);
// Takes the same parameters as COSAPI_SetCommCryptKey but is a separate operation, and the
// compiler cannot tell a mix-up of the two.
VeskRet COSAPI_ImportCommCryptKey(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const uint8_t* data,
                                  size_t length);
// p1 to p4 are passed on in this order and without a range check. As all four are bytes, a swapped
// pair goes unnoticed by the compiler.
VeskRet COSAPI_SwitchSerialParameter(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint32_t baudRate, uint8_t p1,
                                     uint8_t p2, uint8_t p3, uint8_t p4);
VeskRet COSAPI_SendCommand(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const uint8_t* command, size_t length,
                           uint8_t* reply, size_t* replyLength);
// kind selects the command set for this one call; nothing about it is remembered in the context.
VeskRet COSAPI_SendCommandEx(_COSAPIContext* ctx, _cosDeviceContext* devCtx, _COSAPI_CMDSET_TYPE kind,
                             const uint8_t* command, size_t length, uint8_t* reply, size_t* replyLength);
VeskRet COSAPI_FPModule_ClearCOS(_COSAPIContext* ctx, _cosDeviceContext* devCtx);
// image and user have to stay valid at least until the call returns, because the pointers are
// passed on and nothing is copied in this layer.
VeskRet COSAPI_FPModule_DownloadCOS(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const uint8_t* image,
                                    size_t length, COSAPI_ProgressCallback progress, void* user);
VeskRet COSAPI_FPModule_UpdateCOS(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const uint8_t* image,
                                  size_t length, COSAPI_ProgressCallback progress, void* user);
// The two values are pointer-sized integers whose meaning belongs to the device object.
VeskRet COSAPI_FPModule_ToLoader(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uintptr_t value1,
                                 uintptr_t value2);
VeskRet COSAPI_FPModule_WriteSN(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const uint8_t* serial,
                                size_t length);
// length is a pointer here, unlike in COSAPI_FPModule_WriteSN, because the buffer is an output.
VeskRet COSAPI_FPModule_GetChallenge(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t* buffer,
                                     size_t* length);

// ---- PIN ----------------------------------------------------------------------------
VeskRet COSAPI_InitPIN(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t pinType, const uint8_t* pin,
                       size_t length);
// A refusal comes back as the auth object's code alone. The remaining tries are not fetched along
// with it; COSAPI_GetRetryCount is the call for that.
VeskRet COSAPI_VerifyPIN(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t pinType, const uint8_t* pin,
                         size_t length);
// A single pinType covers both the old and the new PIN, so one call cannot involve two types.
VeskRet COSAPI_ChangePIN(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t pinType, const uint8_t* oldPin,
                         size_t oldLength, const uint8_t* newPin, size_t newLength);
VeskRet COSAPI_GetRetryCount(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t pinType, size_t* count);
VeskRet COSAPI_GetPINInitState(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t pinType, uint8_t* state);
VeskRet COSAPI_ClearPINState(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t pinType);
VeskRet COSAPI_GetPINVerifyState(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t pinType, uint8_t* state);

// ---- fingerprints ---------------------------------------------------------------------
VeskRet COSAPI_EnrollFP(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_EnrollFPMessage* message);
// For callers with status parameters; COSAPI_GetEnrollFPState is this call with a null param.
VeskRet COSAPI_GetEnrollFPStateEx(_COSAPIContext* ctx, _cosDeviceContext* devCtx,
                                  const _COSAPI_GetFPStatusParam* param, _COSAPI_FPRecord* result);
VeskRet COSAPI_GetEnrollFPState(_COSAPIContext* ctx, _cosDeviceContext* devCtx, _COSAPI_FPRecord* result);
VeskRet COSAPI_VerifyFP(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_VerifyFPMessage* message);
// Results come as a list with its count, in contrast to the single record of the enrolment state.
// COSAPI_GetVerifyFPState is the same call with a null param.
VeskRet COSAPI_GetVerifyFPStateEx(_COSAPIContext* ctx, _cosDeviceContext* devCtx,
                                  const _COSAPI_GetFPStatusParam* param, _COSAPI_VerifyFPResult* results,
                                  size_t* count);
VeskRet COSAPI_GetVerifyFPState(_COSAPIContext* ctx, _cosDeviceContext* devCtx, _COSAPI_VerifyFPResult* results,
                                size_t* count);
// Asks about one given record. The name is close to COSAPI_GetVerifyFPState, but the operation and
// the parameters differ.
VeskRet COSAPI_GetFPVerifyState(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* record,
                                uint8_t* state);
VeskRet COSAPI_AbortFP(_COSAPIContext* ctx, _cosDeviceContext* devCtx);
VeskRet COSAPI_CalibrateFP(_COSAPIContext* ctx, _cosDeviceContext* devCtx);
VeskRet COSAPI_GetFPList(_COSAPIContext* ctx, _cosDeviceContext* devCtx, _COSAPI_FPRecord* list, size_t* count);
VeskRet COSAPI_GetFPList_BIOS(_COSAPIContext* ctx, _cosDeviceContext* devCtx, _COSAPI_FPRecord* list,
                              size_t* count);
// count is passed by value because the list is input here; in COSAPI_GetFPList it is a pointer.
VeskRet COSAPI_DeleteFP(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* list,
                        size_t count);
// There is no output parameter, so the answer and the dispatch errors share the return code. A
// result such as NOT_SUPPORTED must not be read as a verdict on the records.
VeskRet COSAPI_IsFPRecordsEqual(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* a,
                                const _COSAPI_FPRecord* b);
VeskRet COSAPI_EnrollImage(_COSAPIContext* ctx, _cosDeviceContext* devCtx);
VeskRet COSAPI_GetSensorImage(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t kind, uint8_t* buffer,
                              size_t* length);
VeskRet COSAPI_GetEnrollFPData(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t* buffer, size_t* length);
VeskRet COSAPI_GetEnrollFPModule(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t* buffer, size_t* length);
VeskRet COSAPI_ImportFPData(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const uint8_t* data, size_t length);
VeskRet COSAPI_ImportFPModule(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const uint8_t* data, size_t length);
VeskRet COSAPI_WriteFPName(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* record,
                           const char* name);
// length goes with the name buffer as a pointer, while COSAPI_WriteFPName passes a name without
// any length.
VeskRet COSAPI_ReadFPName(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* record,
                          char* name, size_t* length);
VeskRet COSAPI_SetFPSensorParam(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_FPSensorParam* param);
VeskRet COSAPI_GetFPSensorParam(_COSAPIContext* ctx, _cosDeviceContext* devCtx, _COSAPI_FPSensorParam* param);

// ---- vendor extension -------------------------------------------------------------------
VeskRet COSAPI_VESK_SetSelfData(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const uint8_t* data, size_t length);
VeskRet COSAPI_VESK_SetTemplate(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* index,
                                const uint8_t* data, size_t length);
VeskRet COSAPI_VESK_GetTemplate(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* index,
                                uint8_t* buffer, size_t* length);
// The hash length is the caller's to give; no fixed size is enforced in this layer.
VeskRet COSAPI_VESK_SetHash(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* index,
                            const uint8_t* hash, size_t length);
VeskRet COSAPI_VESK_GetHash(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* index,
                            uint8_t* buffer, size_t* length);
VeskRet COSAPI_VESK_SetFingerName(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* index,
                                  const char* name);
VeskRet COSAPI_VESK_GetFingerName(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* index,
                                  char* buffer, size_t* length);
VeskRet COSAPI_VESK_SendFidoCommand(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const uint8_t* command,
                                    size_t length, uint8_t* reply, size_t* replyLength);
VeskRet COSAPI_VESK_SetMultiFingerFlag(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t flag);
// flag stays untouched when the context is null or the holder has no VESK object, so check the
// return code before reading it.
VeskRet COSAPI_VESK_GetMultiFingerFlag(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t* flag);
