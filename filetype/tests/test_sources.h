// Test-side plumbing: a document offered through each kind of ByteSource,
// and a logger whose lines the test can read back.
#ifndef FILETYPE_TESTS_TEST_SOURCES_H
#define FILETYPE_TESTS_TEST_SOURCES_H

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "baselib/logging.h"
#include "filetype/bytesource.h"
#include "test_support.h"

namespace fixtures {

enum class Via { Memory, File, Function };
const char* viaName(Via via);

// A document read through one kind of ByteSource; a file source is written
// into dir first.
class DocumentSource {
public:
  DocumentSource(std::string document, Via via, const testsupport::TempDir& dir, const std::string& name = "doc");
  ~DocumentSource();
  DocumentSource(const DocumentSource&) = delete;
  DocumentSource& operator=(const DocumentSource&) = delete;
  const ByteSource* get() const { return &source_; }
  // The reads a function source was asked for: offset and count.
  const std::vector<std::pair<uint64_t, size_t>>& reads() const { return reads_; }

private:
  static size_t read(void* user, void* buffer, uint64_t offset, size_t count);
  std::string document_;
  FILE* file_ = nullptr;
  std::vector<std::pair<uint64_t, size_t>> reads_;
  ByteSource source_{};
};

// A logger at debug level whose lines are kept for inspection.
class LogCapture {
public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  Logger* logger() const { return logger_; }
  const std::vector<std::string>& lines() const { return lines_; }
  // How many lines contain text.
  int count(const std::string& text) const;
  bool contains(const std::string& text) const { return count(text) > 0; }

private:
  Logger* logger_;
  std::vector<std::string> lines_;
};

// The table row that classifies document read through via, -1 for none.
int rowOfContent(const std::string& document, Via via = Via::File);

// Runs argv (the program looked up on PATH) in its own process group, with
// HOME set to home when one is given; kills the group when it outlives the
// limit. The exit status; -1 when it could not run or died, -2 on timeout.
int runProgram(const std::vector<std::string>& argv, std::chrono::seconds limit, const std::string& home = "");

}  // namespace fixtures

#endif
