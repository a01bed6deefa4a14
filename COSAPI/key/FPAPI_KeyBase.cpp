/*
 * Makes and releases the fixed-size record lists used to compare templates around an enrolment,
 * and turns records into index records.
 */
#include "COSAPI/key/FPAPI_KeyBase.h"

#include <new>

FPKeyRecordList::FPKeyRecordList() {
  if (COSAPI_NewFPRecord(FPKEY_LIST_CAPACITY, &m_records) != VESK_RET_OK) throw std::bad_alloc();
}

FPKeyRecordList::~FPKeyRecordList() { COSAPI_DeleteFPRecord(m_records, FPKEY_LIST_CAPACITY); }

void FPKey_SetIndexRecord(_COSAPI_FPRecord* record, uint64_t index) {
  COSAPI_FreeFPRecord(record);
  COSAPI_InitFPRecord_Index(record, index);
}
