/*
 * Turns raw reply bytes of the disk into caller fields, one independent reader per reply layout,
 * with no state kept between calls. Each reader first rejects null arguments, then checks the
 * received length against what it is about to read, and copies last. A null `r` is accepted only
 * together with `n` of 0, so an empty reply takes the normal length checks. The two finger-index
 * readers share one template that also handles the caller's capacity.
 */
#include "COSAPI/disk/DiskReplies.h"

#include <cstring>

VeskRet DiskReply_Serial(const uint8_t* r, size_t n, uint8_t* field) {
  if (field == nullptr || (r == nullptr && n != 0)) return VESK_RET_ARGUMENTBAD;
  // Clearing comes before the length checks, so a failed read leaves zeros here and not an older
  // serial number.
  std::memset(field, 0, DISK_SERIAL_FIELD_LEN);
  if (n < 1) return VESK_RET_RECEIVE_DATA_INVALID;
  const size_t len = r[0];
  // Length 31 is the longest accepted; the last byte then keeps its zero from the memset and ends
  // the text.
  if (len >= DISK_SERIAL_FIELD_LEN) return VESK_RET_BUFFER_TOO_SMALL;
  // `len` is at most 31 here, so the sum cannot wrap. With r[0] = 4 at least 5 bytes must have
  // arrived.
  if (1 + len > n) return VESK_RET_RECEIVE_DATA_INVALID;
  std::memcpy(field, r + 1, len);
  return VESK_RET_OK;
}

VeskRet DiskReply_VersionRecord(const uint8_t* r, size_t n, uint8_t* version, uint8_t* name) {
  if (r == nullptr && n != 0) return VESK_RET_ARGUMENTBAD;
  // Only what the caller asks for must be present: a 4-byte reply is enough without `name`, while
  // 52 bytes are needed with it.
  const size_t need = name != nullptr ? DISK_VERSION_RECORD_LEN : DISK_VERSION_LEN;
  if (n < need) return VESK_RET_RECEIVE_DATA_INVALID;
  if (version != nullptr) std::memcpy(version, r, DISK_VERSION_LEN);
  if (name != nullptr) {
    // The low bytes sit at offsets 4, 6, up to 50. The high bytes are dropped, and no terminator
    // is added.
    for (size_t i = 0; i < DISK_NAME_CHARS; ++i) name[i] = r[DISK_VERSION_LEN + 2 * i];
  }
  return VESK_RET_OK;
}

VeskRet DiskReply_Description(const uint8_t* r, size_t n, char* field) {
  if (field == nullptr || (r == nullptr && n != 0)) return VESK_RET_ARGUMENTBAD;
  const void* nul = n != 0 ? std::memchr(r, 0, n) : nullptr;
  const size_t len = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - r) : n;
  // 127 characters is the limit, leaving index 127 for the NUL. An empty reply passes and gives an
  // empty string.
  if (len >= DISK_TEXT_FIELD_LEN) return VESK_RET_RECEIVE_DATA_INVALID;
  if (len != 0) std::memcpy(field, r, len);
  field[len] = '\0';
  return VESK_RET_OK;
}

VeskRet DiskReply_SecondId(const uint8_t* r, size_t n, uint8_t* field, size_t fieldLen) {
  if (field == nullptr || (r == nullptr && n != 0)) return VESK_RET_ARGUMENTBAD;
  // Both limits are tested before the memset, so a refused reply leaves `field` as it was.
  if (n > DISK_SECOND_ID_MAX || n > fieldLen) return VESK_RET_BUFFER_TOO_SMALL;
  std::memset(field, 0, fieldLen);
  if (n != 0) std::memcpy(field, r, n);
  return VESK_RET_OK;
}

VeskRet DiskReply_OrlenVersion(const uint8_t* r, size_t n, uint8_t* version) {
  if (version == nullptr || (r == nullptr && n != 0)) return VESK_RET_ARGUMENTBAD;
  // The text ends at its first NUL or with the data.
  const void* nul = n != 0 ? std::memchr(r, 0, n) : nullptr;
  const size_t len = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - r) : n;
  for (size_t at = 0; at + 1 < len; ++at) {
    if (r[at] != '-' || r[at + 1] != 'v') continue;
    // The first "-v" decides; a later one is not tried. For "X-v1.23" `at` is 1 and `len` 7, so
    // the last digit at index 6 is just inside and the result is 1, 0, 2, 3. The digits and the
    // dot are not checked.
    if (at + 5 >= len) return VESK_RET_RECEIVE_DATA_INVALID;
    version[0] = static_cast<uint8_t>(r[at + 2] - '0');
    version[1] = 0;
    version[2] = static_cast<uint8_t>(r[at + 4] - '0');
    version[3] = static_cast<uint8_t>(r[at + 5] - '0');
    return VESK_RET_OK;
  }
  return VESK_RET_RECEIVE_DATA_INVALID;
}

