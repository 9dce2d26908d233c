/*
 * Wraps a recursive pthread mutex behind create, lock, unlock and destroy calls. Creation reports
 * failure as null with errno set, and locking returns 1 when the lock is held, 0 when it is busy
 * or fails, and -1 for a null lock.
 */
#include "baselib/threads.h"

#include <pthread.h>

#include <cerrno>
#include <new>

// A recursive pthread mutex; the owner may lock again and unlocks as often.
struct KvoMutex {
  pthread_mutex_t mutex;
};

KvoMutex* KvoCreateMutex(void) {
  auto* lock = new (std::nothrow) KvoMutex;
  if (lock == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  int rc = pthread_mutex_init(&lock->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    delete lock;
    errno = rc;
    return nullptr;
  }
  return lock;
}

int KvoLockMutex(KvoMutex* lock, int block) {
  if (lock == nullptr) return -1;
  int rc = block != 0 ? pthread_mutex_lock(&lock->mutex) : pthread_mutex_trylock(&lock->mutex);
  // With block at 0, a mutex held by another thread makes trylock fail and gives 0 rather than
  // waiting.
  return rc == 0 ? 1 : 0;
}

void KvoUnlockMutex(KvoMutex* lock) {
  if (lock != nullptr) pthread_mutex_unlock(&lock->mutex);
}

void KvoDestroyMutex(KvoMutex* lock) {
  if (lock == nullptr) return;
  pthread_mutex_destroy(&lock->mutex);
  delete lock;
}
