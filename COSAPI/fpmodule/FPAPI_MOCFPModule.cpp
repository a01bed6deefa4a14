/*
 * Runs fingerprint operations that a module carries out itself, by turning each call into a
 * command byte with big-endian fields and decoding the reply. Enrolment and verification only
 * start the work; the caller then asks for the state, and both state calls send the same poll
 * command. The enrolled index is kept in the object between those two calls, as the poll reply is
 * not read for it. Differences between modules sit in the rules given to the constructor, so the
 * template code is shared by the channel types instantiated near the end. Index lists arrive as
 * bitmaps and leave as records.
 */
#include "COSAPI/fpmodule/FPAPI_MOCFPModule.h"

#include <cstring>
#include <vector>

#include "COSAPI/fpmodule/COSFeature_FPModule.h"

namespace {

constexpr uint8_t kCmdEnroll = 0x31;
constexpr uint8_t kCmdPoll = 0xF1;
constexpr uint8_t kCmdVerifyRange = 0x32;
constexpr uint8_t kCmdVerifySet = 0x33;
constexpr uint8_t kCmdAbort = 0xF2;
constexpr uint8_t kCmdCalibrate = 0x40;
constexpr uint8_t kCmdList = 0x1F;
constexpr uint8_t kCmdListBios = 0x1E;
constexpr uint8_t kCmdDelete = 0x0C;
constexpr uint8_t kCmdDeleteAll = 0x0D;
// Indexed by the image kind, so the order matters: kind 1 sends 0x44.
constexpr uint8_t kCmdImage[] = {0x43, 0x44, 0x45};
constexpr uint8_t kCmdSysPara = 0xA1;

constexpr uint64_t kMax16 = 0xFFFF;
constexpr uint64_t kMax8 = 0xFF;

// Per-operation time-outs of the channel kinds.
constexpr FPModuleWait kEnrollPollWait{2000, 2000, 0, 800};
constexpr FPModuleWait kVerifyPollWait{2000, 900, 0, 800};
constexpr FPModuleWait kCalibrateWait{5000, 0, 0, 5000};
constexpr FPModuleWait kAbortWait{0, 1000, 0, 500};
constexpr FPModuleWait kImageWait{60000, 0, 60000, 60000, FPMODULE_LARGEST_FRAME};
// Starts, lists and system parameters: a time-out on the serial line only.
constexpr FPModuleWait kCommandWait{0, 0, 0, 300};

// Keeps only the low 16 bits, so callers compare with kMax16 first. 300 becomes 01 2C.
void PutBe16(uint8_t* p, uint64_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The index in a record's value is read only after this test has passed.
bool IsIndexRecord(const _COSAPI_FPRecord& r) { return r.kind == COSAPI_FPRECORD_INDEX; }

}  // namespace

// Sends the start of an enrolment and returns without waiting for the finger; getEnrollFPState
// follows it up. Index 300 with 6 presses and options 1 and 3 set is sent as 01 2C 06 00 05.
template <typename Channel>
VeskRet FPAPI_MOCFPModuleBase<Channel>::enrollFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                 const _COSAPI_EnrollFPMessage* message) {
  VeskRet ret = m_exchange.ready();
  if (ret != VESK_RET_OK) return ret;
  if (message == nullptr || !IsIndexRecord(message->target)) return VESK_RET_ARGUMENTBAD;
  // Index and press count must fit their fields: a cut value would enrol
  // into another slot.
  const uint64_t index = message->target.value.index;
  if (index > kMax16 || message->pressCount > kMax8) return VESK_RET_ARGUMENTBAD;
  uint8_t data[5];
  PutBe16(data, index);
  data[2] = static_cast<uint8_t>(message->pressCount);
  data[3] = 0x00;
  data[4] = static_cast<uint8_t>((message->option1 != 0 ? 0x04 : 0) |
                                 (message->option2 != 0 ? 0x02 : 0) |
                                 (message->option3 != 0 ? 0x01 : 0));
  // With this rule the new index is kept even if the start fails. Without it a failed start leaves
  // the index of the enrolment before.
  if (m_rules.rememberBeforeSend) m_enrollIndex = index;
  ret = m_exchange.run(dev, ctx, kCmdEnroll, data, sizeof data, nullptr, kCommandWait);
  if (ret == VESK_RET_OK) m_enrollIndex = index;
  return ret;
}

// The record is filled from the index enrollFP remembered, so the poll must go through the same
// object that started the enrolment. A null result just asks for the state.
template <typename Channel>
VeskRet FPAPI_MOCFPModuleBase<Channel>::getEnrollFPState(DeviceIo_Handle* dev,
                                                         _cosDeviceContext* ctx,
                                                         const _COSAPI_GetFPStatusParam*,
                                                         _COSAPI_FPRecord* result) {
  VeskRet ret = poll(dev, ctx, nullptr, kEnrollPollWait);
  if (ret != VESK_RET_OK) return ret;
  return result != nullptr ? COSAPI_InitFPRecord_Index(result, m_enrollIndex) : VESK_RET_OK;
}

