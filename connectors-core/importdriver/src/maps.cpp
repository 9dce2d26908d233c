// Loading the property map and the user map from their files.
#include "maps.h"

#include <string.h>
#include <strings.h>

#include "baselib/memory.h"

namespace {

// Codes passed to the logger with the errors below: 50001 when the file name is missing or the
// file cannot be opened, 50999 when the configuration directory is unknown.
constexpr int kBadArguments = 50001;
constexpr int kNoConfigDir = 50999;
// The longest key or field name SPropMap_InitEntry accepts, measured with strlen before anything
// is built from it.
constexpr size_t kMaxName = 64;

// The next pointer is saved before the node is freed, because the node's fields are gone
// afterwards; a null list does nothing.
void FreeMappings(SUGMapping* list) {
  while (list != nullptr) {
    SUGMapping* next = list->next;
    KvoMemFree(list->source);
    KvoMemFree(list->target);
    KvoMemFree(list);
    list = next;
  }
}

// The entry's value when the section and key exist and the value is not empty, else the fallback.
// With no [config] section, every field takes its default, for example I_OACL_USERS for
// AllowedUsersTargetField. The result is released by SUGMapConf_Free.
char* ConfigText(ConfigSection* section, const char* key, const char* fallback) {
  ConfigEntry* entry = section != nullptr ? Config_GetEntry(section, key) : nullptr;
  return KvoStrDup(entry != nullptr && entry->value[0] != '\0' ? entry->value : fallback);
}

// The entries of one section into a list, the first entry of a source name
// counting; the newest at the head.
void LoadMappings(ConfigSection* section, SUGMapping** list, const char* kind, Logger* logger) {
  // A missing section leaves the list as it was.
  if (section == nullptr) return;
  for (ConfigEntry* entry = section->first; entry != nullptr; entry = entry->next) {
    bool known = false;
    // Every entry already in the list is compared without regard to case, so keys Alice then alice
    // keep only Alice's target.
    for (SUGMapping* m = *list; m != nullptr && !known; m = m->next) known = strcasecmp(m->source, entry->key) == 0;
    if (known) continue;
    auto* mapping = static_cast<SUGMapping*>(KvoMemAlloc(sizeof(SUGMapping)));
    // A failed allocation ends the loading quietly and keeps what was loaded so far.
    if (mapping == nullptr) return;
    mapping->source = KvoStrDup(entry->key);
    mapping->target = KvoStrDup(entry->value);
    // Pushed at the head, so entries A, B, C in the file end up as C, B, A in the list.
    mapping->next = *list;
    *list = mapping;
    Logger_LogDebug(logger, "LoadUserMap", "%s mapping loaded: %s --> %s", kind, mapping->source, mapping->target);
  }
}

}  // namespace

SPropMap* SPropMap_InitEntry(const char* key, const char* field, ConfigSection* properties, Logger* logger) {
  const char* context = "SPropMap_InitEntry";
  // Keys and fields are names of at most 64 characters; a longer one is
  // refused rather than cut into another name.
  if (strlen(key) > kMaxName || strlen(field) > kMaxName) {
    Logger_LogWarning(logger, context, 0, "Property mapping %s=%s ignored: names are limited to 64 characters", key,
                      field);
    return nullptr;
  }
  // mapName and fieldName live until the call below returns, so the c_str pointers passed along
  // with them stay valid for that call.
  std::string mapName = SPropMap_CopyName(key);
  std::string fieldName = SPropMap_CopyName(field);
  // Fields are not checked here: number and type stay 0.
  return SPropMap_EntryFromNames(properties, mapName, fieldName, 0, 0, mapName.c_str(), fieldName.c_str(), logger);
}

