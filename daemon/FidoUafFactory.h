// The operation dispatcher behind "/fidoUaf". Building it starts
// libuafcore and the utility state (configuration file, one-time-password
// parameters); destroying it stops libuafcore.
//
// Run() classifies a decoded request document by its "opt", "authType" and
// "optValue" and runs the operation's handler; the operations that use the
// device or the operation records run under the dispatch lock. When the
// lock is not free within kDispatchLockWait (at once, on one of the last
// workers a listener keeps for the polls and cancel) the operation runs
// nothing and answers 5015 "Device busy!" in its usual answer shape; so
// does one whose client has gone (its context's probe, RequestArrival.h)
// before it took the lock, in line or at once. An
// "fpEnroll" or "fpPubReg" while an enrolment runs joins it and starts
// nothing, unless a cancel that arrived before it stopped that enrolment:
// then it waits for the lock like any other. The progress polls
// ("fpGetStatus", "fpGetVerifyStatus"), "fpCancel" and the operations that
// touch no device run without the lock, so a page can follow and stop an
// operation that holds it while it waits for a finger. Handlers never
// throw: every reading failure becomes an answer.
#pragma once

#include <json/value.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "daemon/DispatchLock.h"
#include "daemon/EndpointHandler.h"
#include "daemon/FingerOperations.h"
#include "daemon/OperationSupport.h"

namespace uafhost {

// Operation numbers of the "opt" names.
enum OperationNumber : int {
  kOptCheckConnect = 0,
  kOptFpEnroll = 1,
  kOptFpQuery = 2,
  kOptFpDel = 3,
  kOptFpGetStatus = 4,
  kOptFpCancel = 5,
  kOptUserSetUUID = 6,
  kOptUserGetUUID = 7,
  kOptGetDevicesState = 8,
  kOptGetDeviceInfo = 9,
  kOptProtocolProcess = 10,
  kOptGetDeviceRegister = 11,
  kOptDelDeviceRegister = 12,
  kOptCheckUserInfo = 13,
  kOptQuerryCert = 14,
  kOptReStoreCert = 15,
  kOptGenRandom = 16,
  kOptCryptoData = 17,
  kOptGetFpMouseAuthType = 18,
  kOptFpGetVerifyStatus = 19,
  kOptOtpRegisterPre = 20,
  kOptOtpRegister = 21,
  kOptFpPubReg = 22,
  kOptFpPubAuth = 23,
  kOptGetPcDeviceID = 100,
  kOptGetPcDeviceIDVerify = 101,
  kOptDelPcDeviceIDVerify = 102,
  kOptDelPcDeviceID = 103,
};

// Classes of the "authType" device kinds.
constexpr int kClassFpMouse = 1;  // "00", "04": the fingerprint mouse
constexpr int kClassFpOther = 2;  // "24"
constexpr int kClassCamera = 3;   // "10"
constexpr int kClassFpNoLib = 4;  // "15"
constexpr int kClassUnknown = -1;

// Sizes of the daemon's records.
constexpr size_t kRequestTextSize = 4096;  // request text plus its zero
constexpr size_t kAliasNameSize = 100;     // alias plus its zero

}  // namespace uafhost

class CFidoUafFactory : public uafhost::IOperationDispatcher {
 public:
  CFidoUafFactory();
  // For tests: the line's bounds (DispatchLock) other than the daemon's.
  CFidoUafFactory(std::chrono::milliseconds userWait, std::chrono::milliseconds queueWait);
  ~CFidoUafFactory() override;
  CFidoUafFactory(const CFidoUafFactory&) = delete;
  CFidoUafFactory& operator=(const CFidoUafFactory&) = delete;

  // What a request run under the dispatch lock holds: the lock and, for an
  // operation that waits for a finger, its entry in the cancel record. The
  // enrolment thread takes both over from its request.
  struct Admission {
    uafhost::LockHold lock;
    uafhost::FingerOperations::Ticket ticket;
  };
  // The request Run runs: its context (its arrival always set) and its
  // admission. Run hands it to the handlers that cancel, wait for a finger
  // or start an enrolment.
  struct Running {
    uafhost::RequestContext context;
    Admission admission;
  };

