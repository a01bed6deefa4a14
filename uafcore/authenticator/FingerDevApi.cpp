/*
 * Forwards fingerprint operations to the device library through virtual methods, and prepares the
 * settings that go along with a call. Callers fetch the shared object with Current, build a
 * context with a time limit and possibly a cancel token, and pass its address as `ctx`. The
 * forwarding methods add no locking, logging or translation: arguments, output pointers and result
 * codes pass through unchanged. The only state kept here is the installed object, guarded by one
 * mutex.
 */
#include "uafcore/authenticator/FingerDevApi.h"

#include <mutex>

namespace {

// Guards the pointer below only; calls made through the object run without it.
std::mutex g_apiMutex;
std::shared_ptr<FingerDevApi> g_installed;

}  // namespace

// Zero or negative seconds become one second: 0 gives 1000 ms and 5 gives 5000 ms. The value is
// widened to 64 bits before the multiplication, so a large int cannot overflow it.
FingerDevCallContext BoundedCallContext(int seconds) {
  // Clears every field first, including the cancel callback, so a context from this function alone
  // carries a time limit but no cancel.
  FingerDevCallContext ctx{};
  ctx.timeoutFlag = 1;
  ctx.timeoutMs = static_cast<uint64_t>(seconds > 0 ? seconds : 1) * 1000u;
  return ctx;
}

namespace {

// Asked by the device library from the calling thread; never throws.
int TokenCancelled(void* token) noexcept {
  // Only loads the token's atomic flag and takes no lock, so it can be asked repeatedly during a
  // transfer without holding up the thread that marks the token.
  return static_cast<const vesk::cancel::CancelToken*>(token)->Cancelled() ? 1 : 0;
}

}  // namespace

FingerDevCallContext CancellableCallContext(int seconds, const vesk::cancel::CancelToken* token) {
  FingerDevCallContext ctx = BoundedCallContext(seconds);
  // Without a token the callback stays null and only the time limit applies.
  if (token != nullptr) {
    ctx.cancelled = TokenCancelled;
    // The field is a plain void pointer, so const has to be cast away here; TokenCancelled puts it
    // back and only reads the token.
    ctx.cancelUser = const_cast<vesk::cancel::CancelToken*>(token);
  }
  return ctx;
}

// Creates the default object on first use, under the lock, so that two first callers get the same
// one. The returned pointer shares ownership: whoever holds it keeps using that object even after
// Install has put another in place.
std::shared_ptr<FingerDevApi> FingerDevApi::Current() {
  std::lock_guard<std::mutex> lock(g_apiMutex);
  if (!g_installed) g_installed = std::make_shared<FingerDevApi>();
  return g_installed;
}

void FingerDevApi::Install(std::shared_ptr<FingerDevApi> api) {
  std::lock_guard<std::mutex> lock(g_apiMutex);
  // A null argument empties the pointer, and the next Current creates a new default object. If
  // this drops the last reference to the previous object, its destructor runs with g_apiMutex
  // held, so a subclass destructor must not call Current or Install.
  g_installed = std::move(api);
}

