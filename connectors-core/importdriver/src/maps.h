// The property map (document properties into database fields) and the user
// map (operating-system users and groups to the database's own), read from
// their files.
#ifndef IMPORTDRIVER_MAPS_H
#define IMPORTDRIVER_MAPS_H

#include <stdint.h>

#include <string>

#include "baselib/config.h"
#include "baselib/logging.h"
#include "propmap/prop_map.h"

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
  SUGMapping* groups;  // newest first
  SUGMapping* users;
};

// configDir: the product configuration directory ("" when unknown); a path
// beginning with "." lies in its vyr.importds.d. Null when there is no map.
SPropMap* SPropMap_InitFromFile(const char* path, const std::string& configDir, Logger* logger);
// The engine's entry: fields are not checked (number and type 0).
SPropMap* SPropMap_InitEntry(const char* key, const char* field, ConfigSection* properties, Logger* logger);

SUGMapConf* SUGMapConf_InitFromFile(const char* path, Logger* logger);
void SUGMapConf_Free(SUGMapConf* map);

#endif
