// Runs configuration operations the way the daemon does: the main file is
// created and read during static initialisation, then one command.
// Results go to standard output as lines starting with "RESULT ".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/Cfg.h"
#include "utils/Platform.h"
#include "utils/otp/COTP.h"

namespace {

// main installs this only when the variable is set, because atoll must not be given the null
// pointer that getenv returns otherwise.
time_t FixedNow() { return static_cast<time_t>(std::atoll(std::getenv("UAF_TEST_NOW"))); }

struct StartUp {
  StartUp() {
    CCfg::CreatCfgFile();
    parsed = CCfg::ReadFromCfgFile();
  }
  bool parsed = false;
};
// Constructed before main, so this read happens before the test clock is installed. Its outcome
// stays in parsed for "show".
StartUp g_startUp;

void Show(bool parsed) {
  const CCfgData& c = CCfg::cfgInfo;
  printf("RESULT parsed=%d isLog=%d loginOpen=%d enRollTimeOut=%d verifyTimeOut=%d tryCount=%d serverTime=%d "
         "diffValue=%d updateUrl=%s\n",
         parsed ? 1 : 0, c.isLog, c.loginOpen, c.enRollTimeOut, c.verifyTimeOut, c.tryCount, c.serverTime,
         c.diffValue, c.updateUrl.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("UAF_TEST_NOW") != nullptr) UtilSetClockForTest(FixedNow);
  const std::string cmd = argc > 1 ? argv[1] : "show";
  if (cmd == "show") {
    Show(g_startUp.parsed);
  } else if (cmd == "modify" && argc > 3) {
    // Only two members change; the others keep what start-up loaded and are saved with them.
    // Reading again afterwards shows what reached the file, not just what was set in memory.
    CCfg::cfgInfo.diffValue = std::atoi(argv[2]);
    CCfg::cfgInfo.updateUrl = argv[3];
    CCfg::ModifyCfgFile();
    Show(CCfg::ReadFromCfgFile());
  } else if (cmd == "timediff" && argc > 2) {
    COTP::UpdateTimeDiff(std::atoi(argv[2]));
    Show(CCfg::ReadFromCfgFile());
  } else if (cmd == "oas") {
    // A marker value: if the read fails without touching v, "unchanged" is what gets printed.
    std::string v = "unchanged";
    const bool ok = CCfg::ReadFromOasVerFile(v);
    printf("RESULT ok=%d version=%s\n", ok ? 1 : 0, v.c_str());
  } else if (cmd == "camera" && argc > 2) {
    CCfg::WriteToCameraCfgFile(std::atoi(argv[2]));
    int v = -1;
    const bool ok = CCfg::ReadFromCameraCfgFile(&v);
    printf("RESULT ok=%d value=%d\n", ok ? 1 : 0, v);
  } else if (cmd == "dir") {
    char buf[260] = {0};
    const int rc = GetModulePathName(nullptr, buf, 0);
    printf("RESULT rc=%d dir=%s cfg=%s\n", rc, buf, CCfg::GetCfgPath().c_str());
  } else {
    // An unknown command or too few arguments ends with status 2 and no RESULT line.
    return 2;
  }
  return 0;
}
