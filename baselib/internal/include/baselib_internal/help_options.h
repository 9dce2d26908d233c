// The options that ask a program for its usage text.
#ifndef BASELIB_INTERNAL_HELP_OPTIONS_H
#define BASELIB_INTERNAL_HELP_OPTIONS_H

#include <strings.h>

#include <cstring>

namespace baselib {

// The administration tools (norbadmin, norbhost, ifilterreg, orvoqel-svc):
// "-h", "--help" and "-?".
inline bool isToolHelpOption(const char* argument) {
  return std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-?") == 0;
}

// The import programs (ingesthost, sourcesetup), in any case: "-h", "-help",
// "--help", "-?" and "/?".
inline bool isImportHelpOption(const char* argument) {
  for (const char* option : {"-h", "-help", "--help", "-?", "/?"}) {
    if (strcasecmp(argument, option) == 0) return true;
  }
  return false;
}

}  // namespace baselib

#endif
