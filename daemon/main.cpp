// uafhostd: serves the FIDO UAF JSONP endpoint on 127.0.0.1 (HTTP 7998,
// HTTPS 7997) and watches USB hot-plug. One instance per machine, guarded
// by a lock on the pid file. Runs until SIGTERM or SIGINT; a stop is a
// cancel for everyone: both ports stop accepting at once, what waits for a
// finger or for the device is cancelled and answered, then the threads are
// joined and main returns, so the teardown (and a leak checker's exit
// pass) runs as on any normal end. The pid lock goes with the process.
#include <pthread.h>
#include <signal.h>

#include "daemon/HostLog.h"
#include "daemon/HttpServer.h"
#include "daemon/SingleInstance.h"

namespace {

// Constructed last of the daemon's statics: its dispatcher starts
// libuafcore before main runs.
CHttpServer httpServer;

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
  // The serving threads inherit the mask, so only sigwait below takes them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  pthread_t httpThread;
  pthread_t httpsThread;
  pthread_t deviceThread;
  if (pthread_create(&httpThread, nullptr, FP_Http_pthread_func, nullptr) != 0) {
    uaf_printf("Error: pthread_create http server failed\n");
    return -1;
  }
  // A thread that cannot start ends the daemon: the listeners already
  // serving are stopped and joined first, before the teardown frees them.
  if (pthread_create(&httpsThread, nullptr, FP_Https_pthread_func, nullptr) != 0) {
    uaf_printf("Error: pthread_create failed\n");
    httpServer.StopHttpServer();
    pthread_join(httpThread, nullptr);
    return -1;
  }
  if (pthread_create(&deviceThread, nullptr, FP_DeviceEvent_pthread_func, nullptr) != 0) {
    uaf_printf("Error: pthread_create device event failed\n");
    httpServer.StopHttpServer();
    httpServer.StopHttpsServer();
    pthread_join(httpThread, nullptr);
    pthread_join(httpsThread, nullptr);
    return -1;
  }
  int signal = 0;
  sigwait(&stopSignals, &signal);
  uaf_printf("uafhostd: signal %d, stopping\n", signal);
  httpServer.Stop();
  pthread_join(httpThread, nullptr);
  pthread_join(httpsThread, nullptr);
  pthread_join(deviceThread, nullptr);
  return 0;
}
