// A debug-level logger that formats every line and throws it away, so the
// fuzzers also run the message formatting. Formatting a line costs far more
// than the detection itself, so only inputs of odd length get the logger.
#ifndef FILETYPE_FUZZ_LOGGER_H
#define FILETYPE_FUZZ_LOGGER_H

#include <cstddef>

#include "baselib/logging.h"

inline Logger* fuzzLogger(size_t inputSize) {
  if (inputSize % 2 == 0) return nullptr;
  static Logger* logger = [] {
    Logger* l = Logger_New(LOG_LEVEL_DEBUG, nullptr, 0);
    Logger_SetCallback(
        l, [](void*, const char*) {}, nullptr);
    return l;
  }();
  return logger;
}

#endif
