// The property map: which document properties, by the name a worker or an
// adapter reports, also go into further fields of a record, optionally split
// at separator characters. The extension builds its entries from the
// PROPERTYMAP argument, the import engine from a map file; both read the
// property names of std_properties.conf the same way.
#ifndef PROPMAP_PROP_MAP_H
#define PROPMAP_PROP_MAP_H

#include <stdint.h>

#include <string>

#include "baselib/config.h"
#include "baselib/logging.h"

struct SPropMapName {
  char* name;        // trimmed
  char* separators;  // null when the value is not split
  SPropMapName* next;
};

struct SPropMap {
  char* mapName;
  char fieldName[65];
  int32_t fieldNumber;  // 0 where fields are not checked (the import engine)
  int32_t fieldType;
  int32_t storedCount;  // values stored into the field by one extraction
  SPropMapName* names;
  SPropMap* next;
};

// A map or field name as an entry keeps it: at most 64 characters, trimmed.
std::string SPropMap_CopyName(const char* text);
// A new entry without names (zero-filled: stored count 0, no next); the field
// name is cut to 64 characters. Null when the heap cannot supply it.
SPropMap* SPropMap_NewEntry(const char* mapName, const char* fieldName, int32_t fieldNumber, int32_t fieldType);
// Names separated by ",", each optionally followed by its separator
// characters in brackets ("Keywords[;,]"); each name goes in front of the
// entry's list. Returns the number of names read, blank ones included.
int SPropMap_ParseNames(SPropMap* entry, const char* list);
// The entry's names in list order, joined by ",".
std::string SPropMap_JoinedNames(const SPropMap* entry);
// The second half of building an entry: the names under mapName's key in
// section (std_properties.conf's unnamed section; null counts as absent)
// make the entry, logged under "SPropMap_InitEntry". A missing key or a list
// without names gives a warning naming the mapping as shownMap=shownField;
// an empty value gives null without one.
SPropMap* SPropMap_EntryFromNames(ConfigSection* section, const std::string& mapName, const std::string& fieldName,
                                  int32_t fieldNumber, int32_t fieldType, const char* shownMap, const char* shownField,
                                  Logger* logger);
// Frees every entry of the list with its names.
void SPropMap_Free(SPropMap* list);

#endif
