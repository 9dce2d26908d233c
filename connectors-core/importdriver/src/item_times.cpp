// Item times given as text become seconds since 1970 before they are
// compared or stored.
#include <string.h>

#include "baselib/timeparse.h"
#include "engine_state.h"

namespace importdriver {
namespace {

// Either form is taken whatever the kind says; the kind only decides which
// is tried first.
uint64_t ParseTime(const char* text, bool isoFirst) {
  size_t length = strlen(text);
  int64_t seconds = 0;
  if (isoFirst) seconds = KvoParseIso8601(text, length, nullptr);
  if (seconds == 0) seconds = KvoParseRfc2822(text, length, nullptr);
  if (seconds == 0 && !isoFirst) seconds = KvoParseIso8601(text, length, nullptr);
  return seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
}

// A text time parsed to seconds; one that does not parse stays text and
// counts as none.
uint64_t Convert(VyrEngine* engine, VyrTimestamp* time, const char* context, bool expiry) {
  const char* none = expiry ? "Item has no expiry date" : "Item has no timestamp";
  if ((time->kind != VYR_TIME_TEXT && time->kind != VYR_TIME_ISO_TEXT) || time->value.text == nullptr) {
    Logger_LogDebug(engine->logger, context, "%s", none);
    return 0;
  }
  uint64_t seconds = ParseTime(time->value.text, time->kind == VYR_TIME_ISO_TEXT);
  Logger_LogDebug(engine->logger, context, "Converted %s '%s' to %llu", expiry ? "expiry date" : "timestamp",
                  time->value.text, static_cast<unsigned long long>(seconds));
  if (seconds == 0) {
    Logger_LogDebug(engine->logger, context, "%s", none);
    return 0;
  }
  VyrTimestamp_SetSeconds(time, seconds);
  return seconds;
}

}  // namespace

uint64_t TimeSeconds(const VyrTimestamp& time) {
  if (time.kind == VYR_TIME_SECONDS) return time.value.seconds;
  if ((time.kind != VYR_TIME_TEXT && time.kind != VYR_TIME_ISO_TEXT) || time.value.text == nullptr) return 0;
  return ParseTime(time.value.text, time.kind == VYR_TIME_ISO_TEXT);
}

void ConvertItemTimes(VyrEngine* engine, VyrImportItem* item, const char* context, uint64_t* time, uint64_t* expiry) {
  uint64_t t = Convert(engine, &item->timestamp, context, false);
  uint64_t e = Convert(engine, &item->expiry, context, true);
  if (time != nullptr) *time = t;
  if (expiry != nullptr) *expiry = e;
}

}  // namespace importdriver
