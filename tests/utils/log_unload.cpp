// A host that loads libuafcore, logs from a thread of its own, unloads the
// library while that thread lives and then ends the thread: the thread's
// end must not run code of the unloaded library. Exits 0 when the process
// gets through; a crash fails the test.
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
  // Whether the library is still mapped is the library's business; the
  // process must get through either way.
  void* again = dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD);
  const bool stillMapped = again != nullptr;
  if (again != nullptr) dlclose(again);
  std::printf("library still mapped after dlclose while the thread lives: %s\n", stillMapped ? "yes" : "no");
  {
    std::lock_guard<std::mutex> lock(steps.mu);
    steps.unloaded = true;
    steps.cv.notify_all();
  }
  host.join();
  std::printf("the thread ended after the unload\n");
  return 0;
}
