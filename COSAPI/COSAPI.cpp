/*
 * Implements the internal device API as a dispatch layer over the API objects of a COS type.
 * Enumeration turns transport devices into records, one per COS type; Connect maps such a record
 * back to a device type, opens the transport, attaches a holder and starts the device. The
 * resulting context is what the operation wrappers take: each goes through OnApi, which fetches
 * the device, auth, fingerprint or VESK object from the holder and makes one call on it with the
 * stored handle. A context lives until DisConnect, which frees it even when it reports an error.
 * Beside this stand the parsing of disk device paths and one configuration byte shared by all
 * connections.
 */
#include "COSAPI/COSAPI.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/protocol/BaseAPIEx.h"

namespace {

// Internal linkage leaves the setter and getter below as the only way in. It is one value for all
// connections, not part of a context, and reads 0 until it is set.
uint8_t g_libraryConfigure = 0;

// Counts devices, not output records. One device can yield several records, so the caller's list
// may need more than 256 entries.
constexpr uint64_t kEnumEntries = 256;

// The wrappers' shape: context check, API object lookup, one call.
template <class Api, class Op>
VeskRet OnApi(_COSAPIContext* ctx, Api* (COSInstance::*get)() const, Op&& op) {
  // Tested first because the next line dereferences ctx. It also keeps a bad context apart from a
  // COS type that merely lacks the interface.
  if (ctx == nullptr) return VESK_RET_ARGUMENTBAD;
  // get points to a COSInstance accessor, so one template serves all four interfaces. A context
  // without a holder ends the same way as a holder whose accessor returns null.
  Api* api = ctx->holder != nullptr ? (ctx->holder->*get)() : nullptr;
  if (api == nullptr) return VESK_RET_NOT_SUPPORTED;
  // op runs before this function returns, which is what lets the wrappers' lambdas capture their
  // parameters by reference; keeping op for later would leave those references dangling. The
  // wrappers' remaining arguments are not looked at here.
  return op(api, ctx->device);
}

// Api is deduced from the accessor, so a lambda passed here has to take a DevAPI pointer first and
// the transport handle second.
template <class Op>
VeskRet OnDev(_COSAPIContext* ctx, Op&& op) {
  return OnApi(ctx, &COSInstance::devAPI, std::forward<Op>(op));
}
// The object is looked up per interface and per call, so a holder without an auth object fails the
// PIN wrappers and leaves the other groups working.
template <class Op>
VeskRet OnAuth(_COSAPIContext* ctx, Op&& op) {
  return OnApi(ctx, &COSInstance::authAPI, std::forward<Op>(op));
}
template <class Op>
VeskRet OnFP(_COSAPIContext* ctx, Op&& op) {
  return OnApi(ctx, &COSInstance::fpAPI, std::forward<Op>(op));
}
template <class Op>
VeskRet OnVESK(_COSAPIContext* ctx, Op&& op) {
  return OnApi(ctx, &COSInstance::veskAPI, std::forward<Op>(op));
}

using Dev = DeviceIo_Handle*;

}  // namespace

// ---- connections ----------------------------------------------------------------

VeskRet COSAPI_Inner_InitContext(_COSAPIContext** out, DeviceIo_Handle* device, int cosType) {
  if (out == nullptr) return VESK_RET_ARGUMENTBAD;
  *out = nullptr;
  // Allocated before the holder is obtained, so that running out of memory leaves no holder to
  // give back. The unique_ptr frees the context on the error return below, and nothrow turns a
  // failed allocation into a null that can be tested.
  std::unique_ptr<_COSAPIContext> ctx(new (std::nothrow) _COSAPIContext{});
  if (!ctx) return VESK_RET_HOST_MEMORY;
  COSInstance* holder = nullptr;
  // On failure the device handle still belongs to the caller, who has to close it, as
  // COSAPI_Connect does.
  const VeskRet ret = COSFactory::getCOSInstance(device, cosType, &holder);
  if (ret != VESK_RET_OK) return ret;
  // Nothing can fail from here on, so the context takes over the handle and holder and release()
  // passes it to the caller.
  ctx->device = device;
  ctx->holder = holder;
  ctx->cosType = cosType;
  *out = ctx.release();
  return VESK_RET_OK;
}

