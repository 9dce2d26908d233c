/*
 * Builds property-map entries: a heap entry holding a map name, a field name cut to 64 characters
 * and a singly linked list of document property names, each with an optional separator set.
 * SPropMap_EntryFromNames looks up the names under the map's key, creates the entry with
 * SPropMap_NewEntry, fills its list with SPropMap_ParseNames and discards the entry when no name
 * survives. Memory comes from KvoMemAlloc and KvoStrDup and goes back through SPropMap_Free, which
 * walks the entry chain and each entry's names.
 */
#include "propmap/prop_map.h"

#include <ctype.h>
#include <string.h>

#include "baselib/memory.h"

namespace {

// The usable length of fieldName[65], one byte being the terminator, and of names cut by
// SPropMap_CopyName.
constexpr size_t kMaxName = 64;

std::string trimmed(const std::string& text) {
  size_t b = 0;
  while (b < text.size() && isspace(static_cast<unsigned char>(text[b]))) ++b;
  size_t e = text.size();
  while (e > b && isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

}  // namespace

std::string SPropMap_CopyName(const char* text) {
  // The cut at 64 characters comes before trimming, so leading blanks count toward the limit: 64
  // 'k' followed by "tail" gives the 64 'k'.
  return trimmed(std::string(text, strnlen(text, kMaxName)));
}

SPropMap* SPropMap_NewEntry(const char* mapName, const char* fieldName, int32_t fieldNumber, int32_t fieldType) {
  auto* entry = static_cast<SPropMap*>(KvoMemAlloc(sizeof(SPropMap)));
  if (entry == nullptr) return nullptr;
  entry->mapName = KvoStrDup(mapName);
  size_t length = strnlen(fieldName, kMaxName);
  // At most 64 bytes are copied and then terminated: a 65-character name keeps its first 64.
  memcpy(entry->fieldName, fieldName, length);
  entry->fieldName[length] = '\0';
  entry->fieldNumber = fieldNumber;
  entry->fieldType = fieldType;
  return entry;
}

SPropMap* SPropMap_EntryFromNames(ConfigSection* section, const std::string& mapName, const std::string& fieldName,
                                  int32_t fieldNumber, int32_t fieldType, const char* shownMap, const char* shownField,
                                  Logger* logger) {
  const char* ctx = "SPropMap_InitEntry";
  // A null section is treated like a missing key and draws the same warning.
  ConfigEntry* names = section != nullptr ? Config_GetEntry(section, mapName.c_str()) : nullptr;
  if (names == nullptr) {
    Logger_LogWarning(logger, ctx, 0, "No document property names specified for property mapping %s=%s", shownMap,
                      shownField);
    return nullptr;
  }
  // An empty value returns null without a warning, unlike a missing key.
  if (names->value[0] == '\0') return nullptr;
  SPropMap* entry = SPropMap_NewEntry(mapName.c_str(), fieldName.c_str(), fieldNumber, fieldType);
  if (entry == nullptr) return nullptr;
  // The count is ignored; only whether an element was made matters, so a list of "," or " , " ends
  // in the warning below.
  SPropMap_ParseNames(entry, names->value);
  if (entry->names == nullptr) {
    SPropMap_Free(entry);
    Logger_LogWarning(logger, ctx, 0, "No valid document property names found for property mapping %s=%s", shownMap,
                      shownField);
    return nullptr;
  }
  // The joined list is built only when the logger's level is above 4.
  if (Logger_GetLogLevel(logger) > 4) {
    Logger_LogDebug(logger, ctx, "Document property mapping registered: %s=%s for %s", entry->mapName, entry->fieldName,
                    SPropMap_JoinedNames(entry).c_str());
  }
  return entry;
}

void SPropMap_Free(SPropMap* list) {
  while (list != nullptr) {
    SPropMap* next = list->next;
    // The entry's next and names pointers are read before anything is freed, so each entry's names
    // go before the entry itself.
    for (SPropMapName* n = list->names; n != nullptr;) {
      SPropMapName* following = n->next;
      KvoMemFree(n->name);
      KvoMemFree(n->separators);
      KvoMemFree(n);
      n = following;
    }
    KvoMemFree(list->mapName);
    KvoMemFree(list);
    list = next;
  }
}

int SPropMap_ParseNames(SPropMap* entry, const char* list) {
  std::string name;
  std::string separators;
  bool inSet = false;
  int count = 0;
  // A name of blanks only counts but makes no element.
  auto finish = [&]() {
    std::string n = trimmed(name);
    if (!n.empty()) {
      auto* element = static_cast<SPropMapName*>(KvoMemAlloc(sizeof(SPropMapName)));
      // A failed allocation drops the name but still counts it.
      if (element != nullptr) {
        element->name = KvoStrDup(n.c_str());
        element->separators = separators.empty() ? nullptr : KvoStrDup(separators.c_str());
        // Each element is pushed in front, so the list is reversed: "Author,Creator" yields
        // Creator, then Author.
        element->next = entry->names;
        entry->names = element;
      }
    }
    name.clear();
    // Clearing here keeps one name's separators from carrying over to the next.
    separators.clear();
    ++count;
  };
  // A '[' opens a separator set that runs to the next ']'. Inside it every character except '[' is
  // a separator, commas included; outside it ',' ends a name. For "k[[,;]" the name is "k" and the
  // separators ",;". A ']' outside a set is a name character, so "a]b" is one name.
  for (const char* p = list; *p != '\0'; ++p) {
    char c = *p;
    if (inSet) {
      if (c == ']') inSet = false;
      else if (c != '[') separators += c;
    } else if (c == '[') {
      inSet = true;
    } else if (c == ',') {
      // An empty name, as between ",,", is skipped without counting, while a blank one (" ")
      // reaches finish and counts.
      if (!name.empty()) finish();
    } else {
      name += c;
    }
  }
  // The last name has no trailing comma, so it is finished here; a set still open at the end
  // finishes with the separators read so far.
  if (!name.empty()) finish();
  return count;
}

std::string SPropMap_JoinedNames(const SPropMap* entry) {
  std::string list;
  // The walk follows the stored order, which is the reverse of the parsed list.
  for (const SPropMapName* n = entry->names; n != nullptr; n = n->next) {
    if (!list.empty()) list += ",";
    list += n->name;
  }
  return list;
}
