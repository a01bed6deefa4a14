/*
 * Keeps one map from names to reference-counted recursive mutexes, and adds sleep and clock
 * helpers. create finds or adds a record and returns it as the handle, lock and unlock work on
 * that record directly, and destroy drops one reference and frees the record with the last. Each
 * successful create therefore needs one destroy, and a handle is dead after the last one.
 * m_contextMutex guards the map and the counts. The CommUtil_ functions forward to the single
 * instance.
 */
#include "COSAPI/DeviceIo/CommMutex.h"

#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <new>

CommMutex* CommMutex::m_instance = nullptr;
pthread_mutex_t CommMutex::m_contextMutex = PTHREAD_MUTEX_INITIALIZER;
CommMutex::_GarbageCollector CommMutex::m_gc;

namespace {
pthread_once_t g_instanceOnce = PTHREAD_ONCE_INIT;
}

CommMutex* CommMutex::getInstance() {
  // pthread_once makes threads that arrive together wait for one construction instead of each
  // building an instance.
  pthread_once(&g_instanceOnce, [] { m_instance = new CommMutex(); });
  return m_instance;
}

CommMutex::~CommMutex() {
  pthread_mutex_lock(&m_contextMutex);
  // Frees the records that are still listed whatever their refCount, so no handle outlives the
  // instance.
  for (auto& entry : m_locks) {
    pthread_mutex_destroy(&entry.second->mutex);
    pthread_mutexattr_destroy(&entry.second->attr);
    delete entry.second;
  }
  m_locks.clear();
  pthread_mutex_unlock(&m_contextMutex);
}

// m_gc exists for this destructor, which deletes the instance when static objects are destroyed at
// exit.
CommMutex::_GarbageCollector::~_GarbageCollector() {
  delete CommMutex::m_instance;
  CommMutex::m_instance = nullptr;
}

CommUtilRet CommMutex::create(const char* name, CommUtil_MutexHandle* handle) {
  if (name == nullptr || handle == nullptr) return COMMUTIL_RET_ARGUMENTBAD;
  // The scan stops one past the limit: 4095 characters pass and leave room for the terminator,
  // while a longer name yields 4096 and is refused.
  const size_t len = strnlen(name, COMMMUTEX_NAME_MAX + 1);
  if (len > COMMMUTEX_NAME_MAX) return COMMUTIL_RET_ARGUMENTBAD;

  // Held from the search to the insertion, so two threads creating the same name cannot both add a
  // record.
  pthread_mutex_lock(&m_contextMutex);
  auto it = m_locks.find(std::string(name, len));
  if (it != m_locks.end()) {
    ++it->second->refCount;
    *handle = it->second;
    pthread_mutex_unlock(&m_contextMutex);
    return COMMUTIL_RET_OK;
  }

  auto* rec = new (std::nothrow) CommMutexRecord();
  if (rec == nullptr) {
    pthread_mutex_unlock(&m_contextMutex);
    return COMMUTIL_RET_HOST_MEMORY;
  }
  bool ok = pthread_mutexattr_init(&rec->attr) == 0;
  // Remembers whether the attribute object exists, since a failure in a later step must destroy it
  // and a failure of the init itself must not.
  bool attrInit = ok;
  ok = ok && pthread_mutexattr_setpshared(&rec->attr, PTHREAD_PROCESS_SHARED) == 0;
  // Recursive, so a thread may take a lock it already holds; it must unlock as many times as it
  // locked.
  ok = ok && pthread_mutexattr_settype(&rec->attr, PTHREAD_MUTEX_RECURSIVE) == 0;
  ok = ok && pthread_mutex_init(&rec->mutex, &rec->attr) == 0;
  if (!ok) {
    if (attrInit) pthread_mutexattr_destroy(&rec->attr);
    delete rec;
    pthread_mutex_unlock(&m_contextMutex);
    return COMMUTIL_RET_MUTEX_INIT_FAIL;
  }
  std::memcpy(rec->name, name, len);
  rec->name[len] = '\0';
  rec->refCount = 1;
  try {
    m_locks.emplace(std::string(name, len), rec);
  } catch (...) {
    pthread_mutex_destroy(&rec->mutex);
    pthread_mutexattr_destroy(&rec->attr);
    delete rec;
    pthread_mutex_unlock(&m_contextMutex);
    return COMMUTIL_RET_HOST_MEMORY;
  }
  *handle = rec;
  pthread_mutex_unlock(&m_contextMutex);
  return COMMUTIL_RET_OK;
}