// Null counts as success so that COSAPI_Connect can call this on its failure path without knowing
// whether a context was ever built.
VeskRet COSAPI_Inner_FreeContext(_COSAPIContext* ctx) {
  if (ctx == nullptr) return VESK_RET_OK;
  // The holder goes back through the factory that supplied it, not through delete, and it must do
  // so while ctx is still there to read the pointer from.
  COSFactory::releaseCOSInstance(ctx->holder);
  delete ctx;
  return VESK_RET_OK;
}

// Goes over the transport's list twice: first to add up the COS types, then to write the records.
// With two devices of 2 and 3 COS types, total is 5; records 0 and 1 carry the first device's
// name, records 2 to 4 the second's.
VeskRet COSAPI_EnumDevice(void* reserved, _COSAPI_DevRecord* list, uint64_t* count) {
  if (count == nullptr) return VESK_RET_ARGUMENTBAD;
  std::vector<DeviceIo_DevRecord> found;
  try {
    // resize reports a failed allocation by throwing, so it is caught here and becomes a return
    // code like the other errors.
    found.resize(kEnumEntries);
  } catch (const std::bad_alloc&) {
    return VESK_RET_HOST_MEMORY;
  }
  // Goes in as the buffer's capacity and comes back as the number of devices.
  uint64_t n = found.size();
  const DevRet dret = DeviceIo_EnumDevice_Ex(reserved, found.data(), &n);
  if (dret != DEV_RET_OK) return COSCommon_DeviceIoRetConvert(dret);
  // Both loops index found up to n, so a reported count above the buffer size would read past its
  // end.
  if (n > found.size()) n = found.size();

  uint64_t total = 0;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t k = 0;
    // A null type array asks for the number alone. An error for one device ends the whole
    // enumeration, and at this stage nothing has been written to the list.
    const VeskRet ret = COSFactory::cosTypesFromDevType(found[i].devType, nullptr, &k);
    if (ret != VESK_RET_OK) return ret;
    total += k;
  }
  // A list that does not fit gets the needed count.
  bool proceed = false;
  // proceed stays false both for a count query and for a list that is too short, so the code in
  // fits is returned as it is. The list may be written only when proceed is true.
  const VeskRet fits = COS_CheckCapacity(list, count, total, ShortBuffer::ReportNeeded, &proceed);
  if (!proceed) return fits;
  uint64_t written = 0;
  for (uint64_t i = 0; i < n; ++i) {
    // Sized by the factory's own limit, so one device type's COS types fit whatever the device.
    int types[COSFACTORY_MAX_COSTYPES_PER_DEVTYPE] = {};
    uint64_t k = 0;
    const VeskRet ret = COSFactory::cosTypesFromDevType(found[i].devType, types, &k);
    if (ret != VESK_RET_OK) return ret;
    // j restarts for each device while written runs on, so the records of one device lie next to
    // each other, in the order the factory gives the types.
    for (uint64_t j = 0; j < k; ++j, ++written) {
      list[written].cosType = types[j];
      // Copies the whole fixed-size field, not just the text in it. Records of the same device
      // share this name and differ in cosType alone.
      std::memcpy(list[written].name, found[i].name, sizeof list[written].name);
    }
  }
  *count = written;
  return VESK_RET_OK;
}

