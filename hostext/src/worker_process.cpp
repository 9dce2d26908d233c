/*
 * Starts, describes and stops a call's worker processes. For the log, the command line puts double
 * quotes around each argument that is empty or holds a blank, tab or quote. The worker starts with
 * all three standard streams on one /dev/null descriptor. Stopping takes the worker's whole
 * process tree, then removes the office pipes that tree held.
 */
#include "worker_process.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "baselib/dynlib.h"
#include "baselib/process.h"
#include "baselib/strings.h"
#include "baselib_internal/office_pipes.h"

namespace hostext {

std::string Hostext_DisplayCommand(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) {
    if (!line.empty()) line += ' ';
    // Example: {"a b", "", "x"} gives "a b" "" x, and say "hi" becomes "say \"hi\"". Backslashes
    // are left as they are.
    bool quote = a.empty() || a.find_first_of(" \t\"") != std::string::npos;
    if (!quote) {
      line += a;
      continue;
    }
    line += '"';
    for (char c : a) {
      if (c == '"') line += '\\';
      line += c;
    }
    line += '"';
  }
  return line;
}

int Hostext_StartWorker(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                        uint32_t* pid) {
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::vector<const char*> envp;
  for (const std::string& e : environment) envp.push_back(e.c_str());
  envp.push_back(nullptr);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return errno;
  uint32_t rc = KvoExecArgvEnv(argv.data(), envp.data(), 0, null, null, null, pid);
  close(null);
  return static_cast<int>(rc);
}

void Hostext_StopWorkerTree(uint32_t pid, int graceMs) {
  // Found while the tree still holds them: once it is gone, nothing tells
  // which sockets were its own.
  const std::vector<std::string> pipes = baselib::OfficePipesOf(baselib::ProcessTreeOf(static_cast<pid_t>(pid)));
  KvoStopProcessTree(pid, graceMs);
  baselib::RemoveOfficePipes(pipes);
}

std::string Hostext_ErrorText(int error) {
  char text[512] = "";
  KvoGetErrorText(error, text, sizeof text);
  return text;
}

}  // namespace hostext