// Sends one of two searches, and the match is fetched later with getVerifyFPState. A range is a
// first index and a count: 10 and 5 go out as 00 0A 00 05. A set is a plain row of index bytes: 1,
// 3 and 7 go out as 01 03 07.
template <typename Channel>
VeskRet FPAPI_MOCFPModuleBase<Channel>::verifyFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                 const _COSAPI_VerifyFPMessage* message) {
  VeskRet ret = m_exchange.ready();
  if (ret != VESK_RET_OK) return ret;
  if (message == nullptr) return VESK_RET_ARGUMENTBAD;
  if (message->mode == COSAPI_VERIFY_RANGE) {
    const _COSAPI_FPRecord& first = message->u.range.first;
    if (!IsIndexRecord(first)) return VESK_RET_ARGUMENTBAD;
    if (first.value.index > kMax16 || message->u.range.count > kMax16) return VESK_RET_ARGUMENTBAD;
    uint8_t data[4];
    PutBe16(data, first.value.index);
    PutBe16(data + 2, message->u.range.count);
    return m_exchange.run(dev, ctx, kCmdVerifyRange, data, sizeof data, nullptr, kCommandWait);
  }
  if (message->mode != COSAPI_VERIFY_SET) return VESK_RET_ARGUMENTBAD;

  // Modules under this rule must have a feature record that announces list verification. A channel
  // without a record is treated like one that lacks the function, and nothing is sent.
  if (m_rules.verifySetNeedsFeature) {
    const COSFeature_FPModule* feature = m_exchange.channel()->feature();
    if (feature == nullptr || feature->m_supportVerifyList == 0) return VESK_RET_NOT_SUPPORTED;
  }
  const _COSAPI_FPRecord* records = message->u.set.records;
  const uint64_t count = message->u.set.count;
  if (records == nullptr) return VESK_RET_ARGUMENTBAD;
  // Bounded before the reserve below, so an absurd count is refused instead of being turned into a
  // huge allocation.
  if (count > FPMODULE_MAX_DATA) return VESK_RET_DATA_LEN_ERROR;
  std::vector<uint8_t> data;
  data.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    // One byte per index: an index above 255 would name another finger.
    if (!IsIndexRecord(records[i]) || records[i].value.index > kMax8) return VESK_RET_ARGUMENTBAD;
    data.push_back(static_cast<uint8_t>(records[i].value.index));
  }
  // An empty set is still sent, as a command without data; the module decides what that means.
  return m_exchange.run(dev, ctx, kCmdVerifySet, data.empty() ? nullptr : data.data(), data.size(), nullptr,
                        kCommandWait);
}

// Polls once per the module's rule and decodes one match. A reply of 00 05 00 5A gives index 5 and
// value 90. The count is output only and is not read as a capacity, so a results array must have
// room for one entry.
template <typename Channel>
VeskRet FPAPI_MOCFPModuleBase<Channel>::getVerifyFPState(DeviceIo_Handle* dev,
                                                         _cosDeviceContext* ctx,
                                                         const _COSAPI_GetFPStatusParam*,
                                                         _COSAPI_VerifyFPResult* results,
                                                         size_t* count) {
  VeskRet ret = m_exchange.ready();
  if (ret != VESK_RET_OK) return ret;
  if (count == nullptr) return VESK_RET_ARGUMENTBAD;
  CmdSet_SModule reply;
  ret = poll(dev, ctx, &reply, kVerifyPollWait);
  if (ret != VESK_RET_OK) return ret;
  // Two big-endian fields of two bytes each are read below. The length is checked even when the
  // caller passes no results.
  if (FPModule_ReplyLength(reply) < 4) return VESK_RET_RECEIVE_DATA_INVALID;
  if (results != nullptr) {
    const uint8_t* d = reply.replyBuffer();
    ret = COSAPI_InitFPRecord_Index(&results[0].record, Be16(d));
    if (ret != VESK_RET_OK) return ret;
    results[0].value = Be16(d + 2);
  }
  *count = 1;
  return VESK_RET_OK;
}

// Repeats the poll only while the module answers DEV_STATUS_FAIL, at most pollSends times and with
// no pause of its own. Success or another error ends it at once: with 3 sends allowed, an OK on
// the second is returned and the third is not made.
template <typename Channel>
VeskRet FPAPI_MOCFPModuleBase<Channel>::poll(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                             CmdSet_SModule* reply, const FPModuleWait& wait) {
  // This start value lets the loop begin; it is also the result if the rule allows no sends.
  VeskRet ret = VESK_RET_DEV_STATUS_FAIL;
  for (unsigned sent = 0; sent < m_rules.pollSends && ret == VESK_RET_DEV_STATUS_FAIL; ++sent) {
    ret = m_exchange.run(dev, ctx, kCmdPoll, nullptr, 0, reply, wait);
  }
  return ret;
}