long FingerDevApi::EnumDevice(VESK_FingerDev_DevRecord* list, uint64_t* count) {
  // The library's first argument is fixed to null and the method takes no context, so a caller can
  // give an enumeration neither a time limit nor a cancel.
  return VESK_FingerDev_EnumDevice(nullptr, list, count);
}
long FingerDevApi::StopSystemService() { return VESK_FingerDev_StopSystemService(); }
long FingerDevApi::Connect(const VESK_FingerDev_DevRecord* device, void* ctx, VESK_FingerDev_Handle** handle) {
  return VESK_FingerDev_Connect(device, ctx, handle);
}
long FingerDevApi::DisConnect(VESK_FingerDev_Handle* handle, void* ctx) {
  return VESK_FingerDev_DisConnect(handle, ctx);
}
long FingerDevApi::GetDeviceInfo(VESK_FingerDev_Handle* handle, void* ctx, VESK_FingerDev_DevInfo* info) {
  return VESK_FingerDev_GetDeviceInfo(handle, ctx, info);
}
long FingerDevApi::SetMultiFingerFlag(VESK_FingerDev_Handle* handle, void* ctx, uint8_t flag) {
  return VESK_FingerDev_SetMultiFingerFlag(handle, ctx, flag);
}
long FingerDevApi::SendFidoCommand(VESK_FingerDev_Handle* handle, void* ctx, const uint8_t* command,
                                   uint64_t length, uint8_t* reply, uint64_t* replyLength) {
  return VESK_FingerDev_SendFidoCommand(handle, ctx, command, length, reply, replyLength);
}
long FingerDevApi::EnrollFP(VESK_FingerDev_Handle* handle, void* ctx, const VESK_FingerDev_EnrollFPMessage* msg) {
  return VESK_FingerDev_EnrollFP(handle, ctx, msg);
}
long FingerDevApi::GetEnrollFPState(VESK_FingerDev_Handle* handle, void* ctx, VESK_FingerDev_FPRecord* result) {
  return VESK_FingerDev_GetEnrollFPState(handle, ctx, result);
}
long FingerDevApi::VerifyFP(VESK_FingerDev_Handle* handle, void* ctx, const VESK_FingerDev_VerifyFPMessage* msg) {
  return VESK_FingerDev_VerifyFP(handle, ctx, msg);
}
long FingerDevApi::GetVerifyFPState(VESK_FingerDev_Handle* handle, void* ctx, VESK_FingerDev_VerifyFPResult* list,
                                    uint64_t* count) {
  return VESK_FingerDev_GetVerifyFPState(handle, ctx, list, count);
}
long FingerDevApi::AbortFP(VESK_FingerDev_Handle* handle, void* ctx) { return VESK_FingerDev_AbortFP(handle, ctx); }
long FingerDevApi::GetFPList(VESK_FingerDev_Handle* handle, void* ctx, VESK_FingerDev_FPRecord* list,
                             uint64_t* count) {
  return VESK_FingerDev_GetFPList(handle, ctx, list, count);
}
long FingerDevApi::GetFPIndexList(VESK_FingerDev_Handle* handle, void* ctx, uint64_t* indexes, uint64_t* count) {
  return VESK_FingerDev_GetFPIndexList(handle, ctx, indexes, count);
}
long FingerDevApi::GetFingerName(VESK_FingerDev_Handle* handle, void* ctx, VESK_FingerDev_FPRecord* record) {
  return VESK_FingerDev_GetFingerName(handle, ctx, record);
}
// Works on the connected device, unlike DeleteFPRecord and DeleteFPRecords below, which take no
// handle and deal with records in memory.
long FingerDevApi::DeleteFP(VESK_FingerDev_Handle* handle, void* ctx, const VESK_FingerDev_FPRecord* list,
                            uint64_t count) {
  return VESK_FingerDev_DeleteFP(handle, ctx, list, count);
}
long FingerDevApi::ExportFingerBackupData(VESK_FingerDev_Handle* handle, void* ctx,
                                          const VESK_FingerDev_FPRecord* list, uint64_t count,
                                          VESK_FingerDev_FingerBackupRecord** out) {
  return VESK_FingerDev_ExportFingerBackupData(handle, ctx, list, count, out);
}
long FingerDevApi::ImportFingerBackupData(VESK_FingerDev_Handle* handle, void* ctx,
                                          const VESK_FingerDev_FingerBackupRecord* list, uint64_t count) {
  return VESK_FingerDev_ImportFingerBackupData(handle, ctx, list, count);
}

// The calls from here on take neither handle nor context. Creation and release both go through
// this object, so a subclass that replaces one of a pair should replace the other too.
long FingerDevApi::NewFPRecord(uint64_t index, const char* name, VESK_FingerDev_FPRecord** out) {
  return VESK_FingerDev_NewFPRecord(index, name, out);
}
void FingerDevApi::DeleteFPRecord(VESK_FingerDev_FPRecord* record) { VESK_FingerDev_DeleteFPRecord(record); }
long FingerDevApi::NewFPRecords(uint64_t count, VESK_FingerDev_FPRecord** out) {
  return VESK_FingerDev_NewFPRecords(count, out);
}
// The number of records is not remembered here; the caller has to keep the count it created the
// array with and hand it back.
void FingerDevApi::DeleteFPRecords(VESK_FingerDev_FPRecord* records, uint64_t count) {
  VESK_FingerDev_DeleteFPRecords(records, count);
}
long FingerDevApi::NewEnrollFPMessage(uint64_t index, const char* name, VESK_FingerDev_EnrollFPMessage** out) {
  return VESK_FingerDev_NewEnrollFPMessage(index, name, out);
}
void FingerDevApi::DeleteEnrollFPMessage(VESK_FingerDev_EnrollFPMessage* msg) {
  VESK_FingerDev_DeleteEnrollFPMessage(msg);
}
long FingerDevApi::NewVerifyFPMessage_Range(uint64_t first, uint64_t count, const uint8_t* selfData,
                                            uint64_t selfDataLen, VESK_FingerDev_VerifyFPMessage** out) {
  return VESK_FingerDev_NewVerifyFPMessage_Range(first, count, selfData, selfDataLen, out);
}
void FingerDevApi::DeleteVerifyFPMessage(VESK_FingerDev_VerifyFPMessage* msg) {
  VESK_FingerDev_DeleteVerifyFPMessage(msg);
}
long FingerDevApi::NewVerifyFPResults(uint64_t count, VESK_FingerDev_VerifyFPResult** out) {
  return VESK_FingerDev_NewVerifyFPResults(count, out);
}
void FingerDevApi::DeleteVerifyFPResults(VESK_FingerDev_VerifyFPResult* results, uint64_t count) {
  VESK_FingerDev_DeleteVerifyFPResults(results, count);
}
long FingerDevApi::NewFingerBackupRecords(uint64_t count, VESK_FingerDev_FingerBackupRecord** out) {
  return VESK_FingerDev_NewFingerBackupRecords(count, out);
}
void FingerDevApi::DeleteFingerBackupRecords(VESK_FingerDev_FingerBackupRecord* records, uint64_t count) {
  VESK_FingerDev_DeleteFingerBackupRecords(records, count);
}
