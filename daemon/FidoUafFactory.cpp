#include "daemon/FidoUafFactory.h"

#include <json/value.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <system_error>

#include "daemon/HostLog.h"
#include "daemon/Info.h"
#include "daemon/OperationSupport.h"
#include "daemon/RequestArrival.h"
#include "daemon/ResultText.h"
#include "daemon/WorkerSlots.h"
#include "uafcore/client/VkFp.h"
#include "utils/Cfg.h"
#include "utils/Json.h"
#include "utils/otp/COTP.h"

using namespace uafhost;

namespace {

struct OptName {
  const char* name;
  int number;
};

constexpr OptName kOperations[] = {
    {"checkConnect", kOptCheckConnect},
    {"fpEnroll", kOptFpEnroll},
    {"fpQuery", kOptFpQuery},
    {"fpDel", kOptFpDel},
    {"fpGetStatus", kOptFpGetStatus},
    {"fpCancel", kOptFpCancel},
    {"userSetUUID", kOptUserSetUUID},
    {"userGetUUID", kOptUserGetUUID},
    {"getDevicesState", kOptGetDevicesState},
    {"getDeviceInfo", kOptGetDeviceInfo},
    {"protocolProcess", kOptProtocolProcess},
    {"getDeviceRegister", kOptGetDeviceRegister},
    {"delDeviceRegister", kOptDelDeviceRegister},
    {"checkUserInfo", kOptCheckUserInfo},
    {"querryCert", kOptQuerryCert},
    {"reStoreCert", kOptReStoreCert},
    {"genRandom", kOptGenRandom},
    {"cryptoData", kOptCryptoData},
    {"getFpMouseAuthType", kOptGetFpMouseAuthType},
    {"fpGetVerifyStatus", kOptFpGetVerifyStatus},
    {"otpRegisterPre", kOptOtpRegisterPre},
    {"otpRegister", kOptOtpRegister},
    {"fpPubReg", kOptFpPubReg},
    {"fpPubAuth", kOptFpPubAuth},
    {"getPcDeviceID", kOptGetPcDeviceID},
    {"getPcDeviceIDVerify", kOptGetPcDeviceIDVerify},
    {"delPcDeviceIDVerify", kOptDelPcDeviceIDVerify},
    {"delPcDeviceID", kOptDelPcDeviceID},
};

struct KindClass {
  const char* kind;
  int cls;
  bool fingerprint;
};

constexpr KindClass kKinds[] = {
    {"00", kClassFpMouse, true}, {"04", kClassFpMouse, true}, {"24", kClassFpOther, true},
    {"10", kClassCamera, false}, {"15", kClassFpNoLib, true},
};

const KindClass* FindKind(const std::string& kind) {
  for (const KindClass& k : kKinds) {
    if (kind == k.kind) return &k;
  }
  return nullptr;
}

// Operations whose "optValue" is a text that must not be empty.
bool TakesOptValueText(int opt) {
  return opt == kOptProtocolProcess || opt == kOptCheckUserInfo || opt == kOptQuerryCert || opt == kOptReStoreCert;
}

bool NeedsAuthType(int opt) { return opt < kOptGetPcDeviceID && opt != kOptCheckConnect && opt != kOptGenRandom; }

// How an operation that finds the device taken answers 5015: in the shape
// its own failures have.
enum class BusyShape {
  kCommon,           // the common answer
  kOwn,              // "description" and "statusCode"
  kOwnNullResponse,  // the same with "uafResponse" null
};

struct LockedOperation {
  int number;
  BusyShape busy;
};

// The operations that use the device or the operation records, and so the
// dispatch lock. The polls and cancel only read or signal progress state,
// and the others touch nothing shared: they answer at once, also while an
// operation holds the lock waiting for a finger.
constexpr LockedOperation kLockedOperations[] = {
    {kOptFpEnroll, BusyShape::kCommon},
    {kOptFpQuery, BusyShape::kOwn},
    {kOptFpDel, BusyShape::kCommon},
    {kOptUserSetUUID, BusyShape::kCommon},
    {kOptUserGetUUID, BusyShape::kOwnNullResponse},
    {kOptGetDevicesState, BusyShape::kOwn},
    {kOptGetDeviceInfo, BusyShape::kOwn},
    {kOptProtocolProcess, BusyShape::kCommon},
    {kOptGetDeviceRegister, BusyShape::kOwn},
    {kOptDelDeviceRegister, BusyShape::kOwn},
    {kOptOtpRegisterPre, BusyShape::kOwn},
    {kOptOtpRegister, BusyShape::kOwn},
    {kOptFpPubReg, BusyShape::kOwn},
    {kOptFpPubAuth, BusyShape::kOwn},
};

const LockedOperation* FindLocked(int opt) {
  for (const LockedOperation& op : kLockedOperations) {
    if (op.number == opt) return &op;
  }
  return nullptr;
}

std::string BusyAnswer(BusyShape shape) {
  switch (shape) {
    case BusyShape::kCommon:
      return CFidoUafFactory::jsSendServerResponse(std::string(), kResultDeviceBusy);
    case BusyShape::kOwnNullResponse:
      return OwnAnswer(kResultDeviceBusy, Json::Value());
    case BusyShape::kOwn:
      break;
  }
  return OwnAnswer(kResultDeviceBusy);
}

// The cancel code of a finger operation that a cancel stopped before it
// took the device, in the shape its own failures have.
std::string CancelledInLineAnswer(int opt, BusyShape shape) {
  if (opt == kOptFpEnroll) return CFidoUafFactory::jsSendServerResponse(std::string(), kEnrollCancelled);
  if (opt == kOptFpPubAuth) return OwnAnswer(kEnrollCancelled);
  if (shape == BusyShape::kCommon) return CFidoUafFactory::jsSendServerResponse(std::string(), kResultUserCancel);
  return OwnAnswer(kResultUserCancel);
}

// "fpEnroll" and "fpPubReg" start an enrolment; while one runs they start
// nothing.
bool StartsEnrolment(int opt) { return opt == kOptFpEnroll || opt == kOptFpPubReg; }

// The operation a UAF message runs: the client reads every element in
// turn, each over the one before, so the last element's "header" "op"
// stands. "" when the message cannot be read.
std::string UafMessageOp(const std::string& optValue) {
  Json::Value outer;
  std::string request;
  if (!ParseDocument(optValue, &outer) || !vesk::json::TextMember(outer, "uafRequest", &request)) return {};
  Json::Value message;
  if (!ParseDocument(request, &message) || !message.isArray() || message.empty()) return {};
  const Json::Value* header = vesk::json::Member(message[message.size() - 1], "header");
  std::string op;
  if (header == nullptr || !vesk::json::TextMember(*header, "op", &op)) return {};
  return op;
}

// Whether the operation may hold the device while it waits for the user's
// finger. Only the mouse kinds reach the library, except fpPubAuth, which
// signs on the mouse whatever kind it names; a message whose operation is
// a Dereg asks for no finger; one that cannot be read counts as one that
// may.
bool WaitsForUser(int opt, const std::string& optValue, const std::string& authType) {
  if (opt == kOptFpPubAuth) return true;
  if (!IsMouseKind(authType)) return false;
  switch (opt) {
    case kOptFpEnroll:
    case kOptFpPubReg:
      return true;
    case kOptProtocolProcess:
      return UafMessageOp(optValue) != "Dereg";
    default:
      return false;
  }
}

// Whether the operation is answered at once and runs on (an enrolment):
// its page may close the connection after that answer, so that connection
// tells nothing of the page while the operation runs. In line it has not
// been answered yet, and a closed connection there is a page that left.
bool RunsOnAfterItsAnswer(int opt) { return opt == kOptFpEnroll; }

bool IsPoll(int opt) { return opt == kOptFpGetStatus || opt == kOptFpGetVerifyStatus; }

// Longest answer text logged with its prefix.
constexpr size_t kLoggedAnswerWithPrefix = 2047;

// The operations whose user data (the UUID sent, the UUID answered) is
// never printed or logged.
bool CarriesUserData(int opt) { return opt == kOptUserSetUUID || opt == kOptUserGetUUID; }

// The member of a UUID operation that holds the user data.
constexpr char kUuidMember[] = "uuid";

bool NamesUuidOperation(const std::string& literal) {
  return CarriesUserData(CFidoUafFactory::getOptInter(literal));
}

// Whether a string of the text may read as "userSetUUID", "userGetUUID" or
// "uuid": only a text holding "UUID", "uuid" or a \u escape has one.
bool MaySpellUserData(const std::string& text) {
  return text.find("UUID") != std::string::npos || text.find(kUuidMember) != std::string::npos ||
         text.find("\\u") != std::string::npos;
}

// The longest such string as written: a \u escape for every character.
constexpr size_t kLongestSpelling = 6 * (sizeof "userSetUUID" - 1);

void LogRequest(int opt, const std::string& document, bool keptOut) {
  uaf_printf("\n ------------------Request start--------------------------------\n");
  if (!keptOut) {
    printf("\ndecodeRequest.c_str() = %s\n", document.c_str());
    if (!IsPoll(opt)) uaf_printf("requestParam------------%s", document.c_str());
  }
  uaf_printf("\n------------------------------------------------*/--\n");
  uaf_printf("factory.jsPraseOpt ret = %d \n", opt);
}

void LogAnswer(int opt, const std::string& answer, bool keptOut) {
  constexpr char kRule[] = "\n ++++++++++++++++++++++++++++++++++++++++++++++++++++++++ \n";
  uaf_printf("%s", kRule);
  if (!IsPoll(opt) && !keptOut) {
    if (answer.size() <= kLoggedAnswerWithPrefix) {
      uaf_printf("strRespon is %s \n", answer.c_str());
    } else {
      uaf_printf("%s", answer.c_str());
    }
  }
  uaf_printf("%s", kRule);
}

}  // namespace

