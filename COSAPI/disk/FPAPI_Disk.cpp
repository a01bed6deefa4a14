/*
 * Drives fingerprint enrolment, verification, listing, deletion and naming on a disk by sending
 * short commands over a borrowed channel. Enrolment and verification are split in two: one call
 * only writes the command, and a later call on the same object reads the pending answer. Between
 * the two enrolment calls the object holds state, either the finger list taken beforehand or, for
 * Lumo, the requested index. Public calls check the channel and marker before anything is sent,
 * and reply bytes that become output go through the DiskReply readers.
 */
#include "COSAPI/disk/FPAPI_Disk.h"

#include <cstring>

#include "COSAPI/disk/DiskReplies.h"

const uint8_t DiskFingerprints::m_thirdPartyWrite[DISK_CDB_LEN] = {0x3B, 0x02, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};
const uint8_t DiskFingerprints::m_thirdPartyRead[DISK_CDB_LEN] = {0x3C, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};

namespace {

// `kind` is tested before `value.index` is read, so the index is used only for index records.
// `maxIndex` is inclusive; callers with a slot count pass count - 1.
bool IsIndexRecord(const _COSAPI_FPRecord* r, uint64_t maxIndex) {
  return r != nullptr && r->kind == COSAPI_FPRECORD_INDEX && r->value.index <= maxIndex;
}

// Slot offset (index * 33) and slot length 00 21.
void PutSlotAddress(uint64_t index, uint8_t* out) {
  // Index 199 gives 199 * 33 = 6567 = 0x19A7, sent as 19 A7. Two bytes are enough for the indexes
  // the callers let through.
  const uint64_t offset = index * DISK_NAME_SLOT_LEN;
  out[0] = static_cast<uint8_t>(offset >> 8);
  out[1] = static_cast<uint8_t>(offset);
  out[2] = 0x00;
  out[3] = static_cast<uint8_t>(DISK_NAME_SLOT_LEN);
}

}  // namespace

DiskFingerprints::DiskFingerprints(BaseAPIEx_Orlen* channel) : m_channel(channel), m_marker(DiskMarker_Make()) {
  // A constructor has no return code here, so a failed allocation is kept as a null pointer and
  // reported as HOST_MEMORY by the enrolment calls. The other operations do not need these lists
  // and still work.
  if (COSAPI_NewFPRecord(DISK_FP_LIST_CAPACITY, &m_snapshot) != VESK_RET_OK) m_snapshot = nullptr;
  if (COSAPI_NewFPRecord(DISK_FP_LIST_CAPACITY, &m_comparison) != VESK_RET_OK) m_comparison = nullptr;
}

DiskFingerprints::~DiskFingerprints() {
  // The count handed back must be the one used for allocation, not m_snapshotCount, which only
  // says how many entries were filled.
  COSAPI_DeleteFPRecord(m_snapshot, DISK_FP_LIST_CAPACITY);
  COSAPI_DeleteFPRecord(m_comparison, DISK_FP_LIST_CAPACITY);
}

// Run first by the operations, so a missing channel or marker is reported ahead of any argument
// error.
VeskRet DiskFingerprints::guards() const {
  if (m_channel == nullptr) return VESK_RET_BASEAPI_INVALID;
  if (!m_marker) return VESK_RET_PARSER_INVALID;
  return VESK_RET_OK;
}

VeskRet DiskFingerprints::enrollFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_EnrollFPMessage*) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (m_snapshot == nullptr) return VESK_RET_HOST_MEMORY;
  // The list must be taken before the enrol command goes out; taken later it could already hold
  // the new finger, and the comparison would find no difference. If listing fails, no enrolment is
  // started.
  ret = listInto(dev, ctx, m_snapshot, DISK_FP_LIST_CAPACITY, &m_snapshotCount);
  if (ret != VESK_RET_OK) return ret;
  return DiskCommandWrite(m_channel, dev, ctx, DISK_FP_ENROLL, nullptr, 0);
}