// A record holds a COS type but no device type, so that is looked up first. Then come the
// transport, the holder and initdevice, in this order, since each needs the result of the one
// before.
VeskRet COSAPI_Connect(const _COSAPI_DevRecord* device, _cosDeviceContext* deviceContext, _COSAPIContext** out) {
  if (device == nullptr || out == nullptr) return VESK_RET_ARGUMENTBAD;
  *out = nullptr;
  _DEV_DEVTYPE devType = 0;
  VeskRet ret = COSFactory::devTypeFromCOSType(device->cosType, &devType);
  if (ret != VESK_RET_OK) return ret;

  DeviceIo_DevRecord entry{};
  entry.devType = devType;
  // The copy below takes its size from one field and reads the other, so the two must be equally
  // long; a change to either record stops the build here.
  static_assert(sizeof entry.name == sizeof device->name, "device path fields");
  std::memcpy(entry.name, device->name, sizeof entry.name);
  _cosDeviceContext local{};
  // Prepared before the transport is opened, so a failure here leaves nothing to close. The same
  // local context then serves the connect, initdevice and the disconnect on failure.
  ret = BaseAPIEx::init_cosctx(deviceContext, &local);
  if (ret != VESK_RET_OK) return ret;

  DeviceIo_Handle* handle = nullptr;
  // DeviceIo answers in its own set of codes, which is why its result is converted while the
  // COSAPI results are returned directly.
  const DevRet dret = DeviceIo_Connect_Ex(&entry, &local, &handle);
  if (dret != DEV_RET_OK) return COSCommon_DeviceIoRetConvert(dret);

  _COSAPIContext* ctx = nullptr;
  ret = COSAPI_Inner_InitContext(&ctx, handle, device->cosType);
  if (ret == VESK_RET_OK) {
    DevAPI* dev = ctx->holder->devAPI();
    // A holder without a device object cannot start the device, so it counts as a failure and
    // takes the clean-up below. initdevice gets the whole name field with its full size, not the
    // length of the text.
    ret = dev == nullptr ? VESK_RET_NOT_SUPPORTED
                         : dev->initdevice(handle, &local, reinterpret_cast<const uint8_t*>(device->name),
                                           sizeof device->name);
  }
  if (ret != VESK_RET_OK) {
    // Freeing a context does not close the transport, so both calls are needed. If
    // COSAPI_Inner_InitContext was what failed, ctx is still null here.
    DeviceIo_DisConnect_Ex(handle, &local);
    COSAPI_Inner_FreeContext(ctx);
    return ret;
  }
  *out = ctx;
  return VESK_RET_OK;
}

VeskRet COSAPI_DisConnect(_COSAPIContext* ctx, _cosDeviceContext* deviceContext) {
  if (ctx == nullptr) return VESK_RET_ARGUMENTBAD;
  _cosDeviceContext local{};
  VeskRet ret = BaseAPIEx::init_cosctx(deviceContext, &local);
  if (ret == VESK_RET_OK) {
    DevAPI* dev = ctx->holder != nullptr ? ctx->holder->devAPI() : nullptr;
    // Has to come before the context is freed, since both the device object and the handle are
    // reached through it.
    ret = dev == nullptr ? VESK_RET_NOT_SUPPORTED : dev->uninitdevice(ctx->device, &local);
  }
  // Runs whatever ret holds, so the pointer is dead after this call and a failed disconnect cannot
  // be tried again with it.
  COSAPI_Inner_FreeContext(ctx);
  return ret;
}

VeskRet COSAPI_SetLibraryConfigure(uint8_t value) {
  g_libraryConfigure = value;
  return VESK_RET_OK;
}

uint8_t COSAPI_GetLibraryConfigure() { return g_libraryConfigure; }

VeskRet COSAPI_DevTypeFromCOSType(int cosType, int* devType) {
  return COSFactory::devTypeFromCOSType(cosType, devType);
}

VeskRet COSAPI_COSTypesFromDevType(int devType, int* cosTypes, uint64_t* count) {
  return COSFactory::cosTypesFromDevType(devType, cosTypes, count);
}

// ---- disk device names ------------------------------------------------------------

bool COSAPI_Inner_IsDiskDevice(int devType) {
  // A closed list: 17, 18 and 19 count as disks, 20 to 22 do not, and a value that is not listed
  // is no disk. A new disk type has to be added here by hand.
  switch (devType) {
    case 17: case 18: case 19: case 23: case 24: case 27: case 31: case 32: case 33: case 43: case 50:
      return true;
    default:
      return false;
  }
}

namespace {

// Copies the characters from begin up to but not including end, then terminates them. An empty
// range is valid and gives an empty string.
VeskRet PutName(const char* begin, const char* end, char* out, size_t cap) {
  const size_t n = static_cast<size_t>(end - begin);
  // The terminator needs a byte of its own: with cap 512, 511 characters fit and 512 do not. On
  // failure out is left untouched.
  if (n + 1 > cap) return VESK_RET_BUFFER_TOO_SMALL;
  std::memcpy(out, begin, n);
  out[n] = '\0';
  return VESK_RET_OK;
}

}  // namespace

