// uafhostd: serves the FIDO UAF JSONP endpoint on 127.0.0.1 (HTTP 7998,
// HTTPS 7997) and watches USB hot-plug. One instance per machine, guarded
// by a lock on the pid file. Runs until SIGTERM or SIGINT; a stop is a
// cancel for everyone: both ports refuse at once, what waits for a finger
// or for the device is cancelled and answered, then the threads are
// joined and main returns, so the teardown (and a leak checker's exit
// pass) runs as on any normal end. A mouse that answers nothing does not
// hold the stop, nor does a build too slow for its times: a device call
// the stop gave up on, or the library's
// teardown (run within the stop's time, it closes the device), is left
// running, and the process then ends without its teardown. The pid lock
// goes with the process.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "daemon/HostLog.h"
#include "daemon/HttpServer.h"
#include "daemon/SingleInstance.h"
#include "daemon/StopSignals.h"

namespace {

// Runs before every shared library's initialiser, so the stop signals are
// held before anything else of the daemon runs: one that comes during
// start-up waits for main instead of killing the process.
void HoldStopSignalsFirst(int, char**, char**) { uafhost::HoldStopSignals(); }
__attribute__((section(".preinit_array"), used)) void (*const kHoldStopSignalsFirst)(int, char**, char**) =
    HoldStopSignalsFirst;

// Constructed last of the daemon's statics: its dispatcher starts
// libuafcore before main runs.
CHttpServer httpServer;

// The library's teardown would wait for a call that is still running, and
// a thread that did not end still uses what the teardown frees: the
// process ends here, its console output written (the daily log is written
// line by line). Nothing of the process's own end runs, neither the
// static destructors nor a sanitizer runtime's exit pass, which would
// take the threads left to the library, or not yet joined, for leaks.
[[noreturn]] void EndWithoutTeardown(int status, CHttpServer::Ending ending) {
  if (ending == CHttpServer::Ending::kTeardownLeftRunning) {
    uaf_printf("uafhostd: the library's teardown did not end with the stop; ending without it\n");
  } else {
    uaf_printf("uafhostd: a device call did not end with the stop; ending without the library's teardown\n");
  }
  std::fflush(nullptr);
  for (;;) syscall(SYS_exit_group, status);
}

// The one stop of every end: stops what runs, the library's teardown
// included, and joins the threads that started. signal: the stop signal
// that ended the daemon, 0 for none; the stop's times count from when it
// was first seen, which may be before main took it.
int StopAndJoin(const pthread_t* threads, int started, int status, int signal) {
  const CHttpServer::Ending ending =
      httpServer.Stop(signal != 0 ? uafhost::StopSeenAt() : std::chrono::steady_clock::now());
  if (signal != 0) uaf_printf("uafhostd: signal %d, stopped\n", signal);
  if (ending != CHttpServer::Ending::kEnded) EndWithoutTeardown(status, ending);
  for (int i = 0; i < started; ++i) pthread_join(threads[i], nullptr);
  return status;
}

}  // namespace

void* FP_Http_pthread_func(void*) {
  httpServer.creatHttpServer();
  return nullptr;
}

void* FP_Https_pthread_func(void*) {
  httpServer.creatHttpsServer();
  return nullptr;
}

void* FP_DeviceEvent_pthread_func(void*) {
  httpServer.creatDeviceEvent();
  return nullptr;
}

int main() {
  if (process_already_running() == 1) {
    uaf_printf("Error: fidouaf already_running \n");
    return 1;
  }
  if (uafhost::StopSignalled()) {
    uaf_printf("uafhostd: stopped before serving\n");
    return 0;
  }
  struct Start {
    void* (*run)(void*);
    const char* failure;
  };
  constexpr Start kStarts[] = {
      {FP_Http_pthread_func, "Error: pthread_create http server failed\n"},
      {FP_Https_pthread_func, "Error: pthread_create failed\n"},
      {FP_DeviceEvent_pthread_func, "Error: pthread_create device event failed\n"},
  };
  constexpr int kThreads = sizeof kStarts / sizeof kStarts[0];
  pthread_t threads[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    // A thread that cannot start ends the daemon: what was started is
    // stopped and joined first, before the teardown frees it.
    if (pthread_create(&threads[i], nullptr, kStarts[i].run, nullptr) != 0) {
      uaf_printf("%s", kStarts[i].failure);
      return StopAndJoin(threads, i, -1, 0);
    }
  }
  return StopAndJoin(threads, kThreads, 0, uafhost::WaitForStopSignal());
}
