// Shared fixture of the filter API tests: a private configuration directory,
// the scripted test adapters and a capture of the hub's log lines and output.
#ifndef FILTERHUB_TESTS_HUB_FIXTURE_H
#define FILTERHUB_TESTS_HUB_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "filterhub/filter_api.h"
#include "test_support.h"

namespace hubtest {

struct LogLine {
  int level;
  int code;
  std::string text;
};

// What a conversion delivered through the callbacks.
struct Captured {
  std::vector<std::string> chunks;
  std::vector<std::string> mimes;  // "(null)" for a null type
  std::vector<std::pair<std::string, std::string>> properties;
  std::string joined() const;
};

void CaptureChunk(const char* mime, const char* text2, const unsigned char* data, int length, void* user);
void CaptureProperty(const char* name, int nameLength, const char* value, int valueLength, void* user);

std::string CurrentDir();

class HubTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Directory of the test program and the test adapter libraries.
  static std::string BinDir();
  // Path of a test adapter library (testadapter, testadapter_minimal, ...).
  static std::string Lib(const std::string& name = "testadapter");
  // Writes nopa.conf into the private directory and initializes the hub with it.
  int Init(const std::string& conf);
  // Writes an adapter file into the private directory (e.g. "nopa.d/x.conf").
  std::string Write(const std::string& name, const std::string& content) const { return dir_.write(name, content); }
  const std::string& Dir() const { return dir_.path(); }

  std::vector<std::string> Enumerate() const;
  unsigned int Info(const char* id, int item) const;
  std::pair<int, std::string> LastError() const;

  bool Logged(const std::string& part) const;
  // Index of the first log line holding part, -1 when none.
  int LogIndex(const std::string& part) const;
  int CountLogged(const std::string& part) const;
  // Text after "cwd=" of the last log line that holds part.
  std::string CwdOf(const std::string& part) const;

  std::vector<LogLine> logs_;
  testsupport::TempDir dir_;
  std::string startDir_;

private:
  static void CaptureLog(void* user, int level, int code, const char* text);
};

}  // namespace hubtest

#endif
