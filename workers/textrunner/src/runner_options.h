// The command line of textrunner.
#ifndef TEXTRUNNER_RUNNER_OPTIONS_H
#define TEXTRUNNER_RUNNER_OPTIONS_H

#include <string>
#include <vector>

namespace textrunner {

struct RunnerOptions {
  std::string conf, adapter, in, out, name, logdir;
  bool confGiven = false, adapterGiven = false, inGiven = false, outGiven = false, nameGiven = false;
  bool fallback = false, tty = false, unicode = false, noProperties = false, noArgLogging = false;
  bool help = false;
  int port = 0, logLevel = 0, ioVersion = 0;
  // Options whose value was missing, by name ("-in", "-loglevel", ...).
  std::vector<std::string> missing;
  bool Missing(const char* option) const;
};

// Reads the options (names without regard to case; a value is the next
// argument; arguments that match nothing are ignored).
RunnerOptions ParseRunnerOptions(int argc, char** argv);

// The usage text, on standard output.
void PrintUsage();

}  // namespace textrunner

#endif
