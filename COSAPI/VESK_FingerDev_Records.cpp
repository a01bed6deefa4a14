// Exported create/fill/release functions of the public records. Public
// records are allocated with new and released with delete.
#include <cstring>
#include <limits>
#include <new>

#include "COSAPI/VESK_Export.h"
#include "COSAPI/VESK_FingerDev.h"
#include "COSAPI/VESK_UtilRecords.h"

namespace {

// Allocates count value-initialised entries. *out is cleared as soon as out is known to be
// non-null, so a refused count or a failed allocation leaves null there.
template <class T>
VeskRet newArray(uint64_t count, T** out) {
  if (out == nullptr) return VESK_RET_ARGUMENTBAD;
  *out = nullptr;
  // The division keeps count * sizeof(T) from overflowing size_t and makes the cast below
  // lossless. With a 64-bit size_t and 16-byte entries, the largest accepted count is 2^60 - 1.
  // Zero is refused, so success means at least one entry.
  if (count == 0 || count > std::numeric_limits<size_t>::max() / sizeof(T)) {
    return VESK_RET_ARGUMENTBAD;
  }
  T* array = new (std::nothrow) T[static_cast<size_t>(count)]();
  if (array == nullptr) return VESK_RET_HOST_MEMORY;
  *out = array;
  return VESK_RET_OK;
}

// Index-and-name records (template records and enrolment messages).
template <class T>
VeskRet setNamed(uint64_t index, const char* name, T* out) {
  if (name == nullptr || !VESK_Util_NameFits(name) || out == nullptr) return VESK_RET_ARGUMENTBAD;
  out->index = index;
  // Copies the terminator but nothing after it: the name "ab" writes three bytes, and whatever the
  // field held beyond them stays. The copy has no bound of its own and relies on the length check
  // above.
  std::memcpy(out->name, name, std::strlen(name) + 1);
  return VESK_RET_OK;
}

template <class T>
VeskRet newNamed(uint64_t index, const char* name, T** out) {
  // All arguments are checked before *out is written, so an argument error leaves the caller's old
  // value in *out, unlike in newArray.
  if (name == nullptr || !VESK_Util_NameFits(name) || out == nullptr) return VESK_RET_ARGUMENTBAD;
  *out = nullptr;
  T* rec = new (std::nothrow) T();
  if (rec == nullptr) return VESK_RET_HOST_MEMORY;
  // The result can be ignored because the same name checks have just passed and rec is not null.
  setNamed(index, name, rec);
  *out = rec;
  return VESK_RET_OK;
}

// The self data must have exactly the fixed size, since newVerifyMessage copies that many bytes
// without a length of its own. Once this succeeds *out is null, and it stays null if a later step
// of the caller fails.
VeskRet checkVerifyArgs(const uint8_t* selfData, uint64_t selfDataLen,
                        VESK_FingerDev_VerifyFPMessage** out) {
  if (selfDataLen != VESK_FINGERDEV_SELFDATA_SIZE || selfData == nullptr || out == nullptr) {
    return VESK_RET_ARGUMENTBAD;
  }
  *out = nullptr;
  return VESK_RET_OK;
}

// Returns a message with only the type and a copy of the self data set, or null when memory runs
// out. The caller fills the part of u that belongs to the type.
VESK_FingerDev_VerifyFPMessage* newVerifyMessage(int32_t type, const uint8_t* selfData) {
  auto* msg = new (std::nothrow) VESK_FingerDev_VerifyFPMessage();
  if (msg == nullptr) return nullptr;
  msg->type = type;
  std::memcpy(msg->selfData, selfData, VESK_FINGERDEV_SELFDATA_SIZE);
  return msg;
}

// A set message over count records; fill(i, record) sets entry i.
template <class Fill>
VeskRet newSetMessage(uint64_t count, const uint8_t* selfData, VESK_FingerDev_VerifyFPMessage** out,
                      Fill&& fill) {
  VESK_FingerDev_FPRecord* records = nullptr;
  VeskRet ret = newArray(count, &records);
  if (ret != VESK_RET_OK) return ret;
  VESK_FingerDev_VerifyFPMessage* msg = newVerifyMessage(VESK_FINGERDEV_VERIFY_SET, selfData);
  if (msg == nullptr) {
    delete[] records;
    return VESK_RET_HOST_MEMORY;
  }
  // From here the message owns the array, so VESK_FingerDev_DeleteVerifyFPMessage releases both.
  // Before this point the array has to be freed separately, as in the branch above.
  msg->u.set.records = records;
  msg->u.set.count = count;
  for (uint64_t i = 0; i < count; ++i) {
    ret = fill(i, &records[i]);
    if (ret != VESK_RET_OK) {
      // One refused entry discards the whole message: if entry 2 of 5 fails, the two already
      // filled go with it, and *out keeps the null set by checkVerifyArgs.
      VESK_FingerDev_DeleteVerifyFPMessage(msg);
      return ret;
    }
  }
  *out = msg;
  return VESK_RET_OK;
}

// Releases the first n entries' buffers, then the array itself.
void releaseBackups(VESK_FingerDev_FingerBackupRecord* records, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    delete[] records[i].templateData;
    records[i] = VESK_FingerDev_FingerBackupRecord();
  }
  delete[] records;
}

}  // namespace