// Second half of enrolment. It needs the snapshot that enrollFP stored in this same object; until
// the pending read returns OK its code goes straight back to the caller, the snapshot stays
// untouched, and the call can be repeated.
VeskRet DiskFingerprints::getEnrollFPState(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                           const _COSAPI_GetFPStatusParam*, _COSAPI_FPRecord* result) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  DiskReply reply;
  ret = DiskPendingRead(m_channel, dev, ctx, &reply);
  if (ret != VESK_RET_OK) return ret;
  if (m_comparison == nullptr) return VESK_RET_HOST_MEMORY;
  // The list is read again only once the disk has reported success, into a second buffer so that
  // the snapshot survives for the comparison.
  ret = listInto(dev, ctx, m_comparison, DISK_FP_LIST_CAPACITY, &m_comparisonCount);
  if (ret != VESK_RET_OK) return ret;
  // `result` has room for a single record, hence a capacity of 1. The number found is not passed
  // on.
  size_t found = 1;
  return FPAPI::findDiff(m_comparison, m_comparisonCount, m_snapshot, m_snapshotCount, result, &found);
}

VeskRet DiskFingerprints::verifyFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_VerifyFPMessage*) {
  const VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  return DiskCommandWrite(m_channel, dev, ctx, DISK_FP_VERIFY, nullptr, 0);
}

VeskRet DiskFingerprints::getVerifyFPState(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                           const _COSAPI_GetFPStatusParam*, _COSAPI_VerifyFPResult* results,
                                           size_t* count) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  // Tested before the pending read, so a call without `count` causes no traffic.
  if (count == nullptr) return VESK_RET_ARGUMENTBAD;
  DiskReply reply;
  ret = DiskPendingRead(m_channel, dev, ctx, &reply);
  if (ret != VESK_RET_OK) return ret;
  return DiskReply_IndexResults(reply.data(), reply.size(), results, count);
}

VeskRet DiskFingerprints::abortFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  const VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  return DiskCommandWrite(m_channel, dev, ctx, DISK_FP_ABORT, nullptr, 0);
}

VeskRet DiskFingerprints::calibrateFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  const VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  // Unlike enrol and verify, this is a full command exchange whose status comes back from this
  // very call; there is no pending read afterwards.
  return DiskCommand(m_channel, dev, ctx, DISK_FP_CALIBRATE, nullptr, 0, nullptr);
}

VeskRet DiskFingerprints::getFPList(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_FPRecord* list,
                                    size_t* count) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (count == nullptr) return VESK_RET_ARGUMENTBAD;
  DiskReply reply;
  ret = DiskCommand(m_channel, dev, ctx, DISK_FP_LIST, nullptr, 0, &reply);
  if (ret != VESK_RET_OK) return ret;
  return DiskReply_IndexList(reply.data(), reply.size(), list, count);
}

VeskRet DiskFingerprints::deleteFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_FPRecord* list,
                                   size_t count) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  // A null list means delete all fingers, whatever `count` says. A non-null list with `count` 0 is
  // different: it sends nothing and returns OK.
  if (list == nullptr) return DiskCommand(m_channel, dev, ctx, DISK_FP_DELETE, nullptr, 0, nullptr);
  // Checking the whole list first means a bad record at the end cannot leave the earlier fingers
  // already deleted.
  for (size_t i = 0; i < count; ++i) {
    if (!IsIndexRecord(&list[i], DISK_FP_MAX_INDEX)) return VESK_RET_ARGUMENTBAD;
  }
  for (size_t i = 0; i < count; ++i) {
    const uint8_t index = static_cast<uint8_t>(list[i].value.index);
    ret = DiskCommand(m_channel, dev, ctx, DISK_FP_DELETE, &index, 1, nullptr);
    // The loop stops at the first failure; fingers deleted before it stay deleted.
    if (ret != VESK_RET_OK) return ret;
  }
  return VESK_RET_OK;
}

