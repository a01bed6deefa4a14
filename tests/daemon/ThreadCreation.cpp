#include "ThreadCreation.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <mutex>
#include <thread>

namespace threadcreation {
namespace {

struct Plan {
  std::mutex mu;
  int skip = 0;
  int count = 0;
  int failed = 0;
  std::chrono::milliseconds delay{0};
};

Plan& P() {
  static Plan* plan = new Plan;  // never destroyed: threads may start during exit
  return *plan;
}

// Whether this creation is one of the armed failures; else the creator's delay.
bool FailThisOne(std::chrono::milliseconds* delay) {
  Plan& p = P();
  std::lock_guard<std::mutex> guard(p.mu);
  *delay = p.delay;
  if (p.count == 0) return false;
  if (p.skip > 0) {
    --p.skip;
    return false;
  }
  --p.count;
  ++p.failed;
  return true;
}

}  // namespace

void FailCreations(int skip, int count) {
  Plan& p = P();
  std::lock_guard<std::mutex> guard(p.mu);
  p.skip = skip;
  p.count = count;
  p.failed = 0;
}

void DelayCreators(std::chrono::milliseconds delay) {
  Plan& p = P();
  std::lock_guard<std::mutex> guard(p.mu);
  p.delay = delay;
}

int Disarm() {
  Plan& p = P();
  std::lock_guard<std::mutex> guard(p.mu);
  p.skip = 0;
  p.count = 0;
  p.delay = std::chrono::milliseconds(0);
  return p.failed;
}

}  // namespace threadcreation

// A sanitizer's thread interceptor, under the name its runtime also gives
// it. clang links the runtime into the executable, where the definition
// below replaces the interceptor's pthread_create: the call must go to
// this name, or the sanitizer never learns of the thread (ThreadSanitizer
// then crashes in it). GCC's shared runtime exports the same name; without
// a sanitizer it is absent and the C library's pthread_create comes next.
extern "C" int __interceptor_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                                            void* arg) __attribute__((weak));

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create next = __interceptor_pthread_create != nullptr
                                 ? &__interceptor_pthread_create
                                 : reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  std::chrono::milliseconds delay{0};
  if (threadcreation::FailThisOne(&delay)) return EAGAIN;
  const int result = next(thread, attr, start, arg);
  if (result == 0 && delay.count() > 0) std::this_thread::sleep_for(delay);
  return result;
}
