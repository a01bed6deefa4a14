// The helper programs the library starts (dbus-send, service).
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include "COSAPI/VESK_Util.h"

namespace {

// A helper program (dbus-send, service) starts as any program would, also
// from a thread that holds the stop signals blocked, as the daemon's do.
TEST(Helpers, StartWithTheStopSignalsAtTheirDefaults) {
  const char* const check[] = {
      "/bin/sh", "-c",
      "b=$(sed -n 's/^SigBlk:[[:space:]]*//p' /proc/$$/status); "
      "i=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status); "
      "[ $(( 0x$b & 0x4002 )) -eq 0 ] && [ $(( 0x$i & 0x4002 )) -eq 0 ]",
      nullptr};
  EXPECT_TRUE(VESK_Util_RunBounded(check, 10000));  // the check itself

  sigset_t stop;
  sigset_t old;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stop, &old), 0);
  struct sigaction ignore {};
  struct sigaction oldTerm {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGTERM, &ignore, &oldTerm), 0);
  const bool clean = VESK_Util_RunBounded(check, 10000);
  sigaction(SIGTERM, &oldTerm, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_TRUE(clean);
}

}  // namespace
