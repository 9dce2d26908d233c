/*
 * Turns a system error number into text, falling back to "Error <number>" when the platform lookup
 * fails.
 */
#include "workerlink/error_text.h"

#include <cstdio>

#include "baselib/dynlib.h"

namespace workerlink {

std::string SystemErrorText(int error) {
  char text[512];
  if (KvoGetErrorText(error, text, sizeof text) < 0) std::snprintf(text, sizeof text, "Error %d", error);
  return text;
}

}  // namespace workerlink
