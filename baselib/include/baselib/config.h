// Configuration files in the system's sectioned key/value format.
// Section names and keys compare without regard to ASCII case.
#ifndef BASELIB_CONFIG_H
#define BASELIB_CONFIG_H

#include "baselib/export.h"

// Callers read these fields directly: their order is part of the interface.
// The records are freed only by Config_Close, never with KvoMemFree.
typedef struct ConfigEntry {
  char* key;
  char* value;  // "" when the line had no "="
  struct ConfigEntry* next;
} ConfigEntry;

typedef struct ConfigSection {
  char* name;  // "" for the unnamed first section
  ConfigEntry* first;
  struct ConfigSection* next;
} ConfigSection;

typedef struct Config {
  char* path;
  ConfigSection* first;  // always the unnamed section
} Config;

typedef void (*ConfigTokenCallback)(void* user, const char* token);

KVO_API Config* Config_Open(const char* path);
KVO_API void Config_Close(Config* config);
KVO_API ConfigSection* Config_GetSection(Config* config, const char* name);
KVO_API ConfigEntry* Config_GetEntry(ConfigSection* section, const char* key);
// Merges the "*.conf" files of the directory named by an entry; 0 or -1.
KVO_API int Config_DirOpen(Config* config, const char* sectionName, const char* entryKey);
KVO_API int Config_SetEntry(ConfigSection* section, const char* key, const char* value);
KVO_API int Config_TokenizeValue(ConfigEntry* entry, char sep, ConfigTokenCallback callback, void* user);

#endif
