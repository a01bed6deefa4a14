// What one log line of the daemon costs beside the system calls it cannot
// do without: the console write of the line, the look at the day's file
// (its size and whether it is still the file at the path) and the append.
// A request logs seven lines, a poll six or seven, so on a machine whose
// system calls are dear these calls, not the formatting, set how far the
// daemon stays behind a bare server.
//
// The lines go to a private /home (a mount namespace of the program's own)
// and the console to a temporary file, as the daemon's output goes to a
// file under the tests; without a mount namespace the logging cases skip.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "bench/ConsoleToFile.h"
#include "bench/RatioReport.h"
#include "daemon/HostLog.h"
#include "utils/Log.h"

namespace {

using benchio::ConsoleToFile;

// A message of the dispatcher's usual length.
constexpr char kMessage[] = "\n------------------------------------------------*/--\n";

bool g_privateHome = false;
std::string g_scratch;  // temporary folder: the private /home and the console file

std::string LoginName() {
  struct passwd* pw = getpwuid(getuid());
  return pw != nullptr ? pw->pw_name : "";
}

std::string HomeOf() {
  struct passwd* pw = getpwuid(getuid());
  return pw != nullptr ? pw->pw_dir : "";
}

std::string DayPath() {
  char name[128] = {0};
  get_local_data(name);
  return "/home/" + LoginName() + "/fidoUaf/logs/" + name;
}

// The floor: the three calls a line cannot do without, with the bytes a
// line carries (the text, "\r\n" and the folder's three lines on the
// console; the time stamp, the text and "\r\n" in the file).
void BM_LineSystemCallsOnly(benchmark::State& state) {
  if (!g_privateHome) {
    state.SkipWithError("no private /home");
    return;
  }
  const ConsoleToFile console(g_scratch + "/console.txt");
  uaf_printf("%s", "first");  // the folder and the file exist, as in a running daemon
  const std::string path = DayPath();
  const int file = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const std::string consoleBytes = std::string(kMessage) + "\r\nlogin user name is " + LoginName() +
                                   " \nlogin user dir is " + HomeOf() + " \nlogpath is /home/" + LoginName() +
                                   "/fidoUaf/logs/ \n";
  const std::string fileBytes = "2026-12-14 23:59:59 " + std::string(kMessage) + "\r\n";
  for (auto _ : state) {
    benchmark::DoNotOptimize(write(STDOUT_FILENO, consoleBytes.data(), consoleBytes.size()));
    struct stat st;
    benchmark::DoNotOptimize(stat(path.c_str(), &st));
    benchmark::DoNotOptimize(write(file, fileBytes.data(), fileBytes.size()));
  }
  close(file);
}

void BM_UafPrintfConstant(benchmark::State& state) {
  if (!g_privateHome) {
    state.SkipWithError("no private /home");
    return;
  }
  const ConsoleToFile console(g_scratch + "/console.txt");
  for (auto _ : state) uaf_printf("%s", kMessage);
}

void BM_UafPrintfNumber(benchmark::State& state) {
  if (!g_privateHome) {
    state.SkipWithError("no private /home");
    return;
  }
  const ConsoleToFile console(g_scratch + "/console.txt");
  for (auto _ : state) uaf_printf("factory.jsPraseOpt ret = %d \n", 1);
}

BENCHMARK(BM_LineSystemCallsOnly);
BENCHMARK(BM_UafPrintfConstant);
BENCHMARK(BM_UafPrintfNumber);

// /home becomes a temporary folder for this process only.
bool MakePrivateHome() {
  char tmpl[] = "/tmp/bench_hostlogXXXXXX";
  if (mkdtemp(tmpl) == nullptr) return false;
  g_scratch = tmpl;
  return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount(g_scratch.c_str(), "/home", nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  g_privateHome = MakePrivateHome();
  const int rc = benchratio::Main(argc, argv,
                                  {
                                      {"BM_UafPrintfConstant", "BM_LineSystemCallsOnly", 1.5, 0},
                                      {"BM_UafPrintfNumber", "BM_LineSystemCallsOnly", 1.5, 0},
                                  });
  if (!g_scratch.empty()) {
    umount("/home");
    if (std::system(("rm -rf '" + g_scratch + "'").c_str()) != 0) std::fprintf(stderr, "left %s\n", g_scratch.c_str());
  }
  return rc;
}
