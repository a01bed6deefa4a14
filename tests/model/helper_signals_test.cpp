// The helper programs the device library starts (dbus-send, service) start
// with no signal blocked and the stop signals at their default, whatever
// the calling thread blocks or the process ignores: a daemon blocks its
// stop signals for its signal thread, and a service manager's stop must
// still end the helper.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "COSAPI/VESK_Util.h"
#include "support/ChildSignals.h"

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
  const std::string script = vesktest::OwnSignalsTo(out);
  const char* const argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};

  bool ran = false;
  {
    const vesktest::StopSignalsHeld held;
    ASSERT_TRUE(held.Held());
    ran = VESK_Util_RunBounded(argv, 5000);
  }

  ASSERT_TRUE(ran);
  const std::vector<std::string> lines = Lines(out);
  unlink(out.c_str());
  rmdir(dir);
  EXPECT_TRUE(vesktest::StartedWithCleanSignals(lines));
}

}  // namespace
