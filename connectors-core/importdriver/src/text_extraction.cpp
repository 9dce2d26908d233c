// Text of an item's binary values through the file filter API ("ifilter"
// first, then every other adapter in priority order), document properties
// into fields by the property map, and access entries by the user map.
#include <string.h>
#include <strings.h>

#include <atomic>
#include <string>

#include "engine_state.h"
#include "filterhub/filter_api.h"

namespace importdriver {
namespace {

// The adapter tried first for each binary value. When the enumeration of all adapters reaches it
// again, it is skipped, so it is never converted twice for one value.
constexpr const char* kPreferred = "ifilter";
// Output kind passed to both NopaCheckConversion and NopaOpenData; the two must agree, or the
// check would approve a conversion that is not the one opened.
constexpr int kTextOutput = 1;
// NopaCheckConversion's answer for a format the adapter does not take. Any other answer goes on to
// an attempted conversion.
constexpr int kNotSupported = -1;

// The filter API is process-wide and stays initialised once it has been.
std::atomic<bool> g_filterApiReady{false};

// Read position of one conversion. It lives on ConvertValue's stack, and the handle that reads
// through it is closed before ConvertValue returns.
struct ValueReadState {
  VyrImportValue* value;
  uint64_t position;
};

// Copies the filter API's last error text into a 1024-byte buffer and stores its code through
// code. The text stays empty when the API writes none, which AddWhy then replaces with its
// fallback.
std::string FilterError(int* code) {
  char text[1024] = "";
  *code = NopaGetLastError(text, sizeof text);
  return text;
}

// Conversion callback whose user pointer is the value registered in ConvertValue. Chunks of zero
// or negative length are dropped, so an empty chunk never creates text.
void TextSink(const char*, const char*, const unsigned char* data, int length, void* user) {
  if (length > 0) {
    VyrImportValue_AppendExtractedText(static_cast<VyrImportValue*>(user), reinterpret_cast<const char*>(data), length);
  }
}

// The name comes with a length and is copied by it, a negative length giving an empty key, so a
// terminated string can be passed on. The text goes through unchanged with its own length.
void PropertySink(const char* name, int nameLength, const char* text, int textLength, void* user) {
  std::string key(name, static_cast<size_t>(nameLength > 0 ? nameLength : 0));
  VyrImportValue_AddProperty(static_cast<VyrImportValue*>(user), key.c_str(), text, textLength);
}

// (null, -1) asks for the size; (null, 0) rewinds to the first byte, as an
// adapter that sniffs the first bytes before converting needs.
int ReadValue(unsigned char* buffer, int size, void* user) {
  // Example: a 10-byte value read with size 4 returns 4, 4, 2 and then 0 once position reaches 10;
  // a (null, 0) call sets position back to 0.
  auto* state = static_cast<ValueReadState*>(user);
  VyrImportValue* value = state->value;
  if (buffer == nullptr) {
    // The size is capped at the largest int, so a value above 2 GiB reports that cap rather than a
    // wrapped negative size.
    if (size == -1) return value->size > 0x7fffffff ? 0x7fffffff : static_cast<int>(value->size);
    if (size == 0) state->position = 0;
    return 0;
  }
  // Zero is returned for a non-positive size, at the end of the data, or when the value has no
  // bytes at all.
  if (size <= 0 || state->position >= value->size || value->data.bytes == nullptr) return 0;
  uint64_t count = value->size - state->position;
  if (count > static_cast<uint64_t>(size)) count = static_cast<uint64_t>(size);
  memcpy(buffer, value->data.bytes + state->position, count);
  state->position += count;
  return static_cast<int>(count);
}

// Levels 1 to 4 go to fatal, error, warning and info, and anything else goes to debug. The code is
// passed on only for the first three.
void FilterLog(void* user, int level, int code, const char* text) {
  auto* logger = static_cast<Logger*>(user);
  switch (level) {
    case 1:
      Logger_LogFatalError(logger, "NOPA", code, "%s", text);
      break;
    case 2:
      Logger_LogError(logger, "NOPA", code, "%s", text);
      break;
    case 3:
      Logger_LogWarning(logger, "NOPA", code, "%s", text);
      break;
    case 4:
      Logger_LogInfo(logger, "NOPA", "%s", text);
      break;
    default:
      Logger_LogDebug(logger, "NOPA", "%s", text);
      break;
  }
}

// Adds the filter API's words for a failure (they name the adapter) to why,
// so that a run can tell why an item has no text.
void AddWhy(std::string* why, const char* adapter, const std::string& text, const char* fallback) {
  // A null why means the caller keeps no reason. Successive reasons are joined with "; ", and the
  // adapter's own text is used in preference to the fallback.
  if (why == nullptr) return;
  if (!why->empty()) *why += "; ";
  *why += text.empty() ? std::string(adapter) + ": " + fallback : text;
}

// Runs one adapter over one value: it registers the callbacks with the value as their target,
// opens the item with ReadValue as its byte source, converts, and closes. The result is 0 or
// VYR_ENGINE_EXTRACTION_FAILED, never the adapter's own code.
int ConvertValue(VyrEngine* engine, const char* itemId, VyrImportValue* value, const char* adapter, std::string* why) {
  const char* context = "VyrEngine_ConvertValue";
  // Callbacks are set again before every open, so text and properties reach this value and not the
  // one an earlier conversion used.
  NopaSetConversionCallback(adapter, TextSink, value);
  NopaSetPropertyCallback(adapter, PropertySink, value);
  ValueReadState state{value, 0};
  ConversionHandle handle = NopaOpenData(adapter, kTextOutput, itemId, ReadValue, &state);
  int code = 0;
  // Without a handle there is nothing to close, so this path returns early.
  if (handle == nullptr) {
    std::string text = FilterError(&code);
    Logger_LogWarning(engine->logger, "NopaOpenData", code, "%s", text.c_str());
    Logger_LogWarning(engine->logger, context, VYR_ENGINE_EXTRACTION_FAILED,
                      "Adapter %s unable to open '%s' item for processing", adapter, itemId);
    AddWhy(why, adapter, text, "unable to open the item for processing");
    return VYR_ENGINE_EXTRACTION_FAILED;
  }
  // After a failed conversion the handle is still closed below.
  int rc = NopaConvert(adapter, handle, nullptr);
  if (rc != 0) {
    std::string text = FilterError(&code);
    Logger_LogWarning(engine->logger, "NopaConvert", rc, "%s", text.c_str());
    Logger_LogWarning(engine->logger, context, VYR_ENGINE_EXTRACTION_FAILED,
                      "Adapter %s failed to extract text from '%s'", adapter,
                      value->name != nullptr ? value->name : itemId);
    AddWhy(why, adapter, text, "failed to extract text");
    // What a failed conversion delivered is not the document's text.
    if (value->extractedText != nullptr) strbuf_clear(value->extractedText);
  }
  NopaClose(adapter, handle);
  return rc != 0 ? VYR_ENGINE_EXTRACTION_FAILED : 0;
}

// A format the adapter rejects is logged at info for the preferred adapter but only at debug for
// the others, since most adapters in the fallback scan are expected to miss. The function returns
// true only when the conversion succeeded.
bool TryAdapter(VyrEngine* engine, const char* itemId, VyrImportValue* value, const char* adapter, bool preferred,
                std::string* why) {
  const char* context = "VyrEngine_ExtractText";
  if (NopaCheckConversion(adapter, kTextOutput, itemId) == kNotSupported) {
    if (preferred) {
      Logger_LogInfo(engine->logger, context, "Adapter \"%s\" does not recognize the format of the item", adapter);
    } else {
      Logger_LogDebug(engine->logger, context, "Adapter \"%s\" does not recognize the format of the item", adapter);
    }
    return false;
  }
  if (ConvertValue(engine, itemId, value, adapter, why) != 0) return false;
  Logger_LogInfo(engine->logger, context, "Adapter %s used to extract text from %s", adapter, itemId);
  return true;
}

// Values that already have text are skipped by ExtractText, so repeated calls do not convert them
// again or append twice.
bool HasText(const VyrImportValue* value) {
  return value->extractedText != nullptr && strbuf_length(value->extractedText) > 0;
}

// The text may point into the middle of a property value, so exactly length bytes are copied into
// a terminated string before it is stored and logged.
void AddMapped(VyrEngine* engine, VyrImportValue* value, const char* field, const char* text, size_t length) {
  std::string piece(text, length);
  VyrImportValue_AddMappedProperty(value, field, piece.c_str(), static_cast<int>(length));
  Logger_LogDebug(engine->logger, "VyrEngine_MapProperties", "Found field-specific property %s=%s", field,
                  piece.c_str());
}

}  // namespace

// The file filter API and its adapters keep the log callback and logger they
// were given; an engine that goes away unloads the adapters and takes its
// callback back, so nothing is left logging into a freed logger.
void ReleaseFilterApi() {
  // exchange both clears the flag and tells whether it was set, so NopaShutdown runs at most once
  // per initialisation and the next ExtractText initialises again. The log callback is always
  // withdrawn, even when the API was never ready.
  if (g_filterApiReady.exchange(false)) NopaShutdown();
  NopaSetLogCallback(nullptr, 0, nullptr);
}

// For each binary value without text it tries the preferred adapter, then every other adapter in
// enumeration order, stopping at the first success. It fails only when at least one value was
// tried and none got text. Example: of two binary values one converts and one fails, so the result
// is 0 and why is left untouched. On success the properties are mapped.
int ExtractText(VyrEngine* engine, VyrImportItem* item, std::string* why) {
  const char* context = "VyrEngine_ExtractText";
  if (!g_filterApiReady.load()) {
    // On failure the flag stays false, so the next item tries initialisation again.
    if (NopaInitialize(engine->filterConfigPath) != 0) {
      int code = 0;
      std::string text = FilterError(&code);
      Logger_LogError(engine->logger, "NopaInitialize", code, "%s", text.c_str());
      Logger_LogError(engine->logger, context, VYR_ENGINE_EXTRACTION_FAILED, "File filter API initialization failed!");
      if (why != nullptr) *why = text.empty() ? "File filter API initialization failed" : text;
      return VYR_ENGINE_EXTRACTION_FAILED;
    }
    g_filterApiReady.store(true);
  }
  const char* preferred = nullptr;
  // The preferred adapter is loaded on every call. If loading fails, preferred stays null and only
  // the enumerated adapters are tried, "ifilter" among them.
  int loaded = NopaLoadAdapter(kPreferred, 1);
  if (loaded != 0) {
    int code = 0;
    std::string text = FilterError(&code);
    Logger_LogWarning(engine->logger, context, loaded, "Failed to load adapter \"%s\": %s", kPreferred, text.c_str());
  } else {
    // The log callback is installed only after the preferred adapter has loaded and only when
    // there is a logger, because it dereferences that logger.
    if (engine->logger != nullptr) NopaSetLogCallback(FilterLog, Logger_GetLogLevel(engine->logger), engine->logger);
    preferred = kPreferred;
  }
  const char* itemId = item->id != nullptr ? item->id : "";
  int tried = 0;
  int extracted = 0;
  std::string firstWhy;  // of the first value that got no text
  for (VyrImportValue* value = item->valueHead; value != nullptr; value = value->next) {
    // Non-binary values and values that already have text are not counted in tried, so an item
    // with none of either counts as a success.
    if (value->type != VYR_VALUE_BINARY || HasText(value)) continue;
    Logger_LogDebug(engine->logger, context, "Attempting to extract text from %s", itemId);
    ++tried;
    std::string valueWhy;
    // valueWhy gathers the reasons from every adapter tried for this value.
    bool done = preferred != nullptr && TryAdapter(engine, itemId, value, preferred, true, &valueWhy);
    if (!done) {
      char adapter[256];
      int index = 0;
      // NopaEnumerateAdapters advances index itself. The loop ends at the first success or when
      // the enumeration returns nonzero.
      while (!done && NopaEnumerateAdapters(&index, adapter, sizeof adapter) == 0) {
        // If preferred is null, "ifilter" is not skipped here and is tried like any other adapter.
        if (preferred != nullptr && strcmp(adapter, preferred) == 0) continue;
        int rc = NopaLoadAdapter(adapter, 1);
        if (rc != 0) {
          Logger_LogWarning(engine->logger, context, rc, "File filter API initialization for adapter \"%s\" failed!",
                            adapter);
          continue;
        }
        done = TryAdapter(engine, itemId, value, adapter, false, &valueWhy);
      }
    }
    if (done) {
      ++extracted;
    } else {
      Logger_LogError(engine->logger, context, VYR_ENGINE_EXTRACTION_FAILED, "Could not extract text from item %s",
                      itemId);
      // Only the first failing value's reason is kept. The placeholder covers the case where every
      // adapter rejected the format, because rejections add nothing to valueWhy.
      if (firstWhy.empty()) firstWhy = valueWhy.empty() ? "no adapter converts this format" : valueWhy;
    }
  }
  if (tried > 0 && extracted == 0) {
    if (why != nullptr) *why = firstWhy;
    return VYR_ENGINE_EXTRACTION_FAILED;
  }
  // engine has already been dereferenced above, so MapProperties can only return 0 here.
  MapProperties(engine, item);
  return 0;
}

// For each property of each value, it finds the first property-map entry with a name that matches
// ignoring case. The value then goes to that entry's field, either whole or split at the name's
// separators, as a mapped property of the same value.
int MapProperties(VyrEngine* engine, VyrImportItem* item) {
  if (engine == nullptr) return VYR_ENGINE_NULL;
  if (engine->propertyMap == nullptr || item == nullptr) return 0;
  for (VyrImportValue* value = item->valueHead; value != nullptr; value = value->next) {
    // Properties are listed the last added first; map them in the order found.
    for (VyrProperty* property = value->properties; property != nullptr; property = property->next) {
      if (property->name == nullptr || property->value == nullptr) continue;
      const SPropMap* entry = nullptr;
      const SPropMapName* match = nullptr;
      // The outer loop stops at the first entry with a match, so an earlier entry wins when two
      // entries list the same name.
      for (const SPropMap* e = engine->propertyMap; e != nullptr && match == nullptr; e = e->next) {
        for (const SPropMapName* n = e->names; n != nullptr; n = n->next) {
          if (strcasecmp(n->name, property->name) == 0) {
            entry = e;
            match = n;
            break;
          }
        }
      }
      if (match == nullptr) continue;
      Logger_LogDebug(engine->logger, "VyrEngine_MapProperties", "Checking property %s=\"%s\"", entry->fieldName,
                      property->value);
      const char* text = property->value;
      if (match->separators == nullptr) {
        AddMapped(engine, value, entry->fieldName, text, strlen(text));
        continue;
      }
      // i == length acts as a final separator. Example: "a;;b;" with separators ";" adds "a" and
      // "b"; empty pieces at the ends or between adjacent separators are dropped.
      size_t start = 0;
      size_t length = strlen(text);
      for (size_t i = 0; i <= length; ++i) {
        if (i < length && strchr(match->separators, text[i]) == nullptr) continue;
        if (i > start) AddMapped(engine, value, entry->fieldName, text + start, i - start);
        start = i + 1;
      }
    }
  }
  return 0;
}

// Each named access entry is looked up in the group list or the user list according to isGroup.
// Every mapping whose source matches, ignoring case, adds its target to the orvo list unless that
// target is already there.
int MapUsers(VyrEngine* engine, VyrImportItem* item) {
  const char* context = "VyrEngine_MapUsers";
  if (engine == nullptr) return VYR_ENGINE_NULL;
  if (engine->userMap == nullptr) {
    Logger_LogDebug(engine->logger, context, "No user map defined. Not performing user and group name mapping.");
    return 0;
  }
  for (VyrAcl* acl = item->aclHead; acl != nullptr; acl = acl->next) {
    if (acl->name == nullptr) continue;
    for (SUGMapping* m = acl->isGroup != 0 ? engine->userMap->groups : engine->userMap->users; m != nullptr;
         m = m->next) {
      if (strcasecmp(m->source, acl->name) != 0) continue;
      VyrAcl* present = nullptr;
      // The search includes entries added earlier in this same call, so two sources mapped to one
      // target give a single entry.
      for (VyrAcl* own = item->orvoAclHead; own != nullptr && present == nullptr; own = own->next) {
        if (own->name != nullptr && strcasecmp(own->name, m->target) == 0) present = own;
      }
      if (present != nullptr) {
        // A deny is only ever carried over, never cleared: a source with deny 0 leaves an existing
        // deny in place.
        if (acl->deny != 0) present->deny = acl->deny;
        continue;
      }
      Logger_LogDebug(engine->logger, context, "%s --> %s", acl->name, m->target);
      VyrImportItem_AddOrvoAcl(item, m->target, static_cast<int>(acl->isGroup), static_cast<int>(acl->deny));
    }
  }
  return 0;
}

}  // namespace importdriver
