// The command line of htmlrunner.
#ifndef HTMLRUNNER_RUNNER_OPTIONS_H
#define HTMLRUNNER_RUNNER_OPTIONS_H

#include <string>
#include <vector>

namespace htmlrunner {

struct RunnerOptions {
  std::string conf, adapter, in, out, name, dir, logdir;
  bool confGiven = false, adapterGiven = false, inGiven = false, outGiven = false, nameGiven = false,
       dirGiven = false;
  bool fallback = false, tty = false, archive = false, unicode = false, noArgLogging = false, help = false;
  int port = 0, logLevel = 0, ioVersion = 0;
  std::vector<std::string> highlight;  // in the order given
  // Options whose value was missing, by name ("-in", "-loglevel", ...).
  std::vector<std::string> missing;
  bool Missing(const char* option) const;
};

// Reads the options (names without regard to case; a value is the next
// argument; arguments that match nothing are ignored).
RunnerOptions ParseRunnerOptions(int argc, char** argv);

// The usage text, on standard output.
void PrintUsage();

}  // namespace htmlrunner

#endif
