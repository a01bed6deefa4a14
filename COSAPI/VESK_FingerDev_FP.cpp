// Exported fingerprint, vendor and firmware operations on an open
// connection. Each checks its arguments, converts the public records, runs
// the internal calls and releases what it allocated on every path.
#include <cstring>
#include <memory>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/VESK_Export.h"
#include "COSAPI/VESK_FingerDev.h"
#include "COSAPI/VESK_UtilRecords.h"

namespace {

_cosDeviceContext* DevCtx(void* deviceContext) { return static_cast<_cosDeviceContext*>(deviceContext); }

// The shape of every operation on a handle: no exception leaves, a null
// handle or connection is ARGUMENTBAD, failures go through the filter.
template <class Body>
long OnHandle(VESK_FingerDev_Handle* handle, void* deviceContext, Body&& body) {
  // The body runs only after this check, so the operations below may use handle->fingerName
  // without testing the handle again.
  return VESK_Export_Call([&]() -> VeskRet {
    if (handle == nullptr || handle->ctx == nullptr) return VESK_RET_ARGUMENTBAD;
    return body(handle->ctx, DevCtx(deviceContext));
  });
}

// Blocks of internal records released by their own Delete function.
struct FPRecordsDeleter {
  // The count the block was allocated with. unique_ptr hands its deleter only the pointer, so the
  // count has to travel in the deleter.
  uint64_t count;
  void operator()(_COSAPI_FPRecord* p) const { COSAPI_DeleteFPRecord(p, count); }
};
using FPRecords = std::unique_ptr<_COSAPI_FPRecord, FPRecordsDeleter>;

struct VerifyResultsDeleter {
  // Set when the pointer is still null, before the array exists; it must equal the count given to
  // COSAPI_NewVerifyFPResult.
  uint64_t count;
  void operator()(_COSAPI_VerifyFPResult* p) const { COSAPI_DeleteVerifyFPResult(p, count); }
};
using VerifyResults = std::unique_ptr<_COSAPI_VerifyFPResult, VerifyResultsDeleter>;

// Writes *out only on success. The assignment replaces the deleter along with the pointer, so the
// right count comes with the block.
VeskRet NewFPRecords(uint64_t count, FPRecords* out) {
  _COSAPI_FPRecord* p = nullptr;
  const VeskRet ret = COSAPI_NewFPRecord(count, &p);
  if (ret != VESK_RET_OK) return ret;
  *out = FPRecords(p, FPRecordsDeleter{count});
  return VESK_RET_OK;
}

// Names a template by index alone. The record starts zeroed, so fields the setter does not touch
// have a defined value.
_COSAPI_FPRecord IndexRecord(uint64_t index) {
  _COSAPI_FPRecord r{};
  COSAPI_InitFPRecord_Index(&r, index);
  return r;
}

// The two-call shape of the list queries: `query` fills up to `capacity`
// internal items (none when `items` is null) and reports their number,
// the needed one when they do not fit. The size rule then decides (a list
// that does not fit gets the needed count); on success `convert(i)` fills
// public entry i and *count becomes the number.
template <class Item, class Query, class Convert>
VeskRet FillList(uint64_t capacity, const Item* items, uint64_t* count, Query&& query, Convert&& convert) {
  // Goes in as the capacity and comes back as the module's number.
  size_t n = static_cast<size_t>(capacity);
  const VeskRet asked = query(&n);
  // BUFFER_TOO_SMALL goes on because n then holds the needed count, which the caller must still
  // get. Any other code, the progress codes of a verification poll included, returns at once and
  // leaves *count unchanged.
  if (asked != VESK_RET_OK && asked != VESK_RET_BUFFER_TOO_SMALL) return asked;
  // A copy, so that the size rule writes its answer here and *count is set in one place below.
  uint64_t size = capacity;
  bool proceed = false;
  VeskRet ret = COS_CheckCapacity(items, &size, n, ShortBuffer::ReportNeeded, &proceed);
  // With room for 2 and 5 templates on the module, the query answers BUFFER_TOO_SMALL with n = 5;
  // the size rule refuses, and the caller gets that code and *count = 5. Without a list the same 5
  // is stored and 0 returned. If the number fits but the query still called the buffer too small,
  // the query's code wins over the size rule's.
  if (!proceed || asked != VESK_RET_OK) {
    *count = proceed ? n : size;
    return proceed ? asked : ret;
  }
  for (size_t i = 0; i < n; ++i) {
    // Converting may itself talk to the module, to read a name. A failure at entry i leaves the
    // entries before it filled and *count at its old value, so the caller must not use the list
    // then.
    ret = convert(i);
    if (ret != VESK_RET_OK) return ret;
  }
  *count = n;
  return VESK_RET_OK;
}

// The two-call list of the module's templates: the module's list is read
// once; `convert(rec, i)` fills public entry i from internal record `rec`.
template <class Convert>
VeskRet ListTemplates(_COSAPIContext* ctx, _cosDeviceContext* devCtx, bool wanted, uint64_t* count,
                      Convert&& convert) {
  if (count == nullptr) return VESK_RET_ARGUMENTBAD;
  // *count is read only when there is a list, so a size query may pass a count that was never set.
  const uint64_t capacity = wanted ? *count : 0;
  // Stays null for a size query: the query then asks for the number alone, and unique_ptr does not
  // run its deleter on a null pointer.
  FPRecords recs(nullptr, FPRecordsDeleter{capacity});
  if (wanted) {
    // Sized by the caller's capacity, not by what the module holds, so a very large *count can
    // fail here before anything is sent.
    const VeskRet ret = NewFPRecords(capacity, &recs);
    if (ret != VESK_RET_OK) return ret;
  }
  return FillList(
      capacity, recs.get(), count, [&](size_t* n) { return COSAPI_GetFPList(ctx, devCtx, recs.get(), n); },
      [&](size_t i) { return convert(&recs.get()[i], i); });
}

// The module's name of a template, read into a zeroed name field. The
// vendor commands address a template by one byte: a template listed above
// that has no name to read and gets an empty one.
VeskRet ReadName(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* rec,
                 char (&name)[VESK_FINGERDEV_NAME_SIZE]) {
  // Cleared first, so the early return below hands back an empty name and not stack contents.
  std::memset(name, 0, sizeof name);
  // The kind is tested before the value because only an index record carries an index to compare.
  // Index 255 is still read from the module; 256 returns success with an empty name and sends
  // nothing.
  if (rec->kind == COSAPI_FPRECORD_INDEX && rec->value.index > VESK_UTIL_NAMED_INDEX_MAX) return VESK_RET_OK;
  size_t len = sizeof name;
  return COSAPI_VESK_GetFingerName(ctx, devCtx, rec, name, &len);
}

// A name beside a listed or matched template: one the module holds without
// an end within its field is left empty; the template is still reported.
VeskRet ReadListedName(_COSAPIContext* ctx, _cosDeviceContext* devCtx, const _COSAPI_FPRecord* rec,
                       char (&name)[VESK_FINGERDEV_NAME_SIZE]) {
  const VeskRet ret = ReadName(ctx, devCtx, rec, name);
  // Only this one code becomes an empty name. A failure such as a lost connection still ends the
  // whole list, since the next read would hardly fare better.
  if (ret != VESK_RET_RECEIVE_DATA_INVALID) return ret;
  // The failed read may have left part of the name behind.
  std::memset(name, 0, sizeof name);
  return VESK_RET_OK;
}

// Field widths checked before the self data goes out, so that a refused
// message sends nothing.
VeskRet CheckVerifyMessage(const VESK_FingerDev_VerifyFPMessage* msg) {
  // The type decides which union member is valid, so it is tested before either one is read. A
  // range may use 16-bit numbers, while a set is held to one-byte indexes.
  if (msg->type == VESK_FINGERDEV_VERIFY_RANGE) {
    if (msg->u.first.index > VESK_UTIL_INDEX16_MAX || msg->rangeCount > VESK_UTIL_INDEX16_MAX) {
      return VESK_RET_ARGUMENTBAD;
    }
    return VESK_RET_OK;
  }
  if (msg->type != VESK_FINGERDEV_VERIFY_SET) return VESK_RET_ARGUMENTBAD;
  if (msg->u.set.records == nullptr || msg->u.set.count == 0) return VESK_RET_ARGUMENTBAD;
  // One index too high refuses the whole message: a set of 3, 7 and 256 sends nothing, not even
  // the first two.
  for (uint64_t i = 0; i < msg->u.set.count; ++i) {
    if (msg->u.set.records[i].index > VESK_UTIL_NAMED_INDEX_MAX) return VESK_RET_ARGUMENTBAD;
  }
  return VESK_RET_OK;
}

// Tests the fields that the import sends. The name it looks at is the one inside record, because
// that is the one written to the module.
VeskRet CheckBackupEntry(const VESK_FingerDev_FingerBackupRecord& e) {
  if (e.record.index > VESK_UTIL_NAMED_INDEX_MAX || !VESK_Util_NameFieldFits(e.record.name)) {
    return VESK_RET_ARGUMENTBAD;
  }
  // The length must lie within the entry's own template buffer.
  if (e.templateData == nullptr || e.templateLen == 0 || e.templateLen > VESK_FINGERDEV_TEMPLATE_SIZE) {
    return VESK_RET_ARGUMENTBAD;
  }
  return VESK_RET_OK;
}

}  // namespace

