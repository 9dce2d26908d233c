// Reading, writing and waiting on sockets.
#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "baselib/sockets.h"

namespace {

constexpr size_t kPrintfBytes = 16384;
constexpr long long kLongestWait = 100LL * 365 * 86400;

int pendingError(SOCKET s) {
  int error = 0;
  socklen_t len = sizeof error;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
  return error;
}

timespec now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

// Waits for events on s; the revents, 0 when time is up, -1 with errno.
// Interrupted waits resume with the time that is left.
int waitFor(SOCKET s, short events, const TIMEVAL* timeout) {
  timespec limit{};
  timespec deadline{};
  if (timeout != nullptr) {
    long long usec = timeout->tv_usec < 0 ? 0 : static_cast<long long>(timeout->tv_usec);
    // Beyond a century is "no limit" in practice; capping keeps the deadline representable.
    long long sec = timeout->tv_sec < 0 ? 0 : static_cast<long long>(timeout->tv_sec);
    if (sec > kLongestWait) sec = kLongestWait;
    sec += usec / 1000000;
    if (sec > kLongestWait) sec = kLongestWait;
    limit.tv_sec = static_cast<time_t>(sec);
    limit.tv_nsec = static_cast<long>((usec % 1000000) * 1000);
    timespec start = now();
    deadline.tv_sec = start.tv_sec + limit.tv_sec;
    deadline.tv_nsec = start.tv_nsec + limit.tv_nsec;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  for (;;) {
    pollfd p{s, events, 0};
    int rc = ppoll(&p, 1, timeout != nullptr ? &limit : nullptr, nullptr);
    if (rc > 0) return p.revents;
    if (rc == 0) return 0;
    if (errno != EINTR) return -1;
    if (timeout != nullptr) {
      timespec t = now();
      long long left =
          (static_cast<long long>(deadline.tv_sec) - t.tv_sec) * 1000000000LL + (deadline.tv_nsec - t.tv_nsec);
      if (left <= 0) return 0;
      limit.tv_sec = static_cast<time_t>(left / 1000000000LL);
      limit.tv_nsec = static_cast<long>(left % 1000000000LL);
    }
  }
}

// waitFor with the error given out: 0 when time is up, -1 when the wait
// fails or s is no open descriptor, else the revents (error then 0).
int waitReporting(SOCKET s, short events, const TIMEVAL* timeout, int& error) {
  error = 0;
  int revents = waitFor(s, events, timeout);
  if (revents < 0) {
    error = errno;
    return -1;
  }
  if (revents & POLLNVAL) {
    error = EBADF;
    return -1;
  }
  return revents;
}

}  // namespace

int KvoSocketRead(SOCKET s, void* buffer, int n) {
  if (buffer == nullptr || n < 0) return -1;
  for (;;) {
    ssize_t got = recv(s, buffer, static_cast<size_t>(n), 0);
    if (got >= 0) return static_cast<int>(got);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

int KvoSocketWrite(SOCKET s, const void* buffer, int n) {
  if (buffer == nullptr || n < 0) return -1;
  for (;;) {
    ssize_t sent = send(s, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<int>(sent);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

int KvoSocketPrintf(SOCKET s, const char* format, ...) {
  if (format == nullptr) return 0;
  char text[kPrintfBytes];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n <= 0) return 0;
  size_t length = std::strlen(text);
  return KvoSocketWrite(s, text, static_cast<int>(length));
}

int KvoSocketReadSelect(SOCKET s, const TIMEVAL* timeout, int* errOut) {
  int ignored = 0;
  int& error = errOut != nullptr ? *errOut : ignored;
  int revents = waitReporting(s, POLLIN | POLLPRI, timeout, error);
  if (revents <= 0) return revents;
  // An error or urgent data is the exception case; a closed peer reads as
  // readable, and the read then gives the end of the stream.
  if (revents & (POLLERR | POLLPRI)) error = pendingError(s);
  return 1;
}

int KvoSocketWriteSelect(SOCKET s, const TIMEVAL* timeout, int* errOut) {
  int ignored = 0;
  int& error = errOut != nullptr ? *errOut : ignored;
  int revents = waitReporting(s, POLLOUT, timeout, error);
  if (revents <= 0) return revents;
  if (revents & POLLERR) {
    error = pendingError(s);
    if (error == 0) error = EIO;
    return -1;
  }
  return 1;
}
