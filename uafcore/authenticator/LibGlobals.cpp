#include "uafcore/authenticator/LibGlobals.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "utils/Cfg.h"
#include "utils/Log.h"
#include "utils/inifile/inifile.h"

int enrollTimeOut = 30;
int verifyTimeOut = 30;

namespace {

constexpr char kPolicySection[] = "FIDOUAF";
constexpr char kPolicyFile[] = "//dllOption.ini";
constexpr int kDefaultTimeOut = 30;
constexpr size_t kCwdMax = 255;

using vesk::cancel::CancelToken;
using vesk::cancel::Token;

// The slot is replaced at an operation's start only; readers take a copy.
std::mutex g_tokenMutex;
Token g_operationToken = std::make_shared<CancelToken>();

// Set by the device calls of the operation in progress; cleared as one begins.
std::atomic<bool> g_deviceFailed{false};

// What RunWithCancel hands to the operations started on this thread.
thread_local const Token* t_handed = nullptr;

Token CurrentToken() {
  std::lock_guard<std::mutex> lock(g_tokenMutex);
  return g_operationToken;
}

}  // namespace

namespace vesk {
namespace cancel {

void RunWithCancel(const Token& token, const std::function<void()>& call) {
  const Token* outer = t_handed;
  struct Restore {
    const Token* outer;
    ~Restore() { t_handed = outer; }
  } restore{outer};
  t_handed = &token;
  call();
}

}  // namespace cancel
}  // namespace vesk

void BeginOperation() {
  g_deviceFailed = false;
  Token token = t_handed != nullptr && *t_handed ? *t_handed : std::make_shared<CancelToken>();
  std::lock_guard<std::mutex> lock(g_tokenMutex);
  g_operationToken.swap(token);
}  // the last operation's token is let go after the lock

bool OperationCancelled() { return CurrentToken()->Cancelled(); }

Token OperationToken() { return CurrentToken(); }

void CancelOperation() { CurrentToken()->Cancel(); }

void NoteDeviceFailure() { g_deviceFailed = true; }

bool DeviceFailedInOperation() { return g_deviceFailed.load(); }

void checkDllPolicy() {
  char cwd[kCwdMax + 1];
  // Without the working directory there is no policy file to read.
  if (getcwd(cwd, sizeof cwd) == nullptr) return;
  std::string path = std::string(cwd) + kPolicyFile;
  CreatIniFile(&path[0]);
  LOGTAG = read_profile_int(kPolicySection, CFG_logTag, 0, path.c_str()) == 1 ? 1 : 0;
  const int enroll = read_profile_int(kPolicySection, CFG_enRollTimeOut, 0, path.c_str());
  enrollTimeOut = enroll == 0 ? kDefaultTimeOut : enroll;
  const int verify = read_profile_int(kPolicySection, CFG_verifyTimeOut, 0, path.c_str());
  verifyTimeOut = verify == 0 ? kDefaultTimeOut : verify;
}
