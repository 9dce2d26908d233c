// Relays the logger's finished lines ("[date  LEVEL] context: text") to the
// adapter's LogCallback, which adds its own date and level.
#include <string.h>

#include <string_view>

#include "adaptercommon/adapter_errors.h"
#include "adaptercommon/adapter_skeleton.h"
#include "hithighlight/html_highlight.h"

namespace hithighlight {

RelayedLine ParseLogLine(const char* line) {
  RelayedLine result{5, 0, "", 0};
  if (line == nullptr) return result;
  const char* close = line[0] == '[' ? strchr(line, ']') : nullptr;
  const char* text = line;
  if (close != nullptr) {
    // Only the bracket decides: a message that mentions "ERROR" stays at its level.
    std::string_view bracket(line + 1, static_cast<size_t>(close - line - 1));
    if (bracket.find("FATAL") != std::string_view::npos) result = {1, AdapterErrorConversionFailed, "", 0};
    else if (bracket.find("ERROR") != std::string_view::npos) result = {2, AdapterErrorConversionFailed, "", 0};
    else if (bracket.find("WARN") != std::string_view::npos) result.level = 3;
    else if (bracket.find("INFO") != std::string_view::npos) result.level = 4;
    text = close + 1;
    while (*text == ' ') ++text;
  }
  size_t length = strlen(text);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  result.text = text;
  result.textLength = static_cast<int>(length);
  return result;
}

void RelayHighlightLogLine(void*, const char* line) {
  RelayedLine parsed = ParseLogLine(line);
  adaptercommon::LogMessage(parsed.level, parsed.code, "%.*s", parsed.textLength, parsed.text);
}

}  // namespace hithighlight
