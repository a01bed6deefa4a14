// Cases for the check of cmake/gtest-run.sh: each passes unless an
// environment variable names it:
//   PROBE_CRASH        the process dies in it;
//   PROBE_EXIT0        the process ends in it with status 0;
//   PROBE_EXIT_AFTER   the process, every case passed, exits 3 at its end,
//                      as a leak report at exit does;
//   PROBE_HANG         it never ends;
//   PROBE_HANG_MIDLINE it prints without a line end, then never ends;
//   PROBE_HANG_AT_EXIT the process, every case passed, never ends.
// PROBE_IGNORE_TERM=1: a hanging process ignores SIGTERM. PROBE_PID_FILE:
// a hanging process adds its id to that file, for the check to see that it
// is gone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool Names(const char* variable, const char* name) {
  const char* value = std::getenv(variable);
  return value != nullptr && std::strcmp(value, name) == 0;
}

[[noreturn]] void Hang() {
  if (Names("PROBE_IGNORE_TERM", "1")) std::signal(SIGTERM, SIG_IGN);
  if (const char* file = std::getenv("PROBE_PID_FILE")) {
    if (FILE* f = std::fopen(file, "a")) {
      std::fprintf(f, "%d\n", static_cast<int>(getpid()));
      std::fclose(f);
    }
  }
  for (;;) pause();
}

void Act(const char* name) {
  if (Names("PROBE_CRASH", name)) std::abort();
  if (Names("PROBE_EXIT0", name)) std::exit(0);
  if (Names("PROBE_EXIT_AFTER", name)) std::atexit([] { _exit(3); });
  if (Names("PROBE_HANG_AT_EXIT", name)) std::atexit([] { Hang(); });
  if (Names("PROBE_HANG", name)) Hang();
  if (Names("PROBE_HANG_MIDLINE", name)) {
    std::printf("half a line");
    std::fflush(stdout);
    Hang();
  }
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
