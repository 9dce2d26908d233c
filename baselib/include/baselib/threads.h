// Threads, events, locks, semaphores and thread-local storage.
#ifndef BASELIB_THREADS_H
#define BASELIB_THREADS_H

#include <pthread.h>
#include <stdint.h>
#include "baselib/export.h"

// Unnamed manual-reset event; a signalled event stays signalled until reset.
// KvoSetEvent is safe to call from a signal handler (break events).
typedef struct KvoEventRec* KvoEvent;
// Recursive lock record.
typedef struct KvoMutex KvoMutex;
// Unnamed counting semaphore with a maximum count of 10000.
typedef struct KvoSemaphoreRec* KvoSemaphore;

// Thread record; hostext and importdriver read these fields directly.
typedef struct KvoThread {
  uint32_t threadId;  // the system's thread id; 0 once cleaned up
  pthread_t thread;
  int32_t killFlag;  // 1: KvoTerminateThread ends the thread forcibly
  KvoMutex* lock;    // shared by the thread and its creator
  KvoEvent start;    // signalled by the creator to release the thread
  KvoEvent stop;     // signalled by KvoTerminateThread
  void* userData;
} KvoThread;

typedef uint32_t (*KvoThreadProc)(KvoThread* thread);

KVO_API KvoEvent KvoCreateEvent(void);
KVO_API int KvoCloseEvent(KvoEvent event);
KVO_API int KvoCheckEvent(KvoEvent event);
// 1 when signalled within seconds (negative: no limit), else 0.
KVO_API int KvoWaitEvent(KvoEvent event, int seconds);
KVO_API int KvoSetEvent(KvoEvent event);
KVO_API int KvoResetEvent(KvoEvent event);

KVO_API KvoMutex* KvoCreateMutex(void);
KVO_API int KvoLockMutex(KvoMutex* lock, int block);
KVO_API void KvoUnlockMutex(KvoMutex* lock);
KVO_API void KvoDestroyMutex(KvoMutex* lock);

KVO_API KvoSemaphore KvoCreateSemaphore(int initialCount);
KVO_API void KvoDestroySemaphore(KvoSemaphore sem);
KVO_API void KvoSemaphoreObtain(KvoSemaphore sem);
// 1 when a unit was obtained in time; 0xFFFFFFFF milliseconds: no limit.
KVO_API int KvoSemaphoreTryObtain(KvoSemaphore sem, uint32_t milliseconds);
// A release beyond the maximum count is refused.
KVO_API void KvoSemaphoreRelease(KvoSemaphore sem);

KVO_API KvoThread* KvoCreateThread(KvoThreadProc proc, void* userData);
// Signals stop (unless the procedure has returned), waits for the end and
// frees the record. With killFlag 1 the thread is cancelled instead; one that
// does not end within 2 seconds is left to free its record itself (result 0).
KVO_API int KvoTerminateThread(KvoThread* thread);
// Sets threadId to 0; once the procedure has returned, also releases the
// thread handle and the start event. Stop, lock and record stay.
KVO_API void KvoThreadCleanup(KvoThread* thread);
KVO_API int KvoIsThreadFinished(KvoThread* thread);
KVO_API uint32_t KvoGetCurrentThreadId(void);
KVO_API int KvoGetThreadConcurrency(void);
KVO_API void KvoSetThreadConcurrency(int count);

KVO_API int KvoCreateTLS(uint32_t* index);
KVO_API int KvoDeleteTLS(uint32_t index);
KVO_API int KvoSetTLSValue(uint32_t index, void* value);
KVO_API void* KvoGetTLSValue(uint32_t index);

#endif
