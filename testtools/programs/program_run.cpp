/*
 * Starts a program by fork and execv, its standard input fed from a pipe and its output and errors
 * written to files in a fresh temporary directory. wait reaps the child and reads both files back;
 * the destructor kills a child never waited for and removes the directory.
 */
#include "program_run.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

Program::Program(const std::vector<std::string>& argv, const std::string& input,
                 const std::function<void()>& beforeExec) {
  char pattern[] = "/tmp/programrun.XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  dir_ = pattern;
  // mkdtemp makes the directory 0700; 0755 lets other users enter and read it.
  chmod(dir_.c_str(), 0755);
  outPath_ = dir_ + "/out";
  errPath_ = dir_ + "/err";
  int in[2];
  if (pipe(in) != 0) return;
  int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out, 1);
    dup2(err, 2);
    // Closes every inherited descriptor above 2, including the pipe's write end, whose child copy
    // would keep its own input from reaching end of file.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (beforeExec) beforeExec();
    execv(args[0], args.data());
    // _exit runs none of the parent's atexit handlers or destructors in the child; 127 marks a
    // failed execv.
    _exit(127);
  }
  close(in[0]);
  close(out);
  close(err);
  // Ignored so writing to a child that exited unread fails with an error instead of killing the
  // test.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) {
    ssize_t ignored = write(in[1], input.data(), input.size());
    (void)ignored;
  }
  close(in[1]);
}

Program::~Program() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

ProgramResult Program::wait() {
  ProgramResult result;
  if (pid_ <= 0) return result;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // -1 for a signal; the files are read only after exit, so they hold all output.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = Slurp(outPath_);
  result.err = Slurp(errPath_);
  return result;
}

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input,
                         const std::function<void()>& beforeExec) {
  Program program(argv, input, beforeExec);
  return program.wait();
}

bool WaitFor(const std::function<bool()>& check, int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The check runs before the deadline is tested, so a timeout of 0 still looks once.
  while (!check()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace testsupport
