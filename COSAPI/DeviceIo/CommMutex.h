// Named recursive locks shared across the process. The USB transports lock
// each transfer under "Hid_Lock_"/"USBWBF_Lock_" + device path, the HID
// channels each command under "COSAPI_Lock_" + device name; every create of
// a name returns the same lock until its last reference is destroyed.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <map>
#include <string>

#include "COSAPI/DeviceIo/CommUtility/CommUtilRet.h"

constexpr size_t COMMMUTEX_NAME_MAX = 4095;

struct CommMutexRecord {
  char name[COMMMUTEX_NAME_MAX + 1];
  pthread_mutex_t mutex;
  pthread_mutexattr_t attr;
  uint64_t refCount;
};

using CommUtil_MutexHandle = CommMutexRecord*;

class CommMutex {
 public:
  static CommMutex* getInstance();

  CommUtilRet create(const char* name, CommUtil_MutexHandle* handle);
  CommUtilRet lock(CommUtil_MutexHandle handle);
  CommUtilRet unlock(CommUtil_MutexHandle handle);
  CommUtilRet destroy(CommUtil_MutexHandle handle);

  static int sleep(uint32_t ms);
  static uint64_t getTickCount();
  static int sleepBusy(uint64_t us);

  // For tests: reference count of a live name, 0 when absent.
  uint64_t refCountOf(const char* name);

  CommMutex(const CommMutex&) = delete;
  CommMutex& operator=(const CommMutex&) = delete;

 private:
  CommMutex() = default;
  ~CommMutex();

  class _GarbageCollector {
   public:
    ~_GarbageCollector();
  };

  static CommMutex* m_instance;
  static pthread_mutex_t m_contextMutex;
  static _GarbageCollector m_gc;

  std::map<std::string, CommMutexRecord*> m_locks;
};

CommUtilRet CommUtil_Mutex_Init(const char* name, CommUtil_MutexHandle* handle);
CommUtilRet CommUtil_Mutex_Lock(CommUtil_MutexHandle handle);
CommUtilRet CommUtil_Mutex_Unlock(CommUtil_MutexHandle handle);
CommUtilRet CommUtil_Mutex_Destroy(CommUtil_MutexHandle handle);

// Holds a named lock for one scope; the result of taking it is kept so the
// caller can return it rather than run unlocked.
class CommMutexGuard {
 public:
  explicit CommMutexGuard(CommUtil_MutexHandle h) : h_(h), ret_(CommUtil_Mutex_Lock(h)) {}
  ~CommMutexGuard() {
    if (ret_ == COMMUTIL_RET_OK) CommUtil_Mutex_Unlock(h_);
  }
  CommUtilRet result() const { return ret_; }
  CommMutexGuard(const CommMutexGuard&) = delete;
  CommMutexGuard& operator=(const CommMutexGuard&) = delete;

 private:
  CommUtil_MutexHandle h_;
  CommUtilRet ret_;
};
