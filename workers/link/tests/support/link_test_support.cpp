/*
 * Fixtures for the link tests. SocketPair wraps a connected AF_UNIX stream pair. CapturedLog gives
 * the logger a callback that appends each emitted line to lines. The helpers encode little-endian
 * int32 fields and read or write whole byte runs, retrying on EINTR.
 */
#include "link_test_support.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace linktest {

SocketPair::SocketPair() {
  int fds[2];
  // If socketpair fails, both ends stay -1 and the destructor closes nothing.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
    near = fds[0];
    far = fds[1];
  }
}

SocketPair::~SocketPair() {
  if (near >= 0) close(near);
  // CloseFar sets far to -1, so a test that already closed it does not close it twice.
  CloseFar();
}

void SocketPair::CloseFar() {
  if (far >= 0) close(far);
  far = -1;
}

namespace {
void Keep(void* user, const char* line) {
  static_cast<CapturedLog*>(user)->lines.emplace_back(line);
}
}  // namespace

CapturedLog::CapturedLog() {
  logger = Logger_New(5, nullptr, 0);
  Logger_SetCallback(logger, Keep, this);
}

CapturedLog::~CapturedLog() {
  Logger_Delete(logger);
}

bool CapturedLog::Has(const std::string& part) const {
  for (const std::string& line : lines) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

// Least significant byte first: Int32(13) gives 13 followed by three zero bytes, and Int32(-1)
// gives four 0xFF bytes.
std::string Int32(int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  return bytes;
}

std::string ReadExactly(int fd, size_t n) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < n) {
    size_t want = n - bytes.size() < sizeof buffer ? n - bytes.size() : sizeof buffer;
    ssize_t got = read(fd, buffer, want);
    if (got < 0 && errno == EINTR) continue;
    // End of stream or any error other than EINTR stops the loop, so the caller sees a shorter
    // string.
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

std::string ReadAll(int fd) {
  // Half of SIZE_MAX is a limit never reached, so only end of stream or an error stops the read.
  return ReadExactly(fd, static_cast<size_t>(-1) / 2);
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE in the test
    // process.
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace linktest
