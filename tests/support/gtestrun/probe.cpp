// Cases for the check of cmake/gtest-run.sh: each passes unless
// PROBE_CRASH names it (the process dies in it), PROBE_EXIT0 names it (the
// process ends in it with status 0) or PROBE_EXIT_AFTER names it (the
// process, every case passed, exits 3 at its end, as a leak report at exit
// does).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Act(const char* name) {
  const char* crash = std::getenv("PROBE_CRASH");
  if (crash != nullptr && std::strcmp(crash, name) == 0) std::abort();
  const char* exit0 = std::getenv("PROBE_EXIT0");
  if (exit0 != nullptr && std::strcmp(exit0, name) == 0) std::exit(0);
  const char* exitAfter = std::getenv("PROBE_EXIT_AFTER");
  if (exitAfter != nullptr && std::strcmp(exitAfter, name) == 0) std::atexit([] { _exit(3); });
}

TEST(Probe, First) { Act("First"); }
TEST(Probe, Second) { Act("Second"); }
TEST(Probe, Third) { Act("Third"); }
// The last case leaves its output without a line end, as code under test
// may: the marker of its end follows on that line.
TEST(Probe, Fourth) {
  Act("Fourth");
  std::printf("no line end");
}

}  // namespace