CFidoUafFactory::CFidoUafFactory() : CFidoUafFactory(kDispatchLockWait, kDispatchQueueWait) {}

CFidoUafFactory::CFidoUafFactory(std::chrono::milliseconds userWait, std::chrono::milliseconds queueWait)
    : dispatchLock_(userWait, queueWait) {
  VkFpFuncInit();
  COTP::Init();
  CCfg::CreatCfgFile();
  CCfg::ReadFromCfgFile();
}

// An enrolment still running keeps the library busy: wait for its thread
// (the library bounds the enrolment) before the library is stopped. A stop
// that ended the library (End) has joined both.
CFidoUafFactory::~CFidoUafFactory() {
  if (enrollThread_.joinable()) enrollThread_.join();
  if (libraryEndThread_.joinable()) {
    libraryEndThread_.join();
  } else if (libraryEnd_ == nullptr) {
    VkFpFuncUnInit();
  }
}

void CFidoUafFactory::JoinEnrollThread() {
  if (enrollThread_.joinable()) enrollThread_.join();
}

// The lock closes first: a cancelled holder lets go at once, and a waiter
// must not take the device in that moment.
void CFidoUafFactory::Stop(std::chrono::steady_clock::time_point fingerCallsUntil) {
  dispatchLock_.Close();
  fingerOps_.Stop(fingerCallsUntil);
}

