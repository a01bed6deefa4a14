// What the fingerprint objects of the keys share: the channel, the marker
// and the two template lists that tell which template an enrolment made.
// The key picks the slot, so the templates are listed when the enrolment
// starts (snapshot) and again once it has finished (comparison); the new
// template is the first of the comparison with no twin in the snapshot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/interfaces/FPAPI.h"
#include "COSAPI/key/KeyExchange.h"

// Room of each enrolment list.
constexpr uint64_t FPKEY_LIST_CAPACITY = 128;
// A template index travels as index + 1 in one byte, where 0 means "all":
// 255 would delete every template.
constexpr uint64_t FPKEY_MAX_INDEX = 254;

// A record list of FPKEY_LIST_CAPACITY records, released with it.
class FPKeyRecordList {
 public:
  FPKeyRecordList();  // throws std::bad_alloc when it cannot be made
  ~FPKeyRecordList();
  FPKeyRecordList(const FPKeyRecordList&) = delete;
  FPKeyRecordList& operator=(const FPKeyRecordList&) = delete;

  _COSAPI_FPRecord* records() const { return m_records; }
  size_t count = 0;  // valid records

 private:
  _COSAPI_FPRecord* m_records = nullptr;
};

// Makes `record` a kind-1 record of `index`, releasing bytes it owned.
void FPKey_SetIndexRecord(_COSAPI_FPRecord* record, uint64_t index);

// The two-call rule over `n` reply items written one per record:
// no array: *count := n; a count below n: *count := n and 0x80000008,
// records untouched; otherwise `write(i)` for each item and *count := n.
template <class Write>
VeskRet FPKey_FillList(bool haveArray, size_t* count, size_t n, Write write) {
  if (!haveArray) {
    *count = n;
    return VESK_RET_OK;
  }
  if (*count < n) {
    *count = n;
    return VESK_RET_BUFFER_TOO_SMALL;
  }
  for (size_t i = 0; i < n; ++i) {
    const VeskRet ret = write(i);
    if (ret != VESK_RET_OK) return ret;
  }
  *count = n;
  return VESK_RET_OK;
}

template <class Channel>
class FPAPI_KeyBase : public FPAPI {
 public:
  explicit FPAPI_KeyBase(Channel* channel) : m_channel(channel), m_marker(Key_NewMarker()) {}

  // The key does not calibrate on request.
  VeskRet calibrateFP(DeviceIo_Handle*, _cosDeviceContext*) override { return VESK_RET_NOT_SUPPORTED; }

 protected:
  VeskRet checkObject() const { return Key_CheckObject(m_channel, m_marker); }
  Channel* channel() const { return m_channel; }

  // Snapshot before the start command; a failed list keeps the enrolment
  // from starting and leaves an empty snapshot.
  VeskRet takeSnapshot(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
    return listInto(dev, ctx, m_snapshot.records(), FPKEY_LIST_CAPACITY, &m_snapshot.count);
  }

  // After the key reported the enrolment finished: the new template into
  // `out` (capacity 1). `out` is emptied first, so that a record left from
  // an earlier call never reads as the new one.
  VeskRet deliverNewTemplate(DeviceIo_Handle* dev, _cosDeviceContext* ctx, _COSAPI_FPRecord* out) {
    if (out != nullptr) COSAPI_FreeFPRecord(out);
    const VeskRet ret = listInto(dev, ctx, m_comparison.records(), FPKEY_LIST_CAPACITY, &m_comparison.count);
    if (ret != VESK_RET_OK) return ret;
    size_t one = 1;
    return FPAPI::findDiff(m_comparison.records(), m_comparison.count, m_snapshot.records(), m_snapshot.count, out,
                           &one);
  }

 private:
  Channel* m_channel;
  KeyMarker m_marker;
  FPKeyRecordList m_snapshot;
  FPKeyRecordList m_comparison;
};