  std::string ParameterErrorAnswer() override;
  std::string Run(const std::string& document, const uafhost::RequestContext& request) override;
  using IOperationDispatcher::Run;
  // Closes the dispatch lock, then cancels every finger operation accepted
  // and to come (the running enrolment's included): a request still in
  // its line, or arriving later, answers 5015 at once, and a finger
  // operation's call is waited for only until fingerCallsUntil
  // (FingerOperations.h).
  void Stop(std::chrono::steady_clock::time_point fingerCallsUntil) override;
  Ending End(std::chrono::steady_clock::time_point until) override;
  // After Stop: whether a library call it left running still runs.
  bool LibraryCallsRunning();
  // Waits until `until` for the enrolment thread's run to end: false when
  // it still runs then.
  bool EnrolmentEnded(std::chrono::steady_clock::time_point until);

  // The common answer: {"description","fpMatchErrCount" (5702 only),
  // "statusCode","uafResponse"} written compactly, without line feeds.
  static std::string jsSendServerResponse(const std::string& uafResponse, int status);
  static std::string getResultErrEn(int code);
  static std::string Remove_EndN(std::string text);

  // Classification: the operation number (5099 refused, 0 unreadable) and
  // the extracted "optValue" and "authType" texts.
  static int jsPraseOpt(const std::string& document, std::string& optValue, std::string& authType);
  // The same from the document as ParseDocument read it (nullptr: it did
  // not parse).
  static int jsPraseOpt(const Json::Value* parsed, const std::string& document, std::string& optValue,
                        std::string& authType);
  static int getOptInter(const std::string& name);
  static int checkAuthType(const std::string& kind);
  // Whether a request text carries the user data of "userSetUUID" or
  // "userGetUUID": then neither it nor its answer is printed or logged.
  // A document is kept out when its "opt" names either operation, however
  // the JSON spells it and whether or not it is refused (one of an unknown
  // kind still carries the UUID), and when any of its string literals
  // reads as either name: an "opt" given twice (the reader runs the last),
  // a nested one. What a document leaves unread (a text that does not
  // parse, or what follows the document) is kept out when one of its
  // string literals reads as either name or as "uuid".
  static bool KeptOutOfLog(const std::string& document);
  // The same from the document as ParseDocument read it (nullptr: it did
  // not parse), so a request is read once.
  static bool KeptOutOfLog(const std::string& document, const Json::Value* parsed);
  static bool isFpmouse(const std::string& kind);

  // UAF protocol and registrations.
  std::string clientFidoUafProcess(const Running& running, const std::string& optValue, const std::string& authType);
  std::string querryDeviceRegister(const std::string& authType);
  static int praseDelInfo(const std::string& document, std::string& keyID, std::string& appID);
  std::string delDeviceRegister(const std::string& document, const std::string& authType);

  // Fingers and progress.
  // Hands the request's admission over to the enrolment thread it starts.
  int fpMouseEnrollOpt(Running& running, const std::string& document, const std::string& authType);
  std::string fpQuerryOpt(const std::string& authType);
  int fpMouseDelOpt(const std::string& document, const std::string& authType);
  int fpGetStatus(const std::string& authType);
  int fpCancel(const Running& running, const std::string& authType);
  std::string fpGetVerifyStatus(const std::string& authType);

  // UUID and device.
  std::string clientSetUUID(const std::string& document, const std::string& authType);
  std::string clientGetUUID(const std::string& authType);
  std::string clientCheckStateSingle(const std::string& authType);
  std::string clientGetDeviceInfoSingle(const std::string& authType);
  static int fpUserSetUUID(const std::string& document, const std::string& authType);
  static int cameraUserSetUUID(const std::string& document);
  static std::string fpUserGetUUID(const std::string& authType);
  static std::string cameraUserGetUUID();

