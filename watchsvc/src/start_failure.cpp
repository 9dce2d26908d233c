/*
 * Logs each start failure and keeps its text in a function-local static that LastStartFailure
 * returns. Each call replaces the previous text.
 */
#include "start_failure.h"

#include <stdarg.h>
#include <stdio.h>

namespace watchsvc {
namespace {

std::string& kept() {
  static std::string text;
  return text;
}

}  // namespace

void LogStartFailure(Logger* logger, const char* context, int code, const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 2047 characters.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Logger_LogError(logger, context, code, "%s", text);
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  kept() = line;
}

const std::string& LastStartFailure() {
  return kept();
}

}  // namespace watchsvc
