// The hits of a search in the record's text field, for highlighting.
#include <string>
#include <unordered_set>

#include "baselib_internal/ascii.h"
#include "hit_list.h"

namespace hostext {

int32_t* Hostext_ReadHitList(AseContext* context, int* hitCount, std::vector<std::string>* words) {
  FilterData* d = Data(context);
  words->clear();
  *hitCount = 0;
  VykCursor cursor = nullptr;
  int status = VykSetCursor(&cursor, d->vyk_record, context->textField, 0, 0);
  if (!odd(status)) {
    *hitCount = status;
    return nullptr;
  }
  char* text = nullptr;
  int textLength = 0;
  int32_t* hits = nullptr;
  int count = 0;
  status = VykGetFieldInfo(cursor, &text, &textLength, &hits, &count);
  VykDeleteCursor(&cursor);
  if (!odd(status)) {
    VykDeallocate(hits);
    *hitCount = status;
    return nullptr;
  }
  const size_t size = textLength > 0 && text != nullptr ? static_cast<size_t>(textLength) : 0;
  // The words seen, in lower case: a page dense with hits is one look-up per hit.
  std::unordered_set<std::string> seen;
  for (int i = 0; i < count && hits != nullptr; ++i) {
    // The runtime's numbers are checked against the text before any copy.
    int32_t position = hits[2 * i];
    int32_t length = hits[2 * i + 1];
    if (position < 1 || length < 0 || static_cast<size_t>(position) - 1 > size ||
        static_cast<size_t>(length) > size - (static_cast<size_t>(position) - 1)) {
      Logger_LogWarning(context->logger, "Hostext_ReadHitList", 0, "Hit %d (%d, %d) lies outside the text; skipped.",
                        i + 1, position, length);
      continue;
    }
    std::string word(text + position - 1, static_cast<size_t>(length));
    if (seen.insert(baselib::lowerCopy(word)).second) words->push_back(word);
  }
  *hitCount = count;
  return hits;
}

}  // namespace hostext
