#include "baselib/threads.h"

#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <type_traits>

namespace {

// How long a forced end waits for the cancelled thread before giving it up.
const int kForcedEndWaitSeconds = 2;

enum ThreadState : int {
  kRunning = 0,
  kFinished = 1,   // the procedure has returned (or the thread was cancelled)
  kAbandoned = 2,  // the owner gave the thread up; it releases its own record
};

// The public record comes first, so a KvoThread* is also the ThreadRec*.
struct ThreadRec {
  KvoThread pub;
  KvoThreadProc proc = nullptr;
  std::atomic<int> state{kRunning};
  bool joined = false;  // the pthread has been joined or detached
  sem_t ready;          // the thread has stored its id
  sem_t go;             // the record is complete; the procedure may run
};

static_assert(std::is_standard_layout_v<ThreadRec>, "KvoThread must start the record");

ThreadRec* recordOf(KvoThread* thread) {
  return reinterpret_cast<ThreadRec*>(thread);
}

void waitSemaphore(sem_t* sem) {
  while (sem_wait(sem) != 0 && errno == EINTR) {
  }
}

void releaseRecord(ThreadRec* rec) {
  KvoCloseEvent(rec->pub.start);
  KvoCloseEvent(rec->pub.stop);
  KvoDestroyMutex(rec->pub.lock);
  sem_destroy(&rec->ready);
  sem_destroy(&rec->go);
  rec->pub = KvoThread{};
  delete rec;
}

// Marks the end of the procedure, also when the thread is cancelled (the
// unwinding runs this destructor); a record its owner gave up is freed here.
struct FinishMark {
  ThreadRec* rec;
  ~FinishMark() {
    // A cancel that is still pending must not strike inside the release.
    int old;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    if (rec->state.exchange(kFinished) == kAbandoned) releaseRecord(rec);
  }
};

void* threadMain(void* arg) {
  auto* rec = static_cast<ThreadRec*>(arg);
  FinishMark mark{rec};
  rec->pub.threadId = KvoGetCurrentThreadId();
  sem_post(&rec->ready);
  waitSemaphore(&rec->go);
  rec->proc(&rec->pub);
  return nullptr;
}

// Linux cannot end a thread safely from outside: cancel it (it ends at its
// next blocking call) and wait a short while. A thread that does not end is
// detached and keeps its record, which it frees itself once it returns.
// Returns whether the record may be released now.
bool forceEnd(ThreadRec* rec) {
  if (rec->state.load() != kFinished) pthread_cancel(rec->pub.thread);
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += kForcedEndWaitSeconds;
  if (pthread_clockjoin_np(rec->pub.thread, nullptr, CLOCK_MONOTONIC, &deadline) == 0) {
    rec->joined = true;
    return true;
  }
  pthread_detach(rec->pub.thread);
  rec->joined = true;
  return rec->state.exchange(kAbandoned) == kFinished;
}

}  // namespace

KvoThread* KvoCreateThread(KvoThreadProc proc, void* userData) {
  if (proc == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  auto* rec = new (std::nothrow) ThreadRec();
  if (rec == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  rec->pub.userData = userData;
  rec->proc = proc;
  sem_init(&rec->ready, 0, 0);
  sem_init(&rec->go, 0, 0);
  // The events and the lock exist before the thread does.
  rec->pub.start = KvoCreateEvent();
  rec->pub.stop = KvoCreateEvent();
  rec->pub.lock = KvoCreateMutex();
  int rc = (rec->pub.start && rec->pub.stop && rec->pub.lock) ? 0 : (errno != 0 ? errno : ENOMEM);
  if (rc == 0) rc = pthread_create(&rec->pub.thread, nullptr, threadMain, rec);
  if (rc != 0) {
    releaseRecord(rec);
    errno = rc;
    return nullptr;
  }
  waitSemaphore(&rec->ready);
  sem_post(&rec->go);
  return &rec->pub;
}

int KvoTerminateThread(KvoThread* thread) {
  if (thread == nullptr) return 0;
  ThreadRec* rec = recordOf(thread);
  if (!rec->joined) {
    // The thread cannot wait for its own end.
    if (pthread_equal(pthread_self(), thread->thread)) return 0;
    if (thread->killFlag == 1) {
      if (!forceEnd(rec)) return 0;
    } else {
      if (rec->state.load() != kFinished) KvoSetEvent(thread->stop);
      pthread_join(thread->thread, nullptr);
      rec->joined = true;
    }
  }
  releaseRecord(rec);
  return 1;
}

void KvoThreadCleanup(KvoThread* thread) {
  if (thread == nullptr) return;
  ThreadRec* rec = recordOf(thread);
  thread->threadId = 0;
  // The handle and the start event go only once the procedure has returned;
  // a running thread may still wait on start, so KvoTerminateThread frees them.
  if (rec->joined || rec->state.load() != kFinished) return;
  pthread_join(thread->thread, nullptr);
  rec->joined = true;
  KvoCloseEvent(thread->start);
  thread->start = nullptr;
}

int KvoIsThreadFinished(KvoThread* thread) {
  if (thread == nullptr || thread->threadId == 0) return 1;
  return recordOf(thread)->state.load() != kRunning ? 1 : 0;
}

uint32_t KvoGetCurrentThreadId(void) {
  return static_cast<uint32_t>(gettid());
}

int KvoGetThreadConcurrency(void) {
  return 255;
}

void KvoSetThreadConcurrency(int) {}