// Leaves m_enrollIndex as it is, so the remembered index outlives an aborted enrolment.
template <typename Channel>
VeskRet FPAPI_MOCFPModuleBase<Channel>::abortFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  return m_exchange.run(dev, ctx, kCmdAbort, nullptr, 0, nullptr, kAbortWait);
}

template <typename Channel>
VeskRet FPAPI_MOCFPModuleBase<Channel>::calibrateFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx) {
  return m_exchange.run(dev, ctx, kCmdCalibrate, nullptr, 0, nullptr, kCalibrateWait);
}

template <typename Channel>
VeskRet FPAPI_MOCFPModuleBase<Channel>::getFPList(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                  _COSAPI_FPRecord* list, size_t* count) {
  return readIndexTableWith(dev, ctx, kCmdList, list, count);
}

// Bit b of byte i, counted from the lowest bit, stands for index i * 8 + b. A bitmap of 05 80 has
// bits 0 and 2 in the first byte and bit 7 in the second, which gives the records 0, 2 and 15 in
// rising order.
template <typename Channel>
VeskRet FPAPI_MOCFPModuleBase<Channel>::readIndexTableWith(DeviceIo_Handle* dev,
                                                           _cosDeviceContext* ctx, uint8_t command,
                                                           _COSAPI_FPRecord* list, size_t* count) {
  VeskRet ret = m_exchange.ready();
  if (ret != VESK_RET_OK) return ret;
  if (count == nullptr) return VESK_RET_BASEAPI_INVALID;
  CmdSet_SModule reply;
  ret = m_exchange.run(dev, ctx, command, nullptr, 0, &reply, kCommandWait);
  if (ret != VESK_RET_OK) return ret;
  uint64_t bytes = FPModule_ReplyLength(reply);
  // A fixed size makes a shorter reply invalid and ignores bytes beyond it; 32 bytes cover indexes
  // 0 to 255. Zero takes the bitmap as long as the reply is.
  if (m_rules.bitmapBytes != 0) {
    if (bytes < m_rules.bitmapBytes) return VESK_RET_RECEIVE_DATA_INVALID;
    bytes = m_rules.bitmapBytes;
  }
  const uint8_t* map = reply.replyBuffer();
  // The set bits are counted before a record is written, because the capacity check needs the
  // total.
  uint64_t used = 0;
  for (uint64_t i = 0; i < bytes; ++i) {
    for (int b = 0; b < 8; ++b) used += (map[i] >> b) & 1;
  }
  // A list that does not fit gets the needed count.
  bool proceed = false;
  ret = COS_CheckCapacity(list, count, used, ShortBuffer::ReportNeeded, &proceed);
  // The flag, not the return code, decides whether the list may be written.
  if (!proceed) return ret;
  uint64_t written = 0;
  for (uint64_t i = 0; i < bytes; ++i) {
    for (int b = 0; b < 8; ++b) {
      if (((map[i] >> b) & 1) == 0) continue;
      ret = COSAPI_InitFPRecord_Index(&list[written++], i * 8 + static_cast<uint64_t>(b));
      if (ret != VESK_RET_OK) return ret;
    }
  }
  *count = written;
  return VESK_RET_OK;
}

// A null list means delete everything, whatever the count says, while a list with count 0 deletes
// nothing. Callers must therefore not pass null for an empty selection.
template <typename Channel>
VeskRet FPAPI_MOCFPModuleBase<Channel>::deleteFP(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                 const _COSAPI_FPRecord* list, size_t count) {
  VeskRet ret = m_exchange.ready();
  if (ret != VESK_RET_OK) return ret;
  if (list == nullptr) return deleteAllCharacters(dev, ctx);
  // All records are checked first, so that a bad one leaves every
  // template in place.
  for (size_t i = 0; i < count; ++i) {
    if (!IsIndexRecord(list[i]) || list[i].value.index > kMax16) return VESK_RET_ARGUMENTBAD;
  }
  // One command per record. If the module refuses one, the templates before it are already gone
  // and those after it stay.
  for (size_t i = 0; i < count; ++i) {
    ret = deleteCharacter(dev, ctx, list[i].value.index, 1);
    if (ret != VESK_RET_OK) return ret;
  }
  return VESK_RET_OK;
}

