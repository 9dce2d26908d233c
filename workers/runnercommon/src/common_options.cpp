/*
 * Parses the command-line options all workers share, noting options whose value is absent, and
 * prints a usage table. ParseCommonOption reads at one argument index and moves that index past
 * any value it consumes. FinishOptions then clamps the log level.
 */
#include "runnercommon/common_options.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

namespace runnercommon {

// Exact, case-sensitive match against the spelling TakeValue recorded, such as "-in", whatever
// case was typed.
bool CommonOptions::Missing(const char* option) const {
  for (const std::string& name : missing) {
    if (name == option) return true;
  }
  return false;
}

bool IsOption(const char* argument, const char* name) {
  return strcasecmp(argument, name) == 0;
}

bool TakeValue(CommonOptions* options, int argc, char** argv, int* i, const char* name, std::string* target,
               bool* given) {
  // With argc 3 and *i 2 there is no next argument: the name is noted, and *target and *given are
  // left as they were.
  if (*i + 1 >= argc) {
    options->missing.emplace_back(name);
    return false;
  }
  *target = argv[++*i];
  if (given != nullptr) *given = true;
  return true;
}

bool ParseCommonOption(CommonOptions* options, int argc, char** argv, int* i) {
  const char* argument = argv[*i];
  auto value = [&](const char* name, std::string* target, bool* given) {
    return TakeValue(options, argc, argv, i, name, target, given);
  };
  // atoi turns non-numeric text into 0; a missing value leaves the target unchanged.
  auto number = [&](const char* name, int* target) {
    std::string text;
    if (value(name, &text, nullptr)) *target = atoi(text.c_str());
  };
  if (IsOption(argument, "-conf")) value("-conf", &options->conf, &options->confGiven);
  else if (IsOption(argument, "-adapter")) value("-adapter", &options->adapter, &options->adapterGiven);
  else if (IsOption(argument, "-in")) value("-in", &options->in, &options->inGiven);
  else if (IsOption(argument, "-out")) value("-out", &options->out, &options->outGiven);
  else if (IsOption(argument, "-name")) value("-name", &options->name, &options->nameGiven);
  else if (IsOption(argument, "-logdir")) value("-logdir", &options->logdir, nullptr);
  else if (IsOption(argument, "-port")) number("-port", &options->port);
  else if (IsOption(argument, "-loglevel")) number("-loglevel", &options->logLevel);
  else if (IsOption(argument, "-ioversion")) number("-ioversion", &options->ioVersion);
  else if (IsOption(argument, "-fallback")) options->fallback = true;
  else if (IsOption(argument, "-tty")) options->tty = true;
  else if (IsOption(argument, "-unicode")) options->unicode = true;
  else if (IsOption(argument, "-no-arg-logging")) options->noArgLogging = true;
  else if (IsOption(argument, "-h") || IsOption(argument, "-help") || IsOption(argument, "--help") ||
           IsOption(argument, "-?")) {
    options->help = true;
  } else {
    // -client and -64 are consumed with no effect; any other argument returns false for the caller
    // to handle.
    return IsOption(argument, "-client") || IsOption(argument, "-64");
  }
  return true;
}

// Clamps to 0..5: -1 becomes 0 and 9 becomes 5.
void FinishOptions(CommonOptions* options) {
  if (options->logLevel < 0) options->logLevel = 0;
  if (options->logLevel > 5) options->logLevel = 5;
}

void PrintUsage(const char* program, std::span<const UsageLine> lines) {
  std::printf("USAGE: %s [options]\n", program);
  std::fputs("Options:\n", stdout);
  for (const UsageLine& line : lines) {
    std::string left = line.name;
    if (line.value != nullptr) left += std::string(" <") + line.value + ">";
    std::printf("  %-26s %s\n", left.c_str(), line.usage);
  }
  std::fputs("\n", stdout);
  std::fputs("NOTE: This is a Orvoqel internal module and should not be called directly!\n", stdout);
  std::fflush(stdout);
}

}  // namespace runnercommon
