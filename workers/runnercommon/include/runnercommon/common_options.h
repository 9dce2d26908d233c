// The options every conversion worker reads, and the pieces each worker's
// own command line is built from.
#ifndef RUNNERCOMMON_COMMON_OPTIONS_H
#define RUNNERCOMMON_COMMON_OPTIONS_H

#include <span>
#include <string>
#include <vector>

namespace runnercommon {

struct CommonOptions {
  std::string conf, adapter, in, out, name, logdir;
  bool confGiven = false, adapterGiven = false, inGiven = false, outGiven = false, nameGiven = false;
  bool fallback = false, tty = false, unicode = false, noArgLogging = false, help = false;
  int port = 0, logLevel = 0, ioVersion = 0;
  // Options whose value was missing, by name ("-in", "-loglevel", ...).
  std::vector<std::string> missing;
  bool Missing(const char* option) const;
};

// An option name, without regard to case.
bool IsOption(const char* argument, const char* name);

// The value of the option at argv[*i]: the next argument whatever it looks
// like. False (and the option noted as missing) when there is none.
bool TakeValue(CommonOptions* options, int argc, char** argv, int* i, const char* name, std::string* target,
               bool* given = nullptr);

// Reads a shared option at argv[*i] (and its value); false when the argument
// is none of them. -client and -64 are accepted and change nothing.
bool ParseCommonOption(CommonOptions* options, int argc, char** argv, int* i);

// After the scan: the log level kept within 0..5.
void FinishOptions(CommonOptions* options);

struct UsageLine {
  const char* name;
  const char* value;  // null: takes no value
  const char* usage;
};

// The usage text of program, on standard output.
void PrintUsage(const char* program, std::span<const UsageLine> lines);

}  // namespace runnercommon

#endif
