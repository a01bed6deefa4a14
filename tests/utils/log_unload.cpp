// A host that loads libuafcore and unloads it after logging, as a desktop
// host does. First round: a thread of its own logs and lives on through
// the dlclose; its end must not run code of the unloaded library, and the
// library stays mapped until then and no longer. Then rounds in which the
// main thread logs too (as fidoUafInit does on the caller's thread), with
// threads that log and end before the dlclose and one that lives through
// it: the library is unmapped once that thread has ended, and once more
// at the dlclose itself when no such thread lives. Last, in a child, the
// main thread logs and leaves by pthread_exit: its end frees its cache,
// and the thread that stays unloads the library. Exits 0 when every
// round gets through so; a crash fails the test.
//
//   utils_log_unload_test LIBRARY_PATH
#include <dlfcn.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

namespace {

// The exported log helper, WriteLog(const char*, ...).
using WriteLogFn = void (*)(const char*, ...);
constexpr char kWriteLog[] = "_Z8WriteLogPKcz";

// A thread that logs, then lives until it is let go.
class LivingLogger {
 public:
  explicit LivingLogger(WriteLogFn writeLog)
      : thread_([this, writeLog] {
          writeLog("%s", "log_unload: a line from a thread that lives on");
          std::unique_lock<std::mutex> lock(mu_);
          logged_ = true;
          cv_.notify_all();
          cv_.wait(lock, [&] { return released_; });
        }) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return logged_; });
  }
  void End() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      released_ = true;
      cv_.notify_all();
    }
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool logged_ = false;
  bool released_ = false;
  std::thread thread_;
};

class Host {
 public:
  explicit Host(const char* path) : path_(path) {
    char resolved[PATH_MAX];
    if (realpath(path, resolved) != nullptr) file_ = resolved;
  }

  bool Load() {
    library_ = dlopen(path_, RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
      std::fprintf(stderr, "dlopen: %s\n", dlerror());
      return false;
    }
    writeLog_ = reinterpret_cast<WriteLogFn>(dlsym(library_, kWriteLog));
    if (writeLog_ == nullptr) std::fprintf(stderr, "dlsym %s: %s\n", kWriteLog, dlerror());
    return writeLog_ != nullptr;
  }
  bool Unload() {
    if (dlclose(library_) == 0) return true;
    std::fprintf(stderr, "dlclose: %s\n", dlerror());
    return false;
  }
  WriteLogFn writeLog() const { return writeLog_; }

  // Mapped by the loader's word and by the process's map alike; a
  // disagreement counts as mapped.
  bool Mapped() const {
    void* again = dlopen(path_, RTLD_NOW | RTLD_NOLOAD);
    if (again != nullptr) dlclose(again);
    return again != nullptr || InProcessMaps();
  }

 private:
  bool InProcessMaps() const {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
      if (!file_.empty() && line.size() >= file_.size() &&
          line.compare(line.size() - file_.size(), file_.size(), file_) == 0) {
        return true;
      }
    }
    return false;
  }

  const char* path_;
  std::string file_;
  void* library_ = nullptr;
  WriteLogFn writeLog_ = nullptr;
};

bool Expect(bool ok, const char* what) {
  std::printf("%s: %s\n", what, ok ? "yes" : "NO");
  return ok;
}

// A thread's hold: mapped after dlclose while it lives, unmapped after.
bool ThreadRound(Host& host) {
  if (!host.Load()) return false;
  LivingLogger thread(host.writeLog());
  if (!host.Unload()) return false;
  bool ok = Expect(host.Mapped(), "thread round: mapped after dlclose while the thread lives");
  thread.End();
  ok &= Expect(!host.Mapped(), "thread round: unmapped once the thread ended");
  return ok;
}

// The main thread logged: it holds nothing at the dlclose. Threads log
// before the dlclose, one ending before it and one living through it.
bool MainRound(Host& host, int round, bool livingThread) {
  if (!host.Load()) return false;
  host.writeLog()("log_unload: round %d, a line from the main thread", round);
  std::thread([&] { host.writeLog()("log_unload: round %d, a line from a thread that ends", round); }).join();
  host.writeLog()("log_unload: round %d, the main thread again", round);
  bool ok = true;
  if (livingThread) {
    LivingLogger thread(host.writeLog());
    if (!host.Unload()) return false;
    ok &= Expect(host.Mapped(), "main round: mapped after dlclose while a thread that logged lives");
    thread.End();
    ok &= Expect(!host.Mapped(), "main round: unmapped once that thread ended");
  } else {
    if (!host.Unload()) return false;
    ok &= Expect(!host.Mapped(), "main round: unmapped at dlclose");
  }
  return ok;
}

// The main thread's entry in /proc says it has ended (a zombie leader).
bool MainThreadEnded() {
  std::ifstream stat("/proc/self/task/" + std::to_string(getpid()) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() && (text[end + 2] == 'Z' || text[end + 2] == 'X');
}

// In a child: the main thread logs and leaves by pthread_exit; the thread
// left behind unloads the library, which is unmapped at once.
bool MainLeavesRound(const char* path) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    static Host host(path);  // outlives the main thread's frames
    if (!host.Load()) _exit(1);
    host.writeLog()("%s", "log_unload: the main thread, before it leaves");
    std::thread([] {
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!MainThreadEnded()) {
        if (std::chrono::steady_clock::now() > giveUp) {
          std::printf("the main thread did not end\n");
          std::fflush(stdout);
          _exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      const bool ok = host.Unload() && Expect(!host.Mapped(), "main left by pthread_exit: unmapped at dlclose");
      std::fflush(stdout);
      std::exit(ok ? 0 : 1);
    }).detach();
    pthread_exit(nullptr);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return Expect(WIFEXITED(status) && WEXITSTATUS(status) == 0, "main left by pthread_exit: the child got through");
}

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
  Host host(argv[1]);
  bool ok = ThreadRound(host);
  // Loaded again after an unload, the main thread's lines start afresh.
  ok &= MainRound(host, 1, true);
  ok &= MainRound(host, 2, false);
  ok &= MainRound(host, 3, true);
  ok &= MainLeavesRound(argv[1]);
  std::fflush(stdout);
  return ok ? 0 : 1;
}