bool CFidoUafFactory::LibraryCallsRunning() { return fingerOps_.CallsRunning() > 0; }

bool CFidoUafFactory::EnrolmentEnded(std::chrono::steady_clock::time_point until) {
  std::unique_lock<std::mutex> lock(enrollRunMu_);
  return enrollEnded_.wait_until(lock, until, [this] { return !enrollRunning_; });
}

CFidoUafFactory::Ending CFidoUafFactory::End(std::chrono::steady_clock::time_point until) {
  if (!EnrolmentEnded(until)) return Ending::kCallsLeftRunning;
  // Its thread has nothing left but to return.
  JoinEnrollThread();
  if (LibraryCallsRunning()) return Ending::kCallsLeftRunning;
  return EndLibrary(until) ? Ending::kEnded : Ending::kTeardownLeftRunning;
}

// The teardown closes the device, which talks to it: a mouse that answers
// nothing would hold the stop for the library's device limit.
bool CFidoUafFactory::EndLibrary(std::chrono::steady_clock::time_point until) {
  if (libraryEnd_ == nullptr) {
    auto end = std::make_shared<LibraryEnd>();
    try {
      libraryEndThread_ = std::thread([end] {
        VkFpFuncUnInit();
        {
          std::lock_guard<std::mutex> lock(end->mu);
          end->ended = true;
        }
        end->done.notify_all();
      });
    } catch (const std::system_error&) {
      return false;  // not started: the process ends without it
    }
    libraryEnd_ = std::move(end);
  }
  std::unique_lock<std::mutex> lock(libraryEnd_->mu);
  if (!libraryEnd_->done.wait_until(lock, until, [this] { return libraryEnd_->ended; })) return false;
  lock.unlock();
  if (libraryEndThread_.joinable()) libraryEndThread_.join();
  return true;
}