// Cuts the path at its first four & marks and at the # after the number. For
// x&disk&y&rev&12&0#tail the names are disk, rev and tail, and the number is 12.
VeskRet COSAPI_Inner_GetDiskSeperateNames(const char* path, char* name1, size_t cap1, char* name2, size_t cap2,
                                          char* name3, size_t cap3, uint64_t* number) {
  if (path == nullptr || name1 == nullptr || name2 == nullptr || name3 == nullptr || number == nullptr) {
    return VESK_RET_ARGUMENTBAD;
  }
  const char* amp[4] = {};
  const char* p = path;
  // Each search starts just after the mark found before, so amp holds the first four marks in
  // order. The reference makes the loop fill the array itself. Fewer than four marks means the
  // path does not have this form.
  for (const char*& a : amp) {
    a = std::strchr(p, '&');
    if (a == nullptr) return VESK_RET_DEVNAME_PARSE_FAIL;
    p = a + 1;
  }
  const char* digits = amp[3] + 1;
  char* numberEnd = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left by an
  // earlier call would look like a failure here.
  errno = 0;
  const long long value = std::strtoll(digits, &numberEnd, 10);
  // numberEnd equals digits when no number follows the fourth mark. That and an overflow give
  // ARGUMENTBAD, whereas a missing mark gives DEVNAME_PARSE_FAIL.
  if (numberEnd == digits || errno == ERANGE) return VESK_RET_ARGUMENTBAD;
  // Searched from the end of the number, so an earlier # is not mistaken for this one, and text in
  // between, such as the &0 in 12&0#tail, is skipped.
  const char* hash = std::strchr(numberEnd, '#');
  if (hash == nullptr) return VESK_RET_DEVNAME_PARSE_FAIL;
  // The part between amp[1] and amp[2] is left out. The names are written one after another, so if
  // a later one does not fit, the earlier buffers are already filled; the number is stored only
  // once all three fit.
  VeskRet ret = PutName(amp[0] + 1, amp[1], name1, cap1);
  if (ret == VESK_RET_OK) ret = PutName(amp[2] + 1, amp[3], name2, cap2);
  if (ret == VESK_RET_OK) ret = PutName(hash + 1, hash + std::strlen(hash), name3, cap3);
  if (ret != VESK_RET_OK) return ret;
  *number = static_cast<uint64_t>(value);
  return VESK_RET_OK;
}

// Paths count as the same when all three names match; newer also needs a greater number in the new
// path. With equal names, 5 against 7 sets both flags, while 7 against 5 or 7 against 7 sets only
// same. Different names clear both.
VeskRet MV_COSAPI_Inner_IsDiskNameNeedUpdate(const char* oldPath, const char* newPath, uint8_t* same,
                                             uint8_t* newer) {
  if (oldPath == nullptr || newPath == nullptr || same == nullptr || newer == nullptr) return VESK_RET_ARGUMENTBAD;
  // One parsed path. Two of these take about 3 KB, and they are placed on the heap below.
  struct Split {
    char names[3][512];
    uint64_t number;
  };
  auto split = [](const char* path, Split* s) {
    const VeskRet r = COSAPI_Inner_GetDiskSeperateNames(path, s->names[0], 512, s->names[1], 512, s->names[2], 512,
                                                        &s->number);
    // The 512-byte buffers are private to this function, so a caller could not act on a report
    // that they are too small. An overlong name therefore counts as a path that cannot be parsed.
    return r == VESK_RET_BUFFER_TOO_SMALL ? VESK_RET_DEVNAME_PARSE_FAIL : r;
  };
  std::unique_ptr<Split[]> s(new Split[2]);
  VeskRet ret = split(oldPath, &s[0]);
  if (ret == VESK_RET_OK) ret = split(newPath, &s[1]);
  if (ret != VESK_RET_OK) return ret;
  bool equal = true;
  // The number takes no part in this test. It was parsed as signed but stored as unsigned, so the
  // comparison for newer casts it back; otherwise -1 would rank above 5.
  for (int i = 0; i < 3; ++i) equal = equal && std::strcmp(s[0].names[i], s[1].names[i]) == 0;
  *same = equal ? 1 : 0;
  *newer = equal && static_cast<int64_t>(s[0].number) < static_cast<int64_t>(s[1].number) ? 1 : 0;
  return VESK_RET_OK;
}

// ---- device ---------------------------------------------------------------------------