SPropMap* SPropMap_InitFromFile(const char* path, const std::string& configDir, Logger* logger) {
  const char* context = "SPropMap_InitFromFile";
  if (path == nullptr || path[0] == '\0') {
    Logger_LogError(logger, context, kBadArguments, "Invalid arguments supplied: filename missing");
    return nullptr;
  }
  // This is checked even for an absolute map path, because std_properties.conf is always read from
  // configDir.
  if (configDir.empty()) {
    Logger_LogError(logger, context, kNoConfigDir, "Orvoqel configuration directory not found");
    return nullptr;
  }
  // A path such as ./ds.map becomes configDir/vyr.importds.d/./ds.map; any other path, absolute or
  // not, is opened as given.
  std::string file = path[0] == '.' ? configDir + "/vyr.importds.d/" + path : path;
  Config* map = Config_Open(file.c_str());
  if (map == nullptr) {
    // The message shows the path as the caller gave it, not the resolved file.
    Logger_LogError(logger, context, kBadArguments, "Invalid arguments supplied: Unable to open config file \"%s\"",
                    path);
    return nullptr;
  }
  std::string propertiesPath = configDir + "/std_properties.conf";
  Config* properties = Config_Open(propertiesPath.c_str());
  if (properties == nullptr) {
    Logger_LogWarning(logger, context, 0, "Unable to open property config file %s", propertiesPath.c_str());
    // The map file is already open, so it is closed here; without the properties file the whole
    // map counts as none.
    Config_Close(map);
    return nullptr;
  }
  SPropMap* list = nullptr;
  // Only the map file's first section is read, and each entry is looked up in the properties
  // file's first section; a file with no sections gives null.
  for (ConfigEntry* entry = map->first != nullptr ? map->first->first : nullptr; entry != nullptr;
       entry = entry->next) {
    SPropMap* built = SPropMap_InitEntry(entry->key, entry->value, properties->first, logger);
    // A refused entry is skipped and the remaining entries still load.
    if (built == nullptr) continue;
    // Pushed at the head, so the result runs in reverse file order.
    built->next = list;
    list = built;
  }
  Config_Close(properties);
  Config_Close(map);
  return list;
}

// Null does nothing; the four field names go first, then both lists, then the record itself.
void SUGMapConf_Free(SUGMapConf* map) {
  if (map == nullptr) return;
  KvoMemFree(map->allowedUsersField);
  KvoMemFree(map->allowedGroupsField);
  KvoMemFree(map->deniedUsersField);
  KvoMemFree(map->deniedGroupsField);
  FreeMappings(map->groups);
  FreeMappings(map->users);
  KvoMemFree(map);
}

SUGMapConf* SUGMapConf_InitFromFile(const char* path, Logger* logger) {
  const char* context = "SUGMapConf_InitFromFile";
  if (path == nullptr || path[0] == '\0') {
    Logger_LogError(logger, context, kBadArguments, "Invalid arguments supplied: filename missing");
    return nullptr;
  }
  Config* file = Config_Open(path);
  if (file == nullptr) {
    Logger_LogError(logger, context, kBadArguments, "Invalid arguments supplied: Unable to open config file \"%s\"",
                    path);
    return nullptr;
  }
  auto* map = static_cast<SUGMapConf*>(KvoMemAlloc(sizeof(SUGMapConf)));
  if (map == nullptr) {
    Config_Close(file);
    return nullptr;
  }
  // Zeroing leaves both list heads null, so LoadMappings starts from empty lists.
  memset(map, 0, sizeof *map);
  // The [config] section may be missing; ConfigText then gives the defaults.
  ConfigSection* config = Config_GetSection(file, "config");
  map->allowedUsersField = ConfigText(config, "AllowedUsersTargetField", "I_OACL_USERS");
  map->allowedGroupsField = ConfigText(config, "AllowedGroupsTargetField", "I_OACL_GROUPS");
  map->deniedUsersField = ConfigText(config, "DeniedUsersTargetField", "I_OACL_NOUSERS");
  map->deniedGroupsField = ConfigText(config, "DeniedGroupsTargetField", "I_OACL_NOGROUPS");
  LoadMappings(Config_GetSection(file, "users"), &map->users, "User", logger);
  LoadMappings(Config_GetSection(file, "groups"), &map->groups, "Group", logger);
  // The file is closed only after every read from it is done.
  Config_Close(file);
  return map;
}
