/*
 * Manages the lifetime of the plain records that carry fingerprint templates, enrolment and
 * verification requests, and verification results. The record types share four steps: New
 * allocates a block and runs Init on its elements, Init sets the empty state, Free releases owned
 * bytes, and Delete runs Free on the counted elements before releasing the block. Ownership hangs
 * on the record's kind: only a DATA record owns a byte buffer, so kind must be valid before a call
 * that may release it. Template bytes come from new[] and blocks from calloc, so the two need
 * different release calls.
 */
#include "COSAPI/COSAPI_Records.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Owned template bytes; zeroed so that a buffer is never read uninitialised.
uint8_t* allocBytes(uint64_t size) {
  // Refuses a 64-bit size that the cast would truncate where size_t is 32 bits. Size 0 still gives
  // a non-null pointer, so null means failure alone.
  if (size > std::numeric_limits<size_t>::max()) return nullptr;
  return new (std::nothrow) uint8_t[static_cast<size_t>(size)]();
}

// The shared shape of the New* and Delete* families: one malloc'd block of
// count records, each brought to its empty state by init, released by free.
template <class T>
VeskRet newBlock(uint64_t count, T** out, VeskRet (*init)(T*)) {
  if (out == nullptr) return VESK_RET_ARGUMENTBAD;
  *out = nullptr;
  // Keeps n * sizeof(T) from overflowing: with 24-byte records and a 64-bit size_t, the largest
  // count let through is (2^64 - 1) / 24. *out is already null here, so a refused count leaves no
  // stale pointer.
  if (count > std::numeric_limits<size_t>::max() / sizeof(T)) return VESK_RET_ARGUMENTBAD;
  // At least one element, so that a zero count still yields a block that
  // Delete can release.
  size_t n = count == 0 ? 1 : static_cast<size_t>(count);
  T* block = static_cast<T*>(std::calloc(n, sizeof(T)));
  if (block == nullptr) return VESK_RET_HOST_MEMORY;
  for (size_t i = 0; i < n; ++i) init(&block[i]);
  *out = block;
  return VESK_RET_OK;
}

// The count must match the one given to New: a smaller one leaks the bytes of the remaining
// records, a larger one runs past the block.
template <class T>
VeskRet deleteBlock(T* array, uint64_t count, VeskRet (*release)(T*)) {
  if (array == nullptr) return VESK_RET_OK;
  for (uint64_t i = 0; i < count; ++i) release(&array[i]);
  std::free(array);
  return VESK_RET_OK;
}

// Installs bytes into a record after its previous bytes are released.
void installData(_COSAPI_FPRecord* rec, uint8_t* bytes, uint64_t size) {
  // Reading kind means the record must already be initialised, since a stray value of 2 would make
  // a garbage pointer look owned.
  uint8_t* old = rec->kind == COSAPI_FPRECORD_DATA ? rec->value.data : nullptr;
  rec->kind = COSAPI_FPRECORD_DATA;
  rec->value.data = bytes;
  rec->size = size;
  delete[] old;
}

}  // namespace

// Overwrites without releasing, so a record that holds DATA must go through COSAPI_FreeFPRecord or
// its buffer leaks.
VeskRet COSAPI_InitFPRecord(_COSAPI_FPRecord* rec) {
  if (rec == nullptr) return VESK_RET_ARGUMENTBAD;
  rec->kind = COSAPI_FPRECORD_EMPTY;
  rec->value.index = 0;
  rec->size = 0;
  return VESK_RET_OK;
}

VeskRet COSAPI_InitFPRecord_Index(_COSAPI_FPRecord* rec, uint64_t index) {
  if (rec == nullptr) return VESK_RET_ARGUMENTBAD;
  rec->kind = COSAPI_FPRECORD_INDEX;
  rec->value.index = index;
  rec->size = 0;
  return VESK_RET_OK;
}

VeskRet COSAPI_InitFPRecord_Data(_COSAPI_FPRecord* rec, const uint8_t* data, uint64_t size) {
  if (rec == nullptr || data == nullptr) return VESK_RET_ARGUMENTBAD;
  uint8_t* bytes = allocBytes(size);
  if (bytes == nullptr) return VESK_RET_HOST_MEMORY;
  // Has to run before installData, which deletes the old buffer that data may point into.
  if (size != 0) std::memcpy(bytes, data, static_cast<size_t>(size));
  installData(rec, bytes, size);
  return VESK_RET_OK;
}

VeskRet COSAPI_InitFPRecord_Buffer(_COSAPI_FPRecord* rec, uint64_t size) {
  if (rec == nullptr) return VESK_RET_ARGUMENTBAD;
  uint8_t* bytes = allocBytes(size);
  if (bytes == nullptr) return VESK_RET_HOST_MEMORY;
  installData(rec, bytes, size);
  return VESK_RET_OK;
}

VeskRet COSAPI_FreeFPRecord(_COSAPI_FPRecord* rec) {
  if (rec == nullptr) return VESK_RET_ARGUMENTBAD;
  if (rec->kind == COSAPI_FPRECORD_DATA) delete[] rec->value.data;
  // Going back to EMPTY drops the dangling pointer, so a second Free deletes nothing.
  return COSAPI_InitFPRecord(rec);
}

