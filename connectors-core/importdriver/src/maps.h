// The property map (document properties into database fields) and the user
// map (operating-system users and groups to the database's own), read from
// their files.
#ifndef IMPORTDRIVER_MAPS_H
#define IMPORTDRIVER_MAPS_H

#include <stdint.h>

#include <string>

#include "baselib/config.h"
#include "baselib/logging.h"

struct SPropMapName {
  char* name;
  char* separators;   // null when the text is not split
  SPropMapName* next;
};

struct SPropMap {
  char* mapName;
  char fieldName[65];
  int32_t fieldNumber;   // 0: the engine does not check fields
  int32_t fieldType;
  int32_t storedCount;
  SPropMapName* names;
  SPropMap* next;
};

struct SUGMapping {
  char* source;
  char* target;
  SUGMapping* next;
};

struct SUGMapConf {
  char* allowedUsersField;
  char* allowedGroupsField;
  char* deniedUsersField;
  char* deniedGroupsField;
  SUGMapping* groups;   // newest first
  SUGMapping* users;
};

// configDir: the product configuration directory ("" when unknown); a path
// beginning with "." lies in its vyr.importds.d. Null when there is no map.
SPropMap* SPropMap_InitFromFile(const char* path, const std::string& configDir, Logger* logger);
SPropMap* SPropMap_InitEntry(const char* key, const char* field, ConfigSection* properties, Logger* logger);
// Names separated by ",", each optionally followed by its separator
// characters in brackets: "Keywords[;,]". Names are added at the head.
int SPropMap_ParseNames(SPropMap* entry, const char* list);
void SPropMap_Free(SPropMap* list);

SUGMapConf* SUGMapConf_InitFromFile(const char* path, Logger* logger);
void SUGMapConf_Free(SUGMapConf* map);

#endif
