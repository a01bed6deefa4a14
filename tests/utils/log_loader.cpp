// A host that loads libuafcore, then in each round starts threads that log
// their first line while another thread keeps loading and unloading a
// library whose constructor prints. A logger that needs the loader's lock
// while it holds stdout's deadlocks against that constructor; a watchdog
// turns threads that stopped moving into a failure instead of a hang.
// Exits 0 when every round ends.
//
//   utils_log_loader_test LIBUAFCORE PRINTING_LIBRARY
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using WriteLogFn = void (*)(const char*, ...);
constexpr char kWriteLog[] = "_Z8WriteLogPKcz";
constexpr int kRounds = 40;
constexpr int kLoggers = 8;
// The loggers' first lines come as the round starts; its first loads meet
// them.
constexpr int kLoadsPerRound = 100;
// A deadlock stops every thread of a round: the loader inside dlopen, the
// loggers on the locks. The watchdog fails the process when nothing moved,
// not one load nor one line, for this long; a round that is merely slow,
// as on a loaded two-core machine under a sanitizer, keeps moving however
// long it takes.
constexpr auto kStillBound = std::chrono::seconds(60);

// The watchdog: fails the process when the threads stop moving.
class Watchdog {
 public:
  Watchdog() : thread_([this] { Run(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // A load, a line or a round's end.
  void Moved() { moves_.fetch_add(1, std::memory_order_relaxed); }
  void RoundEnded() {
    Moved();
    round_.fetch_add(1, std::memory_order_relaxed);
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!done_) {
      const long seen = moves_.load(std::memory_order_relaxed);
      if (!cv_.wait_for(lock, kStillBound, [&] { return done_; }) && moves_.load(std::memory_order_relaxed) == seen) {
        std::fprintf(stderr, "round %d: no load and no line for %lld s: the loggers and the loader deadlocked\n",
                     round_.load() + 1, static_cast<long long>(kStillBound.count()));
        _exit(1);
      }
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<long> moves_{0};
  std::atomic<int> round_{0};
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s LIBUAFCORE PRINTING_LIBRARY\n", argv[0]);
    return 2;
  }
  // The log lines and the constructor's lines are not what is judged; the
  // stream and its lock stay the same.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 2;
  // As in log_unload: the leak check of the sanitizer build speaks of our
  // libraries alone.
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

  Watchdog watchdog;
  long loads = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<bool> stop{false};
    std::atomic<int> waiting{kLoggers + 1};
    auto startTogether = [&] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
    };
    std::thread loader([&] {
      startTogether();
      // Until the loggers are done, or a round's share of loads: the
      // loader's lock is not fair, and a loader that went on until then
      // would keep the loggers out as long as the host lets it.
      for (int n = 0; n < kLoadsPerRound && !stop.load(); ++n) {
        void* printing = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
        if (printing == nullptr) {
          std::fprintf(stderr, "dlopen: %s\n", dlerror());
          _exit(1);
        }
        dlclose(printing);
        ++loads;
        watchdog.Moved();
      }
    });
    std::vector<std::thread> loggers;
    for (int i = 0; i < kLoggers; ++i) {
      loggers.emplace_back([&, i] {
        startTogether();
        writeLog("log_loader: round %d, thread %d, first line", round, i);
        watchdog.Moved();
        writeLog("log_loader: round %d, thread %d, second line", round, i);
        watchdog.Moved();
      });
    }
    for (auto& t : loggers) t.join();
    stop = true;
    loader.join();
    watchdog.RoundEnded();
  }
  std::fprintf(stderr, "%d rounds of %d threads' first lines beside %ld loads of a printing library: no deadlock\n",
               kRounds, kLoggers, loads);
  dlclose(library);
  return 0;
}
