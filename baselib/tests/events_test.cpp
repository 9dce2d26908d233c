/*
 * Tests the events and semaphores from threads.h. An event stays set once set, so every check and
 * wait sees it until KvoResetEvent, and one set releases all waiters. Event waits take seconds: 0
 * polls, -1 blocks, and 1 lasts about a second, while semaphore timeouts are in milliseconds.
 * Semaphores hold at most 10000 units and hand out one unit per obtain. Null handles make the
 * calls return 0 or do nothing.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "baselib/threads.h"

namespace {

using Clock = std::chrono::steady_clock;

long long millisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A global, because a signal handler gets only the signal number.
KvoEvent gHandlerEvent = nullptr;

// Calls KvoSetEvent from a signal handler; the signal test depends on this working there.
void setEventFromHandler(int) {
  KvoSetEvent(gHandlerEvent);
}

}  // namespace

TEST(Events, ManualResetStaysSignalledUntilReset) {
  KvoEvent ev = KvoCreateEvent();
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(KvoCheckEvent(ev), 0);
  // A wait of 0 polls and returns 0 at once while the event is clear.
  EXPECT_EQ(KvoWaitEvent(ev, 0), 0);

  EXPECT_NE(KvoSetEvent(ev), 0);
  EXPECT_NE(KvoSetEvent(ev), 0);  // setting twice is still one signalled state
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(KvoCheckEvent(ev), 1);
    EXPECT_EQ(KvoWaitEvent(ev, 0), 1);
    // Even an unbounded wait returns 1 at once on a set event.
    EXPECT_EQ(KvoWaitEvent(ev, -1), 1);
  }

  EXPECT_NE(KvoResetEvent(ev), 0);
  EXPECT_EQ(KvoCheckEvent(ev), 0);
  EXPECT_NE(KvoResetEvent(ev), 0);  // resetting a clear event is fine
  EXPECT_EQ(KvoCheckEvent(ev), 0);
  EXPECT_NE(KvoCloseEvent(ev), 0);
}

TEST(Events, NullEventIsRefused) {
  EXPECT_EQ(KvoCheckEvent(nullptr), 0);
  EXPECT_EQ(KvoWaitEvent(nullptr, -1), 0);
  EXPECT_EQ(KvoSetEvent(nullptr), 0);
  EXPECT_EQ(KvoResetEvent(nullptr), 0);
  EXPECT_EQ(KvoCloseEvent(nullptr), 0);
}

TEST(Events, TimedWaitLastsItsTimeWhenNotSignalled) {
  KvoEvent ev = KvoCreateEvent();
  auto start = Clock::now();
  EXPECT_EQ(KvoWaitEvent(ev, 1), 0);
  // 990 rather than 1000 allows for clock rounding; the timeout of 1 is one second.
  EXPECT_GE(millisSince(start), 990);
  KvoCloseEvent(ev);
}

TEST(Events, OneSetReleasesEveryWaiter) {
  KvoEvent ev = KvoCreateEvent();
  constexpr int kWaiters = 4;
  std::latch waiting(kWaiters);
  std::atomic<int> released{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&] {
      // The latch shows the threads have started, not that they are blocked; a set that arrives
      // before a wait is still seen because the event stays set.
      waiting.count_down();
      if (KvoWaitEvent(ev, -1) == 1) ++released;
      // A timed wait that starts after the set still sees it.
      if (KvoWaitEvent(ev, 30) == 1) ++released;
    });
  }
  waiting.wait();
  EXPECT_EQ(released.load(), 0);
  KvoSetEvent(ev);
  for (auto& t : threads) t.join();
  // Each thread counts twice, once for the blocking wait and once for the timed wait that follows
  // it.
  EXPECT_EQ(released.load(), 2 * kWaiters);
  KvoCloseEvent(ev);
}

TEST(Events, SetFromSignalHandlerWakesWaiter) {
  gHandlerEvent = KvoCreateEvent();
  ASSERT_NE(gHandlerEvent, nullptr);
  struct sigaction action = {};
  struct sigaction old = {};
  action.sa_handler = setEventFromHandler;
  sigemptyset(&action.sa_mask);
  // The old action is kept so the end of the test can restore it.
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);

  // Raised on this thread: the handler runs before raise returns.
  raise(SIGUSR1);
  EXPECT_EQ(KvoCheckEvent(gHandlerEvent), 1);
  KvoResetEvent(gHandlerEvent);

  // Delivered to a thread blocked in the wait: the wait ends signalled.
  std::latch started(1);
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    started.count_down();
    // The 60-second bound turns a missed wakeup into a failure rather than a hang.
    result = KvoWaitEvent(gHandlerEvent, 60);
  });
  started.wait();
  // The waiter may or may not be blocked yet; either way the handler sets the event, and the wait
  // returns 1.
  pthread_kill(waiter.native_handle(), SIGUSR1);
  waiter.join();
  EXPECT_EQ(result.load(), 1);

  sigaction(SIGUSR1, &old, nullptr);
  KvoCloseEvent(gHandlerEvent);
  gHandlerEvent = nullptr;
}

TEST(Semaphores, CountIsBoundedByTenThousand) {
  // Counts above 10000 and below 0 are refused with null.
  EXPECT_EQ(KvoCreateSemaphore(10001), nullptr);
  EXPECT_EQ(KvoCreateSemaphore(-1), nullptr);

  KvoSemaphore sem = KvoCreateSemaphore(10000);
  ASSERT_NE(sem, nullptr);
  // The semaphore already holds its maximum, so this release is dropped.
  KvoSemaphoreRelease(sem);  // beyond the maximum: refused, not counted
  int got = 0;
  while (got < 10002 && KvoSemaphoreTryObtain(sem, 0) == 1) ++got;
  EXPECT_EQ(got, 10000);
  KvoDestroySemaphore(sem);
}

TEST(Semaphores, TryObtainTakesOnlyAvailableUnits) {
  KvoSemaphore sem = KvoCreateSemaphore(0);
  ASSERT_NE(sem, nullptr);
  auto start = Clock::now();
  EXPECT_EQ(KvoSemaphoreTryObtain(sem, 0), 0);
  EXPECT_EQ(KvoSemaphoreTryObtain(sem, 50), 0);
  // A timed try with no units waits its full 50 ms before giving 0.
  EXPECT_GE(millisSince(start), 50);

  KvoSemaphoreRelease(sem);
  KvoSemaphoreRelease(sem);
  EXPECT_EQ(KvoSemaphoreTryObtain(sem, 0), 1);
  // The blocking obtain takes the second released unit, so none remains.
  KvoSemaphoreObtain(sem);
  EXPECT_EQ(KvoSemaphoreTryObtain(sem, 0), 0);
  KvoDestroySemaphore(sem);
}

TEST(Semaphores, WaitersAreReleasedOneUnitEach) {
  KvoSemaphore sem = KvoCreateSemaphore(0);
  std::atomic<int> obtained{0};
  std::thread blocking([&] {
    KvoSemaphoreObtain(sem);
    ++obtained;
  });
  std::thread timed([&] {
    if (KvoSemaphoreTryObtain(sem, 60000) == 1) ++obtained;
  });
  KvoSemaphoreRelease(sem);
  KvoSemaphoreRelease(sem);
  blocking.join();
  timed.join();
  EXPECT_EQ(obtained.load(), 2);
  // Two releases fed exactly two waiters, leaving no unit.
  EXPECT_EQ(KvoSemaphoreTryObtain(sem, 0), 0);
  KvoDestroySemaphore(sem);
}

TEST(Semaphores, NullSemaphoreIsIgnored) {
  KvoSemaphoreObtain(nullptr);
  KvoSemaphoreRelease(nullptr);
  KvoDestroySemaphore(nullptr);
  EXPECT_EQ(KvoSemaphoreTryObtain(nullptr, 10), 0);
}