VeskRet DiskFingerprints::writeFPName(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_FPRecord* record,
                                      const char* name) {
  const VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (name == nullptr || !IsIndexRecord(record, DISK_FP_NAME_SLOTS - 1)) return VESK_RET_ARGUMENTBAD;
  // Looking at no more than 33 bytes is enough to tell that a name is too long, even when it has
  // no terminator nearby.
  const size_t len = strnlen(name, DISK_NAME_MAX + 1);
  if (len > DISK_NAME_MAX) return VESK_RET_ARGUMENTBAD;
  // The zero fill supplies the padding after the name. Index 2 with "Ann" gives 00 42 00 21, then
  // 03 41 6E 6E and 29 zeros, 37 bytes in all.
  uint8_t data[4 + DISK_NAME_SLOT_LEN] = {};
  PutSlotAddress(record->value.index, data);
  data[4] = static_cast<uint8_t>(len);
  std::memcpy(data + 5, name, len);
  return DiskCommand(m_channel, dev, ctx, DISK_FP_WRITE_NAME, data, sizeof data, nullptr);
}

VeskRet DiskFingerprints::readFPName(DeviceIo_Handle* dev, _cosDeviceContext* ctx, const _COSAPI_FPRecord* record,
                                     char* buffer, size_t* length) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (buffer == nullptr || length == nullptr || !IsIndexRecord(record, DISK_FP_NAME_SLOTS - 1)) {
    return VESK_RET_ARGUMENTBAD;
  }
  uint8_t address[4];
  PutSlotAddress(record->value.index, address);
  DiskReply reply;
  ret = DiskCommand(m_channel, dev, ctx, DISK_FP_READ_NAME, address, sizeof address, &reply);
  if (ret != VESK_RET_OK) return ret;
  // Bytes past the 33-byte slot are cut off. A shorter reply keeps its own size, and the reader
  // fills in zeros.
  const size_t n = reply.size() < DISK_NAME_SLOT_LEN ? reply.size() : DISK_NAME_SLOT_LEN;
  return DiskReply_NameSlot(reply.data(), n, buffer, length);
}

VeskRet DiskFingerprints::getFPVerifyState(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                           const _COSAPI_FPRecord* record, uint8_t* state) {
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (state == nullptr || !IsIndexRecord(record, DISK_FP_MAX_STATE_INDEX)) return VESK_RET_ARGUMENTBAD;
  // Index 3 becomes 0x30. The limit of 15 ensures that the shift loses no bits in the cast.
  const uint8_t which = static_cast<uint8_t>(record->value.index << 4);
  ret = DiskCommand(m_channel, dev, ctx, DISK_FP_VERIFY_STATE, &which, 1, nullptr);
  // A verify-fail status is an answer here, not an error: it means state 0. Other codes are
  // returned and leave *state alone.
  if (ret == VESK_RET_OK || ret == VESK_RET_DEV_PIN_VERIFY_FAIL) {
    *state = ret == VESK_RET_OK ? 1 : 0;
    return VESK_RET_OK;
  }
  return ret;
}

VeskRet FPAPI_FPDiskLumo::enrollFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                   const _COSAPI_EnrollFPMessage* message) {
  if (m_lumoChannel == nullptr) return VESK_RET_BASEAPI_INVALID;
  const VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  if (message == nullptr || !IsIndexRecord(&message->target, DISK_FP_MAX_INDEX)) return VESK_RET_ARGUMENTBAD;
  // Stored before the command is written, so a failed write still replaces the index that
  // getEnrollFPState will report.
  m_enrollIndex = message->target.value.index;
  const uint8_t index = static_cast<uint8_t>(m_enrollIndex);
  return DiskCommandWrite(m_lumoChannel, dev, ctx, DISK_FP_ENROLL, &index, 1);
}

VeskRet FPAPI_FPDiskLumo::getEnrollFPState(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                           const _COSAPI_GetFPStatusParam*, _COSAPI_FPRecord* result) {
  if (m_lumoChannel == nullptr) return VESK_RET_BASEAPI_INVALID;
  VeskRet ret = guards();
  if (ret != VESK_RET_OK) return ret;
  DiskReply reply;
  ret = DiskPendingRead(m_lumoChannel, dev, ctx, &reply);
  if (ret != VESK_RET_OK) return ret;
  // The disk is not asked which finger was enrolled; the index comes from the last accepted
  // enrollFP on this object, or is 0 if there was none. No finger lists are compared, and a null
  // `result` just asks for the status.
  if (result != nullptr) return COSAPI_InitFPRecord_Index(result, m_enrollIndex);
  return VESK_RET_OK;
}
