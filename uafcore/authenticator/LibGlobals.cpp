#include "uafcore/authenticator/LibGlobals.h"

#include <unistd.h>

#include <string>

#include "utils/Cfg.h"
#include "utils/Log.h"
#include "utils/inifile/inifile.h"

std::atomic<int> cancel_flag{0};
int enrollTimeOut = 30;
int verifyTimeOut = 30;

namespace {

constexpr char kPolicySection[] = "FIDOUAF";
constexpr char kPolicyFile[] = "//dllOption.ini";
constexpr int kDefaultTimeOut = 30;
constexpr size_t kCwdMax = 255;

}  // namespace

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