VeskRet COSAPI_GetDeviceInfo(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint32_t mask, _COSAPI_DevInfo* info) {
  // Both tests are needed before OnDev makes its own, because info is cleared and ctx->cosType is
  // read ahead of that call.
  if (ctx == nullptr || info == nullptr) return VESK_RET_ARGUMENTBAD;
  std::memset(info, 0, sizeof *info);
  // With mask 0x3, this fills cosType and the device object is asked for 0x1 only.
  if (mask & COSAPI_DEVINFO_COSTYPE) info->cosType = static_cast<uint8_t>(ctx->cosType);
  // The device object is called even when no bits are left. A request for the COS type alone thus
  // still gives NOT_SUPPORTED if the holder has no device object, although cosType is already
  // filled in.
  return OnDev(ctx, [&](DevAPI* a, Dev d) { return a->getDeviceInfo(d, devCtx, mask & ~COSAPI_DEVINFO_COSTYPE, info); });
}

VeskRet COSAPI_FormatDevice(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t mode, const uint8_t* data,
                            size_t length) {
  return OnDev(ctx, [&](DevAPI* a, Dev d) { return a->formatDevice(d, devCtx, mode, data, length); });
}

VeskRet COSAPI_SignWithSM2(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const uint8_t* data, size_t length,
                           uint8_t* signature, size_t* signatureLength) {
  return OnDev(ctx, [&](DevAPI* a, Dev d) { return a->signWithSM2(d, devCtx, data, length, signature, signatureLength); });
}

VeskRet COSAPI_SetCommCryptKey(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const uint8_t* key, size_t length) {
  return OnDev(ctx, [&](DevAPI* a, Dev d) { return a->setCommCryptKey(d, devCtx, key, length); });
}

VeskRet COSAPI_ImportCommCryptKey(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const uint8_t* data,
                                  size_t length) {
  return OnDev(ctx, [&](DevAPI* a, Dev d) { return a->importCommCryptKey(d, devCtx, data, length); });
}

VeskRet COSAPI_SwitchSerialParameter(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint32_t baudRate, uint8_t p1,
                                     uint8_t p2, uint8_t p3, uint8_t p4) {
  return OnDev(ctx, [&](DevAPI* a, Dev d) { return a->switchSerialParameter(d, devCtx, baudRate, p1, p2, p3, p4); });
}

VeskRet COSAPI_SendCommand(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const uint8_t* command, size_t length,
                           uint8_t* reply, size_t* replyLength) {
  return OnDev(ctx, [&](DevAPI* a, Dev d) { return a->sendCommand(d, devCtx, command, length, reply, replyLength); });
}

VeskRet COSAPI_SendCommandEx(_COSAPIContext* ctx, _cosDeviceContext* devCtx, _COSAPI_CMDSET_TYPE kind,
                             const uint8_t* command, size_t length, uint8_t* reply, size_t* replyLength) {
  // Unlike COSAPI_SendCommand, the caller names the command set; the plain form passes no kind to
  // the device object.
  return OnDev(ctx, [&](DevAPI* a, Dev d) {
    return a->sendCommandEx(d, devCtx, kind, command, length, reply, replyLength);
  });
}

VeskRet COSAPI_FPModule_ClearCOS(_COSAPIContext* ctx, _cosDeviceContext* devCtx) {
  return OnDev(ctx, [&](DevAPI* a, Dev d) { return a->clearCOS(d, devCtx); });
}

VeskRet COSAPI_FPModule_DownloadCOS(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const uint8_t* image,
                                    size_t length, COSAPI_ProgressCallback progress, void* user) {
  // This layer neither calls progress nor keeps it; callback and user pointer go on together to
  // the device object.
  return OnDev(ctx, [&](DevAPI* a, Dev d) { return a->downloadCOS(d, devCtx, image, length, progress, user); });
}

VeskRet COSAPI_FPModule_UpdateCOS(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const uint8_t* image,
                                  size_t length, COSAPI_ProgressCallback progress, void* user) {
  // The last argument is fixed at 1 and not offered to callers. downloadCOS takes no such
  // argument.
  return OnDev(ctx, [&](DevAPI* a, Dev d) { return a->updateCOS(d, devCtx, image, length, progress, user, 1); });
}

