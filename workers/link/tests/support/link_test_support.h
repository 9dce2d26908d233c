// Small fixtures of the worker-link tests: a connected socket pair, a logger
// that keeps its lines, and little-endian helpers.
#ifndef WORKERLINK_TESTS_LINK_TEST_SUPPORT_H
#define WORKERLINK_TESTS_LINK_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "baselib/logging.h"

namespace linktest {

struct SocketPair {
  SocketPair();
  ~SocketPair();
  void CloseFar();
  int near = -1;  // the worker's end
  int far = -1;   // the caller's end
};

// A logger at debug level whose lines are kept in memory.
struct CapturedLog {
  CapturedLog();
  ~CapturedLog();
  bool Has(const std::string& part) const;
  Logger* logger = nullptr;
  std::vector<std::string> lines;
};

std::string Int32(int32_t value);
// Reads exactly n bytes (or until the stream ends).
std::string ReadExactly(int fd, size_t n);
// Everything until the peer closes.
std::string ReadAll(int fd);
bool WriteAll(int fd, const std::string& bytes);

}  // namespace linktest

#endif
