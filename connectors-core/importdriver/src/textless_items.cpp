// Items stored without text: the extraction step of every run, and the one
// line per run that tells a console user about them.
#include <stdio.h>

#include <string>

#include "engine_state.h"

namespace importdriver {

// An item whose text could not be extracted is stored with the time 0, so
// that the next scan finds it changed and tries again (a converter may be
// down only for a moment). Only an item with a time of its own compares as
// changed then.
bool ExtractForStore(VyrEngine* engine, VyrImportItem* item, const char* context, TextFailure* failure) {
  if ((item->flags & VYR_ITEM_NO_EXTRACTION) != 0) return true;
  std::string why;
  if (ExtractText(engine, item, &why) == 0) return true;
  const char* id = item->id != nullptr ? item->id : "";
  Logger_LogWarning(engine->logger, context, VYR_ENGINE_EXTRACTION_FAILED,
                    "Text extraction from item %s failed; it is stored to be tried again by the next scan", id);
  failure->why = why;
  failure->retried = TimeSeconds(item->timestamp) != 0;
  MarkForRetry(item);
  return false;
}

void TextlessItems::Add(const VyrImportItem* item, const TextFailure& failure) {
  if (count_++ == 0) {
    first_ = Shown(item->id) + ": " + Shown(failure.why.empty() ? "(no reason given)" : failure.why.c_str());
  }
  if (!failure.retried) retried_ = false;
}

void TextlessItems::WarnAtEnd(const VyrEngine* engine, int stored) const {
  if (count_ == 0 || engine->consoleMode != 1) return;
  fprintf(stderr, "WARNING: %d of %d items were stored without text%s: %s\n", count_, stored,
          retried_ ? "; the next scan tries them again" : "", first_.c_str());
  fflush(stderr);
}

void TextlessItems::WarnFirst(const VyrEngine* engine) const {
  if (count_ != 1 || engine->consoleMode != 1) return;
  fprintf(stderr, "WARNING: an item was stored without text%s (further ones are not shown here): %s\n",
          retried_ ? ", and the next scan tries it again" : "", first_.c_str());
  fflush(stderr);
}

}  // namespace importdriver