VeskRet COSAPI_FPModule_ToLoader(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uintptr_t value1,
                                 uintptr_t value2) {
  // As with updateCOS, the trailing 1 is fixed here. value1 and value2 pass through as plain
  // integers and are not dereferenced in this layer.
  return OnDev(ctx, [&](DevAPI* a, Dev d) { return a->toLoader(d, devCtx, value1, value2, 1); });
}

VeskRet COSAPI_FPModule_WriteSN(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const uint8_t* serial,
                                size_t length) {
  return OnDev(ctx, [&](DevAPI* a, Dev d) { return a->writeSN(d, devCtx, serial, length); });
}

VeskRet COSAPI_FPModule_GetChallenge(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t* buffer,
                                     size_t* length) {
  return OnDev(ctx, [&](DevAPI* a, Dev d) { return a->getChallenge(d, devCtx, buffer, length); });
}

// ---- PIN ------------------------------------------------------------------------------

VeskRet COSAPI_InitPIN(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t pinType, const uint8_t* pin,
                       size_t length) {
  return OnAuth(ctx, [&](AuthAPI* a, Dev d) { return a->initPIN(d, devCtx, pinType, pin, length); });
}

VeskRet COSAPI_VerifyPIN(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t pinType, const uint8_t* pin,
                         size_t length) {
  return OnAuth(ctx, [&](AuthAPI* a, Dev d) { return a->verifyPIN(d, devCtx, pinType, pin, length); });
}

VeskRet COSAPI_ChangePIN(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t pinType, const uint8_t* oldPin,
                         size_t oldLength, const uint8_t* newPin, size_t newLength) {
  // Old and new PIN go down in one call, each with its own length; no verifyPIN is issued from
  // here first.
  return OnAuth(ctx, [&](AuthAPI* a, Dev d) {
    return a->changePIN(d, devCtx, pinType, oldPin, oldLength, newPin, newLength);
  });
}

VeskRet COSAPI_GetRetryCount(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t pinType, size_t* count) {
  return OnAuth(ctx, [&](AuthAPI* a, Dev d) { return a->getRetryCount(d, devCtx, pinType, count); });
}

VeskRet COSAPI_GetPINInitState(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t pinType, uint8_t* state) {
  return OnAuth(ctx, [&](AuthAPI* a, Dev d) { return a->getPINInitState(d, devCtx, pinType, state); });
}

VeskRet COSAPI_ClearPINState(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t pinType) {
  return OnAuth(ctx, [&](AuthAPI* a, Dev d) { return a->clearPINState(d, devCtx, pinType); });
}

VeskRet COSAPI_GetPINVerifyState(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t pinType, uint8_t* state) {
  // Answered by the auth object, while COSAPI_GetFPVerifyState asks the fingerprint object, so one
  // can be supported without the other.
  return OnAuth(ctx, [&](AuthAPI* a, Dev d) { return a->getPINVerifyState(d, devCtx, pinType, state); });
}

// ---- fingerprints ------------------------------------------------------------------------

VeskRet COSAPI_EnrollFP(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_EnrollFPMessage* message) {
  // Makes a single call and does not poll. A caller that wants the state has to ask for it with
  // COSAPI_GetEnrollFPState.
  return OnFP(ctx, [&](FPAPI* a, Dev d) { return a->enrollFP(d, devCtx, message); });
}

VeskRet COSAPI_GetEnrollFPStateEx(_COSAPIContext* ctx, _cosDeviceContext* devCtx,
                                  const _COSAPI_GetFPStatusParam* param, _COSAPI_FPRecord* result) {
  return OnFP(ctx, [&](FPAPI* a, Dev d) { return a->getEnrollFPState(d, devCtx, param, result); });
}

VeskRet COSAPI_GetEnrollFPState(_COSAPIContext* ctx, _cosDeviceContext* devCtx, _COSAPI_FPRecord* result) {
  // Goes through the Ex form so that both share one dispatch path; the null stands for no status
  // parameters, and its handling is left to the fingerprint object.
  return COSAPI_GetEnrollFPStateEx(ctx, devCtx, nullptr, result);
}

VeskRet COSAPI_VerifyFP(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_VerifyFPMessage* message) {
  return OnFP(ctx, [&](FPAPI* a, Dev d) { return a->verifyFP(d, devCtx, message); });
}