extern "C" {

long VESK_FingerDev_NewFPRecord(uint64_t index, const char* name, VESK_FingerDev_FPRecord** out) {
  return VESK_Export_Call([&] { return newNamed(index, name, out); });
}

long VESK_FingerDev_SetFPRecord(uint64_t index, const char* name, VESK_FingerDev_FPRecord* out) {
  return VESK_Export_Call([&] { return setNamed(index, name, out); });
}

void VESK_FingerDev_DeleteFPRecord(VESK_FingerDev_FPRecord* record) { delete record; }

long VESK_FingerDev_NewFPRecords(uint64_t count, VESK_FingerDev_FPRecord** out) {
  return VESK_Export_Call([&] { return newArray(count, out); });
}

// The count is not needed, because the entries are released by delete[] alone.
void VESK_FingerDev_DeleteFPRecords(VESK_FingerDev_FPRecord* records, uint64_t) { delete[] records; }

long VESK_FingerDev_NewEnrollFPMessage(uint64_t index, const char* name,
                                       VESK_FingerDev_EnrollFPMessage** out) {
  return VESK_Export_Call([&] { return newNamed(index, name, out); });
}

void VESK_FingerDev_DeleteEnrollFPMessage(VESK_FingerDev_EnrollFPMessage* message) {
  delete message;
}

long VESK_FingerDev_NewVerifyFPMessage_Range(uint64_t firstIndex, uint64_t count,
                                             const uint8_t* selfData, uint64_t selfDataLen,
                                             VESK_FingerDev_VerifyFPMessage** out) {
  return VESK_Export_Call([&] {
    VeskRet ret = checkVerifyArgs(selfData, selfDataLen, out);
    if (ret != VESK_RET_OK) return ret;
    VESK_FingerDev_VerifyFPMessage* msg = newVerifyMessage(VESK_FINGERDEV_VERIFY_RANGE, selfData);
    if (msg == nullptr) return VESK_RET_HOST_MEMORY;
    msg->u.first.index = firstIndex;
    // The range is stored as passed; a zero count is accepted here, while the two set functions
    // refuse it.
    msg->rangeCount = count;
    *out = msg;
    return VESK_RET_OK;
  });
}

long VESK_FingerDev_NewVerifyFPMessage_IndexSet(const uint64_t* indexes, uint64_t count,
                                                const uint8_t* selfData, uint64_t selfDataLen,
                                                VESK_FingerDev_VerifyFPMessage** out) {
  return VESK_Export_Call([&] {
    VeskRet ret = checkVerifyArgs(selfData, selfDataLen, out);
    if (ret != VESK_RET_OK) return ret;
    if (indexes == nullptr || count == 0) return VESK_RET_ARGUMENTBAD;
    return newSetMessage(count, selfData, out, [&](uint64_t i, VESK_FingerDev_FPRecord* rec) {
      // Only the index is set; the name keeps its value-initialised state from newArray.
      rec->index = indexes[i];
      return VESK_RET_OK;
    });
  });
}

// Index and name of each source record are copied, as is the self data, so the caller may release
// its own arrays after the call.
long VESK_FingerDev_NewVerifyFPMessage_RecordSet(const VESK_FingerDev_FPRecord* records,
                                                 uint64_t count, const uint8_t* selfData,
                                                 uint64_t selfDataLen,
                                                 VESK_FingerDev_VerifyFPMessage** out) {
  return VESK_Export_Call([&] {
    VeskRet ret = checkVerifyArgs(selfData, selfDataLen, out);
    if (ret != VESK_RET_OK) return ret;
    if (records == nullptr || count == 0) return VESK_RET_ARGUMENTBAD;
    return newSetMessage(count, selfData, out, [&](uint64_t i, VESK_FingerDev_FPRecord* rec) {
      // The source name may fill its field without a NUL; it must not be read past it.
      if (!VESK_Util_NameFieldFits(records[i].name)) return VESK_RET_ARGUMENTBAD;
      return setNamed(records[i].index, records[i].name, rec);
    });
  });
}

void VESK_FingerDev_DeleteVerifyFPMessage(VESK_FingerDev_VerifyFPMessage* message) {
  if (message == nullptr) return;
  // Only a set message owns an array. The decision rests on type alone, so type must not be
  // changed between creation and release.
  if (message->type == VESK_FINGERDEV_VERIFY_SET) delete[] message->u.set.records;
  delete message;
}

long VESK_FingerDev_NewVerifyFPResults(uint64_t count, VESK_FingerDev_VerifyFPResult** out) {
  return VESK_Export_Call([&] { return newArray(count, out); });
}

void VESK_FingerDev_DeleteVerifyFPResults(VESK_FingerDev_VerifyFPResult* results, uint64_t) {
  delete[] results;
}

// Builds two levels, the array and one zeroed template buffer per entry, and publishes the array
// through *out only when every buffer exists.
long VESK_FingerDev_NewFingerBackupRecords(uint64_t count,
                                           VESK_FingerDev_FingerBackupRecord** out) {
  return VESK_Export_Call([&] {
    if (out == nullptr) return VESK_RET_ARGUMENTBAD;
    *out = nullptr;
    VESK_FingerDev_FingerBackupRecord* array = nullptr;
    VeskRet ret = newArray(count, &array);
    if (ret != VESK_RET_OK) return ret;
    for (uint64_t i = 0; i < count; ++i) {
      array[i].templateData = new (std::nothrow) uint8_t[VESK_FINGERDEV_TEMPLATE_SIZE]();
      if (array[i].templateData == nullptr) {
        // Entry i has no buffer, so only the entries before it are released: a failure at i = 3
        // frees buffers 0, 1 and 2, then the array.
        releaseBackups(array, i);
        return VESK_RET_HOST_MEMORY;
      }
      array[i].templateLen = VESK_FINGERDEV_TEMPLATE_SIZE;
    }
    *out = array;
    return VESK_RET_OK;
  });
}

// Pass the count given at creation: it decides how many template buffers are released before the
// array, and the array itself does not record it.
void VESK_FingerDev_DeleteFingerBackupRecords(VESK_FingerDev_FingerBackupRecord* records,
                                              uint64_t count) {
  if (records == nullptr || count == 0) return;
  releaseBackups(records, count);
}

}  // extern "C"