VeskRet COSAPI_CopyFPRecord(_COSAPI_FPRecord* dst, const _COSAPI_FPRecord* src) {
  if (dst == nullptr || src == nullptr) return VESK_RET_ARGUMENTBAD;
  if (dst == src) {
    return src->kind == COSAPI_FPRECORD_INDEX || src->kind == COSAPI_FPRECORD_DATA
               ? VESK_RET_OK
               : VESK_RET_ARGUMENTBAD;
  }
  // Copy the source's bytes before dst is emptied: src may live in them.
  uint8_t* bytes = nullptr;
  if (src->kind == COSAPI_FPRECORD_DATA) {
    // This refusal leaves dst as it was, whereas the failed allocation below empties it.
    if (src->value.data == nullptr && src->size != 0) return VESK_RET_ARGUMENTBAD;
    bytes = allocBytes(src->size);
    if (bytes == nullptr) {
      COSAPI_FreeFPRecord(dst);
      return VESK_RET_HOST_MEMORY;
    }
    if (src->size != 0) std::memcpy(bytes, src->value.data, static_cast<size_t>(src->size));
  }
  // Kind, index and size are saved for the same reason as the bytes: freeing dst may destroy src
  // itself.
  const int32_t kind = src->kind;
  const uint64_t index = kind == COSAPI_FPRECORD_INDEX ? src->value.index : 0;
  const uint64_t size = src->size;
  COSAPI_FreeFPRecord(dst);
  switch (kind) {
    case COSAPI_FPRECORD_INDEX:
      return COSAPI_InitFPRecord_Index(dst, index);
    case COSAPI_FPRECORD_DATA:
      // dst is EMPTY by now, so installData finds nothing to delete and simply hands it the copied
      // bytes.
      installData(dst, bytes, size);
      return VESK_RET_OK;
    default:
      // An EMPTY source also ends here, with dst already emptied.
      return VESK_RET_ARGUMENTBAD;
  }
}

VeskRet COSAPI_NewFPRecord(uint64_t count, _COSAPI_FPRecord** out) {
  return newBlock(count, out, COSAPI_InitFPRecord);
}

VeskRet COSAPI_DeleteFPRecord(_COSAPI_FPRecord* array, uint64_t count) {
  return deleteBlock(array, count, COSAPI_FreeFPRecord);
}

VeskRet COSAPI_InitEnrollFPMessage(_COSAPI_EnrollFPMessage* msg) {
  if (msg == nullptr) return VESK_RET_ARGUMENTBAD;
  COSAPI_InitFPRecord(&msg->target);
  msg->pressCount = 0;
  msg->option1 = msg->option2 = msg->option3 = 0;
  return VESK_RET_OK;
}

VeskRet COSAPI_FreeEnrollFPMessage(_COSAPI_EnrollFPMessage* msg) {
  if (msg == nullptr) return VESK_RET_ARGUMENTBAD;
  // Must come before Init, which would overwrite the only pointer to bytes the target owns.
  COSAPI_FreeFPRecord(&msg->target);
  return COSAPI_InitEnrollFPMessage(msg);
}

VeskRet COSAPI_NewEnrollFPMessage(uint64_t count, _COSAPI_EnrollFPMessage** out) {
  return newBlock(count, out, COSAPI_InitEnrollFPMessage);
}

VeskRet COSAPI_DeleteEnrollFPMessage(_COSAPI_EnrollFPMessage* array, uint64_t count) {
  return deleteBlock(array, count, COSAPI_FreeEnrollFPMessage);
}

VeskRet COSAPI_InitVerifyFPMessage(_COSAPI_VerifyFPMessage* msg) {
  if (msg == nullptr) return VESK_RET_ARGUMENTBAD;
  // Whoever fills the range must also set mode to RANGE, or Free will not release the embedded
  // record.
  msg->mode = COSAPI_VERIFY_EMPTY;
  COSAPI_InitFPRecord(&msg->u.range.first);
  msg->u.range.count = 0;
  return VESK_RET_OK;
}

VeskRet COSAPI_FreeVerifyFPMessage(_COSAPI_VerifyFPMessage* msg) {
  if (msg == nullptr) return VESK_RET_ARGUMENTBAD;
  // In SET mode the same storage holds a borrowed array pointer and a count, which must not be
  // read as a record. Mode stays RANGE afterwards, but the embedded record is EMPTY, so another
  // Free is harmless.
  if (msg->mode == COSAPI_VERIFY_RANGE) COSAPI_FreeFPRecord(&msg->u.range.first);
  return VESK_RET_OK;
}

VeskRet COSAPI_NewVerifyFPMessage(uint64_t count, _COSAPI_VerifyFPMessage** out) {
  return newBlock(count, out, COSAPI_InitVerifyFPMessage);
}

VeskRet COSAPI_DeleteVerifyFPMessage(_COSAPI_VerifyFPMessage* array, uint64_t count) {
  return deleteBlock(array, count, COSAPI_FreeVerifyFPMessage);
}

VeskRet COSAPI_InitVerifyFPResult(_COSAPI_VerifyFPResult* res) {
  if (res == nullptr) return VESK_RET_ARGUMENTBAD;
  COSAPI_InitFPRecord(&res->record);
  res->value = 0;
  return VESK_RET_OK;
}

VeskRet COSAPI_FreeVerifyFPResult(_COSAPI_VerifyFPResult* res) {
  if (res == nullptr) return VESK_RET_ARGUMENTBAD;
  COSAPI_FreeFPRecord(&res->record);
  return COSAPI_InitVerifyFPResult(res);
}

VeskRet COSAPI_NewVerifyFPResult(uint64_t count, _COSAPI_VerifyFPResult** out) {
  return newBlock(count, out, COSAPI_InitVerifyFPResult);
}

VeskRet COSAPI_DeleteVerifyFPResult(_COSAPI_VerifyFPResult* array, uint64_t count) {
  return deleteBlock(array, count, COSAPI_FreeVerifyFPResult);
}