VeskRet COSAPI_GetVerifyFPStateEx(_COSAPIContext* ctx, _cosDeviceContext* devCtx,
                                  const _COSAPI_GetFPStatusParam* param, _COSAPI_VerifyFPResult* results,
                                  size_t* count) {
  return OnFP(ctx, [&](FPAPI* a, Dev d) { return a->getVerifyFPState(d, devCtx, param, results, count); });
}

VeskRet COSAPI_GetVerifyFPState(_COSAPIContext* ctx, _cosDeviceContext* devCtx, _COSAPI_VerifyFPResult* results,
                                size_t* count) {
  return COSAPI_GetVerifyFPStateEx(ctx, devCtx, nullptr, results, count);
}

VeskRet COSAPI_GetFPVerifyState(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* record,
                                uint8_t* state) {
  return OnFP(ctx, [&](FPAPI* a, Dev d) { return a->getFPVerifyState(d, devCtx, record, state); });
}

VeskRet COSAPI_AbortFP(_COSAPIContext* ctx, _cosDeviceContext* devCtx) {
  return OnFP(ctx, [&](FPAPI* a, Dev d) { return a->abortFP(d, devCtx); });
}

VeskRet COSAPI_CalibrateFP(_COSAPIContext* ctx, _cosDeviceContext* devCtx) {
  return OnFP(ctx, [&](FPAPI* a, Dev d) { return a->calibrateFP(d, devCtx); });
}

VeskRet COSAPI_GetFPList(_COSAPIContext* ctx, _cosDeviceContext* devCtx, _COSAPI_FPRecord* list, size_t* count) {
  return OnFP(ctx, [&](FPAPI* a, Dev d) { return a->getFPList(d, devCtx, list, count); });
}

VeskRet COSAPI_GetFPList_BIOS(_COSAPIContext* ctx, _cosDeviceContext* devCtx, _COSAPI_FPRecord* list,
                              size_t* count) {
  // A separate operation of the fingerprint object, not a list filtered here.
  return OnFP(ctx, [&](FPAPI* a, Dev d) { return a->getFPListBios(d, devCtx, list, count); });
}

VeskRet COSAPI_DeleteFP(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* list,
                        size_t count) {
  // An empty list is not cut short here, so the fingerprint object decides what a count of 0 does.
  return OnFP(ctx, [&](FPAPI* a, Dev d) { return a->deleteFP(d, devCtx, list, count); });
}

VeskRet COSAPI_IsFPRecordsEqual(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* a,
                                const _COSAPI_FPRecord* b) {
  // The lambda's object is named api because a already names a record; reusing a would hide it.
  return OnFP(ctx, [&](FPAPI* api, Dev d) { return api->isFPRecordsEqual(d, devCtx, a, b); });
}

VeskRet COSAPI_EnrollImage(_COSAPIContext* ctx, _cosDeviceContext* devCtx) {
  return OnFP(ctx, [&](FPAPI* a, Dev d) { return a->enrollImage(d, devCtx); });
}

VeskRet COSAPI_GetSensorImage(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t kind, uint8_t* buffer,
                              size_t* length) {
  return OnFP(ctx, [&](FPAPI* a, Dev d) { return a->getSensorImage(d, devCtx, kind, buffer, length); });
}

VeskRet COSAPI_GetEnrollFPData(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t* buffer, size_t* length) {
  return OnFP(ctx, [&](FPAPI* a, Dev d) { return a->getEnrollFPData(d, devCtx, buffer, length); });
}

VeskRet COSAPI_GetEnrollFPModule(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t* buffer, size_t* length) {
  return OnFP(ctx, [&](FPAPI* a, Dev d) { return a->getEnrollFPModule(d, devCtx, buffer, length); });
}

VeskRet COSAPI_ImportFPData(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const uint8_t* data, size_t length) {
  return OnFP(ctx, [&](FPAPI* a, Dev d) { return a->importFPData(d, devCtx, data, length); });
}

VeskRet COSAPI_ImportFPModule(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const uint8_t* data, size_t length) {
  // Has the same signature as COSAPI_ImportFPData but reaches another operation, so mixing up the
  // two still compiles.
  return OnFP(ctx, [&](FPAPI* a, Dev d) { return a->importFPModule(d, devCtx, data, length); });
}