  // One-time password and fingerprint features.
  std::string clientOtpRegPre(const std::string& document);
  std::string clientOtpRegister(const std::string& document);
  std::string clientPubRegister(const Running& running, const std::string& document, const std::string& authType);
  std::string clientPubAuth(const Running& running, const std::string& document);

  // The operation record handed to a handler's worker thread.
  struct OptData {
    int optRes = 0;
    std::string authType;
    std::string request;   // at most kRequestTextSize - 1 bytes
    std::string response;  // the library's text
    Json::Value deviceInfo;
  };
  // The enrolment record, owned by the enrolment thread while it runs.
  struct EnrollData {
    int optRes = 0;
    std::string authType;
    int aliasLen = 0;
    char aliasName[uafhost::kAliasNameSize] = {0};
  };

 private:
  std::string Dispatch(Running& running, int opt, const std::string& document, const std::string& optValue,
                       const std::string& authType);
  // Waits for a finished enrolment thread; the record is then free.
  void JoinEnrollThread();
  // Runs the library's teardown on a thread of its own (once) and waits
  // for it until `until`: false when it still runs then.
  bool EndLibrary(std::chrono::steady_clock::time_point until);

  void userEnrollThread(EnrollData* data, Admission admission);
  void SetEnrollRunning(bool running);
  // A library call that may wait for a finger; a cancel reaches it even
  // when it arrived before the library started the call. False when the
  // daemon's stop came first (FingerOperations::Run) or a cancel or its
  // client's leaving stopped it, whatever the call returned: the request answers
  // its cancel code, and reads nothing the call writes, which must own
  // everything it touches.
  [[nodiscard]] bool RunFingerCall(const Running& running, std::function<void()> call);
  // Whether a cancel (or its client's leaving) stopped the request's
  // finger operation; its client is asked once more first.
  bool FingerCallCancelled(const Running& running);
  // Whether the request joins the enrolment or feature registration that
  // runs: one runs, and no cancel that arrived between its request and
  // this one stopped it. A request that does not join waits for the lock.
  bool JoinsEnrolment(const Running& running);
  // Marks the enrolment about to begin as the request's, for
  // JoinsEnrolment.
  void NoteEnrolment(const Running& running);
  // "fpEnroll" or "fpPubReg" that joins a running enrolment: answered
  // without the lock, as the handlers answer it.
  static std::string AnswerWhileEnrolling(int opt, const std::string& document);
  static std::string PubRegAnswerWhileEnrolling(const std::string& document);

  OptData m_optData;
  EnrollData m_enrollData;
  std::thread enrollThread_;
  // Whether the enrolment thread runs; for the stop, which waits for its
  // end (the stop's time for finger calls bounds it).
  std::mutex enrollRunMu_;
  std::condition_variable enrollEnded_;
  bool enrollRunning_ = false;
  // Held while enrollThread_ is assigned; the new thread takes it before it
  // runs, so it cannot end and pass the dispatch lock to the next
  // enrolment (which joins and assigns the member) before it is stored.
  std::mutex enrollThreadStore_;
  // The library's teardown (EndLibrary): its thread, and whether it ended.
  // A teardown left running keeps the record it writes to.
  struct LibraryEnd {
    std::mutex mu;
    std::condition_variable done;
    bool ended = false;
  };
  std::shared_ptr<LibraryEnd> libraryEnd_;
  std::thread libraryEndThread_;
  uafhost::DispatchLock dispatchLock_;
  uafhost::FingerOperations fingerOps_;
  // The arrival of the request whose enrolment sets the enrolment flag,
  // 0 when no cancel is for it; stored before the flag is set.
  std::atomic<uint64_t> enrolmentArrival_{0};

 public:
  // For tests: how many requests wait in line for the dispatch lock.
  size_t LockWaiting() { return dispatchLock_.Waiting(); }
  // For tests: runs on the stopping thread just before the stop cancels.
  void ObserveStopCancel(std::function<void()> observer) { fingerOps_.ObserveStop(std::move(observer)); }
};
