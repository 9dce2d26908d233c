// A logger at the most detailed level whose lines a test reads back. The
// import engine logs from its indexing thread beside the run's thread, so
// every look holds a lock.
#ifndef TESTTOOLS_LOG_LINES_H
#define TESTTOOLS_LOG_LINES_H

#include <stdio.h>

#include <mutex>
#include <string>
#include <vector>

#include "baselib/logging.h"

namespace testsupport {

class LogLines {
public:
  LogLines();
  ~LogLines();
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  Logger* logger() const { return logger_; }
  bool logged(const std::string& fragment) const { return count(fragment) > 0; }
  int count(const std::string& fragment) const;
  std::vector<std::string> lines() const;
  // The lines logged since the last call.
  std::vector<std::string> fresh();
  void clear();
  // Every line to out, to explain a failure.
  void print(FILE* out) const;

private:
  static void Collect(void* self, const char* line);

  Logger* logger_ = nullptr;
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
  size_t seen_ = 0;
};

// The lines of one item's processing in an import run's log: from its
// "Processing item" line to the next item's.
std::vector<std::string> ItemLines(const std::vector<std::string>& lines, const std::string& id);
// Whether a line holds fragment.
bool Holds(const std::vector<std::string>& lines, const std::string& fragment);

}  // namespace testsupport

#endif