VeskRet COSAPI_WriteFPName(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* record,
                           const char* name) {
  return OnFP(ctx, [&](FPAPI* a, Dev d) { return a->writeFPName(d, devCtx, record, name); });
}

VeskRet COSAPI_ReadFPName(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* record,
                          char* name, size_t* length) {
  return OnFP(ctx, [&](FPAPI* a, Dev d) { return a->readFPName(d, devCtx, record, name, length); });
}

VeskRet COSAPI_SetFPSensorParam(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_FPSensorParam* param) {
  return OnFP(ctx, [&](FPAPI* a, Dev d) { return a->setFPSensorParam(d, devCtx, param); });
}

VeskRet COSAPI_GetFPSensorParam(_COSAPIContext* ctx, _cosDeviceContext* devCtx, _COSAPI_FPSensorParam* param) {
  return OnFP(ctx, [&](FPAPI* a, Dev d) { return a->getFPSensorParam(d, devCtx, param); });
}

// ---- vendor extension --------------------------------------------------------------------

VeskRet COSAPI_VESK_SetSelfData(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const uint8_t* data, size_t length) {
  // From here on the calls go through OnVESK, so a holder without that object answers
  // NOT_SUPPORTED to this whole group.
  return OnVESK(ctx, [&](VESKAPI* a, Dev d) { return a->setSelfData(d, devCtx, data, length); });
}

VeskRet COSAPI_VESK_SetTemplate(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* index,
                                const uint8_t* data, size_t length) {
  // Despite its name, index is a pointer to a fingerprint record, not a position in a list.
  return OnVESK(ctx, [&](VESKAPI* a, Dev d) { return a->setTemplate(d, devCtx, index, data, length); });
}

VeskRet COSAPI_VESK_GetTemplate(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* index,
                                uint8_t* buffer, size_t* length) {
  return OnVESK(ctx, [&](VESKAPI* a, Dev d) { return a->getTemplate(d, devCtx, index, buffer, length); });
}

VeskRet COSAPI_VESK_SetHash(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* index,
                            const uint8_t* hash, size_t length) {
  return OnVESK(ctx, [&](VESKAPI* a, Dev d) { return a->setHash(d, devCtx, index, hash, length); });
}

VeskRet COSAPI_VESK_GetHash(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* index,
                            uint8_t* buffer, size_t* length) {
  return OnVESK(ctx, [&](VESKAPI* a, Dev d) { return a->getHash(d, devCtx, index, buffer, length); });
}

VeskRet COSAPI_VESK_SetFingerName(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* index,
                                  const char* name) {
  // Reaches the VESK object, whereas COSAPI_WriteFPName reaches the fingerprint object. Nothing in
  // this layer keeps the two names in step.
  return OnVESK(ctx, [&](VESKAPI* a, Dev d) { return a->setFingerName(d, devCtx, index, name); });
}

VeskRet COSAPI_VESK_GetFingerName(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* index,
                                  char* buffer, size_t* length) {
  return OnVESK(ctx, [&](VESKAPI* a, Dev d) { return a->getFingerName(d, devCtx, index, buffer, length); });
}

VeskRet COSAPI_VESK_SendFidoCommand(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const uint8_t* command,
                                    size_t length, uint8_t* reply, size_t* replyLength) {
  return OnVESK(ctx, [&](VESKAPI* a, Dev d) {
    // Has the argument shape of COSAPI_SendCommand but uses the VESK object; the bytes are neither
    // wrapped nor unwrapped here.
    return a->sendFidoCommand(d, devCtx, command, length, reply, replyLength);
  });
}

VeskRet COSAPI_VESK_SetMultiFingerFlag(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t flag) {
  // The byte goes down as given and is not reduced to 0 or 1.
  return OnVESK(ctx, [&](VESKAPI* a, Dev d) { return a->setMultiFingerFlag(d, devCtx, flag); });
}

VeskRet COSAPI_VESK_GetMultiFingerFlag(_COSAPIContext* ctx, _cosDeviceContext* devCtx, uint8_t* flag) {
  return OnVESK(ctx, [&](VESKAPI* a, Dev d) { return a->getMultiFingerFlag(d, devCtx, flag); });
}
