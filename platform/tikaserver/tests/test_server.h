// The extraction server as the tests run it: one JVM per test process, on a free port.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace tikaserver_test {

class TestServer {
public:
  // Starts the server with TMPDIR inside a private directory and the given Java options
  // (such as "-Dname=value") before the class path; throws on failure.
  void start(const std::vector<std::string>& java_options = {});
  // SIGTERM, then waits; returns the exit status as waitpid gives it.
  int stop();

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& dir() const { return dir_; }
  // The server's work directory (made inside our TMPDIR), or "" before the first upload.
  std::string work_dir() const;
  std::string log() const;

private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string dir_;
  std::string log_path_;
};

// Runs a program to its end with the given arguments; returns its exit status or -1.
int run_program(const std::string& program, const std::string* args, int nargs, int timeout_seconds);

// Removes a directory tree.
void remove_tree(const std::string& dir);

std::string read_file(const std::string& path);

}  // namespace tikaserver_test
