// The property map: which document properties also go into further fields
// of the record, optionally split at separator characters.
#ifndef HOSTEXT_PROP_MAP_H
#define HOSTEXT_PROP_MAP_H

#include "context.h"

namespace hostext {

struct SPropMapName {
  char* name;         // trimmed
  char* separators;   // null when there are none
  SPropMapName* next;
};

struct SPropMap {
  char* mapName;
  char fieldName[65];
  int32_t fieldNumber;
  int32_t fieldType;
  int32_t storedCount;  // values stored into the field by this call
  SPropMapName* names;
  SPropMap* next;
};

SPropMap* SPropMap_InitFromString(const char* text, AseContext* context, Logger* logger);
SPropMap* SPropMap_InitEntry(const char* mapName, const char* fieldName, ConfigSection* section, AseContext* context,
                             Logger* logger);
int SPropMap_ParseNames(SPropMap* entry, const char* list);
void SPropMap_Free(SPropMap* list);

}  // namespace hostext

#endif