// Deletes a run of count templates from index on: index 20 and count 1 go out as 00 14 00 01.
// Values above 16 bits are refused, since cutting them would hit other templates.
template <typename Channel>
VeskRet FPAPI_MOCFPModuleBase<Channel>::deleteCharacter(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                        uint64_t index, uint64_t count) {
  VeskRet ret = m_exchange.ready();
  if (ret != VESK_RET_OK) return ret;
  if (index > kMax16 || count > kMax16) return VESK_RET_ARGUMENTBAD;
  uint8_t data[4];
  PutBe16(data, index);
  PutBe16(data + 2, count);
  return m_exchange.run(dev, ctx, kCmdDelete, data, sizeof data);
}

template <typename Channel>
VeskRet FPAPI_MOCFPModuleBase<Channel>::deleteAllCharacters(DeviceIo_Handle* dev,
                                                            _cosDeviceContext* ctx) {
  return m_exchange.run(dev, ctx, kCmdDeleteAll, nullptr, 0);
}

// The output buffer is not looked at until the module has answered, so a call with too little room
// still costs a full image transfer, with waits of up to 60 seconds.
template <typename Channel>
VeskRet FPAPI_MOCFPModuleBase<Channel>::getSensorImage(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                       uint8_t kind, uint8_t* buffer,
                                                       size_t* length) {
  VeskRet ret = m_exchange.ready();
  if (ret != VESK_RET_OK) return ret;
  if (length == nullptr) return VESK_RET_ARGUMENTBAD;
  // Kinds 0 to 2 exist; the test also keeps the table access below in range.
  if (kind >= sizeof kCmdImage) return VESK_RET_NOT_SUPPORTED;
  CmdSet_SModule reply;
  ret = m_exchange.run(dev, ctx, kCmdImage[kind], nullptr, 0, &reply, kImageWait);
  if (ret != VESK_RET_OK) return ret;
  return CmdSet_PlaceOutput(reply.replyBuffer(), FPModule_ReplyLength(reply), buffer, length);
}

template <typename Channel>
VeskRet FPAPI_MOCFPModuleBase<Channel>::readSysPara(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                                    _AutoModuleSysParam* out) {
  VeskRet ret = m_exchange.ready();
  if (ret != VESK_RET_OK) return ret;
  if (out == nullptr) return VESK_RET_ARGUMENTBAD;
  CmdSet_SModule reply;
  ret = m_exchange.run(dev, ctx, kCmdSysPara, nullptr, 0, &reply, kCommandWait);
  if (ret != VESK_RET_OK) return ret;
  // A longer reply is accepted and only its leading bytes are used. A shorter one leaves the
  // caller's structure untouched.
  if (FPModule_ReplyLength(reply) < sizeof(_AutoModuleSysParam)) return VESK_RET_RECEIVE_DATA_INVALID;
  // Copied byte for byte, so the structure's layout and byte order must match what the module
  // sends.
  std::memcpy(out, reply.replyBuffer(), sizeof(_AutoModuleSysParam));
  return VESK_RET_OK;
}

// The member bodies exist only in this source file, so other files can link just these channel
// types. A new channel needs its own line here.
template class FPAPI_MOCFPModuleBase<BaseAPIEx_WBFKey>;
template class FPAPI_MOCFPModuleBase<BaseAPIEx_HIDKey>;
template class FPAPI_MOCFPModuleBase<BaseAPIEx_KestrinModule>;
template class FPAPI_MOCFPModuleBase<BaseAPIEx_SerialFPModule>;

// The WBF module's bitmap has any length; the HID module's covers 0-255.
FPAPI_WBFMOCFPModule::FPAPI_WBFMOCFPModule(BaseAPIEx_WBFKey* channel)
    : FPAPI_MOCFPModuleBase(channel, {0, true, false, 1}) {}

VeskRet FPAPI_WBFMOCFPModule::getFPListBios(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                            _COSAPI_FPRecord* list, size_t* count) {
  return readIndexTableWith(dev, ctx, kCmdListBios, list, count);
}

// Selector 0 reads the ordinary list and any other value the BIOS one, so 1 and 200 give the same
// table.
VeskRet FPAPI_WBFMOCFPModule::readIndexTable(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                             uint8_t selector, _COSAPI_FPRecord* list,
                                             size_t* count) {
  return readIndexTableWith(dev, ctx, selector == 0 ? kCmdList : kCmdListBios, list, count);
}

FPAPI_HIDMOCFPModule::FPAPI_HIDMOCFPModule(BaseAPIEx_HIDKey* channel)
    : FPAPI_MOCFPModuleBase(channel, {32, true, false, 1}) {}

// Gives the same records as getFPList, since both send the same command through the same decoder.
VeskRet FPAPI_HIDMOCFPModule::readIndexTable(DeviceIo_Handle* dev, _cosDeviceContext* ctx,
                                             _COSAPI_FPRecord* list, size_t* count) {
  return readIndexTableWith(dev, ctx, kCmdList, list, count);
}