CommUtilRet CommMutex::lock(CommUtil_MutexHandle handle) {
  if (handle == nullptr) return COMMUTIL_RET_ARGUMENTBAD;
  // Waits without holding m_contextMutex, so a long wait on one name does not block work on
  // others.
  return pthread_mutex_lock(&handle->mutex) == 0 ? COMMUTIL_RET_OK : COMMUTIL_RET_MUTEX_LOCK_FAIL;
}

CommUtilRet CommMutex::unlock(CommUtil_MutexHandle handle) {
  if (handle == nullptr) return COMMUTIL_RET_ARGUMENTBAD;
  return pthread_mutex_unlock(&handle->mutex) == 0 ? COMMUTIL_RET_OK : COMMUTIL_RET_MUTEX_UNLOCK_FAIL;
}

CommUtilRet CommMutex::destroy(CommUtil_MutexHandle handle) {
  if (handle == nullptr) return COMMUTIL_RET_ARGUMENTBAD;
  pthread_mutex_lock(&m_contextMutex);
  // With three references the count drops to 2 and the mutex lives on; only a count of 1 goes on
  // to the teardown.
  if (handle->refCount >= 2) {
    --handle->refCount;
    pthread_mutex_unlock(&m_contextMutex);
    return COMMUTIL_RET_OK;
  }
  // The mutex goes first: when it is still held the record must stay whole
  // (attribute object included) so a later destroy can finish the job.
  if (pthread_mutex_destroy(&handle->mutex) != 0) {
    pthread_mutex_unlock(&m_contextMutex);
    return COMMUTIL_RET_MUTEX_DESTROY_FAIL;
  }
  pthread_mutexattr_destroy(&handle->attr);
  // Must come before the delete, because the key is read from the record itself.
  m_locks.erase(handle->name);
  delete handle;
  pthread_mutex_unlock(&m_contextMutex);
  return COMMUTIL_RET_OK;
}

uint64_t CommMutex::refCountOf(const char* name) {
  pthread_mutex_lock(&m_contextMutex);
  auto it = m_locks.find(name);
  const uint64_t n = it == m_locks.end() ? 0 : it->second->refCount;
  pthread_mutex_unlock(&m_contextMutex);
  return n;
}

int CommMutex::sleep(uint32_t ms) {
  usleep(static_cast<useconds_t>(ms) * 1000);
  return 0;
}

// Milliseconds of wall-clock time: 5 s and 250999 us give 5250. The value can jump when the system
// time is set.
uint64_t CommMutex::getTickCount() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
}

int CommMutex::sleepBusy(uint64_t us) {
  if (us == 0) return 0;
  timeval tv{};
  // Splits the time because tv_usec must stay below one million: 2500000 us becomes 2 s and 500000
  // us. With no descriptors to watch, select just sleeps for that time.
  tv.tv_sec = static_cast<time_t>(us / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
  select(0, nullptr, nullptr, nullptr, &tv);
  return 0;
}

CommUtilRet CommUtil_Mutex_Init(const char* name, CommUtil_MutexHandle* handle) {
  return CommMutex::getInstance()->create(name, handle);
}
CommUtilRet CommUtil_Mutex_Lock(CommUtil_MutexHandle handle) { return CommMutex::getInstance()->lock(handle); }
CommUtilRet CommUtil_Mutex_Unlock(CommUtil_MutexHandle handle) { return CommMutex::getInstance()->unlock(handle); }
CommUtilRet CommUtil_Mutex_Destroy(CommUtil_MutexHandle handle) { return CommMutex::getInstance()->destroy(handle); }
