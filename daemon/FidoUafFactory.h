// The operation dispatcher behind "/fidoUaf". Building it starts
// libuafcore and the utility state (configuration file, one-time-password
// parameters); destroying it stops libuafcore.
//
// Run() classifies a decoded request document by its "opt", "authType" and
// "optValue" and runs the operation's handler; the operations that use the
// device or the operation records run under the dispatch lock. When the
// lock is not free within kDispatchLockWait (at once, on one of the last
// workers a listener keeps for the polls and cancel) the operation runs
// nothing and answers 5015 "Device busy!" in its usual answer shape. The progress polls
// ("fpGetStatus", "fpGetVerifyStatus"), "fpCancel" and the operations that
// touch no device run without the lock, so a page can follow and stop an
// operation that holds it while it waits for a finger. Handlers never
// throw: every reading failure becomes an answer.
#pragma once

#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "daemon/EndpointHandler.h"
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

// How long an operation waits for the dispatch lock behind one that waits
// for a user (a finger wait of a Reg, an Auth, an enrolment or a feature
// flow) before it answers busy: counted from when that holder took the
// lock, or from the operation's arrival when that is later.
constexpr std::chrono::milliseconds kDispatchLockWait{500};
// How long an operation waits in line behind operations that wait for no
// user: long enough for a page's burst of them at load (each takes a few
// hundred milliseconds on the device), short of a page's patience.
constexpr std::chrono::milliseconds kDispatchQueueWait{5000};

// What a holder of the dispatch lock may do while it holds it.
enum class LockHolder {
  kOrdinary,  // talks to the device and is done
  kUserWait,  // waits for the user's finger, up to the library's time-out
};

// The dispatch lock: served in arrival order, its holder's kind known, so
// that a waiter gives up early behind a holder waiting for a user and
// queues behind ordinary ones. Not tied to a thread: the enrolment thread
// releases the hold its request took.
class DispatchLock {
 public:
  explicit DispatchLock(std::chrono::milliseconds userWait = kDispatchLockWait,
                        std::chrono::milliseconds queueWait = kDispatchQueueWait);
  // Waits in line for the lock within the bounds above; false when given up.
  bool Acquire(LockHolder kind);
  // Takes the lock only when it is free and nobody waits for it.
  bool TryAcquire(LockHolder kind);
  void Release();

 private:
  using Clock = std::chrono::steady_clock;
  const std::chrono::milliseconds userWait_;
  const std::chrono::milliseconds queueWait_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool held_ = false;
  LockHolder holder_ = LockHolder::kOrdinary;
  Clock::time_point heldSince_;
  std::deque<uint64_t> line_;  // tickets of the waiters, in arrival order
  uint64_t nextTicket_ = 0;
};

// A taken dispatch lock, released when destroyed; movable to the thread
// that goes on holding it.
class LockHold {
 public:
  LockHold() = default;
  explicit LockHold(DispatchLock* lock) : lock_(lock) {}
  LockHold(LockHold&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
  LockHold& operator=(LockHold&& other) noexcept;
  ~LockHold() { Reset(); }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;
  void Reset();

 private:
  DispatchLock* lock_ = nullptr;
};

// Sizes of the daemon's records.
constexpr size_t kRequestTextSize = 4096;  // request text plus its zero
constexpr size_t kAliasNameSize = 100;     // alias plus its zero

}  // namespace uafhost

class CFidoUafFactory : public uafhost::IOperationDispatcher {
 public:
  CFidoUafFactory();
  ~CFidoUafFactory() override;
  CFidoUafFactory(const CFidoUafFactory&) = delete;
  CFidoUafFactory& operator=(const CFidoUafFactory&) = delete;

  std::string ParameterErrorAnswer() override;
  std::string Run(const std::string& document) override;

  // The common answer: {"description","fpMatchErrCount" (5702 only),
  // "statusCode","uafResponse"} written compactly, without line feeds.
  static std::string jsSendServerResponse(const std::string& uafResponse, int status);
  static std::string getResultErrEn(int code);
  static std::string Remove_EndN(std::string text);

  // Classification: the operation number (5099 refused, 0 unreadable) and
  // the extracted "optValue" and "authType" texts.
  static int jsPraseOpt(const std::string& document, std::string& optValue, std::string& authType);
  static int getOptInter(const std::string& name);
  static int checkAuthType(const std::string& kind);
  static bool isFpmouse(const std::string& kind);

  // UAF protocol and registrations.
  std::string clientFidoUafProcess(const std::string& optValue, const std::string& authType);
  std::string querryDeviceRegister(const std::string& authType);
  static int praseDelInfo(const std::string& document, std::string& keyID, std::string& appID);
  std::string delDeviceRegister(const std::string& document, const std::string& authType);

  // Fingers and progress.
  int fpMouseEnrollOpt(const std::string& document, const std::string& authType);
  std::string fpQuerryOpt(const std::string& authType);
  int fpMouseDelOpt(const std::string& document, const std::string& authType);
  int fpGetStatus(const std::string& authType);
  int fpCancel(const std::string& authType);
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
  std::string clientPubRegister(const std::string& document, const std::string& authType);
  std::string clientPubAuth(const std::string& document);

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
  std::string Dispatch(int opt, const std::string& document, const std::string& optValue,
                       const std::string& authType);
  // Waits for a finished enrolment thread; the record is then free.
  void JoinEnrollThread();

  // What a request run under the dispatch lock holds: the lock and, for an
  // operation that waits for a finger, its entry in the cancel record. The
  // enrolment thread takes both over from its request.
  struct Admission {
    uafhost::LockHold lock;
    uafhost::FingerOperations::Ticket ticket;
  };
  // The admission of the request this thread runs, or nullptr.
  static Admission*& CurrentAdmission();
  void userEnrollThread(EnrollData* data, Admission admission);
  // A library call that may wait for a finger; a cancel reaches it even
  // when it arrived before the library started the call.
  void RunFingerCall(const std::function<void()>& call);
  // "fpEnroll" or "fpPubReg" while an enrolment or feature registration
  // runs: answered without the lock, as the handlers answer it.
  static std::string AnswerWhileEnrolling(int opt, const std::string& document);
  static std::string PubRegAnswerWhileEnrolling(const std::string& document);

  OptData m_optData;
  EnrollData m_enrollData;
  std::thread enrollThread_;
  // Held while enrollThread_ is assigned; the new thread takes it before it
  // runs, so it cannot end and pass the dispatch lock to the next
  // enrolment (which joins and assigns the member) before it is stored.
  std::mutex enrollThreadStore_;
  uafhost::DispatchLock dispatchLock_;
  uafhost::FingerOperations fingerOps_;
};