VeskRet DiskReply_Challenge(const uint8_t* r, size_t n, uint8_t* out, size_t want) {
  if ((r == nullptr && n != 0) || (out == nullptr && want != 0)) return VESK_RET_ARGUMENTBAD;
  // The first test keeps the subtraction from wrapping below zero.
  if (n < DISK_CHALLENGE_SKIP || n - DISK_CHALLENGE_SKIP < want) return VESK_RET_RECEIVE_DATA_INVALID;
  if (want != 0) std::memcpy(out, r + DISK_CHALLENGE_SKIP, want);
  return VESK_RET_OK;
}

namespace {

// Shared body of the index readers: `set` writes one index byte into one output element.
// `capacity` is a 64-bit copy of *count, because COS_CheckCapacity takes a uint64_t while callers
// hold a size_t; it is copied back even when the call stops there.
template <class T, class Set>
VeskRet IndexesTo(const uint8_t* r, size_t n, T* out, size_t* count, Set set) {
  if (r == nullptr && n != 0) return VESK_RET_ARGUMENTBAD;
  uint64_t capacity = count != nullptr ? *count : 0;
  bool proceed = false;
  const VeskRet ret = COS_CheckCapacity(out, count != nullptr ? &capacity : nullptr, n,
                                        ShortBuffer::ReportNeeded, &proceed);
  if (count != nullptr) *count = static_cast<size_t>(capacity);
  if (!proceed) return ret;
  // The write to *count after this loop has no null test of its own, so it relies on `proceed`
  // staying false for a null `count`.
  for (size_t i = 0; i < n; ++i) set(&out[i], r[i]);
  *count = n;
  return VESK_RET_OK;
}

}  // namespace

VeskRet DiskReply_IndexList(const uint8_t* r, size_t n, _COSAPI_FPRecord* records, size_t* count) {
  return IndexesTo(r, n, records, count, [](_COSAPI_FPRecord* rec, uint8_t index) {
    COSAPI_InitFPRecord_Index(rec, index);
  });
}

VeskRet DiskReply_IndexResults(const uint8_t* r, size_t n, _COSAPI_VerifyFPResult* results, size_t* count) {
  return IndexesTo(r, n, results, count, [](_COSAPI_VerifyFPResult* res, uint8_t index) {
    COSAPI_InitFPRecord_Index(&res->record, index);
  });
}

VeskRet DiskReply_NameSlot(const uint8_t* r, size_t n, char* name, size_t* length) {
  if (name == nullptr || length == nullptr || (r == nullptr && n != 0)) return VESK_RET_ARGUMENTBAD;
  const size_t len = n != 0 ? r[0] : 0;
  if (len > DISK_NAME_MAX) return VESK_RET_RECEIVE_DATA_INVALID;
  if (*length < len + 1) return VESK_RET_BUFFER_TOO_SMALL;
  // A reply of 05 'a' 'b' gives 'a', 'b' and three zeros, and *length becomes 6, terminator
  // included.
  for (size_t i = 0; i < len; ++i) name[i] = static_cast<char>(1 + i < n ? r[1 + i] : 0);
  name[len] = '\0';
  *length = len + 1;
  return VESK_RET_OK;
}

VeskRet DiskReply_PinState(const uint8_t* r, size_t n, uint8_t* initialised, size_t* retries) {
  if (r == nullptr && n != 0) return VESK_RET_ARGUMENTBAD;
  if ((retries != nullptr && n < 2) || (initialised != nullptr && n < 1)) return VESK_RET_DATA_LEN_ERROR;
  // The sense is inverted: flag byte 0 gives 1, any other value gives 0.
  if (initialised != nullptr) *initialised = r[0] == 0 ? 1 : 0;
  if (retries != nullptr) *retries = r[1];
  return VESK_RET_OK;
}
