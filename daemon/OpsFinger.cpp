// "fpEnroll", "fpQuery", "fpDel" and the progress operations "fpGetStatus",
// "fpGetVerifyStatus" and "fpCancel". The enrolment runs on a thread of
// its own; the page follows it with "fpGetStatus".
#include <json/value.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/FidoUafFactory.h"
#include "daemon/HostLog.h"
#include "daemon/Info.h"
#include "daemon/OperationSupport.h"
#include "daemon/ResultText.h"
#include "uafcore/client/VkFp.h"

using namespace uafhost;

namespace {

constexpr int kRemoveAll = 1;

// A library removal result as the page sees it; failed is the code of
// any failure other than a busy device.
int RemovalStatus(int result, int failed) {
  if (result == kLibraryOk) return kResultSuccess;
  if (result == kResultDeviceBusy) return kResultDeviceBusy;
  return failed;
}

}  // namespace

// The enrolment thread: owns the record while the enrolment flag is set
// and ends the enrolment after its last use of it. It also holds what its
// request held (the dispatch lock, its entry in the cancel record) until
// the enrolment ended, so other device operations answer busy at once
// instead of waiting in the library for the whole finger wait, and a page
// that read the final state finds the next enrolment free to start.
void CFidoUafFactory::userEnrollThread(EnrollData* data, Admission admission) {
  int failure = 0;
  if (IsMouseKind(data->authType)) {
    // The call's own alias and result: a stop may leave it running.
    struct EnrollCall {
      std::string alias;
      int result = 0;
    };
    const auto call = std::make_shared<EnrollCall>();
    call->alias.assign(data->aliasName, static_cast<size_t>(data->aliasLen));
    int result = 0;
    try {
      if (fingerOps_.Run(admission.ticket, [call] {
            call->result = VkFpEnroll(call->alias.c_str(), static_cast<int>(call->alias.size()));
          })) {
        result = call->result;
      } else {
        result = failure = kEnrollCancelled;
      }
    } catch (const std::exception&) {
      // No thread for the library call: this enrolment fails, not the daemon.
      uaf_printf("userEnrollThread: the enrolment could not start\n");
      result = failure = kEnrollFailed;
    }
    data->optRes = result;
  }
  uaf_printf("rollData->optRes = %d\r\n", data->optRes);
  CInfo::EndEnrolment(failure);
  uaf_printf(" userEnrollThread end \n");
}

void CFidoUafFactory::SetEnrollRunning(bool running) {
  {
    std::lock_guard<std::mutex> lock(enrollRunMu_);
    enrollRunning_ = running;
  }
  enrollEnded_.notify_all();
}

int CFidoUafFactory::fpMouseEnrollOpt(Running& running, const std::string& document, const std::string& authType) {
  if (CInfo::GetEnrollStart()) {
    uaf_printf("reClickEnrollBtn");
    return kResultSuccess;
  }
  JoinEnrollThread();
  m_enrollData = EnrollData();
  int ret = kResultParameterError;
  Json::Value root;
  std::string alias;
  if (isFpmouse(authType) && ParseDocument(document, &root) && HasMembers(root) &&
      OptCText(root, "aliasName", &alias) && alias.size() < kAliasNameSize) {
    memcpy(m_enrollData.aliasName, alias.data(), alias.size());
    m_enrollData.aliasLen = static_cast<int>(alias.size());
    m_enrollData.optRes = 0;
    m_enrollData.authType = authType;
    NoteEnrolment(running);
    CInfo::BeginEnrolment(IsMouseKind(authType));
    EnrollData* data = &m_enrollData;
    Admission handed = std::move(running.admission);
    SetEnrollRunning(true);
    try {
      const std::lock_guard<std::mutex> storing(enrollThreadStore_);
      enrollThread_ = std::thread(
          [this, data](Admission admission) {
            { const std::lock_guard<std::mutex> stored(enrollThreadStore_); }
            userEnrollThread(data, std::move(admission));
            SetEnrollRunning(false);
          },
          std::move(handed));
    } catch (...) {
      SetEnrollRunning(false);
      CInfo::EndEnrolment();  // no thread will end it
      throw;
    }
    ret = kResultSuccess;
  }
  uaf_printf("fpMouseEnrollOpt return ret = %d \n", ret);
  return ret;
}

int CFidoUafFactory::fpGetStatus(const std::string& authType) {
  uaf_printf("fpGetStatus is %s", authType.c_str());
  if (!isFpmouse(authType)) return kResultParameterError;
  const int state = CInfo::GetEnrollStatus();
  uaf_printf("\n fpGetStatus :ret = %d\r\n", state);
  return state == kLibraryOk ? kResultSuccess : state;
}

std::string CFidoUafFactory::fpGetVerifyStatus(const std::string&) {
  const int process = CInfo::GetProcessStatus();
  const int finger = CInfo::GetEnrollStatus();
  uaf_printf("fpGetVerifyStatus :GetProcessStatus = %d fingerState = %d \r\n", process, finger);
  return jsSendServerResponse(std::string(), process);
}

int CFidoUafFactory::fpCancel(const Running& running, const std::string& authType) {
  if (!isFpmouse(authType)) return kResultParameterError;
  // Only what was accepted is stopped, and of that what arrived before
  // the cancel: with nothing running or waiting a cancel reaches no device
  // and changes no state a poll reads.
  if (IsMouseKind(authType)) fingerOps_.Cancel(running.context.arrival);
  return kResultSuccess;
}

std::string CFidoUafFactory::fpQuerryOpt(const std::string& authType) {
  if (!IsMouseKind(authType)) return OwnAnswer(kResultParameterError);
  std::vector<finger_list_info> list(kVkFpFingerListCount);
  int count = 0;
  const int result = VkFpGetFpInfo(list.data(), &count);
  if (result != kLibraryOk) return OwnAnswer(result);
  const int fingers = std::clamp(count, 0, static_cast<int>(kVkFpFingerListCount));
  if (fingers == 0) return OwnAnswer(kResultNoFingers);
  Json::Value array(Json::arrayValue);
  for (int i = 0; i < fingers; ++i) {
    Json::Value entry(Json::objectValue);
    entry["aliasName"] = BufferText(list[i].name, sizeof list[i].name);
    entry["fpIndex"] = std::to_string(list[i].index);
    array.append(entry);
  }
  return OwnAnswer(kResultSuccess, array);
}

int CFidoUafFactory::fpMouseDelOpt(const std::string& document, const std::string& authType) {
  Json::Value root;
  if (!isFpmouse(authType) || !ParseDocument(document, &root)) return kResultParameterError;
  int32_t isAll = 0;
  if (!OptInt(root, "isAll", &isAll)) return kResultParameterError;
  if (isAll != kRemoveAll) {
    int32_t index = 0;
    std::string alias;
    if (!OptInt(root, "fpIndex", &index) || !OptCText(root, "aliasName", &alias)) return kResultParameterError;
    if (!IsMouseKind(authType)) return kResultParameterError;
    // An index the module cannot address is refused before anything is
    // sent: cut to its one byte it would name another finger.
    if (index < kVkFpFingerIndexMin || index > kVkFpFingerIndexMax) return kResultParameterError;
    // Without an alias the library deletes the one finger at the index.
    return RemovalStatus(VkFpRemove(alias.c_str(), static_cast<int>(alias.size()), index), kResultParameterError);
  }
  if (!IsMouseKind(authType)) return kResultParameterError;
  return RemovalStatus(VkFpRemoveAll(), kResultDeleteFailed);
}
