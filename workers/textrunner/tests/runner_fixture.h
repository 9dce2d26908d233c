// Runs textrunner against the scripted test adapter: in console and file
// mode as a child process, in link mode through the link peer.
#ifndef TEXTRUNNER_TESTS_RUNNER_FIXTURE_H
#define TEXTRUNNER_TESTS_RUNNER_FIXTURE_H

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "linkpeer/link_peer.h"
#include "test_support.h"

namespace textrunner {

struct ConsoleRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

class RunnerTest : public ::testing::Test {
protected:
  void SetUp() override;
  // The filter configuration: adapter "test" (priority 10) and a disabled "off".
  std::string Conf() const { return conf_; }
  std::string Doc(const std::string& name, const std::string& script) const { return dir_.write(name, script); }
  // Starts textrunner with args; stdinData (when given) arrives through a
  // pipe; standard output goes to stdoutPath when given (then out stays empty).
  ConsoleRun Console(const std::vector<std::string>& args, const std::optional<std::string>& stdinData = {},
                     const char* stdoutPath = nullptr) const;
  // Link mode: "-ioversion 1 -conf <conf> -unicode" unless legacy, then args.
  linkpeer::PeerResult Link(const std::vector<std::string>& args, const std::string& document,
                            bool legacy = false) const;

  testsupport::TempDir dir_;
  std::string conf_;
};

}  // namespace textrunner

#endif