std::string CFidoUafFactory::ParameterErrorAnswer() {
  return jsSendServerResponse(std::string(), kResultParameterError);
}

std::string CFidoUafFactory::Run(const std::string& document, const RequestContext& request) {
  // One that came by no front arrives as it enters.
  Running running{request, Admission()};
  if (running.context.arrival == 0) running.context.arrival = TakeArrival();
  std::string optValue;
  std::string authType;
  // Read once: the same reading decides what runs and what is logged.
  Json::Value root;
  const Json::Value* parsed = ParseDocument(document, &root) ? &root : nullptr;
  const int opt = jsPraseOpt(parsed, document, optValue, authType);
  const bool keptOut = KeptOutOfLog(document, parsed);
  LogRequest(opt, document, keptOut);
  std::string answer;
  // Nothing may leave towards the server, which would answer 500: a
  // failure the handlers did not foresee (no memory, no thread) is a
  // parameter error like the others.
  try {
    const LockedOperation* locked = FindLocked(opt);
    if (locked == nullptr) {
      answer = Dispatch(running, opt, document, optValue, authType);
    } else if (StartsEnrolment(opt) && JoinsEnrolment(running)) {
      answer = AnswerWhileEnrolling(opt, document);
    } else {
      const LockHolder kind = WaitsForUser(opt, optValue, authType) ? LockHolder::kUserWait : LockHolder::kOrdinary;
      Admission& admission = running.admission;
      // Let go as the operation ends (unless the enrolment thread took it
      // over), not once its answer was logged.
      struct Release {
        Admission& held;
        ~Release() {
          held.ticket.Reset();
          held.lock.Reset();
        }
      } release{admission};
      // Accepted from here on: a cancel stops it even before it starts,
      // and one that arrived after it but was handled first stops it here;
      // so does its client's leaving while it runs.
      if (kind == LockHolder::kUserWait) {
        admission.ticket = fingerOps_.Accept(running.context.arrival,
                                             RunsOnAfterItsAnswer(opt) ? GoneProbe() : running.context.gone);
      }
      // An operation waiting for a finger holds the lock for up to its
      // time-out: a request waits for it only within bounds, and never
      // on one of the last workers, which the polls and cancel need.
      const LockWaitSlot slot;
      const GoneProbe& gone = running.context.gone;
      if (slot ? dispatchLock_.Acquire(kind, gone, running.context.arrival) : dispatchLock_.TryAcquire(kind, gone)) {
        admission.lock = LockHold(&dispatchLock_);
        if (admission.ticket) {
          // What the stop answers, should this request's worker not get to
          // it: the stop cancels the flow, whatever step it is at. An
          // enrolment answered at once and runs on.
          if (!RunsOnAfterItsAnswer(opt)) running.context.AnswerAtStop(CancelledInLineAnswer(opt, locked->busy));
          answer = Dispatch(running, opt, document, optValue, authType);
        } else {
          fingerOps_.RunUntilStop([&] { answer = Dispatch(running, opt, document, optValue, authType); });
        }
      } else if (running.context.Gone()) {
        uaf_printf("operation %d: its client has gone, left the line for the device\n", opt);
        answer = BusyAnswer(locked->busy);
      } else if (admission.ticket && fingerOps_.CancelledByARequest(admission.ticket)) {
        // Its cancel was taken while it waited: the cancel code, not busy.
        answer = CancelledInLineAnswer(opt, locked->busy);
      } else if (StartsEnrolment(opt) && JoinsEnrolment(running)) {
        // An enrolment that started while this one waited holds the lock.
        answer = AnswerWhileEnrolling(opt, document);
      } else {
        uaf_printf("operation %d: another operation holds the device, answered busy\n", opt);
        answer = BusyAnswer(locked->busy);
      }
    }
  } catch (const std::exception&) {
    answer = jsSendServerResponse(std::string(), kResultParameterError);
  }
  LogAnswer(opt, answer, keptOut);
  return answer;
}

