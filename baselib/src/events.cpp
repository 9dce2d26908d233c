#include "baselib/threads.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <new>

// The eventfd counter is the event's state: above 0 means signalled. Setting
// is a single write, so it is safe from a signal handler, and waiters poll the
// descriptor, so set and reset need no lock that a handler could deadlock on.
struct KvoEventRec {
  int fd;
};

namespace {

int64_t monotonicMillis() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// One poll for readability; 1 readable, 0 timed out, -1 interrupted or failed.
int pollReadable(int fd, int timeoutMs) {
  struct pollfd p = {fd, POLLIN, 0};
  int rc = poll(&p, 1, timeoutMs);
  if (rc > 0) return (p.revents & POLLIN) != 0 ? 1 : -1;
  return rc;
}

}  // namespace

KvoEvent KvoCreateEvent(void) {
  auto* event = new (std::nothrow) KvoEventRec;
  if (event == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  event->fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (event->fd < 0) {
    int saved = errno;
    delete event;
    errno = saved;
    return nullptr;
  }
  return event;
}

int KvoCloseEvent(KvoEvent event) {
  if (event == nullptr) return 0;
  int rc = close(event->fd);
  delete event;
  return rc == 0 ? 1 : 0;
}

int KvoCheckEvent(KvoEvent event) {
  if (event == nullptr) return 0;
  return pollReadable(event->fd, 0) == 1 ? 1 : 0;
}

int KvoWaitEvent(KvoEvent event, int seconds) {
  if (event == nullptr) return 0;
  if (seconds < 0) {
    for (;;) {
      int rc = pollReadable(event->fd, -1);
      if (rc == 1) return 1;
      if (rc < 0 && errno != EINTR) return 0;
    }
  }
  // Computed in 64 bits: the wait never wraps into a shorter one.
  const int64_t deadline = monotonicMillis() + static_cast<int64_t>(seconds) * 1000;
  for (;;) {
    int64_t left = deadline - monotonicMillis();
    if (left < 0) left = 0;
    int rc = pollReadable(event->fd, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (rc == 1) return 1;
    if (rc < 0 && errno != EINTR) return 0;
    if (rc == 0 && monotonicMillis() >= deadline) return 0;
  }
}

int KvoSetEvent(KvoEvent event) {
  if (event == nullptr) return 0;
  int saved = errno;  // may run inside a signal handler
  uint64_t one = 1;
  ssize_t n;
  do {
    n = write(event->fd, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
  // EAGAIN: the counter is saturated, so the event is signalled already.
  int ok = (n == static_cast<ssize_t>(sizeof one) || (n < 0 && errno == EAGAIN)) ? 1 : 0;
  errno = saved;
  return ok;
}

int KvoResetEvent(KvoEvent event) {
  if (event == nullptr) return 0;
  uint64_t count;
  ssize_t n;
  do {
    n = read(event->fd, &count, sizeof count);
  } while (n < 0 && errno == EINTR);
  return (n == static_cast<ssize_t>(sizeof count) || (n < 0 && errno == EAGAIN)) ? 1 : 0;
}
