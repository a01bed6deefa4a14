// A host that loads libuafcore, logs from a thread of its own, unloads the
// library while that thread lives and then ends the thread: the thread's
// end must not run code of the unloaded library, and the library stays
// mapped until then and no longer. Exits 0 when the process gets through
// so; a crash fails the test.
//
//   utils_log_unload_test LIBRARY_PATH
#include <dlfcn.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

// The exported log helper, WriteLog(const char*, ...).
using WriteLogFn = void (*)(const char*, ...);
constexpr char kWriteLog[] = "_Z8WriteLogPKcz";

struct Steps {
  std::mutex mu;
  std::condition_variable cv;
  bool logged = false;
  bool unloaded = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LIBRARY_PATH\n", argv[0]);
    return 2;
  }
  // libgomp, which a dependency of the library pulls in, leaves a few bytes
  // behind when it is unloaded; the host keeps it, so that the leak check of
  // the sanitizer build speaks of libuafcore alone (absent, nothing is kept).
  dlopen("libgomp.so.1", RTLD_NOW | RTLD_NODELETE);
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  auto writeLog = reinterpret_cast<WriteLogFn>(dlsym(library, kWriteLog));
  if (writeLog == nullptr) {
    std::fprintf(stderr, "dlsym %s: %s\n", kWriteLog, dlerror());
    return 1;
  }

  Steps steps;
  std::thread host([&] {
    writeLog("%s", "log_unload: a line from a host thread");
    std::unique_lock<std::mutex> lock(steps.mu);
    steps.logged = true;
    steps.cv.notify_all();
    steps.cv.wait(lock, [&] { return steps.unloaded; });
    // Ends here, after the library was closed.
  });
  {
    std::unique_lock<std::mutex> lock(steps.mu);
    steps.cv.wait(lock, [&] { return steps.logged; });
  }
  if (dlclose(library) != 0) {
    std::fprintf(stderr, "dlclose: %s\n", dlerror());
    return 1;
  }
  // The thread's log cache holds the library until the thread has ended,
  // and then lets go.
  auto mapped = [&] {
    void* again = dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD);
    if (again != nullptr) dlclose(again);
    return again != nullptr;
  };
  const bool mappedWhileLiving = mapped();
  std::printf("library still mapped after dlclose while the thread lives: %s\n", mappedWhileLiving ? "yes" : "no");
  {
    std::lock_guard<std::mutex> lock(steps.mu);
    steps.unloaded = true;
    steps.cv.notify_all();
  }
  host.join();
  const bool mappedAfter = mapped();
  std::printf("the thread ended after the unload; library mapped then: %s\n", mappedAfter ? "yes" : "no");
  std::fflush(stdout);
  return mappedWhileLiving && !mappedAfter ? 0 : 1;
}
