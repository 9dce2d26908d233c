// Runs a program of the installation for a test: an argument vector,
// standard input from a text, standard output and error captured.
#ifndef TESTTOOLS_PROGRAM_RUN_H
#define TESTTOOLS_PROGRAM_RUN_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramResult {
  int exitCode = -1;  // -1: ended by a signal or not started
  std::string out;
  std::string err;
};

class Program {
public:
  // beforeExec runs in the child (after fork) and may drop privileges.
  Program(const std::vector<std::string>& argv, const std::string& input = "",
          const std::function<void()>& beforeExec = nullptr);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  pid_t pid() const { return pid_; }
  ProgramResult wait();

private:
  pid_t pid_ = -1;
  std::string outPath_;
  std::string errPath_;
  std::string dir_;
};

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input = "",
                         const std::function<void()>& beforeExec = nullptr);

// A test's bound for an event it waits for: far above what a busy machine
// needs, and reached only when the event never comes.
inline constexpr int kEventWaitMs = 120000;

// Waits up to timeoutMs for check() to hold, looking every 20 ms.
bool WaitFor(const std::function<bool()>& check, int timeoutMs = kEventWaitMs);

}  // namespace testsupport

#endif
