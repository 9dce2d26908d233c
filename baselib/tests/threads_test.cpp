/*
 * Exercises the KvoThread record, locks and thread-local slots from baselib/threads.h. A thread
 * procedure receives its record and reaches test state through userData, and it waits on the
 * record's start and stop events. KvoTerminateThread signals stop and waits, or ends the thread
 * itself when killFlag is set. Results live in atomics and latches because worker threads write
 * them while the test thread reads them. KvoThreadCleanup is also covered, which resets parts of
 * the record while the thread may still run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <thread>

#include "baselib/threads.h"

namespace {

// Waits, within a generous bound, until the procedure has returned.
bool waitUntilFinished(KvoThread* t) {
  // Polls every millisecond; returning false after 20 seconds lets the caller fail rather than
  // hang.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!KvoIsThreadFinished(t)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct Seen {
  std::atomic<uint32_t> id{0};
  std::atomic<bool> resourcesReady{false};
  std::atomic<bool> sawStart{false};
  std::atomic<bool> sawStop{false};
  std::atomic<bool> afterWait{false};
};

uint32_t recordAndWaitForStop(KvoThread* t) {
  auto* seen = static_cast<Seen*>(t->userData);
  seen->id = KvoGetCurrentThreadId();
  // The record is complete before the procedure runs: its events, its lock and the id of this very
  // thread.
  seen->resourcesReady = t->start && t->stop && t->lock && t->threadId == seen->id;
  seen->sawStart = KvoWaitEvent(t->start, 60) == 1;
  // Returns only once stop is set, which KvoTerminateThread does.
  seen->sawStop = KvoWaitEvent(t->stop, -1) == 1;
  return 0;
}

uint32_t returnAtOnce(KvoThread*) {
  return 0;
}

uint32_t waitOnStartOnly(KvoThread* t) {
  KvoWaitEvent(t->start, -1);
  static_cast<Seen*>(t->userData)->afterWait = true;
  return 0;
}

}  // namespace

TEST(Threads, StartAndStopProtocol) {
  Seen seen;
  KvoThread* t = KvoCreateThread(recordAndWaitForStop, &seen);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->userData, &seen);
  EXPECT_EQ(t->killFlag, 0);
  EXPECT_NE(t->threadId, 0u);
  // The id is already filled in when KvoCreateThread returns, and it belongs to the new thread.
  EXPECT_NE(t->threadId, KvoGetCurrentThreadId());
  EXPECT_EQ(KvoIsThreadFinished(t), 0);

  KvoSetEvent(t->start);
  EXPECT_EQ(KvoTerminateThread(t), 1);  // signals stop and waits for the end
  EXPECT_TRUE(seen.resourcesReady);
  EXPECT_TRUE(seen.sawStart);
  EXPECT_TRUE(seen.sawStop);
  EXPECT_NE(seen.id.load(), KvoGetCurrentThreadId());
}

TEST(Threads, FinishedThreadIsReleasedWithoutWaiting) {
  EXPECT_EQ(KvoIsThreadFinished(nullptr), 1);
  EXPECT_EQ(KvoTerminateThread(nullptr), 0);

  KvoThread* t = KvoCreateThread(returnAtOnce, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(waitUntilFinished(t));
  // A procedure that returns by itself leaves stop unset, yet terminate still reports 1.
  EXPECT_EQ(KvoCheckEvent(t->stop), 0);
  EXPECT_EQ(KvoTerminateThread(t), 1);
}

TEST(Threads, CreateRefusesMissingProcedure) {
  EXPECT_EQ(KvoCreateThread(nullptr, nullptr), nullptr);
}

TEST(Threads, CleanupKeepsStopEventLockAndRecord) {
  KvoThread* t = KvoCreateThread(returnAtOnce, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(waitUntilFinished(t));
  KvoThreadCleanup(t);
  // Cleanup clears the id and start but keeps stop, the unlocked lock and the record. With the id
  // at 0, the thread counts as finished.
  EXPECT_EQ(t->threadId, 0u);
  EXPECT_EQ(t->start, nullptr);
  ASSERT_NE(t->stop, nullptr);
  EXPECT_NE(KvoSetEvent(t->stop), 0);
  EXPECT_EQ(KvoLockMutex(t->lock, 0), 1);
  KvoUnlockMutex(t->lock);
  EXPECT_EQ(KvoIsThreadFinished(t), 1);
  KvoThreadCleanup(t);  // a second cleanup changes nothing
  EXPECT_EQ(KvoTerminateThread(t), 1);
}

TEST(Threads, CleanupOfRunningThreadLeavesItsEventsUsable) {
  Seen seen;
  KvoThread* t = KvoCreateThread(recordAndWaitForStop, &seen);
  ASSERT_NE(t, nullptr);
  KvoThreadCleanup(t);
  EXPECT_EQ(t->threadId, 0u);
  EXPECT_EQ(KvoIsThreadFinished(t), 1);  // the id says cleaned up
  KvoSetEvent(t->start);                 // the thread still waits on it
  EXPECT_EQ(KvoTerminateThread(t), 1);
  EXPECT_TRUE(seen.sawStart);
  EXPECT_TRUE(seen.sawStop);
}

TEST(Threads, KillFlagEndsThreadThatIgnoresStop) {
  Seen seen;
  KvoThread* t = KvoCreateThread(waitOnStartOnly, &seen);
  ASSERT_NE(t, nullptr);
  // With killFlag set, KvoTerminateThread ends the thread itself, so a procedure that never looks
  // at stop still ends.
  t->killFlag = 1;
  EXPECT_EQ(KvoTerminateThread(t), 1);
  EXPECT_FALSE(seen.afterWait);  // ended in its wait, stop was not used
}

namespace {

struct Stuck {
  std::mutex gate;  // held by the test; locking it is no cancellation point
  std::latch entered{1};
  std::latch done{1};
  std::atomic<bool> recordIntact{false};
  std::atomic<bool> ranOn{false};
};

struct CountDownOnExit {
  std::latch& latch;
  // Lets done.wait() in the test return whether the procedure returns or is cancelled.
  ~CountDownOnExit() { latch.count_down(); }
};

uint32_t blockOnGate(KvoThread* t) {
  auto* stuck = static_cast<Stuck*>(t->userData);
  CountDownOnExit onExit{stuck->done};  // also runs when the thread is cancelled
  stuck->entered.count_down();
  stuck->gate.lock();
  stuck->gate.unlock();
  // The owner gave the thread up; its record must still be alive.
  stuck->recordIntact = t->userData == stuck && KvoLockMutex(t->lock, 0) == 1;
  KvoUnlockMutex(t->lock);
  // The pending cancel ends the thread at its next blocking call.
  KvoWaitEvent(t->stop, 30);
  stuck->ranOn = true;
  return 0;
}

}  // namespace

TEST(Threads, ForcedEndOfUncancellableThreadLeavesRecordToIt) {
  Stuck stuck;
  stuck.gate.lock();
  KvoThread* t = KvoCreateThread(blockOnGate, &stuck);
  ASSERT_NE(t, nullptr);
  // Waiting on entered ensures killFlag is set only once the thread is inside blockOnGate, about
  // to block on the gate.
  stuck.entered.wait();
  t->killFlag = 1;
  EXPECT_EQ(KvoTerminateThread(t), 0);  // could not be ended within the bound
  // Releasing the gate lets the given-up thread run on. The test then waits for it to end before
  // stuck goes out of scope.
  stuck.gate.unlock();
  stuck.done.wait();
  EXPECT_TRUE(stuck.recordIntact);
  EXPECT_FALSE(stuck.ranOn);
}

TEST(Threads, ConcurrencyIsFixed) {
  KvoSetThreadConcurrency(3);
  // The value stays 255 whatever is set, 3 or 0.
  EXPECT_EQ(KvoGetThreadConcurrency(), 255);
  KvoSetThreadConcurrency(0);
  EXPECT_EQ(KvoGetThreadConcurrency(), 255);
}

TEST(Locks, RecursiveForOwnerAndTriedByOthers) {
  EXPECT_EQ(KvoLockMutex(nullptr, 1), -1);
  EXPECT_EQ(KvoLockMutex(nullptr, 0), -1);
  KvoUnlockMutex(nullptr);
  KvoDestroyMutex(nullptr);

  KvoMutex* lock = KvoCreateMutex();
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(KvoLockMutex(lock, 1), 1);
  EXPECT_EQ(KvoLockMutex(lock, 0), 1);  // the owner may lock again
  auto tryFromOtherThread = [&] {
    int got = -2;
    std::thread([&] {
      got = KvoLockMutex(lock, 0);
      if (got == 1) KvoUnlockMutex(lock);
    }).join();
    return got;
  };
  // A try from another thread fails with 0 while this thread holds the lock twice.
  EXPECT_EQ(tryFromOtherThread(), 0);
  KvoUnlockMutex(lock);
  EXPECT_EQ(tryFromOtherThread(), 0);  // each lock needs its unlock
  KvoUnlockMutex(lock);
  EXPECT_EQ(tryFromOtherThread(), 1);
  KvoDestroyMutex(lock);
}

TEST(Locks, BlockingLockWaitsForRelease) {
  KvoMutex* lock = KvoCreateMutex();
  KvoLockMutex(lock, 1);
  std::latch trying(1);
  std::atomic<int> got{0};
  std::thread other([&] {
    trying.count_down();
    got = KvoLockMutex(lock, 1);
    KvoUnlockMutex(lock);
  });
  trying.wait();
  // got stays 0 while the test holds the lock, since the other thread's lock cannot succeed before
  // the release.
  EXPECT_EQ(got.load(), 0);
  KvoUnlockMutex(lock);
  other.join();
  EXPECT_EQ(got.load(), 1);
  KvoDestroyMutex(lock);
}

TEST(ThreadLocalStorage, EachThreadHasItsOwnPointer) {
  // KvoCreateTLS and KvoDeleteTLS return 0 on success and nonzero on failure, while KvoSetTLSValue
  // is expected to return nonzero.
  EXPECT_NE(KvoCreateTLS(nullptr), 0);
  uint32_t slot = 0;
  ASSERT_EQ(KvoCreateTLS(&slot), 0);
  EXPECT_NE(slot, 0xFFFFFFFFu);
  EXPECT_EQ(KvoGetTLSValue(slot), nullptr);
  int mine = 1;
  int theirs = 2;
  EXPECT_NE(KvoSetTLSValue(slot, &mine), 0);
  void* seenBefore = &theirs;
  void* seenAfter = nullptr;
  std::thread([&] {
    seenBefore = KvoGetTLSValue(slot);
    KvoSetTLSValue(slot, &theirs);
    seenAfter = KvoGetTLSValue(slot);
  }).join();
  // A new thread starts with null in the slot, and its write does not reach this thread's value.
  EXPECT_EQ(seenBefore, nullptr);
  EXPECT_EQ(seenAfter, &theirs);
  EXPECT_EQ(KvoGetTLSValue(slot), &mine);
  EXPECT_EQ(KvoDeleteTLS(slot), 0);
  EXPECT_NE(KvoDeleteTLS(slot), 0);  // already freed
}
