// The helper programs the device library starts (dbus-send, service) start
// with no signal blocked and the stop signals at their default, whatever
// the calling thread blocks or the process ignores: a daemon blocks its
// stop signals for its signal thread, and a service manager's stop must
// still end the helper.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "COSAPI/VESK_Util.h"

namespace {

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(HelperSignals, TheHelperStartsWithNoSignalBlockedOrIgnored) {
  char dir[] = "/tmp/helper-signals-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/status";
  // Read by the shell itself: a command it forks would see the mask the
  // shell holds around its forks.
  const std::string script =
      "while IFS= read -r l; do case \"$l\" in SigBlk:*|SigIgn:*) printf '%s\\n' \"$l\";; esac; done "
      "< /proc/$$/status > " + out;
  const char* const argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};

  sigset_t stops;
  sigset_t before;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stops, &before), 0);
  struct sigaction ignore {};
  struct sigaction pipeBefore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &pipeBefore);
  const bool ran = VESK_Util_RunBounded(argv, 5000);
  sigaction(SIGPIPE, &pipeBefore, nullptr);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);

  ASSERT_TRUE(ran);
  const std::vector<std::string> lines = Lines(out);
  unlink(out.c_str());
  rmdir(dir);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "SigBlk:\t0000000000000000");
  ASSERT_EQ(lines[1].rfind("SigIgn:\t", 0), 0u) << lines[1];
  const unsigned long long ignored = std::stoull(lines[1].substr(8), nullptr, 16);
  for (int sig : {SIGINT, SIGTERM, SIGPIPE}) EXPECT_EQ(ignored & (1ull << (sig - 1)), 0u) << sig;
}

}  // namespace
