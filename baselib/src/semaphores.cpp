/*
 * Counting semaphores held in heap records whose count starts and stays between 0 and 10000.
 * Obtain blocks while the count is zero, TryObtain bounds that wait by a deadline, and Release
 * adds one and wakes one waiter.
 */
#include "baselib/threads.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <new>

namespace {

const int kMaxCount = 10000;
// A millisecond count of all ones means no limit, as callers may pass it.
const uint32_t kNoLimit = 0xFFFFFFFFu;

}  // namespace

// Counted under a mutex so that the maximum holds exactly: a release beyond it
// fails instead of raising the count. Timed waits use the monotonic clock.
struct KvoSemaphoreRec {
  pthread_mutex_t mutex;
  pthread_cond_t available;
  int count;
};

KvoSemaphore KvoCreateSemaphore(int initialCount) {
  if (initialCount < 0 || initialCount > kMaxCount) {
    errno = EINVAL;
    return nullptr;
  }
  auto* sem = new (std::nothrow) KvoSemaphoreRec;
  if (sem == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  int rc = pthread_cond_init(&sem->available, &attr);
  pthread_condattr_destroy(&attr);
  if (rc != 0) {
    delete sem;
    errno = rc;
    return nullptr;
  }
  pthread_mutex_init(&sem->mutex, nullptr);
  sem->count = initialCount;
  return sem;
}

void KvoDestroySemaphore(KvoSemaphore sem) {
  if (sem == nullptr) return;
  pthread_cond_destroy(&sem->available);
  pthread_mutex_destroy(&sem->mutex);
  delete sem;
}

void KvoSemaphoreObtain(KvoSemaphore sem) {
  if (sem == nullptr) return;
  pthread_mutex_lock(&sem->mutex);
  while (sem->count == 0) pthread_cond_wait(&sem->available, &sem->mutex);
  --sem->count;
  pthread_mutex_unlock(&sem->mutex);
}

int KvoSemaphoreTryObtain(KvoSemaphore sem, uint32_t milliseconds) {
  if (sem == nullptr) return 0;
  if (milliseconds == kNoLimit) {
    KvoSemaphoreObtain(sem);
    return 1;
  }
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  // Example: 1500 ms from 10 s 600000000 ns gives 11 s 1100000000 ns, which the carry turns into
  // 12 s 100000000 ns.
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&sem->mutex);
  int rc = 0;
  // A zero timeout never waits and only takes a free unit. The loop re-checks after each wakeup
  // because wakeups can be spurious. After a timeout, the final check still takes a unit released
  // just in time.
  while (sem->count == 0 && milliseconds != 0 && rc != ETIMEDOUT)
    rc = pthread_cond_timedwait(&sem->available, &sem->mutex, &deadline);
  int got = 0;
  if (sem->count > 0) {
    --sem->count;
    got = 1;
  }
  pthread_mutex_unlock(&sem->mutex);
  return got;
}

void KvoSemaphoreRelease(KvoSemaphore sem) {
  if (sem == nullptr) return;
  pthread_mutex_lock(&sem->mutex);
  if (sem->count < kMaxCount) {
    ++sem->count;
    pthread_cond_signal(&sem->available);
  } else {
    // A full semaphore keeps its count; the failure shows only in errno.
    errno = EOVERFLOW;
  }
  pthread_mutex_unlock(&sem->mutex);
}