bool CFidoUafFactory::KeptOutOfLog(const std::string& document) {
  Json::Value root;
  return KeptOutOfLog(document, ParseDocument(document, &root) ? &root : nullptr);
}

bool CFidoUafFactory::KeptOutOfLog(const std::string& document, const Json::Value* root) {
  const bool object = root != nullptr && root->isObject();
  std::string name;
  if (object && vesk::json::TextMember(*root, "opt", &name) && NamesUuidOperation(name)) return true;
  if (!MaySpellUserData(document)) return false;
  // The reader keeps the last of an "opt" given twice and leaves unread a
  // text that is not one document and what follows one: none of that runs,
  // but all of it is logged with the request.
  for (const TextLiteral& literal : ReadLiterals(document, kLongestSpelling)) {
    if (NamesUuidOperation(literal.text)) return true;
    if ((!object || literal.afterFirstValue) && literal.text == kUuidMember) return true;
  }
  return false;
}

bool CFidoUafFactory::RunFingerCall(const Running& running, std::function<void()> call) {
  const FingerOperations::Ticket& ticket = running.admission.ticket;
  const auto began = std::make_shared<std::atomic<bool>>(false);
  if (fingerOps_.Run(ticket, [call = std::move(call), began] {
        began->store(true);
        call();
      })) {
    return !fingerOps_.Cancelled(ticket);
  }
  // Stopped before its call began: the polls read the cancel, as after a
  // flow the library stopped before its opening.
  if (!began->load() && fingerOps_.Cancelled(ticket)) CInfo::NoteFinalState(kEnrollCancelled);
  return false;
}

bool CFidoUafFactory::FingerCallCancelled(const Running& running) {
  return fingerOps_.Stopped(running.admission.ticket);
}

bool CFidoUafFactory::JoinsEnrolment(const Running& running) {
  if (!CInfo::GetEnrollStart()) return false;
  // The flag was set after the arrival was stored: this is the running
  // one's or a later one's. Its entry ends only after the flag was cleared.
  const uint64_t enrolling = enrolmentArrival_.load(std::memory_order_acquire);
  return enrolling == 0 || fingerOps_.Joinable(enrolling, running.context.arrival);
}

void CFidoUafFactory::NoteEnrolment(const Running& running) {
  const bool cancellable = static_cast<bool>(running.admission.ticket);
  enrolmentArrival_.store(cancellable ? running.context.arrival : 0, std::memory_order_release);
}

std::string CFidoUafFactory::AnswerWhileEnrolling(int opt, const std::string& document) {
  if (opt == kOptFpPubReg) return PubRegAnswerWhileEnrolling(document);
  uaf_printf("reClickEnrollBtn");
  return jsSendServerResponse(std::string(), kResultSuccess);
}

