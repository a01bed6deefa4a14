// The bridge's only way to the fingerprint device library: one object whose
// methods are the exported VESK_FingerDev_* functions. The default object
// forwards to the library; a test installs a subclass to produce faults the
// simulated device cannot.
#pragma once

#include <cstdint>
#include <memory>

#include "COSAPI/VESK_FingerDev.h"
#include "uafcore/authenticator/CancelToken.h"

// The per-call transfer settings the device library reads through its
// context argument. Zero fields are the library's defaults; the bridge sets
// the time-out, so that no transfer falls back to waiting without a limit
// of its own choosing, and the flow's cancel, which the library asks while
// a transfer waits for the device.
struct FingerDevCallContext {
  int32_t transferMode;
  int32_t requestKind;
  void* requestParams;
  uint8_t optByte;
  int32_t optInt1;
  int32_t optInt2;
  uint8_t timeoutFlag;  // nonzero: timeoutMs applies
  uint64_t timeoutMs;
  uint8_t optByte2;
  uint8_t optByte3;
  int32_t optInt3;
  int (*cancelled)(void* cancelUser);  // nonzero ends a waiting transfer
  void* cancelUser;
};
static_assert(sizeof(FingerDevCallContext) == 64, "device call context layout");

// A context whose transfers wait at most `seconds` (at least one second).
FingerDevCallContext BoundedCallContext(int seconds);
// The same, ended sooner by `token`'s cancel; the caller keeps the token
// alive for the call.
FingerDevCallContext CancellableCallContext(int seconds, const vesk::cancel::CancelToken* token);

class FingerDevApi {
 public:
  virtual ~FingerDevApi() = default;

  // The object every new device uses; the library's own unless a test
  // installed another. Install(nullptr) restores the library's.
  static std::shared_ptr<FingerDevApi> Current();
  static void Install(std::shared_ptr<FingerDevApi> api);

  virtual long EnumDevice(VESK_FingerDev_DevRecord* list, uint64_t* count);
  virtual long StopSystemService();
  virtual long Connect(const VESK_FingerDev_DevRecord* device, void* ctx, VESK_FingerDev_Handle** handle);
  virtual long DisConnect(VESK_FingerDev_Handle* handle, void* ctx);
  virtual long GetDeviceInfo(VESK_FingerDev_Handle* handle, void* ctx, VESK_FingerDev_DevInfo* info);
  virtual long SetMultiFingerFlag(VESK_FingerDev_Handle* handle, void* ctx, uint8_t flag);
  virtual long SendFidoCommand(VESK_FingerDev_Handle* handle, void* ctx, const uint8_t* command,
                               uint64_t length, uint8_t* reply, uint64_t* replyLength);

  virtual long EnrollFP(VESK_FingerDev_Handle* handle, void* ctx, const VESK_FingerDev_EnrollFPMessage* msg);
  virtual long GetEnrollFPState(VESK_FingerDev_Handle* handle, void* ctx, VESK_FingerDev_FPRecord* result);
  virtual long VerifyFP(VESK_FingerDev_Handle* handle, void* ctx, const VESK_FingerDev_VerifyFPMessage* msg);
  virtual long GetVerifyFPState(VESK_FingerDev_Handle* handle, void* ctx, VESK_FingerDev_VerifyFPResult* list,
                                uint64_t* count);
  virtual long AbortFP(VESK_FingerDev_Handle* handle, void* ctx);
  virtual long GetFPList(VESK_FingerDev_Handle* handle, void* ctx, VESK_FingerDev_FPRecord* list, uint64_t* count);
  virtual long GetFPIndexList(VESK_FingerDev_Handle* handle, void* ctx, uint64_t* indexes, uint64_t* count);
  virtual long GetFingerName(VESK_FingerDev_Handle* handle, void* ctx, VESK_FingerDev_FPRecord* record);
  virtual long DeleteFP(VESK_FingerDev_Handle* handle, void* ctx, const VESK_FingerDev_FPRecord* list,
                        uint64_t count);
  virtual long ExportFingerBackupData(VESK_FingerDev_Handle* handle, void* ctx,
                                      const VESK_FingerDev_FPRecord* list, uint64_t count,
                                      VESK_FingerDev_FingerBackupRecord** out);
  virtual long ImportFingerBackupData(VESK_FingerDev_Handle* handle, void* ctx,
                                      const VESK_FingerDev_FingerBackupRecord* list, uint64_t count);

  // Records and messages.
  virtual long NewFPRecord(uint64_t index, const char* name, VESK_FingerDev_FPRecord** out);
  virtual void DeleteFPRecord(VESK_FingerDev_FPRecord* record);
  virtual long NewFPRecords(uint64_t count, VESK_FingerDev_FPRecord** out);
  virtual void DeleteFPRecords(VESK_FingerDev_FPRecord* records, uint64_t count);
  virtual long NewEnrollFPMessage(uint64_t index, const char* name, VESK_FingerDev_EnrollFPMessage** out);
  virtual void DeleteEnrollFPMessage(VESK_FingerDev_EnrollFPMessage* msg);
  virtual long NewVerifyFPMessage_Range(uint64_t first, uint64_t count, const uint8_t* selfData,
                                        uint64_t selfDataLen, VESK_FingerDev_VerifyFPMessage** out);
  virtual void DeleteVerifyFPMessage(VESK_FingerDev_VerifyFPMessage* msg);
  virtual long NewVerifyFPResults(uint64_t count, VESK_FingerDev_VerifyFPResult** out);
  virtual void DeleteVerifyFPResults(VESK_FingerDev_VerifyFPResult* results, uint64_t count);
  virtual long NewFingerBackupRecords(uint64_t count, VESK_FingerDev_FingerBackupRecord** out);
  virtual void DeleteFingerBackupRecords(VESK_FingerDev_FingerBackupRecord* records, uint64_t count);
};