// Reads the name of the matched template from the module, so each converted match costs a command
// unless its index is above 255. The result is built in a local and copied at the end, which
// leaves *out untouched on failure.
VeskRet VESK_Util_ConvertVerifyResult(VESK_FingerDev_Handle* handle, _cosDeviceContext* context,
                                      const _COSAPI_VerifyFPResult* in, VESK_FingerDev_VerifyFPResult* out) {
  if (handle == nullptr || handle->ctx == nullptr || in == nullptr || out == nullptr) return VESK_RET_ARGUMENTBAD;
  char name[VESK_FINGERDEV_NAME_SIZE];
  const VeskRet ret = ReadListedName(handle->ctx, context, &in->record, name);
  if (ret != VESK_RET_OK) return ret;
  VESK_FingerDev_VerifyFPResult result{};
  if (VESK_Util_ConvertFPRecord(&in->record, name, &result.record) != VESK_RET_OK) return VESK_RET_ARGUMENTBAD;
  result.value = in->value;
  *out = result;
  return VESK_RET_OK;
}

extern "C" {

// Only starts the enrolment. The caller then polls GetEnrollFPState, which finishes the job by
// naming the template.
long VESK_FingerDev_EnrollFP(VESK_FingerDev_Handle* handle, void* deviceContext,
                             const VESK_FingerDev_EnrollFPMessage* message) {
  return OnHandle(handle, deviceContext, [&](_COSAPIContext* ctx, _cosDeviceContext* devCtx) {
    // The name check also guarantees the end that strlen relies on further down.
    if (message == nullptr || !VESK_Util_NameFieldFits(message->name)) return VESK_RET_ARGUMENTBAD;
    // The finished template is named by a one-byte index; an index beyond
    // it would leave the template unnamed or name another one.
    if (message->index > VESK_UTIL_NAMED_INDEX_MAX) return VESK_RET_ARGUMENTBAD;
    _COSAPI_EnrollFPMessage internal{};
    VeskRet ret = VESK_Util_ConvertEnrollMessage(message, &internal);
    if (ret == VESK_RET_OK) {
      // Stored before the start, because the polls have no other source for the name. The + 1
      // takes the NUL along: a 94-character name copies 95 bytes. If the start fails, the new name
      // stays in the handle until the next EnrollFP replaces it.
      std::memcpy(handle->fingerName, message->name, std::strlen(message->name) + 1);
      ret = COSAPI_EnrollFP(ctx, devCtx, &internal);
    }
    // Reached after a failed conversion too, which is why the message starts out zeroed.
    COSAPI_FreeEnrollFPMessage(&internal);
    return ret;
  });
}

// One poll of a running enrolment. Until the module reports 0, its code goes back unchanged and
// neither the naming nor the conversion runs.
long VESK_FingerDev_GetEnrollFPState(VESK_FingerDev_Handle* handle, void* deviceContext,
                                     VESK_FingerDev_FPRecord* result) {
  return OnHandle(handle, deviceContext, [&](_COSAPIContext* ctx, _cosDeviceContext* devCtx) {
    _COSAPI_FPRecord rec{};
    VeskRet ret = COSAPI_GetEnrollFPState(ctx, devCtx, &rec);
    // Uses the index the module reported in rec, not the one from the request. If naming fails,
    // the caller gets that failure although the module has already reported the enrolment
    // finished.
    if (ret == VESK_RET_OK) ret = COSAPI_VESK_SetFingerName(ctx, devCtx, &rec, handle->fingerName);
    // The result is optional: the template is named even when the caller passes null.
    if (ret == VESK_RET_OK && result != nullptr) ret = VESK_Util_ConvertFPRecord(&rec, handle->fingerName, result);
    // Released after every poll, the ones that only report progress included.
    COSAPI_FreeFPRecord(&rec);
    return ret;
  });
}

long VESK_FingerDev_VerifyFP(VESK_FingerDev_Handle* handle, void* deviceContext,
                             const VESK_FingerDev_VerifyFPMessage* message) {
  return OnHandle(handle, deviceContext, [&](_COSAPIContext* ctx, _cosDeviceContext* devCtx) {
    if (message == nullptr) return VESK_RET_ARGUMENTBAD;
    VeskRet ret = CheckVerifyMessage(message);
    if (ret != VESK_RET_OK) return ret;
    _COSAPI_VerifyFPMessage internal{};
    // Converted before the self data goes out, so a failure on the host side sends nothing.
    ret = VESK_Util_ConvertVerifyMessage(message, &internal);
    if (ret != VESK_RET_OK) return ret;
    // The self data must reach the module before the verification starts; if it is refused, no
    // verification is begun.
    ret = COSAPI_VESK_SetSelfData(ctx, devCtx, message->selfData, sizeof message->selfData);
    if (ret == VESK_RET_OK) ret = COSAPI_VerifyFP(ctx, devCtx, &internal);
    // A set message holds a block of records, which needs its count to be released, like the other
    // record blocks here.
    if (internal.mode == COSAPI_VERIFY_SET) {
      COSAPI_DeleteFPRecord(internal.u.set.records, internal.u.set.count);
    } else {
      COSAPI_FreeVerifyFPMessage(&internal);
    }
    return ret;
  });
}

// One poll of a running verification. A progress code passes through FillList before any
// conversion, so list and *count are then unchanged and the same arguments can be used for the
// next poll.
long VESK_FingerDev_GetVerifyFPState(VESK_FingerDev_Handle* handle, void* deviceContext,
                                     VESK_FingerDev_VerifyFPResult* list, uint64_t* count) {
  return OnHandle(handle, deviceContext, [&](_COSAPIContext* ctx, _cosDeviceContext* devCtx) {
    if (count == nullptr) return VESK_RET_ARGUMENTBAD;
    // The module writes one result into any array it is given.
    if (list != nullptr && *count == 0) return VESK_RET_ARGUMENTBAD;
    const uint64_t capacity = list != nullptr ? *count : 0;
    VerifyResults results(nullptr, VerifyResultsDeleter{capacity});
    if (list != nullptr) {
      _COSAPI_VerifyFPResult* p = nullptr;
      const VeskRet ret = COSAPI_NewVerifyFPResult(capacity, &p);
      if (ret != VESK_RET_OK) return ret;
      // reset changes only the pointer; the deleter already holds the capacity from the
      // construction above.
      results.reset(p);
    }
    return FillList(
        capacity, results.get(), count,
        [&](size_t* n) { return COSAPI_GetVerifyFPState(ctx, devCtx, results.get(), n); },
        [&](size_t i) { return VESK_Util_ConvertVerifyResult(handle, devCtx, &results.get()[i], &list[i]); });
  });
}

// The name remembered for an enrolment stays in the handle; the next EnrollFP overwrites it.
long VESK_FingerDev_AbortFP(VESK_FingerDev_Handle* handle, void* deviceContext) {
  return OnHandle(handle, deviceContext,
                  [&](_COSAPIContext* ctx, _cosDeviceContext* devCtx) { return COSAPI_AbortFP(ctx, devCtx); });
}

long VESK_FingerDev_GetFPList(VESK_FingerDev_Handle* handle, void* deviceContext, VESK_FingerDev_FPRecord* list,
                              uint64_t* count) {
  return OnHandle(handle, deviceContext, [&](_COSAPIContext* ctx, _cosDeviceContext* devCtx) {
    // The entry function sees list only as a yes or no. list[i] is touched after the size rule has
    // accepted the list, so a null list never reaches it.
    return ListTemplates(ctx, devCtx, list != nullptr, count, [&](const _COSAPI_FPRecord* rec, size_t i) {
      char name[VESK_FINGERDEV_NAME_SIZE];
      const VeskRet ret = ReadListedName(ctx, devCtx, rec, name);
      return ret != VESK_RET_OK ? ret : VESK_Util_ConvertFPRecord(rec, name, &list[i]);
    });
  });
}

long VESK_FingerDev_GetFPIndexList(VESK_FingerDev_Handle* handle, void* deviceContext, uint64_t* indexes,
                                   uint64_t* count) {
  return OnHandle(handle, deviceContext, [&](_COSAPIContext* ctx, _cosDeviceContext* devCtx) {
    return ListTemplates(ctx, devCtx, indexes != nullptr, count, [&](const _COSAPI_FPRecord* rec, size_t i) {
      VESK_FingerDev_FPRecord entry{};
      // The empty name stands where GetFPList would read one from the module, so no name command
      // is sent. Using the same converter keeps the indexes equal to those of GetFPList.
      const VeskRet ret = VESK_Util_ConvertFPRecord(rec, "", &entry);
      if (ret == VESK_RET_OK) indexes[i] = entry.index;
      return ret;
    });
  });
}

// Null and empty lists mean opposite things: null deletes every template, while a list with count
// 0 deletes none. A caller whose list may be empty must still pass a non-null pointer.
long VESK_FingerDev_DeleteFP(VESK_FingerDev_Handle* handle, void* deviceContext, const VESK_FingerDev_FPRecord* list,
                             uint64_t count) {
  return OnHandle(handle, deviceContext, [&](_COSAPIContext* ctx, _cosDeviceContext* devCtx) {
    if (list == nullptr) return COSAPI_DeleteFP(ctx, devCtx, nullptr, 0);
    // An empty list names no template: nothing goes out.
    if (count == 0) return VESK_RET_OK;
    FPRecords recs(nullptr, FPRecordsDeleter{count});
    VeskRet ret = NewFPRecords(count, &recs);
    if (ret != VESK_RET_OK) return ret;
    // Only the index is taken over; names in the caller's list play no part. The index goes on
    // without the one-byte check, as deleting is not tied to that limit here.
    for (uint64_t i = 0; i < count; ++i) recs.get()[i] = IndexRecord(list[i].index);
    return COSAPI_DeleteFP(ctx, devCtx, recs.get(), static_cast<size_t>(count));
  });
}

long VESK_FingerDev_SetFingerName(VESK_FingerDev_Handle* handle, void* deviceContext,
                                  const VESK_FingerDev_FPRecord* record) {
  return OnHandle(handle, deviceContext, [&](_COSAPIContext* ctx, _cosDeviceContext* devCtx) {
    // The name is handed on as a plain C string, so it must end within its field.
    if (record == nullptr || !VESK_Util_NameFieldFits(record->name)) return VESK_RET_ARGUMENTBAD;
    const _COSAPI_FPRecord rec = IndexRecord(record->index);
    return COSAPI_VESK_SetFingerName(ctx, devCtx, &rec, record->name);
  });
}

long VESK_FingerDev_GetFingerName(VESK_FingerDev_Handle* handle, void* deviceContext,
                                  VESK_FingerDev_FPRecord* record) {
  return OnHandle(handle, deviceContext, [&](_COSAPIContext* ctx, _cosDeviceContext* devCtx) {
    // The index is refused here because ReadName answers one above 255 with success and an empty
    // name, which would then overwrite the caller's name.
    if (record == nullptr || record->index > VESK_UTIL_NAMED_INDEX_MAX) return VESK_RET_ARGUMENTBAD;
    const _COSAPI_FPRecord rec = IndexRecord(record->index);
    char name[VESK_FINGERDEV_NAME_SIZE];
    const VeskRet ret = ReadName(ctx, devCtx, &rec, name);
    // A failed read leaves the caller's name as it was.
    if (ret == VESK_RET_OK) std::memcpy(record->name, name, sizeof name);
    return ret;
  });
}

// Builds the whole array first and hands it over only when every entry is complete; a failure at
// any template gives the caller null and no partial backup.
long VESK_FingerDev_ExportFingerBackupData(VESK_FingerDev_Handle* handle, void* deviceContext,
                                           const VESK_FingerDev_FPRecord* list, uint64_t count,
                                           VESK_FingerDev_FingerBackupRecord** out) {
  // Done before the handle is checked, so that the caller finds null even when the handle itself
  // is refused.
  if (out != nullptr) *out = nullptr;
  return OnHandle(handle, deviceContext, [&](_COSAPIContext* ctx, _cosDeviceContext* devCtx) {
    if (list == nullptr || count == 0 || out == nullptr) return VESK_RET_ARGUMENTBAD;
    VESK_FingerDev_FingerBackupRecord* raw = nullptr;
    // The exported function answers with the public long, so its code is turned back into a
    // VeskRet for the filter to convert once more on the way out.
    VeskRet ret = VeskRetFromRaw(static_cast<uint32_t>(VESK_FingerDev_NewFingerBackupRecords(count, &raw)));
    if (ret != VESK_RET_OK) return ret;
    // Captures count because each entry owns a template buffer that has to be released with it.
    auto release = [count](VESK_FingerDev_FingerBackupRecord* p) { VESK_FingerDev_DeleteFingerBackupRecords(p, count); };
    std::unique_ptr<VESK_FingerDev_FingerBackupRecord, decltype(release)> entries(raw, release);
    for (uint64_t i = 0; i < count; ++i) {
      VESK_FingerDev_FingerBackupRecord& e = entries.get()[i];
      const _COSAPI_FPRecord rec = IndexRecord(list[i].index);
      // len is capacity in and length out, so it is set anew before each of the three reads; a
      // value left from the name would give the hash the wrong capacity.
      size_t len = sizeof e.name;
      ret = COSAPI_VESK_GetFingerName(ctx, devCtx, &rec, e.name, &len);
      if (ret != VESK_RET_OK) return ret;
      len = sizeof e.hash;
      ret = COSAPI_VESK_GetHash(ctx, devCtx, &rec, e.hash, &len);
      if (ret != VESK_RET_OK) return ret;
      // Import writes the whole field: a short hash would come back altered.
      if (len != sizeof e.hash) return VESK_RET_RECEIVE_DATA_INVALID;
      // templateLen arrives from the New function as the size of the buffer and is replaced below
      // by the length actually read.
      len = static_cast<size_t>(e.templateLen);
      ret = COSAPI_VESK_GetTemplate(ctx, devCtx, &rec, e.templateData, &len);
      if (ret != VESK_RET_OK) return ret;
      e.templateLen = len;
      // Takes the caller's entry as it is, index and name; the name read from the module is in
      // e.name.
      e.record = list[i];
    }
    *out = entries.release();
    return VESK_RET_OK;
  });
}

// Needs entries whose template buffers are VESK_FINGERDEV_TEMPLATE_SIZE bytes, as the New function
// makes them, since lengths are checked against that size.
long VESK_FingerDev_ImportFingerBackupData(VESK_FingerDev_Handle* handle, void* deviceContext,
                                           const VESK_FingerDev_FingerBackupRecord* list, uint64_t count) {
  return OnHandle(handle, deviceContext, [&](_COSAPIContext* ctx, _cosDeviceContext* devCtx) {
    if (list == nullptr || count == 0) return VESK_RET_ARGUMENTBAD;
    // A bad entry anywhere stops the import before the first write.
    for (uint64_t i = 0; i < count; ++i) {
      const VeskRet ret = CheckBackupEntry(list[i]);
      if (ret != VESK_RET_OK) return ret;
    }
    // Writes name, hash and template for one entry before going to the next, and stops at the
    // first failure. Nothing is rolled back: if the third of five entries fails on its hash, the
    // first two are complete, the third has only its name, and the last two are untouched.
    for (uint64_t i = 0; i < count; ++i) {
      const VESK_FingerDev_FingerBackupRecord& e = list[i];
      const _COSAPI_FPRecord rec = IndexRecord(e.record.index);
      VeskRet ret = COSAPI_VESK_SetFingerName(ctx, devCtx, &rec, e.record.name);
      if (ret == VESK_RET_OK) ret = COSAPI_VESK_SetHash(ctx, devCtx, &rec, e.hash, sizeof e.hash);
      if (ret == VESK_RET_OK) {
        ret = COSAPI_VESK_SetTemplate(ctx, devCtx, &rec, e.templateData, static_cast<size_t>(e.templateLen));
      }
      if (ret != VESK_RET_OK) return ret;
    }
    return VESK_RET_OK;
  });
}

// A null reply is passed on as a size query. The command's length is not checked here but left to
// the internal call.
long VESK_FingerDev_SendFidoCommand(VESK_FingerDev_Handle* handle, void* deviceContext, const uint8_t* command,
                                    uint64_t length, uint8_t* reply, uint64_t* replyLength) {
  return OnHandle(handle, deviceContext, [&](_COSAPIContext* ctx, _cosDeviceContext* devCtx) {
    if (command == nullptr || replyLength == nullptr) return VESK_RET_ARGUMENTBAD;
    size_t n = static_cast<size_t>(*replyLength);
    const VeskRet ret =
        COSAPI_VESK_SendFidoCommand(ctx, devCtx, command, static_cast<size_t>(length), reply, &n);
    // Stored only on success, so a reply buffer that is too short leaves the caller's capacity in
    // place.
    if (ret == VESK_RET_OK) *replyLength = n;
    return ret;
  });
}

long VESK_FingerDev_SetMultiFingerFlag(VESK_FingerDev_Handle* handle, void* deviceContext, uint8_t flag) {
  return OnHandle(handle, deviceContext, [&](_COSAPIContext* ctx, _cosDeviceContext* devCtx) {
    return COSAPI_VESK_SetMultiFingerFlag(ctx, devCtx, flag);
  });
}

long VESK_FingerDev_GetMultiFingerFlag(VESK_FingerDev_Handle* handle, void* deviceContext, uint8_t* flag) {
  return OnHandle(handle, deviceContext, [&](_COSAPIContext* ctx, _cosDeviceContext* devCtx) {
    if (flag == nullptr) return VESK_RET_ARGUMENTBAD;
    return COSAPI_VESK_GetMultiFingerFlag(ctx, devCtx, flag);
  });
}

// Does not close the connection: the handle still belongs to the caller and still needs
// DisConnect.
long VESK_FingerDev_ToLoader(VESK_FingerDev_Handle* handle, void* deviceContext) {
  return OnHandle(handle, deviceContext, [&](_COSAPIContext* ctx, _cosDeviceContext* devCtx) {
    return COSAPI_FPModule_ToLoader(ctx, devCtx, 0, 0);
  });
}

// Passes the image, its length and the callback straight on; this layer checks only the handle.
// user is not read here, it is only handed on with progress.
long VESK_FingerDev_UpdateCOS(VESK_FingerDev_Handle* handle, void* deviceContext, const uint8_t* image,
                              uint64_t length, COSAPI_ProgressCallback progress, void* user) {
  return OnHandle(handle, deviceContext, [&](_COSAPIContext* ctx, _cosDeviceContext* devCtx) {
    return COSAPI_FPModule_UpdateCOS(ctx, devCtx, image, static_cast<size_t>(length), progress, user);
  });
}

}  // extern "C"