std::string CFidoUafFactory::Dispatch(Running& running, int opt, const std::string& document,
                                      const std::string& optValue, const std::string& authType) {
  switch (opt) {
    case kOptCheckConnect:
      return jsSendServerResponse(std::string(), kResultSuccess);
    case kOptFpEnroll:
      return jsSendServerResponse(std::string(), fpMouseEnrollOpt(running, document, authType));
    case kOptFpQuery:
      return fpQuerryOpt(authType);
    case kOptFpDel:
      return jsSendServerResponse(std::string(), fpMouseDelOpt(document, authType));
    case kOptFpGetStatus:
      return jsSendServerResponse(std::string(), fpGetStatus(authType));
    case kOptFpCancel:
      return jsSendServerResponse(std::string(), fpCancel(running, authType));
    case kOptUserSetUUID:
      return clientSetUUID(document, authType);
    case kOptUserGetUUID:
      return clientGetUUID(authType);
    case kOptGetDevicesState:
      return clientCheckStateSingle(authType);
    case kOptGetDeviceInfo:
      return clientGetDeviceInfoSingle(authType);
    case kOptProtocolProcess:
      return clientFidoUafProcess(running, optValue, authType);
    case kOptGetDeviceRegister:
      return querryDeviceRegister(authType);
    case kOptDelDeviceRegister:
      return delDeviceRegister(document, authType);
    case kOptCheckUserInfo:
    case kOptQuerryCert:
    case kOptReStoreCert:
    case kOptGenRandom:
    case kOptGetPcDeviceIDVerify:
    case kOptDelPcDeviceIDVerify:
    case kOptDelPcDeviceID:
      return std::string();
    case kOptFpGetVerifyStatus:
      return fpGetVerifyStatus(authType);
    case kOptOtpRegisterPre:
      return clientOtpRegPre(document);
    case kOptOtpRegister:
      return clientOtpRegister(document);
    case kOptFpPubReg:
      return clientPubRegister(running, document, authType);
    case kOptFpPubAuth:
      return clientPubAuth(running, document);
    default:  // 17, 18, 100, 5099 and anything else
      return jsSendServerResponse(std::string(), kResultParameterError);
  }
}

int CFidoUafFactory::jsPraseOpt(const std::string& document, std::string& optValue, std::string& authType) {
  Json::Value root;
  return jsPraseOpt(ParseDocument(document, &root) ? &root : nullptr, document, optValue, authType);
}

int CFidoUafFactory::jsPraseOpt(const Json::Value* parsed, const std::string& document, std::string& optValue,
                                std::string& authType) {
  // A text that is not JSON is answered like "checkConnect", as pages
  // know it; one the reader refuses for its depth is a parameter error.
  if (parsed == nullptr) return NestsTooDeep(document) ? kResultParameterError : kOptCheckConnect;
  const Json::Value& root = *parsed;
  optValue.clear();
  authType.clear();
  if (!HasMembers(root)) return kResultParameterError;
  std::string name;
  if (!vesk::json::TextMember(root, "opt", &name)) return kOptCheckConnect;
  const int opt = getOptInter(name);
  if (NeedsAuthType(opt)) {
    if (!vesk::json::TextMember(root, "authType", &authType)) return kOptCheckConnect;
    if (checkAuthType(authType) == kClassUnknown) return kResultParameterError;
  }
  if (TakesOptValueText(opt)) {
    if (!vesk::json::TextMember(root, kMemberOptValue, &optValue)) return kOptCheckConnect;
    if (optValue.empty()) return kResultParameterError;
  }
  return opt;
}

int CFidoUafFactory::getOptInter(const std::string& name) {
  for (const OptName& op : kOperations) {
    if (name == op.name) return op.number;
  }
  return kResultParameterError;
}

int CFidoUafFactory::checkAuthType(const std::string& kind) {
  const KindClass* k = FindKind(kind);
  return k != nullptr ? k->cls : kClassUnknown;
}

bool CFidoUafFactory::isFpmouse(const std::string& kind) {
  const KindClass* k = FindKind(kind);
  return k != nullptr && k->fingerprint;
}

std::string CFidoUafFactory::jsSendServerResponse(const std::string& uafResponse, int status) {
  Json::Value answer(Json::objectValue);
  answer[kMemberUafResponse] = uafResponse;
  answer[kMemberStatusCode] = status;
  if (status == kProcessRetrying) {
    uaf_printf(" verify finger faild with 5702 \n");
    answer["fpMatchErrCount"] = CInfo::GetFpTryCount();
  }
  answer[kMemberDescription] = getResultErrEn(status);
  return Remove_EndN(vesk::json::Write(answer));
}

std::string CFidoUafFactory::getResultErrEn(int code) { return ResultTextEn(code); }

std::string CFidoUafFactory::Remove_EndN(std::string text) { return WithoutLineFeeds(std::move(text)); }
