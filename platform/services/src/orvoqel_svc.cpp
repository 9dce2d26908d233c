// orvoqel-svc: lists, starts, stops and shows the services of the service
// manager stand-in.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "baselib_internal/help_options.h"
#include "services/service_manager.h"

namespace {

// A state number that a status file holds but this switch does not know prints as UNKNOWN.
const char* StateName(int state) {
  switch (state) {
    case svc::kStopped:
      return "STOPPED";
    case svc::kStartPending:
      return "START_PENDING";
    case svc::kStopPending:
      return "STOP_PENDING";
    case svc::kRunning:
      return "RUNNING";
    default:
      return "UNKNOWN";
  }
}

// Exit statuses keep only 8 bits, so the low byte of the errno value is used, or 1 when that byte
// is zero. For example, ENOENT (2) exits with 2.
int Fail(const char* what, const std::string& name, int error) {
  fprintf(stderr, "orvoqel-svc: %s %s: %s\n", what, name.c_str(), strerror(error));
  return error & 0xFF ? error & 0xFF : 1;
}

// Quotes an argument only when it is empty or holds a blank, tab or double quote. Inside the
// quotes, quotes and backslashes get a backslash: a b"c becomes "a b\"c". An argument that needs
// no quotes passes as it stands, even when it holds backslashes.
std::string Quoted(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

int List() {
  std::vector<std::string> names;
  int rc = svc::EnumServices(names);
  if (rc != 0) return Fail("cannot list", svc::ServiceRoot(), rc);
  for (const std::string& name : names) {
    svc::ServiceStatus status;
    svc::ServiceConfig config;
    // A service that vanishes or cannot be read between enumeration and query is left out instead
    // of failing the whole listing.
    if (svc::QueryServiceStatus(name, status) != 0 || svc::QueryServiceConfig(name, config) != 0) continue;
    printf("%-40s %-14s %s\n", name.c_str(), StateName(status.state), config.displayName.c_str());
  }
  return 0;
}

int Status(const std::string& name) {
  svc::ServiceStatus status;
  svc::ServiceConfig config;
  int rc = svc::QueryServiceConfig(name, config);
  if (rc == 0) rc = svc::QueryServiceStatus(name, status);
  if (rc != 0) return Fail("cannot query", name, rc);
  std::string command;
  // The command is rebuilt for display only: arguments joined by single blanks, each quoted where
  // needed.
  for (const std::string& argument : config.command) command += (command.empty() ? "" : " ") + Quoted(argument);
  std::string dependencies;
  for (const std::string& d : config.dependencies) dependencies += (dependencies.empty() ? "" : ",") + d;
  printf("Name:            %s\n", name.c_str());
  printf("DisplayName:     %s\n", config.displayName.c_str());
  printf("State:           %s\n", StateName(status.state));
  // A stopped service shows pid 0, because the recorded pid can belong to a process that has
  // ended.
  printf("Pid:             %ld\n", status.state == svc::kStopped ? 0L : status.pid);
  printf("StartType:       %s\n", config.startType.c_str());
  printf("Account:         %s\n", config.account.empty() ? "root" : config.account.c_str());
  printf("Dependencies:    %s\n", dependencies.c_str());
  printf("Command:         %s\n", command.c_str());
  printf("ExitCode:        %d\n", status.exitCode);
  printf("ServiceExitCode: %d\n", status.serviceExitCode);
  return 0;
}

int Stop(const std::string& name) {
  int rc = svc::ControlService(name, svc::kControlStop);
  if (rc != 0) return Fail("cannot stop", name, rc);
  // Polls every 100 ms for up to 30 seconds. A failing query, such as after the service was
  // deleted, also ends the loop and prints "stopped".
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  svc::ServiceStatus status;
  while (svc::QueryServiceStatus(name, status) == 0 && status.state != svc::kStopped) {
    if (std::chrono::steady_clock::now() > deadline) {
      fprintf(stderr, "orvoqel-svc: timed out waiting for %s to stop\n", name.c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  printf("%s stopped\n", name.c_str());
  return 0;
}

void Usage() {
  printf(
      "USAGE: orvoqel-svc list\n"
      "       orvoqel-svc status|start|stop <service>\n"
      "The service database is under %s (ORVOQEL_SERVICE_ROOT).\n",
      svc::ServiceRoot().c_str());
}

int WrongArguments() {
  fprintf(stderr, "orvoqel-svc: wrong arguments; run 'orvoqel-svc --help' for the usage\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // A help option anywhere on the command line wins over every other argument.
    if (baselib::isToolHelpOption(argv[i])) {
      Usage();
      return 0;
    }
  }
  // "list" takes no service name, and each other command takes exactly one. Any other shape of
  // command line exits with 2.
  if (argc == 2 && strcmp(argv[1], "list") == 0) return List();
  if (argc != 3) return WrongArguments();
  std::string command = argv[1];
  std::string name = argv[2];
  if (command != "status" && command != "stop" && command != "start") return WrongArguments();
  // The name is checked before any call so that the message shows it quoted, with blanks or odd
  // characters visible.
  if (!svc::IsValidServiceName(name)) return Fail("invalid service name", Quoted(name), EINVAL);
  if (command == "status") return Status(name);
  if (command == "stop") return Stop(name);
  // Reports success once the service's program has been executed. It does not wait for the service
  // to report itself running.
  int rc = svc::StartService(name);
  if (rc != 0) return Fail("cannot start", name, rc);
  printf("%s started\n", name.c_str());
  return 0;
}
